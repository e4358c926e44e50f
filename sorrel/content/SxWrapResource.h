#pragma once

#include <string>

#include "foundation/RefPtr.h"
#include "messaging/ServerResourceHandlerBase.h"

namespace SX_2_3 {

class SxWrap;

// Serves an asset bundle to the page: a GET for <resource>/<sub-path> answers the bundle's item
// of that sub-path with its manifest type, from a job of the default pool.
class SxWrapResource : public ZT::ServerResourceHandlerBase {
  public:
    static constexpr const char* kDefaultName = "sx_content";
    static constexpr const char* kDefaultMimeType = "text/html";
    static constexpr int16_t kNotFound = 404;

    SxWrapResource();
    explicit SxWrapResource(const RefPtr<SxWrap>& wrap);
    SxWrapResource(const RefPtr<SxWrap>& wrap, const std::string& name);
    ~SxWrapResource() override;

    // 404 for anything but a GET with a sub-path, 500 without a bundle; otherwise 0 and a job
    // answers through the request's writer.
    int16_t handleRequest(const RefPtr<ZT::ServerRequest>& request) override;
    const char* getResourceName() const override { return _name.c_str(); }
    virtual void setResourceName(const std::string& name) { _name = name; }
    virtual void setSxWrap(const RefPtr<SxWrap>& wrap);

  private:
    std::string _name;
    RefPtr<SxWrap> _wrap;
};

}  // namespace SX_2_3
