/*
 * Checks the redirector at three levels: sorting its arguments, turning a desktop entry's Exec
 * line into argument vectors, and whole runs against a fake platform. The first two compare plain
 * function results with tables of cases and need no fixture. The runs share a fixture: a test sets
 * up the fake, calls run, then reads the exit code, the calls the fake recorded and the captured
 * log. The own bundle folder is the one piece of state on the real file system, so it outlives a
 * fixture unless it is removed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include <log4cpp/Priority.hh>

#include "companions/qvredirect/LinuxRedirectPlatform.h"
#include "companions/qvredirect/QvRedirect.h"
#include "testing/FakeRedirectPlatform.h"
#include "testing/Log4CppCapture.h"
#include "testing/TestRoot.h"

using ZT::LinuxRedirectPlatform;
using ZT::QvRedirect;
using ZT::test::FakeRedirectPlatform;
using ZT::test::Log4CppCapture;
using Words = std::vector<std::string>;

TEST(QvRedirectArguments, UrlPairsAreTakenOutFirst) {
    struct Case {
        Words arguments;
        Words urls;
        Words rest;
    } cases[] = {
        {{"qvredirect"}, {}, {"qvredirect"}},
        {{"qvredirect", "--url", "tarnby://a"}, {"tarnby://a"}, {"qvredirect"}},
        {{"qvredirect", "x", "--url", "tarnby://a", "--url", "tarnby://b", "y"},
         {"tarnby://a", "tarnby://b"},
         {"qvredirect", "x", "y"}},
        // A trailing "--url" carries nothing and is dropped.
        {{"qvredirect", "-maintenance", "--url"}, {}, {"qvredirect", "-maintenance"}},
        // The program's own path is never taken for the flag.
        {{"--url", "a"}, {}, {"--url", "a"}},
    };
    for (auto& c : cases) {
        // The call removes what it takes from the vector it is given, so it gets a copy. The next
        // two checks belong together: the returned addresses, then the words left behind in their
        // old order.
        Words arguments = c.arguments;
        EXPECT_EQ(QvRedirect::takeUrlArguments(arguments), c.urls);
        EXPECT_EQ(arguments, c.rest);
    }
}

// The word counts only as the second and last one. Alone in first place it is the program's path,
// and with any word after it the run is an ordinary opening.
TEST(QvRedirectArguments, MaintenanceOnlyForTheSingleHyphenedWord) {
    struct Case {
        Words arguments;
        bool maintenance;
    } cases[] = {
        {{"qvredirect", "-maintenance"}, true},
        {{"qvredirect", "-maintenance", "x"}, false},
        {{"qvredirect", "maintenance"}, false},
        {{"qvredirect"}, false},
        {{"-maintenance"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QvRedirect::shouldPerformMaintenanceCheck(c.arguments), c.maintenance)
            << c.arguments.size();
    }
}

// The handler's whole Exec line, as the desktop entry format reads it: quoted words, the field
// codes, and a single-address code starting the program once per address.
TEST(QvRedirectExecLine, FieldCodesAndQuotingBecomeTheCommands) {
    using Commands = std::vector<Words>;
    // The fields are, in order, the Exec line, the name for %c, the icon for %i and the entry's
    // own path for %k. The Exec line is left empty here because each case supplies its own.
    const LinuxRedirectPlatform::EntryExec entry{"", "Veltro App", "veltro", "/apps/v.desktop"};
    struct Case {
        const char* name;
        const char* exec;
        Words arguments;
        Commands commands;
    } cases[] = {
        {"every argument for %U",
         "app --new %U --last",
         {"a", "b c"},
         {{"app", "--new", "a", "b c", "--last"}}},
        {"nothing for %U", "app %U", {}, {{"app"}}},
        {"files for %F", "app %F", {"/x y"}, {{"app", "/x y"}}},
        {"one argument for %u", "app --url %u", {"qvapp://x"}, {{"app", "--url", "qvapp://x"}}},
        {"one start per argument for %u", "app %u", {"a", "b"}, {{"app", "a"}, {"app", "b"}}},
        {"no argument for %u", "app %u", {}, {{"app"}}},
        {"inside a word", "app --url=%u", {"a"}, {{"app", "--url=a"}}},
        {"without a code the arguments follow", "app -x", {"a", "b"}, {{"app", "-x", "a", "b"}}},
        {"double quotes and their escapes",
         R"("/opt/my app/run" "say \"hi\" \$HOME \\" %U)",
         {"a"},
         {{"/opt/my app/run", R"(say "hi" $HOME \)", "a"}}},
        {"single quotes", "app 'two words' %U", {}, {{"app", "two words"}}},
        {"a percent, the name, the entry and the icon",
         "app 100%% %c %k %i %U",
         {"a"},
         {{"app", "100%", "Veltro App", "/apps/v.desktop", "--icon", "veltro", "a"}}},
        {"deprecated codes go", "app %d %D %n %N %v %m %U", {"a"}, {{"app", "a"}}},
        {"arguments are never words of the line",
         "app %U",
         {"$(id)", "a;b", "%u"},
         {{"app", "$(id)", "a;b", "%u"}}},
        {"a line that does not parse", "app \"open", {"a"}, {}},
        {"an empty line", "", {"a"}, {}},
    };
    // No commands and one bare command are different results: a line that is empty or does not
    // parse gives an empty list even when there are arguments, while "app %u" without arguments
    // still gives one start of "app". A "%u" that arrives as an argument stays as it is, so codes
    // are replaced in the line only, not in what was put into it.
    for (const Case& c : cases) {
        LinuxRedirectPlatform::EntryExec withLine = entry;
        withLine.exec = c.exec;
        EXPECT_EQ(LinuxRedirectPlatform::commandsFor(withLine, c.arguments), c.commands) << c.name;
    }
    // Without an icon %i is nothing.
    LinuxRedirectPlatform::EntryExec noIcon{"app %i %u", "", "", ""};
    // The empty icon must remove the whole "--icon" pair. An empty word left in its place would
    // reach the program as an extra argument.
    EXPECT_EQ(LinuxRedirectPlatform::commandsFor(noIcon, {"a"}), (Commands{{"app", "a"}}));
}

// Gives each run a platform with the application registered and a log of its own. The own bundle
// folder does not exist at the start; a maintenance test that needs it calls makeOwnBundle before
// run.
class QvRedirectFake : public ::testing::Test {
  protected:
    QvRedirectFake() {
        platform.programs[QvRedirect::kAppIdentifier] = "/opt/veltro/veltro-app";
    }
    // Cases run in one process share its root: the own copy one case made must not show in the
    // next case, whose maintenance would then check it.
    ~QvRedirectFake() override {
        std::error_code ignored;
        // The overload with an error code reports failure without a filesystem exception, which
        // must not leave a destructor. A folder that was never made is not an error.
        std::filesystem::remove_all(QvRedirect::ownBundlePath(), ignored);
    }
    void makeOwnBundle() {
        const std::string bundle = QvRedirect::ownBundlePath();
        // Makes the parents one by one, as mkdir creates a single level: for "/a/b" first "/a",
        // then "/a/b". The search starts at 1 to pass over the leading slash. Results are not
        // checked, since parents that already exist make mkdir fail harmlessly.
        for (size_t slash = bundle.find('/', 1);; slash = bundle.find('/', slash + 1)) {
            ::mkdir(bundle.substr(0, slash).c_str(), 0755);
            // At npos the substr above was the whole path, so the bundle folder itself has just
            // been made. The loop has to end before its step, because npos + 1 wraps to 0 and the
            // walk would begin again.
            if (slash == std::string::npos) {
                break;
            }
        }
    }
    FakeRedirectPlatform platform;
    // Built before the test body makes a redirector, so lines() can be compared with the complete
    // output of a run.
    Log4CppCapture log{QvRedirect::kLogCategory};
};

TEST_F(QvRedirectFake, ForwardedUrlIsRecordedAndNothingOpens) {
    platform.runningPid = 4242;
    QvRedirect redirect(platform);
    EXPECT_EQ(redirect.run({"qvredirect", "--url", "tarnby://open?x=1"}), 0);
    ASSERT_EQ(platform.sentUrls.size(), 1u);
    EXPECT_EQ(platform.sentUrls[0].first, 4242);
    // The address arrives with its query intact; nothing is rewritten on the way to a running
    // process.
    EXPECT_EQ(platform.sentUrls[0].second, "tarnby://open?x=1");
    EXPECT_TRUE(platform.started.empty());
    EXPECT_EQ(log.count("Forwarded tarnby://open?x=1 to process 4242"), 1u);
}

TEST_F(QvRedirectFake, FailedHandOverOpensTheApplicationInstead) {
    platform.runningPid = 4242;
    platform.deliverUrls = false;
    QvRedirect redirect(platform);
    // A failed hand-over is not a failed run: the exit code stays 0 because the application could
    // be started, and forwardedPid is 0 as if no process had been found.
    EXPECT_EQ(redirect.run({"qvredirect", "--url", "tarnby://open"}), 0);
    EXPECT_EQ(redirect.forwardedPid(), 0);
    EXPECT_FALSE(log.contains("Forwarded"));
    EXPECT_EQ(log.countAt(log4cpp::Priority::WARN,
                          "Could not forward tarnby://open to process 4242"),
              1u);
    ASSERT_EQ(platform.started.size(), 1u);
    EXPECT_EQ(platform.started[0], Words{"/opt/veltro/veltro-app"});
}

// Not forwarded, an address that names a product opens the application showing that product;
// any other address opens it as it is.
TEST_F(QvRedirectFake, AProductAddressOpensTheApplicationOnTheProduct) {
    // The scheme and "products" match in either case, and a closing slash or a query after the
    // identifier is dropped. An identifier with "%" or "&" does not count as a product: "a&id=b"
    // would otherwise become "product?id=a&id=b", with a second id.
    const struct {
        const char* url;
        Words passed;
    } cases[] = {
        {"tarnby://products/com.tarnby.brush", {"qvapp://localhost/product?id=com.tarnby.brush"}},
        {"tarnby://products/com.tarnby.brush/?from=mail",
         {"qvapp://localhost/product?id=com.tarnby.brush"}},
        {"TARNBY://Products/com.tarnby.atlas", {"qvapp://localhost/product?id=com.tarnby.atlas"}},
        {"tarnby://products/", {}},
        {"tarnby://products/a%20b", {}},
        {"tarnby://products/a&id=b", {}},
        {"tarnby://open?product=a", {}},
    };
    for (const auto& c : cases) {
        // The fake lives through the whole table, so without this the size check below would fail
        // from the second case on.
        platform.started.clear();
        QvRedirect redirect(platform);
        EXPECT_EQ(redirect.run({"qvredirect", "--url", c.url}), 0);
        Words expected{"/opt/veltro/veltro-app"};
        expected.insert(expected.end(), c.passed.begin(), c.passed.end());
        ASSERT_EQ(platform.started.size(), 1u) << c.url;
        EXPECT_EQ(platform.started[0], expected) << c.url;
    }
}

TEST_F(QvRedirectFake, OpeningFailuresGiveAFailedExit) {
    {
        platform.canStart = false;
        QvRedirect redirect(platform);
        EXPECT_EQ(redirect.run({"qvredirect", "a b"}), 1);
        // The logged command joins the words with blanks and adds no quotes, so the single
        // argument "a b" looks like two words here.
        EXPECT_EQ(log.count("Running system command: /opt/veltro/veltro-app a b"), 1u);
        EXPECT_TRUE(log.contains("Could not start /opt/veltro/veltro-app"));
    }
    {
        // The fake still refuses to start programs from the block above. What sets this block
        // apart is the message, which names the missing registration.
        platform.programs.clear();
        QvRedirect redirect(platform);
        EXPECT_EQ(redirect.run({"qvredirect"}), 1);
        EXPECT_TRUE(log.contains("No application is registered as net.veltro.app-manager"));
    }
}

TEST_F(QvRedirectFake, MaintenanceKeepsOwnCopiesAndRevokesOthers) {
    // Needed for maintenance to get past its first log line; without the own copy it stops there
    // and the lists below would stay empty.
    makeOwnBundle();
    platform.registered = {"/var/lib/Veltro/Tools/qvredirect.app/qvredirect",
                           "/opt/Tarnby Application Manager/tam"};
    // The application is already the scheme's handler, so no default may be set. The handler is
    // listed by its desktop file name, while a default is set by the bare identifier.
    platform.schemeHandlers["tarnby"] = {"com.tarnby.application-manager.desktop"};
    QvRedirect redirect(platform);
    EXPECT_EQ(redirect.run({"qvredirect", "-maintenance"}), 0);
    EXPECT_EQ(platform.unregistered, Words{"/opt/Tarnby Application Manager/tam"});
    EXPECT_TRUE(platform.defaultsSet.empty());
    // Comparing all lines fixes the order too: the own copy is checked and left alone, the other
    // path is checked and then revoked, and no reassignment is logged.
    EXPECT_EQ(log.lines(),
              (Words{"Running periodic maintenance check for qvredirect...",
                     "Checking bundle-id ownership for: "
                     "/var/lib/Veltro/Tools/qvredirect.app/qvredirect",
                     "Checking bundle-id ownership for: /opt/Tarnby Application Manager/tam",
                     "Revoking bundle-id assignment to /opt/Tarnby Application Manager/tam"}));
}

TEST_F(QvRedirectFake, MaintenanceSetsTheSchemeWithoutItsSeparator) {
    makeOwnBundle();
    // A failed lookup of the registrations is logged with its reason but does not end the run. The
    // scheme step still follows, and as the fake lists no handler for "tarnby" it sets one, with
    // exit code 0.
    platform.hasRegistrations = false;
    platform.registrationError = "nothing registered";
    QvRedirect redirect(platform);
    EXPECT_EQ(redirect.run({"qvredirect", "-maintenance"}), 0);
    ASSERT_EQ(platform.defaultsSet.size(), 1u);
    EXPECT_EQ(platform.defaultsSet[0].first, "tarnby");
    EXPECT_EQ(platform.defaultsSet[0].second, "com.tarnby.application-manager");
    EXPECT_EQ(log.count("Empty array returned by LSCopyApplicationURLsForBundleIdentifier"), 1u);
    EXPECT_EQ(log.count("nothing registered"), 1u);
    EXPECT_EQ(log.count("Reassigning ownership of tarnby:// to qvredirect"), 1u);
}

TEST_F(QvRedirectFake, MaintenanceFailuresGiveAFailedExit) {
    makeOwnBundle();
    platform.registered = {"/opt/other/tam"};
    // Both steps are made to fail in one run. Two warnings show that a failed revocation does not
    // keep the scheme step from being tried, and the exit code is 1.
    platform.unregisterStatus = 1;
    platform.canSetDefault = false;
    QvRedirect redirect(platform);
    EXPECT_EQ(redirect.run({"qvredirect", "-maintenance"}), 1);
    EXPECT_EQ(log.countAt(log4cpp::Priority::WARN,
                          "Could not revoke bundle-id assignment to /opt/other/tam"),
              1u);
    EXPECT_EQ(log.countAt(log4cpp::Priority::WARN,
                          "Could not make qvredirect the handler of tarnby://"),
              1u);
}

TEST_F(QvRedirectFake, MaintenanceWithoutOwnCopyChangesNothing) {
    // This path would be revoked if the own copy existed. The test therefore relies on the fixture
    // having removed the folder that earlier cases made.
    platform.registered = {"/opt/other/tam"};
    QvRedirect redirect(platform);
    EXPECT_EQ(redirect.run({"qvredirect", "-maintenance"}), 0);
    EXPECT_TRUE(platform.unregistered.empty());
    EXPECT_TRUE(platform.defaultsSet.empty());
    EXPECT_EQ(log.lines(), Words{"Running periodic maintenance check for qvredirect..."});
}
