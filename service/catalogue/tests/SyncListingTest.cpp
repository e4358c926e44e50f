#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/PlatformLocations.h"
#include "model/FileUtils.h"
#include "service/catalogue/ListedProduct.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/ProductException.h"
#include "service/catalogue/ProductManager.h"
#include "service/catalogue/ProductVisibility.h"
#include "service/catalogue/tests/CatalogueFixture.h"
#include "service/catalogue/tests/TestFiles.h"
#include "testing/Log4CppCapture.h"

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
    FakeScanner& add(const std::string& version, const std::string& path, bool secondFlag = false,
                     int64_t build = 0) {
        Plenora::ProductRuntimeInfo info;
        info.version = Version(version);
        info.installationPath = path;
        info.secondFlag = secondFlag;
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
    sync(FakeScanner().add("2024.1.0", rooted("/opt/Halcyon 2024/Halcyon.app"), true, -42),
         "Halcyon Renamed");
    EXPECT_EQ(only(rows[0].version).displayName, "Halcyon Renamed");
    EXPECT_EQ(only(rows[0].version).installState, 1) << "the state changes by the next sync";
    sync(FakeScanner().add("2024.1.0", rooted("/opt/Halcyon 2024/Halcyon.app"), true, -42),
         "Halcyon Renamed");
    EXPECT_EQ(only(rows[0].version).installState, 3);
    EXPECT_TRUE(events->names().empty());
}

TEST_F(SyncTest, OlderFindsAreIgnoredAndMissingVersionsGoToZero) {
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
    EXPECT_EQ(only("2024.1").GetDatabaseID(), installed.GetDatabaseID());
    EXPECT_EQ(events->names(), std::vector<std::string>{kRegisteredEvent});
}

// A passing database error must not cost an installed product its row, files and suite link.
TEST_F(SyncTest, AFailedWriteForAVanishedVersionLeavesTheRow) {
    ZTL::Product member = database->addProduct("net.veltro.halcyon.sky", "1.0", 1);
    ZTL::Product app = database->addProduct(kApp, "2024.1", 1, 0);
    database->addFilePaths(app, {rooted("/opt/Halcyon 2024/Halcyon.app")});
    database->addSuite("net.veltro", "1.0", {app});
    ASSERT_EQ(database->db().Exec("CREATE TRIGGER refuse BEFORE UPDATE ON ZTL_Product "
                                  "WHEN OLD.identifier = 'net.veltro.halcyon' "
                                  "BEGIN SELECT RAISE(ABORT, 'busy'); END;"),
              0);
    Log4CppCapture log("products");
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
    std::vector<std::string> identifiersOf(const std::vector<TesselProductData>& records) {
        std::vector<std::string> identifiers;
        for (const auto& record : records) {
            identifiers.push_back(record.data.GetValue(ZTL::kProductIdentifierKey) + " " +
                                  record.data.GetValue(ZTL::kProductVersionKey));
        }
        return identifiers;
    }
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
    ZTL::Product linked = ZT::test::TestDatabase::makeProduct("com.tarnby.quelt.corva", "2.0", 1);
    linked.displayName = "B Corva";
    linked = database->addProduct(linked);
    ZTL::Product stripped =
        ZT::test::TestDatabase::makeProduct("com.tarnby.vantor.dyadix", "1.0", 1);
    stripped.displayName = "A Dyadix";
    database->addProduct(stripped);
    ZTL::Product quelt = ZT::test::TestDatabase::makeProduct("com.tarnby.quelt", "5.0", 1, 0);
    quelt.displayName = "Z Quelt";
    quelt = database->addProduct(quelt);
    database->db().Exec("INSERT INTO ZTL_ProductSuite (suite_id, product_id) VALUES (" +
                        std::to_string(quelt.GetDatabaseID()) + ", " +
                        std::to_string(linked.GetDatabaseID()) + ");");
    ZTL::Product vantor = ZT::test::TestDatabase::makeProduct("com.tarnby.vantor", "3.0", 0, 0);
    vantor.displayName = "Y Vantor";
    database->addProduct(vantor);
    // Visibility 4 shows 0 only at install state 1.
    for (int32_t state : {-1, 0, 1, 2, 3}) {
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

    const int32_t expected[] = {4, 4, 0, 4, 4};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(
            Plenora::getProductVisibility(find(all, "com.example.hidden" + std::to_string(i)).data),
            expected[i])
            << "install state " << i - 1;
    }
    EXPECT_EQ(find(all, "com.tarnby.quelt").data.GetValue(ZTL::kProductAcknowledgementPath), ack);
    EXPECT_FALSE(find(all, "com.tarnby.vantor").data.HasValue(ZTL::kProductAcknowledgementPath));

    // One identifier: only its rows, so no suite of another identifier.
    std::vector<TesselProductData> one;
    onDb([&] { controller->loadProducts(one, false, "com.tarnby.vantor.dyadix"); });
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FALSE(one[0].data.HasValue(ZTL::kSuiteIdentifierKey));
    onDb([&] { EXPECT_EQ(controller->loadProducts(one, false, "com.none"), 0u); });
    EXPECT_TRUE(one.empty());
}

TEST_F(ListingTest, OneIdentifierNewestFirstAndItsInstalledFiles) {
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
        EXPECT_TRUE(controller->getInstalledProductsForIdentifier("com.example.tool", records));
        EXPECT_EQ(identifiersOf(records), (std::vector<std::string>{"com.example.tool 2024.10",
                                                                    "com.example.tool 2024.9"}));
        EXPECT_TRUE(controller->getInstalledProduct("com.example.tool", newest));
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
    EXPECT_EQ(errorKeyOf([&] {
                  controller->getProductFiles(record("com.example.tool", "2025.1"), paths);
              }),
              ProductException::kProductMissing);
    EXPECT_TRUE(log.contains("product not found in db:\n"));
}

TEST(PathTokensTest, ExpandUntilNothingChanges) {
    const std::map<std::string, std::string> tokens = {
        {"${A}", "/a/${B}"}, {"${B}", "b"}, {"${Loop}", "${Loop}x"}};
    EXPECT_EQ(ZT::ProductController::expandPathTokens("${A}/${B}/f", tokens), "/a/b/b/f");
    EXPECT_EQ(ZT::ProductController::expandPathTokens("plain", tokens), "plain");
    // A token that names itself stops after a bounded number of passes.
    EXPECT_EQ(ZT::ProductController::expandPathTokens("${Loop}", tokens).rfind("${Loop}", 0), 0u);
}

TEST(ProductVisibilityTest, ReadsNumbersInRange) {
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

Values visitedValues(const ZT::ListedProduct& product) {
    Values values;
    product.forEachValue([&values](const std::string& key, const std::string& value) {
        values.emplace_back(key, value);
    });
    return values;
}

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
    ZTL::Product unnamedSuite;
    unnamedSuite.version = "1";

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

}  // namespace
