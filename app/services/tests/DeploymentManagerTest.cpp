/*
 * Tests how DeploymentManager numbers, tracks and ends uninstalls, and how it picks and starts
 * installers. The uninstall tests feed the helper's reports in as JSON text, with a
 * RecordingPlatform that keeps what the manager asked for, and read the resulting events from the
 * fake host's page. The install tests start real scripts and poll the log they write. In both
 * fixtures the manager owns the platform and the raw pointer beside it is just for access, so it
 * must not be used once the manager is gone.
 */
#include "app/services/DeploymentManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/services/tests/PageEvents.h"
#include "app/services/tests/RecordingPlatform.h"
#include "testing/FakeAppServicesHost.h"
#include "testing/Eventually.h"
#include "testing/FakeService.h"
#include "testing/TestRoot.h"

namespace fs = std::filesystem;
using namespace ZT;
using ZT::test::PageEvent;
using ZT::test::RecordingPlatform;

namespace {

using ReportText = test::EventContent;

class DeploymentManagerTest : public ::testing::Test {
  protected:
    DeploymentManagerTest()
        : platform(new RecordingPlatform()),
          manager(std::unique_ptr<DMPlatformImplementation>(platform)) {}

    // Leaving the id at 0 lets the manager choose one; another value is used as given.
    int64_t uninstall(int64_t taskId = 0) {
        DMUninstallOptions options;
        options.taskId = taskId;
        return manager.uninstallContent("net.veltro.example", "1.2.0", options);
    }
    std::vector<PageEvent> events() { return test::PageEvents(host.page()); }

    // The first member, so the host exists before the manager and is destroyed after it.
    test::FakeAppServicesHost host;
    // Must stay declared before manager: members are initialised in this order, and the manager
    // takes ownership of the object through this pointer.
    RecordingPlatform* platform;
    DeploymentManager manager;
};

}  // namespace

TEST_F(DeploymentManagerTest, NumbersUninstallsDownwardsFrom101) {
    EXPECT_EQ(uninstall(), -101);
    EXPECT_EQ(uninstall(), -102);
    EXPECT_EQ(uninstall(7), 7);  // a given id leaves the counter alone
    EXPECT_EQ(uninstall(), -103);
    EXPECT_EQ(manager.runningUninstalls(), 4u);

    const std::vector<RecordingPlatform::Uninstall> asked = platform->uninstalls();
    // An assertion that stops the test, because the lines below index into the list.
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[2].taskId, 7);
    EXPECT_EQ(asked[2].activity->getTaskId(), 7);
    EXPECT_EQ(asked[0].identifier, "net.veltro.example");
    EXPECT_EQ(asked[0].version, "1.2.0");
    EXPECT_EQ(asked[0].activity->getCurrentStageIdx(), 0);
}

TEST_F(DeploymentManagerTest, ProgressReportsMoveTheUninstallOnce) {
    const int64_t taskId = uninstall();
    platform->uninstalls()[0].activity->setCurrentStage(1);
    // The id's text carries quotation marks of its own, and the report still has to find uninstall
    // -101.
    const std::string report =
        R"({"tool_taskId":"\"-101\"","tool_progress":"1","tool_total":"4","tool_operation":"uninstall"})";
    manager.processExternalToolProgress(ReportText(report));
    manager.processExternalToolProgress(ReportText(report));
    std::vector<PageEvent> posted = events();
    // The stage change and the two equal reports make two events together, not three.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].taskNumber("taskId"), taskId);
    // Items count from 0, so item 1 of 4 stands for two quarters: (1 + 1) / 4 = 0.5.
    EXPECT_EQ(posted[1].taskNumber("percentComplete"), 0.5);

    // Reports that do not read, or whose numbers have no fraction, change nothing.
    for (const char* bad : {
             R"({"tool_taskId":"-101","tool_progress":"2x","tool_total":"4"})",
             R"({"tool_taskId":"-101","tool_progress":"2","tool_total":"0"})",
             R"({"tool_taskId":"-101","tool_progress":"2","tool_total":"-3"})",
             R"({"tool_taskId":"-101","tool_progress":"4","tool_total":"4"})",
             R"({"tool_taskId":"-101","tool_progress":"-1","tool_total":"4"})",
             R"({"tool_taskId":"-1o1","tool_progress":"2","tool_total":"4"})",
             R"({"tool_taskId":"-999","tool_progress":"2","tool_total":"4"})",
             R"({"tool_taskId":"-101","tool_progress":"99999999999999999999","tool_total":"4"})",
             R"([1,2])",
         }) {
        // Each text must leave the count at two. Item 4 of 4 lies past the last one, which is 3,
        // and the twenty-digit number does not fit into 64 bits.
        manager.processExternalToolProgress(ReportText(bad));
        EXPECT_EQ(events().size(), 2u) << bad;
    }
    // A member of another JSON type is absent: item 0 of 4.
    manager.processExternalToolProgress(
        ReportText(R"({"tool_taskId":"-101","tool_progress":2,"tool_total":"4"})"));
    posted = events();
    ASSERT_EQ(posted.size(), 3u);
    // The absent item counts as 0, and (0 + 1) / 4 = 0.25.
    EXPECT_EQ(posted[2].taskNumber("percentComplete"), 0.25);
    // None of the progress reports, readable or not, ends the uninstall.
    EXPECT_EQ(manager.runningUninstalls(), 1u);
}

TEST_F(DeploymentManagerTest, AFailedCompletionPostsTheReasonAndEndsTheUninstall) {
    uninstall();
    EXPECT_TRUE(manager.processExternalToolCompletion(ReportText(
        R"({"tool_taskId":"-101","tool_hasFailed":"1","tool_hasAborted":"0","tool_errorDescription":"disk on fire"})")));
    EXPECT_EQ(manager.runningUninstalls(), 0u);
    const std::vector<PageEvent> posted = events();
    // Starting the uninstall posts nothing here, so the error is the one event.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, "tessel.activity.error");
    const picojson::object& error = posted[0].content.at("error").get<picojson::object>();
    EXPECT_EQ(error.at("type").get<std::string>(), "invalidRequest");
    EXPECT_EQ(error.at("context").get<picojson::object>().at("reason").get<std::string>(),
              "disk on fire");
    // No stage was set, so the error shows the starting stage; a failure does not pass through
    // "uninstall.finished".
    EXPECT_EQ(posted[0].task().at("currentStage").get<std::string>(), "uninstall.idle");

    // Gone: later reports find nothing.
    manager.processExternalToolProgress(
        ReportText(R"({"tool_taskId":"-101","tool_progress":"0","tool_total":"1"})"));
    EXPECT_FALSE(manager.processExternalToolCompletion(ReportText(R"({"tool_taskId":"-101"})")));
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(DeploymentManagerTest, AGoodCompletionFinishesThenCompletes) {
    uninstall();
    uninstall();
    // "yes" is not a readable flag: the report is refused as a whole and -101 keeps running, so
    // the next completion can still end it.
    EXPECT_FALSE(manager.processExternalToolCompletion(
        ReportText(R"({"tool_taskId":"-101","tool_hasFailed":"yes"})")));
    EXPECT_TRUE(manager.processExternalToolCompletion(
        ReportText(R"({"tool_taskId":"-101","tool_hasFailed":"0","tool_hasAborted":"0"})")));
    const std::vector<PageEvent> posted = events();
    // Both events come from the accepted completion; the refused one posted nothing.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].name, "tessel.activity.progress");
    EXPECT_EQ(posted[0].task().at("currentStage").get<std::string>(), "uninstall.finished");
    EXPECT_EQ(posted[0].taskNumber("progress"), 0);
    EXPECT_EQ(posted[1].name, "tessel.activity.completed");
    EXPECT_EQ(manager.runningUninstalls(), 1u);  // -102 still runs
    EXPECT_FALSE(manager.processExternalToolCompletion(ReportText(R"({"tool_taskId":"-101"})")));
}

TEST_F(DeploymentManagerTest, UninstallsThatGetNoReportsLeaveTheTable) {
    // Makes the platform throw this text when the manager asks it to uninstall.
    platform->refuseWith = "Can't start XPC helper";
    // Caught by hand because the message is compared as well; FAIL covers the case that nothing is
    // thrown.
    try {
        uninstall();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Can't start XPC helper");
    }
    EXPECT_EQ(manager.runningUninstalls(), 0u);

    platform->refuseWith.clear();
    const int64_t taskId = uninstall();
    // This time the platform accepts the uninstall and gives up afterwards, which must end it
    // without a completion report. The refused call was not recorded, so index 0 is the second
    // uninstall.
    platform->giveUp(platform->uninstalls()[0].activity, "helper refused the command (400)");
    EXPECT_EQ(manager.runningUninstalls(), 0u);
    EXPECT_FALSE(manager.processExternalToolCompletion(
        ReportText("{\"tool_taskId\":\"" + std::to_string(taskId) + "\"}")));
    const std::vector<PageEvent> posted = events();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, "tessel.activity.error");
}

TEST(DeploymentManagerWithoutPlatform, SaysThePlatformIsNotSupported) {
    // Braces, because with parentheses this line would declare a function.
    DeploymentManager manager{std::unique_ptr<DMPlatformImplementation>()};
    // Requests that cannot work without a platform throw, whereas installProduct below returns
    // quietly.
    EXPECT_THROW(manager.repairService(), std::runtime_error);
    EXPECT_THROW(manager.resetDatabase(), std::runtime_error);
    EXPECT_THROW(manager.uninstallContent("a.b", "1", DMUninstallOptions()), std::runtime_error);
    manager.installProduct("com.tarnby.x", "/nowhere");  // nothing to start
}

TEST(ProductIdentifierHelper, MatchesWordsOfTheLowerCasedIdentifier) {
    const ProductIdentifierHelper helper("NET.Veltro.Halcyon.App");
    EXPECT_TRUE(helper.nameContains("net.veltro.halcyon"));
    // The empty word is part of every identifier.
    EXPECT_TRUE(helper.nameContains(""));
    EXPECT_FALSE(helper.nameContains("NET.VELTRO"));  // the word is taken as it is
    EXPECT_FALSE(helper.nameContains("lumbra"));
}

namespace {

// The mode is set by chmod because the umask trims the one a new file gets: under 022, the group
// write bit of 0664 would be missing. The temporary stream is closed at the end of its statement,
// so a script is complete before it can be started.
void writeFile(const fs::path& file, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    ::chmod(file.c_str(), mode);
}

// A file that does not exist reads as empty text, so polling can begin before the first line is
// logged.
std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Started programs run detached: wait until the log holds the text.
bool eventuallyHolds(const fs::path& file, const std::string& text) {
    return test::Eventually([&] { return readFile(file).find(text) != std::string::npos; });
}

// Every way of starting an installer writes a line to one log: the default application of
// binary files (a desktop entry under the test's XDG folders), the configured system installer
// command and the program of an installer application bundle.
class InstallProductTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = test::TestRoot::makeFolder("installers");
        log = folder / "started.log";
        // Each script appends its name and its arguments to the log, so a line tells both which
        // way of starting was taken and what was passed along.
        const auto recorder = [&](const std::string& name) {
            const fs::path script = folder / (name + ".sh");
            writeFile(script,
                      "#!/bin/sh\necho \"" + name + " $*\" >> '" + log.string() + "'\n", 0755);
            return script;
        };
        const fs::path opener = recorder("open");
        // getenv answers null for a variable that is not set, and a path cannot be built from
        // null, so both variables must be set before this fixture runs.
        const fs::path data = std::getenv("XDG_DATA_HOME");
        const fs::path config = std::getenv("XDG_CONFIG_HOME");
        writeFile(data / "applications/zt-installer-opener.desktop",
                  "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + opener.string() +
                      " %f\nMimeType=application/octet-stream;\nNoDisplay=true\n");
        // The desktop entry only declares that it can open the type; this list makes it the
        // default.
        writeFile(config / "mimeapps.list",
                  "[Default Applications]\napplication/octet-stream=zt-installer-opener.desktop\n");
        platform = new DMPlatformImplementationStub();
        // The installer's path follows these words, which gives "installer -pkg" and the path in
        // the log.
        platform->setSystemInstallerCommand({recorder("installer").string(), "-pkg"});
        manager.reset(new DeploymentManager(std::unique_ptr<DMPlatformImplementation>(platform)));

        // An installer application bundle whose program records its start.
        bundle = folder / "Setup.app";
        // CFBundleExecutable names the program to look for under Contents/MacOS, here "setup".
        writeFile(bundle / "Contents/Info.plist",
                  "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable"
                  "</key><string>setup</string></dict></plist>\n");
        writeFile(bundle / "Contents/MacOS/setup",
                  "#!/bin/sh\necho \"bundle $*\" >> '" + log.string() + "'\n", 0755);
        package = folder / "installer-package";
        // The length is given because the fourth byte is zero, where a plain C string would end.
        // The bytes are not text, so the file counts as the binary type that the opener is
        // registered for.
        writeFile(package, std::string("\x01\x02\x03\x00\xff", 5));
        // The service's socket: its owner may own installers.
        ASSERT_TRUE(service.start());
    }
    void TearDown() override { service.stop(); }

    // Only for the uninstall the manager needs; the install defaults stay.
    class DMPlatformImplementationStub : public DMPlatformImplementation {
        void uninstallContent(const std::string&, const std::string&, const DMUninstallOptions&,
                              const RefPtr<DMUninstallActivityProgress>&) override {}
    };

    fs::path folder;
    fs::path log;
    fs::path bundle;
    fs::path package;
    DMPlatformImplementation* platform = nullptr;
    std::unique_ptr<DeploymentManager> manager;
    test::FakeService service;
};

}  // namespace

TEST_F(InstallProductTest, StartsTheInstallerThatFitsTheProduct) {
    // The first two products go to the default application, the third to the system installer
    // command and the last two to the bundle's own program. The mixed spellings show that the case
    // of an identifier does not matter. The bundle is started without arguments, so its line ends
    // in the blank that the script writes after the name.
    const struct {
        const char* identifier;
        fs::path installer;
        std::string line;
    } cases[] = {
        {"NET.VELTRO.HALCYON.APP", package, "open " + package.string()},
        {"net.veltro.vexa.fx", package, "open " + package.string()},
        {"com.lumbra3d.renderer", package, "installer -pkg " + package.string()},
        {"Net.Veltro.VexaCore", bundle, "bundle "},
        {"com.tarnby.service", bundle, "bundle "},
    };
    for (const auto& entry : cases) {
        // The last two cases expect the same line, so a log left over from one would satisfy the
        // wait of the next.
        fs::remove(log);
        manager->installProduct(entry.identifier, entry.installer.string());
        // The line feed is part of the search, so a line with further arguments does not match.
        EXPECT_TRUE(eventuallyHolds(log, entry.line + "\n"))
            << entry.identifier << ": " << readFile(log);
    }
}

TEST_F(InstallProductTest, RefusesUnknownProductsAndUntrustedInstallers) {
    const fs::path writable = folder / "writable-package";
    // Compared with the default mode of 0644, this one lets the group write, which is what gets
    // the file refused.
    writeFile(writable, "x", 0664);
    // The target is the package that the last call does start, so the refusal is due to the link
    // itself.
    const fs::path link = folder / "linked-package";
    fs::create_symlink(package, link);
    const fs::path linkedBundle = folder / "Linked.app";
    fs::create_directory_symlink(bundle, linkedBundle);

    // An unknown identifier with an acceptable installer comes first; the next calls pair known
    // products with installers that must be refused.
    manager->installProduct("net.example.other", package.string());
    manager->installProduct("net.veltro.halcyon", writable.string());
    manager->installProduct("net.veltro.halcyon", link.string());
    manager->installProduct("com.tarnby.service", linkedBundle.string());
    manager->installProduct("com.tarnby.service", (folder / "missing").string());
    // Then one that is started: by the time it shows, the others would have shown too.
    manager->installProduct("com.lumbra3d.x", package.string());
    ASSERT_TRUE(eventuallyHolds(log, "installer -pkg"));
    // Compares the whole log, so a single line from one of the refused installers would fail the
    // test.
    EXPECT_EQ(readFile(log), "installer -pkg " + package.string() + "\n");
}
