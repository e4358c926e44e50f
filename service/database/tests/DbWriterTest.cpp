/*
 * Runs each DbWriter call against a scratch TestDatabase and then reads the tables back, through
 * DbReader or through the fixture's own row, link and path queries. Every test builds its own
 * TestDatabase, so the ids and row counts it expects depend only on the rows it added itself.
 * Failures are provoked by a trigger that refuses chosen inserts, by records that have no database
 * id, or by dropping the table. A log capture is opened just before the calls it watches, because
 * the tests count exact lines.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "service/database/Database.h"
#include "service/database/DatabaseTransaction.h"
#include "service/database/DbReader.h"
#include "service/database/DbWriter.h"
#include "service/database/Product.h"
#include "testing/Log4CppCapture.h"
#include "testing/TestDatabase.h"

using ZT::test::Log4CppCapture;
using ZT::test::TestDatabase;
using ZTL::Database;
using Priority = log4cpp::Priority;
using ZTL::Product;
using Links = std::vector<std::pair<int64_t, int64_t>>;
namespace DbReader = ZTL::DbReader;
namespace DbWriter = ZTL::DbWriter;

namespace {

// Gives the id in the signed form that Links pairs and the readers' int64_t parameters use. It
// doesn't check that an id is set, so pass stored products.
int64_t databaseIdOf(const Product& product) {
    return static_cast<int64_t>(product.GetDatabaseID());
}

// Makes inserts into the table fail for rows whose column holds the value.
void refuseInsert(Database& db, const std::string& table, const std::string& column,
                  const std::string& value) {
    // The value is joined into the SQL as it stands, so text must bring its own single quotes
    // while an id goes in bare. The trigger is named after the table, which allows one refusal for
    // each table in a database. ABORT undoes only the statement that hit it; earlier statements
    // and an open transaction survive, and the tests on partial writes depend on that.
    ASSERT_EQ(
        db.Exec("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table + " WHEN NEW." +
                column + " = " + value + " BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
        0);
}

// Starts from a blank record that carries only the id, so any other value seen in the result came
// from the row. A failed read is reported with EXPECT, since ASSERT can't be used in a function
// that returns a value, and the blank record is returned.
Product readBack(Database& db, const Product& product) {
    Product stored;
    stored.SetDatabaseID(product.GetDatabaseID());
    EXPECT_TRUE(DbReader::Read(stored, db));
    return stored;
}

// Every path is different and numbered in order (a count of 2 gives file0 and file1), so comparing
// whole lists reveals a lost, repeated or swapped chunk.
std::vector<std::string> numberedPaths(size_t count) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < count; ++i) {
        paths.push_back("/opt/Tarnby/file" + std::to_string(i));
    }
    return paths;
}

}  // namespace

TEST(DbWriterRecords, CreateStoresEveryColumn) {
    TestDatabase t;
    Product product = TestDatabase::makeProduct("com.tarnby.halcyon", "26.5.1", 2, 1);
    // The quotes here and in the uuid below would break the statement if values were pasted into
    // its text; they have to come back unchanged.
    product.productUrl = "https://example.com/p?a='1'";
    product.productVisibility = 3;
    product.legacyProductId = 77;
    product.suiteIdentifier = "com.tarnby.suite";
    product.upgradeAvailable = true;
    product.upgradeManifestVersion = "27.0";
    product.updateManifestUuid = "uuid\"1";
    ASSERT_TRUE(DbWriter::Create(product, t.db()));
    // Create writes the new id into the record it was given. Zero is ruled out separately, because
    // HasDatabaseID alone doesn't show which id was set.
    ASSERT_TRUE(product.HasDatabaseID());
    EXPECT_NE(product.GetDatabaseID(), 0u);

    const Product stored = readBack(t.db(), product);
    // Walking GetKeys instead of naming fields means a newly added key is compared too. The key is
    // printed on a mismatch.
    for (const auto& key : product.GetKeys()) {
        EXPECT_EQ(stored.GetValue(key), product.GetValue(key)) << key;
    }
    // The short form is what the row holds.
    EXPECT_EQ(stored.version, "26.005");

    // A second record gets the next id.
    Product second = TestDatabase::makeProduct("com.tarnby.b", "1");
    ASSERT_TRUE(DbWriter::Create(second, t.db()));
    EXPECT_EQ(second.GetDatabaseID(), product.GetDatabaseID() + 1);

    // Set up only after the two good inserts, and it matches just this identifier, so the failure
    // below comes from the database and not from the record.
    refuseInsert(t.db(), "ZTL_Product", "identifier", "'com.tarnby.refused'");
    Log4CppCapture log("ztl");
    Product refused = TestDatabase::makeProduct("com.tarnby.refused", "1");
    EXPECT_FALSE(DbWriter::Create(refused, t.db()));
    // A failed Create must leave the record without an id; otherwise a later Update or Delete
    // would accept it as stored.
    EXPECT_FALSE(refused.HasDatabaseID());
    EXPECT_EQ(log.countAt(Priority::ERROR, "Create persistable failed."), 1u);
}

TEST(DbWriterRecords, UpdateAndDeleteNeedARow) {
    TestDatabase t;
    Product stored = t.addProduct("com.tarnby.a", "1.0", 1);

    Log4CppCapture log("ztl");
    // Shares its identifier with the stored row but has no id. The row count and the unchanged
    // version 1.0 below show that rows are matched by id and never by identifier.
    Product unsaved = TestDatabase::makeProduct("com.tarnby.a", "9.9", 3);
    EXPECT_FALSE(DbWriter::Update(unsaved, t.db()));
    EXPECT_FALSE(DbWriter::Delete(unsaved, t.db()));
    EXPECT_EQ(log.countAt(Priority::ERROR, "persistable: update has missing db id"), 1u);
    EXPECT_EQ(log.countAt(Priority::ERROR, "persistable: missing database ID for deletion"), 1u);
    EXPECT_EQ(t.rowCount("ZTL_Product"), 1u);
    EXPECT_EQ(readBack(t.db(), stored).version, "1.0");

    // The same record object is changed and written again; its id, set when it was stored, selects
    // the row.
    stored.version = "1.1";
    stored.installState = 3;
    ASSERT_TRUE(DbWriter::Update(stored, t.db()));
    const Product updated = readBack(t.db(), stored);
    EXPECT_EQ(updated.version, "1.1");
    EXPECT_EQ(updated.installState, 3);

    ASSERT_TRUE(DbWriter::Delete(stored, t.db()));
    EXPECT_EQ(t.rowCount("ZTL_Product"), 0u);
}

TEST(DbWriterRecords, IdsAbove32BitsSurviveEveryPath) {
    TestDatabase t;
    Database& db = t.db();
    // Larger than 2^32 = 4294967296. If any step cut the id to 32 bits it would become 705032704,
    // and the comparisons below would fail.
    const int64_t bigId = 5000000000;
    // Inserted by hand because Create leaves the choice of id to the database. Exec answers 101 on
    // success when given an SqlStatement, but 0 when given plain text.
    ASSERT_EQ(db.Exec(ZTL::SqlStatement{
                  "INSERT INTO ZTL_Product (product_id, product_type, identifier, version, "
                  "version_maj, version_min, display_name, install_state) "
                  "VALUES (?, 0, 'com.tarnby.suite', '1', 1, 0, 'suite', 1)",
                  {std::to_string(bigId)}}),
              101);
    Product suite;
    suite.SetDatabaseID(bigId);
    ASSERT_TRUE(DbReader::Read(suite, db));
    EXPECT_EQ(suite.GetValue("product_id"), "5000000000");

    // The database numbers this row one above the largest id present, which gives a second large
    // id without another handwritten insert.
    const Product member = t.addProduct("com.tarnby.member", "1.0");
    EXPECT_EQ(databaseIdOf(member), bigId + 1);
    std::vector<Product> products;
    ASSERT_TRUE(DbReader::GetProductsByIdentifier("com.tarnby.member", products, db,
                                                  DbReader::ProductRead()));
    EXPECT_EQ(databaseIdOf(products.at(0)), bigId + 1);

    // The same pair goes into both link tables, so the delete at the end has a row to remove from
    // each.
    ASSERT_TRUE(DbWriter::SetSuiteRelations(suite, {member}, db));
    ASSERT_TRUE(DbWriter::SetSubproductRelations(suite, {member}, db));
    EXPECT_EQ(t.storedSuiteLinks(), (Links{{bigId, bigId + 1}}));
    ASSERT_TRUE(DbReader::GetAllProductsOfSuite(bigId, products, db, false));
    EXPECT_EQ(databaseIdOf(products.at(0)), bigId + 1);
    Product found;
    ASSERT_TRUE(DbReader::GetSuiteForProduct(bigId + 1, found, db, false));
    EXPECT_EQ(databaseIdOf(found), bigId);
    // The map runs from product to suite, the reverse of a Links pair, which holds the suite
    // first. The expected entry is therefore {bigId + 1, bigId}.
    std::map<int64_t, int64_t> relations;
    ASSERT_TRUE(DbReader::GetSuiteRelations(relations, db, true));
    EXPECT_EQ(relations, (std::map<int64_t, int64_t>{{bigId + 1, bigId}}));

    t.addFilePaths(suite, {"/suite"});
    t.addFilePaths(member, {"/member"});
    std::vector<std::string> paths;
    // Reaching "/member" takes a step from the suite to its member through the link table, so both
    // large ids must survive that lookup. The suite's own paths come first.
    ASSERT_TRUE(DbReader::GetProductFilePaths(suite, paths, db, false));
    EXPECT_EQ(paths, (std::vector<std::string>{"/suite", "/member"}));
    EXPECT_TRUE(DbReader::HasProductsInstalled(db, "com.tarnby.mem"));

    // A shortened id would match no rows and leave links or files behind. The suite's own path
    // must remain.
    ASSERT_TRUE(DbWriter::DeleteProduct(member, db));
    EXPECT_TRUE(t.storedSuiteLinks().empty());
    EXPECT_EQ(t.rowCount("ZTL_Subproducts"), 0u);
    EXPECT_TRUE(t.storedFilePaths(bigId + 1).empty());
    EXPECT_EQ(t.storedFilePaths(bigId), (std::vector<std::string>{"/suite"}));
}

TEST(DbWriterProducts, DeleteProductTakesItsLinksAndFiles) {
    TestDatabase t;
    Database& db = t.db();
    const Product member = t.addProduct("com.tarnby.member", "1.0");
    const Product other = t.addProduct("com.tarnby.other", "1.0");
    const Product suite = t.addSuite("com.tarnby.suite", "1.0", {member, other});
    const Product parent = t.addProduct("com.tarnby.parent", "1.0");
    // Puts the member on both sides of the subproduct table, as a child of parent and as the
    // parent of other. A count of zero after the delete shows that both columns are searched.
    ASSERT_TRUE(DbWriter::SetSubproductRelations(parent, {member}, db));
    ASSERT_TRUE(DbWriter::SetSubproductRelations(member, {other}, db));
    t.addFilePaths(member, {"/m/1", "/m/2"});
    t.addFilePaths(other, {"/o/1"});

    ASSERT_TRUE(DbWriter::DeleteProduct(member, db));
    EXPECT_EQ(t.storedSuiteLinks(), (Links{{databaseIdOf(suite), databaseIdOf(other)}}));
    EXPECT_EQ(t.rowCount("ZTL_Subproducts"), 0u);
    EXPECT_TRUE(t.storedFilePaths(databaseIdOf(member)).empty());
    EXPECT_EQ(t.storedFilePaths(databaseIdOf(other)), (std::vector<std::string>{"/o/1"}));
    // Four products were stored and one is gone; deleting a product doesn't delete the suite,
    // parent or subproduct it was linked to.
    EXPECT_EQ(t.rowCount("ZTL_Product"), 3u);

    // A suite's own row goes; the links that name it as the suite stay.
    ASSERT_TRUE(DbWriter::DeleteProduct(suite, db));
    EXPECT_EQ(t.storedSuiteLinks(), (Links{{databaseIdOf(suite), databaseIdOf(other)}}));
    EXPECT_EQ(t.rowCount("ZTL_Product"), 2u);

    Log4CppCapture log("ztl");
    // These records were never stored and so have no id. Each call must refuse before it touches a
    // table and log its own message; the count of products stays at 2.
    EXPECT_FALSE(DbWriter::DeleteProduct(TestDatabase::makeProduct("com.tarnby.x", "1"), db));
    EXPECT_FALSE(DbWriter::RemoveProductFilePaths(TestDatabase::makeProduct("x", "1"), db));
    EXPECT_EQ(log.countAt(Priority::ALERT, "product ID is invalid"), 1u);
    EXPECT_EQ(log.countAt(Priority::ALERT, "RemoveProdutFilePaths - product ID is invalid"), 1u);
    EXPECT_EQ(t.rowCount("ZTL_Product"), 2u);
}

TEST(DbWriterProducts, SuiteAndSubproductLinks) {
    TestDatabase t;
    Database& db = t.db();
    const Product a = t.addProduct("com.tarnby.a", "1");
    const Product b = t.addProduct("com.tarnby.b", "1");
    const Product c = t.addProduct("com.tarnby.c", "1");
    const Product suite = t.addProduct("com.tarnby.suite", "1", 1, Product::kSuiteType);

    Log4CppCapture log("ztl");
    // An empty list is a failure, not a no-op, and logs the same line as a refused insert.
    EXPECT_FALSE(DbWriter::SetSuiteRelations(suite, {}, db));
    EXPECT_EQ(log.countAt(Priority::ERROR, "SetSuiteRelations failed on an INSERT attempt."), 1u);
    EXPECT_FALSE(DbWriter::SetSubproductRelations(suite, {}, db));

    // The second of three inserts fails: the first link stays.
    refuseInsert(db, "ZTL_ProductSuite", "product_id", std::to_string(databaseIdOf(b)));
    // The empty call above has already logged the line counted below; without clearing, the count
    // would be 2.
    log.clear();
    EXPECT_FALSE(DbWriter::SetSuiteRelations(suite, {a, b, c}, db));
    // The refused product sits in the middle: a shows that earlier links are kept, and the absence
    // of c shows that the loop stops at the first failure. Unlike saving file paths, nothing is
    // rolled back.
    EXPECT_EQ(t.storedSuiteLinks(), (Links{{databaseIdOf(suite), databaseIdOf(a)}}));
    // 19 is the constraint error SQLite reports when a trigger raises ABORT.
    EXPECT_TRUE(log.contains("INSERT INTO ZTL_ProductSuite failed with error 19"));
    EXPECT_EQ(log.countAt(Priority::ERROR, "SetSuiteRelations failed on an INSERT attempt."), 1u);

    EXPECT_TRUE(DbWriter::RemoveSuiteRelation(suite, a, db));
    EXPECT_TRUE(DbWriter::RemoveSuiteRelation(suite, a, db));  // already gone: still fine
    EXPECT_TRUE(t.storedSuiteLinks().empty());

    refuseInsert(db, "ZTL_Subproducts", "subproduct_id", std::to_string(databaseIdOf(b)));
    EXPECT_FALSE(DbWriter::SetSubproductRelations(suite, {a, b, c}, db));
    EXPECT_EQ(t.rowCount("ZTL_Subproducts"), 1u);
    // Adds to the existing links instead of replacing them: a stayed from the failed call, c joins
    // it, and the count goes from 1 to 2.
    EXPECT_TRUE(DbWriter::SetSubproductRelations(suite, {c}, db));
    EXPECT_EQ(t.rowCount("ZTL_Subproducts"), 2u);
    EXPECT_TRUE(DbWriter::RemoveSubproductRelation(suite, a, db));
    EXPECT_TRUE(DbWriter::RemoveSubproductRelation(suite, c, db));
    EXPECT_EQ(t.rowCount("ZTL_Subproducts"), 0u);
}

TEST(DbWriterFilePaths, PathsAreStoredVerbatim) {
    TestDatabase t;
    const Product product = t.addProduct("com.tarnby.a", "1");
    // Texts that would end a quoted literal, add a statement or name a column.
    const std::vector<std::string> paths = {
        "/a \"quoted\"/b", "/it's",        "/x\");-- DROP TABLE ZTL_Product;", "filepath",
        "product_id",      "\"filepath\"", "/" + std::string(4096, 'k'),       "/ünïcode/パス"};
    // Comparing the whole list also checks the order. The column names are included because SQLite
    // reads a double-quoted word that matches a column as that column, so pasted text could come
    // back as another value.
    ASSERT_TRUE(DbWriter::SaveProductFilePaths(product, paths, t.db()));
    EXPECT_EQ(t.storedFilePaths(databaseIdOf(product)), paths);
    // The product table still exists and holds its row, so the DROP TABLE text was stored and not
    // run.
    EXPECT_EQ(t.rowCount("ZTL_Product"), 1u);

    // Saving again stores every path again.
    ASSERT_TRUE(DbWriter::SaveProductFilePaths(product, {"/it's"}, t.db()));
    // Eight paths plus one repeat make nine rows. Saving doesn't look for duplicates;
    // AppendProductFilePaths is the call that compares with what is stored.
    EXPECT_EQ(t.storedFilePaths(databaseIdOf(product)).size(), paths.size() + 1);

    Log4CppCapture log("ztl");
    // An empty list returns false with only a warning, while a product without an id raises an
    // alert. The final count of nine shows that neither call wrote a row.
    EXPECT_FALSE(DbWriter::SaveProductFilePaths(product, {}, t.db()));
    EXPECT_EQ(log.countAt(Priority::WARN, "vFilePaths empty, no-op..."), 1u);
    EXPECT_FALSE(
        DbWriter::SaveProductFilePaths(TestDatabase::makeProduct("x", "1"), {"/a"}, t.db()));
    EXPECT_EQ(log.countAt(Priority::ALERT, "product ID is invalid"), 1u);
    EXPECT_EQ(t.rowCount("ZTL_ProductFile"), paths.size() + 1);
}

TEST(DbWriterFilePaths, LongListsAreStoredWholeOrNotAtAll) {
    TestDatabase t;
    Database& db = t.db();
    const Product product = t.addProduct("com.tarnby.a", "1");
    // More than four full inserts' worth.
    const std::vector<std::string> paths = numberedPaths(4 * DbWriter::kFilePathsPerInsert + 4);
    // With n paths to an insert, the list has 4n + 4 entries, so the save needs several statements
    // and a shorter last one. The comparison shows that order holds across them.
    ASSERT_TRUE(DbWriter::SaveProductFilePaths(product, paths, db));
    EXPECT_EQ(t.storedFilePaths(databaseIdOf(product)), paths);

    // The last path fails: the chunks before it go too.
    const Product other = t.addProduct("com.tarnby.b", "1");
    std::vector<std::string> failing = numberedPaths(2000);
    // Only the last of the 2000 paths is refused, so everything before it has been accepted by the
    // time the save fails.
    failing.back() = "/refused";
    refuseInsert(db, "ZTL_ProductFile", "filepath", "'/refused'");
    Log4CppCapture log("ztl");
    EXPECT_FALSE(DbWriter::SaveProductFilePaths(other, failing, db));
    EXPECT_EQ(log.countAt(Priority::ERROR, "SaveProductFilePaths failed at db.Exec()"), 1u);
    EXPECT_TRUE(t.storedFilePaths(databaseIdOf(other)).empty());

    // Inside a caller's transaction only the failed save is undone.
    {
        // The failed save must undo its own rows without ending this transaction: a full rollback
        // would lose "/before" and leave nothing for Commit to finish.
        ZTL::DatabaseTransaction transaction(db);
        ASSERT_TRUE(DbWriter::SaveProductFilePaths(other, {"/before"}, db));
        EXPECT_FALSE(DbWriter::SaveProductFilePaths(other, failing, db));
        ASSERT_TRUE(DbWriter::SaveProductFilePaths(other, {"/after"}, db));
        ASSERT_EQ(transaction.Commit(), 0);
    }
    EXPECT_EQ(t.storedFilePaths(databaseIdOf(other)),
              (std::vector<std::string>{"/before", "/after"}));
    // The first product's paths are untouched by both failed saves.
    EXPECT_EQ(t.storedFilePaths(databaseIdOf(product)).size(), paths.size());
}

TEST(DbWriterFilePaths, AppendAddsOnlyNewPaths) {
    TestDatabase t;
    Database& db = t.db();
    const Product stored = t.addProduct("com.tarnby.a", "1");
    t.addFilePaths(stored, {"/a", "/b"});

    Log4CppCapture log("ztl");
    // "/b" is skipped because it is stored already. Both copies of "/c" go in, because the new
    // paths are compared with the stored ones and not with each other.
    ASSERT_TRUE(DbWriter::AppendProductFilePaths(stored, {"/b", "/c", "/c"}, db));
    EXPECT_EQ(t.storedFilePaths(databaseIdOf(stored)),
              (std::vector<std::string>{"/a", "/b", "/c", "/c"}));
    EXPECT_EQ(log.count("Product has some existing file paths, checking for new ones."), 1u);

    // Nothing new is still success: the call returns true and the count stays at 4.
    ASSERT_TRUE(DbWriter::AppendProductFilePaths(stored, {"/a"}, db));
    EXPECT_EQ(log.countAt(Priority::DEBUG, "All paths already saved, no-op."), 1u);
    EXPECT_EQ(t.storedFilePaths(databaseIdOf(stored)).size(), 4u);

    const Product fresh = t.addProduct("com.tarnby.b", "1");
    // With nothing stored yet, the whole list goes in as given, including the repeated "/x".
    ASSERT_TRUE(DbWriter::AppendProductFilePaths(fresh, {"/x", "/a", "/x"}, db));
    EXPECT_EQ(t.storedFilePaths(databaseIdOf(fresh)), (std::vector<std::string>{"/x", "/a", "/x"}));

    // A suite's member paths count as stored for the suite.
    const Product suite = t.addSuite("com.tarnby.suite", "1", {fresh});
    // "/x" belongs to the member fresh, so only "/s" is written, under the suite's own id.
    ASSERT_TRUE(DbWriter::AppendProductFilePaths(suite, {"/x", "/s"}, db));
    EXPECT_EQ(t.storedFilePaths(databaseIdOf(suite)), (std::vector<std::string>{"/s"}));

    log.clear();
    // An empty list for a product without paths reaches SaveProductFilePaths, which refuses it, so
    // the result is false. That differs from the true returned when all given paths are stored
    // already.
    EXPECT_FALSE(DbWriter::AppendProductFilePaths(t.addProduct("com.tarnby.c", "1"), {}, db));
    EXPECT_EQ(log.countAt(Priority::ALERT, "SaveProductFilePaths returned 0"), 1u);
}

TEST(DbWriterAvailability, ClearResetsFlagsUuidsAndUpdateVersion) {
    TestDatabase t;
    Database& db = t.db();
    std::vector<Product> tagged;
    // Two rows, because the reset has to reach every product and not just the first.
    for (const char* identifier : {"com.tarnby.a", "com.tarnby.b"}) {
        Product product = TestDatabase::makeProduct(identifier, "1.0");
        // Each field starts with a value other than its cleared one, so the checks below can't
        // pass on defaults.
        product.upgradeAvailable = true;
        product.updateAvailable = true;
        product.upgradeManifestUuid = "up-uuid";
        product.updateManifestUuid = "update-uuid";
        product.upgradeManifestVersion = "2.0";
        product.updateManifestVersion = "1.1";
        tagged.push_back(t.addProduct(product));
    }
    ASSERT_TRUE(DbWriter::ClearAllUpdateAndUpgradeAvailabilityInfo(db));
    for (const auto& product : tagged) {
        const Product cleared = readBack(db, product);
        EXPECT_FALSE(cleared.upgradeAvailable);
        EXPECT_FALSE(cleared.updateAvailable);
        EXPECT_EQ(cleared.upgradeManifestUuid, "");
        EXPECT_EQ(cleared.updateManifestUuid, "");
        EXPECT_EQ(cleared.updateManifestVersion, "");
        // The two versions are treated differently: the update version is emptied, the upgrade
        // version is kept even though its uuid and flag are reset.
        EXPECT_EQ(cleared.upgradeManifestVersion, "2.0");
        EXPECT_EQ(cleared.identifier, product.identifier);
    }
    // Without the table the statement itself fails, and that must come back as false. It comes
    // last because no later step could read a product.
    ASSERT_EQ(db.Exec("DROP TABLE ZTL_Product;"), 0);
    EXPECT_FALSE(DbWriter::ClearAllUpdateAndUpgradeAvailabilityInfo(db));
}
