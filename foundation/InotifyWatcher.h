#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ZT {

// Watches one folder and every folder below it with inotify, on a thread of its own.
//
// Changes are reported per folder, not per file: a change to an entry reports the folder that
// holds it. Reports gather for the latency after the first one and are then delivered as one
// batch in which each folder appears once, in the order first seen. Folders that appear later
// are watched as they appear. When the watched root itself is moved, renamed or removed the
// watcher reports that at once and stops watching; the owner decides where to watch next.
class InotifyWatcher {
  public:
    struct Change {
        enum Kind {
            kFolderChanged,  // something changed in or under `path`; the receiver rescans it
            kRootChanged,    // the root folder `path` was moved, renamed or removed
        };
        Kind kind;
        std::string path;
    };
    using BatchCallback = std::function<void(const std::vector<Change>&)>;

    // The time changes gather before one batch is delivered.
    static constexpr int kDefaultLatencyMs = 1000;
    // inotify's own event queue overflowing reports the root folder changed; this buffer only
    // sizes one read.
    static constexpr size_t kReadBufferSize = 64 * 1024;

    InotifyWatcher(const std::string& root, BatchCallback callback,
                   int latencyMs = kDefaultLatencyMs);
    // Stops the thread. Safe inside the callback: the thread then ends as soon as the callback
    // returns, and nothing of the watcher is touched after that.
    ~InotifyWatcher();
    InotifyWatcher(const InotifyWatcher&) = delete;
    InotifyWatcher& operator=(const InotifyWatcher&) = delete;

    // Watches the tree and starts the thread; false when the root cannot be watched. A second
    // call returns whether the first one succeeded.
    bool start();
    // Ends the thread; no callback runs after it returns (unless called from inside one).
    void stop();

    const std::string& root() const { return _root; }
    // How many folders are watched now (the root included).
    size_t watchedFolderCount() const;

    // The current path of an open descriptor, or false when it cannot be told (for instance
    // because the folder was removed).
    static bool GetPathOfDescriptor(int fd, std::string& path);

  private:
    struct State;
    std::string _root;
    std::shared_ptr<State> _state;
};

}  // namespace ZT
