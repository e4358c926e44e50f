#pragma once

#include <string>
#include <vector>

#include "foundation/LocalSocket.h"

namespace ZT {

// Decides whether a connecting process may use the privileged helper: a process of root or of
// the helper's own user, or one running a program of the authorised list that only root can have
// put there (the file and every folder above it up to the root folder owned by root and not
// writable by group or others). The program is read from /proc/<pid>/exe while a pidfd holds the
// process, so a pid that ends and is reused during the check is caught.
//
// Also accepted: the one process that root admitted when it installed the helper for an installer
// (PrivilegedClientGrant of the label): same pid, start time and user.
class PeerAuthorizer {
  public:
    struct Decision {
        bool accepted = false;
        std::string executable;  // the peer's program, when it was read
        std::string reason;      // why it was refused
    };

    // The installed service, installer wizard and desktop application, under the root folder.
    static std::vector<std::string> AuthorizedClientPaths();

    PeerAuthorizer();
    explicit PeerAuthorizer(std::vector<std::string> authorizedPaths,
                            std::string label = "net.veltro.stagehand");

    Decision check(const SocketPeer& peer) const;

    // Whether the file and its folders, up to the root folder, are root's alone.
    static bool IsRootOwnedPath(const std::string& path, std::string& why);

  private:
    std::vector<std::string> _authorizedPaths;
    std::string _label;
};

}  // namespace ZT
