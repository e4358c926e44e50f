// Update detection: which installed products have a newer release, the markers on their rows,
// and the events that tell the clients.
#include <map>
#include <memory>

#include <log4cpp/Category.hh>

#include "foundation/InterfaceStore.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/json/Elements.h"
#include "model/PackageManifest.h"
#include "model/QVErrorResponse.h"
#include "model/UserAccount.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/ReleasesController.h"
#include "service/database/Database.h"
#include "service/database/DbReader.h"
#include "service/database/DbWriter.h"
#include "service/database/Product.h"
#include "service/host/MachineUserAccounts.h"
#include "service/host/ProductUpdateCheck.h"
#include "service/host/TesselClientSession.h"
#include "service/host/TesselEventStream.h"

namespace ZT {

namespace {

// What the accounts subsystem answers for a machine user who has not signed in.
std::string noAccountError() {
    // The error object is flattened to JSON text because a promise is rejected with a string;
    // checkForProductUpdates passes this text on to its caller.
    return Plenora::QVErrorResponse("user", "user.notfound", "User has not logged in").toJson();
}

log4cpp::Category& updatesLog() {
    return log4cpp::Category::getInstance("products");
}

// The machine user's account on the database strand, through the accounts subsystem when it
// registered its look-up.
bool findAccount(const std::string& machineUser, ZTL::UserAccount& account, ZTL::Database& db) {
    // The database argument serves only the fallback, when no look-up is registered. A false
    // result means that no account was found, which the caller turns into a rejection.
    auto* accounts = static_cast<MachineUserAccounts*>(
        GetInterfaceStore().getInterface(InterfaceIdOf<MachineUserAccounts>()));
    if (accounts != nullptr) {
        return accounts->findAccountForMachineUser(machineUser, account);
    }
    return ZTL::DbReader::GetUserAccountForMachineUser(machineUser, account, db);
}

// The body runs later as a job and returns a job status. Its real outcome travels through a
// promise it captured, so whatever it uses must be captured by value or outlive the job.
template <typename T>
void submitOnDatabaseStrand(T body) {
    JobManager::getInstance().submitJob(makeLambdaJob(std::move(body)),
                                        ProductController::kDatabasePool,
                                        ProductController::kDatabaseStrand, 0);
}

}  // namespace

// This constant stands in for an installed row of the app itself: computeUpdates measures
// self-updates against it and lists it among the installed versions.
const Version ProductController::kCurrentAppVersion(2024, 0, 0, 21);

// An update without a name is refused before anything is written, and announceUpdates then leaves
// it out of the list. Other empty members are omitted, so a client must treat each of those keys
// as optional.
bool ProductUpdate::populateJsonObject(json::Object& object) const {
    if (name.empty()) {
        return false;
    }
    const std::pair<const char*, const std::string*> members[] = {
        {"name", &name},
        {"uuid", &uuid},
        {"productId", &productId},
        {"productDisplayName", &productDisplayName},
        {"parentProductIdentifier", &parentProductIdentifier},
        {"releaseNotes", &releaseNotes},
        {"version", &version},
    };
    for (const auto& member : members) {
        if (!member.second->empty()) {
            object[member.first] = json::String(*member.second);
        }
    }
    return true;
}

// One session is made on first use and deliberately never deleted, so the reference stays valid
// through shutdown. checkForProductUpdates recognises the service's own check by comparing
// pointers with it, so a copy of the session object would not be taken for it.
const RefPtr<TesselClientSession>& ProductController::serviceSession() {
    static const RefPtr<TesselClientSession>* const session =
        new RefPtr<TesselClientSession>(new TesselClientSession());
    return *session;
}

// Matches each release against the installed versions of its target product and keeps the best
// release per key. It reads no database and changes no row; the installed records must be loaded
// beforehand.
ProductUpdateList ProductController::computeUpdates(
    const PackageManifestList& manifests, const std::vector<TesselProductData>& installed) {
    // One identifier may have several versions installed side by side, and each is compared with a
    // release separately.
    std::map<std::string, std::vector<Version>> installedVersions;
    std::map<std::string, std::string> displayNames;  // the last record of an identifier wins
    for (const TesselProductData& product : installed) {
        const std::string identifier = product.data.GetValue(ZTL::kProductIdentifierKey);
        installedVersions[identifier].push_back(
            Version::fromString(product.data.GetValue(ZTL::kProductVersionKey)));
        displayNames[identifier] = product.toProduct().displayName;
    }
    // The app counts as installed even when no product record mentions it; otherwise a release
    // that targets its identifier would be dropped at the look-up below.
    installedVersions[kAppIdentifier].push_back(kCurrentAppVersion);

    log4cpp::Category& log = updatesLog();
    std::map<std::string, ProductUpdate> found;
    for (const RefPtr<PackageManifest>& manifest : manifests) {
        const Version releaseVersion = manifest->getVersion();
        const std::string versionText = releaseVersion.GetLegacyVersionString();
        if (!PackageRegistry::isMacPlatformManifest(*manifest)) {
            log.info("ignore update: '" + manifest->getName() + "' version " + versionText +
                     " - basic requirements not met");
            continue;
        }
        // A self-update must be strictly newer than the running version: an equal one is skipped
        // here, before the general matching.
        if (manifest->getName() == kAppInstallerName) {
            if (!(releaseVersion > kCurrentAppVersion)) {
                continue;
            }
            log.info("Found a Veltro App self-update with version " + versionText +
                     " (current version is " + kCurrentAppVersion.GetLegacyVersionString() + ")");
        }
        std::string target = manifest->getTargetProductIdentifier();
        // Releases published under the legacy identifier are matched against rows that carry the
        // current one. The replacement must come before the look-up, and the update then reports
        // the current identifier too.
        if (target == kLegacyAudioSyncIdentifier) {
            target = kAudioSyncIdentifier;
        }
        const auto versions = installedVersions.find(target);
        if (versions == installedVersions.end()) {
            continue;
        }
        ProductUpdate update;
        update.name = manifest->getName();
        update.productId = target;
        // The app's own entry may have no display name, in which case this yields an empty string,
        // which the JSON leaves out.
        update.productDisplayName = displayNames[target];
        update.version = versionText;
        update.uuid = manifest->getUUID();

        // Only the major numbers matter here; minor, bug and build are scratch variables that the
        // call needs and the inner loop overwrites.
        uint32_t releaseMajor = 0, minor = 0, bug = 0, build = 0;
        releaseVersion.getVersionParts(releaseMajor, minor, bug, build);
        for (const Version& installedVersion : versions->second) {
            uint32_t installedMajor = 0;
            installedVersion.getVersionParts(installedMajor, minor, bug, build);
            // The key decides which releases compete. With 3.1 installed, release 3.2 is stored
            // under the identifier plus "-3", while release 4.0 goes under the bare identifier, so
            // both can be listed. Within the same major, an installed version equal to or above
            // the release gives no entry.
            std::string key = target;
            if (installedMajor == releaseMajor) {
                if (!(installedVersion < releaseVersion)) {
                    continue;
                }
                key += "-" + std::to_string(releaseMajor);
            }
            const auto stored = found.find(key);
            // A stored release gives way only to a higher one. If 4.1 arrives after 4.2 under the
            // same key, 4.2 stays, and of two equal versions the first manifest seen is kept.
            if (stored != found.end() &&
                !(releaseVersion > Version::fromString(stored->second.version))) {
                continue;
            }
            found[key] = update;
            // The update is offered a second time under the standalone identifier. Only the
            // identifier part of the key is replaced, so a suffix such as "-3" survives and the
            // two entries compete separately in later rounds.
            if (key.find(kAudioSyncIdentifier) != std::string::npos) {
                ProductUpdate standalone = update;
                standalone.productId = kStandaloneAudioSyncIdentifier;
                std::string standaloneKey = key;
                standaloneKey.replace(0, std::string(kAudioSyncIdentifier).size(),
                                      kStandaloneAudioSyncIdentifier);
                found[standaloneKey] = standalone;
            }
        }
    }
    // The result follows the order of the map's keys, not the order of the manifests.
    ProductUpdateList updates;
    for (const auto& entry : found) {
        updates.push_back(entry.second);
    }
    return updates;
}

// Loading the records needs the database, so the comparison runs in a job on the strand. A null
// manifest list counts as empty and gives no updates, and an exception becomes a rejection so that
// the waiting chain ends.
RefPtr<Promise<ProductUpdateList>> ProductController::determineUpdatesFromManifests(
    const PackageManifestListRef& manifests, const ZTL::UserAccount&) {
    RefPtr<Promise<ProductUpdateList>> result = Promise<ProductUpdateList>::Create();
    submitOnDatabaseStrand([this, manifests, result] {
        try {
            std::vector<TesselProductData> installed;
            loadAllProducts(installed, true);
            result->resolve(
                computeUpdates(manifests ? *manifests : PackageManifestList(), installed));
            return eJobSuccess;
        } catch (const std::exception& e) {
            result->reject(e.what());
            return eJobFailed;
        }
    });
    return result;
}

// Resolves with the updates whose marker was really written, plus the app's own. That list is what
// gets announced, so a product that is missing or whose write failed is not announced.
RefPtr<Promise<ProductUpdateList>> ProductController::tagProductRecordsWithUpdates(
    const ProductUpdateList& updates) {
    RefPtr<Promise<ProductUpdateList>> result = Promise<ProductUpdateList>::Create();
    submitOnDatabaseStrand([this, updates, result] {
        ProductUpdateList tagged;
        log4cpp::Category& log = updatesLog();
        ZTL::Database* db = nullptr;
        try {
            // The pointer is set before the clearing, so a failed clearing still leaves a usable
            // database for the loop. It stays null only if the database could not be had at all.
            db = &databaseOnStrand();
            // Old markers go first, so that a product whose update has since been installed or
            // withdrawn does not keep a stale one.
            ZTL::DbWriter::ClearAllUpdateAndUpgradeAvailabilityInfo(*db);
        } catch (const std::exception&) {
            // The markers stay as they were; the rows are still tagged below when possible.
        }
        for (const ProductUpdate& update : updates) {
            // The app installer has no product row to mark, so it passes straight through to the
            // announcement.
            if (update.name == kAppInstallerName) {
                tagged.push_back(update);
                continue;
            }
            const Version updateVersion = Version::fromString(update.version);
            std::vector<ZTL::Product> rows;
            if (db != nullptr) {
                ZTL::DbReader::GetProductsByIdentifier(
                    update.productId, rows, *db,
                    ZTL::DbReader::ProductRead().installedOnly().prepared());
            }
            // Picks the highest installed version that is still below the update. With 3.1, 3.4
            // and 4.0 installed, update 3.5 marks the 3.4 row. Rows in an installed state other
            // than 1 are passed over.
            const ZTL::Product* best = nullptr;
            Version bestVersion;
            for (const ZTL::Product& row : rows) {
                const Version rowVersion = Version::fromString(row.GetVersion());
                if ((best == nullptr || rowVersion > bestVersion) && row.installState == 1 &&
                    rowVersion < updateVersion) {
                    best = &row;
                    bestVersion = rowVersion;
                }
            }
            if (best == nullptr) {
                log.info("Product not installed. Skipping update tagging for " + update.productId);
                continue;
            }
            // The marker goes on a copy of the whole row, so the update writes the other columns
            // back as they were read.
            ZTL::Product marked(*best);
            marked.updateAvailable = true;
            marked.updateManifestUuid = update.uuid;
            marked.updateManifestVersion = update.version;
            // A failure is caught for each update, so one row that cannot be written does not keep
            // the remaining products from being tagged.
            try {
                if (ZTL::DbWriter::Update(marked, *db)) {
                    tagged.push_back(update);
                } else {
                    log.error("could not update product for updates: " + marked.identifier);
                }
            } catch (const std::exception& e) {
                log.error(e.what());
            }
        }
        result->resolve(tagged);
        return eJobSuccess;
    });
    return result;
}

// App installer updates get an event of their own each and are not counted with the products. When
// a self-update is the only one found, clients therefore receive that event and also the one
// saying there are no product updates.
void ProductController::announceUpdates(const std::string& requestContext,
                                        const ProductUpdateList& updates) {
    TesselEventStream& events = TesselEventStream::getInstance();
    json::Array listed;
    size_t count = 0;
    for (const ProductUpdate& update : updates) {
        if (update.name == kAppInstallerName) {
            SerializableJsonObject combo;
            combo.string("version", update.version);
            combo.string("contentIdentifier", update.name);
            events.broadcast(kComboUpdatesAvailableEvent, combo);
            continue;
        }
        ++count;
        json::Object object;
        if (update.populateJsonObject(object)) {
            listed.Insert(object);
        }
    }
    // Both outcomes send the same content, so clients can match the answer to their request
    // context even when the list is empty.
    SerializableJsonObject content;
    content.string("requestContext", requestContext);
    content.array("updates", listed);
    if (count != 0) {
        updatesLog().info("Notifying that 'updates' are available");
        events.broadcast(kUpdatesAvailableEvent, content);
    } else {
        updatesLog().info("No product updates available");
        events.broadcast(kNoUpdatesAvailableEvent, content);
    }
}

// Runs as a chain of promises: account, active releases, comparison, tagging, announcement. Each
// step starts only when the previous one resolves, and each forwards its failure, so an error at
// any link reaches the returned promise.
RefPtr<Promise<ProductUpdateList>> ProductController::checkForProductUpdates(
    const std::string& requestContext, const RefPtr<TesselClientSession>& session) {
    RefPtr<Promise<ProductUpdateList>> result = Promise<ProductUpdateList>::Create();
    if (!session) {
        result->reject(kMissingSession);
        return result;
    }
    // The clean-up is a side task: its failure is logged and the check goes on.
    try {
        clearStaleUpdateDownloads();
    } catch (const std::exception& e) {
        updatesLog().error(std::string("Error clearing out downloads: ") + e.what());
    }

    // The account: none for the service's own check; the session user's otherwise.
    RefPtr<Promise<ZTL::UserAccount>> account = Promise<ZTL::UserAccount>::Create();
    // The service's own check goes on with an empty account, already resolved, so no look-up is
    // made that could reject it.
    if (session.get() == serviceSession().get()) {
        account->resolve(ZTL::UserAccount());
    } else {
        // The name is copied out here, so the job does not need the session to stay alive.
        const std::string machineUser = session->username;
        submitOnDatabaseStrand([this, machineUser, account] {
            try {
                ZTL::UserAccount found;
                if (findAccount(machineUser, found, databaseOnStrand())) {
                    account->resolve(found);
                } else {
                    account->reject(noAccountError());
                }
            } catch (const std::exception& e) {
                account->reject(e.what());
            }
            // The job reports success even when the account was rejected, since the promise
            // already carries the failure.
            return eJobSuccess;
        });
    }

    // Gathers the result of the nested steps in one promise, so that tagging hangs on a single
    // point whichever of them failed.
    RefPtr<Promise<ProductUpdateList>> computed = Promise<ProductUpdateList>::Create();
    account->then([this, computed](const ZTL::UserAccount& user) {
        RefPtr<Promise<PackageManifestListRef>> releases =
            ReleasesController::getInstance().getActiveReleases();
        releases->then([this, computed, user](const PackageManifestListRef& manifests) {
            RefPtr<Promise<ProductUpdateList>> updates =
                determineUpdatesFromManifests(manifests, user);
            updates->then([computed](const ProductUpdateList& list) { computed->resolve(list); });
            updates->forwardFailure(computed);
        });
        releases->forwardFailure(computed);
    });
    account->forwardFailure(computed);

    computed->then([this, result, requestContext](const ProductUpdateList& updates) {
        RefPtr<Promise<ProductUpdateList>> tagged = tagProductRecordsWithUpdates(updates);
        tagged->then([result, requestContext](const ProductUpdateList& list) {
            // The events go out before the caller's promise resolves, so clients have been
            // notified by the time a waiting caller continues.
            announceUpdates(requestContext, list);
            result->resolve(list);
        });
        tagged->forwardFailure(result);
    });
    computed->forwardFailure(result);
    return result;
}

// ---- The periodic check ----

namespace {

// Adapts the controller to the update check interface. It keeps only a reference, so the
// controller must outlive it.
class CatalogueUpdateCheck : public ProductUpdateCheck {
  public:
    explicit CatalogueUpdateCheck(ProductController& controller) : _controller(controller) {}
    void checkForProductUpdates() override {
        // The outcome reaches the clients as events; the promise is not waited for.
        _controller.checkForProductUpdates(std::string(), ProductController::serviceSession());
    }

  private:
    ProductController& _controller;
};

}  // namespace

// The check object is made by the factory when the interface is needed, not here. The factory
// holds a plain pointer, so the controller must exist for as long as the registration can be used.
void ProductController::registerUpdateCheck(ProductController& controller) {
    ProductController* const target = &controller;
    RegisterInterfaceLazy<ProductUpdateCheck, CatalogueUpdateCheck>(
        [target] { return new CatalogueUpdateCheck(*target); });
}

}  // namespace ZT
