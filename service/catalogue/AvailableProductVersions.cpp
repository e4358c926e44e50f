/*
 * Answers questions about one product's manifests: renders them as JSON, picks the newest, finds
 * one by version or UUID, and narrows the list to what runs on this platform. The methods read the
 * received list without changing it, so they can be called in whatever order. The list reference
 * may be empty and so may its entries; each method that walks the list checks both before
 * dereferencing. The lookups hand back counted references, so a manifest found here can outlive
 * this object.
 */
#include "service/catalogue/AvailableProductVersions.h"

#include <algorithm>
#include <vector>

#include "model/PackageManifest.h"
#include "model/Version.h"
#include "model/VersionCriteria.h"

namespace ZT {

namespace {

constexpr const char* kReleaseNotesLocale = "en_US";

// Release notes, upgrade criteria and build date arrive through output variables that start
// default-constructed, so a manifest that leaves one untouched still yields an entry with all
// eight keys.
json::Object versionEntry(const PackageManifest& manifest) {
    std::string releaseNotes;
    manifest.getReleaseNotesForLocale(releaseNotes, kReleaseNotesLocale);
    VersionCriteria paidUpgrade;
    manifest.getPaidUpgradeVersionCriteria(paidUpgrade);
    std::string buildDate;
    manifest.getBuildDate(buildDate);

    json::Object entry;
    entry["uuid"] = json::String(manifest.getUUID());
    entry["version"] = json::String(manifest.getVersion().GetLegacyVersionString());
    entry["name"] = json::String(manifest.getName());
    entry["description"] = json::String(manifest.getDescription());
    entry["releaseNotes"] = json::String(releaseNotes);
    entry["paidUpgradeCriteria"] = json::String(paidUpgrade.getQuery());
    entry["release"] = json::String(buildDate);
    // A double holds whole numbers exactly up to 2^53, far above a realistic payload size in
    // bytes.
    entry["filesize"] = json::Number(static_cast<double>(manifest.getPayloadFilesize()));
    return entry;
}

}  // namespace

AvailableProductVersions::AvailableProductVersions(const PackageManifestListRef& manifests,
                                                   const std::string& product,
                                                   const std::string& serviceVariation,
                                                   const std::string& machineUser,
                                                   const DateTime& queryTime)
    : _manifests(manifests),
      _product(product),
      _serviceVariation(serviceVariation),
      _machineUser(machineUser),
      _queryTime(queryTime) {}

bool AvailableProductVersions::populateJsonObject(json::Object& object) const {
    // Raw pointers suffice because _manifests keeps the manifests alive for the whole call.
    // Sorting this separate vector leaves the received order alone, which the first-match lookups
    // depend on.
    std::vector<const PackageManifest*> ordered;
    if (_manifests) {
        for (const RefPtr<PackageManifest>& manifest : *_manifests) {
            if (manifest) {
                ordered.push_back(manifest.get());
            }
        }
    }
    // The swapped operands turn < into a descending order, and the stable sort keeps equal
    // versions as received: 1.0, 2.0 (a), 2.0 (b) becomes 2.0 (a), 2.0 (b), 1.0.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const PackageManifest* a, const PackageManifest* b) {
                         return b->getVersion() < a->getVersion();
                     });
    json::Array versions;
    for (const PackageManifest* manifest : ordered) {
        versions.Insert(versionEntry(*manifest));
    }
    object["product"] = json::String(_product);
    object["machineUser"] = json::String(_machineUser);
    object["serviceVariation"] = json::String(_serviceVariation);
    object["queryTime"] = json::Number(static_cast<double>(_queryTime.getPosixTime()));
    // With no manifests this is an empty array, and the call still reports success.
    object["versions"] = versions;
    return true;
}

RefPtr<PackageManifest> AvailableProductVersions::getLatestManifest() const {
    RefPtr<PackageManifest> latest;
    Version best;
    if (_manifests) {
        for (const RefPtr<PackageManifest>& manifest : *_manifests) {
            // Strictly less, so a later manifest of equal version does not replace the one already
            // held: of 1.2, 1.3 (a) and 1.3 (b), the result is 1.3 (a).
            if (manifest && best < manifest->getVersion()) {
                best = manifest->getVersion();
                latest = manifest;
            }
        }
    }
    return latest;
}

RefPtr<PackageManifest> AvailableProductVersions::getManifestForVersion(
    const Version& version) const {
    if (_manifests) {
        for (const RefPtr<PackageManifest>& manifest : *_manifests) {
            if (manifest && manifest->getVersion() == version) {
                return manifest;
            }
        }
    }
    return RefPtr<PackageManifest>();
}

RefPtr<PackageManifest> AvailableProductVersions::getManifestWithUUID(
    const std::string& uuid) const {
    if (_manifests) {
        for (const RefPtr<PackageManifest>& manifest : *_manifests) {
            if (manifest && manifest->getUUID() == uuid) {
                return manifest;
            }
        }
    }
    return RefPtr<PackageManifest>();
}

AvailableProductVersions AvailableProductVersions::forThisPlatform() const {
    // The new list holds references to the same manifests, not copies of them. It is created even
    // when _manifests is empty, so the result carries an empty list rather than no list.
    PackageManifestListRef runnable(new PackageManifestList());
    if (_manifests) {
        for (const RefPtr<PackageManifest>& manifest : *_manifests) {
            if (manifest && PackageRegistry::isMacPlatformManifest(*manifest)) {
                runnable->push_back(manifest);
            }
        }
    }
    return AvailableProductVersions(runnable, _product, _serviceVariation, _machineUser,
                                    _queryTime);
}

}  // namespace ZT
