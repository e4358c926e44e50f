#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "foundation/json/Serializable.h"
#include "model/Version.h"

class PackageManifest;

namespace ZT {

// The machine's capabilities and the requirements of a release that it does not meet.
class RequirementsValidation : public Serializable {
  public:
    // Units of the memory and storage figures.
    static constexpr int64_t kMemoryUnitBytes = 1073741824;
    static constexpr uint64_t kStorageUnitBytes = 1000000;

    RequirementsValidation() = default;
    ~RequirementsValidation() override = default;

    // Reads memory, graphics device, OS version and free space of "/tmp" from this machine.
    void determineCapabilities();
    void addViolation(const std::string& key, const std::string& value) {
        violations.emplace_back(key, value);
    }
    bool meetsRequirements() const { return violations.empty(); }
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new RequirementsValidation(*this); }

    bool hasCuda = false;
    std::string gpuName;
    int64_t memoryGb = 0;
    uint64_t storageMb = 0;
    Version osVersion;
    std::vector<std::pair<std::string, std::string>> violations;
};

class ProductRequirements {
  public:
    // The platform requirement key and violation key of this platform.
    static const char* const kPlatformKey;
    // The application version the service requirement is checked against.
    static const char* const kApplicationVersion;

    // Checks this machine against the manifest; the promise is resolved on return.
    static RefPtr<Promise<RequirementsValidation>> satisfiesRequirementsForManifest(
        const PackageManifest& manifest);
    // The same check against given capabilities (their violations are replaced).
    static RequirementsValidation checkManifest(const PackageManifest& manifest,
                                                const RequirementsValidation& capabilities);
};

}  // namespace ZT
