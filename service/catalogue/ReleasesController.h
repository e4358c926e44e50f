#pragma once

#include <list>
#include <string>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "model/PackageManifest.h"
#include "service/catalogue/AvailableProductVersions.h"
#include "service/catalogue/PackageRegistry.h"
#include "service/catalogue/ProductInstallationViability.h"

namespace ZTL {
class Database;
class UserAccount;
}  // namespace ZTL

namespace ZT {

class VersionCriteria;

// Answers the service's questions about the releases the package service offers: which
// versions of a product can be installed, the latest release of every installer, which release
// fits a request, and whether a release should be installed for a machine user. Every question
// queries again (nothing is cached); answers arrive through promises that settle on the HTTP
// client's thread, or on strand "kx.s.db" for the viability verdict.
//
// Only releases that run here (PackageRegistry::isMacPlatformManifest) are ever selected,
// whichever way a release is looked up.
class ReleasesController {
  public:
    static constexpr const char* kMissingProductIdentifier = "missing product identifier";
    static constexpr const char* kNoMatchingPackage = "couldn't find package matching given UUID";
    static constexpr const char* kErrorDomain = "release";
    static constexpr const char* kReleaseNotFound = "release-uuid.not-found";
    static constexpr const char* kReleaseNotFoundDetails = "Release by UUID not found";
    static constexpr const char* kProductNotFound = "product.not-found";
    static constexpr const char* kProductNotFoundDetails = "Product not found";

    // The process-wide controller over the shared product database, made on first use.
    static ReleasesController& getInstance();

    // A controller whose viability verdicts read accounts from the database (the shared one
    // when null). The service has only the one of getInstance; tests make their own.
    explicit ReleasesController(ZTL::Database* database = nullptr);
    ReleasesController(const ReleasesController&) = delete;
    ReleasesController& operator=(const ReleasesController&) = delete;

    // The releases of the product ("<product>-<type>", the type "installer" when absent) on the
    // stream of the service variation (production only for "production"). Rejects
    // kMissingProductIdentifier for an empty identifier; query failures pass unchanged.
    RefPtr<Promise<AvailableProductVersions>> queryAvailableVersionsToInstall(
        const std::string& productIdentifier, const std::string& machineUser,
        const std::string& platform);
    // The latest release of every installer on the production stream, as received.
    RefPtr<Promise<PackageManifestListRef>> getActiveReleases();

    // The release with exactly this UUID among every product's releases; rejects with the
    // JSON of a "release-uuid.not-found" error body.
    RefPtr<Promise<PackageManifest>> getManifestForRelease(const std::string& releaseUUID,
                                                           const ZTL::UserAccount& account,
                                                           const std::string& platform);
    // The product's release of the version, or its newest for 0.0.0.0 ("*", "0", ""); rejects
    // with the JSON of a "product.not-found" error body naming the identifier and version.
    RefPtr<Promise<PackageManifest>> getManifestForProductOnPlatform(
        const std::string& productIdentifier, const Version& version,
        const ZTL::UserAccount& account, const std::string& platform);
    // The exact version the criteria name, or the newest release they match (the first in the
    // answer among equal versions); rejects like getManifestForProductOnPlatform, naming an
    // exact criteria's version.
    RefPtr<Promise<PackageManifest>> getBestReleaseForUser(const std::string& productIdentifier,
                                                           const ZTL::UserAccount& account,
                                                           const VersionCriteria& criteria,
                                                           const std::string& platform);
    // The manifests a deployment of the release needs: the release itself.
    RefPtr<Promise<std::list<PackageManifest>>> collectManifestsForDeployment(
        const PackageManifest& manifest);

    // Judges the release with the UUID (the newest when empty) for the machine user, reading
    // the user's account on strand "kx.s.db". Rejects kNoMatchingPackage when there is no such
    // release, and with the account look-up's error when it fails; always settles.
    RefPtr<Promise<ProductInstallationViability>> determineInstallationViability(
        const std::string& productIdentifier, const std::string& packageUUID,
        const std::string& machineUser);

    // The JSON text of a release error body (Plenora::QVErrorResponse) with its context object.
    static std::string errorBody(const std::string& identifier, const std::string& details,
                                 const Serializable& context);

  private:
    // On strand "kx.s.db": true when the machine user has an account; throws when the
    // look-up does. Through the accounts subsystem's look-up when it registered one, else from
    // the account rows of the database (the shared one when null).
    static bool hasAccount(const std::string& machineUser, ZTL::Database* database);

    ZTL::Database* _database;
};

}  // namespace ZT
