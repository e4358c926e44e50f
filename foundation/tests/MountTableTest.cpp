/*
 * Checks the parsing of the kernel's mountinfo text and the reporting of differences between two
 * mount tables. Text passes through MountTable::Parse into MountEntry values, and
 * MountInfoWatcher::Diff sorts two lists of them into appeared, disappeared and moved mounts. The
 * watcher cases run on a fixture file that is replaced step by step, while Recorder collects the
 * reports and lets the test wait for them. The path of the table is a process-wide setting, so the
 * case that changes it also puts the default back.
 */
#include "foundation/MountTable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "foundation/MountInfoWatcher.h"
#include "testing/TestRoot.h"

using ZT::MountChanges;
using ZT::MountEntry;
using ZT::MountInfoWatcher;
using ZT::MountTable;

namespace {

// The optional fields shared:52 and master:3 stand before the lone dash. Their number varies from
// line to line, so a parser has to look for the dash instead of counting columns. The space in the
// mount point is written as octal 040, which is 32.
const char* const kUsbStickLine =
    "97 27 8:17 / /media/user/MY\\040STICK rw,nosuid,nodev,relatime shared:52 master:3 - vfat "
    "/dev/sdb1 rw,fmask=0022,dmask=0022";
// Has no optional fields: the dash follows the mount options directly.
const char* const kRootLine = "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard";
const char* const kProcLine = "21 27 0:20 / /proc rw,relatime - proc proc rw";

TEST(MountTableTest, ParsesEveryField) {
    std::vector<MountEntry> entries;
    ASSERT_TRUE(MountTable::Parse(kUsbStickLine, entries));
    ASSERT_EQ(1u, entries.size());
    const MountEntry& e = entries[0];
    EXPECT_EQ(97, e.mountId);
    EXPECT_EQ(27, e.parentId);
    EXPECT_EQ(8u, e.major);
    EXPECT_EQ(17u, e.minor);
    EXPECT_EQ("/", e.root);
    EXPECT_EQ("/media/user/MY STICK", e.mountPoint);
    EXPECT_EQ("rw,nosuid,nodev,relatime", e.mountOptions);
    EXPECT_EQ("vfat", e.fsType);
    EXPECT_EQ("/dev/sdb1", e.source);
    EXPECT_EQ("rw,fmask=0022,dmask=0022", e.superOptions);
    EXPECT_FALSE(e.isReadOnly());
}

// Parse returns false when a line is unusable but still delivers the good ones, so a caller can
// tell a partial table from a whole one. Blank lines are no error.
TEST(MountTableTest, SkipsLinesThatDoNotReadAndSaysSo) {
    struct Case {
        const char* line;
        bool reads;
    };
    const Case cases[] = {
        {kRootLine, true},
        {kProcLine, true},
        {"36 35 98:0 /mnt1 /mnt/parent ro,noatime master:1 - ext3 /dev/root rw", true},
        {"", true},
        {"   ", true},
        {"27 1 254:0 / / rw,relatime ext4 /dev/vda rw", false},    // no separator
        {"27 1 254:0 / / rw - ext4 /dev/vda", false},              // nothing after source
        {"27 1 254:0 / / rw - ext4 /dev/vda rw extra", false},     // too much after it
        {"x 1 254:0 / / rw - ext4 /dev/vda rw", false},            // id not a number
        {"27 1 254-0 / / rw - ext4 /dev/vda rw", false},           // no colon in numbers
        {"27 1 254:0x / / rw - ext4 /dev/vda rw", false},          // minor not a number
        {"99999999999 1 254:0 / / rw - ext4 /dev/vda rw", false},  // id out of range
        {"27 1 254:0 / / - ext4 /dev/vda rw", false},              // too few fields
    };
    for (const auto& c : cases) {
        std::vector<MountEntry> entries;
        EXPECT_EQ(c.reads, MountTable::Parse(c.line, entries)) << c.line;
    }
    // A bad line in the middle leaves the good ones.
    std::vector<MountEntry> entries;
    const std::string text = std::string(kRootLine) + "\ngarbage\n" + kProcLine + "\n";
    EXPECT_FALSE(MountTable::Parse(text, entries));
    // Root and proc survive the bad line between them, so index 1 is proc.
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ("/proc", entries[1].mountPoint);
}

// An escape is a backslash with three octal digits, so \011 becomes a tab. \04 is too short and
// \999 has no octal digits, so both stay as written, as does a backslash at the very end.
TEST(MountTableTest, UnescapesOnlyWholeOctalEscapes) {
    const std::pair<const char*, const char*> cases[] = {
        {"a\\040b", "a b"},         {"tab\\011nl\\012back\\134slash", "tab\tnl\nback\\slash"},
        {"short\\04", "short\\04"}, {"not\\999", "not\\999"},
        {"end\\", "end\\"},         {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, MountTable::Unescape(c.first)) << c.first;
    }
}

// The option must be the whole word between commas. "errors=remount-ro" ends in the same letters
// but leaves the mount writable.
TEST(MountTableTest, ReadOnlyComesFromTheMountOptions) {
    const std::pair<const char*, bool> cases[] = {
        {"ro", true},
        {"ro,nosuid", true},
        {"nosuid,ro", true},
        {"rw", false},
        {"rw,errors=remount-ro", false},
        {"", false},
    };
    for (const auto& c : cases) {
        MountEntry entry;
        entry.mountOptions = c.first;
        EXPECT_EQ(c.second, entry.isReadOnly()) << c.first;
    }
}

TEST(MountTableTest, ReadsTheFileThatTestsPointAt) {
    const std::string fixture = ZT::test::TestRoot::makeFolder("mounts") + "/mountinfo";
    std::ofstream(fixture) << kRootLine << "\n" << kUsbStickLine << "\n";
    std::vector<MountEntry> entries;
    EXPECT_FALSE(MountTable::Read(entries, fixture + ".missing"));
    EXPECT_TRUE(MountTable::Read(entries, fixture));
    EXPECT_EQ(2u, entries.size());

    EXPECT_EQ(MountTable::kDefaultMountInfoPath, MountTable::GetMountInfoPath());
    MountTable::SetMountInfoPath(fixture);
    // Emptied so that the count of 2 can only come from the read through the configured path.
    entries.clear();
    EXPECT_TRUE(MountTable::Read(entries));
    EXPECT_EQ(2u, entries.size());
    // An empty path brings the default back. The case that reads this process's own table relies
    // on that when it runs later in the same process.
    MountTable::SetMountInfoPath("");
    EXPECT_EQ(MountTable::kDefaultMountInfoPath, MountTable::GetMountInfoPath());
}

TEST(MountTableTest, ReadsThisProcessesOwnTable) {
    std::vector<MountEntry> entries;
    ASSERT_TRUE(MountTable::Read(entries));
    bool hasRoot = false;
    for (const auto& e : entries) {
        // Only the root mount is looked for, since the other entries depend on the machine.
        hasRoot = hasRoot || e.mountPoint == "/";
    }
    EXPECT_TRUE(hasRoot);
}

// For texts that must parse whole: a bad line fails the test, though the entries that were read
// still come back.
std::vector<MountEntry> parse(const std::string& text) {
    std::vector<MountEntry> entries;
    EXPECT_TRUE(MountTable::Parse(text, entries));
    return entries;
}

// Mounts are paired by id. Id 50 keeps device 8:1 while its mount point changes, so it is one move
// and is in neither of the other lists. Root and proc are unchanged and are reported nowhere.
TEST(MountTableTest, DiffTellsAppearedDisappearedAndMovedMounts) {
    const auto before = parse(std::string(kRootLine) + "\n" + kProcLine + "\n" +
                              "50 27 8:1 / /mnt/data rw - ext4 /dev/sda1 rw\n"
                              "51 27 8:2 / /mnt/old rw - ext4 /dev/sda2 rw\n");
    const auto after = parse(std::string(kRootLine) + "\n" + kProcLine + "\n" +
                             "50 27 8:1 / /mnt/moved rw - ext4 /dev/sda1 rw\n"
                             "51 27 8:3 / /mnt/old rw - ext4 /dev/sda3 rw\n" +
                             kUsbStickLine);
    const MountChanges changes = MountInfoWatcher::Diff(before, after);
    ASSERT_EQ(1u, changes.moved.size());
    EXPECT_EQ("/mnt/data", changes.moved[0].first.mountPoint);
    EXPECT_EQ("/mnt/moved", changes.moved[0].second.mountPoint);
    // Id 51 now names another device: the old mount went, a new one came.
    ASSERT_EQ(1u, changes.disappeared.size());
    EXPECT_EQ(2u, changes.disappeared[0].minor);
    ASSERT_EQ(2u, changes.appeared.size());
    // New mounts keep the order of the later table, so id 51 comes before the stick with id 97.
    EXPECT_EQ(3u, changes.appeared[0].minor);
    EXPECT_EQ(97, changes.appeared[1].mountId);
    EXPECT_TRUE(MountInfoWatcher::Diff(after, after).empty());
    // Against an empty table the five entries count as appeared, or as disappeared the other way
    // round.
    EXPECT_EQ(after.size(), MountInfoWatcher::Diff({}, after).appeared.size());
    EXPECT_EQ(after.size(), MountInfoWatcher::Diff(after, {}).disappeared.size());
}

// Gathers reports under a mutex, since they arrive while the test thread is waiting. The callback
// holds a pointer to this object, so a Recorder must be declared before its watcher and thus
// outlive it.
class Recorder {
  public:
    MountInfoWatcher::Callback callback() {
        return [this](const MountChanges& changes) {
            std::lock_guard<std::mutex> lock(_mutex);
            _all.push_back(changes);
            _changed.notify_all();
        };
    }
    // Returns false after ten seconds without enough reports. The predicate is tested before
    // sleeping, so reports that came in earlier are counted and no wake-up is missed.
    bool waitForCount(size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return _all.size() >= count; });
    }
    // Hands out a copy, which the test can index without holding the lock.
    std::vector<MountChanges> all() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _all;
    }

  private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<MountChanges> _all;
};

// Replaces the fixture whole, as the kernel's table never reads half-written.
void replaceFile(const std::string& path, const std::string& text) {
    const std::string temp = path + ".new";
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // the rename makes it visible.
    std::ofstream(temp) << text;
    ASSERT_EQ(0, std::rename(temp.c_str(), path.c_str()));
}

TEST(MountInfoWatcherTest, ReportsTheFirstTableThenEachChange) {
    const std::string fixture = ZT::test::TestRoot::makeFolder("mounts") + "/mountinfo";
    replaceFile(fixture, std::string(kRootLine) + "\n");
    Recorder recorder;
    MountInfoWatcher watcher(recorder.callback(), fixture, 20);
    ASSERT_TRUE(watcher.start());
    ASSERT_TRUE(recorder.waitForCount(1));

    replaceFile(fixture, std::string(kRootLine) + "\n" + kUsbStickLine + "\n");
    ASSERT_TRUE(recorder.waitForCount(2));
    // A table that cannot be read reports nothing gone.
    replaceFile(fixture, "not a mount table\n");
    // Leaves the watcher time to meet the bad text. Without the pause the next replacement could
    // hide it, and the case would prove nothing.
    usleep(200 * 1000);
    // The comparison is with the last good table, so only the stick is gone. Had the bad text
    // counted as an empty table, root would have been reported as gone and then as new.
    replaceFile(fixture, std::string(kRootLine) + "\n");
    ASSERT_TRUE(recorder.waitForCount(3));
    watcher.stop();

    // Taken after stop, so that a surplus report would show in the exact count of 3.
    const auto all = recorder.all();
    ASSERT_EQ(3u, all.size());
    ASSERT_EQ(1u, all[0].appeared.size());
    EXPECT_EQ("/", all[0].appeared[0].mountPoint);
    ASSERT_EQ(1u, all[1].appeared.size());
    EXPECT_EQ("/media/user/MY STICK", all[1].appeared[0].mountPoint);
    EXPECT_TRUE(all[1].disappeared.empty());
    ASSERT_EQ(1u, all[2].disappeared.size());
    EXPECT_EQ(97, all[2].disappeared[0].mountId);
    EXPECT_TRUE(all[2].appeared.empty());
}

TEST(MountInfoWatcherTest, TableThatCannotBeReadFailsToStart) {
    Recorder recorder;
    MountInfoWatcher watcher(recorder.callback(), ZT::test::TestRoot::path() + "/missing", 20);
    // start itself reports the unreadable table, so a caller need not wait for a first report that
    // never comes.
    EXPECT_FALSE(watcher.start());
}

}  // namespace
