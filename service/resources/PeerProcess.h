#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ZT {

// Work done for a local user by the root service, as that user: a short-lived child process
// takes on the user's uid, primary group and supplementary groups before it touches a file or
// starts a program, so that a user can neither see nor open through the service what the user
// could not see or open alone. When the service already runs as that user, nothing changes.
class PeerProcess {
  public:
    // Whether this process can act as the user: it is that user, or it is root.
    static bool CanActAs(uid_t uid);

    // For each path: whether the user can reach it (it exists and its folders are searchable by
    // the user) and, with `writeAccess`, whether the user may write it. False, with nothing
    // set, when the work could not be done as the user.
    static bool CheckPaths(uid_t uid, const std::vector<std::string>& paths, bool writeAccess,
                           std::vector<bool>& exists, std::vector<bool>& writable);

    // Starts the program as the user with the arguments (no shell) and returns without waiting
    // for it. Running as another user, it gets that user's home, runtime folder and session bus
    // in its environment (and the display of this process). False when it could not start.
    static bool Launch(uid_t uid, const std::string& program,
                       const std::vector<std::string>& arguments);
};

}  // namespace ZT
