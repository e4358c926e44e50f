/*
 * Runs the inserts, updates and deletes of product records, their links and their file paths.
 * Create, Update and Delete take SQL built by the record itself, while the link and path writers
 * use texts held here; both ways end in Database::Exec, whose success codes are reduced to 0. Link
 * lists and full chunks of paths reuse one compiled statement with fresh values per run. Apart
 * from the savepoint around file paths no transaction is opened here, so the steps of
 * DeleteProduct take effect one by one unless the caller has one open.
 */
#include "service/database/DbWriter.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "service/database/Database.h"
#include "service/database/DatabaseLog.h"
#include "service/database/DbReader.h"
#include "service/database/PreparedStatement.h"
#include "service/database/Product.h"

namespace ZTL {
namespace DbWriter {

namespace {

using Param = PreparedStatement::Param;

// SQLite resolves a savepoint name to the innermost open one, so the fixed name also works when an
// outer savepoint happens to share it.
const char* const kFilePathsSavepoint = "ztl_file_paths";
const char* const kSuiteLinkInsertFailed = "SetSuiteRelations failed on an INSERT attempt.";

// Param::Integer takes a signed 64-bit value, so every id is converted here before it is bound.
int64_t idOf(const Persistable& record) {
    return static_cast<int64_t>(record.GetDatabaseID());
}

// One statement compiled once and run with fresh values as often as needed. Codes are the
// database's, with every success (done, row) as 0.
class Statement {
  public:
    // A constructor cannot return the compile result, so it is kept in prepareCode_ and handed out
    // by each run.
    Statement(Database& db, const std::string& sql, uint32_t paramCount)
        : db_(db), statement_(sql, 0, paramCount), prepareCode_(db.Prepare(statement_)) {}

    int run(const std::vector<Param>& params) {
        if (prepareCode_ != 0) {
            return prepareCode_;
        }
        // Values from the previous run would otherwise stay in front of the new ones, and the
        // count would no longer match the required one.
        statement_.ClearParams();
        for (const auto& param : params) {
            statement_.AddParam(param);
        }
        const int rc = db_.Exec(statement_);
        return Database::IsError(rc) ? rc : 0;
    }

  private:
    Database& db_;
    PreparedStatement statement_;
    // Has to stay declared after statement_: members are initialised in declaration order, and
    // this one's initialiser compiles statement_.
    int prepareCode_;
};

// The required count is taken from the list itself, so the caller only has to keep the
// placeholders in the text in step with the values.
int execute(Database& db, const std::string& sql, const std::vector<Param>& params = {}) {
    return Statement(db, sql, static_cast<uint32_t>(params.size())).run(params);
}

// A persistable's own statement (its values bound); 0 on success.
int execute(Database& db, const SqlStatement& statement) {
    const int rc = db.Exec(statement);
    return Database::IsError(rc) ? rc : 0;
}

// Inserts (parent, child) links in list order; stops at the first failure and answers its code.
int insertLinks(Database& db, const char* sql, const Product& parent,
                const std::vector<Product>& children) {
    // Compiled once for the whole list; only the two ids change from child to child. An empty list
    // runs nothing and gives 0, which is why the callers test for it first.
    Statement insert(db, sql, 2);
    for (const auto& child : children) {
        const int rc = insert.run({Param::Integer(idOf(parent)), Param::Integer(idOf(child))});
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

// Runs a record's UPDATE or DELETE. Without a database id the statement is empty (and its
// builder logged why): no row changes, so none may be reported as changed.
bool changeRow(Database& db, const SqlStatement& statement, const char* failureLine) {
    if (statement.empty()) {
        return false;
    }
    if (execute(db, statement) != 0) {
        databaseLog().error(failureLine);
        return false;
    }
    return true;
}

// Builds one "(?, ?)" group per path, so 2 paths give "VALUES (?, ?),(?, ?);". The count must be
// at least 1, since VALUES without a group is not valid SQL.
std::string filePathsInsertSql(size_t pathCount) {
    std::string sql = "INSERT INTO ZTL_ProductFile ( product_id, filepath ) VALUES ";
    for (size_t i = 0; i < pathCount; ++i) {
        sql += i ? ",(?, ?)" : "(?, ?)";
    }
    return sql + ";";
}

// Inserts the paths in chunks below the bound-value limit; 0 or the first failure's code.
int insertFilePaths(Database& db, int64_t productId, const std::vector<std::string>& paths) {
    // Created when the first full chunk comes up and then reused, because all full chunks share
    // the same text. With 499 paths per insert, 1000 paths run it twice (998 values each time) and
    // leave a chunk of 2 for a statement of its own.
    std::unique_ptr<Statement> fullChunk;
    std::vector<Param> params;
    for (size_t offset = 0; offset < paths.size(); offset += kFilePathsPerInsert) {
        const size_t count = std::min(kFilePathsPerInsert, paths.size() - offset);
        params.clear();
        for (size_t i = offset; i < offset + count; ++i) {
            // The order follows the column list of the insert: product id first, then path.
            params.push_back(Param::Integer(productId));
            params.push_back(Param::Text(paths[i]));
        }
        const auto paramCount = static_cast<uint32_t>(params.size());
        int rc = 0;
        if (count == kFilePathsPerInsert) {
            if (!fullChunk) {
                fullChunk = std::make_unique<Statement>(db, filePathsInsertSql(count), paramCount);
            }
            rc = fullChunk->run(params);
        } else {
            rc = Statement(db, filePathsInsertSql(count), paramCount).run(params);
        }
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

}  // namespace

bool Create(Persistable& record, Database& db) {
    logDatabaseDebug("Creating persistable in " + record.GetTableName());
    if (execute(db, record.GetSqlINSERT()) != 0) {
        databaseLog().error("Create persistable failed.");
        return false;
    }
    // SQLite keeps this id per connection, so it must be read before another insert runs on the
    // same one. When the insert failed, this point is not reached and the record keeps the id it
    // had.
    const int64_t id = db.GetLastInsertRowId();
    record.SetDatabaseID(static_cast<uint64_t>(id));
    return id != 0;
}

bool Update(const Persistable& record, Database& db) {
    logDatabaseDebug("Updating persistable in " + record.GetTableName());
    return changeRow(db, record.GetSqlUPDATE(), "Update persistable failed.");
}

bool Delete(const Persistable& record, Database& db) {
    logDatabaseDebug("Deleting persistable from " + record.GetTableName());
    return changeRow(db, record.GetSqlDELETE(), "Delete persistable failed.");
}

// Works from the links inwards: membership, sub-product links and file paths go first and the
// product row last. Failures in the earlier steps do not stop the later ones, and only the last
// step decides the result.
bool DeleteProduct(const Product& product, Database& db) {
    logDatabaseDebug("DeleteProduct");
    if (!product.HasDatabaseID()) {
        databaseLog().alert("product ID is invalid");
        return false;
    }
    const Param id = Param::Integer(idOf(product));

    logDatabaseDebug("Deleting suite relations...");
    // Only the links that name the product as a member: a suite's members keep pointing to it.
    int rc = execute(db, "DELETE FROM ZTL_ProductSuite WHERE product_id = ?", {id});
    if (rc != 0) {
        databaseLog().warn("deletion of product's suite returned " + std::to_string(rc));
    }
    logDatabaseDebug("Deleting sub-product relations...");
    // The id is bound twice because the links are removed in both directions, where the product is
    // the parent and where it is the child.
    rc = execute(db, "DELETE FROM ZTL_Subproducts WHERE parent_id = ? OR subproduct_id = ?;",
                 {id, id});
    if (rc != 0) {
        databaseLog().warn("deletion of subproducts returned " + std::to_string(rc));
    }
    // Logs its own failure, so its result is not needed here.
    RemoveProductFilePaths(product, db);
    return Delete(product, db);
}

bool RemoveProductFilePaths(const Product& product, Database& db) {
    logDatabaseDebug("RemoveProductFilePaths from product...");
    if (!product.HasDatabaseID()) {
        databaseLog().alert("RemoveProdutFilePaths - product ID is invalid");
        return false;
    }
    // A product without stored paths also gives true, since a DELETE that matches no row succeeds.
    const int rc = execute(db, "DELETE FROM ZTL_ProductFile WHERE product_id = ?;",
                           {Param::Integer(idOf(product))});
    if (rc != 0) {
        databaseLog().warn("DELETE FROM ZTL_ProductFiles returned " + std::to_string(rc));
        return false;
    }
    return true;
}

bool SetSuiteRelations(const Product& suite, const std::vector<Product>& products, Database& db) {
    logDatabaseDebug("SetSuiteRelations");
    if (products.empty()) {
        databaseLog().error(kSuiteLinkInsertFailed);
        return false;
    }
    // Links inserted before a failure stay in the table; a caller who needs all or none has to
    // roll back its own transaction.
    const int rc = insertLinks(
        db, "INSERT INTO ZTL_ProductSuite (suite_id, product_id) VALUES (?, ?);", suite, products);
    if (rc != 0) {
        databaseLog().error("INSERT INTO ZTL_ProductSuite failed with error " + std::to_string(rc));
        databaseLog().error(kSuiteLinkInsertFailed);
        return false;
    }
    return true;
}

// True means that the statement ran, which includes the case where no such link existed.
bool RemoveSuiteRelation(const Product& suite, const Product& product, Database& db) {
    logDatabaseDebug("RemoveSuiteRelation");
    return execute(db, "DELETE FROM ZTL_ProductSuite WHERE suite_id = ? AND product_id = ?;",
                   {Param::Integer(idOf(suite)), Param::Integer(idOf(product))}) == 0;
}

bool SetSubproductRelations(const Product& parent, const std::vector<Product>& products,
                            Database& db) {
    logDatabaseDebug("SetSubproductRelations");
    if (products.empty()) {
        return false;
    }
    return insertLinks(db, "INSERT INTO ZTL_Subproducts (parent_id, subproduct_id) VALUES (?, ?);",
                       parent, products) == 0;
}

bool RemoveSubproductRelation(const Product& parent, const Product& subproduct, Database& db) {
    logDatabaseDebug("RemoveSubproductRelation");
    return execute(db, "DELETE FROM ZTL_Subproducts WHERE parent_id = ? AND subproduct_id = ?;",
                   {Param::Integer(idOf(parent)), Param::Integer(idOf(subproduct))}) == 0;
}

bool SaveProductFilePaths(const Product& product, const std::vector<std::string>& paths,
                          Database& db) {
    logDatabaseDebug("SaveProductFilePaths for product...");
    if (paths.empty()) {
        databaseLog().warn("vFilePaths empty, no-op...");
        return false;
    }
    if (!product.HasDatabaseID()) {
        databaseLog().alert("product ID is invalid");
        return false;
    }
    // The chunks stand or fall together, as one statement would, also inside a caller's
    // transaction.
    const std::string savepoint = kFilePathsSavepoint;
    // Outside a transaction SAVEPOINT starts one, and inside a caller's it nests. If it fails
    // nothing is inserted, as the paths could not be taken back together.
    int rc = execute(db, "SAVEPOINT " + savepoint);
    if (rc == 0) {
        rc = insertFilePaths(db, idOf(product), paths);
        if (rc != 0) {
            execute(db, "ROLLBACK TO " + savepoint);
        }
        // Needed after a rollback too, because ROLLBACK TO undoes the changes but leaves the
        // savepoint open. For an outermost savepoint the RELEASE is the commit, so it can fail
        // although every insert succeeded.
        const int releaseRc = execute(db, "RELEASE " + savepoint);
        if (rc == 0 && releaseRc != 0) {
            // The paths could not be committed: take them back rather than leave them pending.
            rc = releaseRc;
            execute(db, "ROLLBACK TO " + savepoint);
            // With the inserts undone there is nothing left to write, so this second RELEASE
            // serves to close the savepoint that the failed one left open.
            execute(db, "RELEASE " + savepoint);
        }
    }
    if (rc != 0) {
        databaseLog().error("SaveProductFilePaths failed at db.Exec()");
        return false;
    }
    return true;
}

bool AppendProductFilePaths(const Product& product, const std::vector<std::string>& paths,
                            Database& db) {
    logDatabaseDebug("AppendProductFilePaths to product");
    std::vector<std::string> stored;
    bool saved = false;
    // A false answer means that no paths were read, so there is nothing to compare with and the
    // whole list is saved.
    if (!DbReader::GetProductFilePaths(product, stored, db, true)) {
        saved = SaveProductFilePaths(product, paths, db);
    } else {
        logDatabaseDebug("Product has some existing file paths, checking for new ones.");
        // Paths are compared as exact text, so a difference in letter case makes a new path. With
        // a and b stored, the list b, c adds only c.
        const std::unordered_set<std::string> known(stored.begin(), stored.end());
        std::vector<std::string> added;
        for (const auto& path : paths) {
            // A new path given twice is added twice, as a plain save would.
            if (known.count(path) == 0) {
                added.push_back(path);
            }
        }
        if (added.empty()) {
            logDatabaseDebug("All paths already saved, no-op.");
            return true;
        }
        saved = SaveProductFilePaths(product, added, db);
    }
    if (!saved) {
        databaseLog().alert("SaveProductFilePaths returned 0");
        return false;
    }
    return true;
}

// Changes the rows only: Product objects already loaded keep their old flags and uuids until they
// are read again.
bool ClearAllUpdateAndUpgradeAvailabilityInfo(Database& db) {
    logDatabaseDebug("ClearAllUpdateAndUpgradeAvailabilityInfo");
    // '' is the empty text; "" would be read as a column name first.
    return execute(
               db,
               "UPDATE ZTL_PRODUCT SET upgrade_available_flag = '', update_available_flag = '', "
               "upgrade_mf_uuid = '', update_mf_uuid = '', update_mf_version = '' "
               "WHERE product_id > 0 ") == 0;
}

}  // namespace DbWriter
}  // namespace ZTL
