/*
 * Runs a FileEventMonitor as a real job on a one-thread pool and checks what its observers are
 * told when folders change on disk. A typical test makes and submits a monitor, probes the folder
 * until a change comes through, clears the record and only then makes the change it is about.
 * Deliveries arrive on the pool thread and are stored in a Recorder under a mutex, while the test
 * thread waits on its condition variable or reads copies. The job has to be ended before the
 * observers it reports to are destroyed.
 */
#include "foundation/FileEventMonitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "foundation/FileSet.h"
#include "foundation/JobManager.h"
#include "testing/TestRoot.h"

namespace {
namespace file_event_monitor_test {

namespace fs = std::filesystem;
using ZT::FileEvent;
using ZT::FileEventList;
using ZT::FileEventMonitor;

// Settling waits are multiples of this value: 6 * 50 ms gives 300 ms for a pending batch to
// arrive.
constexpr int kTestLatencyMs = 50;
// This is an upper limit, not a delay: the waits that use it return as soon as their condition
// holds.
constexpr auto kPatience = std::chrono::seconds(10);
const char* const kPool = "FileEventWatcher";
const char* const kStrand = "s.FileEventWatcher";

// Holds copies of an event's fields, so a record stays readable after the delivered list is gone.
struct Seen {
    FileEvent::eEventType type;
    std::string source;
    std::string dest;
};

// Records every list the monitor delivers, and the thread it came on.
class Recorder : public ZT::Observer<FileEventList> {
  public:
    void notify(const FileEventList& events) override {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<Seen> list;
        for (const auto& event : events) {
            list.push_back({event->getType(), event->getSourcePath(), event->getDestPath()});
        }
        // Each call is stored as its own list, which lets a test check how events were grouped as
        // well as which ones came.
        _lists.push_back(list);
        // Once a delivery comes from outside the pool this stays false; clear() does not reset it.
        _onPool = _onPool && ZT::JobManager::getInstance().isCallerOnPool(kPool);
        _changed.notify_all();
    }

    // Searches everything recorded since the last clear(), so an event that came before the call
    // also counts. An empty dest accepts any destination. The result is false when the time limit
    // passes without a match.
    bool waitFor(FileEvent::eEventType type, const std::string& source,
                 const std::string& dest = std::string()) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, kPatience, [&] {
            for (const auto& list : _lists) {
                for (const auto& seen : list) {
                    if (seen.type == type && seen.source == source &&
                        (dest.empty() || seen.dest == dest)) {
                        return true;
                    }
                }
            }
            return false;
        });
    }

    // Returns a copy, so the caller can loop over it without the lock while the pool thread keeps
    // adding lists.
    std::vector<std::vector<Seen>> lists() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lists;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(_mutex);
        _lists.clear();
    }
    bool allOnPool() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _onPool;
    }

  private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::vector<Seen>> _lists;
    bool _onPool = true;
};

void writeFile(const std::string& path, const std::string& text = "x") {
    std::ofstream(path) << text;
}

// Tells when the job system has let the monitor go.
class TrackedMonitor : public FileEventMonitor {
  public:
    explicit TrackedMonitor(std::atomic<bool>* destroyed) : _destroyed(destroyed) {}
    // Runs on whichever thread drops the last reference, hence the atomic flag. The flag belongs
    // to the fixture, which must outlive the monitor.
    ~TrackedMonitor() override { _destroyed->store(true); }

  private:
    std::atomic<bool>* _destroyed;
};

class FileEventMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        _root = ZT::test::TestRoot::makeFolder("watched");
        auto& manager = ZT::JobManager::getInstance();
        // The pool is added only if the manager does not have it yet. With a single thread,
        // notifications to the observers cannot overlap.
        if (!manager.hasNamedPool(kPool)) {
            manager.addPoolThreads(kPool, 1);
            manager.addStrandToPool(kPool, kStrand, 1);
        }
    }

    // Makes a monitor observed by the recorder, submitted when asked.
    FileEventMonitor* makeMonitor(const std::vector<std::string>& paths, bool submit = true) {
        _monitor = RefPtr<FileEventMonitor>(new TrackedMonitor(&_destroyed));
        _monitor->setLatencyMs(kTestLatencyMs);
        // The observer is registered before the job is submitted, so events queued for the first
        // round are not missed.
        _monitor->addObserver(&_recorder);
        for (const auto& path : paths) {
            EXPECT_TRUE(_monitor->addMonitoredPath(path));
        }
        if (submit) {
            this->submit();
        }
        // The pointer is borrowed: the fixture's _monitor holds the reference.
        return _monitor.get();
    }

    void submit() {
        // The job system receives a reference of its own, so resetting _monitor alone does not
        // destroy a running monitor. A failed ASSERT here leaves only this helper, not the calling
        // test.
        ASSERT_TRUE(
            ZT::JobManager::getInstance().submitJob(RefPtr<ZT::Job>(_monitor), kPool, kStrand, 0));
    }

    // Watches start when the job runs, at a time the test cannot see: touch a probe in the
    // folder until its change comes through, then let the last probe's batch pass.
    void waitUntilWatching(const std::string& folder) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        bool seen = false;
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            writeFile(folder + "/.probe");
            // Each probe is given up to 10 * 20 ms = 200 ms, four times the test latency, before
            // the file is written again. A write made before the watch started is lost, which is
            // why one probe is not enough.
            for (int i = 0; i < 10 && !seen; ++i) {
                usleep(20 * 1000);
                for (const auto& list : _recorder.lists()) {
                    for (const auto& event : list) {
                        seen = seen || event.source == folder;
                    }
                }
            }
        }
        ASSERT_TRUE(seen) << "no change reported for " << folder;
        // Removing the probe is a change too. The 300 ms pause lets its report arrive before the
        // record is cleared, so it cannot be mistaken for the change under test.
        fs::remove(folder + "/.probe");
        usleep(6 * kTestLatencyMs * 1000);
        _recorder.clear();
    }

    // Aborts the job and waits until the job system lets the monitor go.
    void stopMonitor() {
        // The loop is told to end first and the fixture's reference is dropped next. The
        // destructor then runs when the job system releases the last reference, which is what the
        // loop below waits for.
        _monitor->abort();
        _monitor.reset();
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!_destroyed.load() && std::chrono::steady_clock::now() < deadline) {
            usleep(10 * 1000);
        }
        ASSERT_TRUE(_destroyed.load()) << "the ended job still holds the monitor";
    }

    void TearDown() override {
        // The pointer is already null when the test called stopMonitor() itself.
        if (_monitor) {
            _monitor->abort();
            _monitor.reset();
        }
        // Shutting the manager down here, while the fixture's members still exist, ends the pool
        // before the recorder is destroyed.
        ZT::JobManager::getInstance().shutDownAndDestroy();
    }

    std::string _root;
    // This flag and the recorder are declared before _monitor, so they are destroyed after it.
    std::atomic<bool> _destroyed{false};
    Recorder _recorder;
    RefPtr<FileEventMonitor> _monitor;
};

// An event names the folder that holds the change, not the file: created.txt is reported as the
// root and sub/changed.txt as its "sub" folder.
TEST_F(FileEventMonitorTest, ChangesUnderAWatchedFolderReachObserversOnThePool) {
    fs::create_directories(_root + "/sub");
    makeMonitor({_root});
    waitUntilWatching(_root);
    writeFile(_root + "/created.txt");
    EXPECT_TRUE(_recorder.waitFor(FileEvent::kRescanDirectory, _root));
    writeFile(_root + "/sub/changed.txt", "more");
    EXPECT_TRUE(_recorder.waitFor(FileEvent::kRescanDirectory, _root + "/sub"));
    // This folder appears after the watch began and is never added by hand, yet a change in it
    // must be reported under its own path.
    fs::create_directories(_root + "/sub/new");
    writeFile(_root + "/sub/new/deep.txt");
    EXPECT_TRUE(_recorder.waitFor(FileEvent::kRescanDirectory, _root + "/sub/new"));
    fs::remove(_root + "/created.txt");
    EXPECT_TRUE(_recorder.allOnPool());
}

// After the move, changes must be reported under the new path. The count runs over all lists, so a
// rename repeated in a later round would fail the test too.
TEST_F(FileEventMonitorTest, RenamedFolderIsFollowedAndReportedOnce) {
    const std::string renamed = _root + "-renamed";
    makeMonitor({_root});
    waitUntilWatching(_root);
    fs::rename(_root, renamed);
    ASSERT_TRUE(_recorder.waitFor(FileEvent::kDirectoryRenamed, _root, renamed));
    writeFile(renamed + "/after-move.txt");
    EXPECT_TRUE(_recorder.waitFor(FileEvent::kRescanDirectory, renamed));
    int renames = 0;
    for (const auto& list : _recorder.lists()) {
        for (const auto& seen : list) {
            renames += seen.type == FileEvent::kDirectoryRenamed ? 1 : 0;
        }
    }
    EXPECT_EQ(1, renames);
}

// A removal arrives as kDirectoryRenamed with two equal paths, which sets it apart from a move,
// where they differ.
TEST_F(FileEventMonitorTest, RemovedFolderIsReportedWithItsOldPath) {
    makeMonitor({_root});
    waitUntilWatching(_root);
    fs::remove_all(_root);
    // Nowhere to follow it: the destination is the old path.
    EXPECT_TRUE(_recorder.waitFor(FileEvent::kDirectoryRenamed, _root, _root));
}

// Replaces the watch of a folder from inside notify, while that folder's watch is busy
// reporting: the next round must still come.
class ReWatchingRecorder : public Recorder {
  public:
    void notify(const FileEventList& events) override {
        Recorder::notify(events);
        FileEventMonitor* const target = monitor.load();
        // The limit of three rounds is needed because the event added here causes another notify,
        // which would otherwise add the next one without end. The counter moves only once a target
        // is set.
        if (target != nullptr && rounds++ < 3) {
            target->addMonitoredPath(folder);
            target->addEvent(FileEvent(FileEvent::kRescanDirectory, "/from-observer"));
        }
    }
    std::atomic<FileEventMonitor*> monitor{nullptr};
    std::string folder;
    int rounds = 0;  // only touched on the pool thread
};

TEST_F(FileEventMonitorTest, ObserversMayAddPathsAndEventsFromNotify) {
    ReWatchingRecorder observer;
    makeMonitor({_root});
    waitUntilWatching(_root);
    // The folder is set before the atomic pointer is stored, so a pool thread that sees the
    // pointer also sees the folder.
    observer.folder = _root;
    observer.monitor = _monitor.get();
    _monitor->addObserver(&observer);
    // Twenty writes 5 ms apart last at least 100 ms, twice the latency, so changes keep coming
    // while the observer replaces the watch.
    for (int i = 0; i < 20; ++i) {
        writeFile(_root + "/busy-" + std::to_string(i));
        usleep(5 * 1000);
    }
    ASSERT_TRUE(observer.waitFor(FileEvent::kRescanDirectory, "/from-observer"));
    // Leftover batches must arrive before the record is cleared; after that only after.txt can
    // produce the root event, which proves that the replaced watch still works.
    usleep(6 * kTestLatencyMs * 1000);
    observer.clear();
    writeFile(_root + "/after.txt");
    EXPECT_TRUE(observer.waitFor(FileEvent::kRescanDirectory, _root));
    stopMonitor();  // the observer must outlive the monitor
}

TEST_F(FileEventMonitorTest, ChangesBetweenTwoRoundsArriveAsOneList) {
    makeMonitor({}, false);
    // Queued before the loop runs: delivered together, in order, in its first round.
    _monitor->addEvent(FileEvent(FileEvent::kRescanDirectory, "/one"));
    _monitor->addEvent(FileEvent(FileEvent::kRescanDirectory, "/two"));
    _monitor->addEvent(FileEvent(FileEvent::kDirectoryRenamed, "/three", "/four"));
    submit();
    ASSERT_TRUE(_recorder.waitFor(FileEvent::kDirectoryRenamed, "/three", "/four"));
    // Waiting for the last event is enough: notify stores a whole list under the lock, so the
    // first two events are visible by now if they came in the same batch.
    const auto lists = _recorder.lists();
    ASSERT_EQ(1u, lists.size());
    ASSERT_EQ(3u, lists[0].size());
    EXPECT_EQ("/one", lists[0][0].source);
    EXPECT_EQ("/two", lists[0][1].source);
    EXPECT_EQ("/four", lists[0][2].dest);
}

TEST_F(FileEventMonitorTest, NothingToReportMeansNoCallAndASecondRunIsRefused) {
    makeMonitor({_root});
    waitUntilWatching(_root);
    // Six latencies pass without a change, so an empty batch would have been delivered by now.
    usleep(300 * 1000);
    EXPECT_TRUE(_recorder.lists().empty());
    // Called directly on the test thread while the submitted run is still active; it must fail at
    // once instead of starting a second loop.
    EXPECT_EQ(ZT::eJobFailed, _monitor->executeJob());
}

TEST_F(FileEventMonitorTest, PathsAddedBeforeOrAfterTheStartAreWatchedOnce) {
    const std::string late = ZT::test::TestRoot::makeFolder("late");
    makeMonitor({_root, _root});  // the second watch of the same folder replaces the first
    waitUntilWatching(_root);
    _monitor->addMonitoredPath(late);  // started at once: the job runs
    writeFile(late + "/file.txt");
    EXPECT_TRUE(_recorder.waitFor(FileEvent::kRescanDirectory, late));
    writeFile(_root + "/file.txt");
    ASSERT_TRUE(_recorder.waitFor(FileEvent::kRescanDirectory, _root));
    // Gives a second watch on the root time to report the same change. One write must give one
    // root event; events from the other folder have a different source and are not counted.
    usleep(300 * 1000);
    int rootEvents = 0;
    for (const auto& list : _recorder.lists()) {
        for (const auto& seen : list) {
            rootEvents += seen.source == _root ? 1 : 0;
        }
    }
    EXPECT_EQ(1, rootEvents);
}

TEST_F(FileEventMonitorTest, PathsOfAFileSetAreWatched) {
    RefPtr<ZT::FileSet> paths(new ZT::FileSet());
    paths->addPath(_root);
    paths->addPath(_root);
    // A plain FileEventMonitor does not set _destroyed, so stopMonitor() would time out here;
    // TearDown ends this job instead.
    _monitor = RefPtr<FileEventMonitor>(new FileEventMonitor(paths));
    // The constructor takes the paths out of the set it is given, duplicates included, and leaves
    // it empty.
    EXPECT_FALSE(paths->hasValues());
    _monitor->addObserver(&_recorder);
    submit();
    // The set's watches use the default latency; the probe loop keeps touching until one shows.
    waitUntilWatching(_root);
}

TEST_F(FileEventMonitorTest, AbortEndsTheLoopAndTheMonitorGoesWithTheJob) {
    makeMonitor({_root});
    waitUntilWatching(_root);
    // Returns only after the monitor's destructor has begun, so the write below comes after the
    // job has let go. The record was already cleared by waitUntilWatching.
    stopMonitor();
    // Changes after the end reach nobody; the destroyed monitor's watches are gone.
    writeFile(_root + "/late.txt");
    usleep(300 * 1000);
    EXPECT_TRUE(_recorder.lists().empty());
}

}  // namespace file_event_monitor_test
}  // namespace
