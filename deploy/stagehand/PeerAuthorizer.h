#pragma once

#include <string>
#include <vector>

#include "foundation/LocalSocket.h"

namespace ZT {

// Who may connect to the privileged helper, and as whom it is served. Any local process may
// connect: the legitimate clients (the application, the installer wizard, a product's installer)
// run as ordinary users. What a peer may then ask rests only on the user the kernel recorded at
// connect() (SO_PEERCRED): root and the helper's own user are trusted; anyone else may deploy
// only packages the helper proves genuine (see DeployCLI::IsTrustedCaller and TrustedPackages).
//
// The program a peer runs is never consulted: a user can trace it, choose its arguments, or exec
// it after connecting, so /proc/<pid>/exe proves nothing about who drives the connection.
class PeerAuthorizer {
  public:
    struct Decision {
        bool accepted = false;
        bool trusted = false;    // root or the helper's own user
        std::string executable;  // kept for the log line; never read from /proc
        std::string reason;      // why it was refused
    };

    // The installed service, installer wizard and desktop application, under the root folder:
    // the clients the helper's information list names. They are served like any other peer.
    static std::vector<std::string> AuthorizedClientPaths();

    Decision check(const SocketPeer& peer) const;
};

}  // namespace ZT
