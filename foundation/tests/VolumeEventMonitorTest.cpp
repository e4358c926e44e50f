/*
 * Runs the volume monitor, the mount table reader and the unmount helper against a made-up machine
 * whose mount table is an ordinary file. The fixture points the static MountTable and BlockDevices
 * settings at that machine, and tests change it by replacing the file or by calling the monitor's
 * static callbacks directly. Events reach a Recorder, which tests wait on when the monitor is
 * started and read at once when they made the call themselves. The last test leaves the fixture
 * and mounts a real tmpfs in a mount namespace.
 */
#include "foundation/VolumeEventMonitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <limits.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "foundation/FileActionHelper.h"
#include "foundation/tests/BlockDeviceFixture.h"
#include "testing/TestRoot.h"

namespace {
namespace volume_event_monitor_test {

namespace fs = std::filesystem;
using ZT::FileActionHelper;
using ZT::MountEntry;
using ZT::VolumeDisk;
using ZT::VolumeEventMonitor;
using ZT::VolumeInfo;

// Writes the text beside the target and renames it over, so a monitor reading at that moment finds
// the old table or the new one, not half of one. The unnamed stream is closed at the end of its
// statement, before the rename. A failed ASSERT leaves this helper but not the calling test.
void replaceFile(const std::string& path, const std::string& text) {
    const std::string temp = path + ".new";
    std::ofstream(temp) << text;
    ASSERT_EQ(0, std::rename(temp.c_str(), path.c_str()));
}

// The mount table separates fields with spaces, so a space inside a path is written as octal 040:
// "MY STICK" becomes "MY\040STICK". Other characters pass through unchanged.
std::string escape(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ') {
            out += "\\040";
        } else {
            out += c;
        }
    }
    return out;
}

// A machine in fixtures: an internal disk (8:1, sda1) mounted on /, a USB stick (8:17, sdb1,
// label "MY STICK") mounted on a real folder, an NFS share, and mounts that are no disks.
class VolumeFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path root = ZT::test::TestRoot::makeFolder("machine");
        ZT::test::MakeBlockDeviceFixture(root);

        // Has to be a real folder, because tests expect a capacity above zero to be read from it.
        _stickFolder = (root / "media/MY STICK").string();
        fs::create_directories(_stickFolder);
        _mountInfo = (root / "mountinfo").string();
        _rootLine = "27 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
        _stickLine = "97 27 8:17 / " + escape(_stickFolder) +
                     " rw,nosuid shared:52 - vfat /dev/sdb1 rw,fmask=0022\n";
        // The order counts: MountsThatAreNoDisksHaveNoDescription picks these rows by index, 0 to
        // 3. The third row names /var/lib/docker as its root instead of /, which marks it as a
        // folder bound from sda1 and not the whole volume.
        _others =
            "21 27 0:20 / /proc rw - proc proc rw\n"
            "25 27 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
            "60 27 8:1 /var/lib/docker /srv/bound rw - ext4 /dev/sda1 rw\n"
            "61 27 0:50 / /net/share rw - nfs4 server:/export rw,vers=4.2\n";
        replaceFile(_mountInfo, _rootLine + _others + _stickLine);
        ZT::MountTable::SetMountInfoPath(_mountInfo);
    }

    // Both settings are made through static calls, so they would outlast the fixture object and
    // reach later tests if they were not replaced here.
    void TearDown() override {
        ZT::MountTable::SetMountInfoPath("");
        ZT::BlockDevices::SetRoots("", "");
    }

    // Takes one mount table line through the parser and on to a disk. Should parsing give no
    // entry, at(0) throws and the test fails there instead of going on with an empty disk.
    VolumeDisk diskOf(const std::string& line) {
        std::vector<MountEntry> entries;
        EXPECT_TRUE(ZT::MountTable::Parse(line, entries));
        VolumeDisk disk;
        EXPECT_TRUE(VolumeDisk::FromMountEntry(entries.at(0), disk)) << line;
        return disk;
    }

    std::string _mountInfo;
    std::string _stickFolder;
    std::string _rootLine;
    std::string _stickLine;
    std::string _others;
};

TEST_F(VolumeFixture, DescribesDisksFromTheMountTableAndSysfs) {
    struct Case {
        std::string line;
        const char* device;
        const char* name;
        const char* identifier;
        VolumeInfo::_FSType type;
        bool removable, canEject, network;
    };
    // The three rows take different routes to a name: the stick has a label, the root disk has
    // none and stays unnamed, and the share is expected to be called "share", the last part of its
    // mount point. The share's device name is the whole "server:/export", which is also its key in
    // the monitor's map.
    const Case cases[] = {
        {_stickLine, "sdb1", "MY STICK", "ABCD-1234", VolumeInfo::kFSFat, true, true, false},
        {_rootLine, "sda1", "", "0d3b1c8e-5c1e-4f0a-9a55-2c8c0e4b7f10", VolumeInfo::kFSUnknown,
         false, false, false},
        {"61 27 0:50 / /net/share rw - nfs4 server:/export rw", "server:/export", "share", "",
         VolumeInfo::kFSNfs, false, false, true},
    };
    for (const auto& c : cases) {
        VolumeInfo info;
        ASSERT_TRUE(VolumeEventMonitor::PopulateVolumeInfo(diskOf(c.line), info)) << c.line;
        EXPECT_EQ(c.device, info.getSystemDeviceName());
        EXPECT_EQ(c.name, info.getVolumeName()) << c.line;
        EXPECT_EQ(c.identifier, info.getVolumeIdentifier()) << c.line;
        EXPECT_EQ(c.type, info.getFilesystemType()) << c.line;
        EXPECT_EQ(c.removable, info.isRemovable()) << c.line;
        EXPECT_EQ(c.canEject, info.canEject()) << c.line;
        EXPECT_EQ(c.network, info.isNetworkVolume()) << c.line;
        EXPECT_FALSE(info.isReadOnly());
    }
    // The stick's folder exists, so its space was read.
    VolumeInfo stick;
    VolumeEventMonitor::PopulateVolumeInfo(diskOf(_stickLine), stick);
    EXPECT_EQ(_stickFolder, stick.getMountPoint());
    EXPECT_GT(stick.getVolumeSpaceInfo().capacity, 0u);
}

TEST_F(VolumeFixture, MountsThatAreNoDisksHaveNoDescription) {
    std::vector<MountEntry> entries;
    ZT::MountTable::Parse(_others, entries);
    VolumeDisk disk;
    EXPECT_FALSE(VolumeDisk::FromMountEntry(entries[0], disk));  // proc
    EXPECT_FALSE(VolumeDisk::FromMountEntry(entries[1], disk));  // tmpfs
    EXPECT_FALSE(VolumeDisk::FromMountEntry(entries[2], disk));  // a folder bound elsewhere
    EXPECT_TRUE(VolumeDisk::FromMountEntry(entries[3], disk));   // nfs
    VolumeDisk none;
    none.hasDescription = false;
    VolumeInfo info;
    // Set beforehand so that the last check can tell an untouched object from one that was cleared
    // before the call failed.
    info.setVolumeName("kept");
    EXPECT_FALSE(VolumeEventMonitor::PopulateVolumeInfo(none, info));
    EXPECT_EQ("kept", info.getVolumeName());
}

// Collects notifications in order of arrival. A started monitor may deliver them from another
// thread, so the list is guarded by the mutex and handed out as a copy. The monitor is given a
// reference to this object, so it has to live until it is unregistered or the monitor is gone.
class Recorder : public ZT::VolumeNotificationListener {
  public:
    void onVolumeMounted(const ZT::VolumeMountedNotification& n) override {
        record("mounted", n.getVolumeInfo());
    }
    void onVolumeUnmounted(const ZT::VolumeUnmountedNotification& n) override {
        record("unmounted", n.getVolumeInfo());
    }
    bool waitForCount(size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        // The condition is tested before sleeping, so events that arrived before the call count
        // too. The result is false when ten seconds pass without enough of them; a surplus still
        // gives true, which is why tests also check positions or the exact size.
        return _changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return _events.size() >= count; });
    }
    std::vector<std::pair<std::string, VolumeInfo>> events() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _events;
    }

  private:
    void record(const std::string& what, const VolumeInfo& info) {
        std::lock_guard<std::mutex> lock(_mutex);
        _events.emplace_back(what, info);
        _changed.notify_all();
    }
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::pair<std::string, VolumeInfo>> _events;
};

TEST_F(VolumeFixture, ReportsVolumesAsTheMountTableChanges) {
    Recorder recorder;
    VolumeEventMonitor monitor;
    monitor.registerVolumeNotificationListener(recorder);
    ASSERT_TRUE(monitor.start());
    EXPECT_TRUE(monitor.start());
    // Present at start: the root disk, the share and the stick; nothing else.
    ASSERT_TRUE(recorder.waitForCount(3));
    auto mounted = monitor.getMountedVolumes();
    ASSERT_EQ(3u, mounted.size());
    // Kept for later: once the stick is out of the table, its unmount event has to show this same
    // figure.
    const uint64_t capacityAtMount = mounted.at("sdb1")->getVolumeSpaceInfo().capacity;
    EXPECT_GT(capacityAtMount, 0u);

    // The stick goes: the notification carries what was known at mount time.
    replaceFile(_mountInfo, _rootLine + _others);
    ASSERT_TRUE(recorder.waitForCount(4));
    auto events = recorder.events();
    EXPECT_EQ("unmounted", events[3].first);
    EXPECT_EQ("MY STICK", events[3].second.getVolumeName());
    EXPECT_EQ(_stickFolder, events[3].second.getMountPoint());
    EXPECT_EQ(capacityAtMount, events[3].second.getVolumeSpaceInfo().capacity);
    EXPECT_EQ(0u, monitor.getMountedVolumes().count("sdb1"));

    // The share moves: reported as mounted at its new place.
    std::string movedOthers = _others;
    // The 10 is the length of "/net/share". The device name stays the same and only the mount
    // point differs, so the monitor has to compare more than device names to notice the move.
    movedOthers.replace(movedOthers.find("/net/share"), 10, "/net/moved");
    replaceFile(_mountInfo, _rootLine + movedOthers);
    // Three volumes at start, one unmount and this one make 5. The move gives a single "mounted"
    // event with no "unmounted" before it; the size check at the end of the test would show an
    // extra one.
    ASSERT_TRUE(recorder.waitForCount(5));
    events = recorder.events();
    EXPECT_EQ("mounted", events[4].first);
    EXPECT_EQ("/net/moved", events[4].second.getMountPoint());
    EXPECT_EQ("/net/moved", monitor.getMountedVolumes().at("server:/export")->getMountPoint());

    monitor.unregisterVolumeNotificationListener(recorder);
    replaceFile(_mountInfo, _rootLine + _stickLine);
    // A missing event cannot be waited for, so the test gives the running monitor 300 ms to see
    // the new table and then checks that the count is still 5.
    usleep(300 * 1000);
    EXPECT_EQ(5u, recorder.events().size());
}

// The monitor is not started here. The static callbacks get it as an argument and run on the
// test's own thread, so the events can be read right after each call without waiting.
TEST_F(VolumeFixture, CallbacksFilterWhatGivesNoNotification) {
    Recorder recorder;
    VolumeEventMonitor monitor;
    monitor.registerVolumeNotificationListener(recorder);
    VolumeDisk autofs = diskOf("70 27 8:17 / /auto rw - autofs /dev/sdb1 rw");
    VolumeDisk devfs = diskOf("71 27 8:17 / /devfs rw - devfs /dev/sdb1 rw");
    // A valid stick in all but one flag, so a missing event can be put down to that flag alone.
    // The pathless disk below does the same for the mount path.
    VolumeDisk unmountable = diskOf(_stickLine);
    unmountable.mountable = false;
    VolumeDisk pathless = diskOf(_stickLine).withoutVolume();
    for (const VolumeDisk* disk : {&autofs, &devfs, &unmountable, &pathless}) {
        VolumeEventMonitor::onVolumeMount(*disk, &monitor);
    }
    EXPECT_TRUE(recorder.events().empty());
    // A change that gives such a volume a path does notify.
    VolumeEventMonitor::onVolumeStatusChanged(autofs, &monitor);
    EXPECT_EQ(1u, recorder.events().size());
    // An unknown device going away, and callbacks without a monitor, change nothing.
    VolumeDisk unknown;
    unknown.deviceName = "sdz9";
    VolumeEventMonitor::onVolumeUnmount(unknown, &monitor);
    VolumeEventMonitor::onVolumeMount(diskOf(_stickLine), nullptr);
    VolumeEventMonitor::onVolumeUnmount(diskOf(_stickLine), nullptr);
    EXPECT_EQ(1u, recorder.events().size());
    // A status change that lost the path counts as an unmount of the stored volume.
    VolumeEventMonitor::onVolumeMount(diskOf(_stickLine), &monitor);
    // Running count: 1 from the autofs status change, 2 after the mount, 3 after this call. The
    // disk passed in has no path, so the name in the event must come from what the monitor stored
    // at the mount.
    VolumeEventMonitor::onVolumeStatusChanged(diskOf(_stickLine).withoutVolume(), &monitor);
    auto events = recorder.events();
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ("unmounted", events[2].first);
    EXPECT_EQ("MY STICK", events[2].second.getVolumeName());
    monitor.unregisterVolumeNotificationListener(recorder);
}

TEST_F(VolumeFixture, LocksCountPerMountPointAndRefuseUnmounts) {
    VolumeEventMonitor monitor;
    VolumeInfo stick;
    stick.setMountPoint(_stickFolder);
    VolumeInfo other;
    other.setMountPoint("/never/seen");
    EXPECT_EQ(0, monitor.getVolumeLockCount(other));

    struct Step {
        int32_t delta;
        int32_t count;
    };
    // Each row adds delta to the count left by the row before. The second would give 2 - 5 = -3
    // but is held at 0, so the third ends at 1 and not at -2. The last row leaves one lock, which
    // the refusal below depends on.
    const Step steps[] = {{2, 2}, {-5, 0}, {1, 1}, {1, 2}, {-1, 1}};
    for (const auto& step : steps) {
        monitor.incVolumeLock(stick, step.delta);
        EXPECT_EQ(step.count, monitor.getVolumeLockCount(stick)) << step.delta;
    }
    // A null result means the unmount may go ahead, and an object carries the reason against it.
    // The stick is refused for its remaining lock, while the root disk, with no lock on its mount
    // point, is approved.
    auto refusal = VolumeEventMonitor::onUnmountApprovalRequest(diskOf(_stickLine), &monitor);
    ASSERT_TRUE(refusal != nullptr);
    EXPECT_EQ(0xF8DA0008u, refusal->status);
    EXPECT_EQ("Volume is used by BP", refusal->text);
    EXPECT_TRUE(VolumeEventMonitor::onUnmountApprovalRequest(diskOf(_rootLine), &monitor) ==
                nullptr);
    VolumeDisk none;
    none.hasDescription = false;
    EXPECT_TRUE(VolumeEventMonitor::onUnmountApprovalRequest(none, &monitor) == nullptr);

    // Only a started monitor speaks for this program's own unmounts.
    ZT::UnmountDissenter dissenter{0, ""};
    EXPECT_FALSE(VolumeEventMonitor::IsUnmountDenied(_stickFolder, &dissenter));
    ASSERT_TRUE(monitor.start());
    // Taken again after start, so the checks below do not depend on whether starting keeps earlier
    // counts.
    monitor.incVolumeLock(stick, 1);
    EXPECT_TRUE(VolumeEventMonitor::IsUnmountDenied(_stickFolder, &dissenter));
    EXPECT_EQ("Volume is used by BP", dissenter.text);
    EXPECT_FALSE(FileActionHelper::unmountVolumeAtPath(_stickFolder.c_str()));
    // Stopping clears the locks.
    EXPECT_TRUE(monitor.stop());
    EXPECT_EQ(0, monitor.getVolumeLockCount(stick));
    EXPECT_FALSE(VolumeEventMonitor::IsUnmountDenied(_stickFolder, nullptr));
}

TEST_F(VolumeFixture, MonitorThatCannotReadTheTableDoesNotStart) {
    // Set before start, which has to read the table once and report failure when it cannot,
    // instead of running with an empty list.
    ZT::MountTable::SetMountInfoPath(ZT::test::TestRoot::path() + "/no-such-table");
    VolumeEventMonitor monitor;
    EXPECT_FALSE(monitor.start());
}

TEST_F(VolumeFixture, ListsVisibleVolumesAndAppendsOnEachCall) {
    // The added row mounts sdb1 a second time, at /boot/efi, yet the count stays at 3: root disk,
    // share and stick.
    replaceFile(_mountInfo, _rootLine + _others + _stickLine +
                                "80 27 8:17 / /boot/efi rw - vfat /dev/sdb1 rw\n");
    std::vector<RefPtr<VolumeInfo>> volumes;
    const size_t first = FileActionHelper::GetVolumes(volumes);
    EXPECT_EQ(3u, first);
    // The vector is passed in again without being cleared. The result is its total size, 3 + 3 =
    // 6, not the number found by this call. The set below folds the doubles together again.
    EXPECT_EQ(2 * first, FileActionHelper::GetVolumes(volumes));
    std::set<std::string> devices;
    for (const auto& volume : volumes) {
        devices.insert(volume->getSystemDeviceName());
    }
    EXPECT_EQ((std::set<std::string>{"sda1", "sdb1", "server:/export"}), devices);
}

TEST_F(VolumeFixture, DescribesTheVolumeOfAPathThatDoesNotExistYet) {
    // The test folder's own device, mounted (in the fixture) on the folder itself.
    const std::string folder = ZT::test::TestRoot::makeFolder("on-volume");
    struct stat st;
    ASSERT_EQ(0, stat(folder.c_str(), &st));
    char real[PATH_MAX];
    // The row and the expected mount point both use the resolved path, as the test root may be
    // reached through a symbolic link.
    ASSERT_NE(nullptr, realpath(folder.c_str(), real));
    const std::string line = "90 27 " + std::to_string(major(st.st_dev)) + ":" +
                             std::to_string(minor(st.st_dev)) + " / " + escape(real) +
                             " rw - ext4 /dev/zt-test rw\n";
    replaceFile(_mountInfo, _rootLine + line);
    VolumeInfo info;
    // Neither "not" nor "yet" exists, so the volume has to be found through the nearest parent
    // that does.
    ASSERT_TRUE(FileActionHelper::GetVolumeInfoForPath(folder + "/not/yet/there.txt", info));
    EXPECT_EQ(real, info.getMountPoint());
    EXPECT_GT(info.getVolumeSpaceInfo().capacity, 0u);
    replaceFile(_mountInfo, _rootLine);
    VolumeInfo none;
    // With its own row gone, the folder still lies below /, but the root row carries device 8:1
    // and must not be taken as a stand-by answer.
    EXPECT_FALSE(FileActionHelper::GetVolumeInfoForPath(folder, none));
    EXPECT_FALSE(FileActionHelper::GetVolumeInfoForPath("", none));
}

// Mounts a file system of its own in a private mount namespace (needs root).
TEST(UnmountTest, UnmountsUnlessBusyOrLocked) {
    // The new namespace starts as a copy whose mounts may still be shared with the old one. Making
    // everything below / private keeps the test's mount and unmount from spreading to the host.
    // The process stays in this namespace afterwards.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "cannot make a mount namespace here (needs root): " << strerror(errno);
    }
    const std::string point = ZT::test::TestRoot::makeFolder("mounted");
    ASSERT_EQ(0, mount("zt-test", point.c_str(), "tmpfs", 0, "size=1m")) << strerror(errno);
    const std::string file = point + "/open.txt";
    const int fd = open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The open descriptor keeps the file system busy, so the unmount must fail; it has to be
    // closed before the successful attempt below.
    EXPECT_FALSE(FileActionHelper::unmountVolumeAtPath(point.c_str()));
    EXPECT_TRUE(fs::exists(file));  // still mounted
    close(fd);
    EXPECT_FALSE(FileActionHelper::unmountVolumeAtPath((point + "/missing").c_str()));
    EXPECT_TRUE(FileActionHelper::unmountVolumeAtPath(point.c_str()));
    // The file lived in the tmpfs and went with it, leaving the bare folder. A second unmount then
    // finds nothing mounted there and fails.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(FileActionHelper::unmountVolumeAtPath(point.c_str()));
}

}  // namespace volume_event_monitor_test
}  // namespace
