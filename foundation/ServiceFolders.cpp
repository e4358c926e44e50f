/*
 * Builds the service's support path below the system directory that PlatformLocations reports.
 */
#include "foundation/ServiceFolders.h"

#include "foundation/PlatformLocations.h"

namespace ZT {

std::string ServiceSupportFolder() {
    std::string folder;
    PlatformLocations::getSystemAppSupportDir(folder);
    return folder + "/Veltro/Service";
}

}  // namespace ZT
