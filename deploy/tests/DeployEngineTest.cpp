/*
 * Runs the deployment engine against a test root folder: each test builds small zip packages from
 * manifest text and file entries, deploys them, and checks the files on disk, the result codes and
 * the recorded errors. The first fixture keeps one engine for a whole test, and a new run on it
 * starts with BeginRun. Several tests loop over a table of cases on the same root, so an iteration
 * clears the files it will look at before it deploys. The registration tests start a fake service
 * first and read back the JSON it received. The last tests reach the engine through the command
 * line runner instead.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "deploy/Deploy.h"
#include "deploy/DeployCLI.h"
#include "deploy/DeployCommands.h"
#include "deploy/DeployHistory.h"
#include "deploy/DeployRollback.h"
#include "deploy/InstallValidation.h"
#include "deploy/tests/DeployFixtures.h"
#include "deploy/ProgressListener.h"
#include "deploy/package/PackageManifest.h"
#include "foundation/json/picojson.h"
#include "model/FileUtils.h"
#include "model/ProgressListenerInterface.h"
#include "testing/FakeAppBundleLocator.h"
#include "testing/FakeService.h"
#include "testing/ReceivedJson.h"
#include "testing/TestRoot.h"
#include "testing/ZipBuilder.h"

using ZT::Deploy;
using ZT::DeployResult;
using ZT::ZTDeploymentException;
using ZT::test::TestRoot;

namespace fs = std::filesystem;

using namespace ZT::test;  // NOLINT: the shared fixtures

namespace {

class DeployEngineTest : public ::testing::Test {
  protected:
    // Engine and listener point at each other: the engine takes the listener's address when it is
    // built, so the way back can be set only afterwards. The first run is opened here too, which
    // is why tests with a single run do not call BeginRun themselves.
    void SetUp() override {
        _locator = std::make_shared<ZT::test::FakeAppBundleLocator>();
        _engine = std::make_unique<Deploy>(Deploy::Options(), &_listener, _locator);
        _listener.engine = _engine.get();
        _engine->BeginRun();
    }

    // Gives every archive name a folder of its own, so "com.x.link" becomes
    // packages-com.x.link/com.x.link.zip and the file name stays exactly the name asked for. The
    // check is an EXPECT because ASSERT cannot be used in a function that returns a value; a
    // package that could not be written therefore shows up as a failure here and the test goes on.
    std::string package(const std::string& name, const std::string& manifestText,
                        const Entries& entries) {
        const std::string path = TestRoot::makeFolder("packages-" + name) + "/" + name + ".zip";
        EXPECT_TRUE(ZT::test::WritePackage(path, manifestText, entries));
        return path;
    }

    // As the front end does: a deployment exception is recorded and rolled back.
    DeployResult deploy(const std::vector<std::string>& archives, int* thrownCode = nullptr) {
        // A failure can arrive in two ways: DeployPackages returns a failed result, or it throws.
        // Only the throwing path records the error and rolls back here; after a returned failure
        // the engine must have undone its work by itself. thrownCode is written only on a throw,
        // so callers start it at 0 to tell the two apart.
        try {
            return _engine->DeployPackages(archives, true);
        } catch (const ZTDeploymentException& error) {
            if (thrownCode != nullptr) {
                *thrownCode = error.code;
            }
            _engine->AddDeployError(error);
            _engine->Rollback();
            return {ZT::kResult_failed, error.code, error.what()};
        }
    }

    std::vector<ZT::DeployError> errors() {
        std::vector<ZT::DeployError> list;
        _engine->GetDeployementErrors(list);
        return list;
    }

    // Extraction folders the engine left behind.
    std::vector<std::string> leftoverTemporaryFolders() {
        // Looks only at the top level of the temporary directory. Calling rfind with position 0
        // allows a match only at the start of the name, so it is a prefix test: "tmp-tmp42"
        // counts, "old-tmp-tmp42" does not.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(ZTL::FileUtils::GetTempDirectory())) {
            if (entry.path().filename().string().rfind("tmp-tmp", 0) == 0) {
                left.push_back(entry.path());
            }
        }
        return left;
    }

    // Shared with the engine, so a test can still add applications after SetUp and before it
    // deploys.
    std::shared_ptr<ZT::test::FakeAppBundleLocator> _locator;
    RecordingListener _listener;
    // Declared after _listener so that it is destroyed first: the engine holds a plain pointer to
    // the listener and must not outlive it.
    std::unique_ptr<Deploy> _engine;
};

// One archive carries an application, fonts, plain data, a run payload and a payload for another
// system, so the different placement rules are exercised in a single run.
TEST_F(DeployEngineTest, PlacesEachKindOfPayload) {
    const std::string fonts = root() + "/usr/local/share/fonts";
    // Plants a font under a name the package also brings. Fonts already present are kept, so this
    // text must survive while New.ttf is added beside it.
    writeFile(fonts + "/Kept.ttf", "old font");
    // The payload for "win" names Win.app, which the archive does not hold. The run succeeds all
    // the same because a payload for another system is passed over, source included; for a payload
    // that applies, a missing source fails the package, as the failure table further down shows.
    const std::string archive = package(
        "com.x.kinds",
        manifest("com.x.kinds", "1.0",
                 "<payload id=\"app\" type=\"app\" os=\"*\"><source>Tool.app</source></payload>"
                 "<payload id=\"fonts\" type=\"fonts\" os=\"*\"><source>Fonts/*</source>"
                 "<sysdir type=\"fonts\"/></payload>" +
                     sysdirPayload("data", "Data", "appsupport") +
                     "<payload id=\"runner\" type=\"script\" deployment=\"run\" os=\"*\">"
                     "<source>Data</source></payload>"
                     "<payload id=\"other-os\" type=\"app\" os=\"win\"><source>Win.app</source>"
                     "</payload>"),
        {{"Tool.app/Contents/MacOS/Tool", "tool binary"},
         {"Fonts/Kept.ttf", "new font"},
         {"Fonts/New.ttf", "another font"},
         {"Data/settings.json", "{}"}});
    const DeployResult result = deploy({archive});
    EXPECT_EQ(result.result, ZT::kResult_installed) << result.message;
    EXPECT_EQ(readFile(root() + "/opt/Tool.app/Contents/MacOS/Tool"), "tool binary");
    EXPECT_EQ(readFile(fonts + "/Kept.ttf"), "old font");
    EXPECT_EQ(readFile(fonts + "/New.ttf"), "another font");
    EXPECT_EQ(readFile(root() + "/var/lib/Data/settings.json"), "{}");
    EXPECT_FALSE(exists(root() + "/opt/Win.app"));
    EXPECT_EQ(_engine->GetInstalledIds(), std::vector<std::string>{"com.x.kinds"});
    // The engine does not report more than 97 percent even for a finished run, so nothing may wait
    // for it to bring the listener to 100.
    EXPECT_LE(_listener.maxPercent(), 97);
    EXPECT_TRUE(errors().empty());
    EXPECT_TRUE(leftoverTemporaryFolders().empty());
    // The receipt lists the package; the application's legacy record holds its files.
    ASSERT_EQ(_engine->GetLegacyInstallRecords().size(), 1u);
    // The record names the bundle folder as a whole, not the files inside it, and the fonts and
    // data of the same package add no record. The size is asserted first because index 0 of an
    // empty list would be out of bounds.
    EXPECT_EQ(_engine->GetLegacyInstallRecords()[0].files,
              std::vector<std::string>{root() + "/opt/Tool.app"});
}

TEST_F(DeployEngineTest, AHostPluginForTwoHostsSharingAFolderIsCopiedOnce) {
    // Both bundles get the same identifier and version, so only their paths tell them apart. The
    // folders are really created, because the locator's entries should point at bundles that exist
    // on disk.
    for (const char* folder : {"AE 2023/AE.app", "AE 2022/AE.app"}) {
        const std::string path = root() + "/opt/" + folder;
        fs::create_directories(path + "/Contents");
        _locator->add("com.adobe.AfterEffects", path, "AE", "23.0");
    }
    const std::string archive = package(
        "com.x.plugin",
        manifest("com.x.plugin", "2.0",
                 "<payload id=\"mc\" type=\"plugin\" deployment=\"hostplugins\" os=\"*\">"
                 "<source>Mock.plugin</source><hosts><host-ref>aftereffectsMC</host-ref></hosts>"
                 "</payload>"),
        {{"Mock.plugin/Contents/bin", "plugin"}});
    const DeployResult result = deploy({archive});
    EXPECT_EQ(result.result, ZT::kResult_installed) << result.message;
    // The host reference leads to a folder common to both installations rather than to one inside
    // each bundle. Two hosts therefore give one destination.
    const std::string shared = root() + "/var/lib/Adobe/Common/Plug-ins/7.0/MediaCore";
    EXPECT_EQ(readFile(shared + "/Mock.plugin/Contents/bin"), "plugin");
    // The second host maps to the folder already served, so it adds no second record.
    EXPECT_EQ(_engine->GetLegacyInstallRecords().size(), 1u);
}

// Each case starts from an existing settings.json that the package would replace, then makes the
// package fail at a different step. Whatever the step, the old text must be back afterwards and
// the extraction folder must be gone.
TEST_F(DeployEngineTest, FailuresLeaveTheOriginalsAndNothingNew) {
    const std::string appSupport = root() + "/var/lib";
    struct Case {
        const char* name;
        std::string payloads;
        Entries entries;
        // Sets up an obstacle on disk for the case; null where the package alone is enough to
        // cause the failure.
        std::function<void()> prepare;
        int code;          // of the result or the exception
        int resultStatus;  // -1 or -2
    };
    const std::string original = appSupport + "/Data/settings.json";
    // Where a case has two payloads, the sound one comes first, so the failure of the second can
    // find the original already replaced and the rollback has something to restore. The blocked
    // case puts a plain file where the folder Blocked would have to be, which makes creating
    // Blocked/deeper impossible whatever rights the test runs with.
    std::vector<Case> cases = {
        {"a postflight script exits 1",
         sysdirPayload("data", "Data", "appsupport",
                       "<postflights><postflight os=\"*\" source=\"post.sh\"/></postflights>"),
         {{"Data/settings.json", "new"}, {"post.sh", "#!/bin/sh\nexit 1\n"}},
         nullptr,
         ZT::kDeployCode_ScriptExecutionFailed,
         -1},
        {"a dependency nothing installed",
         sysdirPayload(
             "data", "Data", "appsupport",
             "<dependencies><dependency product=\"com.none\" type=\"resource\"/></dependencies>"),
         {{"Data/settings.json", "new"}},
         nullptr,
         ZT::kDeployCode_DependencyMissing,
         -1},
        {"a source missing from the archive",
         sysdirPayload("data", "Data", "appsupport") + sysdirPayload("gone", "Gone", "appsupport"),
         {{"Data/settings.json", "new"}},
         nullptr,
         ZT::kDeployCode_GeneralValidationError,
         -1},
        {"a folder that cannot be made",
         sysdirPayload("data", "Data", "appsupport") +
             sysdirPayload("blocked", "Inner", "appsupport", "<subpath>Blocked/deeper</subpath>"),
         {{"Data/settings.json", "new"}, {"Inner/x", "x"}},
         [&] { writeFile(appSupport + "/Blocked", "a file in the way"); },
         ZT::kDeployCode_DirectoryCreationFailed,
         -2},
        {"a destination behind a link",
         sysdirPayload("data", "Data", "appsupport") +
             sysdirPayload("linked", "Inner", "appsupport", "<subpath>Linked</subpath>"),
         {{"Data/settings.json", "new"}, {"Inner/x", "x"}},
         [&] {
             // Linked leads out of the application support folder. If the engine followed it, the
             // payload would land in elsewhere/Inner, which is why that path is checked below. The
             // link can be created because its parent folder came into being when the original was
             // written.
             fs::create_directories(root() + "/elsewhere/inner");
             fs::create_symlink(root() + "/elsewhere", appSupport + "/Linked");
         },
         ZT::kDeployCode_FileCopyFailed,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one engine and one root, so what an earlier case placed or planted, such
        // as the Blocked file or the link, has to go first.
        fs::remove_all(appSupport);
        writeFile(original, "original");
        if (c.prepare) {
            // Has to come after the reset above, which would otherwise wipe out the obstacle
            // again.
            c.prepare();
        }
        // Starts a fresh run, so the errors of the previous case are not counted in this one; the
        // check for exactly one error below depends on that.
        _engine->BeginRun();
        int thrown = 0;
        const DeployResult result =
            deploy({package("com.x.fails", manifest("com.x.fails", "1.0", c.payloads), c.entries)},
                   &thrown);
        EXPECT_EQ(result.result, c.resultStatus);
        EXPECT_EQ(result.code, thrown != 0 ? thrown : result.code);
        // A thrown value of 0 means the engine returned its failure, so the code is then taken
        // from the result. The table thus need not say which of the two ways a case takes.
        EXPECT_EQ(thrown != 0 ? thrown : result.code, c.code) << result.message;
        EXPECT_EQ(readFile(original), "original");
        EXPECT_FALSE(exists(root() + "/elsewhere/Inner"));
        // Exactly one recorded error is required for the cases ending in -1; for the one ending in
        // -2 the number is left open.
        if (c.resultStatus == -1) {
            ASSERT_EQ(errors().size(), 1u);
        }
        EXPECT_TRUE(leftoverTemporaryFolders().empty());
    }
}

// The copy and the stash move, made to fail as root: a pipe among the sources (the copier places
// only files, links and folders) and a stash folder that is gone.
TEST_F(DeployEngineTest, AFailedCopyOrStashMoveLeavesTheOriginals) {
    // Works with DeployPackage instead of the deploy helper because the test has to change the
    // extracted files between extraction and deployment.
    const std::string appSupport = root() + "/var/lib";
    const std::string original = appSupport + "/Data/settings.json";
    struct Case {
        const char* name;
        std::string payloads;
        // Called once the run has begun and the archive is unpacked; receives the folder it was
        // unpacked to.
        std::function<void(const std::string& extracted)> prepare;
    } cases[] = {
        {"a source the copier cannot place",
         sysdirPayload("data", "Data", "appsupport") + sysdirPayload("pipe", "Pipe", "appsupport"),
         [](const std::string& extracted) {
             // A failed assertion in here leaves only the lambda, not the test, which would then
             // go on and fail at the code check.
             ASSERT_EQ(::mkfifo((extracted + "/Pipe/fifo").c_str(), 0600), 0);
         }},
        {"a stash move that fails",
         sysdirPayload("new", "New", "appsupport") + sysdirPayload("data", "Data", "appsupport"),
         [this](const std::string&) {
             // With a plain file in place of the stash folder, the old settings.json cannot be
             // moved aside. The payload "new" comes first and has nothing to stash, so it can
             // already be in place when "data" fails, and the rollback has to take it away again.
             const std::string stash = _engine->GetRollback().GetStashFolder();
             fs::remove_all(stash);
             writeFile(stash, "not a folder");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(appSupport);
        writeFile(original, "original");
        _engine->BeginRun();
        // One set of entries serves both cases; each manifest names only the folders it needs and
        // leaves the rest of the archive unused.
        ZT::Package given(package("com.x.copy", manifest("com.x.copy", "1.0", c.payloads),
                                  {{"Data/settings.json", "new"},
                                   {"New/a.txt", "a"},
                                   {"Pipe/a.txt", "a"}}));
        const std::string extracted = TestRoot::path() + "/extracted";
        // The first case leaves its pipe in this folder. Without the removal the second case would
        // unpack on top of it.
        fs::remove_all(extracted);
        ASSERT_TRUE(given.ExtractZipToDir(extracted));
        c.prepare(extracted);
        int thrown = 0;
        try {
            // The engine takes the payloads from the folder extracted above; that is what lets the
            // planted pipe reach the copier. The failure is expected as an exception: if none
            // came, thrown would stay 0 and the code check would fail. The handler repeats what
            // the deploy helper does.
            _engine->DeployPackage(given, false, true, 0);
        } catch (const ZTDeploymentException& error) {
            thrown = error.code;
            _engine->AddDeployError(error);
            _engine->Rollback();
        }
        EXPECT_EQ(thrown, ZT::kDeployCode_FileCopyFailed);
        EXPECT_EQ(readFile(original), "original");
        // Both folders are checked in both cases, although each manifest uses only one of them, so
        // the assertions can stay the same for the whole table.
        EXPECT_FALSE(exists(appSupport + "/New"));
        EXPECT_FALSE(exists(appSupport + "/Pipe"));
        EXPECT_EQ(errors().size(), 1u);
        EXPECT_TRUE(leftoverTemporaryFolders().empty());
    }
}

// The first script calls "test -f post.sh" with a relative name as its last command, so it exits
// with 0 only if the working directory is the folder that holds the script.
TEST_F(DeployEngineTest, ScriptsRunInsideThePackageAndCommandsWithoutAShell) {
    // Lies outside the package and outside the payload's destination, so its existence shows that
    // a touch really ran, whatever the rollback does to the deployed files.
    const std::string marker = root() + "/marker";
    struct Case {
        const char* name;
        // XML placed inside the postflights element. A source attribute names a script in the
        // package, while a command element holds a program with its arguments.
        std::string flight;
        Entries entries;
        // The $() case has to be refused, not merely run without a shell: a bare /bin/echo would
        // print the text and exit with 0, which would count as a success.
        bool succeeds;
        // Kept apart from succeeds because a failing command could still have had its side effect.
        // A shell given "/bin/true; touch marker" would create the file; here it must stay absent.
        bool marks;
    } cases[] = {
        {"script writes into its folder",
         "<postflight os=\"*\" source=\"post.sh\"/>",
         {{"post.sh", "#!/bin/sh\ntouch \"" + marker + "\"\ntest -f post.sh\n"}},
         true,
         true},
        {"plain command",
         "<postflight os=\"*\"><command>/usr/bin/touch \"" + marker + "\"</command></postflight>",
         {},
         true,
         true},
        {"command with ;",
         "<postflight os=\"*\"><command>/bin/true; touch " + marker + "</command></postflight>",
         {},
         false,
         false},
        {"command with $()",
         "<postflight os=\"*\"><command>/bin/echo $(touch " + marker + ")</command></postflight>",
         {},
         false,
         false},
        {"script outside the package",
         "<postflight os=\"*\" source=\"../x.sh\"/>",
         {},
         false,
         false},
        {"script exits 3",
         "<postflight os=\"*\" source=\"post.sh\"/>",
         {{"post.sh", "#!/bin/sh\nexit 3\n"}},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(marker.c_str());
        // Together with the unlink above, this removes what an earlier case left, so both
        // existence checks speak for the current case alone.
        fs::remove_all(root() + "/var/lib/Data");
        Entries entries = c.entries;
        // The data payload needs a file in every case, so it is added to a copy of the case's
        // entries instead of being repeated in the table.
        entries["Data/a.txt"] = "a";
        _engine->BeginRun();
        int thrown = 0;
        const DeployResult result =
            deploy({package("com.x.scripts",
                            manifest("com.x.scripts", "1.0",
                                     sysdirPayload("data", "Data", "appsupport",
                                                   "<postflights>" + c.flight + "</postflights>")),
                            entries)},
                   &thrown);
        EXPECT_EQ(result.result == ZT::kResult_installed, c.succeeds) << result.message;
        if (!c.succeeds) {
            // A failed postflight reaches the deploy helper as an exception, so the code is found
            // in thrown. The payload's own file must be gone as well, not just the script's
            // failure reported.
            EXPECT_EQ(thrown, ZT::kDeployCode_ScriptExecutionFailed);
            EXPECT_FALSE(exists(root() + "/var/lib/Data/a.txt"));
        }
        EXPECT_EQ(exists(marker), c.marks);
    }
}

// Only the disk is checked, not the result of the deployment, because the question is whether the
// payload was placed and not how a skipped payload is reported.
TEST_F(DeployEngineTest, PreconditionsDecideWhetherAPayloadIsPlaced) {
    const std::string present = root() + "/present";
    const std::string other = root() + "/other";
    // Both files exist, so in the last two cases the skip and the force condition match at the
    // same time. The path ending in "missing" is never created, which leaves a skip condition that
    // does not match.
    writeFile(present, "x");
    writeFile(other, "x");
    auto condition = [](const std::string& policy, const std::string& path) {
        return "<condition type=\"file\" matchpolicy=\"" + policy + "\">" + path + "</condition>";
    };
    struct Case {
        const char* name;
        // One or two conditions in document order. The two mixed cases hold the same pair in
        // opposite orders and both expect placement: force wins by its policy, not by its
        // position.
        std::string conditions;
        bool placed;
    } cases[] = {
        {"skip on an existing file", condition("skip", present), false},
        {"skip on a missing file", condition("skip", root() + "/missing"), true},
        {"force wins over skip", condition("skip", present) + condition("force", other), true},
        {"force before skip", condition("force", other) + condition("skip", present), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Three of the four cases place the file, so a leftover would hide a payload that was
        // wrongly skipped in the next one.
        fs::remove_all(root() + "/var/lib/Data");
        _engine->BeginRun();
        deploy(
            {package("com.x.pre",
                     manifest("com.x.pre", "1.0",
                              sysdirPayload("data", "Data", "appsupport",
                                            "<preconditions>" + c.conditions + "</preconditions>")),
                     {{"Data/a.txt", "a"}})});
        EXPECT_EQ(exists(root() + "/var/lib/Data/a.txt"), c.placed);
    }
}

TEST_F(DeployEngineTest, ABundleShortcutLinksTheBundle) {
    // The second shortcut climbs out of its base: var/lib followed by ../../escape would end at
    // escape directly below the root. It must be left out, yet the package still counts as
    // installed, so a shortcut that cannot be placed there does not fail the deployment.
    const std::string archive = package(
        "com.x.link",
        manifest("com.x.link", "1.0",
                 "<payload id=\"app\" type=\"app\" os=\"*\"><source>Foo.app</source><shortcuts>"
                 "<shortcut><sysdir type=\"appsupport\"/><subdir>Links</subdir>"
                 "<original type=\"bundle\">Foo.app</original></shortcut>"
                 "<shortcut><sysdir type=\"appsupport\"/><subdir>../../escape</subdir>"
                 "<original type=\"bundle\">Foo.app</original></shortcut>"
                 "</shortcuts></payload>"),
        {{"Foo.app/Contents/MacOS/Foo", "foo"}});
    const DeployResult result = deploy({archive});
    EXPECT_EQ(result.result, ZT::kResult_installed) << result.message;
    const std::string link = root() + "/var/lib/Links/Foo.app";
    // Looks at the link itself, not at what it leads to. It is asserted because read_symlink
    // throws when the path is not a link.
    ASSERT_TRUE(fs::is_symlink(link));
    // The target is the place the bundle was deployed to, not its place in the extraction folder,
    // which is removed after the run.
    EXPECT_EQ(fs::read_symlink(link), root() + "/opt/Foo.app");
    EXPECT_FALSE(exists(root() + "/escape"));
}

TEST_F(DeployEngineTest, TwoRunsOnOneEngineAreIndependent) {
    const std::string first = package(
        "com.x.first", manifest("com.x.first", "1.0", sysdirPayload("one", "One", "appsupport")),
        {{"One/a.txt", "one"}});
    EXPECT_EQ(deploy({first}).result, ZT::kResult_installed);
    // Comes after the first run is complete, so it has nothing to stop. It would show only if the
    // cancelled state were carried over into the next run.
    _engine->Cancel();

    _engine->BeginRun();
    EXPECT_EQ(_engine->GetProgress(), 0);
    // BeginRun resets the engine, not the percentages this listener has collected. Without the
    // clear, front() would return the first value of the first run.
    _listener.percents.clear();
    const std::string second =
        package("com.x.second",
                manifest("com.x.second", "1.0",
                         sysdirPayload("two", "Two", "appsupport",
                                       "<dependencies><dependency product=\"com.none\" "
                                       "type=\"resource\"/></dependencies>")),
                {{"Two/b.txt", "two"}});
    const DeployResult result = deploy({second});
    // Not cancelled by the first run's cancel: it ran, and failed on its own dependency.
    EXPECT_EQ(result.code, ZT::kDeployCode_DependencyMissing);
    EXPECT_FALSE(exists(root() + "/var/lib/Two/b.txt"));
    // The failed second run undoes only its own work; what the first run installed is no longer
    // its concern.
    EXPECT_EQ(readFile(root() + "/var/lib/One/a.txt"), "one");
    // Asserted because front() on an empty vector is undefined.
    ASSERT_FALSE(_listener.percents.empty());
    EXPECT_EQ(_listener.percents.front(), 0);
}

TEST_F(DeployEngineTest, ADependencyOnAnEarlierPackageOfTheRunIsMet) {
    const std::string base = package(
        "com.x.base", manifest("com.x.base", "1.0", sysdirPayload("b", "Base", "appsupport")),
        {{"Base/a", "a"}});
    const std::string main =
        package("com.x.main",
                manifest("com.x.main", "1.0",
                         sysdirPayload("m", "Main", "appsupport",
                                       "<dependencies><dependency product=\"com.x.base\" "
                                       "type=\"resource\"/></dependencies>")),
                {{"Main/b", "b"}});
    // No BeginRun comes between the two calls, so they belong to one run and the product installed
    // by the first still counts when the second checks its dependency.
    EXPECT_EQ(deploy({base}).result, ZT::kResult_installed);
    EXPECT_EQ(deploy({main}).result, ZT::kResult_installed);
}

TEST_F(DeployEngineTest, ACancelBetweenPackagesStopsTheNextAndUndoesTheRun) {
    // With an earlier file in place, undoing the first package means bringing back its old text
    // and not simply deleting the new file.
    writeFile(root() + "/var/lib/One/a.txt", "original");
    const std::string first =
        package("com.x.c1", manifest("com.x.c1", "1.0", sysdirPayload("one", "One", "appsupport")),
                {{"One/a.txt", "new"}});
    const std::string second =
        package("com.x.c2", manifest("com.x.c2", "1.0", sysdirPayload("two", "Two", "appsupport")),
                {{"Two/b.txt", "two"}});
    // The listener cancels the engine when this progress message arrives. It has to match the
    // engine's wording exactly: if the wording changed, no cancel would happen and thrown would
    // stay 0.
    _listener.cancelAt = "Installing com.x.c1...";
    int thrown = 0;
    deploy({first, second}, &thrown);
    EXPECT_EQ(thrown, ZT::kDeployCode_UserCancelled);
    // The first package is undone too: a cancel takes back the whole run and not only the package
    // that was stopped.
    EXPECT_EQ(readFile(root() + "/var/lib/One/a.txt"), "original");
    EXPECT_FALSE(exists(root() + "/var/lib/Two/b.txt"));
    EXPECT_TRUE(leftoverTemporaryFolders().empty());
}

// Extraction folders the engine makes are removed after a deployment; one that was already
// extracted by the caller belongs to the caller and must stay, its files included.
TEST_F(DeployEngineTest, AnExtractedFolderOfTheCallerStays) {
    ZT::Package given(package(
        "com.x.given", manifest("com.x.given", "1.0", sysdirPayload("g", "Given", "appsupport")),
        {{"Given/a.txt", "a"}}));
    const std::string folder = TestRoot::path() + "/given";
    ASSERT_TRUE(given.ExtractZipToDir(folder));
    EXPECT_EQ(_engine->DeployPackage(given, false, true, 0).result, ZT::kResult_installed);
    EXPECT_EQ(readFile(root() + "/var/lib/Given/a.txt"), "a");
    EXPECT_TRUE(exists(folder + "/Given/a.txt"));
}

TEST_F(DeployEngineTest, TheBuiltUninstallerPackageDeploysTheToolForEveryoneToRun) {
    // This path and the tool's path below come from macros set outside the code, so both the
    // package and the tool must have been built before the test runs.
    ZT::Package built(UNINSTALLER_PACKAGE);
    EXPECT_EQ(_engine->DeployPackage(built, false, true, 0).result, ZT::kResult_installed);
    const std::string tool = root() + "/var/lib/Tarnby/Services/ztuninstaller";
    const std::string deployed = readFile(tool);
    const std::string builtTool = readFile(ZTUNINSTALLER_PATH);
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes instead of two whole
    // binaries.
    EXPECT_TRUE(deployed == builtTool) << deployed.size() << " bytes deployed of " << builtTool.size();
    struct stat status;
    ASSERT_EQ(::stat(tool.c_str(), &status), 0);
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky. A regular file with mode 0100755 gives 0755: everyone may run the tool, only its
    // owner may write it, and no special bit is set.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    // The installer's table knows the archive by the product its manifest names.
    ZT::InstallInfo info;
    ZT::InstallValidation::GetInfoForPackage("com.tarnby.ztuninstaller.zip", info);
    // Ties the built manifest to the installer's table: raising the version in only one of them
    // makes this test fail.
    EXPECT_EQ(built.GetManifest().GetProductId(), info.productIdentifier);
    EXPECT_EQ(built.GetManifest().GetProductVersion(), info.version);
}

// ---- Which packages are installed ----

TEST(DeployShouldInstall, VersionsHistoryServiceAndExclusions) {
    // Needed by the cases that call the service; its handshake reply is the only one they are
    // given. The installed products are not fetched from it but handed to the engine directly.
    ZT::test::FakeService service;
    service.addReply({"/tessel/v1/handshake", ZT::eServerRequestPost, 0,
                      R"({"tessel.api.version":"2.0","tessel.session":"tok"})"});
    ASSERT_TRUE(service.start());
    ZT::PackageManifest history;
    ASSERT_TRUE(history.ParseManifestXML(manifest("com.x.hist", "2.0", "")));
    std::string saved;
    // Stores version 2.0 at the default history location, which is what the three history cases
    // are measured against: 1.0 is refused, while 2.0 and 3.0 are installed. An equal version is
    // deliberately installed again.
    ZT::DeployHistory(ZT::DeployHistory::GetDefaultLocation()).SaveManifest(history, saved);

    // The record for the three service cases, which follow the same rule: against 2.0, version 1.5
    // is refused while 2.0 and 2.1 are installed.
    ZTL::ProductData installed;
    installed.SetValue("identifier", "com.x.svc");
    installed.SetValue("version", "2.0");
    struct Case {
        const char* name;
        std::string package;  // archive stem
        std::string id;
        std::string version;
        // Extra attribute text for the manifest. The service cases ask for registration here; the
        // others leave it empty.
        std::string policy;
        bool callService;
        // When the application itself drives the installation, it and the service are refused even
        // at version 9.0, so the version does not matter for them. The archive name in capitals
        // checks that its spelling does not let the service through.
        bool viaApp;
        // Compared with the package's version when installing through the application: 2.3 against
        // a hosted 2.3 is refused, 2.4 against 2.3 is installed.
        std::string hostedSx;
        // An entry may be the archive's file name with its extension or the bare identifier;
        // either one is enough to exclude the package.
        std::vector<std::string> skip;
        bool expected;
    } cases[] = {
        {"history: lower", "com.x.hist", "com.x.hist", "1.0", "", false, false, "", {}, false},
        {"history: equal", "com.x.hist", "com.x.hist", "2.0", "", false, false, "", {}, true},
        {"history: higher", "com.x.hist", "com.x.hist", "3.0", "", false, false, "", {}, true},
        {"service: lower",
         "com.x.svc",
         "com.x.svc",
         "1.5",
         "register=\"1\"",
         true,
         false,
         "",
         {},
         false},
        {"service: equal",
         "com.x.svc",
         "com.x.svc",
         "2.0",
         "register=\"1\"",
         true,
         false,
         "",
         {},
         true},
        {"service: higher",
         "com.x.svc",
         "com.x.svc",
         "2.1",
         "register=\"1\"",
         true,
         false,
         "",
         {},
         true},
        {"via app: the application",
         "com.tarnby.app.main",
         "com.tarnby.app.main",
         "9.0",
         "",
         false,
         true,
         "",
         {},
         false},
        {"via app: the service",
         "COM.TARNBY.SERVICE",
         "com.tarnby.service",
         "9.0",
         "",
         false,
         true,
         "",
         {},
         false},
        {"via app: hosted framework",
         "com.tarnby.sorrel",
         "com.tarnby.sorrel",
         "2.3",
         "",
         false,
         true,
         "2.3",
         {},
         false},
        {"via app: other framework",
         "com.tarnby.sorrel",
         "com.tarnby.sorrel",
         "2.4",
         "",
         false,
         true,
         "2.3",
         {},
         true},
        {"skip by name",
         "com.x.skip",
         "com.x.skip",
         "1.0",
         "",
         false,
         false,
         "",
         {"com.x.skip.zip"},
         false},
        {"skip by id",
         "com.x.skip",
         "com.x.skip",
         "1.0",
         "",
         false,
         false,
         "",
         {"com.x.skip"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case, so that a skip list, hosted version or application flag
        // cannot carry over to the next one.
        Deploy engine(false, c.callService, false, nullptr);
        engine.BeginRun();
        engine.SetServiceProducts({installed});
        engine.SetInstallingViaApp(c.viaApp);
        engine.SetHostedSxVersion(c.hostedSx);
        engine.SetSkipList(c.skip);
        // The folder is named after the case, since several cases use the same archive name and
        // would otherwise overwrite each other's file.
        const std::string path = TestRoot::makeFolder(c.name) + "/" + c.package + ".zip";
        // The archive holds no payload files: the decision needs only the manifest, and nothing is
        // deployed.
        ASSERT_TRUE(ZT::test::WritePackage(path, manifest(c.id, c.version, "", c.policy), {}));
        ZT::Package package(path);
        ASSERT_TRUE(package.Validate(true));
        EXPECT_EQ(engine.ShouldInstallPackage(package), c.expected);
    }
}

// ---- Registration with the service ----

class DeployRegistrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The token is shared by the whole process. Clearing it makes the engine ask this service
        // for a session instead of going on with one from an earlier test.
        ZTL::ProductAPI::SetTesselToken("");
        _service.addReply({"/tessel/v1/handshake", ZT::eServerRequestPost, 0,
                           R"({"tessel.api.version":"2.0","tessel.session":"tok"})"});
        _service.addReply({"/tessel/v1/products/add_or_update", ZT::eServerRequestPost, 0, "{}"});
        _service.addReply({"/tessel/v1/products/remove", ZT::eServerRequestPost, 0, "{}"});
        ASSERT_TRUE(_service.start());
    }
    std::vector<picojson::object> requests(const std::string& path) {
        return ZT::test::ReceivedObjects(_service, path);
    }
    // Gives "<absent>" for a key the object does not have, so a test can tell a missing member
    // from an empty one.
    static std::string text(const picojson::object& object, const std::string& key) {
        return ZT::test::MemberText(object, key);
    }

    // A fixture member, while the engines are locals of the test bodies; the service therefore
    // outlives every engine that talks to it.
    ZT::test::FakeService _service;
};

TEST_F(DeployRegistrationTest, ARegisteredPackageSendsItsRecordAndARollbackRemovesIt) {
    Deploy engine(Deploy::Options().callingService(), nullptr);
    engine.BeginRun();
    // The plugin names aftereffects twice. The record is expected to list each host once and in
    // order of first appearance, which gives "aftereffects,resolve".
    const std::string payloads =
        sysdirPayload("a", "A", "appsupport") +
        "<payload id=\"p\" type=\"plugin\" deployment=\"hostplugins\" os=\"*\"><source>P</source>"
        "<hosts><host-ref>aftereffects</host-ref><host-ref>resolve</host-ref>"
        "<host-ref>aftereffects</host-ref></hosts></payload>";
    const std::string path = TestRoot::makeFolder("reg") + "/com.x.reg.zip";
    ASSERT_TRUE(ZT::test::WritePackage(
        path,
        manifest("com.x.reg", "3.1.0", payloads, "register=\"1\"",
                 "<value key=\"suite_version\">3.1</value><value key=\"buildstamp\">ab12</value>"),
        {{"A/file.txt", "a"}, {"P/x", "x"}}));
    const DeployResult result = engine.DeployPackages({path}, true);
    EXPECT_EQ(result.result, ZT::kResult_installed) << result.message;
    const auto sent = requests("/tessel/v1/products/add_or_update");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(text(sent[0], "identifier"), "com.x.reg");
    EXPECT_EQ(text(sent[0], "version"), "3.1.0");
    EXPECT_EQ(text(sent[0], "product_type"), "1");
    EXPECT_EQ(text(sent[0], "buildstamp"), "ab12");
    // Taken from the manifest value called suite_version; only the key differs in the record.
    EXPECT_EQ(text(sent[0], "minimum_suite_version"), "3.1");
    EXPECT_EQ(text(sent[0], "supported_hosts"), "aftereffects,resolve");
    // With no host found, the key is left out of the record rather than sent empty.
    EXPECT_EQ(text(sent[0], "installed_hosts"), "<absent>");
    EXPECT_EQ(text(sent[0], "install_state"), "1");
    // The paths travel as JSON text inside a string member, so their slashes are escaped: a path
    // ending in lib/A appears as lib\/A followed by a quote. The closing quote is part of the
    // search to make sure the folder itself is listed and not just a file below it.
    EXPECT_NE(text(sent[0], "installed_file_paths").find("lib\\/A\""), std::string::npos)
        << text(sent[0], "installed_file_paths");

    // Called after a success, which shows that a finished deployment can still be undone. No
    // earlier record was known for this product, so its registration is removed rather than
    // replaced.
    engine.Rollback();
    const auto removed = requests("/tessel/v1/products/remove");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(text(removed[0], "identifier"), "com.x.reg");
    EXPECT_FALSE(exists(root() + "/var/lib/A/file.txt"));
}

TEST_F(DeployRegistrationTest, ARollbackRegistersThePriorRecordAgain) {
    Deploy engine(Deploy::Options().callingService(), nullptr);
    engine.BeginRun();
    ZTL::ProductData prior;
    prior.SetValue("identifier", "com.x.reg");
    prior.SetValue("version", "3.1.0");
    prior.SetValue("product_type", "1");
    prior.SetValue("display_name", "Before");
    ZTL::ProductData otherRange = prior;
    otherRange.SetValue("version", "2.0.0");
    // Both records have the identifier being installed, and the 2.0.0 one comes first. Taking the
    // first record with a matching identifier would restore the wrong one; for version 3.1.2 the
    // 3.1.0 record has to be chosen.
    engine.SetServiceProducts({otherRange, prior});
    const std::string path = TestRoot::makeFolder("prior") + "/com.x.reg.zip";
    ASSERT_TRUE(ZT::test::WritePackage(
        path, manifest("com.x.reg", "3.1.2", sysdirPayload("a", "A", "appsupport"), "register=\"1\""),
        {{"A/file.txt", "a"}}));
    ASSERT_EQ(engine.DeployPackages({path}, true).result, ZT::kResult_installed);
    engine.Rollback();
    const auto sent = requests("/tessel/v1/products/add_or_update");
    // The first request is the registration of 3.1.2, the second comes from the rollback and puts
    // 3.1.0 back with its display name. Since the old record is written again, no removal is sent.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(text(sent[0], "version"), "3.1.2");
    EXPECT_EQ(text(sent[1], "version"), "3.1.0");
    EXPECT_EQ(text(sent[1], "display_name"), "Before");
    EXPECT_TRUE(requests("/tessel/v1/products/remove").empty());
    EXPECT_FALSE(exists(root() + "/var/lib/A/file.txt"));
}

// A record the service does not take, and a service without a session to give, fail the package
// with 11032 and undo it; nothing was registered, so nothing is removed. The service's reason
// follows the message on a line of its own.
TEST(DeployRegistrationFailure, FailsThePackageWith11032AndUndoesIt) {
    struct Case {
        const char* name;
        int16_t handshakeStatus;
        int16_t recordStatus;
        const char* reply;
        const char* causeLine;  // what follows the message; null: no cause line
    } cases[] = {
        {"the record is refused", 0, 500, "{}", nullptr},
        {"no session can be set up", 500, 0, "{}", nullptr},
        {"the disk is full", 0, 400, "db err: [13]: database or disk is full",
         "\nCause: the disk is full: db err: [13]: database or disk is full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the token from the first case would still be held, and the case whose
        // handshake fails would have a session after all.
        ZTL::ProductAPI::SetTesselToken("");
        ZT::test::FakeService service;
        service.addReply({"/tessel/v1/handshake", ZT::eServerRequestPost, c.handshakeStatus,
                          R"({"tessel.api.version":"2.0","tessel.session":"tok"})"});
        service.addReply(
            {"/tessel/v1/products/add_or_update", ZT::eServerRequestPost, c.recordStatus, c.reply});
        service.addReply({"/tessel/v1/products/remove", ZT::eServerRequestPost, 0, "{}"});
        ASSERT_TRUE(service.start());
        // One file is replaced and one is added by the package, so the undo has to do both:
        // restore the old text and delete the new file.
        writeFile(root() + "/var/lib/A/file.txt", "original");
        Deploy engine(Deploy::Options().callingService(), nullptr);
        engine.BeginRun();
        const std::string path = TestRoot::makeFolder(c.name) + "/com.x.reg.zip";
        ASSERT_TRUE(ZT::test::WritePackage(
            path, manifest("com.x.reg", "1.0", sysdirPayload("a", "A", "appsupport"),
                           "register=\"1\""),
            {{"A/file.txt", "new"}, {"A/added.txt", "added"}}));
        // The failure is returned and not thrown, and the test makes no Rollback call, so the
        // restored files below are the engine's own doing.
        const DeployResult result = engine.DeployPackages({path}, true);
        EXPECT_EQ(result.result, ZT::kResult_failed);
        EXPECT_EQ(result.code, ZT::kDeployCode_ProductRegistrationFailed);
        EXPECT_EQ(result.message.rfind("Attempt to register com.x.reg failed with error ", 0), 0u)
            << result.message;
        if (c.causeLine != nullptr) {
            const std::string line = c.causeLine;
            // Compares the end of the message with the expected line. The std::min keeps the start
            // from going below zero: a message shorter than the line is compared whole and simply
            // fails to match.
            EXPECT_EQ(result.message.substr(result.message.size() - std::min(result.message.size(),
                                                                             line.size())),
                      line);
        } else {
            // A message without a line break is one without a cause line.
            EXPECT_EQ(result.message.find('\n'), std::string::npos) << result.message;
        }
        EXPECT_EQ(readFile(root() + "/var/lib/A/file.txt"), "original");
        EXPECT_FALSE(exists(root() + "/var/lib/A/added.txt"));
        EXPECT_TRUE(ZT::test::ReceivedObjects(service, "/tessel/v1/products/remove").empty());
    }
}

// Each case leaves out just one of the three required values, so the expected message does not
// depend on the order in which they are checked.
TEST_F(DeployRegistrationTest, ManifestsWithoutTheRequiredProductDataAreRefused) {
    Deploy engine(Deploy::Options().callingService(), nullptr);
    struct Case {
        const char* data;
        const char* message;
    } cases[] = {
        {"<value key=\"version\">1</value><value key=\"product_type\">1</value>",
         "product identifier not set in manifest."},
        {"<value key=\"identifier\">a</value><value key=\"product_type\">1</value>",
         "product version not set in manifest."},
        {"<value key=\"identifier\">a</value><value key=\"version\">1</value>",
         "product type not set in manifest."},
    };
    for (const auto& c : cases) {
        ZT::PackageManifest manifestObject;
        // The root element carries a product and a version in every case, and the refusal still
        // comes: the attributes do not stand in for missing values in the product data.
        ASSERT_TRUE(manifestObject.ParseManifestXML(
            std::string("<ztmanifest version=\"1\" product=\"a\" productversion=\"1\">"
                        "<product-data>") +
            c.data + "</product-data></ztmanifest>"));
        ZTL::ProductData record;
        try {
            engine.SetProductDataFromManifest(record, manifestObject);
            // Reached only if nothing was thrown. Without it a manifest that was wrongly accepted
            // would pass unnoticed.
            ADD_FAILURE() << c.message;
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

}  // namespace

// ---- The deploy command of the helper's runner ----

namespace {

TEST(DeployCommand, AnArchiveLineDeploysThroughTheEngine) {
    ZT::ProgressListener listener;
    ZT::DeployCLI cli(ZT::DeployCLI::Options(), &listener, ZT::DeployCommands::Create());
    const std::string path = TestRoot::makeFolder("cmd") + "/com.x.cmd.zip";
    ASSERT_TRUE(ZT::test::WritePackage(
        path, manifest("com.x.cmd", "1.0", sysdirPayload("c", "Cmd", "appsupport")),
        {{"Cmd/a.txt", "a"}}));
    cli.Cancel();  // before any run: changes nothing
    EXPECT_EQ(cli.Run("file=" + path + " --notesselcalls"), ZT::kResult_installed);
    EXPECT_EQ(readFile(root() + "/var/lib/Cmd/a.txt"), "a");

    // A missing archive ends as a return value of -1, not as an exception. The details have to be
    // read from the listener's JSON.
    EXPECT_EQ(cli.Run("file=" + root() + "/missing.zip --notesselcalls"), -1);
    std::string json;
    listener.GetJSON(json);
    // The search includes the blanks around the colon, so it depends on how the listener formats
    // its JSON.
    EXPECT_NE(json.find("\"error\" : 11001"), std::string::npos) << json;
    EXPECT_NE(json.find("File not found at path"), std::string::npos) << json;

    EXPECT_EQ(cli.Run("--notesselcalls"), 0);  // nothing to install
}

}  // namespace

namespace {

TEST(DeployCommand, RegisterSuiteFetchAndRepair) {
    // Drops any token left by an earlier test, so that the session checked below is the one this
    // service hands out.
    ZTL::ProductAPI::SetTesselToken("");
    ZT::test::FakeService service;
    service.addReply({"/tessel/v1/handshake", ZT::eServerRequestPost, 0,
                      R"({"tessel.api.version":"2.0","tessel.session":"tok"})"});
    service.addReply({"/tessel/v1/registerinstalledproduct", ZT::eServerRequestUpdate, 0, "{}"});
    ASSERT_TRUE(service.start());
    const std::string suite = TestRoot::makeFolder("suite") + "/suite.json";
    writeFile(suite, R"({"identifier":"com.x.suite","version":"2.0","display_name":"Suite"})");

    ZT::ProgressListener listener;
    // Service calls are on for this runner, and a line can switch them off for itself with
    // --notesselcalls.
    ZT::DeployCLI cli(ZT::DeployCLI::Options().callingService(), &listener,
                      ZT::DeployCommands::Create());
    // The switch suppresses the request without making the command fail: the result is 0 and the
    // service has received nothing. A suite file that does not exist is treated the same way on
    // the next line.
    EXPECT_EQ(cli.Run("registersuite=" + suite + " --notesselcalls"), 0);
    EXPECT_TRUE(ZT::test::ReceivedObjects(service, "/tessel/v1/registerinstalledproduct").empty());
    EXPECT_EQ(cli.Run("registersuite=" + root() + "/missing.json"), 0);
    EXPECT_TRUE(ZT::test::ReceivedObjects(service, "/tessel/v1/registerinstalledproduct").empty());

    // The same runner now sends the request, so the switch given on the first line did not stick
    // to later ones.
    EXPECT_EQ(cli.Run("registersuite=" + suite), 0);
    const auto sent = ZT::test::ReceivedObjects(service, "/tessel/v1/registerinstalledproduct");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ZT::test::MemberText(sent[0], "identifier"), "com.x.suite");
    EXPECT_EQ(ZT::test::MemberText(sent[0], "display_name"), "Suite");
    // Neither the session nor the process id is in the suite file; they are added when the request
    // is made. The id is that of the test because the runner works within this process.
    EXPECT_EQ(ZT::test::MemberText(sent[0], "tessel.session"), "tok");
    EXPECT_EQ(ZT::test::MemberText(sent[0], "client_pid"), std::to_string(::getpid()));
    // The requests above were picked by path alone, so the action is checked separately here.
    for (const auto& request : service.received()) {
        if (request.path == "/tessel/v1/registerinstalledproduct") {
            EXPECT_EQ(request.action, ZT::eServerRequestUpdate);
        }
    }

    // The engine cannot download: the fetch fails and says so.
    EXPECT_EQ(cli.Run("fetchinstall=com.x.product version=1.0 downloaddir=" + root() +
                      " taskid=notanumber --notesselcalls"),
              -1);
    std::string json;
    listener.GetJSON(json);
    // The failure also shows in the listener's state, as a percentage of -1, for readers that see
    // only the JSON and not the return value.
    EXPECT_NE(json.find("\"progressPercent\" : -1"), std::string::npos) << json;
    EXPECT_EQ(cli.Run("repair=com.tarnby.service,com.x.other"), -1);
}

}  // namespace
