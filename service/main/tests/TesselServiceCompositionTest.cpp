/*
 * Checks what the service's composition object sets up: the settings it publishes, the resource it
 * makes for a path, its work on the database at start-up and after a reset, and the tasks it
 * schedules. Much of what it touches is shared by the whole process: the settings, the CA file
 * path, the interface store, the published server and the job manager. Tests that change the
 * preferences-driven settings therefore put them back at the end, and the scheduling test counts
 * from what was there before. Look-ups made after useDatabaseStrand() go through RunOnStrand, on
 * the pool and strand named "kx.p.db" and "kx.s.db".
 */
#include <gtest/gtest.h>

#include <functional>

#include "foundation/InterfaceStore.h"
#include "foundation/JobManager.h"
#include "foundation/Preferences.h"
#include "messaging/HttpRequestParams.h"
#include "model/FileUtils.h"
#include "model/PackageURI.h"
#include "model/QueryResults.h"
#include "service/accounts/AccountRefreshSchedule.h"
#include "service/accounts/AccountsSettings.h"
#include "service/accounts/UserController.h"
#include "service/analytics/AnalyticsDb.h"
#include "service/analytics/AnalyticsSettings.h"
#include "service/database/Database.h"
#include "service/database/Properties.h"
#include "service/host/MachineUserAccounts.h"
#include "service/host/TesselServer.h"
#include "service/main/TesselServiceComposition.h"
#include "testing/StrandJobs.h"
#include "testing/TestDatabase.h"
#include "testing/TestRoot.h"

namespace {

TEST(TesselServiceComposition, PointsTheAnalyticsStoreAtItsFileUnderTheRoot) {
    ZT::TesselServer server(0, 0);
    ZT::TesselServiceComposition composition;
    composition.configureAnalyticsStore(server);
    const ZT::AnalyticsSettings settings = ZT::AnalyticsSettings::get();
    // The path is compared with a literal as well as with defaultPath() below: the literal fails
    // if the store's location moves, the second comparison fails if the composition and
    // AnalyticsDb stop agreeing on it.
    EXPECT_EQ(settings.databasePath,
              ZT::test::TestRoot::path() + "/var/opt/Veltro/.service/analytics.db");
    EXPECT_EQ(settings.databasePath, ZT::AnalyticsDb::defaultPath());
    EXPECT_TRUE(settings.production);
    EXPECT_EQ(settings.productionCollectorUrl,
              ZT::AnalyticsSettings::kDefaultProductionCollectorUrl);
}

// Runs ConfigurePackageService three times, with an empty preferences file, with stored values and
// with no preferences at all, and checks that the package roots are worked out afresh on each call
// rather than carried over from the previous one.
TEST(TesselServiceComposition, PackageServiceRootsComeFromTheClientPreferences) {
    const std::string folder = ZT::test::TestRoot::makeFolder("prefs");
    RefPtr<ZT::Preferences> prefs(new ZT::Preferences(folder + "/client.prefs", "client", 1));
    ZT::TesselServiceComposition::ConfigurePackageService(prefs.get());
    EXPECT_EQ(PackageServiceRoots::get().productionRoot,
              PackageServiceRoots::kDefaultProductionRoot);
    EXPECT_EQ(PackageServiceRoots::get().testRoot, PackageServiceRoots::kDefaultTestRoot);
    // Falling back to a default must not write that default into the client's preferences, or a
    // later change of the built-in root would be hidden by the stored copy.
    RefPtr<ZT::Preference> stored;
    EXPECT_FALSE(prefs->getPreferenceForKey(
        ZT::TesselServiceComposition::kPackageProductionRootKey, stored));  // nothing stored

    // The stored root ends in a slash and is expected back without it. The integer under the test
    // root's key is not an error: that root keeps its default while the other keys of the same
    // file still take effect.
    prefs->setTextForKey(ZT::TesselServiceComposition::kPackageProductionRootKey,
                         "https://packages.example.test/");
    prefs->setIntForKey(ZT::TesselServiceComposition::kPackageTestRootKey, 7);  // not a text
    prefs->setTextForKey(ZT::TesselServiceComposition::kTrustedCaFileKey, folder + "/ca.pem");
    ZT::TesselServiceComposition::ConfigurePackageService(prefs.get());
    EXPECT_EQ(PackageServiceRoots::get().productionRoot, "https://packages.example.test");
    EXPECT_EQ(PackageServiceRoots::get().testRoot, PackageServiceRoots::kDefaultTestRoot);
    EXPECT_EQ(ZT::HttpRequestsCaFile::getInstance(), folder + "/ca.pem");

    // Without preferences the production root goes back to its default, although the call before
    // had set another one. The web service roots in the next test behave the other way round and
    // stay as they were.
    ZT::TesselServiceComposition::ConfigurePackageService(nullptr);
    EXPECT_EQ(PackageServiceRoots::get().productionRoot,
              PackageServiceRoots::kDefaultProductionRoot);
    // Without the key the authority in force stays (a test's stand-in may have chosen it).
    EXPECT_EQ(ZT::HttpRequestsCaFile::getInstance(), folder + "/ca.pem");
    // getInstance() gives access to the process-wide path itself, so clearing it here keeps later
    // tests from using this test's ca.pem.
    ZT::HttpRequestsCaFile::getInstance().clear();
}

// Each web service's root, set by its key; without it the root in force stays.
TEST(TesselServiceComposition, WebServiceRootsComeFromTheClientPreferences) {
    using Composition = ZT::TesselServiceComposition;
    // Each row pairs a preference key with the setting it must reach. The setting is given as a
    // function because it has to be read again after every ConfigurePackageService call; a value
    // taken while building the table would be stale.
    const struct {
        const char* key;
        std::function<std::string()> current;
        const char* builtIn;
    } rows[] = {
        {Composition::kLegacyStoreUrlKey, [] { return ZT::AccountsSettings::get().legacyStoreUrl; },
         ZT::AccountsSettings::kDefaultLegacyStoreUrl},
        {Composition::kLegacyBetaStoreUrlKey,
         [] { return ZT::AccountsSettings::get().legacyBetaStoreUrl; },
         ZT::AccountsSettings::kDefaultLegacyBetaStoreUrl},
        {Composition::kProductionCollectorUrlKey,
         [] { return ZT::AnalyticsSettings::get().productionCollectorUrl; },
         ZT::AnalyticsSettings::kDefaultProductionCollectorUrl},
        {Composition::kDevelopmentCollectorUrlKey,
         [] { return ZT::AnalyticsSettings::get().developmentCollectorUrl; },
         ZT::AnalyticsSettings::kDefaultDevelopmentCollectorUrl},
    };
    // A marker in a field that no key of the table sets. ConfigurePackageService has to change the
    // URLs within the current analytics settings; if it built new settings from scratch, this path
    // would be lost and the check after the loop would fail.
    ZT::AnalyticsSettings analytics = ZT::AnalyticsSettings::get();
    analytics.databasePath = "/kept/analytics.db";
    ZT::AnalyticsSettings::set(analytics);
    const std::string folder = ZT::test::TestRoot::makeFolder("web-service-prefs");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        // One preferences file for each key, so that a row's key is the only one set in it and a
        // mix-up between two keys shows up in the row that caused it.
        RefPtr<ZT::Preferences> prefs(
            new ZT::Preferences(folder + "/" + row.key + ".prefs", "client", 1));
        prefs->setTextForKey(row.key, "https://127.0.0.1:4443/root");
        Composition::ConfigurePackageService(prefs.get());
        EXPECT_EQ(row.current(), "https://127.0.0.1:4443/root");
        Composition::ConfigurePackageService(nullptr);
        EXPECT_EQ(row.current(), "https://127.0.0.1:4443/root");
        // Guards the two checks above: had the built-in root been the same text, they would pass
        // even if the preference were ignored.
        EXPECT_NE(row.current(), row.builtIn);
    }
    EXPECT_EQ(ZT::AnalyticsSettings::get().databasePath, "/kept/analytics.db");
    // Both settings objects are process-wide, so the defaults are put back for the tests that
    // follow.
    ZT::AccountsSettings::set(ZT::AccountsSettings());
    ZT::AnalyticsSettings::set(ZT::AnalyticsSettings());
}

// Asks for each path in turn and compares the name the resource gives itself. "products" is
// expected twice, since the two trees each have a products resource of their own; a path outside
// the composition's rows must give null.
TEST(TesselServiceComposition, MakesTheApiResourcesOfItsRowsAndNoOthers) {
    ZT::TesselServer server(0, 0);
    ZT::TesselServiceComposition composition;
    const std::pair<const char*, const char*> rows[] = {
        {"/tessel/v1/supportpackage", "supportpackage"},
        {"/qvo/v1/kvp", "kvp"},
        {"/qvo/v1/service", "service"},
        {"/tessel/v1/selfupdate", "selfupdate"},
        {"/tessel/v1/useraccount", "useraccount"},
        {"/qvo/v1/user", "user"},
        {"/qvo/v1/authorize", "authorize"},
        {"/tessel/v1/products", "products"},
        {"/qvo/v1/products", "products"},
    };
    // The analytics resources start the analytics store; the service's own tests mount them.
    for (const auto& row : rows) {
        const RefPtr<ZT::ServerResourceHandlerBase> resource =
            composition.createResource(row.first, server);
        ASSERT_TRUE(resource) << row.first;
        EXPECT_STREQ(resource->getResourceName(), row.second);
    }
    EXPECT_FALSE(composition.createResource("/tessel/v1/tasks", server));
}

// The server is a local object that is published process-wide, so it is withdrawn at the end of
// the test, before it is destroyed.
TEST(TesselServiceComposition, TheDatabaseStartUpChecksTheAccountsIdentityContext) {
    ZT::test::TestDatabase database;
    database.configureSharedInstance();
    ZT::TesselServer server(0, 0);
    ZT::TesselServer::publishInstance(&server);
    ZT::TesselServiceComposition composition;
    composition.checkIdentityContext(server);
    std::string stored;
    EXPECT_TRUE(ZTL::Properties(database.db())
                    .getValue(ZT::UserController::kIdentityContextProperty, stored));
    EXPECT_EQ(stored, "production");

    // The catalogue's look-up now reads the accounts through the user controller.
    auto* accounts = static_cast<ZT::MachineUserAccounts*>(ZT::GetInterfaceStore().getInterface(
        ZT::InterfaceIdOf<ZT::MachineUserAccounts>()));
    ASSERT_NE(accounts, nullptr);
    // The row is written straight into the table, so the look-up below has to find it by its
    // machine user "ada" in the database and cannot rely on anything the controller remembered.
    ASSERT_EQ(database.db().Exec("INSERT INTO ZTL_UserAccount (useracct_email, useracct_cid, "
                                 "useracct_machineUSER) VALUES ('a@example.invalid', 'c', 'ada')"),
              0);
    database.useDatabaseStrand();
    bool found = false;
    ZTL::UserAccount account;
    EXPECT_EQ(
        ZT::test::RunOnStrand("kx.p.db", "kx.s.db",
                              [&] { found = accounts->findAccountForMachineUser("ada", account); }),
        "");
    EXPECT_TRUE(found);
    EXPECT_EQ(account.email, "a@example.invalid");
    ZT::TesselServer::publishInstance(nullptr);
}

// After a reset the database is empty: the installed applications whose files are still in
// place are registered again at once, so that their uninstall keeps working.
TEST(TesselServiceComposition, AfterAResetTheScannersRegisterTheInstalledApplicationsAgain) {
    // Lays out an installed application under the test root: a bundle with its identifier, a
    // version header giving 2024, 1 and 0, and an executable renderer. No product row is inserted,
    // so the row found at the end can only come from the reset handling.
    ZT::test::TestDatabase database;
    database.configureSharedInstance();
    database.useDatabaseStrand();
    const std::string base = ZT::test::TestRoot::path() + "/opt/Halcyon 2024";
    ASSERT_EQ(ZTL::FileUtils::MakedirsNoFollow(base + "/Halcyon.app/Contents", 0755), 0);
    ASSERT_EQ(ZTL::FileUtils::MakedirsNoFollow(base + "/resource", 0755), 0);
    ASSERT_EQ(ZTL::FileUtils::MakedirsNoFollow(base + "/lumbra/bin", 0755), 0);
    ASSERT_EQ(ZTL::FileUtils::ReplaceFileNoFollow(base + "/lumbra/bin/renderer", "x", 0755), 0);
    ASSERT_EQ(ZTL::FileUtils::ReplaceFileNoFollow(
                  base + "/Halcyon.app/Contents/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier"
                  "</key><string>net.veltro.halcyon</string></dict></plist>",
                  0644),
              0);
    ASSERT_EQ(ZTL::FileUtils::ReplaceFileNoFollow(
                  base + "/resource/version.h",
                  "#define HLC_V1 2024\n#define HLC_V2 1\n#define HLC_V3 0\n", 0644),
              0);
    ZT::TesselServer server(0, 0);
    ZT::TesselServiceComposition composition;

    composition.productDatabaseWasReset(server);

    ZTL::QueryResults results;
    ASSERT_EQ(ZT::test::RunOnStrand("kx.p.db", "kx.s.db",
                                    [&] {
                                        ZTL::Database::GetSharedInstance().Query(
                                            "SELECT identifier FROM ZTL_Product WHERE "
                                            "identifier = 'net.veltro.halcyon' AND "
                                            "install_state = 1;",
                                            &results);
                                    }),
              "");
    // Exactly one row: the application is registered as installed, and not a second time by
    // another scanner.
    EXPECT_EQ(results.rows.size(), 1u);
}

// The job manager is a singleton that may already hold tasks, so the test measures the growth:
// four more tasks, three of which the composition also lists as analytics tasks.
TEST(TesselServiceComposition, SchedulesTheHourlyAccountRefresh) {
    ZT::TesselServer server(0, 0);
    ZT::TesselServiceComposition composition;
    ZT::JobManager& jobs = ZT::JobManager::getInstance();
    const size_t before = jobs.getScheduledTaskCount();
    composition.configureAnalyticsStore(server);  // the analytics tasks' controller needs it
    composition.schedulePeriodicTasks(server);
    // The account refresh and the three analytics tasks.
    EXPECT_EQ(jobs.getScheduledTaskCount(), before + 4);
    // An assertion that ends the test, because the next line reads the first element.
    ASSERT_EQ(composition.getScheduledAnalyticsTasks().size(), 3u);
    EXPECT_EQ(composition.getScheduledAnalyticsTasks()[0]->getName(), "sendUnsentEventDataTask");
    // Done while the server and the composition, both locals, still exist, so that no scheduled
    // task is left to run after they are gone.
    jobs.shutDownAndDestroy();
}

}  // namespace
