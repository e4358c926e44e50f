// Registration of installed products: the upgrade rules that choose between a new row and the
// stored row an installation replaces, and the writes of each path, each in one transaction.
#include <log4cpp/Category.hh>

#include "model/DateTime.h"
#include "model/LibraryVersion.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/ProductControllerWrites.h"
#include "service/catalogue/ProductException.h"
#include "service/catalogue/ProductVersionOrder.h"
#include "service/database/Database.h"
#include "service/database/DatabaseTransaction.h"
#include "service/database/DbReader.h"
#include "service/database/DbWriter.h"
#include "service/database/Product.h"
#include "service/host/TesselServer.h"

namespace ZT {
namespace {

// Records an installed product in the database, either as a new row or over a stored row that the
// upgrade rules match. addOrUpdateProduct is the way in: it checks the record and its paths, asks
// findUpgradeMatches for the stored rows concerned, and hands over to registerNewProduct or
// updateProductData. Both open a transaction, bring in the suite through findOrCreateSuite where
// one is needed, write row, paths and links, and commit before they notify. Write failures that
// must stop the work leave as a ProductException raised in ProductWrites.
log4cpp::Category& registrationLog() {
    return log4cpp::Category::getInstance("products");
}

// An installed path must name one place: absolute, without empty, "." or ".." components (one
// trailing divider is allowed, as for a folder).
bool isPlainAbsolutePath(const std::string& path) {
    // A lone "/" falls to the length test. The NUL test matters because a C file call would stop
    // at that byte and act on a shorter path than the one checked here.
    if (path.size() < 2 || path[0] != '/' || path.find('\0') != std::string::npos) {
        return false;
    }
    // Leaving a trailing divider out of the range keeps it from counting as an empty last
    // component. For "/a/" the end is 2, so the loop sees only "a"; for "/a//" the end is 3 and
    // the second pass finds an empty part, which refuses the path.
    const size_t end = path.back() == '/' ? path.size() - 1 : path.size();
    size_t at = 1;
    while (at <= end) {
        size_t next = path.find('/', at);
        if (next == std::string::npos || next > end) {
            next = end;
        }
        const std::string part = path.substr(at, next - at);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        at = next + 1;
    }
    return true;
}

std::string nowText() {
    return ZTL::DateTime::CurrentTimeString(ZTL::kFormatISO8601);
}

}  // namespace

// ---- Shared by the write paths ----

// What the database says when its last step did not fail.
constexpr const char* kNoDatabaseError = "not an error";

// Does not return: it throws kWriteError, so a caller inside a transaction leaves without reaching
// its commit. The text is "what: error" when the database has something to say, else just the name
// of the step.
void ProductWrites::failWrite(ZTL::Database& db, const std::string& what) {
    // The database's words (a full disk, ...) go with the failure to the client, when a step
    // before this one has not taken them already.
    const std::string error = db.GetLastErrorMessage();
    registrationLog().info("Database Error: " + error);
    const bool told = !error.empty() && error != kNoDatabaseError;
    throw ProductException(ProductException::kWriteError, told ? what + ": " + error : what);
}

// Returns only when the commit succeeded, so code placed after the call, such as a notification,
// may rely on the rows being stored.
void ProductWrites::commit(ZTL::Database& db, ZTL::DatabaseTransaction& transaction) {
    if (transaction.Commit() == 0) {
        return;
    }
    // Read before the rollback, which is a database step of its own and could replace the message.
    const std::string error = db.GetLastErrorMessage();
    transaction.Rollback();
    registrationLog().error("Database Error: commit failed, rolled back: " + error);
    throw ProductException(ProductException::kWriteError,
                           std::string(ProductController::kCommitFailed) + ": " + error);
}

// ---- Registration ----

void ProductController::applyDisplayNameCorrection(const TesselProductData& record,
                                                   TesselProductData& working) {
    // The whole record is copied first, so the caller's record stays as it was and only the
    // working copy carries the corrected name.
    working = record;
    if (record.data.GetValue(ZTL::kProductIdentifierKey) == kCorrectedNameIdentifier) {
        working.data.SetValue(ZTL::kProductDisplayNameKey, kCorrectedDisplayName);
    }
}

// Returning normally does not mean that something was written: a newer installed version, or the
// same build already installed, ends the call without a write, a notification or an exception. Bad
// input throws kBadParams before the upgrade rules read any stored row.
void ProductController::addOrUpdateProduct(const TesselProductData& record,
                                           const std::vector<std::string>& filePaths) {
    // A database file deleted under the running service is re-created first, so the record is
    // not written into a file that no longer has a name.
    if (TesselServer* server = TesselServer::getInstance()) {
        server->reinitializeDatabaseIfMissing();
    }
    TesselProductData working;
    applyDisplayNameCorrection(record, working);
    const ZTL::ProductData& data = working.data;
    if (data.GetProductType() == -1) {
        throw ProductException(ProductException::kBadParams, "missing type info");
    }
    // The paths are deleted as root when the product is uninstalled: each must name one place.
    for (const std::string& path : filePaths) {
        // One bad path refuses the whole registration, not just that path, and does so before the
        // first write.
        if (!isPlainAbsolutePath(path)) {
            registrationLog().error("Refusing product file path '" + path + "'");
            throw ProductException(ProductException::kBadParams, "invalid file path");
        }
    }

    std::vector<ZTL::Product> matches;
    int exactIndex = -1;
    bool newerInstalled = false;
    findUpgradeMatches(working, matches, exactIndex, newerInstalled);
    if (newerInstalled) {
        return;
    }
    // The index counts within matches, not within all rows of the identifier, and is -1 when no
    // stored row has exactly this version.
    if (exactIndex >= 0) {
        const ZTL::Product& exact = matches[static_cast<size_t>(exactIndex)];
        const std::string buildstamp = data.GetValue(ZTL::kProductBuildstampKey);
        // An empty buildstamp proves nothing, so such a record is written again. So is the same
        // version with another buildstamp, or a row whose state is neither 1 nor 2: a row left at
        // 0 by an uninstall goes on to the update and becomes 1 again.
        if (!buildstamp.empty() && buildstamp == exact.buildstamp &&
            exact.IsInstallStateOneOrTwo()) {
            registrationLog().info("Product " + data.GetValue(ZTL::kProductIdentifierKey) + " v. " +
                                   data.GetValue(ZTL::kProductVersionKey) +
                                   " already added, no-op.");
            return;
        }
    }
    if (matches.empty()) {
        registerNewProduct(working, filePaths);
    } else {
        updateProductData(working, matches, exactIndex, filePaths);
    }
}

// Fills matches with the stored rows the incoming version may replace and returns their number.
// When newerInstalled comes back true the search has stopped early, so matches may be incomplete
// and must not be used to choose a row.
size_t ProductController::findUpgradeMatches(const TesselProductData& record,
                                             std::vector<ZTL::Product>& matches, int& exactIndex,
                                             bool& newerInstalled) {
    matches.clear();
    exactIndex = -1;
    newerInstalled = false;
    ZTL::Database& db = databaseOnStrand();
    const ZTL::ProductData& data = record.data;
    const ZTL::Version incoming(data.GetValue(ZTL::kProductVersionKey));
    // The record's own upgrade policy decides which stored versions it replaces; a record without
    // one uses "*" as its pattern.
    const std::string pattern = data.HasValue(ZTL::kProductInstallPolicy_upgrade)
                                    ? data.GetValue(ZTL::kProductInstallPolicy_upgrade)
                                    : "*";

    std::vector<ZTL::Product> rows;
    ZTL::DbReader::GetProductsByIdentifier(data.GetValue(ZTL::kProductIdentifierKey), rows, db,
                                           ZTL::DbReader::ProductRead().prepared());
    for (const ZTL::Product& row : rows) {
        const ZTL::Version stored(row.GetVersion());
        bool match = false;
        if (stored == incoming) {
            // Taken before the push below, so it is the position the row is about to get. If the
            // first stored row is skipped, the second matches by pattern and the third equals the
            // incoming version, the index is 1.
            exactIndex = static_cast<int>(matches.size());
            match = true;
        } else {
            // Either test is enough: a version outside the pattern still counts when it lies in
            // the same range as the incoming one.
            match = stored.Match(pattern) || stored.IsInSameDot5Range(incoming);
        }
        if (!match) {
            continue;
        }
        matches.push_back(row);
        // Only a newer row in state 1 or 2 blocks the installation. A newer row that is no longer
        // installed stays among the matches and can be overwritten.
        if (stored > incoming && row.IsInstallStateOneOrTwo()) {
            registrationLog().info(
                "Newer version of this product in same licensing range already installed; must "
                "be unintalled before older version can be installed.");
            newerInstalled = true;
            break;
        }
    }
    return matches.size();
}

// The suite comes first and the link last, because the link needs both rows; the file paths
// likewise wait until the product row is created. A failure at any of these writes throws before
// the commit.
void ProductController::registerNewProduct(const TesselProductData& record,
                                           const std::vector<std::string>& filePaths) {
    log4cpp::Category& log = registrationLog();
    const ZTL::ProductData& data = record.data;
    log.info("registerNewProduct: " + data.GetValue(ZTL::kProductIdentifierKey) +
             " [file-count:" + std::to_string(filePaths.size()) + "]");
    log.debug("registerNewProduct:\n" + data.GetJson());
    ZTL::Database& db = databaseOnStrand();

    ZTL::DatabaseTransaction transaction(db);
    ZTL::Product suite;
    const bool hasSuite = findOrCreateSuite(record, suite);

    ZTL::Product product;
    // State and time are set after the copy, so that values from the record cannot stand in for
    // them.
    product.SetFromProductData(data);
    product.installState = 1;
    product.installedDateTime = nowText();
    if (!ZTL::DbWriter::Create(product, db)) {
        ProductWrites::failWrite(db, "ZTL::DbWriter::Create(productPersistable)");
    }
    if (!filePaths.empty() && !ZTL::DbWriter::SaveProductFilePaths(product, filePaths, db)) {
        ProductWrites::failWrite(
            db, "ZTL::DbWriter::SaveProductFilePaths(productPersistable, productFilesToRegister)");
    }
    // Without a suite in the record hasSuite is false and the product is stored with no link.
    if (hasSuite && !ZTL::DbWriter::SetSuiteRelations(suite, {product}, db)) {
        ProductWrites::failWrite(db, "ZTL::DbWriter::SetSuiteRelations(dbSuite, productVector)");
    }
    ProductWrites::commit(db, transaction);
    // Sent after the commit, so listeners do not hear of a product whose rows were rolled back.
    notifyService(new ProductNotifications::ProductInstalled(
        data.GetValue(ZTL::kProductIdentifierKey), data.GetValue(ZTL::kProductVersionKey)));
}

namespace {

// Which of the stored rows an update overwrites: the row of exactly this version, else the
// newest; overwriting another would leave two rows of one identifier and version.
size_t rowToUpdate(const std::vector<ZTL::Product>& matches, int exactIndex,
                   const ZTL::ProductData& data, log4cpp::Category& log) {
    // The index is checked against the size as well as the sign, since it is used to address the
    // vector. With a single match and no exact one, position 0 is the answer.
    const bool hasExact = exactIndex >= 0 && static_cast<size_t>(exactIndex) < matches.size();
    size_t chosen = hasExact ? static_cast<size_t>(exactIndex) : 0;
    if (matches.size() >= 2) {
        log.warn("Unexpected upgrade logic - found " + std::to_string(matches.size()) +
                 " valid upgrade matches for " + data.GetValue(ZTL::kProductIdentifierKey) +
                 " v. " + data.GetValue(ZTL::kProductVersionKey));
        if (!hasExact) {
            ZTL::Version best("0.0");
            for (size_t i = 0; i < matches.size(); ++i) {
                const ZTL::Version version(matches[i].GetVersion());
                // The strict comparison lets the first of equal versions win. For 2.0, 3.0 and 2.5
                // the result is position 1; if no version is above 0.0, position 0 stays chosen.
                if (version > best) {
                    best = version;
                    chosen = i;
                }
            }
        }
    }
    return chosen;
}

// The suite linked to the updated row is installed, at least at the suite version the row
// names.
void raiseLinkedSuite(ZTL::Database& db, uint64_t rowId, const ZTL::Product& row) {
    ZTL::Product linked;
    // The link is read from the database, so a relation written earlier in the same transaction is
    // found here too.
    if (ZTL::DbReader::GetSuiteForProduct(static_cast<int64_t>(rowId), linked, db, true) &&
        linked.HasDatabaseID()) {
        bool changed = false;
        // The version only goes up: a linked suite at 20.1 becomes 20.3 when the row names 20.3,
        // and stays at 20.1 when the row names 19.0.
        if (ZTL::Version(linked.GetVersion()) < ZTL::Version(row.suiteVersion)) {
            linked.version = row.suiteVersion;
            changed = true;
        }
        // Any state but 1 is set to 1, and only then does the suite take over the installation
        // time of the product.
        if (linked.installState != 1) {
            linked.installState = 1;
            linked.installedDateTime = row.installedDateTime;
            changed = true;
        }
        // A suite that already fits is not written at all.
        if (changed && !ZTL::DbWriter::Update(linked, db)) {
            ProductWrites::failWrite(db, "ZTL::DbWriter::Update(dbSuite)");
        }
    }
}

}  // namespace

// Overwrites one stored row and keeps its database id, so links and file paths recorded for that
// row remain attached to it. The caller passes matches and exactIndex just as findUpgradeMatches
// filled them.
void ProductController::updateProductData(const TesselProductData& record,
                                          const std::vector<ZTL::Product>& matches, int exactIndex,
                                          const std::vector<std::string>& filePaths) {
    log4cpp::Category& log = registrationLog();
    ZTL::Database& db = databaseOnStrand();
    const ZTL::ProductData& data = record.data;
    log.debug("Updating product data:\n" + data.GetJson());
    if (matches.empty()) {
        log.info(
            "Internal error: in product update logic, but matchingDbProducts vector is empty.");
        throw ProductException(ProductException::kBadParams, "Missing matchingDbProducts");
    }

    ZTL::Product row(matches[rowToUpdate(matches, exactIndex, data, log)]);
    ZTL::DatabaseTransaction transaction(db);
    // The id is saved before the record is copied in and set again afterwards, so that the update
    // addresses the stored row whatever the copy does to that field.
    const uint64_t rowId = row.GetDatabaseID();
    row.SetFromProductData(data);
    row.SetDatabaseID(rowId);
    row.installedDateTime = nowText();

    const bool recordHasSuite = data.HasValue(ZTL::kSuiteIdentifierKey);
    ZTL::Product storedSuite;
    bool hasStoredSuite =
        ZTL::DbReader::GetSuiteForProduct(static_cast<int64_t>(rowId), storedSuite, db, true) &&
        storedSuite.HasDatabaseID();
    // A record that names no suite takes the product out of the one it was linked to. Clearing the
    // flag and the identifier afterwards also makes the suite step further down skip this row.
    if (!recordHasSuite) {
        if (hasStoredSuite && !ZTL::DbWriter::RemoveSuiteRelation(storedSuite, row, db)) {
            ProductWrites::failWrite(db, "ZTL::DbWriter::RemoveSuiteRelation(dbSuite, dbProduct)");
        }
        hasStoredSuite = false;
        row.suiteIdentifier.clear();
    }
    // Keys the record lacks would otherwise keep the stored values.
    if (!recordHasSuite || !data.HasValue(ZTL::kSuiteVersionKey)) {
        row.suiteVersion.clear();
    }
    if (!recordHasSuite || !data.HasValue(ZTL::kSuiteDisplayNameKey)) {
        row.suiteDisplayName.clear();
    }
    if (!recordHasSuite || !data.HasValue(ZTL::kMinimumSuiteVersionKey)) {
        row.minimumSuiteVersion.clear();
    }
    row.installState = 1;
    // The row now holds the version just installed, so an update offered for the previous one no
    // longer applies.
    row.updateAvailable = false;
    row.updateManifestUuid.clear();
    row.updateManifestVersion.clear();

    if (!ZTL::DbWriter::Update(row, db)) {
        ProductWrites::failWrite(db, "ZTL::DbWriter::Update(dbProductToUpdate)");
    }
    // Paths are appended to those recorded before, and an empty list leaves the recorded ones
    // alone.
    if (!filePaths.empty() && !ZTL::DbWriter::AppendProductFilePaths(row, filePaths, db)) {
        ProductWrites::failWrite(db,
                                 "ZTL::DbWriter::AppendProductFilePaths(dbProductToUpdate , "
                                 "newProductFiles)");
    }
    if (!row.suiteIdentifier.empty()) {
        ZTL::Product suite;
        // The order of the tests matters: with a stored suite the search does not run, so no
        // second suite is created and the link is kept.
        if (!hasStoredSuite && findOrCreateSuite(record, suite) &&
            !ZTL::DbWriter::SetSuiteRelations(suite, {row}, db)) {
            ProductWrites::failWrite(db,
                                     "ZTL::DbWriter::SetSuiteRelations(dbSuite, productVector)");
        }
        // Runs for an old link as well as a new one, since a suite linked earlier may be marked
        // uninstalled or be at a lower version.
        raiseLinkedSuite(db, rowId, row);
    }
    ProductWrites::commit(db, transaction);
    notifyService(new ProductNotifications::ProductInstalled(
        data.GetValue(ZTL::kProductIdentifierKey), data.GetValue(ZTL::kProductVersionKey)));
}

// Returns true only when suite ends up as a row with a database id that can be linked. It may
// update or create a row, so call it with the transaction already open, as both callers do.
bool ProductController::findOrCreateSuite(const TesselProductData& record, ZTL::Product& suite) {
    const ZTL::ProductData& data = record.data;
    if (!data.HasValue(ZTL::kSuiteIdentifierKey)) {
        return false;
    }
    ZTL::Database& db = databaseOnStrand();
    const std::string identifier = data.GetValue(ZTL::kSuiteIdentifierKey);
    const std::string version = data.GetValue(ZTL::kSuiteVersionKey);
    const std::string minimum = data.GetValue(ZTL::kMinimumSuiteVersionKey);

    std::vector<ZTL::Product> rows;
    ZTL::DbReader::GetProductsByIdentifier(identifier, rows, db,
                                           ZTL::DbReader::ProductRead().prepared());
    const ZTL::Product* chosen = nullptr;
    for (const ZTL::Product& row : rows) {
        if (ZTL::Version(row.GetVersion()) == ZTL::Version(version)) {
            chosen = &row;
            break;
        }
    }
    std::string productUrl;
    // Sorting moves the rows, so it may only happen while chosen does not point into them. With
    // stored suites 21.0, 20.5 and 19.0, version 22.0 and minimum 20.0, the row at 21.0 is taken
    // and raised to 22.0 below; with minimum 22.0 none is taken and a new suite is created.
    if (chosen == nullptr && !rows.empty()) {
        ProductVersionOrder::sortSuitesNewestFirst(rows);
        for (const ZTL::Product& row : rows) {
            if (minimum.empty() || ZTL::Version(row.GetVersion()) >= ZTL::Version(minimum)) {
                chosen = &row;
                break;
            }
            // Reached only by rows below the minimum: the first address found among them, from the
            // newest down, is carried over to the new suite.
            if (productUrl.empty()) {
                productUrl = row.productUrl;
            }
        }
    }

    if (chosen != nullptr) {
        suite = *chosen;
        bool changed = false;
        // A reused suite is raised to the version the record asks for but not lowered when it is
        // already newer.
        if (ZTL::Version(suite.GetVersion()) < ZTL::Version(version)) {
            suite.version = version;
            changed = true;
        }
        if (suite.installState != 1) {
            suite.installState = 1;
            changed = true;
        }
        // A suite that keeps its old version or state still takes the product.
        if (changed) {
            ZTL::DbWriter::Update(suite, db);
        }
        return suite.HasDatabaseID();
    }

    // Starts from an empty product, so that nothing the caller's object held reaches the new row.
    suite = ZTL::Product();
    suite.identifier = identifier;
    suite.version = version;
    suite.displayName = data.GetValue(ZTL::kSuiteDisplayNameKey);
    suite.productType = ZTL::Product::kSuiteType;
    suite.installState = 1;
    suite.installedDateTime = nowText();
    suite.productUrl = productUrl;
    registrationLog().info("Creating suite" + identifier + " v. " + version);
    if (!ZTL::DbWriter::Create(suite, db)) {
        ProductWrites::failWrite(db, "ZTL::DbWriter::Create(dbSuite)");
    }
    return suite.HasDatabaseID();
}

}  // namespace ZT
