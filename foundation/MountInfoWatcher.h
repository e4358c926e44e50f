#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/MountTable.h"

namespace ZT {

// What changed between two readings of the mount table, by mount id.
struct MountChanges {
    std::vector<MountEntry> appeared;
    std::vector<MountEntry> disappeared;
    // Same mount, new mount point (a moved mount): before and after.
    std::vector<std::pair<MountEntry, MountEntry>> moved;

    bool empty() const { return appeared.empty() && disappeared.empty() && moved.empty(); }
};

// Watches the mount table on a thread of its own. The kernel flags /proc/self/mountinfo when
// the table changes; the file is also read again every interval, which is all a fixture file
// gets. The first delivery reports every mount already there as appeared.
class MountInfoWatcher {
  public:
    using Callback = std::function<void(const MountChanges&)>;

    static constexpr int kDefaultPollIntervalMs = 1000;

    // An empty path reads the process-wide mountinfo path (MountTable::GetMountInfoPath).
    explicit MountInfoWatcher(Callback callback, const std::string& path = std::string(),
                              int pollIntervalMs = kDefaultPollIntervalMs);
    // Stops the thread; safe inside the callback, as for InotifyWatcher.
    ~MountInfoWatcher();
    MountInfoWatcher(const MountInfoWatcher&) = delete;
    MountInfoWatcher& operator=(const MountInfoWatcher&) = delete;

    // Starts the thread; false when the table cannot be read now.
    bool start();
    // Ends the thread; no callback runs after it returns (unless called from inside one).
    void stop();

    static MountChanges Diff(const std::vector<MountEntry>& before,
                             const std::vector<MountEntry>& after);

  private:
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace ZT
