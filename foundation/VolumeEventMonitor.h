#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "foundation/BlockDevices.h"
#include "foundation/MountTable.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/VolumeInfo.h"

namespace ZT {

class LoggingComponent;
class MountInfoWatcher;
struct MountChanges;

// One disk as the volume monitor sees it: a mount of a whole file system from a block device
// or over the network, described by its mount-table entry while it is mounted. A disk that has
// gone keeps only its device name.
struct VolumeDisk {
    bool hasDescription = true;
    bool hasVolumePath = false;  // mounted: the entry's mount point is its volume path
    bool mountable = true;
    MountEntry entry;
    bool hasBlockDevice = false;
    BlockDeviceInfo block;
    // The kernel's name of its block device ("sdb1"), or the source of a network mount.
    std::string deviceName;

    // The disk of a mount-table entry; false for a mount that is no disk (virtual file
    // systems, and mounts of a folder inside a file system mounted elsewhere), unless
    // `disksOnly` is false, which describes any mount.
    static bool FromMountEntry(const MountEntry& entry, VolumeDisk& disk, bool disksOnly = true);
    // The disk after its volume went: only the device name remains.
    VolumeDisk withoutVolume() const;
    static bool IsNetworkFileSystem(const std::string& fsType);
};

class VolumeNotification {
  public:
    explicit VolumeNotification(const VolumeInfo& info);
    virtual ~VolumeNotification() = default;
    const VolumeInfo& getVolumeInfo() const { return _info; }
    // Seconds since the epoch.
    time_t getCreationTime() const { return _created; }

  private:
    VolumeInfo _info;
    time_t _created;
};

class VolumeMountedNotification : public VolumeNotification {
  public:
    using VolumeNotification::VolumeNotification;
};

class VolumeUnmountedNotification : public VolumeNotification {
  public:
    using VolumeNotification::VolumeNotification;
};

class VolumeNotificationListener {
  public:
    virtual ~VolumeNotificationListener() = default;
    virtual void onVolumeMounted(const VolumeMountedNotification& notification) = 0;
    virtual void onVolumeUnmounted(const VolumeUnmountedNotification& notification) = 0;
};

// Tells registered listeners (not owned; each must unregister before it dies) about volumes.
class VolumeNotificationProvider {
  public:
    VolumeNotificationProvider();
    virtual ~VolumeNotificationProvider();
    VolumeNotificationProvider(const VolumeNotificationProvider&) = delete;
    VolumeNotificationProvider& operator=(const VolumeNotificationProvider&) = delete;

    virtual void notifyVolumeMounted(const VolumeMountedNotification& notification);
    virtual void notifyVolumeUnmounted(const VolumeUnmountedNotification& notification);
    virtual void registerVolumeNotificationListener(VolumeNotificationListener& listener);
    virtual void unregisterVolumeNotificationListener(VolumeNotificationListener& listener);

  protected:
    Mutex _providerMutex;
    std::set<VolumeNotificationListener*> _listeners;
};

// Why an unmount was refused.
struct UnmountDissenter {
    uint32_t status;
    std::string text;
};

// Watches volumes come and go (the mount table, polled) and keeps a table of the mounted ones
// and a table of locks by mount point. Linux lets no program veto another's unmount: the lock
// table is honoured by this program's own unmountVolumeAtPath, through IsUnmountDenied.
// Notifications come on the watcher's thread. start and stop belong to one thread; the
// destructor stops the watcher first, so no callback runs into a monitor being destroyed.
class VolumeEventMonitor : public VolumeNotificationProvider {
  public:
    static constexpr uint32_t kReturnNotPermitted = 0xF8DA0008;
    static constexpr const char* kDissentText = "Volume is used by BP";
    static constexpr const char* kLogComponentName = "VolumeEventMonitor";

    VolumeEventMonitor();
    ~VolumeEventMonitor() override;

    static bool PopulateVolumeInfo(const VolumeDisk& disk, VolumeInfo& info);

    // Starts watching; the mounts already there are reported first. False when the mount table
    // cannot be read.
    bool start();
    // Stops watching and clears the lock table; the mounted table is kept.
    bool stop();

    void notifyVolumeMounted(const VolumeMountedNotification& notification) override;
    void notifyVolumeUnmounted(const VolumeUnmountedNotification& notification) override;

    int32_t getVolumeLockCount(const VolumeInfo& volume);
    void incVolumeLock(const VolumeInfo& volume, int32_t delta);
    void resetAllVolumeLocks();
    // A copy of the mounted table, by device name.
    std::map<std::string, RefPtr<VolumeInfo>> getMountedVolumes();

    // Callbacks of the watcher; the context is the monitor.
    static void onVolumeMount(const VolumeDisk& disk, void* context);
    static void onVolumeUnmount(const VolumeDisk& disk, void* context);
    static void onVolumeStatusChanged(const VolumeDisk& disk, void* context);
    // Null approves; otherwise the refusal.
    static std::unique_ptr<UnmountDissenter> onUnmountApprovalRequest(const VolumeDisk& disk,
                                                                      void* context);

    // Asks every started monitor of this process about an unmount of the mount point; true
    // (and the refusal) when one of them holds a lock on it.
    static bool IsUnmountDenied(const std::string& mountPoint, UnmountDissenter* dissenter);

  protected:
    void _volumeMounted(const VolumeDisk& disk);
    void _volumeUnmounted(const VolumeDisk& disk);
    void _volumeStatusChanged(const VolumeDisk& disk);
    void _handleStop();
    void _handleChanges(const MountChanges& changes);

  private:
    std::unique_ptr<MountInfoWatcher> _session;
    bool _approvalRegistered;
    LoggingComponent* _log;
    Mutex _monitorMutex;
    std::map<std::string, RefPtr<VolumeInfo>> _mounted;
    std::map<std::string, int32_t> _locks;
};

}  // namespace ZT
