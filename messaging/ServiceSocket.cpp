#include "messaging/ServiceSocket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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
    if (!PlatformLocations::getSocketDir(folder)) {
        folder = PlatformLocations::getSystemPath("/tmp");
    }
    return folder + "/" + kServiceSocketName;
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
