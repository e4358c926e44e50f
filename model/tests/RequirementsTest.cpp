/*
 * Checks how a PackageManifest's requirements are compared with a machine. A
 * RequirementsValidation plays both parts: it goes into ProductRequirements::checkManifest with
 * the machine's capabilities and comes back with the violations found. An empty violation list
 * means the requirements are met. Further tests cover the JSON form of such a record and the
 * promise-based check of the machine the test runs on.
 */
#include <gtest/gtest.h>

#include "model/PackageManifest.h"
#include "model/ProductRequirements.h"

using ZT::ProductRequirements;
using ZT::RequirementsValidation;

namespace {

// Describes a made-up machine, so the table does not depend on the hardware of the host.
RequirementsValidation machine(const char* gpu, int64_t memoryGb, uint64_t storageMb,
                               ZT::Version os) {
    RequirementsValidation v;
    v.gpuName = gpu;
    v.memoryGb = memoryGb;
    v.storageMb = storageMb;
    v.osVersion = os;
    return v;
}

using Violations = std::vector<std::pair<std::string, std::string>>;

}  // namespace

// Violations are compared as an ordered list: platform first, then hardware, then the service
// version, as the last row shows with four at once. A hardware limit is inclusive, so 16 GB meets
// "16". A limit that is no number, "lots", is not enforced even at 0 GB. The requirement
// "metal-rs" is reported under the name "metal_rs".
TEST(Requirements, ViolationTable) {
    struct Case {
        const char* platformReq;  // "" for none
        // For "metal" the GPU name decides: an empty name is not supported, whatever value the
        // requirement has. "metal-rs" looks closer: "Apple M1 device" passes with 16 GB and fails
        // with 8, "Apple M1 Pro" passes with 8, and the Intel Iris fails even with 64.
        std::vector<std::pair<const char*, const char*>> hardware;
        // The rows with ">=2024" and ">=2025" hold only while the version they are compared with
        // is at least 2024 and below 2025.
        const char* serviceReq;  // "" keeps "*"
        RequirementsValidation caps;
        Violations expected;
    } cases[] = {
        {"", {}, "", machine("", 1, 1, ZT::Version(12, 0, 0, 0)), {}},
        {">=14", {}, "", machine("", 1, 1, ZT::Version(13, 6, 1, 0)), {{"linux", ">=14"}}},
        {"*", {}, "", machine("", 1, 1, ZT::Version(1, 0, 0, 0)), {}},
        {"", {{"metal", "x"}}, "", machine("", 1, 1, {}), {{"metal", "not-supported"}}},
        {"", {{"metal", ""}}, "", machine("Some GPU", 1, 1, {}), {}},
        {"", {{"metal-rs", ""}}, "", machine("Apple M1 device", 16, 1, {}), {}},
        {"",
         {{"metal-rs", ""}},
         "",
         machine("Apple M1 device", 8, 1, {}),
         {{"metal_rs", "metal.m1.not-enough-ram"}}},
        {"", {{"metal-rs", ""}}, "", machine("Apple M1 Pro", 8, 1, {}), {}},
        {"",
         {{"metal-rs", ""}},
         "",
         machine("Intel(R) Iris(TM) Plus Graphics", 64, 1, {}),
         {{"metal_rs", "metal.intel.not-supported-gpu"}}},
        {"", {{"metal-rs", ""}}, "", machine("AMD Radeon Pro 5500M", 64, 1, {}), {}},
        {"", {{"memory_gb", "32"}}, "", machine("", 16, 1, {}), {{"memory_gb", "32"}}},
        {"", {{"memory_gb", "16"}}, "", machine("", 16, 1, {}), {}},
        {"", {{"memory_gb", "lots"}}, "", machine("", 0, 1, {}), {}},
        {"", {{"storage_mb", "50000"}}, "", machine("", 1, 40000, {}), {{"storage_mb", "50000"}}},
        {"", {}, ">=2025", machine("", 1, 1, {}), {{"qvapp_version_required", ">=2025"}}},
        {"", {}, ">=2024", machine("", 1, 1, {}), {}},
        {">=14",
         {{"metal", ""}, {"memory_gb", "99"}},
         ">=2025",
         machine("", 1, 1, ZT::Version(13, 0, 0, 0)),
         {{"linux", ">=14"},
          {"metal", "not-supported"},
          {"memory_gb", "99"},
          {"qvapp_version_required", ">=2025"}}},
    };
    for (const auto& c : cases) {
        PackageManifest m;
        // Requirements are set only where the row names one, so an empty field tests a manifest
        // that was never given that requirement.
        if (*c.platformReq) {
            m.setPlatformRequirement("linux", ZT::VersionCriteria(c.platformReq));
        }
        for (const auto& h : c.hardware) {
            m.setHardwareRequirement(h.first, h.second);
        }
        if (*c.serviceReq) {
            m.setTesselRequirements(ZT::VersionCriteria(c.serviceReq));
        }
        const RequirementsValidation result = ProductRequirements::checkManifest(m, c.caps);
        EXPECT_EQ(result.violations, c.expected) << c.platformReq << " " << c.caps.gpuName;
        // Ties the yes-or-no answer to the list: it must be true exactly when no violation is
        // expected.
        EXPECT_EQ(result.meetsRequirements(), c.expected.empty());
    }
}

TEST(Requirements, JsonForm) {
    RequirementsValidation v = machine("gpu", 16, 40000, ZT::Version(14, 2, 1, 0));
    json::Object o;
    v.populateJsonObject(o);
    std::vector<std::string> names;
    // Collects the member names in the order they were written, since the order is part of what is
    // checked. There is no "violations" member while the list is empty.
    for (const auto& m : o) {
        names.push_back(m.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"hasCuda", "hasMetal", "osVersion", "memory_gb",
                                               "storage_mb"}));
    EXPECT_EQ(static_cast<const json::String&>(o["osVersion"]).Value(), "14.2.1.0");
    EXPECT_TRUE(static_cast<const json::Boolean&>(o["hasMetal"]).Value());
    v.addViolation("a", "1");
    v.addViolation("b", "2");
    v.addViolation("a", "3");
    json::Object withViolations;
    // A second, empty object is filled, so members written earlier cannot hide a missing one.
    v.populateJsonObject(withViolations);
    const json::Object& violations = withViolations["violations"];
    // Three violations give two members because "a" occurs twice. It keeps its first place and
    // takes its last value, "3".
    ASSERT_EQ(violations.Size(), 2u);
    EXPECT_EQ(violations.begin()->name, "a");
    EXPECT_EQ(static_cast<const json::String&>(violations["a"]).Value(), "3");
}

// An empty manifest asks for nothing, so the outcome does not depend on the machine running the
// test.
TEST(Requirements, MachineCheckResolvesAtOnce) {
    PackageManifest m;
    RequirementsValidation caps;
    caps.determineCapabilities();
    EXPECT_FALSE(caps.hasCuda);
    auto promise = ProductRequirements::satisfiesRequirementsForManifest(m);
    // The result is read straight away, without waiting, so the promise must already be resolved
    // when it is returned.
    ASSERT_TRUE(promise->resolved());
    EXPECT_TRUE(promise->getResult().meetsRequirements());
    // Memory counts whole GiB.
    EXPECT_EQ(RequirementsValidation::kMemoryUnitBytes, 1073741824);
    // 17179869184 bytes divided by 1073741824 is exactly 16, the figure that "memory_gb"
    // requirements are compared with.
    EXPECT_EQ(int64_t(17179869184) / RequirementsValidation::kMemoryUnitBytes, 16);
}
