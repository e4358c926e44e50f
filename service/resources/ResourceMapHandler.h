#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/json/Serializable.h"
#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"

namespace ZT {

// Where a page named in the service's own scheme can be loaded.
class ResourceMapResponse : public Serializable {
  public:
    // {"input", "fileUrl", "httpUrl"}
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new ResourceMapResponse(*this); }

    std::string input;
    std::string fileUrl;
    std::string httpUrl;
};

// "resourcemap": POST {"kxUrl": "kx://page/path?query"} answers the file URL inside the HTML
// content folder and the URL on the loopback HTTP server of that page. A body that is not a
// JSON object is 404; a missing "kxUrl", or one without the scheme, 400.
class ResourceMapHandler : public ServerResourceHandlerBase {
  public:
    static constexpr const char* kSchemePrefix = "kx://";

    // The port and the content folder are read at each request.
    ResourceMapHandler(std::function<uint16_t()> httpPort,
                       std::function<std::string()> htmlContentPath);

    int16_t handlePostRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override { return ServicePaths::Tessel::kResourceMap; }
    // Throws std::invalid_argument "Bad param" for an input without the scheme.
    virtual ResourceMapResponse mapResource(const std::string& input);

  private:
    std::function<uint16_t()> _httpPort;
    std::function<std::string()> _htmlContentPath;
};

}  // namespace ZT
