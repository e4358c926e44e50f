/*
 * Answers release questions by querying the package registry and settling one promise per
 * question. queryAvailableVersionsToInstall builds the query and wraps the answer; the methods
 * that pick one release chain onto it, narrow the answer with forThisPlatform, choose a manifest,
 * and resolve or reject. Each of them also calls forwardFailure, so a failed query reaches the
 * caller. The viability check goes one step further and submits a database job from the callback.
 * The callbacks capture values and promises rather than the controller, so none of them touches
 * its fields later.
 */
#include "service/catalogue/ReleasesController.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include <log4cpp/Category.hh>

#include "foundation/InterfaceStore.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Url.h"
#include "model/PackageURI.h"
#include "model/QVErrorResponse.h"
#include "model/UserAccount.h"
#include "model/VersionCriteria.h"
#include "service/catalogue/ProductController.h"
#include "service/database/Database.h"
#include "service/database/DbReader.h"
#include "service/host/EndpointConfigSource.h"
#include "service/host/MachineUserAccounts.h"

namespace ZT {

namespace {

constexpr const char* kProductionVariation = "production";
constexpr const char* kInstallerType = "installer";
constexpr const char* kEveryProduct = "*";
constexpr const char* kAccountLookupFailed = "the account look-up failed";
constexpr const char* kVerdictNotReached = "the service stopped before the verdict";

log4cpp::Category& releaseLog() {
    return log4cpp::Category::getInstance("release");
}

using ManifestPromise = Promise<PackageManifest>;

// Shared by the two look-ups by product, so both reject with the same shape of body. The version
// may be empty text, when the request named no single version.
std::string productNotFound(const std::string& productIdentifier, const std::string& version) {
    return ReleasesController::errorBody(ReleasesController::kProductNotFound,
                                         ReleasesController::kProductNotFoundDetails,
                                         _JSON_BUILDER()
                                             .string("productIdentifier", productIdentifier)
                                             .string("productVersion", version));
}

// The newest release the criteria match, the first in the answer among equal versions.
RefPtr<PackageManifest> newestMatching(const AvailableProductVersions& versions,
                                       VersionCriteria criteria) {
    // An answer without a list counts as one without a match, so the caller rejects as not found
    // instead of dereferencing null.
    if (!versions.manifests()) {
        return RefPtr<PackageManifest>();
    }
    // Sorting works on a copy of the references; the list inside the answer keeps its received
    // order.
    std::vector<RefPtr<PackageManifest>> ordered;
    for (const RefPtr<PackageManifest>& manifest : *versions.manifests()) {
        // Null entries must go before the sort, because the comparison dereferences both sides.
        if (manifest) {
            ordered.push_back(manifest);
        }
    }
    // The operands are swapped, which sorts newest first: 2.0, 3.1, 2.5 becomes 3.1, 2.5, 2.0. The
    // sort has to be stable, or equal versions could trade places and the first one received would
    // no longer win.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const RefPtr<PackageManifest>& a, const RefPtr<PackageManifest>& b) {
                         return b->getVersion() < a->getVersion();
                     });
    // The first hit is the newest because of the order. With 3.1, 2.5, 2.0 and criteria that
    // refuse 3.1, the loop returns 2.5.
    for (const RefPtr<PackageManifest>& manifest : ordered) {
        if (criteria.matches(manifest->getVersion()) &&
            PackageRegistry::isMacPlatformManifest(*manifest)) {
            return manifest;
        }
    }
    return RefPtr<PackageManifest>();
}

}  // namespace

ReleasesController& ReleasesController::getInstance() {
    // A local static is initialised once even when several threads arrive together. The object is
    // never deleted, so it stays usable while other statics are being destroyed at exit.
    static ReleasesController* instance = new ReleasesController();
    return *instance;
}

// The pointer is kept but not owned, so a database passed in must outlive the controller and its
// pending verdicts. Null is stored as it is; hasAccount turns it into the shared database when it
// runs.
ReleasesController::ReleasesController(ZTL::Database* database) : _database(database) {
    releaseLog().info("Constructed controller");
}

// The context is serialised during the call and no reference to it is kept, which lets callers
// pass a temporary builder.
std::string ReleasesController::errorBody(const std::string& identifier,
                                          const std::string& details,
                                          const Serializable& context) {
    Plenora::QVErrorResponse error(kErrorDomain, identifier,
                                   Plenora::QVErrorResponse::kDefaultOverview);
    error.details = details;
    error.context = context.toJson();
    return error.toJson();
}

RefPtr<Promise<AvailableProductVersions>> ReleasesController::queryAvailableVersionsToInstall(
    const std::string& productIdentifier, const std::string& machineUser,
    const std::string& platform) {
    RefPtr<Promise<AvailableProductVersions>> result(new Promise<AvailableProductVersions>());
    std::string product;
    std::string type;
    // Fills both the bare product and its type; from here on the URL and the answer carry the bare
    // product, not the identifier as given.
    PackageURI::GetProductAndContentType(productIdentifier, product, type);
    // The caller receives a rejected promise, never a null one, so it can attach then and
    // forwardFailure without a check of its own.
    if (productIdentifier.empty()) {
        result->reject(kMissingProductIdentifier);
        return result;
    }
    const std::string variation = GetEndpointConfigSource().getServiceVariation();
    // The comparison is exact: "production" selects the production stream, while "Production", an
    // empty variation or any other text selects the test stream.
    const PackageRegistryStream stream = variation == kProductionVariation
                                             ? PackageRegistryStream::Production
                                             : PackageRegistryStream::Test;
    const Url url = PackageRegistry::getReleaseQueryUrl(stream, false, type, product, platform);
    RefPtr<Promise<PackageManifestListRef>> query = PackageRegistry::getDeploymentManifests(url);
    // The captured reference keeps the result promise alive until the query settles. The time is
    // taken when the answer arrives, not when the question was asked.
    query->then([result, product, machineUser, variation](const PackageManifestListRef& list) {
        result->resolve(
            AvailableProductVersions(list, product, variation, machineUser, DateTime::now()));
    });
    // The callback above handles success alone. Without this line a failed query would leave the
    // result unsettled and its caller waiting.
    query->forwardFailure(result);
    return result;
}

// Asks the production stream whatever the service variation is, unlike
// queryAvailableVersionsToInstall. The list is passed on without forThisPlatform, so a caller that
// wants to install from it must check the platform itself.
RefPtr<Promise<PackageManifestListRef>> ReleasesController::getActiveReleases() {
    RefPtr<Promise<PackageManifestListRef>> result(new Promise<PackageManifestListRef>());
    const Url url = PackageRegistry::getReleaseQueryUrl(PackageRegistryStream::Production, true,
                                                        kInstallerType, "", "");
    RefPtr<Promise<PackageManifestListRef>> query = PackageRegistry::getDeploymentManifests(url);
    query->then([result](const PackageManifestListRef& list) { result->resolve(list); });
    query->forwardFailure(result);
    return result;
}

// The caller knows no product, so the query covers every product and the UUID is searched in the
// answer. Of the account, only the machine user is used.
RefPtr<Promise<PackageManifest>> ReleasesController::getManifestForRelease(
    const std::string& releaseUUID, const ZTL::UserAccount& account,
    const std::string& platform) {
    RefPtr<ManifestPromise> result(new ManifestPromise());
    RefPtr<Promise<AvailableProductVersions>> query =
        queryAvailableVersionsToInstall(kEveryProduct, account.machineUser, platform);
    query->then([result, releaseUUID](const AvailableProductVersions& versions) {
        // Narrowing comes before the search, so the UUID of a release for another system ends as
        // not found instead of being handed out.
        const RefPtr<PackageManifest> found =
            versions.forThisPlatform().getManifestWithUUID(releaseUUID);
        if (found) {
            result->resolve(*found);
            return;
        }
        // This reason is JSON text, whereas a failed query's reason is forwarded as it came; code
        // that reads the rejection has to cope with both.
        result->reject(errorBody(kReleaseNotFound, kReleaseNotFoundDetails,
                                 _JSON_BUILDER().string("releaseUUID", releaseUUID)));
    });
    query->forwardFailure(result);
    return result;
}

RefPtr<Promise<PackageManifest>> ReleasesController::getManifestForProductOnPlatform(
    const std::string& productIdentifier, const Version& version,
    const ZTL::UserAccount& account, const std::string& platform) {
    RefPtr<ManifestPromise> result(new ManifestPromise());
    RefPtr<Promise<AvailableProductVersions>> query =
        queryAvailableVersionsToInstall(productIdentifier, account.machineUser, platform);
    query->then([result, productIdentifier, version](const AvailableProductVersions& versions) {
        const AvailableProductVersions runnable = versions.forThisPlatform();
        RefPtr<PackageManifest> found = runnable.getManifestForVersion(version);
        // Only the default version falls back to the newest release. A request for 2.1 when just
        // 2.2 exists is rejected, not answered with 2.2.
        if (!found && version == Version()) {
            found = runnable.getLatestManifest();
        }
        if (found) {
            result->resolve(*found);
            return;
        }
        result->reject(productNotFound(productIdentifier, version.GetLegacyVersionString()));
    });
    query->forwardFailure(result);
    return result;
}

// Tries an exact version directly, then falls back to the newest release the criteria match. The
// callback holds its own copy of the criteria, since the caller's may be gone when the answer
// arrives.
RefPtr<Promise<PackageManifest>> ReleasesController::getBestReleaseForUser(
    const std::string& productIdentifier, const ZTL::UserAccount& account,
    const VersionCriteria& criteria, const std::string& platform) {
    RefPtr<ManifestPromise> result(new ManifestPromise());
    RefPtr<Promise<AvailableProductVersions>> query =
        queryAvailableVersionsToInstall(productIdentifier, account.machineUser, platform);
    query->then([result, productIdentifier, criteria](const AvailableProductVersions& versions) {
        const AvailableProductVersions runnable = versions.forThisPlatform();
        const bool exact = criteria.isExactMatch();
        if (exact) {
            // The platform test holds here too: an exact version that exists only for another
            // system must not be downloaded for this one.
            const RefPtr<PackageManifest> found =
                runnable.getManifestForVersion(Version::fromString(criteria.getQuery()));
            if (found) {
                result->resolve(*found);
                return;
            }
        }
        // Reached for open criteria and also when the exact look-up found nothing; the same
        // criteria still decide here, so an unmatched exact version is not replaced by one they
        // refuse.
        const RefPtr<PackageManifest> best = newestMatching(runnable, criteria);
        if (best) {
            result->resolve(*best);
            return;
        }
        // Criteria that are not exact name no single version, so the error carries an empty one.
        result->reject(productNotFound(productIdentifier, exact ? criteria.getQuery() : ""));
    });
    query->forwardFailure(result);
    return result;
}

RefPtr<Promise<std::list<PackageManifest>>> ReleasesController::collectManifestsForDeployment(
    const PackageManifest& manifest) {
    // Already resolved on return; no query is made, and the list holds just the given manifest.
    return Promise<std::list<PackageManifest>>::Resolved(std::list<PackageManifest>{manifest});
}

RefPtr<Promise<ProductInstallationViability>> ReleasesController::determineInstallationViability(
    const std::string& productIdentifier, const std::string& packageUUID,
    const std::string& machineUser) {
    RefPtr<Promise<ProductInstallationViability>> result(
        new Promise<ProductInstallationViability>());
    // No platform is put in the query; forThisPlatform in the callback does the narrowing.
    RefPtr<Promise<AvailableProductVersions>> query =
        queryAvailableVersionsToInstall(productIdentifier, machineUser, "");
    // Copied to a local so that the callback and the job capture the pointer and not the
    // controller.
    ZTL::Database* database = _database;
    query->then([database, result, packageUUID, machineUser](
                    const AvailableProductVersions& versions) {
        const AvailableProductVersions runnable = versions.forThisPlatform();
        // An empty UUID means the newest release that runs here, while an unknown one gives null
        // and is rejected below.
        const RefPtr<PackageManifest> release = packageUUID.empty()
                                                    ? runnable.getLatestManifest()
                                                    : runnable.getManifestWithUUID(packageUUID);
        if (!release) {
            result->reject(kNoMatchingPackage);
            return;
        }
        // Settles the promise should the job never run (the service stopping turns it away).
        auto unjudged = std::shared_ptr<void>(nullptr, [result](void*) {
            // A shared_ptr calls its deleter even for a null pointer, once the last copy is gone.
            // The job holds a copy, so this runs when the job is freed, judged or not. After a
            // verdict it is a second settlement, and the code relies on the first one standing.
            result->reject(kVerdictNotReached);
        });
        RefPtr<Job> job(new _LambdaJob([database, result, release, machineUser, unjudged]() {
            ProductInstallationViability verdict(release);
            try {
                verdict.hasUserLoggedIn = hasAccount(machineUser, database);
            } catch (const std::exception& e) {
                result->reject(e.what());
                return eJobFailed;
            } catch (...) {
                // Something thrown that is not a std::exception offers no text, hence the fixed
                // reason.
                result->reject(kAccountLookupFailed);
                return eJobFailed;
            }
            VersionCriteria paidUpgrade;
            release->getPaidUpgradeVersionCriteria(paidUpgrade);
            // Criteria that match every version leave isPaidUpgrade as the verdict was
            // constructed. Otherwise the account decides: with one it is false, without one true.
            if (!paidUpgrade.isGlobalMatch()) {
                verdict.isPaidUpgrade = !verdict.hasUserLoggedIn;
            }
            result->resolve(verdict);
            return eJobSuccess;
        }));
        // The account look-up may read the database, so the job goes to the pool and strand for
        // database work, not the thread the query answered on.
        JobManager::getInstance().submitJob(job, ProductController::kDatabasePool,
                                            ProductController::kDatabaseStrand, 0);
    });
    query->forwardFailure(result);
    return result;
}

// The account record is filled by the look-up and then dropped; only whether one was found
// matters.
bool ReleasesController::hasAccount(const std::string& machineUser, ZTL::Database* database) {
    ZTL::UserAccount account;
    // Looked up on every call, so a subsystem registered later is used from the next verdict on.
    // The cast is unchecked: the id and the cast type must name the same class.
    auto* accounts = static_cast<MachineUserAccounts*>(
        GetInterfaceStore().getInterface(InterfaceIdOf<MachineUserAccounts>()));
    if (accounts != nullptr) {
        return accounts->findAccountForMachineUser(machineUser, account);
    }
    // Only this path uses the database argument; a registered look-up never sees it.
    return ZTL::DbReader::GetUserAccountForMachineUser(
        machineUser, account,
        database != nullptr ? *database : ZTL::Database::GetSharedInstance());
}

}  // namespace ZT
