/*
 * Fills the process-wide host record from the main bundle's information when it is first
 * requested, leaving fields empty where the bundle gives no value.
 */
#include "messaging/client/CurrentHost.h"

#include "foundation/PlatformLocations.h"
#include "model/BundleInfo.h"

namespace ZTL {

CurrentHost& CurrentHost::Get() {
    // Initialization of a local static runs once even when several threads arrive together, so the
    // bundle is read before any caller gets the reference.
    static CurrentHost host = [] {
        CurrentHost created;
        created.OSInitAppInfo();
        return created;
    }();
    return host;
}

void CurrentHost::OSInitAppInfo() {
    std::string resources;
    if (!ZT::PlatformLocations::getMainBundleResourcesDir(resources) || resources.empty()) {
        return;
    }
    // Pairs each key with the address of the member it fills; a new bundle field needs only
    // another row.
    const std::pair<const char*, std::string*> fields[] = {
        {"CFBundleIdentifier", &applicationIdentifier},
        {"CFBundleName", &applicationName},
        {"CFBundleVersion", &applicationVersion},
    };
    for (const auto& field : fields) {
        const std::string value = ReadBundleInfoString(resources, field.first);
        if (!value.empty()) {
            *field.second = value;
        }
    }
}

}  // namespace ZTL
