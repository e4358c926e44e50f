/*
 * Gives a test a keyed database file in the service's folder and helpers to fill and inspect it.
 * The constructor opens the file and can create the schema; the add methods write through
 * DbWriter, and the stored and count methods read back with plain SQL, so a test can compare the
 * two. Failed writes and queries throw, which ends the test at the faulty setup step.
 * useDatabaseStrand additionally routes the database's jobs through the process-wide JobManager,
 * which the destructor then shuts down.
 */
#include "testing/TestDatabase.h"

#include <stdexcept>

#include "foundation/JobManager.h"
#include "foundation/PlatformLocations.h"
#include "model/UserAccount.h"
#include "service/database/DbWriter.h"

namespace ZT {
namespace test {

namespace {

const char* const kDatabasePool = "kx.p.db";
const char* const kDatabaseStrand = "kx.s.db";

std::string sharedDir() {
    std::string dir;
    PlatformLocations::getSharedDir(dir);
    return dir;
}

}  // namespace

// With createSchema false the file is opened without creating tables, so the add methods need a
// schema from elsewhere. CreateTables reports success as 0.
TestDatabase::TestDatabase(const std::string& name, bool createSchema)
    : _path(sharedDir() + "/Tarnby/.service/" + name) {
    const MaskedString secret = key();
    _db = std::make_unique<ZTL::Database>(_path, true, &secret);
    if (createSchema && _db->CreateTables("") != 0) {
        throw std::runtime_error("could not create the test database schema");
    }
}

TestDatabase::~TestDatabase() {
    // The job manager goes first: jobs still on the strand may use the database, which must
    // outlive them.
    if (_ownsJobManager) {
        JobManager::getInstance().shutDownAndDestroy();
    }
    _db.reset();
}

// Opens a second, independent connection object on the same file, owned by the caller. The key may
// differ from the one the file was made with, and a null keyText also turns the second argument
// false.
std::unique_ptr<ZTL::Database> TestDatabase::openAnother(const char* keyText) const {
    const MaskedString secret(keyText);
    return std::make_unique<ZTL::Database>(_path, keyText != nullptr, &secret);
}

void TestDatabase::configureSharedInstance() const {
    ZTL::Database::ConfigureSharedInstance(_path, true, key());
}

// Call this before work that relies on the dispatcher. An existing pool is reused, so the strand
// is not added twice, but the destructor shuts the manager down in that case too. The lambda
// captures nothing and so does not depend on this object's lifetime.
void TestDatabase::useDatabaseStrand() {
    JobManager& manager = JobManager::getInstance();
    if (!manager.hasNamedPool(kDatabasePool)) {
        manager.addStrandToPool(kDatabasePool, kDatabaseStrand, 1);
    }
    _ownsJobManager = true;
    _db->SetJobDispatcher([](const RefPtr<Job>& job) {
        JobManager::getInstance().submitJob(job, kDatabasePool, kDatabaseStrand, 0);
    });
}

// Fills a product in memory only; nothing is stored until addProduct. The display name is simply
// the identifier.
ZTL::Product TestDatabase::makeProduct(const std::string& identifier, const std::string& version,
                                       int32_t installState, int32_t productType) {
    ZTL::Product product;
    product.identifier = identifier;
    product.version = version;
    product.displayName = identifier;
    product.installState = installState;
    product.productType = productType;
    return product;
}

// The product is taken by value and that same copy is returned, so anything Create fills in
// reaches the caller through the result and not through the argument.
ZTL::Product TestDatabase::addProduct(ZTL::Product product) {
    if (!ZTL::DbWriter::Create(product, *_db)) {
        throw std::runtime_error("could not add the product " + product.identifier);
    }
    return product;
}

ZTL::Product TestDatabase::addProduct(const std::string& identifier, const std::string& version,
                                      int32_t installState, int32_t productType) {
    return addProduct(makeProduct(identifier, version, installState, productType));
}

// The suite is stored before it is linked, since the links refer to it. Pass members that
// addProduct returned. With an empty list the suite is stored without links; if linking throws,
// this method does not remove the suite again.
ZTL::Product TestDatabase::addSuite(const std::string& identifier, const std::string& version,
                                    const std::vector<ZTL::Product>& members,
                                    int32_t installState) {
    ZTL::Product suite = addProduct(identifier, version, installState, ZTL::Product::kSuiteType);
    if (!members.empty() && !ZTL::DbWriter::SetSuiteRelations(suite, members, *_db)) {
        throw std::runtime_error("could not link the members of the suite " + identifier);
    }
    return suite;
}

void TestDatabase::addFilePaths(const ZTL::Product& product,
                                const std::vector<std::string>& paths) {
    if (!ZTL::DbWriter::SaveProductFilePaths(product, paths, *_db)) {
        throw std::runtime_error("could not add the file paths of " + product.identifier);
    }
}

void TestDatabase::addAccount(const std::string& machineUser, const std::string& email,
                              const std::string& cid) {
    ZTL::UserAccount account;
    account.machineUser = machineUser;
    account.email = email;
    account.cid = cid;
    if (!ZTL::DbWriter::Create(account, *_db)) {
        throw std::runtime_error("could not add the account of " + machineUser);
    }
}

namespace {

// Turns a non-zero result into an exception that carries the SQL text, so callers may assume that
// the rows are there to read.
ZTL::QueryResults query(ZTL::Database& db, const ZTL::SqlStatement& statement) {
    ZTL::QueryResults results;
    if (db.Query(statement, &results) != 0) {
        throw std::runtime_error("test query failed: " + statement.text);
    }
    return results;
}

}  // namespace

size_t TestDatabase::rowCount(const std::string& table) {
    // Table names are the test's own constants.
    const auto results = query(*_db, {"SELECT count(*) FROM " + table + ";", {}});
    // count(*) yields one row even for an empty table, so the first cell exists; cells are text,
    // and "0" becomes 0.
    return std::stoul(results.rows.at(0).at(0));
}

// Sorted by the row's own id, so the order is stable for comparison. A product without files gives
// an empty list.
std::vector<std::string> TestDatabase::storedFilePaths(int64_t productId) {
    const auto results = query(*_db, {"SELECT filepath FROM ZTL_ProductFile WHERE product_id = ? "
                                      "ORDER BY productfile_id;",
                                      {std::to_string(productId)}});
    std::vector<std::string> paths;
    for (const auto& row : results.rows) {
        paths.push_back(row.at(0));
    }
    return paths;
}

// Each pair is the suite first, then the member: a row with "5" and "7" becomes {5, 7}. Sorting by
// rowid keeps the result repeatable.
std::vector<std::pair<int64_t, int64_t>> TestDatabase::storedSuiteLinks() {
    const auto results =
        query(*_db, {"SELECT suite_id, product_id FROM ZTL_ProductSuite ORDER BY rowid;", {}});
    std::vector<std::pair<int64_t, int64_t>> links;
    for (const auto& row : results.rows) {
        links.emplace_back(std::stoll(row.at(0)), std::stoll(row.at(1)));
    }
    return links;
}

}  // namespace test
}  // namespace ZT
