#pragma once

#include <cstdint>

namespace ZT {

class ServerRequest;

// The process that sent a request, as its transport saw it (SO_PEERCRED, in the headers
// "zt.peer.uid", "zt.peer.gid" and "zt.peer.pid" of the service socket and the XPC listener).
// A request without them comes from nobody known, and is trusted with nothing.
class RequestPeer {
  public:
    static constexpr const char* kUidHeader = "zt.peer.uid";
    static constexpr const char* kGidHeader = "zt.peer.gid";
    static constexpr const char* kPidHeader = "zt.peer.pid";

    explicit RequestPeer(const ServerRequest& request);

    bool isKnown() const { return _known; }
    uint32_t uid() const { return _uid; }
    int64_t pid() const { return _pid; }
    // Root, or the user the service runs as (so that the whole system also runs unprivileged
    // under a local root, for development).
    bool isPrivileged() const;

  private:
    bool _known = false;
    uint32_t _uid = 0;
    int64_t _pid = 0;
};

}  // namespace ZT
