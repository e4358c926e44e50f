/*
 * Upgrades databases built in older table shapes and compares the result with a freshly created
 * one. An OlderDatabase lays down the old tables, stores a version, adds sample rows and reads the
 * system record back; the tests pass that file and record to the updater together, because a
 * successful upgrade moves both forward. The expected structure is read from SQLite's own
 * catalogue, so a schema change needs no second description here. Other tests cover what stays in
 * place when an upgrade fails, the corrections made to product rows, and the owners given to
 * stored properties.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include "model/FileUtils.h"
#include "service/database/Database.h"
#include "service/database/DatabaseUpdater.h"
#include "service/database/DbReader.h"
#include "service/database/Properties.h"
#include "service/database/SystemData.h"
#include "testing/LegacyProductSchema.h"
#include "testing/Log4CppCapture.h"
#include "testing/TestDatabase.h"

using ZT::test::Log4CppCapture;
using ZT::test::TestDatabase;
using ZTL::Database;
using ZTL::DatabaseUpdater;
using ZTL::DatabaseUpgradeData;
using ZTL::QueryResults;
using ZTL::SqlStatement;
using ZTL::SystemData;

namespace {

// The order is part of the expectation, since the chain test compares the logged steps with a tail
// of this list as a whole. A new step therefore has to be entered at its place in the run.
// Versions sort by number, so "1.0.10" comes after "1.0.9", which a text sort would reverse.
const std::vector<std::string> kAllSteps = {"1.0.0", "1.0.1", "1.0.2",  "1.0.3",  "1.0.4",
                                            "1.0.7", "1.0.9", "1.0.10", "1.0.12", "1.1.0",
                                            "1.1.1", "1.1.2", "1.2.0",  "1.3.1",  "2022.3.15",
                                            "2026.12.15"};

// Gives the tail of the list that starts at the named step: "1.3.1" yields "1.3.1", "2022.3.15"
// and "2026.12.15". A name that is not in the list yields an empty vector, which would then match
// a run that logged no steps.
std::vector<std::string> stepsFrom(const std::string& first) {
    std::vector<std::string> steps;
    bool on = false;
    for (const auto& step : kAllSteps) {
        // Once set, the flag stays set, so the later steps follow without matching themselves.
        on = on || step == first;
        if (on) {
            steps.push_back(step);
        }
    }
    return steps;
}

// The table's columns, by name.
std::set<std::string> columnsOf(Database& db, const std::string& table) {
    QueryResults results;
    EXPECT_EQ(db.Query("PRAGMA table_info(" + table + ");", &results), 0) << table;
    std::set<std::string> names;
    // The position is looked up by heading because the name is not the first column that
    // table_info returns.
    const int name = results.GetColumnIndex("name");
    for (const auto& row : results.rows) {
        names.insert(row.at(name));
    }
    return names;
}

// Every table and index with the columns of each table.
std::map<std::string, std::set<std::string>> shapeOf(Database& db) {
    QueryResults results;
    // The filter drops the objects SQLite makes for itself, such as sqlite_sequence and automatic
    // indexes.
    EXPECT_EQ(
        db.Query("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%';", &results),
        0);
    std::map<std::string, std::set<std::string>> shape;
    for (const auto& row : results.rows) {
        // Keys look like "table ZTL_Product" or "index idx_agreement_type", so a table and an
        // index cannot be mistaken for each other. An index maps to an empty set: its presence is
        // compared, but not the columns it covers. For tables the names of the columns count, not
        // their types or order.
        shape[row.at(0) + " " + row.at(1)] =
            row.at(0) == "table" ? columnsOf(db, row.at(1)) : std::set<std::string>();
    }
    return shape;
}

std::string single(Database& db, const std::string& sql) {
    QueryResults results;
    EXPECT_EQ(db.Query(sql, &results), 0) << sql;
    return results.rows.empty() || results.rows[0].empty() ? "<none>" : results.rows[0][0];
}

// Executing a SqlStatement reports success as 101, SQLite's "done" code, while the tests expect 0
// from plain SQL text. Mapping 101 to 0 lets callers check both kinds alike; other codes pass
// through unchanged.
int run(Database& db, const std::string& sql, std::vector<std::string> values = {}) {
    const int rc = db.Exec(SqlStatement{sql, std::move(values)});
    return rc == 101 ? 0 : rc;
}

// A keyed file in an older shape with a system row of the stored version, one account, a suite
// with one member and a product outside any suite.
class OlderDatabase {
  public:
    // Uses EXPECT throughout because GoogleTest's ASSERT macros return from the function and
    // cannot be used in a constructor. A failed setup is recorded, yet the test body still runs.
    OlderDatabase(const std::string& shape, const std::string& stored)
        : file("products.db", false) {
        EXPECT_EQ(db().Exec(ZT::test::LegacyProductSchemaSql(shape)), 0);
        // The version is bound as a value, so an empty or non-numeric text can be stored just as
        // well as a real version.
        EXPECT_EQ(run(db(),
                      "INSERT INTO ZTL_System (machine_uuid, network_identifier, "
                      "hardware_identifier, schema_version) VALUES ('m', 'n', 'h', ?)",
                      {stored}),
                  0);
        // Tests refer to these rows by product_id. Product 1 is the suite and product 2 its
        // member, through the ZTL_ProductSuite row (1, 2); products 3 and 4 belong to no suite.
        EXPECT_EQ(db().Exec("INSERT INTO ZTL_UserAccount (useracct_email, useracct_cid, "
                            "useracct_machineUSER) VALUES ('a@b.c', 'cid', 'user');"
                            "INSERT INTO ZTL_Product (product_id, product_type, identifier, "
                            "version, version_maj, version_min, display_name) VALUES "
                            "(1, 0, 'com.tarnby.quelt', '3.1', 3, 1, 'Quelt'),"
                            "(2, 1, 'com.tarnby.quelt.corva', '3.0', 3, 0, 'Corva old'),"
                            "(3, 1, 'com.lumbra3d.lumbra', '2.0', 2, 0, 'Lumbra old'),"
                            "(4, 1, 'net.veltro.vexa', '1.0', 1, 0, 'Vexa old');"
                            "INSERT INTO ZTL_ProductSuite VALUES (1, 2);"),
                  0);
        // Has to come last, as it reads the system row inserted above. The tests hand this record
        // to the updater along with the file.
        EXPECT_TRUE(ZTL::DbReader::GetSystemData(system, db(), true));
    }

    Database& db() { return file.db(); }

    TestDatabase file;
    SystemData system;
};

// The shape says which tables and columns the file really has, the stored text which version it
// claims. The two may differ: shape "1.0.5" stored as "1.0.4" must start at step "1.0.4", although
// that step's column already exists.
struct ChainCase {
    const char* shape;
    const char* stored;
    const char* firstStep;
};

TEST(DatabaseUpdater, OlderShapesReachTheCurrentSchemaInOneChain) {
    const ChainCase cases[] = {
        {"1.0.0", "1.0.0", "1.0.0"}, {"1.0.0", "", "1.0.0"},  // no version reads as 0
        {"1.0.0", "beta", "1.0.0"},                           // nor does a text that is no number
        {"1.0.5", "1.0.4", "1.0.4"},  // "1.0.4" runs at its own key (its column is there)
        {"1.0.5", "1.0.5", "1.0.7"}, {"1.0.9", "1.0.9", "1.0.10"},
    };
    TestDatabase fresh("fresh.db");
    // A newly created file serves as the reference that each upgraded file must match in tables,
    // columns and indexes.
    const auto current = shapeOf(fresh.db());
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(std::string(c.shape) + " stored as '" + c.stored + "'");
        {
            // The inner block ends the life of the older database, and with it the log capture,
            // before the file is deleted below.
            OlderDatabase older(c.shape, c.stored);
            ASSERT_TRUE(DatabaseUpdater::NeedsUpdate(older.system));
            Log4CppCapture log("ztl");
            EXPECT_EQ(
                DatabaseUpdater(DatabaseUpgradeData::ForStore("")).Update(older.db(), older.system),
                0);

            std::vector<std::string> ran;
            for (const auto& line : log.lines()) {
                // Searching backwards from position 0 can match only at the start of the line, so
                // this is a prefix test. The prefix is 20 characters long, hence substr(20) leaves
                // just the version, for example "1.0.7".
                if (line.rfind("Schema upgrade step ", 0) == 0) {
                    ran.push_back(line.substr(20));
                }
            }
            EXPECT_EQ(ran, stepsFrom(c.firstStep));
            EXPECT_EQ(shapeOf(older.db()), current);
            EXPECT_EQ(older.system.schemaVersion, "2026.12.15");
            EXPECT_EQ(single(older.db(), "SELECT schema_version FROM ZTL_System;"), "2026.12.15");
            EXPECT_FALSE(DatabaseUpdater::NeedsUpdate(older.system));
        }
        // Each case builds its file anew. If the delete fails the test stops, because the next
        // case would otherwise meet tables that are already upgraded.
        ASSERT_EQ(ZTL::FileUtils::Delete(Database::ProductDatabasePath()), 0);
    }
}

TEST(DatabaseUpdater, NeedsUpdateComparesVersionsByNumber) {
    // The boundary is "2026.12.15": that version and later ones need nothing. "3.0.0" would sort
    // after it as text but is older by number, since 3 is less than 2026. "2027.1" is newer
    // despite having fewer parts, and an empty version counts as older than everything.
    const std::pair<const char*, bool> cases[] = {
        {"2026.12.15", false}, {"2026.12.16", false}, {"2027.1", false}, {"2026.12.14", true},
        {"2022.6.7", true},    {"2022.6.8", true},    {"2023.1", true},  {"2022.6.6", true},
        {"2022.3.15", true}, {"3.0.0", true},     {"1.0.10", true},  {"", true},
    };
    for (const auto& c : cases) {
        SystemData system;
        system.schemaVersion = c.first;
        EXPECT_EQ(DatabaseUpdater::NeedsUpdate(system), c.second) << c.first;
    }
}

TEST(DatabaseUpdater, StepsWorkOnTheGivenDatabase) {
    // Nothing configures the shared database here: a step that used it would make a file there.
    OlderDatabase older("1.0.0", "1.0.0");
    DatabaseUpgradeData data;
    // The apostrophe in the new name has to reach the row unchanged.
    data.renamedProducts = {{"com.tarnby.quelt.corva", "Corva's new name"}};
    // A prefix rather than a full identifier: "com.lumbra" covers "com.lumbra3d.lumbra", which is
    // product 3.
    data.renamedPrefixes = {{"com.lumbra", "Lumbra"}};
    data.renamedProductsLater = {{"net.veltro.vexa", "Vexa"}};
    ASSERT_EQ(DatabaseUpdater(data).Update(older.db(), older.system), 0);

    EXPECT_EQ(single(older.db(), "SELECT display_name FROM ZTL_Product WHERE product_id = 2;"),
              "Corva's new name");
    // The prefix rename sets both the product's own name and its suite name, even though product 3
    // is in no suite.
    EXPECT_EQ(single(older.db(),
                     "SELECT display_name || '/' || suite_display_name FROM "
                     "ZTL_Product WHERE product_id = 3;"),
              "Lumbra/Lumbra");
    EXPECT_EQ(single(older.db(), "SELECT display_name FROM ZTL_Product WHERE product_id = 4;"),
              "Vexa");
    // Kept as designed: the account steps sign every account out.
    EXPECT_EQ(single(older.db(), "SELECT count(*) FROM ZTL_UserAccount;"), "0");
    // The suite fill-in of "1.0.3": the member takes its suite's data, others stay empty.
    EXPECT_EQ(single(older.db(),
                     "SELECT suite_identifier || '|' || suite_version || '|' || "
                     "suite_display_name || '|' || minimum_suite_version FROM "
                     "ZTL_Product WHERE product_id = 2;"),
              "com.tarnby.quelt|3.1|Quelt|3.1");
    // Joining a NULL with || would make the whole text NULL, so the missing suite is tested with
    // IS NULL, which yields "1".
    EXPECT_EQ(single(older.db(),
                     "SELECT suite_identifier IS NULL FROM ZTL_Product "
                     "WHERE product_id = 4;"),
              "1");
    EXPECT_FALSE(ZTL::FileUtils::FileOrDirectoryExists(Database::DefaultSharedPath()));
}

TEST(DatabaseUpdater, AColumnAlreadyThereCountsAsAdded) {
    OlderDatabase older("1.0.5", "1.0.5");
    // SQLite refuses to add a column twice, so without a check for existing columns the upgrade
    // would fail on these two.
    ASSERT_EQ(older.db().Exec("ALTER TABLE ZTL_Product ADD buy_url VARCHAR;"
                              "ALTER TABLE ZTL_UserAccount ADD zt_email VARCHAR;"),
              0);
    Log4CppCapture log("ztl");
    EXPECT_EQ(DatabaseUpdater().Update(older.db(), older.system), 0);
    EXPECT_TRUE(log.contains("Column ZTL_Product.buy_url already present"));
    EXPECT_EQ(older.system.schemaVersion, "2026.12.15");
    // Finding one column in place must not cut the work short: this other account column has to be
    // there at the end as well.
    EXPECT_EQ(columnsOf(older.db(), "ZTL_UserAccount").count("zt_refreshtoken"), 1u);
}

TEST(DatabaseUpdater, AFailingStepLeavesTheFileAsItWas) {
    OlderDatabase older("1.0.5", "1.0.5");
    // The last step's index name is taken: every step before it must be undone.
    ASSERT_EQ(older.db().Exec("CREATE INDEX idx_agreement_type ON ZTL_Product (identifier);"), 0);
    // Taken after the extra index is created, so that index belongs to the state that must be
    // restored.
    const auto before = shapeOf(older.db());

    EXPECT_NE(DatabaseUpdater().Update(older.db(), older.system), 0);
    EXPECT_EQ(shapeOf(older.db()), before);
    // The record in memory has to stay at the old version too, otherwise it would claim an upgrade
    // that the file does not have.
    EXPECT_EQ(older.system.schemaVersion, "1.0.5");
    EXPECT_EQ(single(older.db(), "SELECT schema_version FROM ZTL_System;"), "1.0.5");
    // A completed upgrade empties this table, so the surviving account shows that rows are
    // restored along with the structure.
    EXPECT_EQ(single(older.db(), "SELECT count(*) FROM ZTL_UserAccount;"), "1");
}

TEST(DatabaseUpdater, ABeginThatFailsChangesNothing) {
    OlderDatabase older("1.0.5", "1.0.5");
    // A transaction already open on the connection: the updater's own cannot begin.
    ASSERT_EQ(older.db().BeginTransaction(), 0);
    const auto before = shapeOf(older.db());
    EXPECT_EQ(DatabaseUpdater().Update(older.db(), older.system), 1);
    EXPECT_EQ(shapeOf(older.db()), before);
    EXPECT_EQ(older.system.schemaVersion, "1.0.5");
    EXPECT_EQ(single(older.db(), "SELECT count(*) FROM ZTL_UserAccount;"), "1");
    // A rollback succeeds only while a transaction is open, so this shows that the updater did not
    // end the one it had not started.
    EXPECT_EQ(older.db().RollbackTransaction(), 0);
}

TEST(DatabaseUpdater, HealthCheckupCorrectsCatalogueDataAndIsIdempotent) {
    TestDatabase t;
    for (const char* identifier :
         {"com.tarnby.quelt", "net.veltro.flockrender.node", "com.tarnby.pellow.app",
          "com.tarnby.strida", "com.tarnby.brimo.keep", "com.tarnby.other"}) {
        t.addProduct(identifier, "1.0");
    }
    // As rows from before the purchase pages: no address at all.
    ASSERT_EQ(run(t.db(), "UPDATE ZTL_Product SET buy_url = NULL, product_url = NULL"), 0);
    // One row gets an address of its own, to show that the checkup fills in missing addresses
    // without replacing existing ones.
    ASSERT_EQ(run(t.db(), "UPDATE ZTL_Product SET buy_url = 'kept' WHERE identifier = ?",
                  {"com.tarnby.brimo.keep"}),
              0);
    const DatabaseUpdater updater(DatabaseUpgradeData::ForStore("https://store.test"));
    // The second pass works on rows the first has already corrected and must produce the same map.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(updater.RunHealthCheckup(t.db()), 0);
        // Each value is the product page, a bar, then the purchase page. "com.tarnby.other" has no
        // page of its own and gets the general purchase address, while "com.tarnby.strida" has a
        // specific one. "com.tarnby.pellow.app" is missing because the checkup removes it.
        const std::map<std::string, std::string> expected = {
            {"com.tarnby.quelt", "https://store.test/products/quelt|https://store.test/buy"},
            {"net.veltro.flockrender.node",
             "https://store.test/products/flock-render|https://store.test/buy"},
            {"com.tarnby.strida", "|https://store.test/apps/strida"},
            {"com.tarnby.brimo.keep", "|kept"},
            {"com.tarnby.other", "|https://store.test/buy"},
        };
        QueryResults rows;
        // Only product_url may stay empty. A NULL buy_url would turn the joined text into NULL and
        // break the comparison, so each remaining row must have received one.
        ASSERT_EQ(t.db().Query("SELECT identifier, ifnull(product_url, '') || '|' || buy_url "
                               "FROM ZTL_Product;",
                               &rows),
                  0);
        std::map<std::string, std::string> actual;
        for (const auto& row : rows.rows) {
            actual[row.at(0)] = row.at(1);
        }
        EXPECT_EQ(actual, expected);  // the retired product is gone
    }
}

TEST(DatabaseUpdater, HealthCheckupBindsItsValuesAndStopsAtTheFirstFailure) {
    OlderDatabase older("1.0.5", "1.0.5");  // no buy_url column yet
    DatabaseUpgradeData data;
    // The quote and the SQL after it must be stored as plain text, which holds only if the value
    // is bound and not pasted into the statement.
    data.productPages = {{"com.tarnby.quelt", "https://x.test/it's'; DROP TABLE ZTL_Product;--"}};
    data.retiredProducts = {"com.tarnby.quelt.corva"};
    data.purchasePages = {{"net.veltro.vexa", "https://x.test/buy"}};
    data.storePage = "https://x.test";
    // The purchase page step needs the buy_url column that this shape lacks, so it is the one that
    // fails.
    EXPECT_NE(DatabaseUpdater(data).RunHealthCheckup(older.db()), 0);
    EXPECT_EQ(single(older.db(), "SELECT product_url FROM ZTL_Product WHERE product_id = 1;"),
              "https://x.test/it's'; DROP TABLE ZTL_Product;--");
    // Four products less the retired one leaves three. Work done before the failing step remains;
    // unlike the upgrade, the checkup does not undo it.
    EXPECT_EQ(single(older.db(), "SELECT count(*) FROM ZTL_Product;"), "3");
}

TEST(DatabaseUpdater, EmptyDataRunsNothing) {
    TestDatabase t;
    // Gives the checkup a row it could change or remove, so that the unchanged count means
    // something.
    t.addProduct("com.lumbra3d.lumbra.app", "1.0");
    EXPECT_EQ(DatabaseUpdater().RunHealthCheckup(t.db()), 0);
    EXPECT_EQ(t.rowCount("ZTL_Product"), 1u);
}

// A file of the schema before property owners: its keys become root's, so another user can
// neither change nor remove them once the file is upgraded.
TEST(DatabaseUpdater, PropertiesOfAnEarlierFileBecomeRoots) {
    TestDatabase file;
    // Starts from the current schema and takes the owner table away, then stores an earlier
    // version so that the upgrade runs. The doubled quote is SQL's escape, so the stored value is
    // "root's".
    ASSERT_EQ(file.db().Exec("DROP TABLE ZTL_PropertyOwners;"
                             "INSERT INTO ZTL_Properties VALUES ('shared', 'root''s');"
                             "INSERT INTO ZTL_System (machine_uuid, network_identifier, "
                             "hardware_identifier, schema_version) VALUES ('m', 'n', 'h', "
                             "'2022.6.7');"),
              0);
    SystemData system;
    ASSERT_TRUE(ZTL::DbReader::GetSystemData(system, file.db(), true));
    ASSERT_TRUE(DatabaseUpdater::NeedsUpdate(system));
    ASSERT_EQ(DatabaseUpdater().Update(file.db(), system), 0);

    ZTL::Properties properties(file.db());
    // Starts at a value that is neither of the expected owners, so the 0 checked below must have
    // been written by getOwner.
    int64_t owner = -7;
    ASSERT_TRUE(properties.getOwner("shared", owner));
    EXPECT_EQ(owner, 0);
    const ZTL::Properties::PropertyWriter user{1000, false};
    EXPECT_THROW(properties.removeValue("shared", user), std::runtime_error);
    EXPECT_THROW(properties.setValue("shared", "mine", user), std::runtime_error);
    // Read after both refused calls, to show that neither altered the value before throwing.
    std::string value;
    ASSERT_TRUE(properties.getValue("shared", value));
    EXPECT_EQ(value, "root's");
    // A key that does not exist yet may be created by this user and then belongs to the id that
    // wrote it, 1000.
    properties.setValue("own", "mine", user);
    ASSERT_TRUE(properties.getOwner("own", owner));
    EXPECT_EQ(owner, 1000);
}

}  // namespace
