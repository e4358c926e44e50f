/*
 * Stores known rows in a scratch TestDatabase and checks which of them the DbReader queries
 * return, in what order, and what is left in the output argument when nothing is found. Tests on
 * the parameterised fixture run once with the prepared flag set and once without, and expect the
 * same answers from both. The other tests cover the combined read of products and suite links, the
 * installed-prefix check, and reads by id or by example. Returning false can mean either no rows
 * or a failed query, so some tests also look at the log to tell these apart.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/LibraryVersion.h"
#include "service/database/Database.h"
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
namespace DbReader = ZTL::DbReader;

namespace {

// Logged once for each row a query returns but Product can't load. Kept in one place because the
// test counts exact matches.
const char* const kUnloadableRowLine =
    "product.SetFromSqlResults() returned false in GetProductsFromQueryResults";

// Keeps the order and any duplicates, so comparing the result checks the sequence as well as the
// contents.
std::vector<std::string> identifiersOf(const std::vector<Product>& products) {
    std::vector<std::string> identifiers;
    for (const auto& product : products) {
        identifiers.push_back(product.identifier);
    }
    return identifiers;
}

// Ids come out in list order and signed, ready to compare with the int64_t values that the link
// readers produce.
std::vector<int64_t> idsOf(const std::vector<Product>& products) {
    std::vector<int64_t> ids;
    for (const auto& product : products) {
        ids.push_back(static_cast<int64_t>(product.GetDatabaseID()));
    }
    return ids;
}

int64_t idOf(const Product& product) {
    return static_cast<int64_t>(product.GetDatabaseID());
}

// Changes one column directly in the table. The Product passed in keeps its old value and serves
// only to name the row.
void setColumn(Database& db, const Product& product, const std::string& column,
               const std::string& value) {
    // The column name has to be joined into the text, since a placeholder can stand only for a
    // value; the value and the id are bound. ASSERT leaves this helper only, not the test that
    // called it.
    ASSERT_EQ(
        db.Exec(ZTL::SqlStatement{"UPDATE ZTL_Product SET " + column + " = ? WHERE product_id = ?",
                                  {value, std::to_string(idOf(product))}}),
        101);
}

// Every reader runs in both modes of the prepared flag.
class ProductReaders : public ::testing::TestWithParam<bool> {
  protected:
    // True asks the readers for prepared statements, false for SQL text. GetParam works only
    // inside a parameterised test.
    bool prepared() const { return GetParam(); }

    // Must stay declared before db: members are initialised in declaration order, and db is
    // obtained from t. A new fixture object is built for each test in each mode, so no rows carry
    // over.
    TestDatabase t;
    Database& db = t.db();
};

}  // namespace

TEST_P(ProductReaders, ListsByTypeIdentifierAndInstallState) {
    // The last two arguments are the install state and the product type. The four rows cover the
    // states 1, 0, -1 and 2; the checks below show that 1 and 2 count as installed, while 0 and -1
    // don't.
    const Product quoted = t.addProduct("com.tarnby.o'brien?x", "1.0", 1, 1);
    const Product suite = t.addProduct("com.tarnby.suite", "2.0", 0, 0);
    const Product known = t.addProduct("com.tarnby.known", "1.0", -1, 2);
    const Product installed = t.addProduct("com.tarnby.known", "1.1", 2, 2);

    std::vector<Product> products;
    ASSERT_TRUE(DbReader::GetAllProducts(products, db, false, prepared()));
    EXPECT_EQ(idsOf(products),
              (std::vector<int64_t>{idOf(quoted), idOf(suite), idOf(known), idOf(installed)}));
    // The list still holds four products from the call above and ends with two, so a reader
    // replaces what it finds there and doesn't append.
    ASSERT_TRUE(DbReader::GetAllProducts(products, db, true, prepared()));
    EXPECT_EQ(idsOf(products), (std::vector<int64_t>{idOf(quoted), idOf(installed)}));

    ASSERT_TRUE(DbReader::GetAllProductsOfType(2, products, db, false, prepared()));
    EXPECT_EQ(idsOf(products), (std::vector<int64_t>{idOf(known), idOf(installed)}));
    ASSERT_TRUE(DbReader::GetAllProductsOfType(2, products, db, true, prepared()));
    EXPECT_EQ(idsOf(products), (std::vector<int64_t>{idOf(installed)}));
    // The only product of type 0 has state 0, so the installed filter leaves nothing. A query that
    // runs but finds no rows returns false and empties the list.
    EXPECT_FALSE(DbReader::GetAllProductsOfType(0, products, db, true, prepared()));
    EXPECT_TRUE(products.empty());

    // The quote and the question mark are the identifier's own, in both modes.
    ASSERT_TRUE(
        DbReader::GetProductsByIdentifier("com.tarnby.o'brien?x", products, db, false, prepared()));
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(products[0].identifier, "com.tarnby.o'brien?x");
    // Compares each key, not just the identifier, so both modes must return whole records.
    for (const auto& key : quoted.GetKeys()) {
        EXPECT_EQ(products[0].GetValue(key), quoted.GetValue(key)) << key;
    }
    ASSERT_TRUE(
        DbReader::GetProductsByIdentifier("com.tarnby.known", products, db, true, prepared()));
    EXPECT_EQ(idsOf(products), (std::vector<int64_t>{idOf(installed)}));
    // As a LIKE pattern this would match the quoted product; finding nothing shows that the
    // identifier is compared as plain text.
    EXPECT_FALSE(
        DbReader::GetProductsByIdentifier("com.tarnby.o'%", products, db, false, prepared()));
}

TEST_P(ProductReaders, ProductByIdentifierAndVersion) {
    // "1.2.0" and "1.2" are the same version to the lookup, though they are written differently.
    t.addProduct("com.tarnby.loom", "1.2.0", 0);
    t.addProduct("com.tarnby.loom", "1.2", -1);
    t.addProduct("com.tarnby.loom", "1.3", 1);

    Product found;
    // Two rows match here, with states 0 and -1. The check therefore compares version values and
    // leaves open which row was chosen.
    ASSERT_TRUE(
        DbReader::GetProductByIdAndVersion("com.tarnby.loom", "1.2", found, db, false, prepared()));
    EXPECT_EQ(ZTL::Version(found.version), ZTL::Version("1.2"));
    // Installed only never answers a row of state 0 or -1.
    Product untouched;
    untouched.identifier = "as before";
    EXPECT_FALSE(DbReader::GetProductByIdAndVersion("com.tarnby.loom", "1.2", untouched, db, true,
                                                    prepared()));
    EXPECT_EQ(untouched.identifier, "as before");
    EXPECT_FALSE(untouched.HasDatabaseID());

    // Of two installed rows of one version, the larger id.
    t.addProduct("com.tarnby.loom", "1.2.0", 1);
    // Now four rows are equal to 1.2, with states 0, -1, 1 and 2. The installed filter keeps the
    // last two, and this one has the larger id.
    const Product newer = t.addProduct("com.tarnby.loom", "1.2.0", 2);
    ASSERT_TRUE(
        DbReader::GetProductByIdAndVersion("com.tarnby.loom", "1.2", found, db, true, prepared()));
    EXPECT_EQ(found.GetDatabaseID(), newer.GetDatabaseID());
    EXPECT_EQ(found.installState, 2);

    EXPECT_FALSE(
        DbReader::GetProductByIdAndVersion("com.tarnby.loom", "1.4", found, db, false, prepared()));
    // After a miss, found still holds the product from the previous call, so a caller must check
    // the return value before using it.
    EXPECT_EQ(found.GetDatabaseID(), newer.GetDatabaseID());
}

// A read named at the call returns what the flags it stands for return.
TEST_P(ProductReaders, NamedReadReturnsWhatItsFlagsReturn) {
    // The states decide the expected counts: one row isn't installed and two are. The third
    // identifier merely begins like the others and must not turn up in the exact lookup.
    t.addProduct("com.tarnby.named", "1.0", -1);
    t.addProduct("com.tarnby.named", "1.1", 2);
    t.addProduct("com.tarnby.named.suite", "1.0", 1, Product::kSuiteType);
    for (const bool installedOnly : {false, true}) {
        // Adds the current flag to any failure message from this round of the loop.
        SCOPED_TRACE(installedOnly);
        // A new ProductRead has both options off; each call below switches one on in the object
        // itself.
        DbReader::ProductRead read;
        if (installedOnly) {
            read.installedOnly();
        }
        if (prepared()) {
            read.prepared();
        }
        std::vector<Product> named;
        std::vector<Product> flagged;
        ASSERT_TRUE(DbReader::GetAllProducts(named, db, read));
        ASSERT_TRUE(DbReader::GetAllProducts(flagged, db, installedOnly, prepared()));
        EXPECT_EQ(idsOf(named), idsOf(flagged));
        // Equal lists alone would also pass if both forms were wrong in the same way, so the size
        // is pinned too.
        EXPECT_EQ(named.size(), installedOnly ? 2u : 3u);

        named.clear();
        flagged.clear();
        ASSERT_TRUE(DbReader::GetProductsByIdentifier("com.tarnby.named", named, db, read));
        ASSERT_TRUE(DbReader::GetProductsByIdentifier("com.tarnby.named", flagged, db,
                                                      installedOnly, prepared()));
        EXPECT_EQ(idsOf(named), idsOf(flagged));
        EXPECT_EQ(named.size(), installedOnly ? 1u : 2u);

        named.clear();
        flagged.clear();
        // The first two rows were stored without a type and come back as kMemberType; the suite is
        // left out in both forms.
        DbReader::GetAllProductsOfType(Product::kMemberType, named, db, read);
        DbReader::GetAllProductsOfType(Product::kMemberType, flagged, db, installedOnly,
                                       prepared());
        EXPECT_EQ(idsOf(named), idsOf(flagged));
        EXPECT_EQ(named.size(), installedOnly ? 1u : 2u);

        Product found;
        // Version 1.0 has state -1, so it is found only while the installed filter is off.
        EXPECT_EQ(DbReader::GetProductByIdAndVersion("com.tarnby.named", "1.0", found, db, read),
                  !installedOnly);
    }
}

TEST_P(ProductReaders, UnloadableRowIsLeftOutWithAWarning) {
    const Product good = t.addProduct("com.tarnby.good", "1.0", 1);
    const Product bad = t.addProduct("com.tarnby.bad", "1.0", 1);
    // Product refuses to load a row with state 7, though the queries still return it. The good row
    // beside it must not be lost because of that.
    setColumn(db, bad, "install_state", "7");

    Log4CppCapture log("ztl");
    std::vector<Product> products;
    ASSERT_TRUE(DbReader::GetAllProducts(products, db, true, prepared()));
    EXPECT_EQ(idsOf(products), (std::vector<int64_t>{idOf(good)}));
    ASSERT_TRUE(DbReader::GetAllProductsOfType(1, products, db, false, prepared()));
    EXPECT_EQ(idsOf(products), (std::vector<int64_t>{idOf(good)}));
    // When the only matching row can't be loaded, the result is the same as for no match at all.
    EXPECT_FALSE(
        DbReader::GetProductsByIdentifier("com.tarnby.bad", products, db, false, prepared()));
    // One warning from each of the three reads. The first read had the installed filter on, so
    // that filter lets state 7 through.
    EXPECT_EQ(log.countAt(Priority::WARN, kUnloadableRowLine), 3u);
}

TEST_P(ProductReaders, SuitesAndTheirMembers) {
    const Product a = t.addProduct("com.tarnby.a", "1.0");
    const Product b = t.addProduct("com.tarnby.b", "1.0");
    const Product lone = t.addProduct("com.tarnby.lone", "1.0");
    // Product a belongs to both suites, b only to the first, and lone to none, which covers the
    // cases the link readers must tell apart.
    const Product first = t.addSuite("com.tarnby.first", "1.0", {a, b});
    const Product second = t.addSuite("com.tarnby.second", "1.0", {a});

    std::vector<Product> members;
    ASSERT_TRUE(DbReader::GetAllProductsOfSuite(idOf(first), members, db, prepared()));
    EXPECT_EQ(idsOf(members), (std::vector<int64_t>{idOf(a), idOf(b)}));
    EXPECT_EQ(members[0].identifier, "com.tarnby.a");
    EXPECT_FALSE(DbReader::GetAllProductsOfSuite(idOf(lone), members, db, prepared()));

    Product suite;
    // Asks about b, which has just one suite, so there is a single right answer.
    ASSERT_TRUE(DbReader::GetSuiteForProduct(idOf(b), suite, db, prepared()));
    EXPECT_EQ(suite.GetDatabaseID(), first.GetDatabaseID());
    EXPECT_EQ(suite.identifier, "com.tarnby.first");
    // Without a suite the record stays as it was.
    EXPECT_FALSE(DbReader::GetSuiteForProduct(idOf(lone), suite, db, prepared()));
    EXPECT_EQ(suite.GetDatabaseID(), first.GetDatabaseID());
    EXPECT_EQ(suite.identifier, "com.tarnby.first");

    // A product of two suites maps to the link read last.
    std::map<int64_t, int64_t> relations;
    // The map has room for one suite per product. For a, the link to second was stored after the
    // one to first and overwrites it, so this reader can't list all suites of a product.
    ASSERT_TRUE(DbReader::GetSuiteRelations(relations, db, prepared()));
    EXPECT_EQ(relations,
              (std::map<int64_t, int64_t>{{idOf(a), idOf(second)}, {idOf(b), idOf(first)}}));
}

// One statement reads what the product readers and the suite links read apart: the same rows
// in id order, each with the suite of its last link, whatever was filtered.
TEST(ProductsWithSuiteLinks, AreTheRowsAndTheLinksReadApart) {
    TestDatabase t;
    Database& db = t.db();
    const Product a = t.addProduct("com.tarnby.a", "1.0", 1);
    const Product b = t.addProduct("com.tarnby.b", "2.0", 0);
    const Product c = t.addProduct("com.tarnby.c", "1.0", 2);
    const Product bad = t.addProduct("com.tarnby.bad", "1.0", 1);
    // This row can't be loaded, so both the combined read and the separate ones have to leave it
    // out, together with its place in the list of links.
    setColumn(db, bad, "install_state", "7");
    const Product first = t.addSuite("com.tarnby.first", "1.0", {a, b});
    // State 0 makes this suite not installed. It must still be reported as the suite of a under
    // the installed filter, because the filter applies to the products and not to the suites they
    // link to.
    t.addSuite("com.tarnby.second", "1.0", {a}, 0);
    // A second product with the same identifier but no link, so the lookup for "com.tarnby.b" has
    // to keep linked and unlinked rows apart.
    t.addProduct("com.tarnby.b", "3.0", 1);
    // Links without both ids, and to no stored row, count for nothing.
    ASSERT_EQ(db.Exec("INSERT INTO ZTL_ProductSuite (suite_id, product_id) VALUES (NULL, " +
                      std::to_string(idOf(c)) + "), (" + std::to_string(idOf(first)) +
                      ", NULL), (" + std::to_string(idOf(first)) + ", 999)"),
              0);

    for (const bool installedOnly : {false, true}) {
        for (const std::string identifier : {"", "com.tarnby.b", "com.tarnby.none"}) {
            std::vector<Product> apart;
            if (identifier.empty()) {
                // The return value is ignored here and in the branch below, since some
                // combinations match nothing; an empty list is then the expected result.
                DbReader::GetAllProducts(apart, db, installedOnly, true);
            } else {
                DbReader::GetProductsByIdentifier(identifier, apart, db, installedOnly, true);
            }
            std::map<int64_t, int64_t> relations;
            DbReader::GetSuiteRelations(relations, db, true);
            std::vector<int64_t> expectedLinks;
            // Builds one link for each product, in the same order, with kNoSuiteLink where there
            // is none. Unfiltered, the products a, b, c, first, second and the later b give
            // second, first and then four times kNoSuiteLink.
            for (const Product& product : apart) {
                const auto link = relations.find(idOf(product));
                expectedLinks.push_back(link != relations.end() ? link->second
                                                                : DbReader::kNoSuiteLink);
            }

            // Twice: the second read runs the statement kept from the first.
            for (int pass = 0; pass < 2; ++pass) {
                // Both outputs start with one leftover element, which would show up in the
                // comparison if the read appended instead of replacing.
                std::deque<Product> products(1);
                std::vector<int64_t> links(1);
                // Returns true even when nothing matches, as for "com.tarnby.none";
                // GetProductsByIdentifier would return false there.
                ASSERT_TRUE(DbReader::GetProductsWithSuiteLinks(identifier, installedOnly,
                                                                products, links, db));
                const std::vector<Product> read(products.begin(), products.end());
                EXPECT_EQ(idsOf(read), idsOf(apart)) << installedOnly << identifier;
                EXPECT_EQ(identifiersOf(read), identifiersOf(apart));
                EXPECT_EQ(links, expectedLinks) << installedOnly << identifier;
                // Both sizes limit the loop, because a failed EXPECT above doesn't stop the test
                // and the lists could differ in length.
                for (size_t i = 0; i < products.size() && i < apart.size(); ++i) {
                    EXPECT_EQ(products[i].GetVersion(), apart[i].GetVersion());
                    EXPECT_EQ(products[i].installState, apart[i].installState);
                    EXPECT_EQ(products[i].productType, apart[i].productType);
                }
            }
        }
    }
    // A closed connection compiles its kept statements again.
    ASSERT_EQ(db.Close(), 0);
    std::deque<Product> products;
    std::vector<int64_t> links;
    ASSERT_TRUE(DbReader::GetProductsWithSuiteLinks("", false, products, links, db));
    // Seven products were stored; the one with state 7 can't be loaded.
    EXPECT_EQ(products.size(), 6u);
}

TEST_P(ProductReaders, FilePathsOfASuiteListEachMemberOnce) {
    const Product a = t.addProduct("com.tarnby.a", "1.0");
    const Product b = t.addProduct("com.tarnby.b", "1.0");
    const Product c = t.addProduct("com.tarnby.c", "1.0");
    // Product a is reachable twice, directly from outer and again through inner, while c is
    // reachable only through inner.
    const Product inner = t.addSuite("com.tarnby.inner", "1.0", {a, c});
    const Product outer = t.addSuite("com.tarnby.outer", "1.0", {a, b, inner});
    // The empty path gets a row like the others, but the expected list below leaves it out.
    t.addFilePaths(outer, {"/s/1", "", "/s/2"});
    t.addFilePaths(a, {"/a/1"});
    t.addFilePaths(b, {"/b/1", "/b/2"});
    t.addFilePaths(inner, {"/i/1"});
    t.addFilePaths(c, {"/c/1"});
    // Suites listed among their own members are read once.
    ASSERT_TRUE(ZTL::DbWriter::SetSuiteRelations(outer, {outer}, db));
    // Closes a loop between the two suites. A walk that didn't remember which ids it had read
    // would never finish.
    ASSERT_TRUE(ZTL::DbWriter::SetSuiteRelations(inner, {outer}, db));

    std::vector<std::string> paths{"/kept"};
    // This reader appends: "/kept" stays in front, whereas the product lists are replaced.
    ASSERT_TRUE(DbReader::GetProductFilePaths(outer, paths, db, prepared()));
    // The suite's own paths come first, then its members in link order: a, b and inner, followed
    // by c from inside inner. Meeting a and outer again adds nothing.
    EXPECT_EQ(paths, (std::vector<std::string>{"/kept", "/s/1", "/s/2", "/a/1", "/b/1", "/b/2",
                                               "/i/1", "/c/1"}));

    // A member reads only its own paths.
    std::vector<std::string> own;
    // The walk goes from a suite down to its members and never up, so a doesn't receive the paths
    // of its suites.
    ASSERT_TRUE(DbReader::GetProductFilePaths(a, own, db, prepared()));
    EXPECT_EQ(own, (std::vector<std::string>{"/a/1"}));
    std::vector<std::string> none;
    EXPECT_FALSE(
        DbReader::GetProductFilePaths(t.addProduct("com.tarnby.d", "1"), none, db, prepared()));
}

TEST_P(ProductReaders, FailedQueriesLeaveTheOutputAlone) {
    std::vector<Product> products;
    {
        // An empty table is not an error.
        Log4CppCapture log("ztl");
        // An empty table and a failed query both return false; only the missing ERROR line shows
        // that this one ran properly.
        EXPECT_FALSE(DbReader::GetAllProducts(products, db, false, prepared()));
        EXPECT_TRUE(products.empty());
        EXPECT_TRUE(log.linesAt(Priority::ERROR).empty());
    }
    // A marker that shows whether a failed read touches the list.
    products.push_back(TestDatabase::makeProduct("com.tarnby.held", "1"));
    // With both tables gone, the product readers and the link readers all fail in the query
    // itself.
    ASSERT_EQ(db.Exec("DROP TABLE ZTL_ProductSuite; DROP TABLE ZTL_Product;"), 0);

    // A new capture, so the counts below cover only the reads made after the tables were dropped.
    Log4CppCapture log("ztl");
    EXPECT_FALSE(DbReader::GetProductsByIdentifier("x", products, db, false, prepared()));
    EXPECT_FALSE(DbReader::GetAllProductsOfType(1, products, db, false, prepared()));
    EXPECT_FALSE(DbReader::GetAllProductsOfSuite(1, products, db, prepared()));
    // A failed query leaves the list as it was, while a query that finds no rows empties it.
    EXPECT_EQ(identifiersOf(products), (std::vector<std::string>{"com.tarnby.held"}));
    EXPECT_EQ(log.countAt(Priority::ERROR, "PerformQuery returned an error: -1"), 3u);
    std::map<int64_t, int64_t> relations{{1, 2}};
    EXPECT_FALSE(DbReader::GetSuiteRelations(relations, db, prepared()));
    // The map is emptied even though the query failed, so old relations don't survive as they do
    // in the lists above.
    EXPECT_TRUE(relations.empty());

    // GetAllProducts empties its list first.
    EXPECT_FALSE(DbReader::GetAllProducts(products, db, false, prepared()));
    EXPECT_TRUE(products.empty());
    // GetAllProducts words its error without a code, so the three lines counted earlier don't
    // match this text.
    EXPECT_EQ(log.countAt(Priority::ERROR, "PerformQuery returned an error."), 1u);
}

// Runs each fixture test for both values; the function turns the flag into a readable suffix for
// the test name.
INSTANTIATE_TEST_SUITE_P(BothModes, ProductReaders, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Prepared" : "Text";
                         });

TEST(ProductInstalledPrefix, PrefixMatchesOnlyItself) {
    TestDatabase t;
    // In LIKE an underscore matches any character, so comXtarnby.reel is here to be caught by
    // mistake: "com_tarnby.r" would find it if the prefix weren't escaped.
    t.addProduct("com_tarnby.loom", "1", 1, 1);
    t.addProduct("comXtarnby.reel", "1", 2, 2);
    t.addProduct("com.tarnby.suite", "1", 1, 0);  // suites do not count
    t.addProduct("com.tarnby.gone", "1", 0, 1);   // nor products that are not installed
    // The percent sign and the backslash must also stand for themselves, so "com%" and "com\" find
    // nothing. "com.tarnby" is false because its only rows are a suite and a product that isn't
    // installed. An empty prefix matches as soon as one installed product exists.
    struct Case {
        const char* prefix;
        bool found;
    } cases[] = {
        {"com_tarnby", true}, {"comXtarnby", true},    {"com_tarnby.l", true},
        {"com%", false},      {"com_tarnby.r", false}, {"com.tarnby", false},
        {"", true},           {"COM_TARNBY", true},  // LIKE ignores ASCII case
        {"com\\", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DbReader::HasProductsInstalled(t.db(), c.prefix), c.found) << c.prefix;
    }
}

TEST(ProductAnyRecord, ReadAndQueryByExample) {
    TestDatabase t;
    Database& db = t.db();
    const Product a = t.addProduct("com.tarnby.a", "1.0", 1);
    const Product b = t.addProduct("com.tarnby.b", "2.0", 1);
    t.addProduct("com.tarnby.b", "3.0", 0);

    Product read;
    // Read takes nothing from the record but its id and fills in the rest.
    read.SetDatabaseID(b.GetDatabaseID());
    ASSERT_TRUE(DbReader::Read(read, db));
    EXPECT_EQ(read.identifier, "com.tarnby.b");
    EXPECT_EQ(read.version, "2.0");
    Product missing;
    // Fails once because no id is set and once, below, because no row has the id 999.
    EXPECT_FALSE(DbReader::Read(missing, db));
    missing.SetDatabaseID(999);
    EXPECT_FALSE(DbReader::Read(missing, db));

    // AND: identifier and state; OR: either identifier. The list is appended to.
    Product example;
    // Just the fields set on the example become conditions. Two products have this identifier, and
    // state 1 narrows them down to version 2.0.
    example.identifier = "com.tarnby.b";
    example.installState = 1;
    std::vector<std::shared_ptr<ZTL::Persistable>> records;
    ASSERT_TRUE(DbReader::QueryByExample(example, records, false, db));
    ASSERT_EQ(records.size(), 1u);
    // Results come back through the base class, yet the objects are real Product records, the same
    // type as the example.
    ASSERT_NE(dynamic_cast<Product*>(records[0].get()), nullptr);
    EXPECT_EQ(records[0]->GetDatabaseID(), b.GetDatabaseID());
    EXPECT_EQ(records[0]->GetValue("version"), "2.0");

    Product either;
    either.identifier = "com.tarnby.a";
    // State 0 counts as a condition although it is zero. Joined by OR, the identifier finds a and
    // the state finds version 3.0; with the record already in the list that makes three.
    either.installState = 0;
    ASSERT_TRUE(DbReader::QueryByExample(either, records, true, db));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1]->GetDatabaseID(), a.GetDatabaseID());
    EXPECT_EQ(records[2]->GetValue("version"), "3.0");

    Product nothing;
    nothing.identifier = "o'none";
    std::vector<std::shared_ptr<ZTL::Persistable>> empty;
    // No match returns false, as in the other lookups.
    EXPECT_FALSE(DbReader::QueryByExample(nothing, empty, false, db));
}
