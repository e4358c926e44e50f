// The package service's answer from arbitrary bytes: reading never crashes, fails only with the
// parse error, keeps at most one manifest per element, and every manifest it keeps writes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include "model/PackageManifest.h"
#include "service/catalogue/PackageRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        log4cpp::Category::getInstance("pkg").setPriority(log4cpp::Priority::ERROR);
        return true;
    }();
    (void)quiet;
    const std::string input(reinterpret_cast<const char*>(data), size);
    ZT::PackageManifestListRef manifests;
    try {
        manifests = ZT::PackageRegistry::readDeploymentManifests(input);
    } catch (const std::runtime_error& e) {
        if (std::strcmp(e.what(), ZT::PackageRegistry::kParseError) != 0) {
            std::abort();
        }
        return 0;
    }
    if (!manifests || manifests->size() > size) {
        std::abort();
    }
    for (const RefPtr<PackageManifest>& manifest : *manifests) {
        if (!manifest || manifest->getName().empty()) {
            std::abort();
        }
        manifest->toJson();
    }
    return 0;
}
