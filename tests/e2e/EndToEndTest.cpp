#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "messaging/ServiceSocket.h"
#include "messaging/client/ResultCodes.h"
#include "messaging/client/TesselClient.h"
#include "model/UserAccount.h"
#include "service/database/Database.h"
#include "testing/TestRoot.h"
#include "testing/WebServicesStandIn.h"
#include "tests/e2e/EndToEndFixture.h"

using ZT::test::EndToEnd;
using ZT::test::ProgramResult;
using ZT::test::ServiceProcess;

namespace {
namespace end_to_end {

constexpr const char* kAtlas = "com.tarnby.atlas";
constexpr const char* kBrush = "com.tarnby.brush";
constexpr const char* kAtlasFolder = "Tarnby Sample Atlas";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The installed column of a "qv1 product list" line.
bool listedInstalled(const std::string& line, const std::string& version) {
    return contains(line, " " + version + " ") && contains(line, " yes ");
}

TEST_F(EndToEnd, TheCatalogueIsTheStandInsSignedMasterSet) {
    ASSERT_NO_FATAL_FAILURE(startSystem());
    const ProgramResult info = qv1({"service", "info"});
    ASSERT_TRUE(info.exited(0)) << info.out << info.err;
    EXPECT_TRUE(contains(info.out, "Version:")) << info.out;

    for (const char* identifier :
         {"com.tarnby.studio", "com.tarnby.toolkit", kAtlas, kBrush, "com.tarnby.clip"}) {
        const std::string line = listed(identifier);
        EXPECT_FALSE(line.empty()) << identifier;
        EXPECT_TRUE(contains(line, " no ")) << line;
    }
    // The built-in set no longer counts: it is signed by another key.
    EXPECT_TRUE(listed("com.tarnby.quelt").empty());
}

TEST_F(EndToEnd, ASampleProductIsInstalledAndUpdatedThroughTheHelper) {
    ASSERT_NO_FATAL_FAILURE(startSystem());
    ASSERT_NO_FATAL_FAILURE(signIn());

    // The service finds both releases at the stand-in.
    for (const char* version : {"1.0.0", "1.1.0"}) {
        const ProgramResult query = qv1({"package", "query", kAtlas, "-v", version});
        ASSERT_TRUE(query.exited(0)) << query.out << query.err;
        EXPECT_TRUE(contains(query.out, std::string("\"uuid\" : \"") + kAtlas + "-" + version))
            << query.out;
        EXPECT_TRUE(contains(query.out, "\"md5hash\"")) << query.out;
    }

    // Install 1.0.0: its files where its manifest puts them, its record installed.
    ASSERT_EQ(runHelper("file=" + packagePath(kAtlas, "1.0.0")), 0);
    const std::string folder = std::string(kAtlasFolder) + "/";
    EXPECT_EQ(readFile(opt(folder + "atlas.txt")), "Tarnby Sample Atlas 1.0.0\n");
    EXPECT_TRUE(exists(opt(folder + "maps/old-world.txt")));
    EXPECT_TRUE(listedInstalled(listed(kAtlas), "1.0.0")) << listed(kAtlas);
    // The helper puts the shared folder in order after each deploy; the service's database in
    // it stays its own.
    const std::string database = ZT::ServiceDatabasePath();
    for (const std::string& path :
         {database, std::filesystem::path(database).parent_path().string()}) {
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
        EXPECT_EQ(status.st_mode & 077, 0u) << path << " is open to other users";
    }
    ASSERT_EQ(runHelper("file=" + packagePath(kBrush, "1.0.0")), 0);
    const std::string brush = readFile(opt("Tarnby Sample Brush/brush.txt"));
    EXPECT_EQ(brush, "Tarnby Sample Brush 1.0.0\n");

    // Update to 1.1.0: the new files, none of the old, the record moved on, the brush untouched.
    ASSERT_EQ(runHelper("file=" + packagePath(kAtlas, "1.1.0")), 0);
    EXPECT_EQ(readFile(opt(folder + "atlas.txt")), "Tarnby Sample Atlas 1.1.0\n");
    EXPECT_TRUE(exists(opt(folder + "maps/new-world.txt")));
    EXPECT_FALSE(exists(opt(folder + "maps/old-world.txt")));
    EXPECT_TRUE(listedInstalled(listed(kAtlas), "1.1.0")) << listed(kAtlas);
    EXPECT_EQ(readFile(opt("Tarnby Sample Brush/brush.txt")), brush);
    EXPECT_TRUE(listedInstalled(listed(kBrush), "1.0.0")) << listed(kBrush);
}

// A product's installer tells by its exit status what the deploy gave, and hands the helper an
// absolute packages folder however it was started.
TEST_F(EndToEnd, TheSampleInstallerExitsWithTheDeploysOutcome) {
    ASSERT_NO_FATAL_FAILURE(startSystem());
    ASSERT_NO_FATAL_FAILURE(signIn());
    // An installer bundle as the stand-in's installer archives unpack, for each product.
    const auto bundle = [this](const std::string& identifier) {
        const std::string contents =
            ZT::test::TestRoot::path() + "/bundles/" + identifier + " Installer.app/Contents";
        const std::string packages = contents + "/Resources/packages";
        std::filesystem::create_directories(packages);
        std::filesystem::create_directories(contents + "/MacOS");
        std::filesystem::copy_file(packagePath(identifier, "1.0.0"),
                                   packages + "/" + identifier + ".zip");
        return contents;
    };

    // Started from inside its bundle with a relative path, as "./MacOS/install" is.
    ZT::test::ChildProgram::Options inside;
    inside.workingDirectory = bundle(kAtlas);
    const ProgramResult relative =
        ZT::test::RunProgram({SAMPLE_INSTALLER, "./MacOS/../Resources/packages"}, inside);
    EXPECT_TRUE(relative.exited(0)) << relative.exitStatus << relative.out << relative.err;
    EXPECT_TRUE(listedInstalled(listed(kAtlas), "1.0.0")) << listed(kAtlas);
    EXPECT_TRUE(exists(opt(std::string(kAtlasFolder) + "/atlas.txt")));

    // The service is down: the helper cannot register the product and rolls back (11029).
    inside.workingDirectory = bundle(kBrush);
    _service->signal(SIGTERM);
    ASSERT_NE(_service->waitForExit(), -1);
    const ProgramResult serviceDown =
        ZT::test::RunProgram({SAMPLE_INSTALLER, "Resources/packages"}, inside);
    EXPECT_TRUE(serviceDown.exited(29)) << serviceDown.exitStatus << serviceDown.err;
    EXPECT_TRUE(contains(serviceDown.err, "(11029)")) << serviceDown.err;
    EXPECT_FALSE(exists(opt("Tarnby Sample Brush/brush.txt")));

    // A folder that is not there, and a helper that is gone: failures, told on standard error.
    const ProgramResult missing =
        ZT::test::RunProgram({SAMPLE_INSTALLER, "no/such/folder"}, inside);
    EXPECT_TRUE(missing.exited(255)) << missing.exitStatus;
    EXPECT_TRUE(contains(missing.err, "cannot be found")) << missing.err;
    _helper->signal(SIGKILL);
    _helper->waitForExit();
    const ProgramResult noHelper =
        ZT::test::RunProgram({SAMPLE_INSTALLER, "Resources/packages"}, inside);
    EXPECT_TRUE(noHelper.exited(255)) << noHelper.exitStatus << noHelper.err;
    EXPECT_TRUE(contains(noHelper.err, "did not answer")) << noHelper.err;
}

// The items under the service's downloads folder whose names contain the text.
std::vector<std::string> downloadsHolding(const std::string& text) {
    std::vector<std::string> found;
    const std::string folder = ZT::test::TestRoot::path() + "/var/opt/Veltro/Service/Downloads";
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; it != end;
         it.increment(error)) {
        if (!error && it->path().string().find(text, folder.size()) != std::string::npos) {
            found.push_back(it->path().string());
        }
    }
    return found;
}

// A stop during downloads cancels them: nothing half-downloaded or orphaned is left behind, and
// the next start finds an empty downloads folder.
TEST_F(EndToEnd, AStopDuringDownloadsCancelsThemAndLeavesNothing) {
    ASSERT_NO_FATAL_FAILURE(startSystem({"slow-downloads"}));
    ASSERT_NO_FATAL_FAILURE(signIn());
    ZTL::TesselClient client;
    int64_t atlasTask = 0;
    int64_t brushTask = 0;
    ASSERT_EQ(client.DeployContentByRegistry(&atlasTask, kAtlas, "1.0.0", 0), 0);
    ASSERT_EQ(client.DeployContentByRegistry(&brushTask, kBrush, "1.0.0", 0), 0);
    ASSERT_TRUE(eventually([] { return downloadsHolding(".part-").size() == 2; }))
        << ServiceProcess::serviceLog();

    ASSERT_TRUE(_service->signal(SIGTERM));
    EXPECT_EQ(_service->waitForExit(), 0);
    const std::string log = ServiceProcess::serviceLog();
    EXPECT_TRUE(contains(log, "Cancelled 2 running task(s)")) << log;
    EXPECT_EQ(downloadsHolding(".part-"), std::vector<std::string>{});
    EXPECT_EQ(downloadsHolding(".zip"), std::vector<std::string>{}) << "no download finished";

    ASSERT_NO_FATAL_FAILURE(startService());
    EXPECT_EQ(downloadsHolding("com.tarnby"), std::vector<std::string>{});
}

// The service's settings point it at every web service of the stand-in: each answers it.
TEST_F(EndToEnd, TheServiceReachesTheConfigurationServiceLegacyStoreAndCollector) {
    using ZT::test::WebServicesStandIn;
    ASSERT_NO_FATAL_FAILURE(startSystem());
    ZTL::TesselClient client;

    std::string messages;
    EXPECT_EQ(client.GetPushMessages(messages), 0) << messages;
    EXPECT_TRUE(contains(messages, WebServicesStandIn::kPushMessageUuid)) << messages;
    EXPECT_TRUE(waitForStandInOutput("GET /config/qva_push_messages.json")) << _standIn->output();

    ZTL::UserAcctBase account;
    EXPECT_EQ(client.LoginUser(WebServicesStandIn::kLegacyUserName,
                               WebServicesStandIn::kLegacyPassword, account, "", 0),
              0);
    EXPECT_TRUE(waitForStandInOutput("POST /prod/store/api/v2/account/login 200"))
        << _standIn->output();

    client.SendAnalyticsHome();
    EXPECT_TRUE(waitForStandInOutput("POST /telem 200")) << _standIn->output();
}

// ---- Faults: refused with a clear error, nothing written where it does not belong ----

TEST_F(EndToEnd, AMasterSetWhoseSignatureFailsIsIgnored) {
    ASSERT_NO_FATAL_FAILURE(startSystem({"bad-master-signature"}));
    // The built-in set is signed by another key than the one in force: no set verifies, and the
    // catalogue stays empty rather than take an unverified product.
    const ProgramResult list = qv1({"product", "list"});
    EXPECT_FALSE(contains(list.out, kAtlas)) << list.out;
    EXPECT_TRUE(contains(list.out + list.err, "No products found")) << list.out << list.err;
    EXPECT_TRUE(contains(ServiceProcess::serviceLog(), "is not authentic"));
}

TEST_F(EndToEnd, AnArchiveEntryThatClimbsOutOfItsFolderIsRefused) {
    ASSERT_NO_FATAL_FAILURE(startSystem({"escaping-entry"}));
    runHelper("file=" + packagePath(kAtlas, "1.0.0"));
    EXPECT_FALSE(exists(opt(kAtlasFolder)));
    EXPECT_FALSE(listedInstalled(listed(kAtlas), "1.0.0")) << listed(kAtlas);
    EXPECT_TRUE(findFiles("escaped-by-archive.txt").empty());
}

TEST_F(EndToEnd, AnUnreachableStandInFailsTheQueryWithAClearError) {
    ASSERT_NO_FATAL_FAILURE(startSystem());
    const std::string notFound = "could not find '" + std::string(kAtlas) + "'";
    // Signed out: the fixed line, then the cause.
    ProgramResult query = qv1({"package", "query", kAtlas});
    EXPECT_TRUE(query.exited(10)) << query.out << query.err;
    EXPECT_TRUE(contains(query.err, notFound)) << query.err;
    EXPECT_TRUE(contains(query.err, "\nCause: no user is signed in")) << query.err;

    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(stopStandIn());
    query = qv1({"package", "query", kAtlas});
    EXPECT_FALSE(query.timedOut);
    EXPECT_TRUE(query.exited(10)) << query.out << query.err;
    EXPECT_TRUE(contains(query.err, notFound)) << query.err;
    EXPECT_TRUE(contains(query.err, "\nCause: the Veltro web services cannot be reached"))
        << query.err;

    // A refresh the identity service could not serve is no success.
    const ProgramResult refresh = qv1({"user", "refresh"});
    EXPECT_TRUE(refresh.exited(255)) << refresh.out << refresh.err;
    EXPECT_EQ(refresh.out, "Request not completed\n");
    EXPECT_TRUE(contains(refresh.err, "Cause: ")) << refresh.err;
    // The service goes on answering.
    EXPECT_TRUE(qv1({"service", "info"}).exited(0));
}

// ---- Access ----

TEST_F(EndToEnd, AnotherLocalUserMayListButNotRegisterRemoveOrReportHelperProgress) {
    // CI runs as root, so another user is at hand; a run as any other user has no second one.
    ASSERT_EQ(::geteuid(), 0u) << "the access test needs root to act as another user";
    ASSERT_NO_FATAL_FAILURE(startSystem());
    ASSERT_EQ(runHelper("file=" + packagePath(kAtlas, "1.0.0")), 0);
    ASSERT_TRUE(listedInstalled(listed(kAtlas), "1.0.0")) << listed(kAtlas);
    // Other users may reach the service's socket through the test's root, and read nothing else.
    ASSERT_EQ(::chmod(ZT::test::TestRoot::path().c_str(), 0711), 0);

    const auto asNobody = [](const std::string& request) {
        const ProgramResult result =
            ZT::test::RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                  "--clear-groups", CLIENT_PROBE, request});
        EXPECT_TRUE(result.exited(0)) << request << ": " << result.out << result.err;
        return result.out.substr(0, result.out.find('\n'));
    };
    const std::string forbidden = std::to_string(ZTL::ResultCodeForStatus(403));
    EXPECT_EQ(asNobody("list"), "0");
    EXPECT_EQ(asNobody("register"), forbidden);
    EXPECT_EQ(asNobody("helper-progress"), forbidden);
    EXPECT_NE(asNobody("remove"), "0");

    // Nothing of it reached the record.
    EXPECT_TRUE(listedInstalled(listed(kAtlas), "1.0.0")) << listed(kAtlas);
    EXPECT_FALSE(contains(listed(kAtlas), "9.9.9"));
}

// ---- A damaged database with no backup ----

enum class Damage { kOverwritten, kTruncated, kEmpty, kWrongKey };

struct DamageCase {
    const char* name;
    Damage damage;
};

class DamagedDatabase : public EndToEnd, public ::testing::WithParamInterface<DamageCase> {
  protected:
    static void damage(const std::string& path, Damage how) {
        std::string bytes = readFile(path);
        ASSERT_GT(bytes.size(), 4096u);
        switch (how) {
            case Damage::kOverwritten:
                for (size_t i = 0; i < 256; ++i) {
                    bytes[bytes.size() / 2 + i] = static_cast<char>(0x5a ^ i);
                }
                break;
            case Damage::kTruncated:
                bytes.resize(bytes.size() / 2 + 100);
                break;
            case Damage::kEmpty:
                bytes.clear();
                break;
            case Damage::kWrongKey: {
                ASSERT_EQ(::unlink(path.c_str()), 0);
                const ZT::MaskedString key("a key that is not the service's!");
                ZTL::Database other(path, true, &key);
                ASSERT_EQ(other.CreateTables(""), 0);
                return;
            }
        }
        writeFile(path, bytes);
    }
};

// A catalogue product installed before the damage is found again from its installation record:
// listed as installed after the restart, and its uninstall removes its files.
TEST_P(DamagedDatabase, AProductInstalledBeforeTheDamageIsListedAndUninstallsAfterTheReset) {
    ASSERT_NO_FATAL_FAILURE(startSystem());
    ASSERT_EQ(runHelper("file=" + packagePath(kAtlas, "1.0.0")), 0);
    ASSERT_TRUE(listedInstalled(listed(kAtlas), "1.0.0")) << listed(kAtlas);
    const std::string atlas = opt(std::string(kAtlasFolder) + "/atlas.txt");
    ASSERT_TRUE(exists(atlas));

    ASSERT_TRUE(_service->signal(SIGTERM));
    _service->waitForExit();
    const std::vector<std::string> databases = findFiles("products.db");
    ASSERT_EQ(databases.size(), 1u);
    for (const std::string& backup : findFiles("products.db.bak")) {
        ASSERT_EQ(::unlink(backup.c_str()), 0);
    }
    ASSERT_NO_FATAL_FAILURE(damage(databases[0], GetParam().damage));
    ASSERT_NO_FATAL_FAILURE(startService());

    const ProgramResult info = qv1({"service", "info"});
    EXPECT_TRUE(contains(info.out, "Database:")) << info.out << info.err;
    EXPECT_TRUE(eventually([&] { return listedInstalled(listed(kAtlas), "1.0.0"); }))
        << listed(kAtlas) << ServiceProcess::serviceLog();

    EXPECT_EQ(runHelper(std::string("command=uninstall identifier=") + kAtlas + " version=1.0.0"),
              0);
    EXPECT_TRUE(eventually([&] { return !exists(atlas); })) << _helper->output();
    EXPECT_FALSE(contains(listed(kAtlas), " yes ")) << listed(kAtlas);
}

// A backup taken before the install is all there is: the restore brings back the older rows, and
// the product installed since is found again from its installation record. The restore is told
// as a reset is.
TEST_F(DamagedDatabase, AProductInstalledAfterTheLastBackupIsListedAndUninstallsAfterTheRestore) {
    ASSERT_NO_FATAL_FAILURE(startSystem());
    // The backup taken at start, before anything was installed.
    std::vector<std::string> backups;
    ASSERT_TRUE(eventually([&] {
        backups = findFiles("products.db.bak");
        return backups.size() == 1;
    }));
    const std::string stale = readFile(backups[0]);
    ASSERT_FALSE(stale.empty());
    ASSERT_EQ(runHelper("file=" + packagePath(kAtlas, "1.0.0")), 0);
    ASSERT_TRUE(listedInstalled(listed(kAtlas), "1.0.0")) << listed(kAtlas);
    const std::string atlas = opt(std::string(kAtlasFolder) + "/atlas.txt");
    ASSERT_TRUE(exists(atlas));

    ASSERT_TRUE(_service->signal(SIGTERM));
    _service->waitForExit();
    const std::vector<std::string> databases = findFiles("products.db");
    ASSERT_EQ(databases.size(), 1u);
    writeFile(backups[0], stale);
    ASSERT_NO_FATAL_FAILURE(damage(databases[0], Damage::kOverwritten));
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_TRUE(
        contains(ServiceProcess::serviceLog(), "Restored the product database from its backup"));

    const ProgramResult info = qv1({"service", "info"});
    EXPECT_TRUE(contains(info.out, "Database:")) << info.out << info.err;
    EXPECT_TRUE(contains(info.out, "restored from its backup")) << info.out << info.err;
    EXPECT_TRUE(eventually([&] { return listedInstalled(listed(kAtlas), "1.0.0"); }))
        << listed(kAtlas) << ServiceProcess::serviceLog();

    EXPECT_EQ(runHelper(std::string("command=uninstall identifier=") + kAtlas + " version=1.0.0"),
              0);
    EXPECT_TRUE(eventually([&] { return !exists(atlas); })) << _helper->output();
    EXPECT_FALSE(contains(listed(kAtlas), " yes ")) << listed(kAtlas);
}

INSTANTIATE_TEST_SUITE_P(NoBackup, DamagedDatabase,
                         ::testing::Values(DamageCase{"Overwritten", Damage::kOverwritten},
                                           DamageCase{"Truncated", Damage::kTruncated},
                                           DamageCase{"Empty", Damage::kEmpty},
                                           DamageCase{"WrongKey", Damage::kWrongKey}),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             return info.param.name;
                         });

}  // namespace end_to_end
}  // namespace
