/*
 * Checks how the service is installed, upgraded, rolled back and repaired, and what the permission
 * check does to the folders it uses. A test builds a service package as a zip, hands it to the
 * engine with usePackage and gets the outcome from installCode as a number, 0 for success. A fake
 * launch control holds the state of the running service and records the calls made to it, so the
 * tests can check both the order of steps and whether the service is up at the end. The token and
 * the retry delay are set through static calls and outlive an engine, so the fixture sets both
 * before each test.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "deploy/Deploy.h"
#include "deploy/DeployRollback.h"
#include "deploy/TesselServiceInstaller.h"
#include "deploy/package/Package.h"
#include "deploy/tests/DeployFixtures.h"
#include "messaging/ServiceSocket.h"
#include "messaging/client/ProductAPI.h"
#include "testing/FakeLaunchControl.h"
#include "testing/ZipBuilder.h"

using ZT::Deploy;
using ZT::TesselServiceInstaller;
using ZT::TesselServiceInstallerException;

namespace {
namespace tessel_service_installer {

using namespace ZT::test;  // NOLINT: the shared fixtures
namespace fs = std::filesystem;

using Calls = std::vector<std::string>;

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask keeps the
// setuid, setgid and sticky bits beside the permissions, and a path that cannot be read gives 0,
// which matches none of the modes expected below.
unsigned mode(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A socket file left at the path, as a dead service leaves it.
void leaveSocket(const std::string& path) {
    // bind creates the socket file but not the folder it lies in.
    fs::create_directories(fs::path(path).parent_path());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the copy stops one byte short of the field, so the path stays
    // terminated even when it is too long and gets cut.
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    // Closing the descriptor afterwards does not remove the file that bind made, which leaves a
    // socket path with nobody listening.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

// The service's package: its launch property list and its program folder.
std::string servicePackage(const std::string& version, const std::string& stamp,
                           const std::string& extra = "", const Entries& more = {}) {
    const std::string path = TestRoot::makeFolder("service-" + version + stamp) +
                             "/com.tarnby.service.zip";
    // The Info.plist holds nothing but the version, so reading the installed file tells which
    // version is in place.
    Entries entries = {{"com.tarnby.service.plist", "<plist/>"},
                       {"Services/Tarnby Service.app/Contents/Info.plist", version}};
    entries.insert(more.begin(), more.end());
    // EXPECT is used because an ASSERT returns without a value and so does not compile in a
    // function that returns a string. The package places two things, the property list among the
    // launch daemons and the Services folder under Tarnby in the application support folder; extra
    // adds further payloads and more the files they need.
    EXPECT_TRUE(WritePackage(
        path,
        manifest("com.tarnby.service", version,
                 sysdirPayload("plist", "com.tarnby.service.plist", "launchdaemons") +
                     sysdirPayload("app", "Services", "appsupport",
                                   "<subpath>Tarnby</subpath>") +
                     extra,
                 "", "<value key=\"buildstamp\">" + stamp + "</value>"),
        entries));
    return path;
}

class ServiceInstallerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZTL::ProductAPI::SetTesselToken("");
        // With 1 ms between tries, the tests of a silent service do not wait for the default
        // delay. The delay is static, so TearDown puts the default back for whatever runs next in
        // the process.
        TesselServiceInstaller::SetRetryDelay(std::chrono::milliseconds(1));
        // The engine takes the listener's address and the listener in turn needs the engine, so
        // the second half of the link can be set only once the engine exists.
        _engine = std::make_unique<Deploy>(Deploy::Options().callingService(), &_listener);
        _listener.engine = _engine.get();
        _engine->BeginRun();
    }
    void TearDown() override {
        TesselServiceInstaller::SetRetryDelay(TesselServiceInstaller::kDefaultRetryDelay);
    }
    FakeLaunchControl& launch() { return *_launch.control; }
    void usePackage(const std::string& path) {
        _engine->SetPackagePaths({{"com.tarnby.service", path}}, 1);
    }
    // Turns the installer's exception into its code so that a test can compare it. Only that
    // exception type is caught; another one would leave here and fail the test.
    int installCode() {
        try {
            TesselServiceInstaller(*_engine).InstallTarnbyService();
            return 0;
        } catch (const TesselServiceInstallerException& error) {
            return error.code;
        }
    }
    std::string installedApp() const {
        return root() + "/var/lib/Tarnby/Services/Tarnby Service.app/Contents/Info.plist";
    }

    // Members are destroyed in reverse order, so the engine goes before the listener it points to,
    // and both go before the fake launch control. Keep the engine last.
    InstalledLaunchControl _launch;
    RecordingListener _listener;
    std::unique_ptr<Deploy> _engine;
};

TEST(ServiceInstallerRules, PackageNamesAndUpgradeDecisions) {
    // The name is matched without regard to letter case and may have text in front of it and
    // another extension behind it.
    EXPECT_TRUE(TesselServiceInstaller::IsTesselPackage("COM.TARNBY.SERVICE.zip"));
    EXPECT_TRUE(TesselServiceInstaller::IsTesselPackage("x-com.tarnby.service.ztpkg"));
    EXPECT_FALSE(TesselServiceInstaller::IsTesselPackage("com.tarnby.app.zip"));
    // The version decides first, and the build stamp counts when the versions are equal. There a
    // different number is enough, whether higher or lower: read as hexadecimal, ff is 255 and 100
    // is 256, so the running stamp is the higher one and the upgrade is still wanted. In "12zz"
    // the number ends at the first z, which leaves 12 against 13.
    struct Case {
        const char* package;
        const char* packageStamp;
        const char* running;
        const char* runningStamp;
        bool upgrade;
    } cases[] = {
        {"2.0.0", "1", "1.9.0", "1", true},       // newer
        {"1.9.0", "1", "2.0.0", "1", false},      // older
        {"2.0.0", "ab", "2.0.0", "ab", false},    // the same build
        {"2.0.0", "ff", "2.0.0", "100", true},    // another build, as numbers
        {"2.0.0", "FF", "2.0.0", "ff", false},    // letter case is no difference
        {"2.0.0", "0x1", "2.0.0", "0", false},    // garbage ends the number
        {"2.0.0", "", "2.0.0", "0", false},       // empty is 0
        {"2.0.0", "12zz", "2.0.0", "13", true},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, for example "2.0.0/ff vs 2.0.0/100", since all rows
        // share the same checks.
        SCOPED_TRACE(std::string(c.package) + "/" + c.packageStamp + " vs " + c.running + "/" +
                     c.runningStamp);
        ZT::Package package(servicePackage(c.package, c.packageStamp));
        ASSERT_TRUE(package.Validate(true));
        ZTL::SessionInfo session;
        session.serviceVersion = c.running;
        session.buildStamp = c.runningStamp;
        EXPECT_EQ(TesselServiceInstaller::WantsTesselUpgrade(package, session), c.upgrade);
    }
}

TEST_F(ServiceInstallerTest, FolderCheckRepairsPermissionsAndRemovesOnlyAStaleSocket) {
    Deploy engine(Deploy::Options(), nullptr);
    TesselServiceInstaller installer(engine);
    const std::string shared = TesselServiceInstaller::GetSharedFolder();
    fs::create_directories(fs::path(shared).parent_path());
    // The shared folder is made when missing; a socket left by a dead service goes.
    leaveSocket(ZT::ServiceSocketPath());
    installer.VerifyAndFixFolderPermissions(true);
    EXPECT_TRUE(fs::is_directory(shared));
    EXPECT_FALSE(exists(ZT::ServiceSocketPath()));

    // Whatever lies below is repaired, never made world-writable; links lead nowhere.
    writeFile(shared + "/sub/data.txt", "d");
    writeFile(shared + "/tool.sh", "#!/bin/sh\n");
    writeFile(root() + "/outside.txt", "secret");
    ::chmod((shared + "/sub").c_str(), 0777);
    ::chmod((shared + "/sub/data.txt").c_str(), 0666);
    ::chmod((shared + "/tool.sh").c_str(), 0777);
    ::chmod((root() + "/outside.txt").c_str(), 0600);
    // The target lies outside the shared folder with mode 0600. A check that followed the link
    // would change that mode, so the mode is read again at the end.
    fs::create_symlink(root() + "/outside.txt", shared + "/link");
    fs::create_directories(TesselServiceInstaller::GetServicesFolder());
    ::chmod(TesselServiceInstaller::GetServicesFolder().c_str(), 0777);
    // A regular file at the socket's path is not ours to remove.
    writeFile(ZT::ServiceSocketPath(), "not a socket");
    // The second run meets folders that exist already, and a regular file where the first run
    // found a socket.
    installer.VerifyAndFixFolderPermissions(true);
    // Group and others lose the right to write and keep the rest: 0777 becomes 0755 and 0666
    // becomes 0644. The script stays executable.
    EXPECT_EQ(mode(shared + "/sub"), 0755u);
    EXPECT_EQ(mode(shared + "/sub/data.txt"), 0644u);
    EXPECT_EQ(mode(shared + "/tool.sh"), 0755u);
    EXPECT_EQ(mode(root() + "/outside.txt"), 0600u);
    EXPECT_EQ(mode(TesselServiceInstaller::GetServicesFolder()), 0755u);
    EXPECT_EQ(readFile(ZT::ServiceSocketPath()), "not a socket");
}

// The repair acts on a file as itself: one with a second name elsewhere (a hard link to a file of
// root's) or one owned by another user is left as it is, owner and mode.
TEST_F(ServiceInstallerTest, FolderCheckLeavesHardLinksAndOtherUsersFilesAlone) {
    Deploy engine(Deploy::Options(), nullptr);
    TesselServiceInstaller installer(engine);
    const std::string shared = TesselServiceInstaller::GetSharedFolder();
    writeFile(shared + "/ours.txt", "o");
    writeFile(root() + "/elsewhere.txt", "root's");
    ::chmod((shared + "/ours.txt").c_str(), 0640);
    ::chmod((root() + "/elsewhere.txt").c_str(), 0640);
    // Both names lead to the same inode, so a chmod through the name in the shared folder would
    // show on the outer file. That is why the outer name is the one checked. A hard link cannot
    // cross file systems; both names are below the test root.
    ASSERT_EQ(::link((root() + "/elsewhere.txt").c_str(), (shared + "/hard").c_str()), 0);
    writeFile(shared + "/users.txt", "u");
    ::chmod((shared + "/users.txt").c_str(), 0640);
    // Giving a file to another user needs root's rights, so the test stops here when an ordinary
    // user runs it.
    ASSERT_EQ(::chown((shared + "/users.txt").c_str(), 65534, 65534), 0);

    installer.VerifyAndFixFolderPermissions(false);
    // 0640 becomes 0644: the repair also grants missing read access and does not merely take write
    // access away. It proves too that the check ran, without which the unchanged files below would
    // mean nothing.
    EXPECT_EQ(mode(shared + "/ours.txt"), 0644u);
    EXPECT_EQ(mode(root() + "/elsewhere.txt"), 0640u);
    EXPECT_EQ(mode(shared + "/users.txt"), 0640u);
    struct stat status {};
    ASSERT_EQ(::stat((shared + "/users.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
}

// The service keeps its database and the keys beside it private below the shared folder; a
// deploy's repair of that folder must not open them to every user.
TEST_F(ServiceInstallerTest, FolderCheckKeepsPrivateEntriesPrivate) {
    Deploy engine(Deploy::Options(), nullptr);
    TesselServiceInstaller installer(engine);
    const std::string shared = TesselServiceInstaller::GetSharedFolder();
    const std::string hidden = shared + "/.service";
    writeFile(hidden + "/products.db", "keyed");
    writeFile(hidden + "/products.db-journal", "j");
    writeFile(shared + "/Installation Receipts/a-receipt.xml", "<r/>");
    writeFile(shared + "/private-tool", "#!/bin/sh\n");
    ::chmod(hidden.c_str(), 0700);
    ::chmod((hidden + "/products.db").c_str(), 0600);
    ::chmod((hidden + "/products.db-journal").c_str(), 0600);
    ::chmod((shared + "/private-tool").c_str(), 0700);
    ::chmod((shared + "/Installation Receipts/a-receipt.xml").c_str(), 0600);
    ::chmod((shared + "/Installation Receipts").c_str(), 0777);

    installer.VerifyAndFixFolderPermissions(false);
    // These entries give group and others no rights at all and keep their modes, unlike ours.txt
    // in the test above, which had 0640 and was opened to 0644.
    EXPECT_EQ(mode(hidden), 0700u);
    EXPECT_EQ(mode(hidden + "/products.db"), 0600u);
    EXPECT_EQ(mode(hidden + "/products.db-journal"), 0600u);
    EXPECT_EQ(mode(shared + "/private-tool"), 0700u);
    // The receipt stays private although the folder around it was open to all and gets repaired,
    // so each entry is judged by its own mode and not by its parent's.
    EXPECT_EQ(mode(shared + "/Installation Receipts/a-receipt.xml"), 0600u);
    // What is open is still put in order.
    EXPECT_EQ(mode(shared + "/Installation Receipts"), 0755u);
}

TEST_F(ServiceInstallerTest, AFirstInstallPlacesTheServiceAndBringsItUp) {
    leaveSocket(ZT::ServiceSocketPath());
    usePackage(servicePackage("2.0.0", "1"));
    EXPECT_EQ(installCode(), 0);
    EXPECT_TRUE(_engine->GetFreshServiceInstall());
    EXPECT_EQ(readFile(installedApp()), "2.0.0");
    EXPECT_TRUE(launch().running());
    // Three silent handshakes, then the diagnosis loads the placed property list.
    const Calls calls = launch().calls();
    // Only the first two calls are fixed here; how often the launch control is asked afterwards is
    // left open.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "list");
    EXPECT_EQ(calls[1], "load");
}

TEST_F(ServiceInstallerTest, TheSameBuildIsLeftRunning) {
    launch().version = "2.0.0";
    launch().buildStamp = "AB";
    // The fake runs without any installed files, so the missing Info.plist at the end proves that
    // nothing was deployed. The stamps AB and ab differ in letter case alone and count as one
    // build.
    ASSERT_TRUE(launch().start());
    usePackage(servicePackage("2.0.0", "ab"));
    const float before = _engine->GetProgress();
    EXPECT_EQ(installCode(), 0);
    EXPECT_FALSE(_engine->GetFreshServiceInstall());
    EXPECT_TRUE(launch().calls().empty());  // no stop
    EXPECT_FALSE(exists(installedApp()));
    // The step that was skipped still moves the progress on, so a run without an upgrade does not
    // seem to hang.
    EXPECT_GT(_engine->GetProgress(), before);
}

TEST_F(ServiceInstallerTest, AnUpgradeStopsDeploysAndReachesTheNewService) {
    launch().version = "1.0.0";
    ASSERT_TRUE(launch().start());
    usePackage(servicePackage("2.0.0", "1"));
    EXPECT_EQ(installCode(), 0);
    EXPECT_EQ(readFile(installedApp()), "2.0.0");
    const Calls calls = launch().calls();
    ASSERT_FALSE(calls.empty());
    // The stop has to be the first call, so that the old service is not running while its files
    // are replaced.
    EXPECT_EQ(calls[0], "stop");
    EXPECT_TRUE(launch().running());
}

TEST_F(ServiceInstallerTest, AFailedUpgradeIs11024AndTheOldServiceRunsAgain) {
    // The old files must be on disk before the upgrade: the rollback needs an app to put back, and
    // the diagnosis needs a property list to load.
    writeFile(installedApp(), "1.0.0");
    writeFile(TesselServiceInstaller::GetPlistPath(), "<plist/>");
    launch().version = "1.0.0";
    ASSERT_TRUE(launch().start());
    // The added postflight script exits with 1, which makes the deploy of an otherwise good
    // package fail.
    usePackage(servicePackage("2.0.0", "1",
                              "<payload id=\"post\" type=\"resource\" deployment=\"run\" "
                              "os=\"*\"><source>post.sh</source><postflights><postflight "
                              "os=\"*\" source=\"post.sh\"/></postflights></payload>",
                              {{"post.sh", "#!/bin/sh\nexit 1\n"}}));
    // The upgrade failed, but the old version is back on disk and running. The code 11025 further
    // down is for the worse case, in which no service answers after the rollback.
    EXPECT_EQ(installCode(), 11024);
    EXPECT_EQ(readFile(installedApp()), "1.0.0");
    EXPECT_TRUE(launch().running());

    // A service that does not come back is 11025.
    ZTL::ProductAPI::SetTesselToken("");
    // SetUp ran once for the whole test, so the second attempt clears the token and begins a run
    // of its own.
    _engine->BeginRun();
    usePackage(servicePackage("2.0.0", "1",
                              "<payload id=\"post\" type=\"resource\" deployment=\"run\" "
                              "os=\"*\"><source>post.sh</source><postflights><postflight "
                              "os=\"*\" source=\"post.sh\"/></postflights></payload>",
                              {{"post.sh", "#!/bin/sh\nexit 1\n"}}));
    // From here a load is recorded but brings no service up, so the old one cannot return once the
    // upgrade has stopped it.
    launch().startOnLoad = false;
    EXPECT_EQ(installCode(), 11025);
}

TEST_F(ServiceInstallerTest, DiagnosisStepsAndRepair) {
    Deploy engine(Deploy::Options(), nullptr);
    // Without the property list the repair fails at once.
    EXPECT_EQ(engine.RepairProducts({"com.x.other", "com.tarnby.service"}), -1);
    // The missing property list is noticed before the launch control is asked for anything. An
    // empty list of products, by contrast, counts as success.
    EXPECT_TRUE(launch().calls().empty());
    EXPECT_EQ(engine.RepairProducts({}), 0);

    writeFile(TesselServiceInstaller::GetPlistPath(), "<plist/>");
    const std::string marker = root() + "/repair-script-ran";
    const std::string script = TesselServiceInstaller::GetRepairScriptPath();
    writeFile(script, "#!/bin/sh\ntouch '" + marker + "'\n");
    ::chmod(script.c_str(), 0755);
    launch().startOnLoad = false;
    // The result is 0 although no load brings the service up here, so 0 means that the repair went
    // through its steps and not that the service runs.
    EXPECT_EQ(engine.RepairProducts({"com.tarnby.service"}), 0);
    // The nine calls read as three tries of three, each ending in a list call that looks for the
    // service: list and load, the same again, then unload and load.
    EXPECT_EQ(launch().calls(),
              (Calls{"list", "load", "list", "list", "load", "list", "unload", "load", "list"}));
    EXPECT_TRUE(exists(marker));

    // A script that others may change is not run.
    fs::remove(marker);
    ::chmod(script.c_str(), 0775);
    // Mode 0775 lets the group write to the script, which is enough for it to be passed over, yet
    // the repair goes on and returns 0.
    launch().clearCalls();
    EXPECT_EQ(engine.RepairProducts({"com.tarnby.service"}), 0);
    EXPECT_FALSE(exists(marker));

    // A service that comes up at the first load ends the diagnosis there.
    launch().startOnLoad = true;
    // The record of calls grows from one repair to the next, so it is emptied before an exact
    // comparison.
    launch().clearCalls();
    EXPECT_EQ(engine.RepairProducts({"com.tarnby.service"}), 0);
    EXPECT_EQ(launch().calls(), (Calls{"list", "load", "list"}));
}

}  // namespace tessel_service_installer
}  // namespace
