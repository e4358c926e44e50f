#include "messaging/ServiceSocket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/PlatformLocations.h"

namespace ZT {

namespace {
const char kServiceSocketName[] = "xkx_link";
const char kServicePlistName[] = "com.tarnby.service.plist";
const char kServiceLockName[] = "tarnby-service.lock";
const char kServiceDatabase[] = "/Tarnby/.service/products.db";
}  // namespace

std::string ServiceSocketPath() {
    std::string folder;
    PlatformLocations::getRunDir(folder);
    return folder + "/" + kServiceSocketName;
}

std::string LegacyServiceSocketPath() {
    std::string folder;
    if (!PlatformLocations::getSocketDir(folder)) {
        folder = PlatformLocations::getSystemPath("/tmp");
    }
    return folder + "/" + kServiceSocketName;
}

namespace {

// Whether the path is our link: a symbolic link of this user to the service socket.
bool isOurLink(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        return false;
    }
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    return length > 0 && std::string(target, static_cast<size_t>(length)) == ServiceSocketPath();
}

}  // namespace

bool LinkLegacyServiceSocket(std::string& why) {
    const std::string legacy = LegacyServiceSocketPath();
    if (isOurLink(legacy)) {
        return true;
    }
    // A stale socket of our own from an earlier build goes; anything else is someone's.
    struct stat info {};
    if (::lstat(legacy.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
        info.st_uid == ::geteuid()) {
        ::unlink(legacy.c_str());
    }
    if (::symlink(ServiceSocketPath().c_str(), legacy.c_str()) != 0) {
        why = legacy + " is taken (" + std::strerror(errno) + "); it was left alone";
        return false;
    }
    return true;
}

void UnlinkLegacyServiceSocket() {
    const std::string legacy = LegacyServiceSocketPath();
    if (isOurLink(legacy)) {
        ::unlink(legacy.c_str());
    }
}

std::vector<uint32_t> ServicePeerUids() {
    std::vector<uint32_t> uids{0, static_cast<uint32_t>(::geteuid())};
    const std::string root = PlatformLocations::getRootPrefix();
    struct stat info {};
    if (!root.empty() && ::stat(root.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        uids.push_back(static_cast<uint32_t>(info.st_uid));
    }
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    return uids;
}

std::string ServicePlistPath() {
    std::string folder;
    PlatformLocations::getLaunchDaemonsDir(folder);
    return folder + "/" + kServicePlistName;
}

std::string ServiceLockPath() {
    std::string folder;
    PlatformLocations::getRunDir(folder);
    return folder + "/" + kServiceLockName;
}

std::string ServiceDatabasePath() {
    std::string folder;
    PlatformLocations::getSharedDir(folder);
    return folder + kServiceDatabase;
}

}  // namespace ZT
