/*
 * Loads the signed master set of products and writes its missing entries to the database as
 * placeholder rows. The constructor fills the master set members from the built-in text and, when
 * it is newer, an external file; primeMasterProductSet then compares them with the stored rows,
 * creates what is missing, links new members to their suites and records the version. Loading
 * needs no database, priming does. Code that must run on the database strand gets its database
 * through databaseOnStrand, which throws when called from elsewhere.
 */
#include "service/catalogue/ProductController.h"

#include <sys/stat.h>

#include <map>
#include <set>
#include <stdexcept>

#include <log4cpp/Category.hh>

#include "foundation/JobManager.h"
#include "foundation/PlatformLocations.h"
#include "foundation/ProtectedFile.h"
#include "foundation/RsaSignature.h"
#include "foundation/SignedJson.h"
#include "model/LibraryVersion.h"
#include "service/catalogue/ProductException.h"
#include "service/catalogue/TesselProductsManifest.h"
#include "service/database/Database.h"
#include "service/database/DbReader.h"
#include "service/database/DbWriter.h"
#include "service/database/PreparedStatement.h"
#include "service/database/Product.h"
#include "service/database/Properties.h"

namespace ZT {
namespace embedded {
extern const unsigned char kAllProductsManifest[];
extern const size_t kAllProductsManifestSize;
}  // namespace embedded

namespace {

log4cpp::Category& productsLog() {
    return log4cpp::Category::getInstance("products");
}

// The highest version among rows of one identifier; the first row wins a tie.
const ZTL::Product& highestVersion(const std::vector<ZTL::Product>& rows) {
    // The caller must pass at least one row, as front() on an empty vector is undefined;
    // primeMasterProductSet checks for that first.
    const ZTL::Product* best = &rows.front();
    for (const ZTL::Product& row : rows) {
        if (ZTL::Version(row.version) > ZTL::Version(best->version)) {
            best = &row;
        }
    }
    return *best;
}

}  // namespace

ProductController& ProductController::getInstance() {
    // Made once even when the first calls race; never destroyed, as threads may still use it
    // while the process exits.
    static ProductController* const instance = new ProductController();
    return *instance;
}

ProductController::ProductController(ZTL::Database* database) : _database(database) {
    productsLog().info("Initialized ProductController");
    // The set is loaded before the controller is added as a visitor, so that a visit finds it
    // already filled.
    loadMasterProductSet(_masterProducts, _masterSetVersion, &_masterSetReleaseNotes);
    addVisitor(this);
}

void ProductController::assertOnDatabaseStrand() {
    // Asking hasInstance first keeps the check from calling getInstance when there is no job
    // manager. In that case the caller cannot be on the strand, and the exception below is thrown.
    if (JobManager::hasInstance() && JobManager::getInstance().isCallerOnStrand(kDatabaseStrand)) {
        return;
    }
    productsLog().info("Function called on DB strand");
    throw ProductException(ProductException::kThreadingError);
}

ZTL::Database& ProductController::database() {
    // A database handed to the constructor takes precedence over the shared one. The shared one is
    // looked up at the time of the call and not in the constructor.
    return _database != nullptr ? *_database : ZTL::Database::GetSharedInstance();
}

ZTL::Database& ProductController::databaseOnStrand() {
    assertOnDatabaseStrand();
    return database();
}

bool ProductController::shouldNotify(const RefPtr<ProductNotification>& notification) {
    ProductNotification2TesselEventStream toEvent;
    // The visit does the work here: it passes the notification to the event stream converter. The
    // answer is true whatever kind of notification it was.
    notification->accept(toEvent);
    return true;
}

// ---- The master set ----

bool ProductController::verifyProductsSignature(const json::UnknownElement& products,
                                                const std::string& signature) {
    return Plenora::VerifySignedJsonElement(products, signature);
}

std::string ProductController::configsFolder() {
    std::string shared;
    PlatformLocations::getSharedDir(shared);
    return shared + "/Veltro/Service/Configs";
}

bool ProductController::findExternalManifestFile(const std::string& fileName, std::string& path) {
    // The path is filled in even when nothing is found there, so the return value is what tells
    // the two cases apart.
    path = configsFolder() + "/" + fileName;
    struct stat info {};
    // lstat: a symbolic link is found here and refused when it is read.
    if (::lstat(path.c_str(), &info) == 0) {
        productsLog().info("Config file '" + path + "' was found.");
        return true;
    }
    productsLog().warn("Config file '" + path + "' does not exist.");
    return false;
}

std::string ProductController::builtInMasterSetText() {
    // The size is passed explicitly because the embedded bytes need not end in a zero; without it
    // the string would be read up to the first zero byte, wherever that is.
    return std::string(reinterpret_cast<const char*>(embedded::kAllProductsManifest),
                       embedded::kAllProductsManifestSize);
}

void ProductController::loadMasterProductSet(std::vector<ZTL::ProductData>& products,
                                             Version& version, std::string* releaseNotes) {
    // The built-in set is signed with the built-in key: with another key configured (a
    // development or test installation's web services) it could only fail its check, and its
    // suites would show without a product of those web services.
    if (Plenora::SignedJsonVerifyKey::currentDer() !=
        RsaPublicKeyDerFromPem(Plenora::kBuiltInVerifyKeyPem)) {
        productsLog().info(
            "Built-in master product set left out: another verification key is configured");
        // The empty text skips only the built-in step. An external file is still read, and is then
        // compared with a default version.
        loadMasterProductSet(std::string(), products, version, releaseNotes);
        return;
    }
    loadMasterProductSet(builtInMasterSetText(), products, version, releaseNotes);
}

void ProductController::loadMasterProductSet(const std::string& builtInText,
                                             std::vector<ZTL::ProductData>& products,
                                             Version& version, std::string* releaseNotes) {
    log4cpp::Category& log = productsLog();
    // The outputs are reset first, so that nothing from an earlier load remains when neither
    // source can be used.
    products.clear();
    version = Version();
    if (releaseNotes != nullptr) {
        releaseNotes->clear();
    }

    TesselProductsManifest builtIn;
    // From here on the built-in set is in place, and each early return below leaves it as the
    // result.
    if (!builtInText.empty() && builtIn.initWithJson(builtInText)) {
        products = builtIn.products;
        version = builtIn.version;
        if (releaseNotes != nullptr) {
            *releaseNotes = builtIn.releaseNotes;
        }
    }

    std::string path;
    if (!findExternalManifestFile(kMasterSetFileName, path)) {
        log.info("External skeleton set could not be found");
        return;
    }
    try {
        std::string text;
        std::string error;
        TesselProductsManifest external;
        const ProtectedFileResult read =
            ReadRegularFile(path, kMaxExternalMasterSetBytes, text, error);
        // A refusal gets its own warning with the reason, then shares the exit below with a file
        // that cannot be read or parsed.
        if (read == ProtectedFileResult::kRefused) {
            log.warn("External master product set refused: " + error);
        }
        if (read != ProtectedFileResult::kRead || !external.initWithJson(text)) {
            log.info("failed to parse config file " + path);
            return;
        }
        // Only a strictly newer file replaces the built-in set: with 1.2.0 built in, an external
        // 1.2.0 or 1.1.0 is ignored and 1.3.0 is taken.
        if (!(external.version > version)) {
            return;
        }
        // A newer signed set that lists no products empties the list but keeps the version.
        products = external.products;
        if (!products.empty()) {
            log.info("Found external master product set v: " +
                     external.version.GetLegacyVersionString());
            version = external.version;
            if (releaseNotes != nullptr) {
                *releaseNotes = external.releaseNotes;
            }
        }
    } catch (const std::exception& e) {
        // An exception while reading or parsing the file stops here, so a damaged file costs only
        // the external set and not the built-in one.
        log.error(std::string("Error parsing master products manifest: ") + e.what());
    }
}

void ProductController::loadMasterSetIfEmpty() {
    // An empty list is the only sign that loading is needed, so a set that really has no products
    // is loaded again on each call.
    if (_masterProducts.empty()) {
        loadMasterProductSet(_masterProducts, _masterSetVersion, &_masterSetReleaseNotes);
    }
}

// ---- Priming ----

void ProductController::primeMasterProductSet() {
    log4cpp::Category& log = productsLog();
    loadMasterSetIfEmpty();
    // Taken through database() and not databaseOnStrand(), so priming does not throw a threading
    // error when it runs off the strand.
    ZTL::Database& db = database();
    ZTL::Properties properties(db);

    std::string primedText;
    if (properties.getValue(kMasterSetVersionProperty, primedText) &&
        Version(primedText) >= _masterSetVersion) {
        log.info("Master product set already primed @ v:" + primedText);
    }
    // No stored version reads as 0.0.0.0, so a fresh database is corrected too.
    const bool applyLegacyCorrection = Version(primedText) < Version(kLegacyCorrectionBelowVersion);

    log.info("Adding placeholder products [count=" + std::to_string(_masterProducts.size()) + "]");
    std::set<std::string> known;
    // The stored rows are read only if there is something to compare them with; an empty master
    // set skips the query.
    if (!_masterProducts.empty()) {
        std::vector<ZTL::Product> stored;
        ZTL::DbReader::GetAllProducts(stored, db, ZTL::DbReader::ProductRead().prepared());
        for (const ZTL::Product& row : stored) {
            known.insert(row.identifier);
        }
    }

    // New members by suite identifier, and the top-level entries they may belong to.
    std::map<std::string, std::vector<ZTL::Product>> newMembers;
    std::vector<ZTL::Product> suites;
    std::set<std::string> seen;  // a set that lists an identifier twice adds it once
    size_t added = 0;
    for (const ZTL::ProductData& entry : _masterProducts) {
        ZTL::Product product;
        product.SetFromProductData(entry);
        if (!seen.insert(product.identifier).second) {
            continue;
        }
        // Only identifiers missing from the database are created, which makes priming repeatable:
        // a second run with the same set finds them all in known and adds none.
        if (known.count(product.identifier) == 0) {
            // Create comes before the copies into newMembers and suites, so that those copies
            // carry the database ID of the new row. The linking step below relies on it to tell
            // new suites from ones stored earlier.
            if (!ZTL::DbWriter::Create(product, db)) {
                log.crit("Can't initialize database - Product Data insertion failed for " +
                         product.identifier);
                throw std::runtime_error("Can't initialize database");
            }
            if (product.productType != ZTL::Product::kSuiteType) {
                // Grouped by the suite's identifier because the suite may come later in the list
                // than its members.
                newMembers[product.suiteIdentifier].push_back(product);
            } else {
                suites.push_back(product);
            }
            ++added;
        } else if (product.productType == ZTL::Product::kSuiteType) {
            // A suite that is already stored is still collected, as this set may bring new members
            // for it. Other stored products need nothing more.
            suites.push_back(product);
        }
    }

    // Linking waits until all rows exist. If suite S and its member A are stored and B is new,
    // newMembers[S] holds only B, so S is linked to B alone and a suite without new members is
    // passed over.
    for (ZTL::Product& suite : suites) {
        const auto members = newMembers.find(suite.identifier);
        if (members == newMembers.end() || members->second.empty()) {
            continue;
        }
        if (!suite.HasDatabaseID()) {
            // Stored earlier: link to the stored row of the highest version.
            std::vector<ZTL::Product> rows;
            ZTL::DbReader::GetProductsByIdentifier(suite.identifier, rows, db,
                                                   ZTL::DbReader::ProductRead().prepared());
            if (!rows.empty()) {
                // Overwrites the entry built from the master set with the stored row, whose
                // database ID the relations need. Several versions of one suite may be stored,
                // hence the choice.
                suite = highestVersion(rows);
            }
        }
        if (!ZTL::DbWriter::SetSuiteRelations(suite, members->second, db)) {
            log.crit("Can't initialize database - suite relations failed for " + suite.identifier);
            throw std::runtime_error("Can't initialize suite relations");
        }
    }

    log.info("Final count of products added [=" + std::to_string(added) + "]");
    // Decided from the version stored before this run, since the version is overwritten at the
    // end; a database already primed at or above the threshold is left alone.
    if (applyLegacyCorrection) {
        log.info("Applying SKN legacy correction");
        ZTL::PreparedStatement correction(
            std::string("UPDATE ZTL_Product SET legacy_product_id = ? WHERE identifier = '") +
                kLegacyCorrectionIdentifier + "'",
            0, 1);
        correction.AddInteger(kLegacyCorrectionProductId);
        // Its result is not looked at: nothing depends on the correction, and the database
        // logs a failure itself.
        if (db.Prepare(correction) == 0) {
            db.Exec(correction);
        }
    }
    // Written after the rows and relations: an exception above leaves the earlier version stored,
    // so the next run decides on the correction again from that same value.
    properties.setValue(kMasterSetVersionProperty, _masterSetVersion.GetLegacyVersionString());
    properties.setValue(kMasterSetReleaseNotesProperty, _masterSetReleaseNotes);
}

}  // namespace ZT
