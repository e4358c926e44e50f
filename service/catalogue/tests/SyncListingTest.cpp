/*
 * Follows products from the application scanners through the stored rows to the listings. A sync
 * turns found versions into rows and events; a listing runs such syncs, matches products with
 * their suites and yields records or a text that may be kept. Controller calls run inside onDb,
 * and their effects are read back from the database. The last tests use real folders under the
 * test root and a replaceable clock, and check that scans are skipped while disk and rows stay as
 * they were and resume after a change.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/PlatformLocations.h"
#include "model/FileUtils.h"
#include "service/catalogue/ListedProduct.h"
#include "service/catalogue/LumbraProductManager.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/ProductException.h"
#include "service/catalogue/ProductManager.h"
#include "service/catalogue/ProductVisibility.h"
#include "service/catalogue/ScanWitness.h"
#include "service/catalogue/tests/CatalogueFixture.h"
#include "service/catalogue/tests/TestFiles.h"
#include "service/database/DbWriter.h"
#include "testing/CaseName.h"
#include "testing/Log4CppCapture.h"
#include "testing/TestRoot.h"

using ZT::ProductException;
using ZT::TesselProductData;
using ZT::Version;
using ZT::test::CatalogueFixture;
using ZT::test::Log4CppCapture;

using ZT::test::pathExists;
using ZT::test::rooted;
using ZT::test::writeTestFile;

namespace {

constexpr const char* kApp = "net.veltro.halcyon";
constexpr const char* kRegisteredEvent = "tessel.product.installation.registered";

// A scanner that reports what the test gives it.
class FakeScanner : public Plenora::ProductManager {
  public:
    // Adding an equal version again replaces the earlier entry, since the map is keyed by the
    // parsed version. Returning the scanner allows chained calls on a temporary, which lives until
    // the sync it is passed to has returned.
    FakeScanner& add(const std::string& version, const std::string& path, bool secondFlag = false,
                     int64_t build = 0) {
        Plenora::ProductRuntimeInfo info;
        info.version = Version(version);
        info.installationPath = path;
        info.secondFlag = secondFlag;
        // The number ends up as the row's buildstamp text, so -42 is stored as "-42".
        info.thirdNumber = build;
        _found[info.version] = info;
        return *this;
    }
    bool matchesProductIdentifier(const std::string&, const std::string&) const override {
        return false;
    }
    Installations scanInstallations() const override { return _found; }

  private:
    Installations _found;
};

class SyncTest : public CatalogueFixture {
  protected:
    void sync(const FakeScanner& scanner, const std::string& name = "Halcyon") {
        onDb([&] { controller->syncApplicationProduct(kApp, name, scanner); });
    }
    // Compares the stored text and not the parsed version, so the caller has to spell the version
    // as the row does. If no row fits, the failure is recorded and an empty product comes back, so
    // the test goes on.
    ZTL::Product only(const std::string& version) {
        ZTL::Product found;
        for (const ZTL::Product& row : rowsOf(kApp)) {
            if (row.version == version) {
                found = row;
            }
        }
        EXPECT_TRUE(found.HasDatabaseID()) << version;
        return found;
    }
};

// ---- Installed-application sync ----

TEST_F(SyncTest, AFoundVersionIsRegisteredAsAnApplication) {
    sync(FakeScanner()
             .add("2024.1.0", rooted("/opt/Halcyon 2024/Halcyon.app"), false, -42)
             .add("2025.0", ""));  // no path: skipped
    const auto rows = rowsOf(kApp);
    ASSERT_EQ(rows.size(), 1u);
    // Compared as versions because the stored spelling may differ from the scanner's; the lookups
    // below therefore pass the stored text back in.
    EXPECT_EQ(Version(rows[0].version), Version("2024.1.0"));
    EXPECT_EQ(rows[0].installState, 1);
    EXPECT_EQ(rows[0].productType, 0);
    EXPECT_EQ(rows[0].buildstamp, "-42");
    EXPECT_EQ(rows[0].displayName, "Halcyon");
    EXPECT_EQ(database->storedFilePaths(static_cast<int64_t>(rows[0].GetDatabaseID())),
              std::vector<std::string>{rooted("/opt/Halcyon 2024/Halcyon.app")});
    EXPECT_EQ(events->names(), std::vector<std::string>{kRegisteredEvent});

    // The same again: only the display name is written, nothing is announced.
    events->clear();
    // Two things differ from the first sync, the name and the second flag, and a single sync
    // writes just the name.
    sync(FakeScanner().add("2024.1.0", rooted("/opt/Halcyon 2024/Halcyon.app"), true, -42),
         "Halcyon Renamed");
    EXPECT_EQ(only(rows[0].version).displayName, "Halcyon Renamed");
    EXPECT_EQ(only(rows[0].version).installState, 1) << "the state changes by the next sync";
    sync(FakeScanner().add("2024.1.0", rooted("/opt/Halcyon 2024/Halcyon.app"), true, -42),
         "Halcyon Renamed");
    // Now that the name agrees, the second flag takes the state from 1 to 3, without an event.
    EXPECT_EQ(only(rows[0].version).installState, 3);
    EXPECT_TRUE(events->names().empty());
}

TEST_F(SyncTest, OlderFindsAreIgnoredAndMissingVersionsGoToZero) {
    // Two stored rows that the scan will not report: one installed at state 1, one at state -1.
    // Both have to end at 0.
    const ZTL::Product installed = database->addProduct(kApp, "2024.1", 1, 0);
    const ZTL::Product placeholder = database->addProduct(kApp, "2023.2", -1, 0);
    sync(FakeScanner().add("2023.5", rooted("/opt/Halcyon 2023/Halcyon.app")));
    const auto rows = rowsOf(kApp);
    ASSERT_EQ(rows.size(), 2u) << "2023.5 is older than the installed 2024.1";
    EXPECT_EQ(only("2024.1").installState, 0);
    EXPECT_EQ(only("2023.2").installState, 0);
    EXPECT_TRUE(events->names().empty());

    // Found again while stored uninstalled: re-registered through the update path.
    sync(FakeScanner().add("2024.1", rooted("/opt/Halcyon 2024/Halcyon.app")));
    EXPECT_EQ(only("2024.1").installState, 1);
    // The same database id shows that the row was updated in place, not deleted and inserted
    // again, so whatever refers to it stays valid.
    EXPECT_EQ(only("2024.1").GetDatabaseID(), installed.GetDatabaseID());
    EXPECT_EQ(events->names(), std::vector<std::string>{kRegisteredEvent});
}

// A passing database error must not cost an installed product its row, files and suite link.
TEST_F(SyncTest, AFailedWriteForAVanishedVersionLeavesTheRow) {
    // A row whose identifier merely begins with the application's; it must survive the failing
    // sync as well.
    ZTL::Product member = database->addProduct("net.veltro.halcyon.sky", "1.0", 1);
    ZTL::Product app = database->addProduct(kApp, "2024.1", 1, 0);
    database->addFilePaths(app, {rooted("/opt/Halcyon 2024/Halcyon.app")});
    database->addSuite("net.veltro", "1.0", {app});
    // Makes SQLite refuse updates of the application's row and no other. The abort undoes the
    // statement, and the sync has to cope with the error it gets back.
    ASSERT_EQ(database->db().Exec("CREATE TRIGGER refuse BEFORE UPDATE ON ZTL_Product "
                                  "WHEN OLD.identifier = 'net.veltro.halcyon' "
                                  "BEGIN SELECT RAISE(ABORT, 'busy'); END;"),
              0);
    Log4CppCapture log("products");
    // A scanner without finds makes the stored 2024.1 count as vanished, which is what sets off
    // the refused write.
    sync(FakeScanner());
    EXPECT_TRUE(log.contains("Could not mark net.veltro.halcyon v. 2024.1 uninstalled"));
    EXPECT_EQ(only("2024.1").installState, 1);
    EXPECT_EQ(database->storedFilePaths(static_cast<int64_t>(app.GetDatabaseID())).size(), 1u);
    EXPECT_EQ(database->storedSuiteLinks().size(), 1u);
    EXPECT_EQ(rowsOf("net.veltro.halcyon.sky").size(), 1u);
}

// ---- Listing ----

class ListingTest : public CatalogueFixture {
  protected:
    // Each record becomes "identifier version", for example "com.example.tool 2024.9", so that one
    // vector comparison covers both content and order.
    std::vector<std::string> identifiersOf(const std::vector<TesselProductData>& records) {
        std::vector<std::string> identifiers;
        for (const auto& record : records) {
            identifiers.push_back(record.data.GetValue(ZTL::kProductIdentifierKey) + " " +
                                  record.data.GetValue(ZTL::kProductVersionKey));
        }
        return identifiers;
    }
    // Returns the first record with the identifier. If there is none, the test fails but continues
    // with an empty record.
    TesselProductData find(const std::vector<TesselProductData>& records,
                           const std::string& identifier) {
        for (const auto& record : records) {
            if (record.data.GetValue(ZTL::kProductIdentifierKey) == identifier) {
                return record;
            }
        }
        ADD_FAILURE() << identifier;
        return TesselProductData();
    }
};

TEST_F(ListingTest, SuitesComeFirstAndProductsFindTheirSuites) {
    // Four rows cover two ways to a suite. Corva is tied to Quelt by a link row; Dyadix has no
    // link and must find Vantor by the front part of its identifier.
    ZTL::Product linked = ZT::test::TestDatabase::makeProduct("com.tarnby.quelt.corva", "2.0", 1);
    // The names start with A, B, Y and Z so that sorting by name alone would put the products
    // first; the suites must lead in spite of that, each group sorted by name.
    linked.displayName = "B Corva";
    linked = database->addProduct(linked);
    ZTL::Product stripped =
        ZT::test::TestDatabase::makeProduct("com.tarnby.vantor.dyadix", "1.0", 1);
    stripped.displayName = "A Dyadix";
    database->addProduct(stripped);
    ZTL::Product quelt = ZT::test::TestDatabase::makeProduct("com.tarnby.quelt", "5.0", 1, 0);
    quelt.displayName = "Z Quelt";
    quelt = database->addProduct(quelt);
    // The link holds database ids, so both rows have to be stored before it can be written.
    database->db().Exec("INSERT INTO ZTL_ProductSuite (suite_id, product_id) VALUES (" +
                        std::to_string(quelt.GetDatabaseID()) + ", " +
                        std::to_string(linked.GetDatabaseID()) + ");");
    // Stored at install state 0: a suite that is not installed must still be found for its
    // product.
    ZTL::Product vantor = ZT::test::TestDatabase::makeProduct("com.tarnby.vantor", "3.0", 0, 0);
    vantor.displayName = "Y Vantor";
    database->addProduct(vantor);
    // Visibility 4 shows 0 only at install state 1.
    for (int32_t state : {-1, 0, 1, 2, 3}) {
        // Adding one keeps a minus sign out of the identifier, so states -1 to 3 become hidden0 to
        // hidden4.
        ZTL::Product hidden = ZT::test::TestDatabase::makeProduct(
            "com.example.hidden" + std::to_string(state + 1), "1.0", state);
        hidden.productVisibility = 4;
        database->addProduct(hidden);
    }
    // The acknowledgements of one suite exist on disk, those of the other do not.
    const std::string ack =
        rooted("/var/lib/Tarnby/Documentation/Acknowledgements/QueltAcknowledgements.txt");
    ZTL::FileUtils::Makedirs(ZTL::FileUtils::Dirname(ack));
    std::ofstream(ack) << "thanks";

    std::vector<TesselProductData> all;
    onDb([&] { controller->loadAllProducts(all, false); });
    const auto order = identifiersOf(all);
    // Two suites, two products and five hidden rows make nine. The check allows more because the
    // syncs a listing runs may add rows of their own.
    ASSERT_GE(order.size(), 9u);
    EXPECT_EQ(order[0], "com.tarnby.vantor 3.0");
    EXPECT_EQ(order[1], "com.tarnby.quelt 5.0");
    EXPECT_EQ(order[2], "com.tarnby.vantor.dyadix 1.0");
    EXPECT_EQ(order[3], "com.tarnby.quelt.corva 2.0");

    const TesselProductData corva = find(all, "com.tarnby.quelt.corva");
    EXPECT_EQ(corva.data.GetValue(ZTL::kSuiteIdentifierKey), "com.tarnby.quelt");
    EXPECT_EQ(corva.data.GetValue(ZTL::kSuiteDisplayNameKey), "Z Quelt");
    EXPECT_EQ(corva.data.GetValue(ZTL::kSuiteVersionKey), "5.0");
    const TesselProductData dyadix = find(all, "com.tarnby.vantor.dyadix");
    EXPECT_EQ(dyadix.data.GetValue(ZTL::kSuiteIdentifierKey), "com.tarnby.vantor");
    EXPECT_EQ(dyadix.data.GetValue(ZTL::kSuiteVersionKey), "3.0");

    // Index i stands for install state i - 1, so the 0 at index 2 belongs to state 1.
    const int32_t expected[] = {4, 4, 0, 4, 4};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(
            Plenora::getProductVisibility(find(all, "com.example.hidden" + std::to_string(i)).data),
            expected[i])
            << "install state " << i - 1;
    }
    EXPECT_EQ(find(all, "com.tarnby.quelt").data.GetValue(ZTL::kProductAcknowledgementPath), ack);
    // Without the file on disk the key is left out, not stored as an empty text.
    EXPECT_FALSE(find(all, "com.tarnby.vantor").data.HasValue(ZTL::kProductAcknowledgementPath));

    // One identifier: only its rows, so no suite of another identifier.
    std::vector<TesselProductData> one;
    // The same product had Vantor as its suite in the full listing; here the suite's row is not
    // read and so cannot be matched.
    onDb([&] { controller->loadProducts(one, false, "com.tarnby.vantor.dyadix"); });
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FALSE(one[0].data.HasValue(ZTL::kSuiteIdentifierKey));
    // The vector still holds the record from the call before, so the check after this one shows
    // that a listing without rows empties it.
    onDb([&] { EXPECT_EQ(controller->loadProducts(one, false, "com.none"), 0u); });
    EXPECT_TRUE(one.empty());
}

TEST_F(ListingTest, OneIdentifierNewestFirstAndItsInstalledFiles) {
    // 2024.9 and 2024.10 are chosen because comparing them as text would reverse their order.
    const ZTL::Product old = database->addProduct("com.example.tool", "2024.9", 1);
    database->addProduct("com.example.tool", "2024.10", 2);
    database->addProduct("com.example.tool", "2025.1", 0);
    database->addFilePaths(old, {"/opt/tool/a", "/opt/tool/b"});

    std::vector<TesselProductData> records;
    TesselProductData newest;
    onDb([&] {
        EXPECT_TRUE(controller->getProductsForIdentifier("com.example.tool", records));
        EXPECT_EQ(identifiersOf(records),
                  (std::vector<std::string>{"com.example.tool 2025.1", "com.example.tool 2024.10",
                                            "com.example.tool 2024.9"}));
        // Reuses the filled vector: the results replace what was in it. 2025.1 drops out, being
        // stored at install state 0.
        EXPECT_TRUE(controller->getInstalledProductsForIdentifier("com.example.tool", records));
        EXPECT_EQ(identifiersOf(records), (std::vector<std::string>{"com.example.tool 2024.10",
                                                                    "com.example.tool 2024.9"}));
        EXPECT_TRUE(controller->getInstalledProduct("com.example.tool", newest));
        // The failing call must leave the record as it was, since the check below still expects
        // 2024.10 in it.
        EXPECT_FALSE(controller->getInstalledProduct("com.example.none", newest));
    });
    EXPECT_EQ(newest.data.GetValue(ZTL::kProductVersionKey), "2024.10");

    std::vector<std::string> paths;
    onDb([&] {
        const TesselProductData product =
            controller->getProductFiles(record("com.example.tool", "2024.9"), paths);
        EXPECT_EQ(product.data.GetValue(ZTL::kProductVersionKey), "2024.9");
    });
    EXPECT_EQ(paths, (std::vector<std::string>{"/opt/tool/a", "/opt/tool/b"}));
    Log4CppCapture log("products");
    // The row for 2025.1 exists, but at install state 0 and without file paths; asking for its
    // files has to end in the exception and a log entry.
    EXPECT_EQ(errorKeyOf([&] {
                  controller->getProductFiles(record("com.example.tool", "2025.1"), paths);
              }),
              ProductException::kProductMissing);
    EXPECT_TRUE(log.contains("product not found in db:\n"));
}

// Each listing's records are those of its own rows, whatever the listings before it read: values
// cleared since, rows gone, a filter that lists fewer.
TEST_F(ListingTest, AListingCarriesNothingOverFromTheOneBefore) {
    // Fills the fields a record may leave out with distinctive, mostly long texts, so that any
    // leftover in a later, barer record would be plain to see.
    ZTL::Product full = ZT::test::TestDatabase::makeProduct("com.example.full", "2.0", 1);
    full.displayName = "A full product with a long name";
    full.productUrl = "https://www.example.com/products/full/with/a/long/address";
    full.buyUrl = "https://shop.example/full";
    full.categoryName = "Effects and more";
    full.suiteIdentifier = "stored.suite.identifier";
    full.suiteVersion = "9.0";
    full.suiteDisplayName = "Stored suite display name";
    full.minimumSuiteVersion = "8.0";
    full.productVisibility = 2;
    full.installedDateTime = "2024-02-03 04:05:06";
    full.installedHosts = "[\"host/1\", \"host/2\"]";
    full.supportedHosts = "linux and other hosts";
    full.legacyProductId = 77;
    full.buildstamp = "build-stamp-12345678";
    full.upgradeAvailable = true;
    full.upgradeManifestUuid = "upgrade-manifest-uuid-1";
    full.upgradeManifestVersion = "2.1";
    full.updateAvailable = true;
    full.updateManifestUuid = "update-manifest-uuid-2";
    full.updateManifestVersion = "2.0.1";
    full = database->addProduct(full);
    const ZTL::Product gone = database->addProduct("com.example.gone", "1.0", 0);

    // Builds the reference record straight from the row as it is stored at that moment. It must be
    // called after the row's last change, and the identifier needs exactly one row.
    const auto storedRecord = [&](const std::string& identifier) {
        const std::vector<ZTL::Product> rows = rowsOf(identifier);
        TesselProductData record;
        if (rows.size() == 1) {
            rows[0].FillProductData(record.data);
        } else {
            ADD_FAILURE() << identifier << ": " << rows.size() << " rows";
        }
        return record;
    };
    std::vector<TesselProductData> all;
    onDb([&] { controller->loadAllProducts(all, false); });
    EXPECT_EQ(find(all, "com.example.full").data.GetJson(),
              storedRecord("com.example.full").data.GetJson());

    // The same row with every value that may be left out cleared, sorted first now.
    ZTL::Product cleared = ZT::test::TestDatabase::makeProduct("com.example.full", "2.0", 0);
    // Taking over the database id makes the update overwrite the full row, so the values
    // makeProduct did not set replace the long ones.
    cleared.SetDatabaseID(full.GetDatabaseID());
    cleared.displayName = "";
    ASSERT_TRUE(ZTL::DbWriter::Update(cleared, database->db()));
    ASSERT_TRUE(ZTL::DbWriter::DeleteProduct(gone, database->db()));
    database->addProduct("com.example.new", "1.0", 2);

    // The middle listing shows fewer rows than its neighbours. The last repeats the first, to
    // catch a row that was passed over once and then comes back with another row's values.
    struct Case {
        bool installedOnly;
        std::vector<std::string> listed;
    } cases[] = {
        {false, {"com.example.full 2.0", "com.example.new 1.0"}},
        {true, {"com.example.new 1.0"}},
        {false, {"com.example.full 2.0", "com.example.new 1.0"}},
    };
    for (const Case& c : cases) {
        // The same vector is passed on purpose, still filled by the listing before.
        onDb([&] { controller->loadAllProducts(all, c.installedOnly); });
        std::vector<std::string> listed = identifiersOf(all);
        // Drops rows that the listing's own syncs may have added. Searching backwards from
        // position 0 can match at the very start alone, which makes it a test for the prefix.
        listed.erase(std::remove_if(listed.begin(), listed.end(),
                                    [](const std::string& entry) {
                                        return entry.rfind("com.example.", 0) != 0;
                                    }),
                     listed.end());
        EXPECT_EQ(listed, c.listed) << "installed only: " << c.installedOnly;
        // An identifier that this listing leaves out has no record to compare; the list check
        // above has already settled that it is rightly missing.
        for (const char* identifier : {"com.example.full", "com.example.new"}) {
            for (const TesselProductData& record : all) {
                if (record.data.GetValue(ZTL::kProductIdentifierKey) == identifier) {
                    EXPECT_EQ(record.data.GetJson(), storedRecord(identifier).data.GetJson())
                        << identifier << ", installed only: " << c.installedOnly;
                }
            }
        }
    }
}

// A listing that a visit starts (here of fewer rows) leaves the rows the outer one visits alone.
TEST_F(ListingTest, AListingStartedFromAVisitLeavesTheOuterOneIntact) {
    // Rows 1, 3 and 5 are installed and 0, 2 and 4 are not, so the nested listing has fewer rows
    // than the outer one.
    for (int i = 0; i < 6; ++i) {
        ZTL::Product product = ZT::test::TestDatabase::makeProduct(
            "com.example.tool" + std::to_string(i), "1." + std::to_string(i), i % 2);
        product.displayName = "Tool number " + std::to_string(i) + " with a long name";
        database->addProduct(product);
    }
    std::vector<TesselProductData> plain;
    onDb([&] { controller->loadAllProducts(plain, false); });

    std::vector<std::string> outer;
    std::vector<TesselProductData> inner;
    onDb([&] {
        controller->forEachListedProduct(false, [&](const ZT::ListedProduct& product) {
            // True during the first visit alone, because the text is added at its end. The nested
            // listing thus runs while the outer one is holding a row.
            if (outer.empty()) {
                controller->loadAllProducts(inner, true);
            }
            ZTL::ProductData data;
            // Filled after the nested listing has run, so a row overwritten by it would show up in
            // this text.
            product.fill(data);
            outer.push_back(data.GetJson());
        });
    });
    ASSERT_EQ(outer.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(outer[i], plain[i].data.GetJson()) << i;
    }
    EXPECT_LT(inner.size(), plain.size());
}

// A listing text is made afresh, records logged, while they are logged at every listing; and
// one asked from a visit of another listing is the text of its own listing.
TEST_F(ListingTest, AListingTextIsKeptOnlyWhereAListingWouldChangeNothingElse) {
    database->addProduct("com.example.tool", "1.0", 1);
    // The form listingText expects: it is handed a lister, runs it with a visitor and returns the
    // text. Whether it gets called at all depends on whether a kept text can be used.
    const auto writeIdentifiers = [](const ZT::ProductController::ListingLister& list) {
        std::string written;
        list([&written](const ZT::ListedProduct& product) {
            written += product.identifier() + ";";
        });
        return written;
    };
    std::string text;
    {
        Log4CppCapture products("products");
        // Counts the records logged since the last call and clears the log, so each round stands
        // on its own.
        const auto logged = [&] {
            size_t records = 0;
            for (const std::string& line : products.lines()) {
                records += line.find("ProductData:") != std::string::npos ? 1 : 0;
            }
            products.clear();
            return records;
        };
        // If a kept text were handed out, the second or third round would log no record.
        for (int listing = 0; listing < 3; ++listing) {
            onDb([&] { text = controller->listingText(false, 0, writeIdentifiers); });
            EXPECT_NE(text.find("com.example.tool;"), std::string::npos);
            EXPECT_GE(logged(), 1u) << "listing " << listing;
        }
    }
    std::string inner;
    onDb([&] {
        text = controller->listingText(false, 0, writeIdentifiers);
        // The numbers 0, 1 and 2 tell the texts apart, so the nested call asks for a different
        // text from the one being made around it.
        text = controller->listingText(
            false, 2, [&](const ZT::ProductController::ListingLister& list) {
                std::string written;
                list([&](const ZT::ListedProduct& product) {
                    if (written.empty()) {
                        // Started from the first visit, while the outer text is still unfinished.
                        // Both write the same identifiers, so the two texts must be equal in the
                        // end.
                        inner = controller->listingText(false, 1, writeIdentifiers);
                    }
                    written += product.identifier() + ";";
                });
                return written;
            });
    });
    EXPECT_NE(text.find("com.example.tool;"), std::string::npos);
    EXPECT_EQ(inner, text);
}

TEST(PathTokensTest, ExpandUntilNothingChanges) {
    // The first token brings in the second: ${A}/${B}/f becomes /a/${B}/${B}/f and then /a/b/b/f.
    const std::map<std::string, std::string> tokens = {
        {"${A}", "/a/${B}"}, {"${B}", "b"}, {"${Loop}", "${Loop}x"}};
    EXPECT_EQ(ZT::ProductController::expandPathTokens("${A}/${B}/f", tokens), "/a/b/b/f");
    EXPECT_EQ(ZT::ProductController::expandPathTokens("plain", tokens), "plain");
    // A token that names itself stops after a bounded number of passes.
    EXPECT_EQ(ZT::ProductController::expandPathTokens("${Loop}", tokens).rfind("${Loop}", 0), 0u);
}

TEST(ProductVisibilityTest, ReadsNumbersInRange) {
    // Whole numbers from -1 to 4 are taken as they are and an empty text gives 0. Numbers outside
    // that range, such as 5 or -2, and texts with other characters, such as 2x, give -1.
    struct Case {
        const char* text;
        int32_t visibility;
    } const cases[] = {{"", 0},   {"4", 4},   {"-1", -1}, {"0", 0},
                       {"5", -1}, {"-2", -1}, {"2x", -1}, {"abc", -1}};
    for (const Case& c : cases) {
        ZTL::ProductData data;
        data.SetValue(ZTL::kProductVisibilityKey, c.text);
        EXPECT_EQ(Plenora::getProductVisibility(data), c.visibility) << c.text;
    }
}

}  // namespace

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// Keeps the pairs in the order of the visit, so comparing two such lists also catches a swapped,
// doubled or missing key.
Values visitedValues(const ZT::ListedProduct& product) {
    Values values;
    product.forEachValue([&values](const std::string& key, const std::string& value) {
        values.emplace_back(key, value);
    });
    return values;
}

// Goes the longer way through a filled record, whose own visit sets the order and content that the
// direct visit has to match.
Values recordValues(const ZT::ListedProduct& product) {
    ZTL::ProductData data;
    product.fill(data);
    Values values;
    data.ForEachValue([&values](const std::string& key, const std::string& value) {
        values.emplace_back(key, value);
    });
    return values;
}

// A listing is written from its rows: the values must be those of the record the row makes.
TEST(ListedProductTest, VisitsTheValuesOfTheRecordItFills) {
    ZTL::Product full;
    full.SetValue("product_id", "12");
    full.productType = 2;
    full.identifier = "com.tarnby.halcyon.fx";
    full.version = "2021.7.2";
    full.productUrl = "https://example.com/a/b";
    full.buyUrl = "https://shop.example/?a=1&b=2";
    // Quotes, a backslash, a line break, a control byte and non-ASCII bytes must pass through
    // unchanged. The space after \x01 also ends that escape, which would otherwise swallow the
    // letters c, a and f as hex digits.
    full.displayName = "Odd \"name\"\\\n\x01 caf\xc3\xa9";
    full.categoryName = "Video";
    full.suiteIdentifier = "stored.suite";
    full.suiteVersion = "9";
    full.suiteDisplayName = "Stored";
    full.minimumSuiteVersion = "8";
    full.productVisibility = 3;
    full.installState = 2;
    full.installedDateTime = "2024-01-02";
    full.installedHosts = "h1";
    full.supportedHosts = "h2";
    full.legacyProductId = -7;
    full.buildstamp = "b";
    full.upgradeAvailable = true;
    full.upgradeManifestUuid = "u1";
    full.upgradeManifestVersion = "2";
    full.updateAvailable = true;
    full.updateManifestUuid = "u2";
    full.updateManifestVersion = "3";
    // Left entirely at its defaults, to cover values that were not set.
    ZTL::Product bare;
    ZTL::Product mobile;
    mobile.identifier = "net.maker.brimo.app";
    mobile.version = "";
    mobile.installState = 0;
    mobile.productVisibility = 0;
    ZTL::Product suite;
    suite.identifier = "com.tarnby.halcyon";
    suite.version = "2021.5.0";
    suite.displayName = "Halcyon";
    // Has a version but neither an identifier nor a name, for an owner that has little to pass on.
    ZTL::Product unnamedSuite;
    unnamedSuite.version = "1";

    // Four rows, three owners and two paths give 24 combinations, among them a row without an
    // owner and a suite that owns itself.
    const ZTL::Product* rows[] = {&full, &bare, &mobile, &suite};
    const ZTL::Product* suites[] = {nullptr, &suite, &unnamedSuite};
    const std::string paths[] = {"", "/var/lib/Tarnby/ack.txt"};
    for (const ZTL::Product* row : rows) {
        for (const ZTL::Product* owner : suites) {
            for (const std::string& path : paths) {
                const ZT::ListedProduct product(*row, owner, path);
                EXPECT_EQ(visitedValues(product), recordValues(product))
                    << row->identifier << " in " << (owner ? owner->identifier : "none") << path;
            }
        }
    }
}

// ---- The applications' sync at every listing, and the proof that stands in for it ----

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// File stamps count as long settled: what a test wants seen must change more than a stamp.
int64_t anHourAhead() {
    // Reads the real clock at each call, so time still moves on while the file stamps appear an
    // hour older than they are.
    return Plenora::ScanWitness::RealClock() + 3600 * kNanosPerSecond;
}

int64_t fixedNow = 0;
// Holds time still at a value the test picks, for putting the clock exactly on a file's stamp.
int64_t fixedClock() {
    return fixedNow;
}

std::string infoList(const std::string& name, const std::string& identifier,
                     const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleName</key><string>" +
           name +
           "</string>"
           "<key>CFBundleIdentifier</key><string>" +
           identifier +
           "</string>"
           "<key>CFBundleVersion</key><string>" +
           version + "</string></dict></plist>\n";
}

// The length of the text does not change between one-digit minors, which the case that rewrites a
// header at the same size relies on.
std::string halcyonHeader(int year, int minor) {
    return "#define HLC_V1 " + std::to_string(year) + "\n#define HLC_V2 " + std::to_string(minor) +
           "\n#define HLC_V3 0\n";
}

// A Halcyon under the programs folder with its renderer, versioned by its header.
std::string makeHalcyon(const std::string& folder, const std::string& header) {
    const std::string base = rooted("/opt/" + folder);
    writeTestFile(base + "/Halcyon.app/Contents/Info.plist",
                  infoList("Halcyon", "net.veltro.halcyon", "1"));
    writeTestFile(base + "/resource/version.h", header);
    // Without this file a release of 26 or later would be stored at install state 3 and not 1.
    writeTestFile(base + "/lumbra/renderer");
    return base;
}

// A Vexa named by a vendor list; its information list is written beside and moved in whole.
void makeVexa(const std::string& version) {
    const std::string folder = rooted("/opt/Vexa");
    const std::string info = folder + "/Vexa.app/Contents/Info.plist";
    writeTestFile(info + ".new", infoList("Vexa", "net.veltro.vexa", version));
    ASSERT_EQ(std::rename((info + ".new").c_str(), info.c_str()), 0);
    const std::string vendor = rooted("/var/lib/Veltro/Vexa.plist");
    // The vendor list is written once, so a second call with another version changes nothing but
    // the information list.
    if (pathExists(vendor)) {
        return;
    }
    writeTestFile(vendor,
                  "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>InstallPath</key>"
                  "<string>" +
                      folder + "</string></dict></plist>\n");
}

// Takes an age in seconds, not a time. A path that no longer exists is passed over silently, which
// the cases that delete something depend on.
void setModified(const std::string& path, int64_t secondsAgo) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec times[2] = {{now.tv_sec - secondsAgo, 0}, {now.tv_sec - secondsAgo, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Every file and folder under the root gets the same old modification time, so that between
// two listings only the paths a change stamps again differ by it.
void stampTree(const std::string& root, int64_t secondsAgo) {
    // With the error code the walk does not throw; a failure simply ends it. The root itself is
    // not visited, only what lies below it.
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        setModified(it->path().string(), secondsAgo);
    }
}

// The path and its folder, as changed now (a newer, distinct stamp).
void stampChanged(const std::string& path) {
    // Half an hour old is newer than the hour that stampTree sets, so it reads as a change, and
    // still well behind a clock that runs an hour ahead. For a path already deleted, the stamp on
    // its folder is what takes effect.
    setModified(path, 1800);
    setModified(ZTL::FileUtils::Dirname(path), 1800);
}

class AppSyncTest : public CatalogueFixture {
  protected:
    // The folders the scanners read start empty, whatever an earlier test of the run left.
    void SetUp() override {
        CatalogueFixture::SetUp();
        ::unsetenv(Plenora::LumbraProductManager::kPathVariable);
        // /srv is cleared as well because one case keeps a Lumbra folder there.
        for (const char* folder : {"/opt", "/srv", "/var/lib/Veltro"}) {
            std::filesystem::remove_all(rooted(folder));
            ZTL::FileUtils::Makedirs(rooted(folder));
        }
    }
    void TearDown() override {
        ::unsetenv(Plenora::LumbraProductManager::kPathVariable);
        ::setenv("TARNBY_ROOT", ZT::test::TestRoot::path().c_str(), 1);
        CatalogueFixture::TearDown();
    }
    void list() {
        // The records are thrown away; the call is made for the syncs that a listing runs.
        std::vector<TesselProductData> all;
        onDb([&] { controller->loadAllProducts(all, false); });
    }
    // The full listing as one text, through the controller's kept texts or made afresh.
    std::string keptText() {
        std::string text;
        onDb([&] {
            text = controller->listingText(
                false, 0, [](const ZT::ProductController::ListingLister& list) {
                    std::string written;
                    list([&written](const ZT::ListedProduct& product) {
                        ZTL::ProductData data;
                        product.fill(data);
                        // Strings the records together exactly as freshText does, so the two
                        // results can be compared directly.
                        written += data.GetJson();
                    });
                    return written;
                });
        });
        return text;
    }
    std::string freshText() {
        std::vector<TesselProductData> all;
        onDb([&] { controller->loadAllProducts(all, false); });
        std::string text;
        for (const TesselProductData& record : all) {
            text += record.data.GetJson();
        }
        return text;
    }
    // "version state" of every row of the identifier.
    std::vector<std::string> statesOf(const std::string& identifier) {
        std::vector<std::string> states;
        for (const ZTL::Product& row : rowsOf(identifier)) {
            // The version is written with all four numbers, so 2024.1 at state 1 gives "2024.1.0.0
            // 1".
            states.push_back(Version(row.version).GetVersionStringWithBuild() + " " +
                             std::to_string(row.installState));
        }
        // Sorted so that the expected lists need not know the order of the rows.
        std::sort(states.begin(), states.end());
        return states;
    }
};

// The first step runs before the files are aged and the first listings are made, the second after
// them. The name also becomes part of the test's name, so it has to be unique in the table.
struct ChangeCase {
    const char* name;
    std::function<void()> before;
    std::function<void()> change;
    const char* identifier;
    std::vector<std::string> states;  // "version install-state" of its rows, sorted
};

// Paths are built inside the lambdas, so they follow the root in force when a case runs and not
// when the table is made.
std::vector<ChangeCase> changeCases() {
    return {
        {"a Halcyon installed",
         [] {},
         [] { stampChanged(makeHalcyon("Halcyon 2024", halcyonHeader(2024, 1)) + "/resource"); },
         "net.veltro.halcyon",
         {"2024.1.0.0 1"}},
        {"a Halcyon removed",
         [] { makeHalcyon("Halcyon 2024", halcyonHeader(2024, 1)); },
         [] {
             std::filesystem::remove_all(rooted("/opt/Halcyon 2024"));
             // The folder is gone, so it is the programs folder above it that receives the new
             // stamp.
             stampChanged(rooted("/opt/Halcyon 2024"));
         },
         "net.veltro.halcyon",
         {"2024.1.0.0 0"}},
        {"a Halcyon's header rewritten in place, same size",
         [] { makeHalcyon("Halcyon 2024", halcyonHeader(2024, 1)); },
         [] {
             const std::string header = rooted("/opt/Halcyon 2024/resource/version.h");
             // Writes into the existing file, so neither its size nor its identity changes.
             std::ofstream(header) << halcyonHeader(2024, 2);
             stampChanged(header);
         },
         "net.veltro.halcyon",
         {"2024.2.0.0 1"}},  // the newer one takes the row
        {"the renderer of a Halcyon 26 removed",
         [] { makeHalcyon("Halcyon 26", halcyonHeader(26, 1)); },
         [] {
             const std::string renderer = rooted("/opt/Halcyon 26/lumbra/renderer");
             ::unlink(renderer.c_str());
             // The stamp lands on the lumbra folder, which is now empty. The product stays
             // installed but moves to state 3.
             stampChanged(renderer);
         },
         "net.veltro.halcyon",
         {"26.10.0.0 3"}},
        {"a Vexa named by a new vendor list",
         [] {},
         [] {
             makeVexa("2024.1");
             stampChanged(rooted("/var/lib/Veltro/Vexa.plist"));
         },
         "net.veltro.vexa",
         {"2024.1.0.0 1"}},
        {"a Vexa's information list replaced",
         [] { makeVexa("2024.1"); },
         [] { makeVexa("2024.2"); },
         "net.veltro.vexa",
         {"2024.2.0.0 1"}},
        {"Lumbra's release notes written",
         [] { ZTL::FileUtils::Makedirs(rooted("/opt/lumbra")); },
         [] {
             const std::string notes = rooted("/opt/lumbra/release_notes.txt");
             writeTestFile(notes, "Lumbra 3.5.19\n");
             stampChanged(notes);
         },
         "com.lumbra3d.lumbra",
         {"3.5.19.0 1"}},
        {"Lumbra's folder moved by its setting",
         [] { writeTestFile(rooted("/srv/lumbra/release_notes.txt"), "Lumbra 3.6.0\n"); },
         [] {
             ::setenv(Plenora::LumbraProductManager::kPathVariable, rooted("/srv/lumbra").c_str(),
                      1);
         },
         "com.lumbra3d.lumbra",
         {"3.6.0.0 1"}},
        {"the root moved to a folder with another Halcyon",
         [] {
             makeHalcyon("Halcyon 2024", halcyonHeader(2024, 1));
             // Lies inside the first root as /opt/moved/opt/Halcyon 2025, where the first scan
             // does not take it. Once the root is /opt/moved it becomes /opt/Halcyon 2025, without
             // a single file having changed.
             makeHalcyon("moved/opt/Halcyon 2025", halcyonHeader(2025, 1));
         },
         [] { ::setenv("TARNBY_ROOT", rooted("/opt/moved").c_str(), 1); },
         "net.veltro.halcyon",
         {"2025.1.0.0 1"}},  // the newer one takes the row
    };
}

class AppChangeTest : public AppSyncTest, public ::testing::WithParamInterface<ChangeCase> {};

// A change between two listings is seen, though every stamp on disk is long settled and, for a
// file changed in place, its modification time is the only stamp that tells it.
TEST_P(AppChangeTest, AChangeBetweenTwoListingsIsSeen) {
    // The order of the steps is the point: files, then old stamps, then two listings to reach a
    // usable proof, and the change last. Changing something earlier would let an ordinary scan
    // find it and prove nothing.
    const ChangeCase& c = GetParam();
    controller->setScanClock(&anHourAhead);
    c.before();
    stampTree(rooted("/"), 3600);
    list();
    list();  // this one wrote nothing: its proof could stand in for the next
    c.change();
    list();
    list();  // a state follows in the sync after the one that names the product
    EXPECT_EQ(statesOf(c.identifier), c.states);
}

// The same change is seen by a listing text kept from before it.
TEST_P(AppChangeTest, AChangeIsSeenByAKeptListingText) {
    const ChangeCase& c = GetParam();
    controller->setScanClock(&anHourAhead);
    c.before();
    stampTree(rooted("/"), 3600);
    // The first calls let the syncs write and settle, so that the third can be answered from a
    // kept text.
    keptText();
    keptText();
    const std::string before = keptText();
    EXPECT_EQ(before, freshText());
    c.change();
    keptText();
    keptText();  // a state follows in the sync after the one that names the product
    const std::string fresh = freshText();
    // Asked after the rows have settled; the kept text must equal one made from scratch.
    EXPECT_EQ(keptText(), fresh);
    // Guards against the case where both texts are equal because neither has noticed the change.
    EXPECT_NE(fresh, before);
    EXPECT_EQ(statesOf(c.identifier), c.states);
}

INSTANTIATE_TEST_SUITE_P(Changes, AppChangeTest, ::testing::ValuesIn(changeCases()),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) {
                             return ZT::test::CaseName(info.param.name);
                         });

// With nothing changed the scanners do not look again; a change of the rows they sync, or of
// what they read, brings them back.
TEST_F(AppSyncTest, ASettledDiskIsNotScannedAgainUntilItOrTheRowsChange) {
    Log4CppCapture scans("hlc");
    // Returns the scans logged since the last call and clears the log, so each number below covers
    // the listings made in between.
    const auto scanned = [&] {
        const size_t times = scans.count("Scanning for installations");
        scans.clear();
        return times;
    };
    controller->setScanClock(&anHourAhead);
    makeHalcyon("Halcyon 2024", halcyonHeader(2024, 1));
    list();
    EXPECT_EQ(scanned(), 2u) << "the application and its network-render variant";
    list();
    EXPECT_EQ(scanned(), 2u) << "the first listing wrote: it proves nothing";
    list();
    EXPECT_EQ(scanned(), 0u);
    EXPECT_EQ(statesOf(kApp), std::vector<std::string>{"2024.1.0.0 1"});

    // Another operation marks the row uninstalled: the next listing syncs it back.
    ZTL::Product row = rowsOf(kApp).at(0);
    row.installState = 0;
    ASSERT_TRUE(ZTL::DbWriter::Update(row, database->db()));
    list();
    EXPECT_EQ(scanned(), 2u);
    EXPECT_EQ(statesOf(kApp), std::vector<std::string>{"2024.1.0.0 1"});
    // The listing before this one wrote to the row, so the first of these two scans again and the
    // second can rely on its proof: two scans in all.
    list();
    list();
    EXPECT_EQ(scanned(), 2u);

    // A file written in the tick a scan reads it proves nothing: the same text again, so the
    // sync writes nothing, and every listing still scans.
    const std::string header = rooted("/opt/Halcyon 2024/resource/version.h");
    std::ofstream(header) << halcyonHeader(2024, 1);
    struct stat st {};
    ASSERT_EQ(::stat(header.c_str(), &st), 0);
    // Uses the status change time because, unlike the modification time, it cannot be set by hand.
    // With the clock on that very stamp the file never counts as settled.
    fixedNow = static_cast<int64_t>(st.st_ctim.tv_sec) * kNanosPerSecond + st.st_ctim.tv_nsec;
    controller->setScanClock(&fixedClock);
    list();
    list();
    list();
    // Three listings with two scans each, as none of them may rely on the one before.
    EXPECT_EQ(scanned(), 6u);
}

}  // namespace
