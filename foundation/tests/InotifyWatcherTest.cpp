/*
 * Runs a folder watcher against real folders and checks which changes it reports, under which path
 * and in what batches. The watcher calls back from a thread of its own; a collector stores the
 * batches under a mutex, and the test thread changes the disk and then blocks until an expected
 * kind and path turn up. Most tests follow the same order: prepare folders, start the watcher,
 * make a change, wait. The last tests cover failure to start, destruction from inside the
 * callback, and silence after stopping.
 */
#include "foundation/InotifyWatcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "testing/TestRoot.h"

namespace fs = std::filesystem;
using ZT::InotifyWatcher;
using Change = ZT::InotifyWatcher::Change;

namespace {

constexpr int kTestLatencyMs = 50;
// An upper bound for waits that should succeed much sooner, so a passing test does not spend it.
constexpr auto kPatience = std::chrono::seconds(10);

// Collects every batch the watcher delivers.
class Collector {
  public:
    // The returned function holds a bare pointer to this collector, which therefore has to outlive
    // the watcher. The tests get this from declaration order: the watcher is a local made after
    // the collector, so it is destroyed first.
    InotifyWatcher::BatchCallback callback() {
        return [this](const std::vector<Change>& batch) {
            std::lock_guard<std::mutex> lock(_mutex);
            _batches.push_back(batch);
            _changed.notify_all();
        };
    }

    // Waits until some delivered change matches; false after the patience runs out.
    bool waitFor(Change::Kind kind, const std::string& path) {
        std::unique_lock<std::mutex> lock(_mutex);
        // The predicate is checked before sleeping and again after each notification, so a batch
        // delivered before this call counts too. The mutex is released while sleeping, which lets
        // the callback store its batch.
        return _changed.wait_for(lock, kPatience, [&] { return seenLocked(kind, path); });
    }

    bool seen(Change::Kind kind, const std::string& path) {
        std::lock_guard<std::mutex> lock(_mutex);
        return seenLocked(kind, path);
    }

    // Forgets earlier batches, so that a later wait for the same folder has to be met by a new
    // change.
    void clear() {
        std::lock_guard<std::mutex> lock(_mutex);
        _batches.clear();
    }

    // Returns a copy, so the caller can walk it without the lock while new batches still arrive.
    std::vector<std::vector<Change>> batches() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _batches;
    }

  private:
    // The caller must hold _mutex, since this walks _batches without locking. Kind and path must
    // both match, and the path is compared as exact text.
    bool seenLocked(Change::Kind kind, const std::string& path) const {
        for (const auto& batch : _batches) {
            for (const auto& change : batch) {
                if (change.kind == kind && change.path == path) {
                    return true;
                }
            }
        }
        return false;
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::vector<Change>> _batches;
};

// Polls for state that gives no notification, such as the number of watched folders. The condition
// is tried before the clock is read, so one that already holds succeeds at once.
bool eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        usleep(10 * 1000);
    }
    return true;
}

// Opening truncates an existing file, so writing again counts as a modification. The stream closes
// when the function returns, before the caller starts to wait.
void writeFile(const std::string& path, const std::string& text = "x") {
    std::ofstream out(path);
    out << text;
}

class InotifyWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override { _root = ZT::test::TestRoot::makeFolder("watched"); }
    std::string _root;
    Collector _collector;
};

TEST_F(InotifyWatcherTest, ReportsTheFolderOfEachKindOfChange) {
    fs::create_directories(_root + "/sub/deeper");
    writeFile(_root + "/sub/existing.txt");
    writeFile(_root + "/sub/deeper/gone.txt");
    InotifyWatcher watcher(_root, _collector.callback(), kTestLatencyMs);
    ASSERT_TRUE(watcher.start());
    // Three folders are watched: the root, sub and sub/deeper. Files are not counted.
    EXPECT_EQ(3u, watcher.watchedFolderCount());

    struct Case {
        const char* what;
        std::function<void()> change;
        std::string folder;
    };
    // The order matters, because later cases use files left by earlier ones: "rename" moves the
    // new.txt that "create" made, and "mode" changes the moved.txt that "rename" left behind.
    const std::vector<Case> cases = {
        {"create", [&] { writeFile(_root + "/new.txt"); }, _root},
        {"modify", [&] { writeFile(_root + "/sub/existing.txt", "changed"); }, _root + "/sub"},
        {"remove", [&] { fs::remove(_root + "/sub/deeper/gone.txt"); }, _root + "/sub/deeper"},
        {"rename", [&] { fs::rename(_root + "/new.txt", _root + "/sub/moved.txt"); },
         _root + "/sub"},
        {"mode", [&] { fs::permissions(_root + "/sub/moved.txt", fs::perms::owner_read); },
         _root + "/sub"},
    };
    for (const auto& c : cases) {
        // Without this, the report for sub from "modify" would already satisfy the wait in
        // "rename" and "mode".
        _collector.clear();
        c.change();
        EXPECT_TRUE(_collector.waitFor(Change::kFolderChanged, c.folder)) << c.what;
    }
}

TEST_F(InotifyWatcherTest, WatchesFoldersThatAppearLater) {
    InotifyWatcher watcher(_root, _collector.callback(), kTestLatencyMs);
    ASSERT_TRUE(watcher.start());
    fs::create_directories(_root + "/a");
    // Waiting here gives the watcher time to take up the new folder before anything is made inside
    // it.
    ASSERT_TRUE(_collector.waitFor(Change::kFolderChanged, _root));
    // The new folder is watched now: a change two levels down reaches us under its own folder.
    fs::create_directories(_root + "/a/b");
    ASSERT_TRUE(_collector.waitFor(Change::kFolderChanged, _root + "/a"));
    writeFile(_root + "/a/b/file.txt");
    EXPECT_TRUE(_collector.waitFor(Change::kFolderChanged, _root + "/a/b"));
}

TEST_F(InotifyWatcherTest, FolderMadeWithContentsReportsThoseContents) {
    // A tree moved in whole already holds files: the new folder itself is reported for rescan.
    const std::string outside = ZT::test::TestRoot::makeFolder("outside");
    fs::create_directories(outside + "/tree/inner");
    // The tree is filled before the watcher starts and outside its root, so none of these writes
    // can be the source of a report.
    writeFile(outside + "/tree/inner/file.txt");
    InotifyWatcher watcher(_root, _collector.callback(), kTestLatencyMs);
    ASSERT_TRUE(watcher.start());
    fs::rename(outside + "/tree", _root + "/tree");
    ASSERT_TRUE(_collector.waitFor(Change::kFolderChanged, _root + "/tree"));
    // No event has named the inner folder so far. A report for it now shows that the watcher went
    // down into the moved tree and watched its subfolders as well.
    writeFile(_root + "/tree/inner/later.txt");
    EXPECT_TRUE(_collector.waitFor(Change::kFolderChanged, _root + "/tree/inner"));
}

TEST_F(InotifyWatcherTest, MovedSubfolderIsReportedUnderItsNewPath) {
    fs::create_directories(_root + "/before/child");
    InotifyWatcher watcher(_root, _collector.callback(), kTestLatencyMs);
    ASSERT_TRUE(watcher.start());
    fs::rename(_root + "/before", _root + "/after");
    ASSERT_TRUE(_collector.waitFor(Change::kFolderChanged, _root));
    // The child kept its place inside the moved folder, so nothing happened to the child itself.
    // The watcher has to carry the new parent path over to it, or this write would be reported
    // under before/child.
    writeFile(_root + "/after/child/file.txt");
    EXPECT_TRUE(_collector.waitFor(Change::kFolderChanged, _root + "/after/child"));
    EXPECT_FALSE(_collector.seen(Change::kFolderChanged, _root + "/before/child"));
    // A folder moved out of the tree is no longer watched.
    const std::string outside = ZT::test::TestRoot::makeFolder("elsewhere");
    fs::rename(_root + "/after", outside + "/after");
    // Both after and after/child have to go, leaving the root alone. The count is polled because
    // the watcher handles the move some time after the rename returns.
    EXPECT_TRUE(eventually([&] { return watcher.watchedFolderCount() == 1; }));
}

TEST_F(InotifyWatcherTest, ChangesInsideTheLatencyArriveAsOneBatchWithEachFolderOnce) {
    // Wide enough for the ten small writes below to fall inside one latency period.
    constexpr int kLatencyMs = 400;
    fs::create_directories(_root + "/sub");
    InotifyWatcher watcher(_root, _collector.callback(), kLatencyMs);
    ASSERT_TRUE(watcher.start());
    // Taken before the first write, so the elapsed time checked below covers the whole latency.
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        writeFile(_root + "/file" + std::to_string(i));
        writeFile(_root + "/sub/file" + std::to_string(i));
    }
    ASSERT_TRUE(_collector.waitFor(Change::kFolderChanged, _root + "/sub"));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(kLatencyMs));
    const auto batches = _collector.batches();
    ASSERT_FALSE(batches.empty());
    const auto& first = batches.front();
    // Ten files changed, five in each folder, yet the batch holds two entries, since changes are
    // gathered per folder. The root comes before sub.
    ASSERT_EQ(2u, first.size());
    EXPECT_EQ(_root, first[0].path);
    EXPECT_EQ(_root + "/sub", first[1].path);
}

TEST_F(InotifyWatcherTest, MovedRootIsReportedAndFoundThroughItsDescriptor) {
    // Moving the root, or the folder that holds it, changes the root's path.
    const std::string base = ZT::test::TestRoot::makeFolder("base");
    struct Case {
        std::string root;
        std::string moveFrom;
        std::string moveTo;
        std::string rootAfter;
    };
    // In the first case the root itself is renamed. In the second its parent is, so the root keeps
    // its name and its entry in the parent, and just the path leading to it changes.
    const std::vector<Case> cases = {
        {base + "/one", base + "/one", base + "/one-renamed", base + "/one-renamed"},
        {base + "/parent/two", base + "/parent", base + "/parent-renamed",
         base + "/parent-renamed/two"},
    };
    for (const auto& c : cases) {
        Collector collector;
        fs::create_directories(c.root);
        // An open descriptor refers to the folder and not to its name, so it still leads to the
        // folder after the move.
        const int fd = open(c.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        InotifyWatcher watcher(c.root, collector.callback(), kTestLatencyMs);
        ASSERT_TRUE(watcher.start());
        writeFile(c.root + "/before-move");
        fs::rename(c.moveFrom, c.moveTo);
        // The report carries the path the watcher was started with. The new one is asked for
        // through the descriptor.
        ASSERT_TRUE(collector.waitFor(Change::kRootChanged, c.root)) << c.root;
        std::string now;
        EXPECT_TRUE(InotifyWatcher::GetPathOfDescriptor(fd, now));
        EXPECT_EQ(c.rootAfter, now);
        // The change made before the move comes first, in the same batch or an earlier one.
        const auto batches = collector.batches();
        // The root change has to be the very last entry, with no folder report after it.
        EXPECT_EQ(Change::kRootChanged, batches.back().back().kind);
        EXPECT_TRUE(collector.seen(Change::kFolderChanged, c.root));
        close(fd);
    }
}

TEST_F(InotifyWatcherTest, RemovedRootIsReportedAndHasNoPath) {
    fs::create_directories(_root + "/sub");
    const int fd = open(_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    InotifyWatcher watcher(_root, _collector.callback(), kTestLatencyMs);
    ASSERT_TRUE(watcher.start());
    fs::remove_all(_root);
    ASSERT_TRUE(_collector.waitFor(Change::kRootChanged, _root));
    // A preset value shows that a failed lookup leaves the output alone. The descriptor still
    // holds the removed folder, but there is no path left to give.
    std::string now = "unchanged";
    EXPECT_FALSE(InotifyWatcher::GetPathOfDescriptor(fd, now));
    EXPECT_EQ("unchanged", now);
    close(fd);
}

TEST_F(InotifyWatcherTest, RootThatCannotBeWatchedFailsToStart) {
    const std::string file = _root + "/plain-file";
    writeFile(file);
    for (const std::string& path : {_root + "/missing", file}) {
        InotifyWatcher watcher(path, _collector.callback(), kTestLatencyMs);
        EXPECT_FALSE(watcher.start()) << path;
        // The second call shows that a failed start leaves nothing behind that would let a repeat
        // succeed.
        EXPECT_FALSE(watcher.start()) << path;
    }
}

TEST_F(InotifyWatcherTest, WatcherMayBeDestroyedInsideItsOwnCallback) {
    std::mutex mutex;
    std::condition_variable done;
    bool destroyed = false;
    std::atomic<InotifyWatcher*> self{nullptr};
    auto* watcher = new InotifyWatcher(
        _root,
        [&](const std::vector<Change>&) {
            // exchange hands out the pointer once, so a second batch would delete null, which does
            // nothing. The lines after the delete still use the lambda's captures, so the callback
            // must stay alive until it returns, even though its watcher is gone.
            delete self.exchange(nullptr);
            std::lock_guard<std::mutex> lock(mutex);
            destroyed = true;
            done.notify_all();
        },
        kTestLatencyMs);
    // Stored before the start, so that the callback cannot find a null pointer and leave the
    // watcher undeleted.
    self.store(watcher);
    ASSERT_TRUE(watcher->start());
    writeFile(_root + "/trigger");
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, kPatience, [&] { return destroyed; }));
}

TEST_F(InotifyWatcherTest, NoCallbackRunsAfterStopReturns) {
    std::atomic<int> calls{0};
    InotifyWatcher watcher(
        _root, [&](const std::vector<Change>&) { ++calls; }, 0);
    ASSERT_TRUE(watcher.start());
    writeFile(_root + "/one");
    watcher.stop();
    // Whether the first write was delivered before the stop is a matter of timing, so the count is
    // recorded here and not compared with a fixed number.
    const int afterStop = calls.load();
    writeFile(_root + "/two");
    // Gives a late callback time to show itself; with a latency of 0 it would not be held back for
    // long.
    usleep(100 * 1000);
    EXPECT_EQ(afterStop, calls.load());
}

}  // namespace
