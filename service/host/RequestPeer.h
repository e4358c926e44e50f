#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string>

namespace ZT {

class ServerRequest;

// The local process that sent a request, as its transport saw it (SO_PEERCRED, carried in the
// "zt.peer.uid", "zt.peer.gid" and "zt.peer.pid" headers of the service socket and the XPC
// listener). A request without credentials has an unknown peer, which is never privileged.
class RequestPeer {
  public:
    static constexpr const char* kUidHeader = "zt.peer.uid";
    static constexpr const char* kGidHeader = "zt.peer.gid";
    static constexpr const char* kPidHeader = "zt.peer.pid";

    // A peer nobody has named yet (a request model before its resource set the peer).
    RequestPeer() = default;
    explicit RequestPeer(const ServerRequest& request);
    // For a peer known by other means (tests, other transports).
    RequestPeer(uid_t uid, pid_t pid) : _known(true), _uid(uid), _pid(pid) {}

    bool isKnown() const { return _known; }
    uid_t getUid() const { return _uid; }
    pid_t getPid() const { return _pid; }
    // Root, or the user the service itself runs as (so that the whole system can also run
    // unprivileged under a local root).
    bool isPrivileged() const;
    // The login name of the peer's user, or its uid in decimal when the user database has no
    // entry for it; empty for an unknown peer.
    std::string getUserName() const;
    // Whether the peer may act for the machine user a request names: its own user, or any user
    // when it is privileged.
    bool mayActFor(const std::string& machineUser) const;

  private:
    bool _known = false;
    uid_t _uid = 0;
    pid_t _pid = 0;
};

}  // namespace ZT
