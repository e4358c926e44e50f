#pragma once

#include <map>
#include <memory>
#include <string>

#include "messaging/ServerResourceHandlerBase.h"

namespace ZT {

class NativeViewHost;

// "viewhost": the page shows, moves, hides, anchors and snapshots native view hosts by
// identifier. POST {"identifier", "placement", "hidden"} shows a host, UPDATE also takes
// "anchors", GET "viewhost/<identifier>" answers {"img": PNG data URL or null}. The hosts are
// touched on the main thread only ("pool.ui"); every error is 400 without a body.
class NativeViewHostResource : public ServerResourceHandlerBase {
  public:
    static constexpr const char* kName = "viewhost";
    static constexpr int16_t kBadRequest = 400;
    // The rectangle a placement is read over.
    static constexpr int32_t kDefaultSide = 100;

    NativeViewHostResource();

    // Replaces a host of the same identifier; an empty handle is ignored. On the main thread,
    // before the page can use the identifier.
    void registerNativeViewHost(const std::string& identifier, const RefPtr<NativeViewHost>& host);

    int16_t handleRequest(const RefPtr<ServerRequest>& request) override;
    int16_t handlePostRequest(const RefPtr<ServerRequest>& request) override;
    int16_t handleUpdateRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override { return kName; }

  private:
    using HostTable = std::map<std::string, RefPtr<NativeViewHost>>;

    int16_t queueChange(const RefPtr<ServerRequest>& request, bool isPost);

    std::shared_ptr<HostTable> _hosts;
};

}  // namespace ZT
