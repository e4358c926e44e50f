/*
 * Brings an older product database up to the current schema and refreshes product data in it. The
 * upgrade walks a fixed table of steps, runs those the stored version has not passed, and writes
 * the new version, all inside one transaction, so a file never keeps half an upgrade. The steps
 * share helpers that add missing columns and run bound statements, and a nonzero code from a step
 * ends the upgrade. The product data refresh is separate: it changes rows only, begins no
 * transaction and can be repeated.
 */
#include "service/database/DatabaseUpdater.h"

#include <string>
#include <vector>

#include <log4cpp/Category.hh>

#include "model/LibraryVersion.h"
#include "model/QueryResults.h"
#include "service/database/Database.h"
#include "service/database/DatabaseSchema.h"
#include "service/database/DatabaseTransaction.h"
#include "service/database/PreparedStatement.h"
#include "service/database/SystemData.h"

namespace ZTL {

namespace {

constexpr int kOk = 0;
constexpr int kDone = 101;

log4cpp::Category& updaterLogger() {
    return log4cpp::Category::getInstance("ztl");
}

// A statement that ran to its end counts as success.
int finished(int rc) {
    // Turns 101 into 0 and passes other codes on, so 19 stays 19. A leftover row code, 100, would
    // count as a failure.
    return rc == kDone ? kOk : rc;
}

// These texts are joined into the SQL unescaped, since names cannot be bound as parameters, so
// they must be fixed literals. The type also carries constraints: SQLite accepts a NOT NULL column
// here only with a default that is not NULL.
struct AddedColumn {
    const char* table;
    const char* name;
    const char* type;
};

// Whether the table has the column; the code of the failed look-up otherwise.
int hasColumn(Database& db, const AddedColumn& column, bool& found) {
    found = false;
    QueryResults results;
    // For a table that does not exist, SQLite answers this with no rows and no error. The column
    // then counts as missing, and the ALTER TABLE that follows reports the failure.
    const int rc = db.Query(std::string("PRAGMA table_info(") + column.table + ");", &results);
    if (rc != kOk) {
        return rc;
    }
    const int nameIndex = results.GetColumnIndex("name");
    for (const auto& row : results.rows) {
        if (nameIndex >= 0 && static_cast<size_t>(nameIndex) < row.size() &&
            row[nameIndex] == column.name) {
            found = true;
        }
    }
    return kOk;
}

// Adds each column the table lacks; a column already there counts as added.
int addColumns(Database& db, std::initializer_list<AddedColumn> columns) {
    // SQLite refuses to add a column twice and has no "IF NOT EXISTS" for columns, hence the
    // look-up first. On a failure the columns already added stay until the caller's transaction is
    // rolled back.
    for (const AddedColumn& column : columns) {
        bool found = false;
        int rc = hasColumn(db, column, found);
        if (rc != kOk) {
            return rc;
        }
        if (found) {
            updaterLogger().info(std::string("Column ") + column.table + "." + column.name +
                                 " already present");
            continue;
        }
        rc = db.Exec(std::string("ALTER TABLE ") + column.table + " ADD " + column.name + " " +
                     column.type + ";");
        if (rc != kOk) {
            return rc;
        }
    }
    return kOk;
}

int execBound(Database& db, const std::string& sql, std::vector<std::string> values) {
    return finished(db.Exec(SqlStatement{sql, std::move(values)}));
}

// An identifier without a product row changes nothing and still succeeds, so the list may name
// products this file never had.
int rename(Database& db, const std::vector<DatabaseUpgradeData::Name>& names) {
    for (const auto& name : names) {
        const int rc = execBound(db, "UPDATE ZTL_Product SET display_name = ? WHERE identifier = ?",
                                 {name.displayName, name.identifier});
        if (rc != kOk) {
            return rc;
        }
    }
    return kOk;
}

// Automatically assigned ids start at 1, so this removes each account that got its id that way.
const char* const kDeleteAccountsSql = "DELETE FROM ZTL_UserAccount WHERE (useracct_id > 0)";

// Each member of a suite takes the suite's identifier, version and name; rows outside every
// suite get NULL.
const char* const kSuiteFillInSql =
    "UPDATE ZTL_Product SET "
    "suite_identifier = (SELECT suite.identifier FROM ZTL_Product suite JOIN ZTL_ProductSuite ps "
    "ON suite.product_id = ps.suite_id WHERE ps.product_id = ZTL_Product.product_id), "
    "suite_version = (SELECT suite.version FROM ZTL_Product suite JOIN ZTL_ProductSuite ps "
    "ON suite.product_id = ps.suite_id WHERE ps.product_id = ZTL_Product.product_id), "
    "suite_display_name = (SELECT suite.display_name FROM ZTL_Product suite "
    "JOIN ZTL_ProductSuite ps ON suite.product_id = ps.suite_id "
    "WHERE ps.product_id = ZTL_Product.product_id), "
    "minimum_suite_version = (SELECT suite.version FROM ZTL_Product suite "
    "JOIN ZTL_ProductSuite ps ON suite.product_id = ps.suite_id "
    "WHERE ps.product_id = ZTL_Product.product_id);";

using StepFunction = int (*)(Database&, const DatabaseUpgradeData&);

struct Step {
    const char* key;
    // Must stay false for steps that run a plain CREATE INDEX: on a file already at that version
    // the index exists and the statement would fail.
    bool runsAtKey;  // the step also runs when the stored version equals its key
    StepFunction run;
};

// Steps run in table order, not sorted by key, and later ones rely on earlier ones: 1.1.2 writes
// suite_display_name, which 1.0.3 adds. Add new steps at the end, and raise kCurrentSchemaVersion
// to the new key, or files at the present version will not be upgraded.
const Step kSteps[] = {
    {"1.0.0", true,
     [](Database& db, const DatabaseUpgradeData&) {
         return addColumns(db,
                           {{"ZTL_Product", "update_available_flag", "INTEGER NOT NULL DEFAULT 0"},
                            {"ZTL_Product", "update_mf_uuid", "VARCHAR"},
                            {"ZTL_Product", "update_mf_version", "VARCHAR"},
                            {"ZTL_Product", "upgrade_available_flag", "INTEGER NOT NULL DEFAULT 0"},
                            {"ZTL_Product", "upgrade_mf_uuid", "VARCHAR"}});
     }},
    {"1.0.1", true,
     [](Database& db, const DatabaseUpgradeData&) {
         return addColumns(db, {{"ZTL_Product", "product_visibility", "INTEGER NOT NULL DEFAULT 0"},
                                {"ZTL_Product", "category_name", "VARCHAR"}});
     }},
    {"1.0.2", true,
     [](Database& db, const DatabaseUpgradeData&) {
         return addColumns(db, {{"ZTL_Product", "supported_hosts", "VARCHAR"},
                                {"ZTL_Product", "installed_hosts", "VARCHAR"}});
     }},
    {"1.0.3", true,
     [](Database& db, const DatabaseUpgradeData&) {
         const int rc = addColumns(db, {{"ZTL_Product", "suite_identifier", "VARCHAR"},
                                        {"ZTL_Product", "suite_display_name", "VARCHAR"},
                                        {"ZTL_Product", "suite_version", "VARCHAR"},
                                        {"ZTL_Product", "minimum_suite_version", "VARCHAR"}});
         // The fill-in needs the new columns, so it runs only after they were added. A product in
         // a suite of version 2.0 gets 2.0 as both suite_version and minimum_suite_version.
         return rc != kOk ? rc : db.Exec(kSuiteFillInSql);
     }},
    {"1.0.4", true,
     [](Database& db, const DatabaseUpgradeData&) {
         return addColumns(db, {{"ZTL_UserAccount", "useracct_refreshtoken", "VARCHAR"}});
     }},
    {"1.0.7", false,
     [](Database& db, const DatabaseUpgradeData&) { return db.Exec(kPropertiesTableSql); }},
    {"1.0.9", false,
     [](Database& db, const DatabaseUpgradeData&) {
         const int rc = addColumns(db, {{"ZTL_Product", "upgrade_mf_version", "VARCHAR"}});
         return rc != kOk ? rc : db.Exec(kReleaseNotesTableSql);
     }},
    {"1.0.10", false,
     [](Database& db, const DatabaseUpgradeData&) {
         return addColumns(db, {{"ZTL_UserAccount", "useracct_agreements_accepted_at", "VARCHAR"}});
     }},
    {"1.0.12", false,
     [](Database& db, const DatabaseUpgradeData& data) {
         return rename(db, data.renamedProducts);
     }},
    {"1.1.0", false,
     [](Database& db, const DatabaseUpgradeData&) {
         // The delete's code is dropped on purpose of the return below: a failure here does not
         // stop the upgrade.
         db.Exec(kDeleteAccountsSql);
         return kOk;
     }},
    {"1.1.1", false,
     [](Database& db, const DatabaseUpgradeData&) {
         return addColumns(db, {{"ZTL_UserAccount", "useracct_is_legacy_subscriber", "VARCHAR"}});
     }},
    {"1.1.2", false,
     [](Database& db, const DatabaseUpgradeData& data) {
         for (const auto& prefix : data.renamedPrefixes) {
             // An identifier "abc" gives the pattern "abc%", which matches "abc" and "abcdef";
             // LIKE ignores the case of ASCII letters. The code is not checked, so a failed prefix
             // does not end the step.
             execBound(db,
                       "UPDATE ZTL_Product SET display_name = ?, suite_display_name = ? "
                       "WHERE identifier LIKE ?",
                       {prefix.displayName, prefix.displayName, prefix.identifier + "%"});
         }
         // Runs after the prefixes so that an exact identifier's name replaces the broader one.
         // Only display_name changes; suite_display_name keeps the prefix's name.
         return rename(db, data.renamedProductsLater);
     }},
    {"1.2.0", false,
     [](Database& db, const DatabaseUpgradeData&) {
         const int rc =
             addColumns(db, {{"ZTL_UserAccount", "zt_email", "VARCHAR"},
                             {"ZTL_UserAccount", "zt_cid", "VARCHAR"},
                             {"ZTL_UserAccount", "zt_fullname", "VARCHAR"},
                             {"ZTL_UserAccount", "zt_servertoken", "VARCHAR"},
                             {"ZTL_UserAccount", "zt_servertokexp", "VARCHAR"},
                             {"ZTL_UserAccount", "zt_server", "VARCHAR"},
                             {"ZTL_UserAccount", "zt_lastserversync_datetime", "VARCHAR"},
                             {"ZTL_UserAccount", "zt_refreshtoken", "VARCHAR"}});
         // Accounts go only once the new columns are in place. The step answers with the columns'
         // code, whatever the delete gave.
         if (rc == kOk) {
             db.Exec(kDeleteAccountsSql);
         }
         return rc;
     }},
    {"1.3.1", false,
     [](Database& db, const DatabaseUpgradeData&) {
         return addColumns(db, {{"ZTL_Product", "buy_url", "VARCHAR"}});
     }},
    {"2022.3.15", false,
     [](Database& db, const DatabaseUpgradeData&) { return db.Exec(kUserAgreementsTableSql); }},
    // Who created each property; the keys stored before have none and are root's.
    {"2026.12.15", false,
     [](Database& db, const DatabaseUpgradeData&) { return db.Exec(kPropertyOwnersTableSql); }},
};

}  // namespace

DatabaseUpdater::DatabaseUpdater(DatabaseUpgradeData data) : _data(std::move(data)) {}

bool DatabaseUpdater::NeedsUpdate(const SystemData& system) {
    // False for an equal or newer file. Update does not repeat this test and would write the
    // current version over a newer one, so ask here first.
    return Version(Database::CurrentSchemaVersion()) > Version(system.schemaVersion);
}

int DatabaseUpdater::Update(Database& database, SystemData& system) const {
    // SQLite's ALTER TABLE and CREATE TABLE are transactional too, so a rollback also undoes
    // schema changes. Any early return is covered by the destructor.
    DatabaseTransaction transaction(database, true);
    if (transaction.BeginFailed()) {
        updaterLogger().error("Schema upgrade could not begin a transaction: " +
                              std::to_string(transaction.BeginResult()));
        return transaction.BeginResult();
    }

    const Version stored(system.schemaVersion);
    for (const Step& step : kSteps) {
        const Version key(step.key);
        // Versions are compared as Version objects because as text "1.0.10" would sort before
        // "1.0.9". With 1.0.3 stored, the 1.0.3 step runs again and all later ones follow; with
        // 1.0.9 stored, the first to run is 1.0.10.
        if (!(stored < key || (step.runsAtKey && stored == key))) {
            continue;
        }
        updaterLogger().info(std::string("Schema upgrade step ") + step.key);
        const int rc = step.run(database, _data);
        if (rc != kOk) {
            updaterLogger().error(std::string("Schema upgrade step ") + step.key +
                                  " failed: " + std::to_string(rc));
            transaction.Rollback();
            return rc;
        }
    }

    PreparedStatement write(std::string("UPDATE ") + SystemData::kTableName + " SET " +
                                SystemData::kSchemaVersionKey + " = ? WHERE " +
                                SystemData::kSystemIdKey + " = ?",
                            0, 2);
    int rc = database.Prepare(write);
    if (rc == kOk) {
        // Values are bound in the order they are added: the version for SET, then the id for
        // WHERE.
        write.AddText(Database::CurrentSchemaVersion());
        write.AddInteger(static_cast<int64_t>(system.GetDatabaseID()));
        rc = finished(database.Exec(write));
    }
    // Keeping the new schema with the old version would make the next upgrade repeat its steps and
    // fail on an existing index, so both are undone together.
    if (rc != kOk) {
        transaction.Rollback();
        return rc;
    }
    rc = transaction.Commit();
    // The caller's copy changes only after the commit, so after a failure it still matches the
    // file and NeedsUpdate still answers true.
    if (rc == kOk) {
        system.schemaVersion = Database::CurrentSchemaVersion();
    }
    return rc;
}

int DatabaseUpdater::RunHealthCheckup(Database& database) const {
    std::vector<SqlStatement> statements;
    for (const auto& page : _data.productPages) {
        statements.push_back({"UPDATE ZTL_Product SET product_url = ? WHERE identifier = ?",
                              {page.url, page.identifier}});
    }
    // Queued after the exact pages, so a word match wins where both apply: "lib" becomes "%lib%"
    // and also matches "mylib2".
    for (const auto& page : _data.productPagesByWord) {
        statements.push_back({"UPDATE ZTL_Product SET product_url = ? WHERE identifier LIKE ?",
                              {page.url, "%" + page.identifier + "%"}});
    }
    for (const auto& identifier : _data.retiredProducts) {
        statements.push_back({"DELETE FROM ZTL_Product WHERE identifier = ?", {identifier}});
    }
    // Only empty places are filled, so an address already stored is kept, and of two entries for
    // one product the first wins.
    for (const auto& page : _data.purchasePages) {
        statements.push_back(
            {"UPDATE ZTL_Product SET buy_url = ? WHERE identifier = ? AND buy_url IS NULL",
             {page.url, page.identifier}});
    }
    // Has to come after the purchase pages, since it fills every NULL that is left. An empty page
    // is skipped: stored as empty text it would no longer be NULL and would block later fills.
    if (!_data.storePage.empty()) {
        statements.push_back(
            {"UPDATE ZTL_Product SET buy_url = ? WHERE buy_url IS NULL", {_data.storePage}});
    }
    // Stops at the first failure; the statements before it stay in effect unless the caller holds
    // a transaction.
    for (const auto& statement : statements) {
        const int rc = finished(database.Exec(statement));
        if (rc != kOk) {
            return rc;
        }
    }
    return kOk;
}

}  // namespace ZTL
