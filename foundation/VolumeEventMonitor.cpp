/*
 * Turns changes of the mount table into mounted and unmounted notifications, and keeps lock counts
 * per mount point that can refuse an unmount. MountInfoWatcher calls _handleChanges, which builds
 * VolumeDisk records and passes them through the static handlers to the instance methods. Mounted
 * volumes are remembered by device name, so a volume that has gone can still be described to
 * listeners. IsUnmountDenied asks each started monitor in turn; start() and stop() maintain that
 * shared set under gStartedMutex, while _monitorMutex guards a monitor's own tables.
 */
#include "foundation/VolumeEventMonitor.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "foundation/FileActionHelper.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/MountInfoWatcher.h"

namespace ZT {

namespace {

// File systems reached over a network.
const char* const kNetworkFileSystems[] = {
    "nfs", "nfs4",  "cifs",      "smb3",       "smbfs",       "afs",   "ceph",
    "9p",  "afpfs", "glusterfs", "fuse.sshfs", "fuse.davfs2", "davfs", "sshfs",
};

// Kinds that never describe a volume of their own.
bool isIgnoredKind(const std::string& kind) {
    return kind == "autofs" || kind == "devfs";
}

// Started monitors, which this program's own unmounts consult in place of a system-wide veto.
std::mutex gStartedMutex;
// Built on first use. Hold gStartedMutex while using the returned set.
std::set<VolumeEventMonitor*>& startedMonitors() {
    static std::set<VolumeEventMonitor*> monitors;
    return monitors;
}

}  // namespace

bool VolumeDisk::IsNetworkFileSystem(const std::string& fsType) {
    return std::find_if(std::begin(kNetworkFileSystems), std::end(kNetworkFileSystems),
                        [&](const char* kind) { return fsType == kind; }) !=
           std::end(kNetworkFileSystems);
}

// Describes one mount entry as a disk. With disksOnly set, it refuses entries that yield no device
// name as well as partial mounts.
bool VolumeDisk::FromMountEntry(const MountEntry& entry, VolumeDisk& disk, bool disksOnly) {
    // A bind mount of a folder shows a file system that is mounted whole elsewhere.
    if (disksOnly && entry.root != "/") {
        return false;
    }
    VolumeDisk result;
    result.hasVolumePath = true;
    result.entry = entry;
    // On Linux major number 0 marks a file system without a block device of its own, such as a
    // network share or tmpfs.
    if (entry.major != 0) {
        result.hasBlockDevice = BlockDevices::Describe(entry.major, entry.minor, result.block);
        if (result.hasBlockDevice) {
            result.deviceName = result.block.name;
        } else if (entry.source.compare(0, 5, "/dev/") == 0) {
            // Only the last path part is kept: "/dev/mapper/data" gives "data".
            result.deviceName = entry.source.substr(entry.source.rfind('/') + 1);
        }
    } else if (IsNetworkFileSystem(entry.fsType)) {
        result.deviceName = entry.source;
    }
    if (disksOnly && result.deviceName.empty()) {
        return false;
    }
    // Assigned only on success, so a refused entry leaves the caller's `disk` as it was.
    disk = result;
    return true;
}

// Drops the mount details and keeps the device name, the key by which _volumeUnmounted finds the
// record stored at mount time.
VolumeDisk VolumeDisk::withoutVolume() const {
    VolumeDisk gone;
    gone.hasVolumePath = false;
    gone.mountable = mountable;
    gone.deviceName = deviceName;
    return gone;
}

VolumeNotification::VolumeNotification(const VolumeInfo& info)
    : _info(info), _created(time(nullptr)) {}

VolumeNotificationProvider::VolumeNotificationProvider() : _providerMutex(true) {}

VolumeNotificationProvider::~VolumeNotificationProvider() = default;

void VolumeNotificationProvider::notifyVolumeMounted(
    const VolumeMountedNotification& notification) {
    ScopedLock lock(_providerMutex);
    // The loop walks a copy, so a change to _listeners during a callback cannot invalidate its
    // iterator.
    const std::set<VolumeNotificationListener*> listeners = _listeners;
    for (VolumeNotificationListener* listener : listeners) {
        listener->onVolumeMounted(notification);
    }
}

void VolumeNotificationProvider::notifyVolumeUnmounted(
    const VolumeUnmountedNotification& notification) {
    ScopedLock lock(_providerMutex);
    const std::set<VolumeNotificationListener*> listeners = _listeners;
    for (VolumeNotificationListener* listener : listeners) {
        listener->onVolumeUnmounted(notification);
    }
}

void VolumeNotificationProvider::registerVolumeNotificationListener(
    VolumeNotificationListener& listener) {
    ScopedLock lock(_providerMutex);
    // Only the address is kept, so a listener must unregister before it is destroyed. Registering
    // twice still gives one call per event.
    _listeners.insert(&listener);
}

void VolumeNotificationProvider::unregisterVolumeNotificationListener(
    VolumeNotificationListener& listener) {
    // The notify methods hold this mutex during their callbacks, so a call from another thread
    // waits for a running round to end.
    ScopedLock lock(_providerMutex);
    _listeners.erase(&listener);
}

VolumeEventMonitor::VolumeEventMonitor()
    : _approvalRegistered(false),
      _log(Logger::getSharedInstance()->getLoggingComponent(kLogComponentName)),
      _monitorMutex(true) {}

VolumeEventMonitor::~VolumeEventMonitor() {
    // The watcher's thread is joined here, before any table goes.
    stop();
    _log = nullptr;
}

// Fills `info` from the disk and, when it is mounted, from its file system's space figures.
// Returns false, with `info` untouched, when the disk has no description.
bool VolumeEventMonitor::PopulateVolumeInfo(const VolumeDisk& disk, VolumeInfo& info) {
    if (!disk.hasDescription) {
        return false;
    }
    const std::string mountPoint = disk.hasVolumePath ? disk.entry.mountPoint : std::string();
    info.setMountPoint(mountPoint);
    info.setFilesystemType(disk.entry.fsType);
    const bool network = VolumeDisk::IsNetworkFileSystem(disk.entry.fsType);
    info.setMediaKind(disk.hasBlockDevice ? "block" : network ? "network" : "");
    // The volume's own label is preferred; without one, the name is taken from the mount point.
    if (disk.hasBlockDevice && !disk.block.label.empty()) {
        info.setVolumeName(disk.block.label);
    } else {
        std::string name;
        FileActionHelper::GetFileNameFromPath(mountPoint, name, false);
        info.setVolumeName(name);
    }
    // The file system's identifier comes before the partition's. With neither, no identifier is
    // set.
    if (disk.hasBlockDevice && !disk.block.uuid.empty()) {
        info.setVolumeIdentifier(disk.block.uuid);
    } else if (disk.hasBlockDevice && !disk.block.partUuid.empty()) {
        info.setVolumeIdentifier(disk.block.partUuid);
    }
    // An external disk counts as removable, but only the device's own removable flag makes it
    // ejectable.
    info.setIsRemovable(disk.hasBlockDevice && (disk.block.removable || disk.block.external));
    info.setCanEject(disk.hasBlockDevice && disk.block.removable);
    if (!mountPoint.empty()) {
        VolumeSpaceInfo space;
        if (FileActionHelper::GetSpaceForVolumeAtPath(mountPoint, space)) {
            info.setVolumeSpaceInfo(space);
        }
    }
    info.setIsNetworkVolume(network);
    if (!disk.deviceName.empty()) {
        info.setSystemDeviceName(disk.deviceName);
    }
    return true;
}

// Calling it again while a session exists does nothing and returns true.
bool VolumeEventMonitor::start() {
    if (!_session) {
        std::unique_ptr<MountInfoWatcher> session(
            new MountInfoWatcher([this](const MountChanges& changes) { _handleChanges(changes); }));
        if (!session->start()) {
            logTo(_log, kLogWarning,
                  "Failed to register for volume notifications (invalid DASession)");
            return false;
        }
        // The session is kept only once it has started, so after a failure start() can be tried
        // again.
        _session = std::move(session);
        std::lock_guard<std::mutex> lock(gStartedMutex);
        startedMonitors().insert(this);
        _approvalRegistered = true;
    }
    return true;
}

bool VolumeEventMonitor::stop() {
    // Leaves the shared set before anything is torn down. Taking the mutex also waits for a
    // running IsUnmountDenied, which may be using this monitor.
    if (_approvalRegistered) {
        std::lock_guard<std::mutex> lock(gStartedMutex);
        startedMonitors().erase(this);
        _approvalRegistered = false;
    }
    // Joins the watcher's thread, unless called from inside one of its callbacks.
    _session.reset();
    _handleStop();
    return true;
}

void VolumeEventMonitor::_handleStop() {
    // Lock counts do not carry over from one session to the next.
    resetAllVolumeLocks();
}

void VolumeEventMonitor::_handleChanges(const MountChanges& changes) {
    VolumeDisk disk;
    // Disappearances go first. If a device leaves one mount point and appears at another in the
    // same batch, the reverse order would erase its new record, since both use the same device
    // name.
    for (const auto& entry : changes.disappeared) {
        if (VolumeDisk::FromMountEntry(entry, disk)) {
            onVolumeUnmount(disk.withoutVolume(), this);
        }
    }
    // A moved mount is announced as mounted again, which replaces the record stored under its
    // device name.
    for (const auto& moved : changes.moved) {
        if (VolumeDisk::FromMountEntry(moved.second, disk)) {
            onVolumeStatusChanged(disk, this);
        }
    }
    for (const auto& entry : changes.appeared) {
        if (VolumeDisk::FromMountEntry(entry, disk)) {
            onVolumeMount(disk, this);
        }
    }
}

// Records the volume before telling listeners, so one that calls getMountedVolumes finds it there.
// The inner block releases _monitorMutex before the callbacks run. A second mount of the same
// device replaces the first record.
void VolumeEventMonitor::notifyVolumeMounted(const VolumeMountedNotification& notification) {
    {
        ScopedLock lock(_monitorMutex);
        const VolumeInfo& info = notification.getVolumeInfo();
        _mounted[info.getSystemDeviceName()] = RefPtr<VolumeInfo>(new VolumeInfo(info));
    }
    VolumeNotificationProvider::notifyVolumeMounted(notification);
}

void VolumeEventMonitor::notifyVolumeUnmounted(const VolumeUnmountedNotification& notification) {
    {
        ScopedLock lock(_monitorMutex);
        _mounted.erase(notification.getVolumeInfo().getSystemDeviceName());
    }
    VolumeNotificationProvider::notifyVolumeUnmounted(notification);
}

int32_t VolumeEventMonitor::getVolumeLockCount(const VolumeInfo& volume) {
    ScopedLock lock(_monitorMutex);
    // Asking about an unknown mount point adds an entry for it with count 0.
    return _locks[volume.getMountPoint()];
}

void VolumeEventMonitor::incVolumeLock(const VolumeInfo& volume, int32_t delta) {
    ScopedLock lock(_monitorMutex);
    int32_t& count = _locks[volume.getMountPoint()];
    // Added in 64 bits so that the sum cannot overflow, then clamped: a count of 1 with delta -3
    // gives 0, and INT32_MAX plus 1 stays INT32_MAX.
    const int64_t sum = static_cast<int64_t>(count) + delta;
    count = sum < 0 ? 0 : sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

void VolumeEventMonitor::resetAllVolumeLocks() {
    ScopedLock lock(_monitorMutex);
    _locks.clear();
}

std::map<std::string, RefPtr<VolumeInfo>> VolumeEventMonitor::getMountedVolumes() {
    ScopedLock lock(_monitorMutex);
    // The map is copied, but its VolumeInfo objects are shared with the monitor.
    return _mounted;
}

void VolumeEventMonitor::onVolumeMount(const VolumeDisk& disk, void* context) {
    if (context == nullptr) {
        logTo(Logger::getSharedInstance()->getLoggingComponent(kLogComponentName), kLogWarning,
              "Received volume mount event with invalid VolumeMonitor instance");
        return;
    }
    // `context` must be the VolumeEventMonitor itself, as _handleChanges passes it; the cast
    // cannot check this.
    static_cast<VolumeEventMonitor*>(context)->_volumeMounted(disk);
}

void VolumeEventMonitor::onVolumeUnmount(const VolumeDisk& disk, void* context) {
    if (context == nullptr) {
        logTo(Logger::getSharedInstance()->getLoggingComponent(kLogComponentName), kLogWarning,
              "Received volume unmount event with invalid VolumeMonitor instance");
        return;
    }
    static_cast<VolumeEventMonitor*>(context)->_volumeUnmounted(disk);
}

void VolumeEventMonitor::onVolumeStatusChanged(const VolumeDisk& disk, void* context) {
    if (context == nullptr) {
        return;
    }
    static_cast<VolumeEventMonitor*>(context)->_volumeStatusChanged(disk);
}

// Returns a dissenter when the disk's mount point has a positive lock count, and null when the
// unmount may go ahead.
std::unique_ptr<UnmountDissenter> VolumeEventMonitor::onUnmountApprovalRequest(
    const VolumeDisk& disk, void* context) {
    // Locks are kept by mount point, so that is all a request needs: describing the whole volume
    // would ask its file system for its space while it is being unmounted.
    if (context == nullptr || !disk.hasDescription) {
        return nullptr;
    }
    const std::string mountPoint = disk.hasVolumePath ? disk.entry.mountPoint : std::string();
    auto* monitor = static_cast<VolumeEventMonitor*>(context);
    int32_t count = 0;
    {
        ScopedLock lock(monitor->_monitorMutex);
        // Uses find() rather than [], so a request adds no entry to the lock table.
        auto it = monitor->_locks.find(mountPoint);
        count = it != monitor->_locks.end() ? it->second : 0;
    }
    if (count > 0) {
        return std::unique_ptr<UnmountDissenter>(
            new UnmountDissenter{kReturnNotPermitted, kDissentText});
    }
    return nullptr;
}

bool VolumeEventMonitor::IsUnmountDenied(const std::string& mountPoint,
                                         UnmountDissenter* dissenter) {
    // The approval check needs little more than the mount point, so nothing else about the volume
    // is looked up.
    VolumeDisk disk;
    disk.hasVolumePath = true;
    disk.entry.mountPoint = mountPoint;
    // Held for the whole walk, so stop() cannot finish taking a monitor out while it is being
    // asked. The order is gStartedMutex first, then a monitor's _monitorMutex; stop() releases the
    // first before it takes the second.
    std::lock_guard<std::mutex> lock(gStartedMutex);
    for (VolumeEventMonitor* monitor : startedMonitors()) {
        std::unique_ptr<UnmountDissenter> refusal = onUnmountApprovalRequest(disk, monitor);
        if (refusal) {
            // The first refusal ends the search. Callers that only want the answer pass null.
            if (dissenter != nullptr) {
                *dissenter = *refusal;
            }
            return true;
        }
    }
    return false;
}

void VolumeEventMonitor::_volumeMounted(const VolumeDisk& disk) {
    if (!disk.hasDescription || !disk.hasVolumePath || !disk.mountable) {
        return;
    }
    if (isIgnoredKind(disk.entry.fsType)) {
        return;
    }
    VolumeInfo info;
    if (PopulateVolumeInfo(disk, info)) {
        notifyVolumeMounted(VolumeMountedNotification(info));
    }
}

void VolumeEventMonitor::_volumeUnmounted(const VolumeDisk& disk) {
    if (!disk.hasDescription) {
        return;
    }
    // A disk that still has its volume path is described afresh. One without it, as _handleChanges
    // sends, is looked up by device name below.
    if (disk.hasVolumePath) {
        if (isIgnoredKind(disk.entry.fsType)) {
            return;
        }
        VolumeInfo info;
        if (PopulateVolumeInfo(disk, info)) {
            notifyVolumeUnmounted(VolumeUnmountedNotification(info));
        }
        return;
    }
    if (disk.deviceName.empty()) {
        return;
    }
    RefPtr<VolumeInfo> stored;
    {
        ScopedLock lock(_monitorMutex);
        auto it = _mounted.find(disk.deviceName);
        // A device that was never recorded, or is already reported gone, produces no second
        // notification.
        if (it == _mounted.end()) {
            return;
        }
        // This reference keeps the record alive when notifyVolumeUnmounted erases it from
        // _mounted. The lock is released first, so listeners do not run under it.
        stored = it->second;
    }
    notifyVolumeUnmounted(VolumeUnmountedNotification(*stored));
}

void VolumeEventMonitor::_volumeStatusChanged(const VolumeDisk& disk) {
    if (!disk.hasDescription) {
        return;
    }
    // A status change without a volume path means the volume has gone, so it is handled as an
    // unmount.
    if (!disk.hasVolumePath) {
        _volumeUnmounted(disk);
        return;
    }
    VolumeInfo info;
    if (PopulateVolumeInfo(disk, info)) {
        notifyVolumeMounted(VolumeMountedNotification(info));
    }
}

}  // namespace ZT
