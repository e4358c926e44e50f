/*
 * Turns inotify events for a folder tree into batches of changed folder paths, handed to a
 * callback on a background thread. start opens the descriptors, watches the root, its parent and
 * the sub-folders, and only then launches the thread. The loop in run polls, passes each event to
 * handle, which collects folders in the pending list, and delivers them once the deadline passes
 * or the root changes. The watcher and its thread share ownership of State, so the descriptors
 * stay open until both have let go. The map from watch descriptors to paths is used from several
 * threads and needs its mutex.
 */
#include "foundation/InotifyWatcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/WatcherThread.h"

namespace ZT {

namespace {

// IN_ONLYDIR refuses a name that has become a file since it was listed. IN_DONT_FOLLOW keeps
// symbolic links from leading the watch out of the tree or round in a loop.
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// The root may be reached through a link, and its own move or removal matters.
constexpr uint32_t kRootMask = (kFolderMask & ~IN_DONT_FOLLOW) | IN_MOVE_SELF | IN_DELETE_SELF;
// Deletions and moves of the root's siblings arrive under this mask too; handle filters them by
// name.
constexpr uint32_t kParentMask =
    IN_DELETE | IN_MOVED_FROM | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;

std::string joinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

// The character after the prefix must be a slash: "/r/a/b" lies under "/r/a", but "/r/ab" does
// not. A folder counts as under itself.
bool isPathUnder(const std::string& path, const std::string& folder) {
    if (path.compare(0, folder.size(), folder) != 0) {
        return false;
    }
    return path.size() == folder.size() || path[folder.size()] == '/';
}

}  // namespace

struct InotifyWatcher::State {
    std::string root;
    BatchCallback callback;
    int latencyMs = kDefaultLatencyMs;

    int inotifyFd = -1;
    int wakeFd = -1;
    int rootWd = -1;
    // The root's parent is watched too: a removed root that someone still holds open reports no
    // removal of its own, and moving the parent moves the root.
    int parentWd = -1;
    std::string rootName;
    bool started = false;
    bool startResult = false;
    std::atomic<bool> stopping{false};
    std::mutex threadMutex;  // held while `thread` is assigned
    std::thread thread;

    // Guards `folders`, which the thread changes and watchedFolderCount reads.
    mutable std::mutex mutex;
    // Keyed by watch descriptor, since an event carries only that number and the entry's name, not
    // the folder's path.
    std::map<int, std::string> folders;

    // Reports gathered for the next batch (thread only).
    std::vector<std::string> pending;
    std::set<std::string> pendingSet;
    // Meaningful only while `pending` holds something; the first report of a batch sets it.
    std::chrono::steady_clock::time_point deadline;

    // Runs when the last owner lets go. The thread is one of the owners, so it never polls a
    // closed descriptor.
    ~State() {
        if (inotifyFd >= 0) {
            close(inotifyFd);
        }
        if (wakeFd >= 0) {
            close(wakeFd);
        }
    }

    // Only the first report sets the deadline, so a steady stream of changes cannot put the batch
    // off. With a latency of 1000 ms, reports at 0 and 900 ms both go out at about 1000 ms.
    void report(const std::string& folder) {
        if (pending.empty()) {
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(latencyMs);
        }
        if (pendingSet.insert(folder).second) {
            pending.push_back(folder);
        }
    }

    // Watches a folder and every folder below it; answers whether the folder holds anything, so
    // that entries made before its watch existed are not missed.
    bool watchTree(const std::string& top) {
        bool topHasEntries = false;
        std::vector<std::string> stack{top};
        while (!stack.empty()) {
            const std::string folder = stack.back();
            stack.pop_back();
            // The watch comes before the listing: an entry made in between shows up in the
            // listing, as an event, or both. In the other order it could be missed.
            const int wd = inotify_add_watch(inotifyFd, folder.c_str(), kFolderMask);
            if (wd < 0) {
                continue;  // gone already, unreadable, or out of watches: nothing to follow
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                // inotify returns the same descriptor for a folder it already watches, so this
                // replaces an outdated path instead of adding a second entry.
                folders[wd] = folder;
            }
            DIR* dir = opendir(folder.c_str());
            if (dir == nullptr) {
                continue;
            }
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..") {
                    continue;
                }
                if (folder == top) {
                    topHasEntries = true;
                }
                bool isFolder = entry->d_type == DT_DIR;
                const std::string child = joinPath(folder, name);
                // Some file systems do not fill in the type. lstat is used so that a link to a
                // folder still counts as a link and is not entered.
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat st;
                    isFolder = lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                }
                if (isFolder) {
                    stack.push_back(child);
                }
            }
            closedir(dir);
        }
        return topHasEntries;
    }

    // Needed because a watch follows the folder itself, not its path: after a move, its events
    // would be reported under the old name. The root's own watch is never dropped here.
    void unwatchTree(const std::string& top) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = folders.begin(); it != folders.end();) {
            if (it->first != rootWd && isPathUnder(it->second, top)) {
                // The kernel answers with an IN_IGNORED event for this descriptor. The entry is
                // erased by then, so handle passes over it.
                inotify_rm_watch(inotifyFd, it->first);
                it = folders.erase(it);
            } else {
                ++it;
            }
        }
    }

    bool folderOf(int wd, std::string& folder) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = folders.find(wd);
        if (it == folders.end()) {
            return false;
        }
        folder = it->second;
        return true;
    }

    // Handles one event; answers false once the root itself has changed.
    bool handle(const inotify_event& event) {
        // Must come before the descriptor tests: an overflow event has descriptor -1, which would
        // match parentWd when the parent is not watched, and the report would be lost.
        if (event.mask & IN_Q_OVERFLOW) {
            report(root);
            return true;
        }
        if (event.wd == rootWd && (event.mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED))) {
            return false;
        }
        if (event.wd == parentWd) {
            if (event.mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED)) {
                return false;
            }
            // The name check lets siblings of the root come and go; only the removal or renaming
            // of the root's own entry ends the watch.
            return !(event.len > 0 && (event.mask & (IN_DELETE | IN_MOVED_FROM)) &&
                     rootName == event.name);
        }
        std::string folder;
        if (!folderOf(event.wd, folder)) {
            return true;  // a watch already dropped
        }
        // The kernel has already dropped this watch, so only the map entry is left to remove.
        if (event.mask & IN_IGNORED) {
            std::lock_guard<std::mutex> lock(mutex);
            folders.erase(event.wd);
            return true;
        }
        if (event.len == 0) {
            return true;  // a sub-folder's own move or removal: its parent reports it
        }
        report(folder);
        // A rename inside the tree arrives as two events: the first drops the watches under the
        // old path, the second sets them up again under the new one.
        if (event.mask & IN_ISDIR) {
            const std::string child = joinPath(folder, event.name);
            if (event.mask & (IN_MOVED_FROM | IN_DELETE)) {
                unwatchTree(child);
            }
            if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                // Entries made before the new watch existed raise no event. If a folder and a file
                // in it are created in quick succession, this report is what makes the receiver
                // look inside.
                if (watchTree(child)) {
                    report(child);
                }
            }
        }
        return true;
    }

    // Both containers are cleared together; a folder left in the set would never be reported
    // again.
    void deliver(std::vector<Change>& batch) {
        for (const auto& folder : pending) {
            batch.push_back(Change{Change::kFolderChanged, folder});
        }
        pending.clear();
        pendingSet.clear();
    }

    // Takes the shared pointer by value, which keeps State alive even when the callback destroys
    // the watcher.
    static void run(std::shared_ptr<State> self) {
        // The thread object is complete before the first callback can stop it.
        { std::lock_guard<std::mutex> started(self->threadMutex); }
        std::vector<char> buffer(kReadBufferSize);
        bool rootChanged = false;
        while (!self->stopping.load() && !rootChanged) {
            // With nothing pending the poll has no time limit; an event or the wake descriptor
            // ends it.
            int timeoutMs = -1;
            if (!self->pending.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    self->deadline - std::chrono::steady_clock::now());
                // The cast drops fractions, so 0.6 ms left would become 0 and the loop would spin
                // until the deadline. Adding one waits slightly past it instead.
                timeoutMs = left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
            }
            pollfd fds[2] = {{self->inotifyFd, POLLIN, 0}, {self->wakeFd, POLLIN, 0}};
            const int ready = poll(fds, 2, timeoutMs);
            // An interrupted poll is no failure: nothing is read, but a batch that is due still
            // goes out below.
            if (ready < 0 && errno != EINTR) {
                break;
            }
            if (self->stopping.load()) {
                break;
            }
            if (ready > 0 && (fds[0].revents & POLLIN)) {
                const ssize_t size = read(self->inotifyFd, buffer.data(), buffer.size());
                for (ssize_t offset = 0; size > 0 && offset < size && !rootChanged;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(&buffer[offset]);
                    rootChanged = !self->handle(*event);
                    // Records vary in length: `len` counts the name with its padding and is 0 when
                    // there is no name.
                    offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            std::vector<Change> batch;
            // A root change does not wait for the deadline. Folders gathered so far go first and
            // the root change is last in the batch, after which the loop ends.
            if (rootChanged) {
                self->deliver(batch);
                batch.push_back(Change{Change::kRootChanged, self->root});
            } else if (!self->pending.empty() &&
                       std::chrono::steady_clock::now() >= self->deadline) {
                self->deliver(batch);
            }
            if (!batch.empty() && !self->stopping.load()) {
                // No lock is held here, so the callback may call watchedFolderCount.
                self->callback(batch);
            }
        }
    }
};

InotifyWatcher::InotifyWatcher(const std::string& root, BatchCallback callback, int latencyMs)
    : _root(root), _state(std::make_shared<State>()) {
    _state->root = root;
    _state->callback = std::move(callback);
    // A negative latency counts as 0, which delivers changes in the same pass that read them.
    _state->latencyMs = latencyMs < 0 ? 0 : latencyMs;
}

InotifyWatcher::~InotifyWatcher() {
    stop();
}

bool InotifyWatcher::start() {
    State& state = *_state;
    if (state.started) {
        return state.startResult;
    }
    // Set before anything can fail, so a failed start is final: later calls return false without
    // trying again.
    state.started = true;
    state.inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    state.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state.inotifyFd < 0 || state.wakeFd < 0) {
        return false;
    }
    state.rootWd = inotify_add_watch(state.inotifyFd, _root.c_str(), kRootMask);
    if (state.rootWd < 0) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.folders[state.rootWd] = _root;
    }
    // Splits the path into parent and name: "/data/in/" gives "/data" and "in", "/in" gives "/"
    // and "in", and a bare "in" gives "." and "in". The root "/" has no parent, so parentWd stays
    // -1. A parent that cannot be watched does not fail the start.
    std::string trimmed = _root;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const size_t slash = trimmed.rfind('/');
    if (trimmed != "/") {
        const std::string parent = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : trimmed.substr(0, slash);
        state.rootName = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
        state.parentWd = inotify_add_watch(state.inotifyFd, parent.c_str(), kParentMask);
    }
    // Sub-folders of the root: the root's own watch is in place, so pass over it.
    DIR* dir = opendir(_root.c_str());
    // Calling watchTree on the root would replace its mask with kFolderMask and lose the events
    // for its own move and removal.
    if (dir != nullptr) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string child = joinPath(_root, name);
            struct stat st;
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                state.watchTree(child);
            }
        }
        closedir(dir);
    }
    {
        std::lock_guard<std::mutex> lock(state.threadMutex);
        state.thread = std::thread(&State::run, _state);
    }
    state.startResult = true;
    return true;
}

void InotifyWatcher::stop() {
    State& state = *_state;
    StopWatcherThread(state.stopping, state.wakeFd, state.thread);
}

// Zero before start. Stopping does not clear the map, so the last count remains.
size_t InotifyWatcher::watchedFolderCount() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->folders.size();
}

bool InotifyWatcher::GetPathOfDescriptor(int fd, std::string& path) {
    if (fd < 0) {
        return false;
    }
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink writes no terminator, so the returned length marks the end of the path.
    const ssize_t size = readlink(link.c_str(), buffer, sizeof(buffer) - 1);
    if (size <= 0) {
        return false;
    }
    const std::string candidate(buffer, static_cast<size_t>(size));
    // A removed folder reads as "<old path> (deleted)"; only a path that still leads to the same
    // folder counts.
    struct stat byDescriptor;
    struct stat byPath;
    // Inode numbers are unique only within one device, so both values must match.
    if (fstat(fd, &byDescriptor) != 0 || stat(candidate.c_str(), &byPath) != 0 ||
        byDescriptor.st_dev != byPath.st_dev || byDescriptor.st_ino != byPath.st_ino) {
        return false;
    }
    path = candidate;
    return true;
}

}  // namespace ZT
