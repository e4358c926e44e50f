#include "messaging/ServiceSocket.h"

#include "foundation/PlatformLocations.h"

namespace ZT {

namespace {
const char kServiceSocketName[] = "xkx_link";
}  // namespace

std::string ServiceSocketPath() {
    std::string folder;
    if (!PlatformLocations::getSocketDir(folder)) {
        folder = PlatformLocations::getSystemPath("/tmp");
    }
    return folder + "/" + kServiceSocketName;
}

}  // namespace ZT
