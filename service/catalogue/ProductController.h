#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "foundation/json/Serializable.h"
#include "model/ProductData.h"
#include "model/Version.h"
#include "service/catalogue/PackageRegistry.h"
#include "service/catalogue/ProductNotification.h"
#include "service/catalogue/ProductUpdate.h"
#include "service/catalogue/TesselProductData.h"
#include "service/host/BaseServiceController.h"

namespace json {
class UnknownElement;
}
namespace ZTL {
class Database;
class Product;
class UserAccount;
}  // namespace ZTL

namespace Plenora {
class ProductManager;
}

namespace ZT {

class ListedProduct;
class TesselClientSession;
class UninstallRequest;
class UninstallActivityProgress;
class UninstallProductAction;

// The single owner of the product catalogue: it holds the master product set (every product the
// service knows by name) and is the only way into the product rows of the service database. Its
// operations on the database run on strand "kx.s.db" and throw ProductException; its product
// notifications become events on the event stream and reach its visitors on strand "kx.s.n".
//
// The master set is the built-in signed manifest, or a newer signed one dropped into the
// service's "Configs" folder; priming copies it into the database as placeholder rows.
class ProductController
    : public BaseServiceController<ProductNotification, ProductNotificationVisitor>,
      public ProductNotificationVisitor {
  public:
    static constexpr const char* kDatabasePool = "kx.p.db";
    static constexpr const char* kDatabaseStrand = "kx.s.db";

    // The external master set: this name in the service's "Configs" folder
    // ($TARNBY_ROOT/var/opt/Veltro/Service/Configs), refused when larger than the limit.
    static constexpr const char* kMasterSetFileName = "all-products-manifest.json";
    static constexpr size_t kMaxExternalMasterSetBytes = 4 * 1024 * 1024;

    // Properties written by priming.
    static constexpr const char* kMasterSetVersionProperty = "kx_master_products_set_version";
    static constexpr const char* kMasterSetReleaseNotesProperty =
        "kx_master_products_release_notes";
    // Databases primed below this master set version get the legacy product id correction.
    static constexpr const char* kLegacyCorrectionBelowVersion = "1.0.6";
    static constexpr const char* kLegacyCorrectionIdentifier = "com.tarnby.skarn.looks";
    static constexpr int32_t kLegacyCorrectionProductId = 29;

    // The process-wide controller, made on the first call (from any thread) and never freed.
    static ProductController& getInstance();

    // A controller over the database (the shared product database when null). The service has
    // only the one of getInstance; tests make their own.
    explicit ProductController(ZTL::Database* database = nullptr);
    ~ProductController() override = default;
    ProductController(const ProductController&) = delete;
    ProductController& operator=(const ProductController&) = delete;

    // Returns when the caller runs a job of strand "kx.s.db"; otherwise logs and throws
    // ProductException "err.prod.threading-error".
    static void assertOnDatabaseStrand();

    // True when the base64 signature verifies the element as signed documents are checked
    // (Plenora::VerifySignedJsonElement); never throws.
    static bool verifyProductsSignature(const json::UnknownElement& products,
                                        const std::string& signature);
    // The service's "Configs" folder: $TARNBY_ROOT/var/opt/Veltro/Service/Configs.
    static std::string configsFolder();
    // The path of the file of that name in the service's "Configs" folder; true when something
    // is there.
    static bool findExternalManifestFile(const std::string& fileName, std::string& path);
    // The text of the built-in master set, exactly as signed.
    static std::string builtInMasterSetText();
    // The built-in set, replaced by the external one when that reads, verifies and is strictly
    // newer. Outputs start empty at 0.0.0.0, and stay so when nothing verifies.
    static void loadMasterProductSet(std::vector<ZTL::ProductData>& products, Version& version,
                                     std::string* releaseNotes = nullptr);
    // The same with another text in place of the built-in set (tests).
    static void loadMasterProductSet(const std::string& builtInText,
                                     std::vector<ZTL::ProductData>& products, Version& version,
                                     std::string* releaseNotes = nullptr);

    // Adds a placeholder row (install state -1) for each master product the database lacks,
    // links new members to their suite, applies the legacy correction to databases primed below
    // 1.0.6 and records the master set version. Runs at database start-up, without a
    // transaction: a failed write throws std::runtime_error and records nothing, so the next
    // start-up adds what is still missing.
    void primeMasterProductSet();

    const std::vector<ZTL::ProductData>& masterProducts() const { return _masterProducts; }
    const Version& masterSetVersion() const { return _masterSetVersion; }

    // The notification hook: posts the notification's event at once; its delivery to the
    // visitors follows on strand "kx.s.n".
    bool shouldNotify(const RefPtr<ProductNotification>& notification) override;

    // The controller is its own first visitor; it has nothing to do with notifications.
    void visit(ProductNotifications::ProductInstalled&) override {}
    void visit(ProductNotifications::ProductUninstalled&) override {}
    void visit(ProductNotifications::ProductUpgraded&) override {}

    // The database, for an operation that must run on the database strand: asserts the strand
    // before anything is touched.
    ZTL::Database& databaseOnStrand();

    // ---- Registration (on the database strand; throw ProductException) ----

    // One product of the former maker's suites is shown under a corrected name.
    static constexpr const char* kCorrectedNameIdentifier = "com.tarnby.quelt.corva.universal";
    static constexpr const char* kCorrectedDisplayName = "Quelt Corva Universal";
    // The message of "err.prod.write-error" when a transaction does not commit.
    static constexpr const char* kCommitFailed = "commit";

    // Records an installed product: registers a new row or overwrites the stored row it replaces
    // (the upgrade rules), links it to its suite, stores its file paths and announces it. Every
    // file path must be absolute without empty, "." or ".." components ("err.prod.bad-params").
    // Under a running service a missing database file is re-created first; a failure to do so
    // is thrown as the server's start-up throws it.
    void addOrUpdateProduct(const TesselProductData& record,
                            const std::vector<std::string>& filePaths);
    // The stored rows of the identifier that the incoming version replaces, in query order; the
    // index of the one of exactly that version (-1 for none); whether a replaced row is newer and
    // installed (then the search stops). Returns the number of matches.
    size_t findUpgradeMatches(const TesselProductData& record, std::vector<ZTL::Product>& matches,
                              int& exactIndex, bool& newerInstalled);
    void registerNewProduct(const TesselProductData& record,
                            const std::vector<std::string>& filePaths);
    void updateProductData(const TesselProductData& record,
                           const std::vector<ZTL::Product>& matches, int exactIndex,
                           const std::vector<std::string>& filePaths);
    // The record's suite, stored or created now; false when the record names none or the suite
    // has no row id.
    bool findOrCreateSuite(const TesselProductData& record, ZTL::Product& suite);
    static void applyDisplayNameCorrection(const TesselProductData& record,
                                           TesselProductData& working);

    // ---- Removal and uninstall (on the database strand; throw ProductException) ----

    // Forgets an installed product: a master-set product goes back to a placeholder (install
    // state -1), any other row is deleted with its links and file paths. Touches no file.
    void removeProductData(const TesselProductData& request);
    // Records that a product or a whole suite was uninstalled by someone else: rows to install
    // state 0, file records and install receipts removed, one "uninstalled" notification.
    void markProductUninstalled(const TesselProductData& request);
    // Uninstalls a product or a suite: deletes every recorded file of each product (never
    // following a link), marks the rows uninstalled and reports through the activity, if any.
    void uninstallProduct(const TesselProductData& request,
                          const RefPtr<TesselClientSession>& session,
                          const RefPtr<UninstallActivityProgress>& activity);
    // One product of an uninstall; `failed` tells whether a file or the row write failed.
    void uninstallOneProduct(UninstallProductAction& action, bool& failed);
    // $TARNBY_ROOT/var/opt/Tarnby/Installation Receipts, made when missing.
    static std::string receiptsFolder();

    // ---- Listing (on the database strand) ----

    // Records of the rows (of one identifier, or all when it is empty): suites first, then
    // products, each group by display name, identifier and version; a product carries its
    // suite's identifier, name and version. Returns the number of records.
    size_t loadProducts(std::vector<TesselProductData>& products, bool installedOnly,
                        const std::string& identifier);
    // Every record after syncing the maker's applications, with acknowledgement paths.
    void loadAllProducts(std::vector<TesselProductData>& products, bool installedOnly);
    // The records of loadAllProducts, in its order, each visited in place from its row (valid
    // only during its visit): a listing of thousands is answered without making the records.
    void forEachListedProduct(bool installedOnly,
                              const std::function<void(const ListedProduct&)>& visit);
    // Visits the listing as forEachListedProduct does (at most once per call of write).
    using ListedProductVisit = std::function<void(const ListedProduct&)>;
    using ListingLister = std::function<void(const ListedProductVisit&)>;
    // The text that write makes of the listing, kept per installedOnly and form (the caller's
    // number for a distinct way of writing it). A kept text is returned without a listing while
    // what it was made from still holds: the applications' sync wrote nothing since, the
    // database's change stamp is the one from before that listing, and each acknowledgements
    // file it looked for is still there or still absent. Anything unproven lists again.
    std::string listingText(bool installedOnly, int form,
                            const std::function<std::string(const ListingLister&)>& write);
    // The records of one identifier (any state, or installed: 1 or 2), newest first, after
    // syncing the maker's applications; true when there are any.
    bool getProductsForIdentifier(const std::string& identifier,
                                  std::vector<TesselProductData>& products);
    bool getInstalledProductsForIdentifier(const std::string& identifier,
                                           std::vector<TesselProductData>& products);
    // The newest installed record of the identifier.
    bool getInstalledProduct(const std::string& identifier, TesselProductData& product);
    // The installed product of the request's identifier and version, with its recorded files;
    // throws "err.prod.product-missing".
    TesselProductData getProductFiles(const TesselProductData& request,
                                      std::vector<std::string>& paths);
    // Sets "acknowledgement_path" of a suite that ships an acknowledgements file, when the file
    // exists and the record has none yet.
    static void expandAcknowledgementPath(TesselProductData& record);
    // Replaces every token of the table (in key order) until a pass changes nothing.
    static std::string expandPathTokens(const std::string& text,
                                        const std::map<std::string, std::string>& tokens);

    // ---- Installed-application sync (on the database strand) ----

    // Brings the rows of the maker's applications in line with what their scanners find.
    // Returns the database's change stamp as of after the sync (empty: none to be had).
    std::string registerBuiltInApplicationProducts();
    // After the database had to start empty: registers again each product whose registration
    // record (kept by the deploy helper beside its receipt, owned by root or the service's user)
    // reads and one of whose recorded files is still in place. Returns how many it registered.
    size_t registerProductsFromReceipts();
    // Registers newly found versions, refreshes the stored ones still found and marks the others
    // uninstalled. Registration errors are logged; a failed write leaves its row for the next
    // sync.
    void syncApplicationProduct(const std::string& identifier, const std::string& displayName,
                                const Plenora::ProductManager& scanner);
    // The clock against which the scanners' file stamps count as settled (tests set their own);
    // null for the real one.
    void setScanClock(int64_t (*clock)()) { _scanClock = clock; }

    // ---- Stale downloads ----

    static constexpr int64_t kStaleDownloadSeconds = 8 * 60 * 60;
    // Deletes the items of the task controller's downloads folder that are older than eight
    // hours and name one of the maker's product families; runs on the caller's thread.
    void clearStaleUpdateDownloads();

    // ---- Asynchronous operations (from any thread; each runs one job on "kx.s.db") ----

    static constexpr const char* kUpdatedDefinitionEvent =
        "tessel.product.updated-product-definition";
    static constexpr const char* kUpdateFailed = "error updating";

    // Every record (or the installed ones) of loadAllProducts; rejected with the failure's text.
    RefPtr<Promise<std::vector<TesselProductData>>> getAllProducts(bool installedOnly);
    // Every row of the identifier, whatever its install state; rejected with the database's
    // last error message ("none" when there was nothing to report) when there is no row.
    RefPtr<Promise<std::vector<ZTL::Product>>> getProductByIdentifier(
        const std::string& identifier);
    // Writes the record over its row and announces the new definition; rejected with
    // kUpdateFailed when the write fails (then nothing is announced).
    RefPtr<Promise<ZTL::Product>> updateProduct(const ZTL::Product& record);

    // ---- Update detection ----

    // The desktop application's own release: its installer's name, its product and the build
    // of this service.
    static constexpr const char* kAppInstallerName = "net.veltro.veltroapp-installer";
    static constexpr const char* kAppIdentifier = "net.veltro.veltroapp";
    static const Version kCurrentAppVersion;
    // The audio-sync product the package service still names by its former identifier, and
    // the stand-alone edition that its updates also reach.
    static constexpr const char* kLegacyAudioSyncIdentifier = "com.tarnby.dyadix";
    static constexpr const char* kAudioSyncIdentifier = "com.tarnby.vantor.dyadix";
    static constexpr const char* kStandaloneAudioSyncIdentifier = "com.tarnby.standalone.dyadix";
    static constexpr const char* kUpdatesAvailableEvent = "tessel.product.updates-available";
    static constexpr const char* kNoUpdatesAvailableEvent = "tessel.product.no-updates-available";
    static constexpr const char* kComboUpdatesAvailableEvent =
        "tessel.service.combo-updates-available";
    static constexpr const char* kMissingSession = "client session is missing";

    // The session the service checks under on its own (the periodic check): no client, no
    // user, so no account is looked up.
    static const RefPtr<TesselClientSession>& serviceSession();

    // Clears stale downloads, then on the promise chain: the session user's account (none for
    // the service's own session), the latest releases, the updates they offer, the tagging of
    // the product rows; announces the outcome on the event stream and resolves with the tagged
    // updates. Rejects kMissingSession at once without a session; other failures pass along
    // unchanged, with no event and no database change.
    RefPtr<Promise<ProductUpdateList>> checkForProductUpdates(
        const std::string& requestContext, const RefPtr<TesselClientSession>& session);
    // The updates the releases offer for the installed products (read on strand "kx.s.db").
    RefPtr<Promise<ProductUpdateList>> determineUpdatesFromManifests(
        const PackageManifestListRef& manifests, const ZTL::UserAccount& account);
    // The computation itself: releases against the installed product records, in key order.
    static ProductUpdateList computeUpdates(const PackageManifestList& manifests,
                                            const std::vector<TesselProductData>& installed);
    // On strand "kx.s.db": clears every update marker, then marks for each update the newest
    // installed row older than it; resolves with the updates that marked a row (and the
    // desktop application's). Never rejected.
    RefPtr<Promise<ProductUpdateList>> tagProductRecordsWithUpdates(
        const ProductUpdateList& updates);
    // Registers the periodic check of the host ("checkForUpdates"): it checks under the
    // service's own session. The first registration stays.
    static void registerUpdateCheck(ProductController& controller);
    // The events of a finished check.
    static void announceUpdates(const std::string& requestContext,
                                const ProductUpdateList& updates);

    // ---- Uninstall steps ----

    // What uninstalling a product involves, as clients are told before they ask for it.
    class UninstallSteps : public Serializable {
      public:
        // {"canUninstall", "displayName", "primaryInstaller" {"path", "args"},
        //  "filesToRemove", "filesToExecute" [{"path", "args"}]}; always true.
        bool populateJsonObject(json::Object& object) const override;
        Serializable* clone() const override { return new UninstallSteps(*this); }

        bool canUninstall = false;
        std::string displayName;
        std::vector<std::pair<std::string, std::string>> filesToExecute;
        std::vector<std::string> filesToRemove;
        std::string primaryInstallerPath;
        std::string primaryInstallerArgs;
    };
    // The maker's applications, which have their own uninstallers, are answered at once; any
    // other product from a job on the database strand. Rejects with a text; never throws.
    RefPtr<Promise<UninstallSteps>> queryUninstallationSteps(
        const RefPtr<UninstallRequest>& request);

  private:
    ZTL::Database& database();
    void loadMasterSetIfEmpty();

    ZTL::Database* _database;
    Version _masterSetVersion;
    std::vector<ZTL::ProductData> _masterProducts;
    std::string _masterSetReleaseNotes;
    std::set<std::string> _masterIdentifiers;  // filled on first use, on the database strand

    // What the last sync of the applications read, kept while it proves that a new sync would
    // find and write the same; on the database strand.
    struct AppSyncProof;
    std::shared_ptr<AppSyncProof> _appSyncProof;
    size_t _appSyncWrites = 0;  // row writes and registrations the running sync attempted
    int64_t (*_scanClock)() = nullptr;

    // The rows of the last full listing, kept so that the next one fills them in place instead
    // of allocating thousands of rows and texts afresh; on the database strand, used by one
    // listing at a time (a listing started while one runs reads into its own).
    struct ListingRows;
    std::shared_ptr<ListingRows> _listing;
    bool _listingInUse = false;
    // The acknowledgements files a listing looked for: each path with whether it was there.
    // (A deque: a path handed to a visit stays in place while more are looked for.)
    using AcknowledgementsSeen = std::deque<std::pair<std::string, bool>>;
    void listSynced(bool installedOnly, const std::function<void(const ListedProduct&)>& visit,
                    AcknowledgementsSeen& seen);
    // The texts of listingText and what each was made from; on the database strand.
    struct KeptListingText {
        const ZTL::Database* database = nullptr;
        std::string stamp;
        AcknowledgementsSeen acknowledgements;
        std::string text;
    };
    std::map<std::pair<bool, int>, KeptListingText> _listingTexts;
};

}  // namespace ZT
