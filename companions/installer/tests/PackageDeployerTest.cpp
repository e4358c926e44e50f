/*
 * Tests the deployer, which composes one command line, sends it to a helper and follows the
 * helper's progress reports until an error or the end. The static functions for the command line,
 * log path and reports are checked with tables. The fixture runs a real deployer against a fake
 * helper, with the clock fixed and the helper's removal merely counted. Results arrive through the
 * default GLib main context, so a test has to keep serving it while it waits. The last tests check
 * the shared folders on disk, as the current user and as an ordinary one.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "companions/installer/ZTPackageDeployer.h"
#include "foundation/PlatformLocations.h"
#include "testing/FakePrivilegedAuthority.h"
#include "testing/FakeStagehand.h"
#include "testing/TestRoot.h"

namespace fs = std::filesystem;
using ZT::ZTPackageDeployer;
using ZT::test::FakeStagehand;
using Strings = std::vector<std::string>;

namespace {

// Serves the default main context until the condition holds; false after the time limit.
bool pumpUntil(const std::function<bool()>& done, int milliseconds = 10000) {
    // Uses the steady clock, so a change of the system time neither shortens nor stretches the
    // wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The condition is tested before the time, so one that already holds succeeds without serving
    // any event.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        // FALSE keeps the iteration from blocking when no event is due; otherwise a condition
        // changed by another thread, or the time limit, could go unnoticed. The short sleep keeps
        // the loop from using a whole processor.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

// The comparison is exact, blanks included. The double blanks after --verbose and
// --installing-via-zta and the three after --notesselcalls are part of the expected text.
TEST(PackageDeployerCommandLine, IsComposedInItsFixedOrder) {
    struct Case {
        const char* name;
        Strings skip;
        bool via;
        bool noTessel;
        std::string expected;
    } cases[] = {
        {"plain", {}, false, false, R"(dir="/p/packages" --verbose  log="/l/x.log")"},
        {"skip two",
         {"a", "b"},
         false,
         false,
         R"(dir="/p/packages" skip=a,b --verbose  log="/l/x.log")"},
        {"via the application",
         {"a", "b"},
         true,
         false,
         R"(dir="/p/packages" --installing-via-zta  skip=a,b --verbose  log="/l/x.log")"},
        {"no service calls",
         {"net.veltro.qvnotify"},
         false,
         true,
         R"(dir="/p/packages" skip=net.veltro.qvnotify --verbose  --notesselcalls   log="/l/x.log")"},
    };
    for (const auto& c : cases) {
        std::string line;
        ASSERT_TRUE(ZTPackageDeployer::ComposeCommandLine("/p/packages", c.skip, c.via, c.noTessel,
                                                          "/l/x.log", line))
            << c.name;
        EXPECT_EQ(line, c.expected) << c.name;
    }
}

// Paths stand between quotes on the line, so a quote inside one would end it early: the first row
// would give dir="/p/" followed by --notesselcalls as an option of its own. Skipped ids stand
// unquoted and joined by commas, so a blank would end the list and a comma would turn one id into
// two.
TEST(PackageDeployerCommandLine, RefusesValuesThatWouldChangeTheCommand) {
    struct Case {
        const char* name;
        std::string path;
        Strings skip;
        std::string log;
    } cases[] = {
        {"quote in the packages path", "/p/\" --notesselcalls \"", {}, "/l/x.log"},
        {"quote in the log path", "/p", {}, "/l/\"x.log"},
        {"blank in a skipped id", "/p", {"a b"}, "/l/x.log"},
        {"comma in a skipped id", "/p", {"a,b"}, "/l/x.log"},
        {"quote in a skipped id", "/p", {"a\""}, "/l/x.log"},
        {"empty skipped id", "/p", {""}, "/l/x.log"},
        {"non-ASCII skipped id", "/p", {"caf\xc3\xa9"}, "/l/x.log"},
    };
    for (const auto& c : cases) {
        // Starts with text in it to show that a refusal empties the output, so a caller that
        // overlooks the result has no half-made line to send.
        std::string line = "untouched";
        EXPECT_FALSE(
            ZTPackageDeployer::ComposeCommandLine(c.path, c.skip, false, false, c.log, line))
            << c.name;
        EXPECT_EQ(line, "") << c.name;
    }
    // The counterpart to the refusals: letters, digits, dot, plus, underscore and dash are all
    // accepted together.
    EXPECT_TRUE(ZTPackageDeployer::IsSkippableIdentifier("com.tarnby.app+extra_1-2"));
}

// With its slashes replaced, a display name stays a single path component: "a/../b c" becomes
// "a_.._b_c", where the dots remain but no longer lead to another folder.
TEST(PackageDeployerCommandLine, LogFileNameMakesBlanksAndSlashesUnderscores) {
    EXPECT_EQ(ZTPackageDeployer::LogFilePath("Veltro App", 1700000000),
              ZT::test::TestRoot::path() + "/var/log/Tarnby/Veltro_App_installer_1700000000.log");
    EXPECT_EQ(ZTPackageDeployer::LogFilePath("a/../b c", 5),
              ZT::test::TestRoot::path() + "/var/log/Tarnby/a_.._b_c_installer_5.log");
}

// Separate flags tell a missing text or error from an empty text or error 0. Percentages lose
// their fraction (12.7 gives 12), and one too large for an int is held at the largest, 2147483647.
// An empty object is valid and keeps the defaults, while an array is refused although it is
// well-formed JSON.
TEST(PackageDeployerProgress, ReadsTheHelpersReport) {
    struct Case {
        const char* json;
        bool valid;
        bool hasText;
        const char* text;
        int percent;
        bool hasError;
        int error;
    } cases[] = {
        {R"({"progressText" : "Copying", "progressPercent" : 40, "error" : 0})", true, true,
         "Copying", 40, true, 0},
        {R"({"progressPercent" : 40})", true, false, "", 40, false, 0},
        {R"({"progressText" : "Failed", "progressPercent" : 12.7, "error" : 3})", true, true,
         "Failed", 12, true, 3},
        {R"({"progressPercent" : 1e300})", true, false, "", 2147483647, false, 0},
        {R"({})", true, false, "", 0, false, 0},
        {R"([1, 2])", false, false, "", 0, false, 0},
        {R"({"progressText" : )", false, false, "", 0, false, 0},
        {"", false, false, "", 0, false, 0},
    };
    for (const auto& c : cases) {
        const auto progress = ZTPackageDeployer::ParseProgress(c.json);
        EXPECT_EQ(progress.valid, c.valid) << c.json;
        EXPECT_EQ(progress.hasText, c.hasText) << c.json;
        EXPECT_EQ(progress.text, c.text) << c.json;
        EXPECT_EQ(progress.percent, c.percent) << c.json;
        EXPECT_EQ(progress.hasError, c.hasError) << c.json;
        EXPECT_EQ(progress.error, c.error) << c.json;
    }
}

// A deployer talking to the fake helper, its removals recorded.
class PackageDeployerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("installing-via-zta");
        ZT::PlatformLocations::setMainBundleResourcesDir(ZT::test::TestRoot::path() + "/res");
        // Replaces the two outside effects: removing the helper only raises a counter, and the
        // fixed time makes the log file name predictable.
        ZTPackageDeployer::Environment environment;
        environment.removeHelper = [this](const ZT::PrivilegedAuthority::Authorization*,
                                          std::string&) {
            ++removals;
            return true;
        };
        environment.now = [] { return std::time_t{1700000000}; };
        deployer = std::make_unique<ZTPackageDeployer>(environment);
        // Becomes part of the log file name, with its blank turned into an underscore.
        deployer->suiteDisplayName = "Veltro App";
        deployer->setProgressObserver(
            [this](const ZTPackageDeployer::Progress& progress) { reports.push_back(progress); });
    }

    // Returns without waiting for an outcome, so callers serve the main context afterwards. Tests
    // call it repeatedly on one deployer, each time with a new authorization.
    void start(const Strings& skip = {}, bool skipRegistration = false) {
        deployer->runDeployer(std::make_shared<ZT::PrivilegedAuthority::Authorization>(), skip,
                              {skipRegistration});
    }
    // Polls as the wizard's timer does until the deployer has finished.
    bool pollUntilFinished() {
        return pumpUntil([&] {
            // A finished deployer is not asked again, so the last question is the one that brought
            // the end or came before it.
            if (!deployer->deployerFinished) {
                deployer->checkProgress();
            }
            return deployer->deployerFinished;
        });
    }

    // Members are destroyed in reverse order, so the fake helper outlives the deployer that talks
    // to it. A test may reset it earlier to act out a missing helper.
    std::unique_ptr<FakeStagehand> helper = std::make_unique<FakeStagehand>();
    std::unique_ptr<ZTPackageDeployer> deployer;
    std::vector<ZTPackageDeployer::Progress> reports;
    int removals = 0;
};

}  // namespace

TEST_F(PackageDeployerTest, SendsOneCommandLineForThePackagesFolder) {
    ::setenv("installing-via-zta", "1", 1);
    start({"a", "b"});
    // Must be an ASSERT: indexing lines() below is valid only once a line has arrived.
    ASSERT_TRUE(helper->waitForLines(1));
    EXPECT_EQ(helper->lines()[0],
              "dir=\"" + ZT::test::TestRoot::path() +
                  "/res/packages\" --installing-via-zta  skip=a,b --verbose  log=\"" +
                  ZT::test::TestRoot::path() +
                  "/var/log/Tarnby/Veltro_App_installer_1700000000.log\"");
    ::setenv("installing-via-zta", "yes", 1);
    // The variable is now "yes", and the second line lacks the option: being set is not enough.
    // The empty skip list must leave out "skip=" altogether.
    start();
    ASSERT_TRUE(helper->waitForLines(2));
    EXPECT_EQ(helper->lines()[1].find("--installing-via-zta"), std::string::npos);
    EXPECT_EQ(helper->lines()[1].find("skip="), std::string::npos);
}

// In the failing row the percentage drops from 50 to 20, so only the error can have ended the
// deployment. Its code and text then become the result and output, whereas a completed run leaves
// the output empty even though the last report said "Done".
TEST_F(PackageDeployerTest, ProgressEndsTheDeploymentAtAnErrorOrAtTheEnd) {
    struct Case {
        const char* name;
        Strings progress;
        int result;
        const char* output;
    } cases[] = {
        {"completes",
         {R"({"progressText":"Copying","progressPercent":50,"error":0})",
          R"({"progressText":"Done","progressPercent":100,"error":0})"},
         0,
         ""},
        {"fails below 100 %",
         {R"({"progressText":"Copying","progressPercent":50,"error":0})",
          R"({"progressText":"Disk full","progressPercent":20,"error":3})"},
         3,
         "Disk full"},
    };
    for (const auto& c : cases) {
        // Both cases share one deployer and one list of reports, so old entries would otherwise
        // pass for this case's first ones.
        reports.clear();
        helper->setProgress(c.progress);
        start();
        ASSERT_TRUE(pollUntilFinished()) << c.name;
        EXPECT_EQ(deployer->deployerResult, c.result) << c.name;
        EXPECT_EQ(deployer->deployerOutput, c.output) << c.name;
        // A minimum rather than an exact count, as the number of reports depends on how often the
        // deployer was polled.
        ASSERT_GE(reports.size(), 2u) << c.name;
        EXPECT_EQ(reports[0].percent, 50) << c.name;
        // An error field that holds 0 is no error; both flag and value have to be looked at.
        EXPECT_FALSE(reports[0].hasError && reports[0].error != 0) << c.name;
    }
}

// The wizard may ask for progress at any moment after the start, even before the helper's
// connection is open; such an early question must not count as a lost helper.
TEST_F(PackageDeployerTest, ProgressAskedRightAfterTheStartIsNotALostHelper) {
    helper->setProgress({R"({"progressText":"Copying","progressPercent":50,"error":0})"});
    // Whether a question lands during the opening of the connection is a matter of timing, so many
    // attempts are made to hit that moment.
    for (int attempt = 0; attempt < 200; ++attempt) {
        reports.clear();
        start();
        // Asks without pause, so a question lands while the connection is being opened.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (reports.empty() && !deployer->deployerFinished) {
            // The loop keeps its own time limit because pumpUntil sleeps between rounds and could
            // miss the moment this test is after.
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "attempt " << attempt;
            deployer->checkProgress();
            g_main_context_iteration(nullptr, FALSE);
        }
        // The only report says 50 % without an error, so a deployer that has finished here must
        // have given up on the helper.
        ASSERT_FALSE(deployer->deployerFinished)
            << "attempt " << attempt << ": " << deployer->deployerOutput;
    }
}

TEST_F(PackageDeployerTest, AnUnreadableReportChangesNothingButIsStillAnnounced) {
    helper->setProgress({"not json"});
    start();
    // Waiting for three reports shows that polling goes on after the first unreadable one instead
    // of stopping there.
    ASSERT_TRUE(pumpUntil([&] {
        deployer->checkProgress();
        return reports.size() >= 3;
    }));
    EXPECT_FALSE(reports[0].valid);
    EXPECT_FALSE(deployer->deployerFinished);
}

TEST_F(PackageDeployerTest, EndsWithANamedCodeWhenTheHelperIsUnreachableOrGoes) {
    // A turned-down command.
    helper->setReply(400);
    // No progress is polled in this part: the helper's refusal alone has to finish the deployer,
    // and its code 400 becomes the result.
    start();
    ASSERT_TRUE(pumpUntil([&] { return deployer->deployerFinished; }));
    EXPECT_EQ(deployer->deployerResult, 400);

    // A helper that goes away mid-deployment.
    helper->setReply(0);
    helper->setProgress({R"({"progressText":"Copying","progressPercent":50,"error":0})"});
    start();
    // Waits for one report first, which proves that the connection worked. Dropping it earlier
    // would test a helper that was never reached.
    ASSERT_TRUE(pumpUntil([&] {
        deployer->checkProgress();
        return reports.size() >= 1;
    }));
    EXPECT_FALSE(deployer->deployerFinished);
    helper->dropConnections();
    ASSERT_TRUE(pollUntilFinished());
    EXPECT_EQ(deployer->deployerResult, ZTPackageDeployer::kResultNoHelper);
    EXPECT_FALSE(deployer->deployerOutput.empty());

    // No helper at all.
    helper.reset();
    // With the fake destroyed there is nothing to connect to; the outcome carries the same code as
    // a connection lost midway.
    start();
    ASSERT_TRUE(pollUntilFinished());
    EXPECT_EQ(deployer->deployerResult, ZTPackageDeployer::kResultNoHelper);
}

TEST_F(PackageDeployerTest, AnUnsafeCommandIsNeverSent) {
    // The embedded quote would close the first folder and begin a second dir= option.
    deployer->packagesPath = "/tmp/a\" dir=\"/etc";
    start();
    ASSERT_TRUE(pumpUntil([&] { return deployer->deployerFinished; }));
    EXPECT_EQ(deployer->deployerResult, ZTPackageDeployer::kResultUnsafeCommand);
    deployer->packagesPath = "/tmp/p";
    // One unacceptable id refuses the whole command; the good one beside it is not sent alone.
    start({"ok", "x;rm"});
    ASSERT_TRUE(pumpUntil([&] { return deployer->deployerFinished; }));
    EXPECT_EQ(deployer->deployerResult, ZTPackageDeployer::kResultUnsafeCommand);
    // Checked after both attempts, so it shows that neither refusal let a line reach the helper.
    EXPECT_TRUE(helper->lines().empty());
}

TEST_F(PackageDeployerTest, CancelReachesTheHelperAndCleanUpRunsOnce) {
    helper->setAnswer(FakeStagehand::Answer::kNever);  // the command is never answered
    start();
    // The command has to be with the helper before it is cancelled, or the cancellation would have
    // nothing to act on.
    ASSERT_TRUE(helper->waitForLines(1));
    ASSERT_TRUE(pumpUntil([&] { return deployer->hasConnection(); }));
    deployer->cancelInstallation();
    EXPECT_TRUE(helper->waitForCancels(1));
    // The clean-up does not wait for the unanswered command.
    deployer->cleanUpHelperTool();
    // Called a second time on purpose: the counter below must still be 1, so clean-up may be
    // requested from more than one place.
    deployer->cleanUpHelperTool();
    EXPECT_EQ(removals, 1);
    EXPECT_FALSE(deployer->hasConnection());
    // Nothing the closed connection reports counts any more.
    pumpUntil([] { return false; }, 200);
    EXPECT_FALSE(deployer->deployerFinished);
}

TEST(PackageDeployerFolders, SharedFoldersAreMadeOnlyByWhoMay) {
    const std::string root = ZT::test::TestRoot::path();
    ASSERT_TRUE(ZTPackageDeployer::makeTarnbyDirectory());
    for (const char* folder : {"/var/opt/Tarnby", "/var/log/Tarnby"}) {
        struct stat status {};
        // lstat does not follow links, so a symbolic link to a folder would fail the next check.
        ASSERT_EQ(::lstat((root + folder).c_str(), &status), 0) << folder;
        EXPECT_TRUE(S_ISDIR(status.st_mode)) << folder;
        EXPECT_EQ(status.st_mode & 07777, 0755u) << folder;
    }
    // A file where the folder belongs cannot become one.
    fs::remove_all(root + "/var/opt/Tarnby");
    std::ofstream(root + "/var/opt/Tarnby") << "x";
    EXPECT_FALSE(ZTPackageDeployer::makeTarnbyDirectory());
}

TEST(PackageDeployerFolders, WhoMayNotOnlyLearnsWhetherTheHelperCanMakeThem) {
    // Only root can take on another user's identity, which the child below has to do.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "switches to an ordinary user; CI runs this as root";
    }
    const std::string root = ZT::test::TestRoot::path();
    ::chmod(root.c_str(), 0755);
    // Made by root beforehand, so the ordinary user finds both parent folders but cannot write in
    // them.
    fs::create_directories(root + "/var/opt");
    fs::create_directories(root + "/var/log");
    // The answer of an ordinary user (nobody) in a child: 1 true, 0 false.
    auto answerOfNobody = [] {
        // A process that gives up root cannot take it back, so the switch happens in a child and
        // the test process keeps its rights.
        const pid_t child = ::fork();
        if (child == 0) {
            // The group goes first: once the user id is no longer root's, changing the group is
            // not permitted.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(99);
            }
            ::_exit(ZTPackageDeployer::makeTarnbyDirectory() ? 1 : 0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child ended by a signal gives -1 and one that could not switch users gives 99, so
        // neither can be mistaken for an answer of 0 or 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The answer is true although nothing is made, as the next two checks confirm: for this user
    // it means only that the folders could be made by the helper.
    EXPECT_EQ(answerOfNobody(), 1);
    EXPECT_FALSE(fs::exists(root + "/var/opt/Tarnby")) << "made by a process that may not";
    EXPECT_FALSE(fs::exists(root + "/var/log/Tarnby"));
    std::ofstream(root + "/var/opt/Tarnby") << "x";
    // With a regular file in the folder's place the answer turns to false, even for a user who
    // would not have made the folder anyway.
    EXPECT_EQ(answerOfNobody(), 0);
}
