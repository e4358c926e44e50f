/*
 * Measures this machine and compares a release manifest's requirements with the result, collecting
 * what is not met as pairs of key and text. satisfiesRequirementsForManifest does the measuring
 * and hands the figures to checkManifest, which works on a copy and touches no machine state
 * itself. The filled RequirementsValidation can then be written out as JSON.
 */
#include "model/ProductRequirements.h"

#include <sys/statvfs.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "foundation/GpuDevices.h"
#include "foundation/OSUtils.h"
#include "foundation/SystemInfo.h"
#include "model/PackageManifest.h"
#include "model/Utils.h"

namespace ZT {

const char* const ProductRequirements::kPlatformKey = "linux";
const char* const ProductRequirements::kApplicationVersion = "2024.0.0.0";

namespace {

const char* const kMetalKey = "metal";
const char* const kMetalRsKey = "metal-rs";
const char* const kMetalRsViolationKey = "metal_rs";
const char* const kMemoryKey = "memory_gb";
const char* const kStorageKey = "storage_mb";
const char* const kAppVersionViolationKey = "qvapp_version_required";
const char* const kM1DeviceName = "Apple M1 device";
const int64_t kM1MinimumMemoryGb = 16;
const char* const kOsReleasePath = "/etc/os-release";
const char* const kStoragePath = "/tmp";

// The first display device ("card0", ...), or empty.
std::string defaultGpuName() {
    const std::vector<std::string> names = GpuDevices::listNames();
    return names.empty() ? std::string() : names.front();
}

Version osVersion() {
    const std::string id = OSUtils::ReadOsReleaseValue(kOsReleasePath, "VERSION_ID");
    if (id.empty()) {
        return Version();
    }
    const Version v(id);
    // The fourth part is fixed at 0, so only the first three parts of VERSION_ID take part in
    // platform checks.
    return Version(v.major(), v.minor(), v.bug(), 0);
}

}  // namespace

void RequirementsValidation::determineCapabilities() {
    // The division drops the fraction: 16500000000 bytes are about 15.4 units and count as 15,
    // which does not meet a requirement of 16.
    memoryGb = static_cast<int64_t>(ZT::SystemInfo::PhysicalMemoryBytes() / kMemoryUnitBytes);
    gpuName = defaultGpuName();
    osVersion = ZT::osVersion();
    struct statvfs st {};
    // The block count is widened to 64 bits before multiplying so that large disks do not
    // overflow: 1000000 free blocks of 4096 bytes give 4096. A failed statvfs yields 0, which
    // violates any storage requirement above zero.
    storageMb = ::statvfs(kStoragePath, &st) == 0
                    ? static_cast<uint64_t>(st.f_bavail) * st.f_frsize / kStorageUnitBytes
                    : 0;
}

bool RequirementsValidation::populateJsonObject(json::Object& object) const {
    object["hasCuda"] = json::Boolean(hasCuda);
    object["hasMetal"] = json::Boolean(!gpuName.empty());
    object["osVersion"] = json::String(osVersion.GetVersionStringWithBuild());
    object["memory_gb"] = json::Number(static_cast<double>(memoryGb));
    object["storage_mb"] = json::Number(static_cast<double>(storageMb));
    // When nothing is violated the member is left out altogether instead of being an empty object.
    if (!violations.empty()) {
        json::Object v;
        for (const auto& entry : violations) {
            v[entry.first] = json::String(entry.second);
        }
        object["violations"] = v;
    }
    return true;
}

RequirementsValidation ProductRequirements::checkManifest(
    const PackageManifest& manifest, const RequirementsValidation& capabilities) {
    RequirementsValidation result(capabilities);
    // Violations from an earlier check must not carry over, so one set of capabilities can serve
    // several manifests.
    result.violations.clear();

    VersionCriteria platform = manifest.getPlatformRequirement(kPlatformKey);
    if (!platform.isGlobalMatch() && !platform.matches(result.osVersion)) {
        result.addViolation(kPlatformKey, platform.getQuery());
    }
    const auto& hardware = manifest.getHardwareRequirements();
    // Only the presence of the key counts here; its value is not read.
    if (hardware.count(kMetalKey) && result.gpuName.empty()) {
        result.addViolation(kMetalKey, "not-supported");
    }
    if (hardware.count(kMetalRsKey)) {
        if (result.gpuName == kM1DeviceName) {
            // Exactly 16 passes and 15 fails. An empty gpuName takes neither branch, so a missing
            // display device is reported through the "metal" key alone.
            if (result.memoryGb < kM1MinimumMemoryGb) {
                result.addViolation(kMetalRsViolationKey, "metal.m1.not-enough-ram");
            }
        } else if (result.gpuName.find("Intel") != std::string::npos) {
            result.addViolation(kMetalRsViolationKey, "metal.intel.not-supported-gpu");
        }
    }
    const auto memory = hardware.find(kMemoryKey);
    if (memory != hardware.end()) {
        long long required = 0;
        // A requirement that does not parse counts as 0 and so adds no violation. Equality passes:
        // 32 required against 32 present is fine, against 31 it is reported with the manifest's
        // own text.
        if (!ZTL::Utils::TryStringToNumber(memory->second, required, nullptr, 10)) {
            required = 0;
        }
        if (required > result.memoryGb) {
            result.addViolation(kMemoryKey, memory->second);
        }
    }
    const auto storage = hardware.find(kStorageKey);
    if (storage != hardware.end()) {
        unsigned long long required = 0;
        if (!ZTL::Utils::TryStringToNumber(storage->second, required, nullptr, 10)) {
            required = 0;
        }
        if (required > result.storageMb) {
            result.addViolation(kStorageKey, storage->second);
        }
    }
    VersionCriteria service;
    // The comparison uses the constant kApplicationVersion, not a version read from the machine,
    // so changing that constant changes which releases are accepted.
    if (manifest.getTesselRequirements(service) && !service.matches(Version(kApplicationVersion))) {
        result.addViolation(kAppVersionViolationKey, service.getQuery());
    }
    return result;
}

RefPtr<Promise<RequirementsValidation>> ProductRequirements::satisfiesRequirementsForManifest(
    const PackageManifest& manifest) {
    // Measured anew on each call, so a change in free space shows in the next check.
    RequirementsValidation capabilities;
    capabilities.determineCapabilities();
    return Promise<RequirementsValidation>::Resolved(checkManifest(manifest, capabilities));
}

}  // namespace ZT
