/*
 * Runs deployments end to end and checks the files, records, progress values and result codes they
 * leave behind. Tests drive either the Deploy engine directly or DeployCLI with a command line,
 * and read the outcome back under the test root, where an "appsupport" payload lands in /var/lib
 * and an app in /opt. Where the service matters, an InstalledLaunchControl stands in for launchd
 * and the fake service gives canned replies; most other runs pass --notesselcalls. The service
 * installer's retry delay is static, so whoever shortens it must set it back before the next test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "deploy/Deploy.h"
#include "deploy/DeployCLI.h"
#include "deploy/DeployCommands.h"
#include "deploy/DeployHistory.h"
#include "deploy/DeployRollback.h"
#include "deploy/ProgressListener.h"
#include "deploy/TesselServiceInstaller.h"
#include "deploy/UninstallScriptMaker.h"
#include "deploy/tests/DeployFixtures.h"
#include "foundation/LocalSocket.h"
#include "messaging/client/ProductAPI.h"
#include "model/FileUtils.h"
#include "platform/privileged/TrustedPackages.h"
#include "testing/FakeLaunchControl.h"
#include "testing/ReceivedJson.h"
#include "testing/ZipBuilder.h"

using ZT::Deploy;
using ZT::DeployResult;
using ZT::TesselServiceInstaller;

namespace {
namespace deploy_directory {

using namespace ZT::test;  // NOLINT: the shared fixtures
namespace fs = std::filesystem;

// Uses lstat, so a link reports its own mode and not its target's. A path that can't be read gives
// 0, so a check for 0600 or 0666 also fails when the file is missing.
unsigned mode(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The ASSERT ends only this helper, not the calling test, which goes on without the package; look
// for this failure first when later checks fail too. Every package written here carries
// register="1" in its manifest.
void writePackage(const std::string& folder, const std::string& file, const std::string& id,
                  const std::string& version, const std::string& payloads, const Entries& entries,
                  const std::string& productData = "") {
    ASSERT_TRUE(WritePackage(folder + "/" + file,
                             manifest(id, version, payloads, "register=\"1\"", productData),
                             entries));
}

// Modes of 0777 anywhere below the folder, links not followed.
std::vector<std::string> worldWritableBelow(const std::string& folder) {
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        // Tests the write bit for others alone, so 0666 and 0777 are both caught while 0775
        // passes. Links are left out because Linux reports their own mode as 0777, which would
        // make each one a false hit. The top folder itself is not examined.
        if (!it->is_symlink() && (mode(it->path()) & 0002) != 0) {
            found.push_back(it->path());
        }
    }
    return found;
}

// A packages folder as the installer brings it: the uninstaller tool, the service, two products,
// the suite record and the acknowledgements.
class FolderDeploymentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZTL::ProductAPI::SetTesselToken("");
        // Keeps waits between attempts at one millisecond so the tests stay quick. TearDown puts
        // the default back, as the value outlives the fixture.
        TesselServiceInstaller::SetRetryDelay(std::chrono::milliseconds(1));
        // Only stores a callback that will fill in a fake service's replies. A test can still
        // replace it before the service starts, as the failed product list test does.
        launch().configure = [](FakeService& service) {
            service.addReply(
                {"/tessel/v1/products/list", ZT::eServerRequestPost, 0, R"({"products":[]})"});
            service.addReply(
                {"/tessel/v1/products/add_or_update", ZT::eServerRequestPost, 0, "{}"});
            service.addReply({"/tessel/v1/products/remove", ZT::eServerRequestPost, 0, "{}"});
        };
        _folder = TestRoot::makeFolder("packages");
        writePackage(_folder, "com.tarnby.ztuninstaller.zip", "com.tarnby.uninstaller", "1.0.0",
                     sysdirPayload("tool", "Tools", "appsupport"), {{"Tools/ztuninstaller", "t"}});
        writePackage(_folder, "com.tarnby.service.zip", "com.tarnby.service", "2.0.0",
                     sysdirPayload("plist", "com.tarnby.service.plist", "launchdaemons"),
                     {{"com.tarnby.service.plist", "<plist/>"}});
        // Alpha names com.x.suite in its product data, the same identifier that suite.json below
        // carries. That match ties it to the suite, while Beta has no such value and stands alone.
        writePackage(_folder, "com.x.alpha.zip", "com.x.alpha", "1.0",
                     "<payload id=\"app\" type=\"app\" os=\"*\"><source>Alpha.app</source>"
                     "</payload>",
                     {{"Alpha.app/Contents/MacOS/Alpha", "alpha"}},
                     "<value key=\"suite_identifier\">com.x.suite</value>");
        writePackage(_folder, "com.x.beta.zip", "com.x.beta", "1.0",
                     sysdirPayload("b", "Beta", "appsupport"), {{"Beta/b.txt", "beta"}});
        writeFile(_folder + "/suite.json",
                  R"({"identifier":"com.x.suite","version":"3.0","product_type":"0",)"
                  R"("display_name":"Suite"})");
        writeFile(_folder + "/Acknowledgements.txt", "thanks");
    }
    void TearDown() override {
        TesselServiceInstaller::SetRetryDelay(TesselServiceInstaller::kDefaultRetryDelay);
    }
    FakeLaunchControl& launch() { return *_launch.control; }
    // Identifiers of the records sent to the service, in order.
    std::vector<std::string> registered() {
        // Built afresh from the requests received so far, so call it after the deployment has
        // finished. Requests to other paths, such as the product list, are passed over.
        std::vector<std::string> ids;
        for (const ReceivedRequest& request : launch().received()) {
            if (request.path == "/tessel/v1/products/add_or_update") {
                picojson::value value;
                picojson::parse(value, request.content);
                // A record without an identifier still takes a place, as "?", so a count of the
                // result covers it too.
                ids.push_back(value.contains("identifier") ? value.get("identifier").to_str()
                                                           : std::string("?"));
            }
        }
        return ids;
    }

    // As a member it exists before SetUp runs, which uses launch() at once, and it outlives
    // TearDown.
    InstalledLaunchControl _launch;
    // Set anew by SetUp for each test, so a test may delete packages from it without affecting the
    // others.
    std::string _folder;
};

TEST_F(FolderDeploymentTest, AFolderInstallsServiceSuiteAndGroupsInOrder) {
    RecordingListener listener;
    // callingService() turns on the calls whose requests registered() reads back later; the fake
    // service has to answer them.
    Deploy engine(Deploy::Options().callingService(), &listener);
    engine.BeginRun();
    const DeployResult result = engine.DeployPackagesFromDirectory(_folder, {}, true);
    EXPECT_FALSE(ZT::IsErrorResult(result.result)) << result.message;
    EXPECT_TRUE(launch().running());
    EXPECT_EQ(readFile(TesselServiceInstaller::GetPlistPath()), "<plist/>");
    // The suite first, the preflight uninstaller before the products.
    const std::vector<std::string> ids = registered();
    // An ASSERT, because the next lines index the vector. Only the first two places are pinned to
    // an identifier; the order of the remaining two records is left open.
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], "com.x.suite");
    EXPECT_EQ(ids[1], "com.tarnby.uninstaller");
    EXPECT_EQ(readFile(root() + "/opt/Alpha.app/Contents/MacOS/Alpha"), "alpha");
    EXPECT_EQ(readFile(root() + "/var/lib/Beta/b.txt"), "beta");
    EXPECT_EQ(readFile(root() + "/var/lib/Tarnby/Documentation/Acknowledgements/"
                                "Acknowledgements.txt"),
              "thanks");
    // File names join identifier and version: com.tarnby.service at 2.0.0 gives
    // com.tarnby.service_v2.0.0 plus a suffix. Manifests end in _ztmanifest.xml in the history
    // location, receipts in -receipt.xml in the receipts folder.
    EXPECT_TRUE(exists(ZT::DeployHistory::GetDefaultLocation() +
                       "/com.tarnby.service_v2.0.0_ztmanifest.xml"));
    EXPECT_TRUE(exists(ZT::DeployHistory::GetReceiptsFolder() + "/com.x.beta_v1.0-receipt.xml"));
    // The application's uninstall script is the suite's.
    EXPECT_TRUE(
        exists(ZT::UninstallScriptMaker::GetScriptDirectory() + "/uninstall-com.x.suite_v3.0.sh"));
    // Guards the index below: size() is unsigned, so size() - 2 would wrap round to a huge number
    // if fewer than two values had been reported.
    ASSERT_GE(listener.percents.size(), 2u);
    EXPECT_EQ(listener.percents[listener.percents.size() - 2], 98);
    EXPECT_EQ(listener.percents.back(), 100);
    EXPECT_EQ(listener.texts.back(), "Installation complete.");

    // The deploy history lists what landed, in byte order.
    ZT::DeployCLI cli(ZT::DeployCLI::Options(), nullptr, ZT::DeployCommands::Create());
    testing::internal::CaptureStdout();
    EXPECT_EQ(cli.Run("list=installed"), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string listed = "\ncom.tarnby.service_v2.0.0\n";
    // Only the end of the output is compared, so whatever is printed earlier does not matter, and
    // the newline in front makes the name start its own line. This size check keeps the unsigned
    // subtraction below from wrapping.
    ASSERT_GE(printed.size(), listed.size());
    EXPECT_EQ(printed.substr(printed.size() - listed.size()), listed) << printed;
}

TEST_F(FolderDeploymentTest, AFailedProductListStopsTheDeployment) {
    launch().configure = nullptr;  // the service answers only the handshake
    ASSERT_TRUE(launch().start());
    Deploy engine(Deploy::Options().callingService(), nullptr);
    engine.BeginRun();
    // With no service package in the folder, the run has to deal with the service started above,
    // which is up but does not answer the product list.
    fs::remove(_folder + "/com.tarnby.service.zip");
    const DeployResult result = engine.DeployPackagesFromDirectory(_folder, {}, true);
    EXPECT_EQ(result.result, ZT::kResult_failed);
    // A service that is running but gives no product list is reported with the same code as one
    // that can't be reached.
    EXPECT_EQ(result.code, ZT::kDeployCode_ServiceNotConnected);
    EXPECT_FALSE(exists(root() + "/var/lib/Beta/b.txt"));
}

// The good package overwrites a.txt, then the bad one fails in a postflight that exits with 1. The
// whole run must be undone: a.txt goes from "original" to "new" and back to "original", and the
// bad package's own folder disappears.
TEST(FolderDeploymentFailure, AFailingMainPackageIsReportedOnceAndUndone) {
    const std::string folder = TestRoot::makeFolder("failing");
    writeFile(root() + "/var/lib/Good/a.txt", "original");
    // The a- and b- prefixes put the good package first in name order, so that there is a finished
    // package to roll back when the second fails.
    writePackage(folder, "a-good.zip", "com.x.good", "1.0",
                 sysdirPayload("g", "Good", "appsupport"), {{"Good/a.txt", "new"}});
    writePackage(folder, "b-bad.zip", "com.x.bad", "1.0",
                 sysdirPayload("b", "Bad", "appsupport",
                               "<postflights><postflight os=\"*\" source=\"post.sh\"/>"
                               "</postflights>"),
                 {{"Bad/x", "x"}, {"post.sh", "#!/bin/sh\nexit 1\n"}});
    // What lies in the shared folder is put in order, a planted link left alone.
    const std::string shared = TesselServiceInstaller::GetSharedFolder();
    // The modes are set with chmod after writing, since the umask would otherwise strip the write
    // bits that the test wants to see removed.
    writeFile(shared + "/Data/open.txt", "o");
    ::chmod((shared + "/Data").c_str(), 0777);
    ::chmod((shared + "/Data/open.txt").c_str(), 0666);
    // Lies outside the shared folder and is reached only through the link. chmod follows links, so
    // a tidy-up that did not skip them would change this file's 0600, which is checked at the end.
    writeFile(root() + "/private.txt", "p");
    ::chmod((root() + "/private.txt").c_str(), 0600);
    fs::create_symlink(root() + "/private.txt", shared + "/Data/link");

    RecordingListener listener;
    ZT::DeployCLI cli(ZT::DeployCLI::Options(), &listener, ZT::DeployCommands::Create());
    EXPECT_EQ(cli.Run("dir=" + folder + " --notesselcalls"), -1);
    EXPECT_EQ(readFile(root() + "/var/lib/Good/a.txt"), "original");
    EXPECT_FALSE(exists(root() + "/var/lib/Bad"));
    // A failed run must never show 100, not even for the package that succeeded; the last value is
    // -1 instead.
    EXPECT_EQ(std::count(listener.percents.begin(), listener.percents.end(), 100), 0);
    ASSERT_FALSE(listener.percents.empty());
    EXPECT_EQ(listener.percents.back(), -1);
    EXPECT_NE(listener.texts.back().find("The following error occured during installation: "),
              std::string::npos);
    // The shared folder is put in order even though the deployment itself failed and was rolled
    // back.
    EXPECT_TRUE(worldWritableBelow(shared).empty());
    EXPECT_EQ(mode(root() + "/private.txt"), 0600u);
    EXPECT_TRUE(fs::is_symlink(shared + "/Data/link"));
}

// An installer whose packages folder holds no package has nothing to install: a failure that
// says so, never "Installation complete".
TEST(FolderDeploymentFailure, AFolderWithoutAPackageFails) {
    // One folder is empty and the other holds files but no archive. Both must fail alike, so
    // success depends on packages found and not on the folder having content.
    const std::map<std::string, std::vector<std::string>> cases = {
        {"empty", {}},
        {"no-archive", {"suite.json", "Acknowledgements.txt", "readme.md"}},
    };
    for (const auto& c : cases) {
        const std::string folder = TestRoot::makeFolder("nothing-" + c.first);
        for (const std::string& name : c.second) {
            writeFile(folder + "/" + name, "{}");
        }
        RecordingListener listener;
        ZT::DeployCLI cli(ZT::DeployCLI::Options(), &listener, ZT::DeployCommands::Create());
        EXPECT_NE(cli.Run("dir=" + folder + " --notesselcalls"), 0) << c.first;
        // Stops here when nothing was reported, because back() on an empty vector is undefined.
        ASSERT_FALSE(listener.texts.empty()) << c.first;
        EXPECT_NE(listener.texts.back().find("holds no package"), std::string::npos)
            << c.first << ": " << listener.texts.back();
        EXPECT_EQ(std::count(listener.percents.begin(), listener.percents.end(), 100), 0)
            << c.first;
    }
}

// The helper keeps one engine for its life: once an update's run is over, nothing of the version
// it replaced stays, neither its receipt and registration record nor the originals moved aside.
TEST(FolderDeploymentUpdate, AnUpdateLeavesNothingOfTheVersionItReplaced) {
    // Declared outside the loop on purpose: both rounds share one instance, so anything it kept
    // from the first run would show up in the second.
    ZT::DeployCLI cli(ZT::DeployCLI::Options(), nullptr, ZT::DeployCommands::Create());
    const std::string receipts = ZT::DeployHistory::GetReceiptsFolder();
    // Lists entries in the temp directory whose names begin with the stash stem. rfind with
    // position 0 can match only at the start, which makes it a prefix test. Being a lambda, it
    // looks again on each call.
    const auto stashes = [] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(ZTL::FileUtils::GetTempDirectory())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(ZT::DeployRollback::kStashStem, 0) == 0) {
                found.push_back(name);
            }
        }
        return found;
    };
    // The identifier stays com.x.up, which makes the second round an update. Round one leaves
    // u.txt holding "1.0" and a v1.0 receipt; round two must leave "1.1" and a v1.1 receipt, with
    // both v1.0 records gone after the loop.
    for (const char* version : {"1.0", "1.1"}) {
        const std::string folder = TestRoot::makeFolder(std::string("update-") + version);
        writePackage(folder, "up.zip", "com.x.up", version, sysdirPayload("u", "Up", "appsupport"),
                     {{"Up/u.txt", version}});
        ASSERT_EQ(cli.Run("dir=" + folder + " --notesselcalls"), 0) << version;
        EXPECT_EQ(readFile(root() + "/var/lib/Up/u.txt"), version);
        EXPECT_TRUE(exists(receipts + "/com.x.up_v" + version + "-receipt.xml")) << version;
        EXPECT_TRUE(stashes().empty()) << ::testing::PrintToString(stashes());
        if (std::string(version) == "1.0") {
            // The registration record that a run calling the service writes beside it.
            writeFile(receipts + "/com.x.up_v1.0-receipt.json", "{}");
        }
    }
    EXPECT_FALSE(exists(receipts + "/com.x.up_v1.0-receipt.xml"));
    EXPECT_FALSE(exists(receipts + "/com.x.up_v1.0-receipt.json"));
}

TEST(DeployCommandTargets, WhatALineDeploys) {
    const std::string folder = TestRoot::makeFolder("targets");
    writePackage(folder, "com.x.infolder.zip", "com.x.infolder", "1.0",
                 sysdirPayload("f", "InFolder", "appsupport"), {{"InFolder/a", "a"}});
    writePackage(folder, "com.x.skipped.zip", "com.x.skipped", "1.0",
                 sysdirPayload("s", "Skipped", "appsupport"), {{"Skipped/a", "a"}});
    // Kept in a folder of its own, so the runs on the "targets" folder can't pick it up.
    const std::string archive = TestRoot::makeFolder("single") + "/com.x.single.zip";
    ASSERT_TRUE(WritePackage(
        archive, manifest("com.x.single", "1.0", sysdirPayload("s", "Single", "appsupport")),
        {{"Single/a", "a"}}));
    const std::string appSupport = root() + "/var/lib";

    // "file=" wins over "dir=".
    {
        ZT::DeployCLI cli(ZT::DeployCLI::Options(), nullptr, ZT::DeployCommands::Create());
        // A single archive returns kResult_installed, whereas the folder run below returns
        // kResult_ok.
        EXPECT_EQ(cli.Run("file=" + archive + " dir=" + folder + " --notesselcalls"),
                  ZT::kResult_installed);
        EXPECT_TRUE(exists(appSupport + "/Single/a"));
        // Shows that "dir=" was ignored altogether. It also gives the next block a clean start,
        // since that one expects InFolder to appear, so the order of the blocks matters.
        EXPECT_FALSE(exists(appSupport + "/InFolder"));
    }
    // A folder in double quotes, with a quoted skip list of two names.
    {
        ZT::DeployCLI cli(ZT::DeployCLI::Options(), nullptr, ZT::DeployCommands::Create());
        // The quotes are part of the argument itself; no shell removes them here, so the command
        // line parser must.
        const std::string dir = "dir=\"" + folder + "\"";
        // A skip name is the archive's file name with its extension, not the product identifier.
        // com.x.none matches no package, and that is no error.
        const char* argv[] = {"stagehand", dir.c_str(), "skip='com.x.skipped.zip,com.x.none'",
                              "--notesselcalls"};
        EXPECT_EQ(cli.Run(4, argv), ZT::kResult_ok);
        EXPECT_EQ(cli.GetSkipArgValues(),
                  (std::vector<std::string>{"com.x.skipped.zip", "com.x.none"}));
        EXPECT_TRUE(exists(appSupport + "/InFolder/a"));
        EXPECT_FALSE(exists(appSupport + "/Skipped"));
    }
    // Not a folder, quoted or not: 11027, and the shared folder is not touched.
    {
        // The 0666 file acts as a probe. A run that got as far as tidying the shared folder would
        // take the write bit away, so an unchanged mode shows that the bad path was refused
        // earlier.
        const std::string shared = TesselServiceInstaller::GetSharedFolder();
        writeFile(shared + "/open.txt", "o");
        ::chmod((shared + "/open.txt").c_str(), 0666);
        ZT::ProgressListener listener;
        ZT::DeployCLI cli(ZT::DeployCLI::Options(), &listener, ZT::DeployCommands::Create());
        const char* argv[] = {"stagehand", "dir=\"/no/such/folder\"", "--notesselcalls"};
        EXPECT_EQ(cli.Run(3, argv), -1);
        std::string json;
        listener.GetJSON(json);
        EXPECT_NE(json.find("11027"), std::string::npos) << json;
        EXPECT_NE(json.find("Target path is not a directory - /no/such/folder"), std::string::npos)
            << json;
        EXPECT_EQ(mode(shared + "/open.txt"), 0666u);
    }
}

TEST(DeployCommandTargets, RepairNamesProductsAndReachesTheService) {
    InstalledLaunchControl launch;
    TesselServiceInstaller::SetRetryDelay(std::chrono::milliseconds(1));
    // com.x.other is never installed here, yet repairing it alone returns 0. The -1 of the first
    // call therefore comes from the service, and writing the property list is all it takes to turn
    // that into 0.
    ZT::DeployCLI cli(ZT::DeployCLI::Options(), nullptr, ZT::DeployCommands::Create());
    // No property list: the service's repair fails.
    EXPECT_EQ(cli.Run("repair=com.x.other,com.tarnby.service"), -1);
    writeFile(TesselServiceInstaller::GetPlistPath(), "<plist/>");
    EXPECT_EQ(cli.Run("repair=com.x.other,com.tarnby.service"), 0);
    EXPECT_TRUE(launch.control->running());
    EXPECT_EQ(cli.Run("repair=com.x.other"), 0);
    // There is no fixture to do this. The checks above are EXPECTs, which do not leave the test,
    // so the delay is restored even when one of them fails.
    TesselServiceInstaller::SetRetryDelay(TesselServiceInstaller::kDefaultRetryDelay);
}

// The clean-up picks single lines out of the old uninstall script instead of running it. Lines
// that delete or call the uninstaller tool are acted on, and the touch line must have no effect.
// With a group-writable script no line is acted on, but the script and the manager's own files are
// still removed.
TEST(LegacyManagerCleanUp, DoesTheScriptsDeleteAndToolLinesOnly) {
    const std::string history = ZT::DeployHistory::GetDefaultLocation();
    const std::string scripts = ZT::UninstallScriptMaker::GetScriptDirectory();
    const std::string marker = root() + "/tool-words";
    const std::string tool = root() + "/tools/ztuninstaller";
    writeFile(tool, "#!/bin/sh\necho \"$#:$1:$2:$3\" > '" + marker + "'\n");
    ::chmod(tool.c_str(), 0755);
    // The space in the name checks that a quoted path is taken as one word.
    const std::string doomed = root() + "/var/opt/Tarnby/Old Manager";
    struct Case {
        const char* name;
        // The mode decides whether the script's lines are followed: 0644 can be written by its
        // owner alone, 0664 by its group as well.
        unsigned scriptMode;
        bool acted;
    } cases[] = {{"a root-owned script", 0644, true}, {"a group-writable script", 0664, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything is set up again in each round because the clean-up deletes it. Without this
        // removal the second case would read the marker left by the first.
        fs::remove(marker);
        writeFile(doomed + "/file", "x");
        writeFile(root() + "/opt/Tarnby Application Manager.app/x", "x");
        writeFile(root() + "/home/someone/.config/Tarnby/Tarnby Application Manager/p", "p");
        writeFile(history + "/com.tarnby.application-manager_v1.5.0_ztmanifest.xml", "<m/>");
        writeFile(history + "/com.tarnby.service_v2.1.0_ztmanifest.xml", "<m/>");
        // Version 1.5.0 of the service script is older than the 2.1.0 manifest beside it. The old
        // script must go while the newer manifest stays.
        const std::string script = scripts + "/uninstall-com.tarnby.service_v1.5.0.sh";
        writeFile(script, "#!/bin/bash\nrm -rf \"" + doomed + "\"\n\"" + tool +
                              "\" command=uninstall identifier=com.tarnby.old version=1.5.0\n"
                              "touch '" +
                              root() + "/never'\n");
        ::chmod(script.c_str(), c.scriptMode);
        Deploy engine(Deploy::Options(), nullptr);
        engine.DeleteZTA();
        EXPECT_EQ(!exists(doomed), c.acted);
        EXPECT_EQ(readFile(marker),
                  c.acted ? "3:command=uninstall:identifier=com.tarnby.old:version=1.5.0\n" : "");
        EXPECT_FALSE(exists(root() + "/never"));
        // The legacy manager goes, its script and manifest with it; the newer service stays.
        EXPECT_FALSE(exists(script));
        EXPECT_FALSE(exists(root() + "/opt/Tarnby Application Manager.app"));
        EXPECT_FALSE(exists(root() + "/home/someone/.config/Tarnby/Tarnby Application Manager"));
        EXPECT_TRUE(exists(history + "/com.tarnby.service_v2.1.0_ztmanifest.xml"));
        EXPECT_FALSE(exists(history + "/com.tarnby.application-manager_v1.5.0_ztmanifest.xml"));
    }
}

}  // namespace deploy_directory
}  // namespace

namespace {
namespace deploy_directory {

// A client's paths are read with the client's rights and copied before use; links are not taken.
TEST(DeployCommandTargets, AClientsPathsAreReadWithItsRights) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act for another user";
    }
    // Carries the ids of the unprivileged user nobody together with this process's own id, so the
    // test can play the client without a second process.
    const ZT::SocketPeer nobody{65534, 65534, ::getpid()};
    const std::string open = TestRoot::makeFolder("open");
    // Others may enter "open" at 0755 but not "closed" at 0700. The root is opened to 0755 as
    // well, so a refusal for "closed" comes from its own mode and not from a parent folder.
    const std::string closed = TestRoot::makeFolder("closed");
    ::chmod(root().c_str(), 0755);
    ::chmod(open.c_str(), 0755);
    ::chmod(closed.c_str(), 0700);
    writePackage(open, "com.x.open.zip", "com.x.open", "1.0",
                 sysdirPayload("o", "Open", "appsupport"), {{"Open/a", "a"}});
    writePackage(closed, "com.x.closed.zip", "com.x.closed", "1.0",
                 sysdirPayload("c", "Closed", "appsupport"), {{"Closed/a", "a"}});
    ::chmod((open + "/com.x.open.zip").c_str(), 0644);
    // A link in the readable folder that points at the archive nobody can't reach. It stays there
    // for both runs on "open", and the one that succeeds must pass it over without installing
    // Closed.
    fs::create_symlink(closed + "/com.x.closed.zip", open + "/com.x.linked.zip");
    // Each call gets a new DeployCLI, and the caller is set before Run, so no state carries over
    // from one attempt to the next.
    const auto run = [&](const std::string& line) {
        ZT::DeployCLI cli(ZT::DeployCLI::Options(), nullptr, ZT::DeployCommands::Create());
        cli.SetCaller(nobody);
        return cli.Run(line + " --notesselcalls");
    };
    EXPECT_EQ(run("file=" + closed + "/com.x.closed.zip"), -1);
    EXPECT_FALSE(exists(root() + "/var/lib/Closed"));
    EXPECT_EQ(run("dir=" + closed), -1);
    EXPECT_FALSE(exists(root() + "/var/lib/Closed"));
    // Readable, but nobody vouched for it.
    EXPECT_EQ(run("dir=" + open), -1);
    EXPECT_FALSE(exists(root() + "/var/lib/Open"));
    std::string error;
    // The only change between the two runs on "open" is this record of the folder. The same
    // command returned -1 before it and returns kResult_ok after it, so being readable is not
    // enough.
    ASSERT_TRUE(ZT::TrustedPackages::RecordFolder(open, error)) << error;
    EXPECT_EQ(run("dir=" + open), ZT::kResult_ok);
    EXPECT_TRUE(exists(root() + "/var/lib/Open/a"));
    EXPECT_FALSE(exists(root() + "/var/lib/Closed"));
    // Nothing of the staging stays behind.
    for (const auto& entry : fs::directory_iterator(ZTL::FileUtils::GetTempDirectory())) {
        // Covers all four runs above, the refused ones included: staged copies have to be removed
        // on failure as well as on success.
        EXPECT_EQ(entry.path().filename().string().find("ztdeploystage"), std::string::npos);
    }
}

}  // namespace deploy_directory
}  // namespace
