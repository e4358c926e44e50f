#pragma once

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>

#include "messaging/ServerRequest.h"
#include "messaging/ServerResourceHandlerBase.h"

namespace ZT {

// Puts a resource (and everything below it) behind the privileged check of RequestPeer: for the
// guarded actions, a peer that is not root or the service's own user is answered 403 with
// {"status", "message"} and the resource never sees the request. Other actions pass through.
class PrivilegedResource : public ServerResourceHandlerBase {
  public:
    static constexpr int16_t kForbidden = 403;
    static constexpr const char* kNotPermitted =
        "Only root or the service's user may make this request";

    // Every action guarded.
    static RefPtr<ServerResourceHandlerBase> Guard(const RefPtr<ServerResourceHandlerBase>& inner);
    static RefPtr<ServerResourceHandlerBase> Guard(
        const RefPtr<ServerResourceHandlerBase>& inner,
        std::initializer_list<_zt_server_request_methods> actions);

    int16_t handleRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override;

  private:
    PrivilegedResource(const RefPtr<ServerResourceHandlerBase>& inner,
                       std::set<_zt_server_request_methods> actions);

    const RefPtr<ServerResourceHandlerBase> _inner;
    const std::set<_zt_server_request_methods> _actions;
};

}  // namespace ZT
