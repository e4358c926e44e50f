// Taking installed products out of the catalogue: forgetting a row, recording an uninstall done
// by someone else, and uninstalling a product or suite by deleting its recorded files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <log4cpp/Category.hh>

#include "foundation/PlatformLocations.h"
#include "model/FileUtils.h"
#include "model/UninstallError.h"
#include "model/UniqueFd.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/ProductControllerWrites.h"
#include "service/catalogue/ProductException.h"
#include "service/catalogue/RecordedPathRemoval.h"
#include "service/catalogue/UninstallProductAction.h"
#include "service/database/Database.h"
#include "service/database/DatabaseTransaction.h"
#include "service/database/DbReader.h"
#include "service/database/DbWriter.h"
#include "service/database/Product.h"
#include "service/taskmodel/UninstallActivityProgress.h"

namespace ZT {
namespace {

// Takes products out of the list of installed ones in three ways that differ in what they touch.
// removeProductData changes only the database, markProductUninstalled also drops recorded paths
// and receipts but leaves the product's files alone, and uninstallProduct deletes the recorded
// files through uninstallOneProduct. Each looks up an installed row first and throws
// kProductMissing without one. The two uninstall paths share clearSuitesLeftWithoutProducts, which
// must run after the product's row says uninstalled, and they notify only after the commit.
log4cpp::Category& removalLog() {
    return log4cpp::Category::getInstance("products");
}

std::string identifierOf(const TesselProductData& request) {
    return request.data.GetValue(ZTL::kProductIdentifierKey);
}

std::string versionOf(const TesselProductData& request) {
    return request.data.GetValue(ZTL::kProductVersionKey);
}

// The receipt the deploy helper wrote for the row, and its registration record, removed as files (a
// link goes, its target stays). A name that is not exactly one path component touches nothing.
void removeReceipt(const std::string& folder, const ZTL::Product& row) {
    // For identifier "abc" and version 1.2 this is "abc_v1.2-receipt.xml". Both parts come from
    // the stored row, so the joined name is checked for a divider before it is used.
    const std::string name = row.identifier + "_v" + row.GetVersion() + "-receipt.xml";
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
        row.identifier.empty()) {
        removalLog().warn("Not a receipt name: '" + name + "'");
        return;
    }
    // Both files are removed relative to this one descriptor, so they go from the same folder even
    // if its path comes to lead elsewhere in between.
    const ZTL::UniqueFd dir(
        ZTL::FileUtils::OpenNoFollow(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!dir.valid()) {
        return;
    }
    // A receipt that was not there is no event. Any other failure is only logged and does not stop
    // the uninstall.
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        removalLog().debug("Receipt '" + name + "' not removed: " + std::strerror(errno));
    }
    // The registration record beside it would register the product again after a reset.
    const std::string record = row.identifier + "_v" + row.GetVersion() + "-receipt.json";
    if (::unlinkat(dir.get(), record.c_str(), 0) != 0 && errno != ENOENT) {
        removalLog().debug("Record '" + record + "' not removed: " + std::strerror(errno));
    }
}

// The installed row the request names; logs when there is none.
bool readInstalledRow(const TesselProductData& request, ZTL::Database& db, ZTL::Product& row) {
    // The read is limited to installed rows, so a product already marked uninstalled is not found,
    // and a repeated request ends as a missing product.
    if (ZTL::DbReader::GetProductByIdAndVersion(
            identifierOf(request), versionOf(request), row, db,
            ZTL::DbReader::ProductRead().installedOnly().prepared())) {
        return true;
    }
    removalLog().info("UninstallProduct could not read product with id " + identifierOf(request) +
                      " version " + versionOf(request));
    return false;
}


// A suite counts as installed while one of its products is: once the product's row says
// uninstalled, every installed suite it belongs to that has no installed member left is marked
// uninstalled too (its own recorded files stay, as for any member uninstall).
void clearSuitesLeftWithoutProducts(const ZTL::Product& product, ZTL::Database& db) {
    // Only products are members here; the row of a suite has no suite to clear.
    if (product.productType == ZTL::Product::kSuiteType) {
        return;
    }
    const int64_t productId = static_cast<int64_t>(product.GetDatabaseID());
    std::vector<ZTL::Product> suites;
    ZTL::DbReader::GetAllProductsOfType(ZTL::Product::kSuiteType, suites, db,
                                        ZTL::DbReader::ProductRead().installedOnly().prepared());
    for (ZTL::Product& suite : suites) {
        std::vector<ZTL::Product> members;
        ZTL::DbReader::GetAllProductsOfSuite(static_cast<int64_t>(suite.GetDatabaseID()), members,
                                             db, true);
        bool isMember = false;
        bool anyInstalled = false;
        for (const ZTL::Product& member : members) {
            isMember = isMember || static_cast<int64_t>(member.GetDatabaseID()) == productId;
            // States 0 and -1 both count as not installed, so a member that removeProductData set
            // to -1 does not hold its suite. The state is read from the database, so the product's
            // own row must be updated before this runs or it would keep the suite installed
            // itself.
            anyInstalled = anyInstalled || member.installState > 0;
        }
        // With members A at 0 and B at 1 the suite stays; once B is at 0 too, it is cleared. A
        // suite without members is left alone, because the product is not found in it.
        if (!isMember || anyInstalled) {
            continue;
        }
        removalLog().info("Suite " + suite.identifier + " v" + suite.GetVersion() +
                          " has no installed product left: marked uninstalled");
        suite.installState = 0;
        suite.installedDateTime.clear();
        if (!ZTL::DbWriter::Update(suite, db)) {
            removalLog().error("Error updating install state for suite: " + suite.identifier);
        }
    }
}

}  // namespace

// More than a lookup: it creates the folders when they are missing. A failure to create them is
// not reported, so callers open the result and check the descriptor.
std::string ProductController::receiptsFolder() {
    std::string shared;
    PlatformLocations::getSharedDir(shared);
    const std::string tarnby = shared + "/Tarnby";
    const std::string folder = tarnby + "/Installation Receipts";
    // Mode 0755 gives write permission to the owner alone, which the recovery demands: it takes
    // nothing from a receipts folder that group or others may write.
    ZTL::FileUtils::MakedirsNoFollow(tarnby, 0755);
    ZTL::FileUtils::MakedirsNoFollow(folder, 0755);
    return folder;
}

// Forgets an installed row without deleting files or receipts. What happens to the row depends on
// the master set: a product listed there keeps its row, any other loses it.
void ProductController::removeProductData(const TesselProductData& request) {
    log4cpp::Category& log = removalLog();
    log.info("Remove product data '" + identifierOf(request) + "'");
    ZTL::Database& db = databaseOnStrand();

    ZTL::Product row;
    if (!ZTL::DbReader::GetProductByIdAndVersion(
            identifierOf(request), versionOf(request), row, db,
            ZTL::DbReader::ProductRead().installedOnly().prepared())) {
        throw ProductException(ProductException::kProductMissing);
    }
    loadMasterSetIfEmpty();
    // The set of identifiers is built from the master products on first need and used again by
    // later calls, so code that replaces those products must clear it too.
    if (_masterIdentifiers.empty()) {
        for (const ZTL::ProductData& product : _masterProducts) {
            _masterIdentifiers.insert(product.GetValue(ZTL::kProductIdentifierKey));
        }
    }

    if (_masterIdentifiers.count(row.identifier) != 0) {
        log.warn("Ignoring deletion request for: " + row.identifier);
        // The row stays, but -1 takes it out of the installed state. This is a single write, so it
        // does without the transaction the deletion below needs.
        row.installState = -1;
        if (!ZTL::DbWriter::Update(row, db)) {
            log.info("product Update failed");
            throw ProductException(ProductException::kWriteError);
        }
        return;
    }
    // The links, file paths and row go together or not at all.
    ZTL::DatabaseTransaction transaction(db);
    if (!ZTL::DbWriter::DeleteProduct(row, db)) {
        log.info("product deletion failed");
        throw ProductException(ProductException::kRemovalFailed);
    }
    ProductWrites::commit(db, transaction);
}

// Records an uninstall that has already happened elsewhere: states, paths and receipts are brought
// into line, and the product's own files are not touched. For a suite this covers its members as
// well.
void ProductController::markProductUninstalled(const TesselProductData& request) {
    log4cpp::Category& log = removalLog();
    log.info("Mark Product Uninstalled:\n" + request.data.GetJson());
    ZTL::Database& db = databaseOnStrand();

    ZTL::DatabaseTransaction transaction(db);
    ZTL::Product row;
    if (!readInstalledRow(request, db, row)) {
        throw ProductException(ProductException::kProductMissing);
    }
    std::vector<ZTL::Product> rows;
    if (row.productType == ZTL::Product::kSuiteType) {
        ZTL::DbReader::GetAllProductsOfSuite(static_cast<int64_t>(row.GetDatabaseID()), rows, db,
                                             true);
    }
    // The requested row goes last, so for a suite the members come before it, and for a product it
    // is the only entry. It is a copy: the original row keeps its old state, and later steps use
    // it only for its type, id, identifier and version.
    rows.push_back(row);

    const std::string receipts = receiptsFolder();
    for (ZTL::Product& each : rows) {
        each.installState = 0;
        each.installedDateTime.clear();
        if (!ZTL::DbWriter::Update(each, db)) {
            log.error("Error updating install state for product: " + identifierOf(request));
        }
        // The recorded paths go as well, since a later uninstall would otherwise try to delete
        // whatever lies there by then.
        ZTL::DbWriter::RemoveProductFilePaths(each, db);
        removeReceipt(receipts, each);
    }
    clearSuitesLeftWithoutProducts(row, db);
    ProductWrites::commit(db, transaction);
    notifyService(
        new ProductNotifications::ProductUninstalled(row.identifier, row.GetVersion(), 0));
}

// One transaction spans the whole run, but deleted files cannot be brought back by a rollback.
// Failures are therefore collected and reported at the end, both to the progress object, when
// there is one, and by kRemovalFailed to the caller.
void ProductController::uninstallProduct(const TesselProductData& request,
                                         const RefPtr<TesselClientSession>& /*session*/,
                                         const RefPtr<UninstallActivityProgress>& activity) {
    log4cpp::Category& log = removalLog();
    log.info("UninstallProduct:\n" + request.data.GetJson());
    ZTL::Database& db = databaseOnStrand();
    UninstallActivityProgress* const progress = activity.get();
    if (progress != nullptr) {
        // A new stage reports its progress itself.
        progress->setCurrentStage(UninstallActivityProgress::kStageUninstalling);
    }

    ZTL::DatabaseTransaction transaction(db);
    ZTL::Product row;
    if (!readInstalledRow(request, db, row)) {
        if (progress != nullptr) {
            progress->emitFailure(UninstallError::productNotFound());
        }
        throw ProductException(ProductException::kProductMissing);
    }

    const bool isSuite = row.productType == ZTL::Product::kSuiteType;
    // For a suite the list holds the members but not the suite itself, whose row is dealt with
    // only after all of them.
    std::vector<ZTL::Product> work;
    if (isSuite) {
        log.info("Uninstalling suite " + row.identifier + " v" + row.GetVersion());
        ZTL::DbReader::GetAllProductsOfSuite(static_cast<int64_t>(row.GetDatabaseID()), work, db,
                                             true);
    } else {
        log.info("Uninstalling product " + row.identifier + " v" + row.GetVersion());
        work.push_back(row);
    }
    const int64_t count = static_cast<int64_t>(work.size());
    if (progress != nullptr) {
        if (work.empty()) {
            log.info("No products found to uninstall.");
            progress->emitCancellation(SerializableJsonObject());
        } else {
            log.info("Found " + std::to_string(count) + " product(s) to uninstall for '" +
                     row.identifier + "'");
            progress->setWorkItemIdx(0, count);
        }
    }

    bool failed = false;
    for (int64_t i = 0; i < count; ++i) {
        if (progress != nullptr) {
            progress->setWorkItemIdx(i, count);
        }
        UninstallProductAction action(work[static_cast<size_t>(i)]);
        if (progress != nullptr) {
            action.setActivityListener(activity);
        }
        // A separate flag for each product is needed because uninstallOneProduct resets the one it
        // is given. With a shared flag, a first product that failed would be forgotten as soon as
        // the second succeeded.
        bool productFailed = false;
        uninstallOneProduct(action, productFailed);
        failed = failed || productFailed;
    }

    // A suite uninstall settles its own row just below; a single product may have been the last
    // installed member of one.
    if (!isSuite) {
        clearSuitesLeftWithoutProducts(row, db);
    }
    // After a failed member the suite stays installed, so the same request still finds its row and
    // can be repeated.
    if (isSuite && !failed) {
        row.installState = 0;
        row.installedDateTime.clear();
        if (!ZTL::DbWriter::Update(row, db)) {
            log.info("Uninstall of suite failed (database error): " + row.identifier + " v. " +
                     row.GetVersion());
            failed = true;
        }
    }
    // The files are gone whatever the rows say; rows that do not commit fail the uninstall.
    if (transaction.Commit() != 0) {
        log.error("Database Error: commit failed, rolled back: " + db.GetLastErrorMessage());
        transaction.Rollback();
        failed = true;
    }
    if (failed) {
        if (progress != nullptr) {
            progress->emitFailure(UninstallError::cantRemoveExistingProducts());
        }
        throw ProductException(ProductException::kRemovalFailed);
    }
    if (progress != nullptr) {
        progress->setCurrentStage(UninstallActivityProgress::kStageFinished);
        progress->emitCompleted();
    }
    notifyService(
        new ProductNotifications::ProductUninstalled(row.identifier, row.GetVersion(), 0));
}

// Marks the row uninstalled first and deletes files second: if the row cannot be written, no file
// is touched. Nothing is thrown for failures here; they come back in failed, which is reset on
// entry.
void ProductController::uninstallOneProduct(UninstallProductAction& action, bool& failed) {
    log4cpp::Category& log = removalLog();
    failed = false;
    ZTL::Database& db = databaseOnStrand();
    ZTL::Product& row = action.product();
    std::vector<std::string> paths;
    // The list is read before the row changes, and the loop works from this copy alone.
    ZTL::DbReader::GetProductFilePaths(row, paths, db, true);
    log.debug("Setting " + row.identifier + row.GetVersion() + " to uninstalled.");

    row.installState = 0;
    row.installedDateTime.clear();
    if (!ZTL::DbWriter::Update(row, db)) {
        log.info("Uninstall of product failed (database error): " + row.identifier + " v. " +
                 row.GetVersion());
        failed = true;
        return;
    }
    const int32_t count = static_cast<int32_t>(paths.size());
    for (int32_t i = 0; i < count; ++i) {
        const std::string& path = paths[static_cast<size_t>(i)];
        action.setActiveFile(i, count, path);
        log.info("Removing " + path + " from file system...");
        std::string reason;
        // A file that cannot be removed sets the flag, and the loop goes on, so one stubborn path
        // does not keep the others in place.
        if (RecordedPathRemoval::remove(path, reason) != 0) {
            log.error("Failed to delete file: " + path + " (" + reason + ")");
            failed = true;
        }
    }
    // Closes the count: for three files the loop reports positions 0, 1 and 2 of 3, each before
    // its deletion, and this call reports 3 of 3 with no file name.
    action.setActiveFile(count, count, "");
    // Sent once all paths have been tried; whether some of them stayed is told by failed, not by
    // this event.
    action.emitCompleted();
}

}  // namespace ZT
