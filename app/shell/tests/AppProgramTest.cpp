/*
 * Runs the built application as a child process against a fake service and checks what can be
 * observed from outside: windows, pixels, log lines, requests received, stored preferences and the
 * exit status. The fixture only prepares the service's replies, so a test can still write
 * preferences, hold a reply or place files before it starts the service and then the program,
 * which asks for the handshake during its start. Tests wait for a window or a log line before they
 * act, because the program runs on its own clock. Those that end the program finish by checking
 * its exit status.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/shell/AppController.h"
#include "foundation/HoldPoint.h"
#include "foundation/Preferences.h"
#include "foundation/json/picojson.h"
#include "testing/AppHarness.h"
#include "testing/AppProcess.h"
#include "testing/Eventually.h"
#include "testing/FakeEventStream.h"
#include "testing/FakeService.h"
#include "testing/SessionBus.h"
#include "testing/TestRoot.h"

using ZT::test::AppHarness;
using ZT::test::AppProcess;
using ZT::test::FakeService;
using ZT::test::TestRoot;

namespace {

// The tests find windows by this title. The alert about a newer database is found by it too, not
// just the main window.
constexpr const char* kTitle = "Veltro App";
// Logged once per load of the page, so the reload test expects it twice after one reload.
constexpr const char* kReadyLine = "first page ready 2024.0.0.21";
// One value for all three channels of the grey. A pixel counts as page content as soon as one
// channel differs, so (45, 45, 46) is already enough.
constexpr int kBackground = 45;

constexpr const char* kClientPrefsFolder = "/.config/Veltro/Dir Izedora";
// The start-up's wait for a silent service in the test of it (4 s in the program).
constexpr int kShortHandshakeTimeoutMilliseconds = 500;

// A file that can't be opened gives an empty string, so the failure shows up in the caller's
// search of the text.
std::string clientPrefsText() {
    std::ifstream file(TestRoot::home() + kClientPrefsFolder + "/client.prefs");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A number in the application's client preferences, which it reads at start.
void setClientPreference(const std::string& key, int value) {
    const std::string folder = TestRoot::home() + kClientPrefsFolder;
    std::filesystem::create_directories(folder);
    RefPtr<ZT::Preferences> client(new ZT::Preferences(folder + "/client.prefs", "client_js", 1));
    client->setIntForKey(key, value);
    // A failed ASSERT leaves only this function, so a caller needs ASSERT_NO_FATAL_FAILURE around
    // the call to end its test as well.
    ASSERT_TRUE(client->storePrefs());
}

// The service's handshake answered as a service of the "development" variation.
class AppProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        // The replies are set here but start() is left to the test: one test runs with the service
        // off, and another must hold the handshake reply first.
        service.reset(
            new FakeService({{"/tessel/v1/handshake", ZT::eServerRequestPost, 0,
                              AppHarness::HandshakeReply("development")},
                             {"/qvo/v1/analytics/startsession", ZT::eServerRequestUpdate, 0,
                              R"({"sessionId":"s-1","statusCode":0,"statusDescription":"ok"})"},
                             {"/qvo/v1/analytics/storeevent", ZT::eServerRequestUpdate, 0,
                              R"({"sessionId":"s-1","statusCode":0,"statusDescription":"ok"})"},
                             {"/qvo/v1/analytics/endsession", ZT::eServerRequestUpdate, 0,
                              R"({"sessionId":"s-1","statusCode":0,"statusDescription":"ok"})"}}));
    }

    // The main window, or a failure that shows the program's log.
    AppProcess::Window mainWindow() {
        AppProcess::Window window;
        // EXPECT rather than ASSERT, since gtest's ASSERT macros can't be used in a function that
        // returns a value. After a failure the test goes on with whatever the window variable
        // holds.
        EXPECT_TRUE(app.waitForWindow(kTitle, window)) << app.log();
        return window;
    }

    // Whether the window shows anything besides the empty view's grey.
    bool showsThePage(const AppProcess::Window& window) {
        // Reads the rectangle the window had when it was found, so a later move or resize is not
        // followed. The first differing pixel ends the scan, and no pixels at all give false.
        for (const AppProcess::Pixel& p :
             app.pixels(window.x, window.y, window.width, window.height)) {
            if (p.red != kBackground || p.green != kBackground || p.blue != kBackground) {
                return true;
            }
        }
        return false;
    }

    // Declared before the application and so destroyed after it: the service object still exists
    // while the program's wrapper is torn down.
    std::unique_ptr<FakeService> service;
    AppProcess app{VELTRO_APP};
};

TEST_F(AppProgram, ShowsTheFirstPageInOneWindowOfTheApplicationsSize) {
    ASSERT_TRUE(service->start());
    ASSERT_EQ(app.start(), "");
    const AppProcess::Window window = mainWindow();
    const bool ready = app.waitForLog(kReadyLine);
    // The picture has to be taken before the assertion below, which leaves the test at once on
    // failure.
    if (!ready) {
        app.saveScreenshot("veltro-app-first-page-not-ready.png");
    }
    ASSERT_TRUE(ready) << app.log();
    // The class comes from the fixture's handshake reply. A start without an answer logs
    // 'production' instead, so this line also shows that the reply arrived and was used.
    EXPECT_NE(app.log().find("Service class: 'development'"), std::string::npos) << app.log();
    EXPECT_EQ(app.windowsTitled(kTitle).size(), 1u);
    EXPECT_EQ(window.width, 1000);
    EXPECT_EQ(window.height, 650);
    // The page paints after its ready line; give it a moment.
    bool painted = false;
    // At most 100 tries with 100 ms between them, so about ten seconds or a little more before it
    // gives up. The first painted view ends the loop.
    for (int i = 0; i < 100 && !painted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        painted = showsThePage(window);
    }
    EXPECT_TRUE(painted);
    EXPECT_NE(app.saveScreenshot("veltro-app-first-page.png"), "");
    // The secrets of the web configuration reach no log.
    EXPECT_EQ(app.log().find("harness-secret"), std::string::npos);
    EXPECT_EQ(app.log().find("harness-auth"), std::string::npos);
}

// The service is built by the fixture but not started here, so the handshake gets no answer.
TEST_F(AppProgram, WithoutAServiceTheWindowOpensAsProduction) {
    ASSERT_EQ(app.start(), "");
    mainWindow();
    EXPECT_TRUE(app.waitForLog("Service class: 'production'")) << app.log();
}

TEST_F(AppProgram, ASilentServiceHoldsTheStartOnlyUntilTheTimeOut) {
    ASSERT_NO_FATAL_FAILURE(setClientPreference(ZT::AppController::kStartupHandshakeTimeoutKey,
                                                kShortHandshakeTimeoutMilliseconds));
    // Set before either side starts, so that even the first handshake is held.
    service->holdReplies("/tessel/v1/handshake", true);
    ASSERT_TRUE(service->start());
    ASSERT_EQ(app.start(), "");
    mainWindow();
    EXPECT_TRUE(app.waitForLog("Service class: 'production'")) << app.log();
    // A start with no service also ends as 'production', so the line above can't tell the two
    // cases apart without this message.
    EXPECT_TRUE(app.waitForLog("The service did not answer the handshake in time")) << app.log();
    // Released only after both log lines were seen, so a late reply can't have caused them.
    service->releaseHeld();
}

TEST_F(AppProgram, ANewerServiceDatabaseStopsTheStartAfterTheAlert) {
    // Must be in place before the program starts, because the check happens ahead of the main
    // window.
    TestRoot::writeSystemFile("/var/opt/Veltro/.service/products.db", "newer");
    ASSERT_TRUE(service->start());
    ASSERT_EQ(app.start(), "");
    const AppProcess::Window alert = mainWindow();
    // Gives the alert time to draw before the picture is taken and the key is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NE(app.saveScreenshot("veltro-app-not-compatible.png"), "");
    ASSERT_TRUE(app.pressKey(alert, "Return"));
    const ZT::test::ProgramResult result = app.waitForExit();
    EXPECT_TRUE(result.exited(0)) << result.exitStatus << " " << result.signal << app.log();
    // Status 0 alone would not show how far the start went. The missing line shows that it stopped
    // before the controller.
    EXPECT_EQ(app.log().find("Starting AppController"), std::string::npos) << app.log();
}

TEST_F(AppProgram, ALaterStartHandsItsUrlToTheRunningOneAndEnds) {
    ZT::test::SessionBus bus;
    ASSERT_TRUE(bus.start());
    ASSERT_TRUE(service->start());
    ASSERT_EQ(app.start(), "");
    mainWindow();
    // The second start has to meet a program that is fully running, not one still loading its
    // page.
    ASSERT_TRUE(app.waitForLog(kReadyLine)) << app.log();

    const std::unique_ptr<ZT::test::ChildProgram> second =
        app.startAnother({"qvapp://localhost/open?source=a"});
    ASSERT_TRUE(second);
    const ZT::test::ProgramResult result = second->wait();
    EXPECT_TRUE(result.exited(0)) << result.out << result.err;
    EXPECT_TRUE(app.waitForLog("qvapp://localhost/open")) << app.log();
    EXPECT_EQ(app.log().find("source=a"), std::string::npos) << app.log();
    EXPECT_EQ(app.windowsTitled(kTitle).size(), 1u);
}

// Once the program owns the application's name, others treat it as the running application, and
// a quit signal must end it in order (exit 0, the name given up), not by the signal's default.
// The start is held just after it took the name, before its window exists.
TEST_F(AppProgram, AQuitSignalAsSoonAsTheNameIsTakenEndsTheProgramInOrder) {
    ZT::test::SessionBus bus;
    ASSERT_TRUE(bus.start());
    ASSERT_TRUE(service->start());
    const std::string holds = TestRoot::path() + "/holds";
    std::filesystem::create_directories(holds);
    // While this file exists the start stops at the hold point, and a second file with the held
    // suffix reports that it got there. Removing this file lets the start go on.
    const std::string hold = holds + "/named";
    std::ofstream(hold).close();
    // Both rounds use the same process object, so each waits for the exit before the next one
    // starts.
    for (const int quit : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(quit == SIGTERM ? "SIGTERM" : "SIGINT");
        std::filesystem::remove(hold + ZT::HoldPoint::kHeldSuffix);  // a killed run's
        // Set only around start(), so the program gets the variable and later children do not.
        ASSERT_EQ(::setenv(ZT::HoldPoint::kFolderVariable, holds.c_str(), 1), 0);
        ASSERT_EQ(app.start(), "");
        ::unsetenv(ZT::HoldPoint::kFolderVariable);
        ASSERT_TRUE(ZT::test::Eventually(
            [&] { return std::filesystem::exists(hold + ZT::HoldPoint::kHeldSuffix); },
            std::chrono::seconds(60)))
            << app.log();
        // The signal goes out while the start is still held, and the hold is removed afterwards.
        // In the other order the start could run on and open its window before the signal arrives.
        ASSERT_TRUE(app.child().signal(quit));
        std::filesystem::remove(hold);
        const ZT::test::ProgramResult result = app.waitForExit();
        EXPECT_TRUE(result.exited(0)) << result.exitStatus << " " << result.signal << app.log();
        // Puts the hold back for the next signal's round.
        std::ofstream(hold).close();
    }
}

// Moves on by one character after a hit, so overlapping hits count: "aaa" contains "aa" twice. An
// empty part would count size + 1 times.
size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The page starts the client (the relay registers, one start line reaches the service log); the
// service's reload reloads the page without a second start; an update shutdown asks the user.
TEST_F(AppProgram, StartsTheClientReloadsForTheServiceAndAsksBeforeAnUpdateShutdown) {
    ZT::test::FakeEventStream stream(*service);
    service->addReply({"/qvo/v1/service/log", ZT::eServerRequestPost, 0, "{}"});
    // Collects the body of each request to the log path, whatever it says. A size of 1 therefore
    // also means that nothing else was logged there.
    const auto startLines = [&] {
        std::vector<std::string> lines;
        for (const ZT::test::ReceivedRequest& request : service->received()) {
            if (request.path == "/qvo/v1/service/log") {
                lines.push_back(request.content);
            }
        }
        return lines;
    };
    // Reading the child's output keeps it from blocking on a full pipe while the test waits.
    const auto pump = [&] { app.child().waitForOutput("\x01", 20); };
    ASSERT_TRUE(service->start());
    ASSERT_EQ(app.start(), "");
    const AppProcess::Window window = mainWindow();
    ASSERT_TRUE(app.waitForLog(kReadyLine)) << app.log();
    // An event sent before the page listens would reach nobody, so the reload below depends on
    // this wait.
    ASSERT_TRUE(ZT::test::Eventually(
        [&] {
            pump();
            return stream.listeners().size() == 1;
        },
        std::chrono::seconds(30)))
        << app.log();
    ASSERT_TRUE(ZT::test::Eventually(
        [&] {
            pump();
            return startLines().size() == 1;
        },
        std::chrono::seconds(30)));
    picojson::value line;
    // picojson's parse returns an error text, so an empty string means success.
    ASSERT_EQ(picojson::parse(line, startLines()[0]), "");
    const std::string message = line.get("message").to_str();
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test. The bracketed part in the middle is left unchecked.
    EXPECT_EQ(message.rfind("--- Veltro App v2024.0.0 [", 0), 0u) << message;
    // 14 is the length of "] has started.".
    EXPECT_EQ(message.substr(message.size() - 14), "] has started.") << message;
    EXPECT_EQ(line.get("componentName").to_str(), "VAM");

    EXPECT_EQ(stream.sendEvent("sys.tessel.reload"), 1u);
    ASSERT_TRUE(ZT::test::Eventually(
        [&] {
            pump();
            // One line from the first load plus one from the reload.
            return countOf(app.log(), kReadyLine) == 2;
        },
        std::chrono::seconds(30)))
        << app.log();
    // A wrong second registration or start line might come after the ready line, so it gets a
    // second to appear before the counts are checked.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(stream.listeners().size(), 1u);
    EXPECT_EQ(startLines().size(), 1u);
    EXPECT_EQ(countOf(app.log(), "handleClientStartup"), 1u) << app.log();
    bool painted = false;
    for (int i = 0; i < 100 && !painted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        painted = showsThePage(window);
    }
    EXPECT_TRUE(painted);
    EXPECT_NE(app.saveScreenshot("veltro-app-started.png"), "");
    EXPECT_EQ(app.log().find("harness-secret"), std::string::npos);
    EXPECT_EQ(app.log().find("harness-auth"), std::string::npos);

    // The prompt is the window besides the main one.
    const auto waitForPrompt = [&](AppProcess::Window& prompt) {
        return ZT::test::Eventually(
            [&] {
                pump();
                for (const AppProcess::Window& candidate : app.windows()) {
                    // Told apart by id rather than title. The caller's variable is written only
                    // when another window is found.
                    if (candidate.id != window.id) {
                        prompt = candidate;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(30));
    };
    EXPECT_EQ(stream.sendEvent("sys.tessel.request-shutdown", R"({"reason":"update"})"), 1u);
    AppProcess::Window prompt;
    ASSERT_TRUE(waitForPrompt(prompt)) << app.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NE(app.saveScreenshot("veltro-app-shutdown-prompt.png"), "");
    // No: the application stays.
    ASSERT_TRUE(app.pressKey(prompt, "Escape"));
    // The first prompt must be gone before the second request, or the next waitForPrompt could
    // return the old window.
    ASSERT_TRUE(ZT::test::Eventually(
        [&] {
            pump();
            return app.windows().size() == 1;
        },
        std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Signal 0 sends nothing and only asks whether the process exists. An ended child that has not
    // been waited for still answers, so the window checks below are needed too.
    EXPECT_EQ(::kill(app.child().pid(), 0), 0);
    EXPECT_EQ(app.windows().size(), 1u);
    EXPECT_EQ(app.windowsTitled(kTitle).size(), 1u);

    // Yes: it ends with status 0.
    EXPECT_EQ(stream.sendEvent("sys.tessel.request-shutdown", R"({"reason":"update"})"), 1u);
    ASSERT_TRUE(waitForPrompt(prompt)) << app.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(app.pressKey(prompt, "Return"));
    const ZT::test::ProgramResult result = app.waitForExit();
    EXPECT_TRUE(result.exited(0)) << result.exitStatus << " " << result.signal << app.log();
}

struct QuitCase {
    // Becomes the last part of the test's name, where gtest accepts only letters, digits and
    // underscores.
    const char* name;
    bool byKey;  // Ctrl+Q in the window, else SIGTERM
};

// Adds the way of quitting as a parameter to the fixture, so both ways go through the same checks.
class AppQuit : public AppProgram, public ::testing::WithParamInterface<QuitCase> {};

// The page agrees to close: no prompt, status 0, the default update frequency stored.
TEST_P(AppQuit, EndsWithStatusZeroWhenThePageAgrees) {
    ASSERT_TRUE(service->start());
    ASSERT_EQ(app.start(), "");
    const AppProcess::Window window = mainWindow();
    // The page is what agrees to close, so it must be loaded before the quit is sent.
    ASSERT_TRUE(app.waitForLog(kReadyLine)) << app.log();
    if (GetParam().byKey) {
        ASSERT_TRUE(app.pressKey(window, "q", {"Control_L"}));
    } else {
        ASSERT_TRUE(app.child().signal(SIGTERM));
    }
    const ZT::test::ProgramResult result = app.waitForExit();
    EXPECT_TRUE(result.exited(0)) << result.exitStatus << " " << result.signal << app.log();
    // Read only after the exit, when the program can no longer change the file.
    EXPECT_NE(clientPrefsText().find("manually"), std::string::npos) << clientPrefsText();
}

// Gives names such as Ways/AppQuit.EndsWithStatusZeroWhenThePageAgrees/controlQ.
INSTANTIATE_TEST_SUITE_P(Ways, AppQuit,
                         ::testing::Values(QuitCase{"controlQ", true}, QuitCase{"sigterm", false}),
                         [](const ::testing::TestParamInfo<QuitCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
