/*
 * Runs primeMasterProductSet against test databases and checks the outcome in the stored rows, the
 * suite links, the recorded set version and the captured log. The first test takes an already
 * primed database and primes it again to show that a repeat run changes nothing. The fixture tests
 * sign a small product set with their own key, write it out as the external master set, then build
 * a controller and prime; the last one writes no set. The key has to be installed and the set
 * written before priming reads them.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

#include "foundation/SignedJson.h"
#include "service/catalogue/ProductController.h"
#include "service/database/DbReader.h"
#include "service/database/Product.h"
#include "service/database/Properties.h"
#include "testing/FakeSignedSession.h"
#include "testing/Log4CppCapture.h"
#include "testing/PrimedProductDatabase.h"
#include "testing/TestDatabase.h"

using ZT::ProductController;
using ZT::test::Log4CppCapture;
using ZT::test::PrimedProductDatabase;
using ZT::test::SessionSigningKey;
using ZT::test::TestDatabase;

namespace {

std::vector<ZTL::Product> allRows(TestDatabase& database) {
    std::vector<ZTL::Product> rows;
    ZTL::DbReader::GetAllProducts(rows, database.db(), ZTL::DbReader::ProductRead().prepared());
    return rows;
}

// Expects exactly one row for the identifier, but the check isn't fatal: with no row the caller
// goes on with a default Product, and with several it gets the first.
ZTL::Product rowOf(TestDatabase& database, const std::string& identifier) {
    std::vector<ZTL::Product> rows;
    ZTL::DbReader::GetProductsByIdentifier(identifier, rows, database.db(),
                                           ZTL::DbReader::ProductRead().prepared());
    EXPECT_EQ(rows.size(), 1u) << identifier;
    return rows.empty() ? ZTL::Product() : rows.front();
}

// The result of getValue is ignored, so a version that was never recorded reads as an empty
// string.
std::string storedSetVersion(TestDatabase& database) {
    std::string value;
    ZTL::Properties(database.db()).getValue(ProductController::kMasterSetVersionProperty, value);
    return value;
}

TEST(PrimingTest, AFreshDatabaseGetsEveryProductOnceThenNothingMore) {
    // The capture has to exist before the primed database, because building that database already
    // runs the priming whose messages are counted below.
    Log4CppCapture log("products");
    PrimedProductDatabase primed;
    TestDatabase& database = primed.database();

    const std::vector<ZTL::Product> rows = allRows(database);
    ASSERT_EQ(rows.size(), 49u);
    std::map<int64_t, ZTL::Product> byId;
    std::set<std::string> topLevel;
    for (const ZTL::Product& row : rows) {
        EXPECT_EQ(row.installState, -1) << row.identifier;
        // Keyed by database id because stored links are pairs of ids, the suite first and the
        // member second.
        byId[static_cast<int64_t>(row.GetDatabaseID())] = row;
        if (row.productType == ZTL::Product::kSuiteType) {
            topLevel.insert(row.identifier);
        }
    }
    // Every member of a top-level suite is linked to that suite, and no other product is.
    size_t expectedLinks = 0;
    // The expected count comes from the rows themselves: a row counts when its type is 1 and its
    // suite identifier names one of the top-level suites collected above.
    for (const ZTL::Product& row : rows) {
        expectedLinks += row.productType == 1 && topLevel.count(row.suiteIdentifier) ? 1 : 0;
    }
    const auto links = database.storedSuiteLinks();
    EXPECT_EQ(links.size(), expectedLinks);
    // Pinning the derived number keeps the comparison from passing with zero links on both sides.
    EXPECT_EQ(expectedLinks, 31u);
    for (const auto& link : links) {
        EXPECT_EQ(byId[link.second].suiteIdentifier, byId[link.first].identifier);
        EXPECT_EQ(byId[link.first].productType, ZTL::Product::kSuiteType);
    }
    EXPECT_EQ(log.count("Adding placeholder products [count=49]"), 1u);
    EXPECT_EQ(log.count("Final count of products added [=49]"), 1u);
    EXPECT_EQ(log.count("Applying SKN legacy correction"), 1u);
    EXPECT_EQ(rowOf(database, "com.tarnby.skarn.looks").legacyProductId, 29);
    EXPECT_EQ(storedSetVersion(database), "2022.6.2");

    // The next start-up adds nothing, links nothing and leaves the correction alone.
    ASSERT_EQ(database.db().Exec("UPDATE ZTL_Product SET legacy_product_id = 5 WHERE identifier = "
                                 "'com.tarnby.skarn.looks';"),
              0);
    // Drops the messages of the first run, so that the counts below cover the second one alone.
    log.clear();
    primed.controller().primeMasterProductSet();
    EXPECT_EQ(log.count("Master product set already primed @ v:2022.6.2"), 1u);
    EXPECT_EQ(log.count("Final count of products added [=0]"), 1u);
    EXPECT_FALSE(log.contains("Applying SKN legacy correction"));
    EXPECT_EQ(allRows(database).size(), 49u);
    EXPECT_EQ(database.storedSuiteLinks(), links);
    // The 5 written by hand survives; had the correction run again, the id would be 29.
    EXPECT_EQ(rowOf(database, "com.tarnby.skarn.looks").legacyProductId, 5);
}

// A master set of our own over a database of our own.
class CustomSetPrimingTest : public ::testing::Test {
  protected:
    // The verify key is static state shared by the whole process, so it must be the public half of
    // _key before a set signed with _key can be accepted.
    void SetUp() override { Plenora::SignedJsonVerifyKey::set(_key.publicKeyPem()); }
    void TearDown() override { Plenora::SignedJsonVerifyKey::set(""); }

    // All values are passed as strings. Type "0" makes a suite and "1" a member, and
    // suite_identifier is left out altogether when no suite is given.
    static ZTL::ProductData entry(const std::string& identifier, const std::string& type,
                                  const std::string& suite = "") {
        ZTL::ProductData data;
        data.SetValue("identifier", identifier);
        data.SetValue("version", "3.0");
        data.SetValue("product_type", type);
        data.SetValue("display_name", identifier);
        data.SetValue("install_state", "-1");
        data.SetValue("legacy_product_id", "7");
        if (!suite.empty()) {
            data.SetValue("suite_identifier", suite);
        }
        return data;
    }
    void useSet(const std::vector<ZTL::ProductData>& products) {
        PrimedProductDatabase::writeExternalMasterSet(
            PrimedProductDatabase::signedMasterSet(_key, products, "2022.7.1"));
    }

    SessionSigningKey _key{1024};
};

// Version 2.5 is neither the first nor the last suite row inserted, so linking by insertion order
// would fail here.
TEST_F(CustomSetPrimingTest, NewMembersLinkToTheHighestStoredVersionOfATopLevelSuite) {
    TestDatabase database;
    database.addProduct("com.example.suite", "1.0", 1, ZTL::Product::kSuiteType);
    const ZTL::Product highest =
        database.addProduct("com.example.suite", "2.5", 1, ZTL::Product::kSuiteType);
    database.addProduct("com.example.suite", "2.0", -1, ZTL::Product::kSuiteType);
    database.addProduct("com.example.suite.stored", "1.0", 1, ZTL::Product::kMemberType);
    // The suite and the stored member are offered as version 3.0 yet add no row, since a stored
    // identifier is enough to skip them. The repeated new member is added once, and the orphan is
    // added without a link because its suite isn't stored. Four stored rows plus these two make
    // six.
    useSet({entry("com.example.suite", "0"), entry("com.example.suite.new", "1", "com.example.suite"),
            entry("com.example.suite.stored", "1", "com.example.suite"),
            entry("com.example.orphan", "1", "com.example.elsewhere"),
            entry("com.example.suite.new", "1", "com.example.suite")});

    ProductController controller(&database.db());
    controller.primeMasterProductSet();

    const ZTL::Product added = rowOf(database, "com.example.suite.new");
    EXPECT_EQ(database.storedSuiteLinks(),
              (std::vector<std::pair<int64_t, int64_t>>{
                  {static_cast<int64_t>(highest.GetDatabaseID()),
                   static_cast<int64_t>(added.GetDatabaseID())}}));
    EXPECT_EQ(rowOf(database, "com.example.orphan").installState, -1);
    EXPECT_EQ(allRows(database).size(), 6u);
}

// The cases sit on both sides of the limit: 1.0.5 still gets id 29, while 1.0.6 keeps 7. The
// corrected product isn't in the custom set, so its id can't come from there.
TEST_F(CustomSetPrimingTest, TheLegacyCorrectionAppliesBelowVersion106) {
    useSet({entry("com.example.one", "0")});
    struct Case {
        const char* stored;  // null: never primed
        int32_t legacyId;
    } const cases[] = {{nullptr, 29}, {"1.0.5", 29}, {"0.9", 29}, {"1.0.6", 7}, {"2022.6.2", 7}};
    int n = 0;
    for (const Case& c : cases) {
        // Each case needs its own database file, as priming records 2022.7.1 and would otherwise
        // decide the next case.
        TestDatabase database("legacy" + std::to_string(n++) + ".db");
        database.addProduct("com.tarnby.skarn.looks", "5.1.0", 1);
        ASSERT_EQ(database.db().Exec(
                      "UPDATE ZTL_Product SET legacy_product_id = 7;"),
                  0);
        if (c.stored != nullptr) {
            ZTL::Properties(database.db())
                .setValue(ProductController::kMasterSetVersionProperty, c.stored);
        }
        ProductController controller(&database.db());
        controller.primeMasterProductSet();
        EXPECT_EQ(rowOf(database, "com.tarnby.skarn.looks").legacyProductId, c.legacyId)
            << (c.stored ? c.stored : "none");
        EXPECT_EQ(storedSetVersion(database), "2022.7.1");
    }
}

// The trigger rejects only the second of three entries, so the first is stored and the third is
// never reached.
TEST_F(CustomSetPrimingTest, AFailedInsertStopsWithoutRecordingTheVersion) {
    TestDatabase database;
    ASSERT_EQ(database.db().Exec("CREATE TRIGGER refuse BEFORE INSERT ON ZTL_Product "
                                 "WHEN NEW.identifier = 'com.example.two' "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              0);
    useSet({entry("com.example.one", "0"), entry("com.example.two", "1", "com.example.one"),
            entry("com.example.three", "1", "com.example.one")});
    ProductController controller(&database.db());
    Log4CppCapture log("products");
    try {
        controller.primeMasterProductSet();
        FAIL() << "priming went on";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't initialize database");
    }
    EXPECT_EQ(log.countAt(log4cpp::Priority::CRIT,
                          "Can't initialize database - Product Data insertion failed for "
                          "com.example.two"),
              1u);
    EXPECT_EQ(storedSetVersion(database), "");
    std::string notes;
    EXPECT_FALSE(ZTL::Properties(database.db())
                     .getValue(ProductController::kMasterSetReleaseNotesProperty, notes));
    // No transaction: the row written first stays, and the next start-up adds the rest.
    EXPECT_EQ(allRows(database).size(), 1u);
    ASSERT_EQ(database.db().Exec("DROP TRIGGER refuse;"), 0);
    // The same controller can retry. The suite is already stored by the failed run, so only its
    // two members are inserted, and both are linked to it.
    controller.primeMasterProductSet();
    EXPECT_EQ(allRows(database).size(), 3u);
    EXPECT_EQ(database.storedSuiteLinks().size(), 2u) << "new members of the stored suite";
    EXPECT_EQ(storedSetVersion(database), "2022.7.1");
}

TEST_F(CustomSetPrimingTest, WithoutASetNothingIsAddedButTheVersionIsRecorded) {
    TestDatabase database;
    ProductController controller(&database.db());  // the built-in set fails with the test key
    // Makes sure the empty table below results from having no products to add.
    ASSERT_TRUE(controller.masterProducts().empty());
    controller.primeMasterProductSet();
    EXPECT_EQ(database.rowCount("ZTL_Product"), 0u);
    // With no set to supply a version, the program's own version is recorded instead.
    EXPECT_EQ(storedSetVersion(database), ZT::Version().GetLegacyVersionString());
}

}  // namespace
