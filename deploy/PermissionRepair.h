#pragma once

#include <string>

namespace ZT {

// Puts the shared folders that root deploys into back in order: everything below the folder
// (not the folder itself) becomes owned by this process's user and group, folders 0755, files
// 0644 (0755 when the owner may execute them); what was closed to all but its owner stays closed
// (0700, 0600). Nothing becomes writable by others. Links are
// neither followed nor changed, nor are sockets, pipes or devices; the walk reaches each entry
// through its parent's descriptor, so a link planted anywhere leads nowhere.
class PermissionRepair {
  public:
    static constexpr unsigned kFolderMode = 0755;
    static constexpr unsigned kFileMode = 0644;
    static constexpr unsigned kExecutableMode = 0755;
    // Deeper folders are left as they are.
    static constexpr int kMaxDepth = 64;

    struct Outcome {
        int changed = 0;  // entries whose owner or mode changed
        int failed = 0;   // entries that could not be opened or changed
        bool walked = false;  // false when the folder itself could not be opened
    };
    static Outcome RepairBelow(const std::string& folder);
    // The same for the folder alone; false when it is missing, a link, or could not be changed.
    static bool RepairFolder(const std::string& folder);
};

}  // namespace ZT
