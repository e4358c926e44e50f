#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ZT {

// What the installer shows and decides about one valid package archive of its bundle.
struct PackageInfo {
    std::string identifier;
    std::string packagePath;
    std::string displayName;
    std::string version;
    bool show = false;          // selectable in the wizard
    bool requiresHost = false;  // every payload for this system goes into host applications
    bool hostInstalled = false;
    int32_t legacyProductId = 0;
    // Host tokens as the manifest spells them, found installed, first discovery first.
    std::vector<std::string> installedHosts;

    // Shown records first, then by display name as bytes.
    bool operator<(const PackageInfo& other) const;
};

}  // namespace ZT
