/*
 * Runs the desktop application against the end-to-end system and drives it through its page. A
 * test may write client preferences first, since the application reads them at start;
 * startSystemWithApp or the single start steps then bring up the parts in order. The page driver
 * works on the running application and supplies part of its environment, so both are built
 * together and the driver is dropped first. Selectors from card and button feed the driver's
 * clicks and scripts, while cardText and pageShows read back what the window displays. TearDown
 * undoes the start in reverse, before the base fixture ends its own processes.
 */
#include "tests/e2e/AppEndToEndFixture.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/Preferences.h"
#include "platform/privileged/PrivilegedHelper.h"
#include "testing/AppProcess.h"
#include "testing/RemotePageDriver.h"
#include "testing/SessionBus.h"
#include "testing/TestRoot.h"

namespace ZT {
namespace test {

namespace {

constexpr int kExitMilliseconds = 30000;
constexpr const char* kAppHelperLabel = "net.veltro.stagehand";
constexpr size_t kLogTailBytes = 6000;
constexpr int kImageWaitMilliseconds = 5000;
// The application's client preferences of its health check period, in seconds, and of its wait
// for the page's answer to a close, in milliseconds.
constexpr const char* kHealthCheckPeriodKey = "app.health.period";
constexpr const char* kCloseAnswerTimeoutKey = "app.close.timeout";
// The page's deadlines, in seconds: of a request, and of an update check's answer.
constexpr const char* kRequestDeadlineKey = "app.request.deadline";
constexpr const char* kCheckDeadlineKey = "app.check.deadline";

}  // namespace

AppEndToEnd::AppEndToEnd() = default;
AppEndToEnd::~AppEndToEnd() = default;

void AppEndToEnd::TearDown() {
    if (_app) {
        // The driver was built on a reference to the application, so it goes before the object it
        // refers to; the bus outlives both because the application runs on it.
        _page.reset();
        quitApp();
        _app.reset();
    }
    _bus.reset();
    // Set only after a successful install, so a test that never installed the helper, or failed
    // to, does not report a failed removal here.
    if (_helperInstalled) {
        std::string error;
        EXPECT_TRUE(PrivilegedHelperInstaller::Remove(kAppHelperLabel, error)) << error;
        _helperInstalled = false;
    }
    EndToEnd::TearDown();
}

void AppEndToEnd::startSystemWithApp(const std::vector<std::string>& faults) {
    // A fatal assertion inside a helper only returns from that helper; the wrapper makes this
    // method stop too, so no later part starts on top of a failed one.
    ASSERT_NO_FATAL_FAILURE(startStandIn(faults));
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(installHelper());
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(startApp());
    // startApp waits only for the page's frame; a card proves that the catalogue has arrived.
    ASSERT_TRUE(_page->waitFor("document.querySelector('.card')", kPageWaitMilliseconds))
        << _page->error() << "\n"
        << _page->text();
}

void AppEndToEnd::installHelper() {
    // Only root installs the helper; CI runs as root.
    ASSERT_EQ(::geteuid(), 0u) << "installing the privileged helper needs root";
    const std::string program = VELTRO_APP_PROGRAM;
    // The shipped files are found relative to the program: for /x/bin/veltro-app the prefix is
    // /x/bin/.., which leads to /x/libexec and /x/share.
    const std::string prefix = program.substr(0, program.rfind('/')) + "/..";
    const PrivilegedHelperBundle shipped{kAppHelperLabel,
                                         prefix + "/libexec/tarnby/" + kAppHelperLabel,
                                         prefix + "/share/tarnby/" + kAppHelperLabel + ".plist"};
    std::string error;
    ASSERT_TRUE(PrivilegedHelperInstaller::Install(shipped, error)) << error;
    _helperInstalled = true;
}

void AppEndToEnd::startApp(const std::vector<std::string>& arguments) {
    // One bus serves every start within a test, so an application started again finds the same
    // session.
    if (!_bus) {
        _bus = std::make_unique<SessionBus>();
        ASSERT_TRUE(_bus->start());
    }
    _app = std::make_unique<AppProcess>(VELTRO_APP_PROGRAM);
    _page = std::make_unique<RemotePageDriver>(*_app, TestRoot::path() + "/page-driver.sock");
    // Must come before start, because a process receives its environment when it is launched.
    _app->addEnvironment(_page->environment());
    const std::string problem = _app->start(arguments);
    ASSERT_TRUE(problem.empty()) << problem;
    ASSERT_TRUE(_page->waitUntilReady(kPageWaitMilliseconds)) << _page->error() << _app->log();
    ASSERT_TRUE(
        _page->waitFor("document.querySelector('#application-manager')", kPageWaitMilliseconds))
        << _page->error() << _app->log();
}

void AppEndToEnd::checkServiceHealthEvery(int seconds) {
    setClientPreference(kHealthCheckPeriodKey, seconds);
}

void AppEndToEnd::answerCloseWithin(int milliseconds) {
    setClientPreference(kCloseAnswerTimeoutKey, milliseconds);
}

void AppEndToEnd::requestDeadlines(int seconds) {
    setClientPreference(kRequestDeadlineKey, seconds);
    setClientPreference(kCheckDeadlineKey, seconds);
}

void AppEndToEnd::setClientPreference(const std::string& key, int value) {
    const std::string folder = TestRoot::home() + "/.config/Veltro/Dir Izedora";
    std::error_code error;
    // With an error_code the call does not throw, and a folder that already exists is no error, so
    // several preferences can be set in turn.
    std::filesystem::create_directories(folder, error);
    ASSERT_FALSE(error) << error.message();
    RefPtr<Preferences> client(new Preferences(folder + "/client.prefs", "client_js", 1));
    client->setIntForKey(key, value);
    ASSERT_TRUE(client->storePrefs());
}

void AppEndToEnd::quitApp() {
    if (!_app) {
        return;
    }
    // When the signal cannot be sent there is no exit to check. The object stays afterwards, so
    // its log can still be read.
    if (_app->child().signal(SIGTERM)) {
        const ProgramResult ended = _app->waitForExit(kExitMilliseconds);
        EXPECT_TRUE(ended.exited(0)) << ended.exitStatus << " " << ended.signal << "\n"
                                     << ended.err;
    }
}

::testing::AssertionResult AppEndToEnd::pageShows(const std::string& text, int milliseconds) {
    // The check for a body lets the wait begin while the document is still loading. innerText
    // holds rendered text, so words in hidden elements do not count.
    if (_page->waitFor("document.body && document.body.innerText.indexOf(" +
                           RemotePageDriver::literal(text) + ") >= 0",
                       milliseconds)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the page never showed \"" << text << "\"; it shows:\n"
                                         << _page->text() << "\n(" << _page->error() << ")";
}

std::string AppEndToEnd::card(const std::string& identifier) {
    // The identifier goes between the quotes unescaped, so it must hold no quote or backslash.
    return ".card[data-identifier=\"" + identifier + "\"]";
}

std::string AppEndToEnd::button(const std::string& identifier, const std::string& action) {
    return card(identifier) + " button[data-action=\"" + action + "\"]";
}

std::string AppEndToEnd::cardText(const std::string& identifier) {
    const std::string answer =
        _page->run("var e = document.querySelector(" + RemotePageDriver::literal(card(identifier)) +
                   "); return e ? e.innerText : '';");
    // A JSON string without escapes beyond the line breaks the card's lines make.
    std::string text;
    // Skips the surrounding quotes: the answer "A\nB" has six characters, and indexes 1 to 4 give
    // A, a line break and B. Writing i + 1 < size, not i < size - 1, keeps an empty answer from
    // wrapping round.
    for (size_t i = 1; i + 1 < answer.size(); ++i) {
        if (answer[i] == '\\' && i + 2 < answer.size()) {
            ++i;
            text += answer[i] == 'n' ? '\n' : answer[i];
        } else {
            text += answer[i];
        }
    }
    return text;
}

void AppEndToEnd::answerDialog(bool yes) {
    ASSERT_TRUE(_page->click(yes ? "#dialog-yes" : "#dialog-no")) << _page->error();
}

std::string AppEndToEnd::logs() {
    const auto tail = [](const std::string& text) {
        // A text of 6500 bytes loses its first 500, so the tail may begin in the middle of a line.
        return text.size() > kLogTailBytes ? text.substr(text.size() - kLogTailBytes) : text;
    };
    return "--- application\n" + tail(_app ? _app->log() : std::string()) + "\n--- service\n" +
           tail(ServiceProcess::serviceLog());
}

void AppEndToEnd::screenshot(const std::string& name) {
    // What the page holds is on the display once its images are in and two frames were drawn.
    _page->waitFor("Array.from(document.images).every(function (i) { return i.complete; })",
                   kImageWaitMilliseconds);
    // A frame callback runs before its frame is painted; the second one runs only once the first
    // frame has been through.
    _page->run(
        "await new Promise(function (drawn) { requestAnimationFrame(function () {"
        " requestAnimationFrame(drawn); }); });");
    EXPECT_FALSE(_app->saveScreenshot(name).empty()) << name;
}

}  // namespace test
}  // namespace ZT
