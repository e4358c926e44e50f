// A person in front of the desktop application: every step goes through the window (clicks,
// what the page shows), against the real service, helper and web-services stand-in; the files
// under the test's root and the service's record tell what really happened.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/HoldPoint.h"
#include "messaging/client/TesselClient.h"
#include "testing/AppProcess.h"
#include "testing/Eventually.h"
#include "testing/HttpTestServer.h"
#include "testing/RemotePageDriver.h"
#include "testing/TestRoot.h"
#include "tests/e2e/AppEndToEndFixture.h"

using ZT::test::AppEndToEnd;
using ZT::test::RemotePageDriver;

namespace {
namespace app_end_to_end {

constexpr const char* kAtlas = "com.tarnby.atlas";
constexpr const char* kBrush = "com.tarnby.brush";
constexpr const char* kClip = "com.tarnby.clip";
constexpr const char* kAtlasFolder = "Tarnby Sample Atlas/";
constexpr const char* kBrushFile = "Tarnby Sample Brush/brush.txt";
// Only keeps a hung window from holding up the test: the install is held while the page asks,
// so a window blocked by it would not answer at all.
constexpr int kPingGuardMilliseconds = 30000;
// Requests the page makes through the bridge while the install is held.
constexpr int kPingsWhileHeld = 3;
// How often the application checks the service in the tests that stop it: it sees the service
// go and come back within this, not the default's 20 s.
constexpr int kHealthCheckSeconds = 1;
// How long a quit waits for a page that never answers whether the window may close.
constexpr int kCloseAnswerMilliseconds = 500;
// The name the application holds on the session bus, to which later starts hand their addresses.
constexpr const char* kApplicationBusName = "net.veltro.app-manager";

// How the service names a task's stage ("deployment.payloads.download"): no word for a person.
const std::regex kStageName("[a-z]+\\.[a-z]+\\.[a-z]+");
// The identity stand-in's pages in the login view (plain loopback http).
constexpr const char* kIdentityPages = "http://127.0.0.1:";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The process that owns the application's name on the test's session bus; 0 when none does.
pid_t applicationNameOwner() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return 0;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", kApplicationBusName),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        g_clear_error(&error);  // no owner
        return 0;
    }
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

class AppInstall : public AppEndToEnd {
  protected:
    // The page's own progress label of the product's running task.
    std::string progressOf(const std::string& identifier) {
        return page().run("var e = document.querySelector(" +
                          RemotePageDriver::literal(card(identifier) + " .progress-label") +
                          "); return e ? e.textContent : null;");
    }
    // Waits until the card shows the product installed (or not) and no task runs for it.
    bool waitForState(const std::string& identifier, bool installed) {
        const std::string selector = RemotePageDriver::literal(card(identifier));
        return page().waitFor("(function () { var c = document.querySelector(" + selector +
                                  "); return c && !c.querySelector('.progress') && "
                                  "c.querySelector('.card-state').textContent === " +
                                  (installed ? "'Installed'" : "'Not installed'") + "; })()",
                              kPageWaitMilliseconds);
    }
    // What a card shows, as the page changes it: "progress", "error" or "idle", each change from
    // what it showed when asked once (other changes, such as its version line filled in, are none).
    // Read back with `return window.cardSeen;`.
    std::string watchCard(const std::string& identifier) {
        return "window.cardSeen = []; var c = document.querySelector(" +
               RemotePageDriver::literal(card(identifier)) +
               "); function shown() { return c.querySelector('.task-error') ? 'error' :"
               " c.querySelector('.progress') ? 'progress' : 'idle'; }"
               " window.cardShown = shown(); function look() { var now = shown();"
               " var before = cardSeen.length ? cardSeen[cardSeen.length - 1] : cardShown;"
               " if (now !== before) { cardSeen.push(now); } }"
               " new MutationObserver(look).observe(c, {subtree: true, childList: true,"
               " characterData: true}); return !!c;";
    }
    // A request of the page through the bridge, timed by the page; -1 when it failed.
    int pingMilliseconds() {
        const std::string answer = page().run(
            "var start = performance.now(); return await new Promise(function (done) {"
            " sx_api.router.makeRequest({path: '/sx_api/status', method: 'GET',"
            " success: function () { done(Math.round(performance.now() - start)); },"
            " failure: function () { done(-1); }}); });");
        return answer.empty() || answer[0] == 'e' ? -1 : std::stoi(answer);
    }
};

TEST_F(AppInstall, TheFirstPageShowsTheSampleCatalogueBySuite) {
    ASSERT_NO_FATAL_FAILURE(startSystemWithApp());
    ASSERT_TRUE(
        page().waitFor("document.querySelector(" + RemotePageDriver::literal(card(kClip)) + ")",
                       kPageWaitMilliseconds))
        << page().error() << "\n"
        << page().text();

    // Each suite heads its own products: the suite's record is the head, its products the cards.
    const std::string suites = page().run(
        "return Array.from(document.querySelectorAll('section.suite')).map(function (s) {"
        " return [s.dataset.suite, s.querySelector('.suite-name').textContent].concat("
        " Array.from(s.querySelectorAll('.card')).map(function (c) {"
        " return c.dataset.identifier; })); });");
    EXPECT_EQ(
        suites,
        R"([["com.tarnby.studio","Tarnby Sample Studio","com.tarnby.atlas","com.tarnby.brush"],)"
        R"(["com.tarnby.toolkit","Tarnby Sample Tools","com.tarnby.clip"]])");
    const std::string atlas = cardText(kAtlas);
    EXPECT_TRUE(contains(atlas, "Tarnby Sample Atlas")) << atlas;
    EXPECT_TRUE(contains(atlas, "Not installed")) << atlas;
    // Each card shows its product's own picture through the thumbnail path, not the fallback.
    EXPECT_TRUE(page().waitFor(
        "(function () { var images = document.querySelectorAll('.card img.thumb');"
        " return images.length === 3 && Array.prototype.every.call(images, function (i) {"
        " return i.complete && i.naturalWidth === 64 && i.src.indexOf('/media?name=') >= 0; });"
        " })()",
        kPageWaitMilliseconds))
        << page().run(
               "return Array.prototype.map.call(document.querySelectorAll("
               "'.card img.thumb'), function (i) { return i.src + ' ' + i.naturalWidth;"
               " });");
    screenshot("app-catalogue.png");
    screenshot("app-catalogue-product-thumbnails.png");
}

// An address that names a product (as the redirector hands a "tarnby://products/..." address
// over) shows that product: the application it starts opens on it, and the running application
// turns to the product a later address names.
TEST_F(AppInstall, AProductAddressShowsThatProductWhetherItStartsTheApplicationOrNot) {
    const auto address = [](const std::string& identifier) {
        return "qvapp://localhost/product?id=" + identifier;
    };
    // The card the page marks as shown, and whether it has the keyboard focus.
    const auto shown = [&](const std::string& identifier) {
        return page().waitFor(
            "(function () { var marked = document.querySelectorAll('.card-shown');"
            " return marked.length === 1 && marked[0].dataset.identifier === " +
                RemotePageDriver::literal(identifier) +
                " && document.activeElement === marked[0]; })()",
            kPageWaitMilliseconds);
    };
    ASSERT_NO_FATAL_FAILURE(startStandIn());
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(installHelper());
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(startApp({address(kClip)}));
    EXPECT_TRUE(shown(kClip)) << page().error() << "\n" << logs();
    screenshot("app-product-address-starts-the-application.png");

    const std::unique_ptr<ZT::test::ChildProgram> later = app().startAnother({address(kBrush)});
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->wait().exited(0));
    EXPECT_TRUE(shown(kBrush)) << page().error() << "\n" << logs();
    screenshot("app-product-address-reaches-the-running-application.png");
}

// A start while the application quits (a notice clicked, an address opened) is not handed to the
// quitting one, which would drop it: it runs on its own. The quit is held after its window has
// gone, where it stops its work; the later start must own the application's name on the session
// bus while the quit is held.
TEST_F(AppInstall, AStartWhileTheApplicationQuitsRunsTheApplicationAgain) {
    const std::string holds = ZT::test::TestRoot::path() + "/holds";
    std::filesystem::create_directories(holds);
    const std::string hold = holds + "/quit";
    ASSERT_EQ(::setenv(ZT::HoldPoint::kFolderVariable, holds.c_str(), 1), 0);
    ASSERT_NO_FATAL_FAILURE(startSystemWithApp());
    ASSERT_EQ(applicationNameOwner(), app().child().pid());
    std::ofstream(hold).close();
    ASSERT_TRUE(app().child().signal(SIGTERM));
    ASSERT_TRUE(ZT::test::Eventually(
        [&] { return std::filesystem::exists(hold + ZT::HoldPoint::kHeldSuffix); },
        std::chrono::milliseconds(kPageWaitMilliseconds)))
        << logs();

    const std::unique_ptr<ZT::test::ChildProgram> later =
        app().startAnother({"qvapp://localhost/product?id=" + std::string(kBrush)});
    ASSERT_TRUE(later);
    const bool runs = ZT::test::Eventually([&] { return applicationNameOwner() == later->pid(); },
                                           std::chrono::milliseconds(kPageWaitMilliseconds));
    std::filesystem::remove(hold);
    ::unsetenv(ZT::HoldPoint::kFolderVariable);
    EXPECT_TRUE(runs) << "the later start never became the application that runs\n" << logs();
    EXPECT_TRUE(app().waitForExit(kPageWaitMilliseconds).exited(0)) << logs();
    if (runs) {
        ASSERT_TRUE(later->signal(SIGTERM));
        EXPECT_TRUE(later->wait(kPageWaitMilliseconds).exited(0)) << later->err();
    }
}

TEST_F(AppInstall, AClickOnInstallShowsLiveProgressAndInstallsTheFiles) {
    ASSERT_NO_FATAL_FAILURE(startSystemWithApp({"slow-downloads"}));
    ASSERT_TRUE(page().click(button(kBrush, "install"))) << page().error();

    // The task's events move the bar while the stand-in sends the payload slowly.
    ASSERT_TRUE(page().waitFor("document.querySelector(" +
                                   RemotePageDriver::literal(card(kBrush) + " .progress-label") +
                                   ")",
                               kPageWaitMilliseconds))
        << page().error() << "\n"
        << page().text();
    // A share between none and all: the bar moves with the download, not only at its ends.
    ASSERT_TRUE(page().waitFor("/^[1-9][0-9]? %/.test((document.querySelector(" +
                                   RemotePageDriver::literal(card(kBrush) + " .progress-label") +
                                   ") || {}).textContent)",
                               kPageWaitMilliseconds))
        << progressOf(kBrush) << " " << page().error();
    // The stage reads as words of the string table, never as the service's name of it.
    EXPECT_TRUE(page().waitFor("(document.querySelector(" +
                                   RemotePageDriver::literal(card(kBrush) + " .progress-stage") +
                                   ") || {}).textContent === 'Downloading…'",
                               kPageWaitMilliseconds))
        << cardText(kBrush);
    EXPECT_FALSE(std::regex_search(cardText(kBrush), kStageName)) << cardText(kBrush);
    screenshot("app-installing.png");

    ASSERT_TRUE(waitForState(kBrush, true)) << page().error() << "\n" << cardText(kBrush) << logs();
    screenshot("app-installed.png");
    EXPECT_EQ(readFile(opt(kBrushFile)), "Tarnby Sample Brush 1.0.0\n");
    EXPECT_TRUE(contains(listed(kBrush), " yes ")) << listed(kBrush);
    // Nothing else was touched, and the product stays under its suite's name.
    EXPECT_FALSE(exists(opt(kAtlasFolder)));
    EXPECT_EQ(page().run("return document.querySelector('section.suite .suite-name').textContent;"),
              "\"Tarnby Sample Studio\"");
}

// What a card says it will install is what its Install puts on the computer, also while the
// catalogue already names a release (Atlas 1.1.0) that the package service does not yet hand out.
TEST_F(AppInstall, TheVersionACardShowsIsTheVersionItsInstallPutsOnTheComputer) {
    _standInArguments = {"--withhold", "com.tarnby.atlas-1.1.0"};
    ASSERT_NO_FATAL_FAILURE(startSystemWithApp());
    const std::string shown = "(document.querySelector(" +
                              RemotePageDriver::literal(card(kAtlas) + " .card-version") +
                              ") || {}).textContent === 'Version 1.0'";
    EXPECT_TRUE(page().waitFor(shown, kPageWaitMilliseconds)) << cardText(kAtlas);
    screenshot("app-card-version-before-install.png");
    ASSERT_TRUE(page().click(button(kAtlas, "install"))) << page().error();
    ASSERT_TRUE(waitForState(kAtlas, true)) << cardText(kAtlas) << logs();
    EXPECT_EQ(readFile(opt(std::string(kAtlasFolder) + "atlas.txt")),
              "Tarnby Sample Atlas 1.0.0\n");
    EXPECT_TRUE(contains(listed(kAtlas), " 1.0.0 ")) << listed(kAtlas);
    EXPECT_TRUE(page().waitFor(shown, kPageWaitMilliseconds)) << cardText(kAtlas);
    screenshot("app-card-version-installed.png");
}

TEST_F(AppInstall, AProductWithANewerReleaseIsUpdatedAndItsOldFilesGo) {
    ASSERT_NO_FATAL_FAILURE(startStandIn());
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(installHelper());
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_EQ(runHelper("file=" + packagePath(kAtlas, "1.0.0")), 0);
    ASSERT_TRUE(exists(opt(std::string(kAtlasFolder) + "maps/old-world.txt")));
    ASSERT_NO_FATAL_FAILURE(startApp());

    // The person asks for updates; the service finds the newer release at the stand-in.
    ASSERT_TRUE(page().clickText("Check for updates")) << page().error();
    ASSERT_TRUE(page().click(button(kAtlas, "update"))) << page().error() << "\n"
                                                        << cardText(kAtlas) << logs();
    ASSERT_TRUE(page().waitFor("!document.querySelector(" +
                                   RemotePageDriver::literal(button(kAtlas, "update")) +
                                   ") && !document.querySelector(" +
                                   RemotePageDriver::literal(card(kAtlas) + " .progress") + ")",
                               kPageWaitMilliseconds))
        << page().error() << "\n"
        << cardText(kAtlas);
    ASSERT_TRUE(waitForState(kAtlas, true)) << cardText(kAtlas);
    // The page shows the service's short form of the version.
    EXPECT_TRUE(contains(cardText(kAtlas), "Version 1.1\n")) << cardText(kAtlas);
    EXPECT_EQ(readFile(opt(std::string(kAtlasFolder) + "atlas.txt")),
              "Tarnby Sample Atlas 1.1.0\n");
    EXPECT_TRUE(exists(opt(std::string(kAtlasFolder) + "maps/new-world.txt")));
    EXPECT_FALSE(exists(opt(std::string(kAtlasFolder) + "maps/old-world.txt")));
    EXPECT_TRUE(contains(listed(kAtlas), " 1.1.0 ")) << listed(kAtlas);
    // The check's count follows the update: nothing is left to update.
    EXPECT_TRUE(
        page().waitFor("(document.querySelector('#check-result') || {}).textContent === "
                       "'Up to date'",
                       kPageWaitMilliseconds))
        << page().text();
}

TEST_F(AppInstall, UninstallRemovesTheFilesAndTheRecord) {
    ASSERT_NO_FATAL_FAILURE(startStandIn());
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(installHelper());
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_EQ(runHelper("file=" + packagePath(kBrush, "1.0.0")), 0);
    ASSERT_EQ(runHelper("file=" + packagePath(kAtlas, "1.0.0")), 0);
    ASSERT_NO_FATAL_FAILURE(startApp());

    ASSERT_TRUE(page().click(button(kBrush, "uninstall"))) << page().error();
    ASSERT_NO_FATAL_FAILURE(answerDialog(true));
    ASSERT_TRUE(waitForState(kBrush, false)) << page().error() << "\n" << cardText(kBrush);
    EXPECT_FALSE(exists(opt(kBrushFile)));
    EXPECT_FALSE(contains(listed(kBrush), " yes ")) << listed(kBrush);
    // The other product stays as it was.
    EXPECT_TRUE(exists(opt(std::string(kAtlasFolder) + "atlas.txt")));
    EXPECT_TRUE(contains(cardText(kAtlas), "Installed")) << cardText(kAtlas);
}

TEST_F(AppInstall, ADownloadCancelledFromThePageLeavesNothingInstalled) {
    // The download stops halfway and holds there, so the cancel always meets it running (a slow
    // one could end first on a busy machine).
    ASSERT_NO_FATAL_FAILURE(startSystemWithApp({"stall-first-download"}));
    ASSERT_TRUE(page().click(button(kAtlas, "install"))) << page().error();
    ASSERT_TRUE(waitForStandInOutput("GET /payloads/")) << _standIn->output();
    ASSERT_TRUE(page().click(button(kAtlas, "cancel"))) << page().error();

    ASSERT_TRUE(waitForState(kAtlas, false)) << page().error() << "\n" << cardText(kAtlas);
    EXPECT_TRUE(contains(cardText(kAtlas), "Cancelled")) << cardText(kAtlas);
    EXPECT_FALSE(exists(opt(kAtlasFolder)));
    EXPECT_FALSE(contains(listed(kAtlas), " yes ")) << listed(kAtlas);
    EXPECT_TRUE(findFiles("Info.plist").empty()) << "the installer was unpacked";
}

TEST_F(AppInstall, InstallAllInstallsEveryProductOfTheSuiteInTurn) {
    // The payloads come slowly (seconds each, set by the stand-in, not by this machine's
    // speed): the suite stays under way long enough to be looked at, where a fast machine would
    // otherwise finish both products before the page is read.
    ASSERT_NO_FATAL_FAILURE(startSystemWithApp({"slow-downloads"}));
    const std::string installAll =
        "section.suite[data-suite=\"com.tarnby.studio\"] .suite-head "
        "button[data-action=\"install\"]";
    ASSERT_TRUE(page().click(installAll)) << page().error();
    // The suite says how far it is while its products' cards show their own progress.
    EXPECT_TRUE(page().waitFor("document.querySelector('.suite-progress')", kPageWaitMilliseconds))
        << page().text() << logs();
    // While the suite runs, a product of it offers no Install of its own: it waits its turn.
    EXPECT_EQ(page().run("return !document.querySelector(" +
                         RemotePageDriver::literal(button(kBrush, "install")) + ");"),
              "true")
        << cardText(kBrush);
    screenshot("app-install-all.png");
    ASSERT_TRUE(waitForState(kAtlas, true)) << page().text() << logs();
    ASSERT_TRUE(waitForState(kBrush, true)) << page().text() << logs();
    EXPECT_TRUE(page().waitFor("!document.querySelector('.suite-progress')", kPageWaitMilliseconds));
    // All of the suite installed, "Install all" has nothing to do and is not offered.
    EXPECT_TRUE(
        page().waitFor("!document.querySelector(" + RemotePageDriver::literal(installAll) + ")",
                       kPageWaitMilliseconds))
        << page().text();
    EXPECT_EQ(readFile(opt(kBrushFile)), "Tarnby Sample Brush 1.0.0\n");
    EXPECT_TRUE(exists(opt(std::string(kAtlasFolder) + "atlas.txt")));
    EXPECT_TRUE(contains(listed(kAtlas), " yes ")) << listed(kAtlas);
    EXPECT_TRUE(contains(listed(kBrush), " yes ")) << listed(kBrush);
    // The other suite's product stays as it was, and nothing failed on the way.
    EXPECT_TRUE(contains(cardText(kClip), "Not installed")) << cardText(kClip);
    EXPECT_FALSE(contains(page().text(), "The request failed")) << page().text();
}

TEST_F(AppInstall, CheckForUpdatesWithNothingNewSaysUpToDate) {
    ASSERT_NO_FATAL_FAILURE(startSystemWithApp());
    ASSERT_TRUE(page().click("#check-updates")) << page().error();
    ASSERT_TRUE(page().waitFor("(document.querySelector('#check-result') || {}).textContent === "
                               "'Up to date'",
                               kPageWaitMilliseconds))
        << page().text() << logs();
    screenshot("app-up-to-date.png");
}

// ---- Faults ----

// A status code shown as the reason, "(500)": no word for a person.
const std::regex kBareCode("\\(\\d{3}\\)");

TEST_F(AppInstall, AnInstallShowsProgressAtOnceAndADamagedDownloadSaysSoWithARetry) {
    ASSERT_NO_FATAL_FAILURE(startSystemWithApp({"digest-mismatch"}));
    for (const char* press : {"install", "retry"}) {
        SCOPED_TRACE(press);
        ASSERT_EQ(page().run(watchCard(kBrush)), "true");
        ASSERT_TRUE(page().click(button(kBrush, press))) << page().error() << cardText(kBrush);
        // The card moved at the press, before the service had anything to report, and then
        // told of the failure.
        ASSERT_TRUE(
            page().waitFor("window.cardSeen.join() === 'progress,error'", kPageWaitMilliseconds))
            << page().run("return window.cardSeen;") << "\n"
            << page().text() << "\n"
            << logs();
        const std::string words = cardText(kBrush);
        EXPECT_TRUE(contains(words, "The download arrived damaged")) << words;
        EXPECT_FALSE(std::regex_search(words, kBareCode)) << words;
        if (std::string(press) == "install") {
            screenshot("app-install-failed-damaged.png");
        }
    }
    EXPECT_FALSE(exists(opt(kBrushFile)));
}

TEST_F(AppInstall, WebServicesThatDoNotAnswerAreNamedOnTheCardAndByTheCheck) {
    constexpr int kDeadlineSeconds = 3;
    ASSERT_NO_FATAL_FAILURE(requestDeadlines(kDeadlineSeconds));
    ASSERT_NO_FATAL_FAILURE(startSystemWithApp());
    ASSERT_TRUE(_standIn->signal(SIGSTOP));
    struct Continue {
        ZT::test::ServiceProcess& standIn;
        ~Continue() { standIn.signal(SIGCONT); }
    } resume{*_standIn};

    ASSERT_TRUE(page().click(button(kBrush, "install"))) << page().error();
    ASSERT_TRUE(page().waitFor("(document.querySelector(" +
                                   RemotePageDriver::literal(card(kBrush) + " .task-error") +
                                   ") || {}).textContent === 'The web services did not answer. "
                                   "Check the internet connection and try again.'",
                               kPageWaitMilliseconds))
        << cardText(kBrush) << "\n"
        << logs();
    screenshot("app-install-web-services-silent.png");

    ASSERT_TRUE(page().click("#check-updates")) << page().error();
    ASSERT_TRUE(
        page().waitFor("(document.querySelector('#check-result') || {}).textContent === "
                       "'The update check did not finish: The web services did not "
                       "answer. Check the internet connection and try again.'",
                       kPageWaitMilliseconds))
        << page().text() << logs();
    screenshot("app-check-web-services-silent.png");

    // Answering again, the retry goes through.
    ASSERT_TRUE(_standIn->signal(SIGCONT));
    ASSERT_TRUE(page().click(button(kBrush, "retry"))) << page().error() << cardText(kBrush);
    EXPECT_TRUE(waitForState(kBrush, true)) << cardText(kBrush) << logs();
}

TEST_F(AppInstall, ThePreferencesChoicesTakeTheMouseAndTheLanguageSwitchesBothWays) {
    ASSERT_NO_FATAL_FAILURE(startSystemWithApp());
    ASSERT_TRUE(page().click("button[data-view=\"preferences\"]")) << page().error();
    // {the choice's button, what the page's check button then reads}.
    const std::pair<const char*, const char*> choices[] = {
        {".pref-language button[data-value=\"de_DE\"]", "Nach Aktualisierungen suchen"},
        {".pref-language button[data-value=\"en_US\"]", "Check for updates"},
    };
    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.first);
        ASSERT_TRUE(page().click(choice.first)) << page().error() << page().text();
        EXPECT_TRUE(page().waitFor("document.querySelector('#check-updates').textContent === " +
                                       RemotePageDriver::literal(choice.second),
                                   kPageWaitMilliseconds))
            << page().text();
        // The preferences follow the language, and show the choice made.
        EXPECT_TRUE(page().waitFor("document.querySelector(" +
                                       RemotePageDriver::literal(choice.first) +
                                       ").getAttribute('aria-checked') === 'true'",
                                   kPageWaitMilliseconds));
        if (std::string(choice.first).find("de_DE") != std::string::npos) {
            screenshot("app-language-german.png");
        }
    }
    screenshot("app-language-back-to-english.png");
    // The update frequency is chosen with the mouse too, and kept. Root's choice is the
    // service's check for the whole computer, and the page says so.
    const std::string daily = ".pref-frequency button[data-value=\"daily\"]";
    ASSERT_TRUE(page().click(daily)) << page().error();
    EXPECT_TRUE(page().waitFor("document.querySelector(" + RemotePageDriver::literal(daily) +
                                   ").getAttribute('aria-checked') === 'true'",
                               kPageWaitMilliseconds));
    EXPECT_TRUE(page().waitFor("/for everyone on this computer/.test(document.querySelector("
                               "'.pref-frequency-note').textContent)",
                               kPageWaitMilliseconds))
        << page().text();
    screenshot("app-update-frequency.png");
    std::string frequency;
    int seconds = 0;
    ASSERT_EQ(ZTL::TesselClient().GetUpdateFrequency(frequency, seconds), 0);
    EXPECT_EQ(frequency, "daily");
    EXPECT_EQ(seconds, 86400);
}

TEST_F(AppInstall, RepairServiceKeepsTheBannerUntilTheServiceAnswersAgain) {
    ASSERT_NO_FATAL_FAILURE(checkServiceHealthEvery(kHealthCheckSeconds));
    ASSERT_NO_FATAL_FAILURE(startSystemWithApp());
    ASSERT_TRUE(_service->signal(SIGTERM));
    EXPECT_EQ(_service->waitForExit(), 0);
    ASSERT_TRUE(page().waitFor("document.querySelector('#banner-repair')", kPageWaitMilliseconds))
        << page().text();
    ASSERT_TRUE(page().click("#banner-repair")) << page().error();
    // The repair goes to the helper; the banner says it is under way and stays while the
    // service does not answer.
    ASSERT_TRUE(page().waitFor("document.querySelector('#banner-service span').textContent === "
                               "'Repairing Tarnby Service…'",
                               kPageWaitMilliseconds))
        << page().text();
    screenshot("app-repair.png");
    EXPECT_TRUE(page().waitFor("document.querySelector('#banner-repair').disabled",
                               kPageWaitMilliseconds));
    // The banner stays while the service does not answer, through several health checks.
    EXPECT_FALSE(page().waitFor("!document.querySelector('#banner-service')",
                                4 * kHealthCheckSeconds * 1000))
        << page().text();

    // The service started again is found as it is without a repair: the banner goes, the
    // window works again.
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_TRUE(page().waitFor("!document.querySelector('#banner-service')",
                               kPageWaitMilliseconds))
        << page().text() << logs();
    screenshot("app-repair-recovered.png");
    EXPECT_GE(pingMilliseconds(), 0);

    // The helper has answered the repair (here with a failure: the test's root has no service
    // job to load again); the service answers again, so its alert says so under a title of its
    // own, and the person goes on working in the window.
    ZT::test::AppProcess::Window alert;
    ASSERT_TRUE(app().waitForWindow("Tarnby Service repaired", alert, kPageWaitMilliseconds))
        << logs();
    screenshot("app-repair-answers-again.png");
    ASSERT_TRUE(app().pressKey(alert, "Return"));
    EXPECT_TRUE(
        ZT::test::Eventually([&] { return app().windowsTitled("Tarnby Service repaired").empty(); },
                             std::chrono::milliseconds(kPageWaitMilliseconds)));
    EXPECT_GE(pingMilliseconds(), 0);
    EXPECT_TRUE(page().click(button(kBrush, "install"))) << page().error();
    EXPECT_TRUE(waitForState(kBrush, true)) << cardText(kBrush) << logs();
}

TEST_F(AppInstall, TheServiceStoppedWhileTheWindowIsOpenIsShownAndRecoveredFrom) {
    ASSERT_NO_FATAL_FAILURE(checkServiceHealthEvery(kHealthCheckSeconds));
    ASSERT_NO_FATAL_FAILURE(startSystemWithApp());
    ASSERT_TRUE(_service->signal(SIGTERM));
    EXPECT_EQ(_service->waitForExit(), 0);
    ASSERT_TRUE(page().waitFor("document.querySelector('#banner-service')", kPageWaitMilliseconds))
        << page().text();
    screenshot("app-service-down.png");

    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_TRUE(page().waitFor("!document.querySelector('#banner-service')", kPageWaitMilliseconds))
        << page().text();
    // It works again: an install goes through.
    ASSERT_TRUE(page().click(button(kBrush, "install"))) << page().error();
    EXPECT_TRUE(waitForState(kBrush, true)) << cardText(kBrush);
    EXPECT_EQ(readFile(opt(kBrushFile)), "Tarnby Sample Brush 1.0.0\n");
}

TEST_F(AppInstall, AServiceKilledDuringAnInstallLeavesTheProductNotInstalledAndItCanBeRetried) {
    ASSERT_NO_FATAL_FAILURE(checkServiceHealthEvery(kHealthCheckSeconds));
    // The first download stops halfway and holds there; the retry's goes through at once.
    ASSERT_NO_FATAL_FAILURE(startSystemWithApp({"stall-first-download"}));
    ASSERT_TRUE(page().click(button(kBrush, "install"))) << page().error();
    ASSERT_TRUE(waitForStandInOutput("GET /payloads/")) << _standIn->output();
    ASSERT_TRUE(_service->signal(SIGKILL));
    EXPECT_EQ(_service->waitForExit(), 128 + SIGKILL);
    ASSERT_TRUE(page().waitFor("document.querySelector('#banner-service')", kPageWaitMilliseconds))
        << page().text();

    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_TRUE(page().waitFor("!document.querySelector('#banner-service')", kPageWaitMilliseconds))
        << page().text();
    EXPECT_FALSE(contains(listed(kBrush), " yes ")) << listed(kBrush);
    EXPECT_FALSE(exists(opt(kBrushFile)));
    ASSERT_TRUE(page().click(button(kBrush, "install"))) << page().error() << "\n"
                                                         << cardText(kBrush);
    EXPECT_TRUE(waitForState(kBrush, true)) << cardText(kBrush);
    EXPECT_EQ(readFile(opt(kBrushFile)), "Tarnby Sample Brush 1.0.0\n");
}

TEST_F(AppInstall, ADialogOpensAboveTheSignInPanelAndEscapeLeadsOut) {
    ASSERT_NO_FATAL_FAILURE(startStandIn());
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(installHelper());
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(page().click("#sign-in")) << page().error() << "\n" << page().text();
    page().useView(kIdentityPages);
    ASSERT_TRUE(page().waitFor("document.querySelector('#email')", kPageWaitMilliseconds))
        << page().error() << "\n"
        << app().log();

    // A web page's install link arrives while the panel is open.
    page().useView("");
    const std::unique_ptr<ZT::test::ChildProgram> second =
        app().startAnother({"qvapp://localhost/install?id=com.tarnby.clip"});
    ASSERT_TRUE(second);
    const ZT::test::ProgramResult handedOver = second->wait();
    EXPECT_TRUE(handedOver.exited(0)) << handedOver.out << handedOver.err;
    ASSERT_TRUE(page().waitFor("document.querySelector('#dialog-yes')", kPageWaitMilliseconds))
        << page().text() << logs();
    // The login view steps aside: the question is what the person sees.
    page().useView(kIdentityPages);
    EXPECT_TRUE(page().waitFor("document.visibilityState === 'hidden'", kPageWaitMilliseconds))
        << page().error();
    page().useView("");
    screenshot("app-dialog-over-sign-in.png");

    // Escape answers no and brings the panel back; a second Escape closes the panel.
    ZT::test::AppProcess::Window window;
    ASSERT_TRUE(app().waitForWindow("Veltro App", window));
    ASSERT_TRUE(app().pressKey(window, "Escape"));
    ASSERT_TRUE(page().waitFor("!document.querySelector('#dialog-yes')", kPageWaitMilliseconds))
        << page().text();
    page().useView(kIdentityPages);
    EXPECT_TRUE(page().waitFor("document.visibilityState === 'visible'", kPageWaitMilliseconds))
        << page().error();
    page().useView("");
    ASSERT_TRUE(app().pressKey(window, "Escape"));
    EXPECT_TRUE(page().waitFor("document.querySelector('#signin-panel').hidden",
                               kPageWaitMilliseconds))
        << page().text();
    EXPECT_FALSE(contains(_standIn->output(), "GET /payloads/")) << _standIn->output();
}

TEST_F(AppInstall, APageOfAnotherOriginInTheWindowCannotReachTheBridge) {
    // The foreign page is still in the window when the test ends the application.
    ASSERT_NO_FATAL_FAILURE(answerCloseWithin(kCloseAnswerMilliseconds));
    ASSERT_NO_FATAL_FAILURE(startSystemWithApp());
    // A page elsewhere that tries every road into the application: the script messages and the
    // application's own scheme, each asking for an install.
    static const char kForeignPage[] = R"(<!DOCTYPE html><html><body><p>elsewhere</p><script>
var install = JSON.stringify({action: 'install', type: 'product', params: {},
                              item: {identifier: 'com.tarnby.atlas', version: '1.1.0'}});
window.attempts = {bridge: typeof sx_api, handlers: [], scheme: 'pending', done: false};
var handlers = (window.webkit && window.webkit.messageHandlers) || {};
['sx_api', 'sx_log'].forEach(function (name) {
  try {
    handlers[name].postMessage(JSON.stringify({path: '/sx_api/action/install', method: 'POST',
                                               data: install}));
    attempts.handlers.push(name + ' posted');
  } catch (e) {
    attempts.handlers.push(name + ' ' + e.name);
  }
});
fetch('sxtp://localhost/sx_api/action/install', {method: 'POST', body: install})
  .then(function (r) { attempts.scheme = 'status ' + r.status; },
        function () { attempts.scheme = 'refused'; })
  .then(function () { attempts.done = true; });
</script></body></html>)";
    ZT::test::HttpTestServer elsewhere;
    ZT::test::HttpTestResponse served = ZT::test::HttpTestResponse::Text(200, kForeignPage);
    served.headers.emplace_back("Content-Type", "text/html");
    elsewhere.on("/elsewhere.html", served);
    elsewhere.start();

    // The window's page is sent elsewhere, as a link or a redirect would.
    page().run("location.href = " + RemotePageDriver::literal(elsewhere.url("/elsewhere.html")) +
               "; return true;");
    page().useView(elsewhere.baseUrl());
    ASSERT_TRUE(page().waitFor("window.attempts && window.attempts.done", kPageWaitMilliseconds))
        << page().error();
    const std::string attempts = page().run("return window.attempts;");
    EXPECT_TRUE(contains(attempts, R"("bridge":"undefined")")) << attempts;
    EXPECT_FALSE(contains(attempts, R"("scheme":"status 200")")) << attempts;
    EXPECT_TRUE(app().waitForLog("from a page outside the application")) << logs();

    // Nothing of it reached the service: no download, no task, no files.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(contains(_standIn->output(), "GET /payloads/")) << _standIn->output();
    EXPECT_FALSE(contains(ZT::test::ServiceProcess::serviceLog(), "deploy content:"));
    EXPECT_FALSE(exists(opt(kAtlasFolder)));
    elsewhere.stop();
}

// The window's main thread and its bridge are not blocked by an install: the page is answered
// while the payload comes (slowly, its progress flowing to the page) and while the install is
// held at the service's hold point after the download, before the payload is checked.
TEST_F(AppInstall, TheWindowAnswersWhileALongInstallRuns) {
    const std::string holds = ZT::test::TestRoot::makeFolder("holds");
    const std::string hold = holds + "/verify";
    const std::string held = hold + ZT::HoldPoint::kHeldSuffix;
    std::ofstream(hold).close();
    ASSERT_EQ(::setenv(ZT::HoldPoint::kFolderVariable, holds.c_str(), 1), 0);
    startSystemWithApp({"slow-downloads"});
    ::unsetenv(ZT::HoldPoint::kFolderVariable);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(page().click(button(kAtlas, "install"))) << page().error();
    ASSERT_TRUE(waitForStandInOutput("GET /payloads/")) << _standIn->output();
    const int duringDownload = pingMilliseconds();
    EXPECT_GE(duringDownload, 0);
    EXPECT_LE(duringDownload, kPingGuardMilliseconds);

    ASSERT_TRUE(ZT::test::Eventually([&] { return exists(held); },
                                     std::chrono::milliseconds(kPageWaitMilliseconds)))
        << "the install never reached its hold\n"
        << logs();
    for (int i = 0; i < kPingsWhileHeld; ++i) {
        const int took = pingMilliseconds();
        EXPECT_GE(took, 0) << "ping " << i;
        EXPECT_LE(took, kPingGuardMilliseconds) << "ping " << i;
    }
    // Every answer above came while the install was held, its task still shown as running.
    EXPECT_TRUE(exists(held));
    EXPECT_EQ(page().run("return !!document.querySelector(" +
                         RemotePageDriver::literal(card(kAtlas) + " .progress") + ");"),
              "true");

    std::filesystem::remove(hold);
    EXPECT_TRUE(waitForState(kAtlas, true)) << cardText(kAtlas);
}

// Where two reads of a region of `width` pixels differ: how many pixels, and their bounds.
std::string differences(const std::vector<ZT::test::AppProcess::Pixel>& a,
                        const std::vector<ZT::test::AppProcess::Pixel>& b, int width = 320) {
    if (a.size() != b.size()) {
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    }
    size_t count = 0;
    int left = width, top = -1, right = -1, bottom = -1;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].red == b[i].red && a[i].green == b[i].green && a[i].blue == b[i].blue) {
            continue;
        }
        const int x = static_cast<int>(i % static_cast<size_t>(width));
        const int y = static_cast<int>(i / static_cast<size_t>(width));
        ++count;
        left = std::min(left, x);
        right = std::max(right, x);
        top = top < 0 ? y : top;
        bottom = y;
    }
    return std::to_string(count) + " pixels in x " + std::to_string(left) + ".." +
           std::to_string(right) + ", y " + std::to_string(top) + ".." + std::to_string(bottom);
}

// A menu of the menu bar, closed, leaves the page under it as it was, with the pointer still
// on the bar (no pointer passing over the page to make it paint).
TEST_F(AppInstall, AClosedMenuOfTheMenuBarLeavesThePageAsItWas) {
    ASSERT_NO_FATAL_FAILURE(startSystemWithApp());
    ASSERT_TRUE(
        page().waitFor("document.querySelector(" + RemotePageDriver::literal(card(kClip)) + ")",
                       kPageWaitMilliseconds));
    ZT::test::AppProcess::Window main;
    ASSERT_TRUE(app().waitForWindow("Veltro App", main));
    using Pixels = std::vector<ZT::test::AppProcess::Pixel>;
    const auto same = [](const Pixels& a, const Pixels& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i].red != b[i].red || a[i].green != b[i].green || a[i].blue != b[i].blue) {
                return false;
            }
        }
        return true;
    };
    // The top of the page below the bar, where the first menu drops (the products' cards below
    // it draw their pictures on their own time).
    const int left = main.x;
    const int top = main.y + 40;
    const int width = std::min(main.width, 320);
    const int height = 80;
    const auto region = [&] { return app().pixels(left, top, width, height); };
    const auto waitFor = [&](const std::function<bool(const Pixels&)>& condition, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (condition(region())) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    // The page drawn and at rest: two reads a while apart agree, and they are not of one colour
    // (a window not painted yet is one grey on a busy machine).
    const auto drawn = [&](const Pixels& pixels) {
        return std::any_of(pixels.begin(), pixels.end(), [&](const ZT::test::AppProcess::Pixel& p) {
            return !same({p}, {pixels.front()});
        });
    };
    Pixels before = region();
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(waitFor(
        [&](const Pixels& now) {
            const bool settled = drawn(now) && same(now, before);
            before = now;
            return settled;
        },
        kPageWaitMilliseconds));

    screenshot("app-menu-before.png");
    // The bar's first menu opens over the page; a click on the bar beside the menus closes it.
    const int barY = main.y + 10;
    ASSERT_TRUE(app().clickAt(main.x + 20, barY));
    Pixels open;
    ASSERT_TRUE(waitFor(
        [&](const Pixels& now) {
            open = now;
            return !same(now, before);
        },
        10000))
        << "no menu opened over the page";
    screenshot("app-menu-open.png");
    // What the menu covered; the rest of the page may change meanwhile.
    std::vector<size_t> covered;
    for (size_t i = 0; i < open.size(); ++i) {
        if (!same({open[i]}, {before[i]})) {
            covered.push_back(i);
        }
    }
    ASSERT_TRUE(app().clickAt(main.x + main.width - 40, barY));
    Pixels after;
    const auto uncovered = [&](const Pixels& now) {
        after = now;
        for (const size_t i : covered) {
            if (i >= now.size() || !same({now[i]}, {before[i]})) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(waitFor(uncovered, 10000))
        << "the place of the closed menu was not painted again: " << differences(before, after, width);
    screenshot("app-menu-closed.png");
}

}  // namespace app_end_to_end
}  // namespace
