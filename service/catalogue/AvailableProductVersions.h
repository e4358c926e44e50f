#pragma once

#include <string>

#include "foundation/DateTime.h"
#include "foundation/json/Serializable.h"
#include "service/catalogue/PackageRegistry.h"

class PackageManifest;

namespace ZT {

class Version;

// The releases of one product that the package service offers, as one query answered them:
// the manifests exactly as received (not filtered, not sorted), what was asked and when.
class AvailableProductVersions : public Serializable {
  public:
    AvailableProductVersions() = default;
    AvailableProductVersions(const PackageManifestListRef& manifests, const std::string& product,
                             const std::string& serviceVariation, const std::string& machineUser,
                             const DateTime& queryTime);

    // {"product", "machineUser", "serviceVariation", "queryTime", "versions"}: the versions
    // newest first, each {"uuid", "version", "name", "description", "releaseNotes" (en_US),
    // "paidUpgradeCriteria", "release", "filesize"}.
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new AvailableProductVersions(*this); }

    // The newest release, the first of several equally new ones; empty when there is none
    // newer than 0.0.0.0.
    RefPtr<PackageManifest> getLatestManifest() const;
    // The first release whose four version parts equal the version's.
    RefPtr<PackageManifest> getManifestForVersion(const Version& version) const;
    // The first release whose UUID has exactly these bytes.
    RefPtr<PackageManifest> getManifestWithUUID(const std::string& uuid) const;

    // The same answer holding only the releases that run here
    // (PackageRegistry::isMacPlatformManifest), in received order.
    AvailableProductVersions forThisPlatform() const;

    const PackageManifestListRef& manifests() const { return _manifests; }
    const std::string& product() const { return _product; }
    const std::string& serviceVariation() const { return _serviceVariation; }
    const std::string& machineUser() const { return _machineUser; }
    const DateTime& queryTime() const { return _queryTime; }

  private:
    PackageManifestListRef _manifests;
    std::string _product;
    std::string _serviceVariation;
    std::string _machineUser;
    DateTime _queryTime;
};

}  // namespace ZT
