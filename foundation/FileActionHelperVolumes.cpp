// The operations of FileActionHelper on mounted volumes.
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "foundation/FileActionHelper.h"
#include "foundation/MountTable.h"
#include "foundation/VolumeEventMonitor.h"
#include "foundation/VolumeInfo.h"

namespace ZT {

namespace {

// Mounts under these folders belong to the system and are not listed as volumes.
const char* const kHiddenMountFolders[] = {"/boot", "/snap", "/var/lib/snapd", "/proc", "/sys",
                                           "/dev",  "/run"};
// Removable media are mounted here, inside an otherwise hidden folder.
const char* const kShownMountFolders[] = {"/run/media"};

bool isUnder(const std::string& path, const std::string& folder) {
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

bool isHiddenMount(const std::string& mountPoint) {
    for (const char* shown : kShownMountFolders) {
        if (isUnder(mountPoint, shown)) {
            return false;
        }
    }
    for (const char* hidden : kHiddenMountFolders) {
        if (isUnder(mountPoint, hidden)) {
            return true;
        }
    }
    return false;
}

}  // namespace

size_t FileActionHelper::GetVolumes(std::vector<RefPtr<VolumeInfo>>& volumes) {
    std::vector<MountEntry> entries;
    MountTable::Read(entries);  // a line that does not read leaves the others
    for (const auto& entry : entries) {
        VolumeDisk disk;
        if (!VolumeDisk::FromMountEntry(entry, disk) || isHiddenMount(entry.mountPoint)) {
            continue;
        }
        RefPtr<VolumeInfo> info(new VolumeInfo());
        VolumeEventMonitor::PopulateVolumeInfo(disk, *info);
        volumes.push_back(info);
    }
    return volumes.size();
}

bool FileActionHelper::GetVolumeInfoForPath(const std::string& path, VolumeInfo& info) {
    std::string existing = path;
    struct stat st;
    while (!existing.empty() && stat(existing.c_str(), &st) != 0) {
        std::string parent;
        if (existing == "/" || !GetParentFolderPath(existing, parent) || parent == existing) {
            existing.clear();
        } else {
            existing = parent;
        }
    }
    if (existing.empty()) {
        return false;
    }
    char resolved[PATH_MAX];
    if (realpath(existing.c_str(), resolved) == nullptr) {
        return false;
    }
    const std::string canonical = resolved;
    std::vector<MountEntry> entries;
    MountTable::Read(entries);
    // The mount of the path's own file system that holds it most closely.
    const MountEntry* best = nullptr;
    for (const auto& entry : entries) {
        if (entry.major != major(st.st_dev) || entry.minor != minor(st.st_dev) ||
            !isUnder(canonical, entry.mountPoint == "/" ? "" : entry.mountPoint)) {
            continue;
        }
        if (best == nullptr || entry.mountPoint.size() > best->mountPoint.size()) {
            best = &entry;
        }
    }
    if (best == nullptr) {
        return false;
    }
    VolumeDisk disk;
    VolumeDisk::FromMountEntry(*best, disk, false);
    return VolumeEventMonitor::PopulateVolumeInfo(disk, info);
}

bool FileActionHelper::unmountVolumeAtPath(const char* path) {
    if (path == nullptr || *path == '\0') {
        return false;
    }
    // Linux lets no program veto an unmount; this program's own volume locks are honoured here.
    if (VolumeEventMonitor::IsUnmountDenied(path, nullptr)) {
        return false;
    }
    return umount2(path, UMOUNT_NOFOLLOW) == 0;
}

}  // namespace ZT
