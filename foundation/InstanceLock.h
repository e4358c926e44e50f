#pragma once

#include <sys/types.h>

#include <string>

namespace ZT {

// One running instance per root: an exclusive flock on a file that also names its holder
// ("<pid> <start time>\n", written once the lock is held), so that a stop can find the instance
// that holds the root even when no launch job knows it.
class InstanceLock {
  public:
    // The status an instance exits with when another holds the lock: the launch layer does not
    // start such a job again.
    static constexpr int kExitHeldElsewhere = 75;
    static constexpr mode_t kFileMode = 0644;

    // The locked descriptor (kept open for the process's life), or -1 with a reason;
    // heldElsewhere tells a lock that another process holds from any other failure.
    static int take(const std::string& path, std::string& error, bool& heldElsewhere);
    // The live process that holds the lock; 0 when the lock is free or its holder unknown.
    static pid_t holder(const std::string& path);
};

}  // namespace ZT
