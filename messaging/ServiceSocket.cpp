#include "messaging/ServiceSocket.h"

#include "foundation/PlatformLocations.h"

namespace ZT {

namespace {
const char kServiceSocketName[] = "xkx_link";
const char kServicePlistName[] = "com.tarnby.service.plist";
const char kServiceDatabase[] = "/Tarnby/.service/products.db";
}  // namespace

std::string ServiceSocketPath() {
    std::string folder;
    if (!PlatformLocations::getSocketDir(folder)) {
        folder = PlatformLocations::getSystemPath("/tmp");
    }
    return folder + "/" + kServiceSocketName;
}

std::string ServicePlistPath() {
    std::string folder;
    PlatformLocations::getLaunchDaemonsDir(folder);
    return folder + "/" + kServicePlistName;
}

std::string ServiceDatabasePath() {
    std::string folder;
    PlatformLocations::getSharedDir(folder);
    return folder + kServiceDatabase;
}

}  // namespace ZT
