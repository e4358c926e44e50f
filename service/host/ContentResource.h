#pragma once

#include <string>

#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"

// "content" at the root of the tree: GET serves a file of the web application's document root
// by a job on the default pool. Only regular files whose real path (links resolved) lies inside
// the real document root are served; everything else is 404.
class ContentResource : public ZT::ServerResourceHandlerBase {
  public:
    explicit ContentResource(const std::string& documentRoot);

    int16_t handleRequest(const RefPtr<ZT::ServerRequest>& request) override;
    const char* getResourceName() const override { return ZT::ServicePaths::kContent; }

    // The file a request path ("/content/app/index.html") names inside the root, or empty.
    std::string resolve(std::string path) const;

  private:
    std::string _documentRoot;
};
