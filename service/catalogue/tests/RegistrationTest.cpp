/*
 * Checks how a product record is turned into rows, file paths, suite links and an event. Stored
 * rows are put straight into the test database, then addOrUpdateProduct() runs through onDb(), and
 * the outcome is read back from the tables, the captured log and the recorded events. Tables of
 * cases cover the version rules and the failing writes, while single tests cover bad input, suites
 * and the corrected display name. Throughout, a registration that succeeds sends one event, and
 * one that is refused, skipped or rolled back sends none.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "service/catalogue/ProductController.h"
#include "service/catalogue/ProductException.h"
#include "service/catalogue/ProductVersionOrder.h"
#include "service/catalogue/tests/CatalogueFixture.h"
#include "service/database/DbReader.h"
#include "testing/Log4CppCapture.h"

using ZT::ProductException;
using ZT::TesselProductData;
using ZT::Version;
using ZT::test::CatalogueFixture;
using ZT::test::Log4CppCapture;

namespace {

constexpr const char* kId = "com.example.tool";
// The same event is expected for a new row and for an overwritten one.
constexpr const char* kRegistered = "tessel.product.installation.registered";

// ---- Version ordering ----

TEST(ProductVersionOrderTest, ComparesFourNumericParts) {
    struct Case {
        const char* first;
        const char* second;
        int expected;
    } const cases[] = {
        {"2024.10", "2024.9", 1},   // numbers, not text
        {"2024.1", "2024.1.0.0", 0},
        {"", "0.0.0.1", -1},        // an empty text reads as 0.0.0.0
        {"26.3.0.5", "26.3", 1},
        {"2023.5", "2024.1", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZT::ProductVersionOrder::compare(Version(c.first), Version(c.second)), c.expected)
            << c.first << " vs " << c.second;
    }
}

TEST(ProductVersionOrderTest, NewestFirstListsPutEmptyVersionsLast) {
    std::vector<TesselProductData> records;
    // Neither ascending nor descending, so a sort that did nothing would be noticed. Sorted as
    // text, "2024.9" would come before "2024.10".
    for (const char* version : {"2024.9", "", "2024.10", "2023.5.1"}) {
        TesselProductData record;
        record.data.SetValue(ZTL::kProductVersionKey, version);
        records.push_back(record);
    }
    ZT::ProductVersionOrder::sortNewestFirst(records);
    std::vector<std::string> order;
    for (const auto& record : records) {
        order.push_back(record.data.GetValue(ZTL::kProductVersionKey));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"2024.10", "2024.9", "2023.5.1", ""}));

    // One row per four-part version, oldest first; a later row of a version replaces the first.
    std::vector<ZTL::Product> rows = {
        ZT::test::TestDatabase::makeProduct(kId, "2.0", 1),
        ZT::test::TestDatabase::makeProduct(kId, "1.5", 1),
        ZT::test::TestDatabase::makeProduct(kId, "2.0.0.0", 0),
    };
    const auto byVersion = ZT::ProductVersionOrder::rowsByVersion(rows);
    ASSERT_EQ(byVersion.size(), 2u);
    EXPECT_EQ(byVersion.begin()->second.version, "1.5");
    EXPECT_EQ(byVersion.rbegin()->second.installState, 0);
}

// ---- The upgrade rules ----

struct StoredRow {
    const char* version;
    // 1 for installed, 0 for a row that is kept after the product was uninstalled.
    int32_t state;
    const char* buildstamp;
};

// The first two outcomes write a row and send an event. The last two leave the stored rows as they
// were and send nothing.
enum class Outcome { kNewRow, kOverwritten, kNoOp, kNewerInstalled };

struct UpgradeCase {
    const char* name;
    // Added in this order, which lets a case put the row that should be chosen first or last.
    std::vector<StoredRow> stored;
    const char* version;
    const char* upgrade;  // empty: no "upgrade" key
    const char* buildstamp;
    Outcome outcome;
    // The versions stored afterwards, sorted as text; for an overwrite, the replaced row's
    // version is gone.
    std::vector<std::string> versionsAfter;
    const char* logged;  // a line the rule logs, or empty
};

// Lets GoogleTest print a failing case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const UpgradeCase& c) {
    return out << c.name;
}

class UpgradeRulesTest : public CatalogueFixture,
                         public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(UpgradeRulesTest, StoredRowsAndIncomingVersionDecideTheWrite) {
    const UpgradeCase& c = GetParam();
    // Keeps the rows as addProduct() returns them, so their database ids can be compared with the
    // row found afterwards.
    std::vector<ZTL::Product> before;
    for (const StoredRow& row : c.stored) {
        ZTL::Product product = ZT::test::TestDatabase::makeProduct(kId, row.version, row.state);
        product.buildstamp = row.buildstamp;
        before.push_back(database->addProduct(product));
    }
    TesselProductData incoming = record(kId, c.version);
    // An empty text in the table means that the key is not set at all, which is not the same as
    // setting it to an empty value.
    if (*c.upgrade != '\0') {
        incoming.data.SetValue(ZTL::kProductInstallPolicy_upgrade, c.upgrade);
    }
    if (*c.buildstamp != '\0') {
        incoming.data.SetValue(ZTL::kProductBuildstampKey, c.buildstamp);
    }

    // Opened after the stored rows are in place, so it captures the registration only.
    Log4CppCapture log("products");
    onDb([&] { controller->addOrUpdateProduct(incoming, {"/opt/tool/bin"}); });

    std::vector<ZTL::Product> after = rowsOf(kId);
    std::vector<std::string> versions;
    for (const ZTL::Product& row : after) {
        versions.push_back(row.version);
    }
    // The order in which rows are read is not part of the rule, so both sides are compared sorted.
    std::sort(versions.begin(), versions.end());
    EXPECT_EQ(versions, c.versionsAfter);
    // Searches for a part of the log, so a case may give just the beginning of a line.
    if (*c.logged != '\0') {
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
    }

    const bool written = c.outcome == Outcome::kNewRow || c.outcome == Outcome::kOverwritten;
    EXPECT_EQ(events->names(), written ? std::vector<std::string>{kRegistered}
                                       : std::vector<std::string>{});
    if (c.outcome == Outcome::kNewRow) {
        // A new row leaves all the stored ones beside it. An overwrite is recognised further down
        // by its database id.
        EXPECT_EQ(after.size(), before.size() + 1);
    }
    if (written) {
        ZTL::Product row;
        // Reads installed rows only, so overwriting an uninstalled row must also have set it to
        // installed.
        ASSERT_TRUE(ZTL::DbReader::GetProductByIdAndVersion(
            kId, c.version, row, database->db(),
            ZTL::DbReader::ProductRead().installedOnly().prepared()));
        EXPECT_EQ(row.installState, 1);
        EXPECT_FALSE(row.installedDateTime.empty());
        // The row ends up with exactly the paths passed in.
        EXPECT_EQ(database->storedFilePaths(static_cast<int64_t>(row.GetDatabaseID())),
                  std::vector<std::string>{"/opt/tool/bin"});
        if (c.outcome == Outcome::kOverwritten) {
            // Overwritten in place: the id is one of the stored rows'.
            EXPECT_TRUE(std::any_of(before.begin(), before.end(), [&](const ZTL::Product& p) {
                return p.GetDatabaseID() == row.GetDatabaseID();
            }));
        }
    } else {
        EXPECT_EQ(after.size(), before.size());
        // Rows are compared by position. The cases that write nothing store a single row each, so
        // the order of reading does not matter.
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].installState, before[i].installState);
            EXPECT_EQ(after[i].buildstamp, before[i].buildstamp);
        }
    }
}

// Some cases traced: with 2.0 and 2.1 stored, 2.2 takes over the row of 2.1, the highest, and
// leaves 2.0 and 2.2. An installed 2.6 blocks 2.5, while an uninstalled 2.1 gives way to 2.0. With
// the upgrade pattern "1.*" an installed 3.0 is no match, so 2.0 gets a row of its own. The
// function at the end turns the case name into the test name, so names have to be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, UpgradeRulesTest,
    ::testing::Values(
        UpgradeCase{"NoRowsRegistersANewRow", {}, "2.0", "", "", Outcome::kNewRow, {"2.0"}, ""},
        UpgradeCase{"SameBuildstampWhileInstalledIsANoOp",
                    {{"2.0", 1, "b1"}}, "2.0", "", "b1", Outcome::kNoOp, {"2.0"},
                    "Product com.example.tool v. 2.0 already added, no-op."},
        UpgradeCase{"SameBuildstampWhileUninstalledOverwrites",
                    {{"2.0", 0, "b1"}}, "2.0", "", "b1", Outcome::kOverwritten, {"2.0"}, ""},
        UpgradeCase{"AnotherBuildstampOverwrites",
                    {{"2.0", 1, "b1"}}, "2.0", "", "b2", Outcome::kOverwritten, {"2.0"}, ""},
        UpgradeCase{"EmptyBuildstampsOverwrite",
                    {{"2.0", 1, ""}}, "2.0", "", "", Outcome::kOverwritten, {"2.0"}, ""},
        UpgradeCase{"UninstalledNewerRowIsOverwrittenByAnOlderVersion",
                    {{"2.1", 0, ""}}, "2.0", "", "", Outcome::kOverwritten, {"2.0"}, ""},
        UpgradeCase{"InstalledNewerRowInTheDot5RangeBlocks",
                    {{"2.6", 1, ""}}, "2.5", "2.0-2.4", "", Outcome::kNewerInstalled, {"2.6"},
                    "Newer version of this product in same licensing range already installed; "
                    "must be unintalled before older version can be installed."},
        UpgradeCase{"RowOutsideThePatternAndRangeStaysBeside",
                    {{"3.0", 1, ""}}, "2.0", "1.*", "", Outcome::kNewRow, {"2.0", "3.0"}, ""},
        UpgradeCase{"TwoMatchesOverwriteTheHighest",
                    {{"2.0", 1, ""}, {"2.1", 1, ""}}, "2.2", "", "", Outcome::kOverwritten,
                    {"2.0", "2.2"},
                    "Unexpected upgrade logic - found 2 valid upgrade matches for "
                    "com.example.tool v. 2.2"},
        // Overwriting the highest here would leave two rows of 2.1.
        UpgradeCase{"TwoMatchesOverwriteTheExactOne",
                    {{"2.2", 0, ""}, {"2.1", 0, ""}}, "2.1", "", "", Outcome::kOverwritten,
                    {"2.1", "2.2"}, "Unexpected upgrade logic - found 2 valid upgrade matches"}),
    [](const ::testing::TestParamInfo<UpgradeCase>& info) { return info.param.name; });

class RegistrationTest : public CatalogueFixture {};

TEST_F(RegistrationTest, BadRecordsAndPathsWriteNothing) {
    // The type is missing or unknown in the first two cases. In the others the path is relative,
    // is empty or has a part that is "..", "." or empty. The last case also has a good path, which
    // shows that one bad path refuses the whole registration.
    struct Case {
        TesselProductData record;
        std::vector<std::string> paths;
        const char* message;
    } const cases[] = {
        {record(kId, "1.0", ""), {}, "missing type info"},
        {record(kId, "1.0", "7"), {}, "missing type info"},
        {record(kId, "1.0"), {"relative/file"}, "invalid file path"},
        {record(kId, "1.0"), {"/opt/tool/../../etc"}, "invalid file path"},
        {record(kId, "1.0"), {"/opt/tool/./bin"}, "invalid file path"},
        {record(kId, "1.0"), {"/opt//tool"}, "invalid file path"},
        {record(kId, "1.0"), {"/opt/tool", ""}, "invalid file path"},
    };
    for (const Case& c : cases) {
        std::string message;
        // errorKeyOf() gives back the key of the exception and fills in its message, so both can
        // be checked for each case.
        EXPECT_EQ(errorKeyOf([&] { controller->addOrUpdateProduct(c.record, c.paths); }, &message),
                  ProductException::kBadParams);
        EXPECT_EQ(message, c.message);
    }
    // Checked once after the loop, since no case may leave anything behind.
    EXPECT_EQ(database->rowCount("ZTL_Product"), 0u);
    EXPECT_EQ(database->rowCount("ZTL_ProductFile"), 0u);
    EXPECT_TRUE(events->names().empty());

    // A folder's trailing divider is one place still.
    onDb([&] { controller->addOrUpdateProduct(record(kId, "1.0"), {"/opt/tool/"}); });
    // The trailing slash is accepted although an empty part within a path, as in "/opt//tool", is
    // not.
    EXPECT_EQ(database->rowCount("ZTL_ProductFile"), 1u);
}

TEST_F(RegistrationTest, ANewProductCreatesItsSuiteAndLinksIt) {
    TesselProductData incoming = record("com.example.suite.tool", "2.0");
    // No such suite is stored yet, so these three values are all there is to build its row from.
    incoming.data.SetValue(ZTL::kSuiteIdentifierKey, "com.example.suite");
    incoming.data.SetValue(ZTL::kSuiteVersionKey, "5.0");
    incoming.data.SetValue(ZTL::kSuiteDisplayNameKey, "Example Suite");

    Log4CppCapture log("products");
    onDb([&] { controller->addOrUpdateProduct(incoming, {}); });
    EXPECT_EQ(log.count("Creating suitecom.example.suite v. 5.0"), 1u);

    const auto suites = rowsOf("com.example.suite");
    ASSERT_EQ(suites.size(), 1u);
    // The suite is stored as a product row of its own, told apart by its type.
    EXPECT_EQ(suites[0].productType, ZTL::Product::kSuiteType);
    EXPECT_EQ(suites[0].installState, 1);
    EXPECT_EQ(suites[0].displayName, "Example Suite");
    const auto products = rowsOf("com.example.suite.tool");
    ASSERT_EQ(products.size(), 1u);
    // A link is a pair of database ids, the suite first and the product second.
    EXPECT_EQ(database->storedSuiteLinks(),
              (std::vector<std::pair<int64_t, int64_t>>{
                  {static_cast<int64_t>(suites[0].GetDatabaseID()),
                   static_cast<int64_t>(products[0].GetDatabaseID())}}));
    // Two rows were written but only the product is announced; creating the suite sends no event.
    EXPECT_EQ(events->names(), std::vector<std::string>{kRegistered});

    // Registered again without suite keys: detached, and the suite fields cleared.
    incoming = record("com.example.suite.tool", "2.1");
    onDb([&] { controller->addOrUpdateProduct(incoming, {}); });
    const auto updated = rowsOf("com.example.suite.tool");
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].version, "2.1");
    EXPECT_TRUE(updated[0].suiteIdentifier.empty());
    EXPECT_TRUE(updated[0].suiteVersion.empty());
    EXPECT_TRUE(updated[0].suiteDisplayName.empty());
    // The link lives in a table of its own, so it has to go as well as the fields on the product
    // row.
    EXPECT_TRUE(database->storedSuiteLinks().empty());
}

TEST_F(RegistrationTest, SuiteIsChosenByMinimumVersionOrCreated) {
    // Suites 3.0 and 1.0 are stored and the record asks for 3.5. With a minimum of 2.0 the stored
    // 3.0 qualifies and is raised to 3.5, which leaves 1.0 and 3.5. With a minimum of 4.0 neither
    // qualifies, so 3.5 is added beside them, even though 3.5 is itself below that minimum.
    struct Case {
        const char* minimum;
        std::vector<std::string> suiteVersionsAfter;
        const char* linkedVersion;
        // The same in both cases: a suite that is newly created carries the address of the stored
        // 3.0 too.
        const char* linkedUrl;
    } const cases[] = {
        {"2.0", {"1.0", "3.5"}, "3.5", "https://example.com/three"},
        {"4.0", {"1.0", "3.0", "3.5"}, "3.5", "https://example.com/three"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minimum);
        // Both cases share one database, so the rows of the first are cleared before the second.
        // Links go before the products they refer to.
        database->db().Exec("DELETE FROM ZTL_ProductSuite; DELETE FROM ZTL_Product;");
        ZTL::Product three = ZT::test::TestDatabase::makeProduct("com.example.suite", "3.0", 0,
                                                                 ZTL::Product::kSuiteType);
        // Only 3.0 gets this address, so finding it on the linked suite shows which stored row it
        // came from.
        three.productUrl = "https://example.com/three";
        database->addProduct(three);
        database->addProduct("com.example.suite", "1.0", 0, ZTL::Product::kSuiteType);

        TesselProductData incoming = record("com.example.suite.tool", "1.0");
        incoming.data.SetValue(ZTL::kSuiteIdentifierKey, "com.example.suite");
        incoming.data.SetValue(ZTL::kSuiteVersionKey, "3.5");
        incoming.data.SetValue(ZTL::kMinimumSuiteVersionKey, c.minimum);
        onDb([&] { controller->addOrUpdateProduct(incoming, {}); });

        std::vector<std::string> versions;
        for (const ZTL::Product& row : rowsOf("com.example.suite")) {
            versions.push_back(row.version);
        }
        std::sort(versions.begin(), versions.end());
        EXPECT_EQ(versions, c.suiteVersionsAfter);

        ZTL::Product linked;
        const auto product = rowsOf("com.example.suite.tool");
        ASSERT_EQ(product.size(), 1u);
        // The suite is found through the stored link, not by its identifier, so a link to the
        // wrong row would show here.
        ASSERT_TRUE(ZTL::DbReader::GetSuiteForProduct(
            static_cast<int64_t>(product[0].GetDatabaseID()), linked, database->db(), true));
        EXPECT_EQ(linked.version, c.linkedVersion);
        // Both stored suites were uninstalled; the one the product is linked to must be installed
        // afterwards.
        EXPECT_EQ(linked.installState, 1);
        EXPECT_EQ(linked.productUrl, c.linkedUrl);
    }
}

TEST_F(RegistrationTest, TheCorrectedProductIsStoredUnderItsDisplayName) {
    onDb([&] {
        controller->addOrUpdateProduct(
            record(ZT::ProductController::kCorrectedNameIdentifier, "1.0"), {});
    });
    const auto rows = rowsOf(ZT::ProductController::kCorrectedNameIdentifier);
    ASSERT_EQ(rows.size(), 1u);
    // The expected name is the controller's own constant, so the test still holds if that text
    // changes.
    EXPECT_EQ(rows[0].displayName, ZT::ProductController::kCorrectedDisplayName);
}

// One way to make a registration fail inside its transaction.
struct WriteFailure {
    const char* name;
    // SQL run just before the registration, which makes one chosen statement or the commit fail.
    const char* setup;
    bool storedFirst;  // an installed 1.0 is stored, so 2.0 takes the update path
    // Names the failing step and, in most cases, ends with the database's own error text.
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const WriteFailure& c) {
    return out << c.name;
}

class FailedWriteTest : public CatalogueFixture,
                        public ::testing::WithParamInterface<WriteFailure> {};

// A failed write or commit rolls the whole registration back and announces nothing.
TEST_P(FailedWriteTest, LeavesNoRowsAndSendsNoEvent) {
    const WriteFailure& c = GetParam();
    ZTL::Product stored;
    if (c.storedFirst) {
        // With 1.0 installed, 2.0 has to update a row instead of inserting one. Its file path is
        // stored too, so that a lost path would be noticed after the rollback.
        stored = database->addProduct(kId, "1.0", 1);
        database->addFilePaths(stored, {"/opt/tool/one"});
    }
    // SQLite checks foreign keys only where a connection has turned this on. Without it the commit
    // cases would not fail.
    ASSERT_EQ(database->db().Exec("PRAGMA foreign_keys = ON;"), 0);
    // Runs after the stored row is in, so the triggers act on the registration alone.
    ASSERT_EQ(database->db().Exec(c.setup), 0);

    TesselProductData incoming = record(kId, "2.0");
    // The suite is new in each case, which gives the rollback a second row to undo besides the
    // product's.
    incoming.data.SetValue(ZTL::kSuiteIdentifierKey, "com.example");
    incoming.data.SetValue(ZTL::kSuiteVersionKey, "1.0");
    std::string message;
    EXPECT_EQ(errorKeyOf([&] { controller->addOrUpdateProduct(incoming, {"/opt/tool/two"}); },
                         &message),
              ProductException::kWriteError);
    EXPECT_EQ(message, c.message);

    const auto rows = rowsOf(kId);
    // ASSERT, because rows[0] is read below when a row was stored first.
    ASSERT_EQ(rows.size(), c.storedFirst ? 1u : 0u);
    if (c.storedFirst) {
        EXPECT_EQ(rows[0].version, "1.0");
        // The paths of the stored row must be the old ones, without "/opt/tool/two".
        EXPECT_EQ(database->storedFilePaths(static_cast<int64_t>(stored.GetDatabaseID())),
                  std::vector<std::string>{"/opt/tool/one"});
    }
    EXPECT_TRUE(rowsOf("com.example").empty()) << "the suite row rolls back too";
    EXPECT_TRUE(database->storedSuiteLinks().empty());
    EXPECT_TRUE(events->names().empty());
}

// RAISE(ABORT, 'refused') makes the statement itself fail, and "refused" is the error text that
// some messages repeat. The commit cases work differently: the trigger adds a reference to product
// -1, which does not exist, but as the constraint is deferred the statement succeeds and the error
// appears only at the commit. That tests the rollback after every write has gone through.
INSTANTIATE_TEST_SUITE_P(
    Table, FailedWriteTest,
    ::testing::Values(
        WriteFailure{"FilePathsOfANewRow",
                     "CREATE TRIGGER fail_files BEFORE INSERT ON ZTL_ProductFile "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                     false,
                     "ZTL::DbWriter::SaveProductFilePaths(productPersistable, "
                     "productFilesToRegister)"},
        WriteFailure{"SuiteLinkOfANewRow",
                     "CREATE TRIGGER fail_links BEFORE INSERT ON ZTL_ProductSuite "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                     false, "ZTL::DbWriter::SetSuiteRelations(dbSuite, productVector): refused"},
        WriteFailure{"CommitOfANewRow",
                     "CREATE TABLE commit_guard (ref INTEGER REFERENCES ZTL_Product(product_id) "
                     "DEFERRABLE INITIALLY DEFERRED);"
                     "CREATE TRIGGER guard_insert AFTER INSERT ON ZTL_Product "
                     "BEGIN INSERT INTO commit_guard VALUES (-1); END;",
                     false, "commit: FOREIGN KEY constraint failed"},
        WriteFailure{"UpdateOfAStoredRow",
                     "CREATE TRIGGER fail_update BEFORE UPDATE ON ZTL_Product "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                     true, "ZTL::DbWriter::Update(dbProductToUpdate): refused"},
        WriteFailure{"CommitOfAnUpdate",
                     "CREATE TABLE commit_guard (ref INTEGER REFERENCES ZTL_Product(product_id) "
                     "DEFERRABLE INITIALLY DEFERRED);"
                     "CREATE TRIGGER guard_update AFTER UPDATE ON ZTL_Product "
                     "BEGIN INSERT INTO commit_guard VALUES (-1); END;",
                     true, "commit: FOREIGN KEY constraint failed"}),
    [](const ::testing::TestParamInfo<WriteFailure>& info) { return info.param.name; });

}  // namespace
