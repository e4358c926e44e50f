/*
 * Reads the mount table once in start, then hands it to a thread that reports it as the first set
 * of changes and afterwards waits in poll, reads again and reports what Diff finds. The thread and
 * the watcher share one State. Once the thread runs, it alone touches the current table, so that
 * needs no lock; stopping is atomic because both sides use it.
 */
#include "foundation/MountInfoWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/WatcherThread.h"

namespace ZT {

struct MountInfoWatcher::State {
    Callback callback;
    std::string path;
    int pollIntervalMs = kDefaultPollIntervalMs;
    int wakeFd = -1;
    int tableFd = -1;
    bool started = false;
    std::atomic<bool> stopping{false};
    std::mutex threadMutex;  // held while `thread` is assigned
    std::thread thread;
    std::vector<MountEntry> current;

    // Runs when the last owner lets go. The thread holds a share of its own, so the descriptors
    // stay open for as long as it may poll them.
    ~State() {
        if (wakeFd >= 0) {
            close(wakeFd);
        }
        if (tableFd >= 0) {
            close(tableFd);
        }
    }

    static void run(std::shared_ptr<State> self) {
        // The thread object is complete before the first callback can stop it.
        { std::lock_guard<std::mutex> started(self->threadMutex); }
        MountChanges initial;
        initial.appeared = self->current;
        if (!initial.empty()) {
            self->callback(initial);
        }
        while (!self->stopping.load()) {
            pollfd fds[2] = {{self->wakeFd, POLLIN, 0}, {self->tableFd, POLLPRI, 0}};
            // Without a table descriptor only the wake descriptor is polled, and the timeout alone
            // drives the readings.
            const int count = self->tableFd >= 0 ? 2 : 1;
            const int ready = poll(fds, count, self->pollIntervalMs);
            if (self->stopping.load()) {
                break;
            }
            if (ready < 0 && errno != EINTR) {
                break;
            }
            std::vector<MountEntry> now;
            if (!MountTable::Read(now, self->path)) {
                continue;  // keep the last good table rather than report every mount gone
            }
            const MountChanges changes = Diff(self->current, now);
            self->current.swap(now);
            // Checked again because a stop may have come in while the table was being read.
            if (!changes.empty() && !self->stopping.load()) {
                self->callback(changes);
            }
        }
    }
};

MountInfoWatcher::MountInfoWatcher(Callback callback, const std::string& path, int pollIntervalMs)
    : _state(std::make_shared<State>()) {
    _state->callback = std::move(callback);
    _state->path = path.empty() ? MountTable::GetMountInfoPath() : path;
    // A timeout of 0 would make poll return at once and spin, and a negative one would wait
    // without limit.
    _state->pollIntervalMs = pollIntervalMs < 1 ? 1 : pollIntervalMs;
}

MountInfoWatcher::~MountInfoWatcher() {
    stop();
}

bool MountInfoWatcher::start() {
    State& state = *_state;
    // Only the first call does the work; a later one just tells whether a thread is held, so a
    // failed start is not tried again.
    if (state.started) {
        return state.thread.joinable();
    }
    state.started = true;
    if (!MountTable::Read(state.current, state.path)) {
        return false;
    }
    state.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state.wakeFd < 0) {
        return false;
    }
    // Only the kernel's table raises POLLPRI; a plain file never does and is polled by time.
    state.tableFd = open(state.path.c_str(), O_RDONLY | O_CLOEXEC);
    {
        std::lock_guard<std::mutex> lock(state.threadMutex);
        state.thread = std::thread(&State::run, _state);
    }
    return true;
}

void MountInfoWatcher::stop() {
    State& state = *_state;
    StopWatcherThread(state.stopping, state.wakeFd, state.thread);
}

// Matches entries by mount id and erases each match from the map, so what remains there has gone.
// From ids 21 at /a and 22 at /b to 21 at /c and 23 at /d, 21 moved, 23 appeared and 22
// disappeared. A change in mount options alone is not reported.
MountChanges MountInfoWatcher::Diff(const std::vector<MountEntry>& before,
                                    const std::vector<MountEntry>& after) {
    std::map<int, const MountEntry*> old;
    for (const auto& entry : before) {
        old[entry.mountId] = &entry;
    }
    MountChanges changes;
    for (const auto& entry : after) {
        auto it = old.find(entry.mountId);
        if (it == old.end()) {
            changes.appeared.push_back(entry);
            continue;
        }
        const MountEntry& previous = *it->second;
        // A reused id on another device or file system is a new mount.
        if (previous.major != entry.major || previous.minor != entry.minor ||
            previous.fsType != entry.fsType || previous.root != entry.root) {
            changes.disappeared.push_back(previous);
            changes.appeared.push_back(entry);
        } else if (previous.mountPoint != entry.mountPoint) {
            changes.moved.emplace_back(previous, entry);
        }
        old.erase(it);
    }
    // Walks the earlier list rather than the map so that these entries keep their table order.
    for (const auto& entry : before) {
        if (old.count(entry.mountId) != 0) {
            changes.disappeared.push_back(entry);
        }
    }
    return changes;
}

}  // namespace ZT
