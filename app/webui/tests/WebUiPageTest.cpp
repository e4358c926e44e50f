/*
 * Drives the application's web page against a scripted backend and checks both what the page shows
 * and what it asks of the application. A test sets the reply for a path, starts the page and waits
 * until the product list is drawn. It then acts on the page through clicks, posted events or calls
 * on the controller, and compares the DOM and the recorded request bodies. Replies, flags and
 * stored preferences have to be in place before start(), because the page fetches and reads them
 * while it loads. The page answers asynchronously, so a change is waited for first and plain reads
 * follow once it has shown.
 */
#include "app/webui/tests/WebUiPageFixture.h"

#include <ctime>
#include <string>
#include <vector>

#include "testing/LogCapture.h"

// The leak check reads the toolkit's suppressions from a file (this program exports no symbols
// of its archives, see CMakeLists.txt).
extern "C" const char* __lsan_default_options() {
    // The leak checker's runtime looks this function up by its exact C name, hence extern "C". The
    // macro has to expand to a string literal, since it is joined to "suppressions=" at compile
    // time.
    return "suppressions=" TARNBY_LSAN_SUPPRESSIONS;
}

namespace {

using namespace webui_test;

// Checks the list in the order a person meets it: groups, cards, names, the update line, then the
// filter. The heading "Other products" is the page's own text, while the two suite names come from
// the catalogue.
TEST_F(WebUiPage, GroupsTheProductsBySuiteAndShowsNamesAsText) {
    backend.setReply("products", {0, kProducts});
    // An ASSERT inside a helper leaves only that helper. This macro carries the failure up and
    // ends the test here, so that the lines below do not work on a page that did not start.
    ASSERT_NO_FATAL_FAILURE(start());
    // The list arrives after the page has loaded, so this wait has to come before the plain reads
    // below. Without it they could run against an empty document.
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.suite').length === 3")) << page->error();
    // evaluate() hands back the value as JSON text. A string therefore keeps its quotes in the
    // expected value, a list has no spaces after its commas, and the number 0 is compared as "0".
    EXPECT_EQ(page->evaluate("Array.from(document.querySelectorAll('.suite-name'))"
                             ".map(function (e) { return e.textContent; })"),
              R"(["Suite A","Suite B","Other products"])");
    EXPECT_EQ(page->evaluate("Array.from(document.querySelectorAll('.suite'))"
                             ".map(function (s) { return s.querySelectorAll('.card').length; })"),
              "[1,1,1]");
    // Markup in a name is shown as it stands and makes no element.
    EXPECT_EQ(page->evaluate("document.querySelector('[data-identifier=\"com.t.loose\"] "
                             ".card-name').textContent"),
              R"("<b>Loose</b><img src=x>")");
    // Counts the elements inside all card names. Had the name been parsed as markup, its b and img
    // tags would be found here and the count would be 2.
    EXPECT_EQ(page->evaluate("document.querySelectorAll('.card-name *').length"), "0");
    // This product is installed as 2.1 and the catalogue offers 2.2, so its card names the newer
    // version next to the installed one.
    EXPECT_EQ(page->evaluate("document.querySelector('[data-identifier=\"com.t.p2\"] "
                             ".card-update').textContent"),
              R"("Update available: 2.2")");
    // The filter keeps the installed product only.
    ASSERT_TRUE(page->click("button[data-filter=\"installed\"]")) << page->error();
    // The filter redraws the list, so the count is waited for: 3 cards become 1, and "all" brings
    // back 3. The way back shows that filtering hides cards without dropping products from the
    // page's data.
    EXPECT_TRUE(page->waitFor("document.querySelectorAll('.card').length === 1")) << page->error();
    ASSERT_TRUE(page->click("button[data-filter=\"all\"]")) << page->error();
    EXPECT_TRUE(page->waitFor("document.querySelectorAll('.card').length === 3")) << page->error();
    // The page answers the close check at once while no task runs.
    EXPECT_EQ(page->evaluate("sx_api.closeHandler.handler()"), "true");
    screenshot("webui-products.png");
}

// A card not installed shows the release its Install would bring, not the catalogue's version;
// the page asks for one product's releases at a time, so that an Install finds the application
// free while the web services are slow to answer.
TEST_F(WebUiPage, ACardShowsTheReleaseItsInstallWouldBring) {
    backend.setReply("products", {0, kProducts});
    backend.setReply("action/productPackages",
                     {0, R"({"status": "valid", "payload": {"versions": [{"version": "1.1"}]}})"});
    backend.setReply("action/install", {0, R"({"status": 200, "taskId": 8})"});
    // Held before start(), because the page asks for releases on its own as soon as the list is
    // shown. A held request is recorded on arrival but stays unanswered, which gives the test time
    // to look at the card in between.
    backend.hold("action/productPackages");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.suite').length === 3")) << page->error();
    ASSERT_TRUE(backend.waitForRequest("action/productPackages"));
    // Until the answer, no version: the catalogue's 1.2 is not what Install would bring. Its line
    // is kept, so that the button under it stays where it is when the answer comes.
    const std::string version =
        "document.querySelector('[data-identifier=\"com.t.p1\"] .card-version').textContent";
    // The version line may hold blank text to keep its height, so the text is trimmed before it is
    // compared with nothing.
    EXPECT_EQ(page->evaluate(version + ".trim()"), "\"\"");
    // The position is measured on another card's button, because the Install button of com.t.p1
    // gives way to a progress display once it is pressed and could not be compared afterwards.
    const std::string looseInstallTop =
        "document.querySelector('[data-identifier=\"com.t.loose\"] "
        "button[data-action=\"install\"]').getBoundingClientRect().top";
    ASSERT_TRUE(page->click("[data-identifier=\"com.t.p1\"] button[data-action=\"install\"]"))
        << page->error();
    // The install request arrives while the releases request is still unanswered. This is the
    // point of asking for one product at a time: a slow web service does not keep the person's
    // request waiting.
    ASSERT_TRUE(backend.waitForRequest("action/install"));
    // Two products are not installed, yet one request is out. The second is sent after the first
    // has been answered.
    EXPECT_EQ(backend.bodies("action/productPackages").size(), 1u);
    ASSERT_TRUE(page->waitFor("document.querySelector('[data-identifier=\"com.t.p1\"] "
                              ".progress-label') !== null"))
        << page->error();
    // Measured after the progress display has appeared, since swapping the button for it may
    // itself move the cards. What is compared later is then the effect of the version text alone.
    const std::string topBefore = page->evaluate(looseInstallTop);

    // After the release the second product's request is answered without another release, so both
    // cards can show the version from the same reply.
    backend.releaseHeld("action/productPackages");
    // Both products not installed were asked about, one after the other.
    ASSERT_TRUE(backend.waitForRequest("action/productPackages", 2));
    std::vector<std::string> asked;
    for (const std::string& body : backend.bodies("action/productPackages")) {
        asked.push_back(parse(body)["productId"].GetString());
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"com.t.p1", "com.t.loose"}));
    EXPECT_TRUE(page->waitFor(version + " === 'Version 1.1'")) << page->evaluate(version);
    EXPECT_TRUE(page->waitFor("document.querySelector('[data-identifier=\"com.t.loose\"] "
                              ".card-version').textContent === 'Version 1.1'"))
        << page->error();
    // Both values are JSON text of the same number, so this is an exact comparison: the button may
    // not move by a fraction of a pixel when the versions appear.
    EXPECT_EQ(page->evaluate(looseInstallTop), topBefore);
    // An installed product shows its own version.
    EXPECT_EQ(page->evaluate("document.querySelector('[data-identifier=\"com.t.p2\"] "
                             ".card-version').textContent"),
              "\"Version 2.1\"");
}

// Follows one install from click to finished product: request, progress, close question, cancel,
// installer launch, completion. The events are tied to the install by the task id 42 from the
// reply, so the steps depend on one another and their order matters.
TEST_F(WebUiPage, InstallFollowsTheTaskThroughItsEvents) {
    backend.setReply("products", {0, kProducts});
    backend.setReply("action/install",
                     {0, R"({"status": 200, "message": "submitted", "taskId": 42})"});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.card').length === 3")) << page->error();
    // Posted before the click, because the page puts the stream id it was last given into its
    // install request. The 17 here is the 17 expected in the request body below.
    post("tessel.eventstream.connected",
         R"({"tesselVersion": "2024.0.0", "eventStreamRequestId": 17})");

    ASSERT_TRUE(page->click("[data-identifier=\"com.t.p1\"] button[data-action=\"install\"]"))
        << page->error();
    ASSERT_TRUE(backend.waitForRequest("action/install"));
    const rapidjson::Document install = parse(backend.bodies("action/install")[0]);
    EXPECT_EQ(install["eventStreamRequestId"].GetInt(), 17);
    EXPECT_STREQ(install["item"]["identifier"].GetString(), "com.t.p1");
    EXPECT_STREQ(install["type"].GetString(), "product");

    // The progress label appears once the page has the reply and so knows that its task is 42.
    // Events posted after this point can be matched by id straight away.
    ASSERT_TRUE(page->waitFor("document.querySelector('.progress-label') !== null"))
        << page->error();
    // Events of other tasks and mistyped ones change nothing.
    post("tessel.activity.progress", R"({"task": {"taskId": 41, "percentComplete": 0.9}})");
    // The id is the text "42" and not the number 42. The page compares type as well as value, so
    // this event does not belong to its task.
    post("tessel.activity.progress", R"({"task": {"taskId": "42", "percentComplete": 0.9}})");
    post("tessel.activity.progress",
         R"({"task": {"taskId": 42, "percentComplete": 0.4, "currentStage": "download"},
             "activity": []})");
    // percentComplete is a fraction of one: 0.4 gives the label "40 %", with a space, and a bar
    // width of "40%", without one, as CSS requires.
    ASSERT_TRUE(page->waitFor("document.querySelector('.progress-label').textContent === '40 %'"))
        << page->error();
    EXPECT_EQ(page->evaluate("document.querySelector('.progress-fill').style.width"), "\"40%\"");
    screenshot("webui-install-progress.png");

    // Closing now asks; the user stays.
    EXPECT_EQ(page->evaluate("typeof sx_api.closeHandler.handler().then"), "\"function\"");
    ASSERT_TRUE(page->waitFor("document.getElementById('dialog-no') !== null")) << page->error();
    ASSERT_TRUE(page->click("#dialog-no")) << page->error();
    ASSERT_TRUE(page->waitFor("document.getElementById('dialog-no') === null")) << page->error();

    ASSERT_TRUE(page->click("[data-identifier=\"com.t.p1\"] button[data-action=\"cancel\"]"))
        << page->error();
    // Cancelling sends a request and does not make the page forget the task. The events for task
    // 42 posted further down are still followed, since the service decides how the task ends.
    ASSERT_TRUE(backend.waitForRequest("action/cancel"));
    const rapidjson::Document cancel = parse(backend.bodies("action/cancel")[0]);
    // The ids travel as a list even for a single task, and as numbers. Type and size are asserted
    // first, because reading an element of something that is not a list would stop the whole
    // program.
    ASSERT_TRUE(cancel["taskIds"].IsArray());
    ASSERT_EQ(cancel["taskIds"].Size(), 1u);
    EXPECT_EQ(cancel["taskIds"][0].GetInt(), 42);

    post("tessel.deploy.installer.ready",
         R"({"identifier": "com.t.p1", "pathToInstaller": "/tmp/pkgs/Install.app",
             "workflow": "hlc", "task": {"taskId": 42}})");
    // The installer is started by the page and not by the service: it takes the identifier and the
    // path from the event and sends them back in a request of its own.
    ASSERT_TRUE(backend.waitForRequest("action/launchinstaller"));
    const rapidjson::Document launch = parse(backend.bodies("action/launchinstaller")[0]);
    EXPECT_STREQ(launch["identifier"].GetString(), "com.t.p1");
    EXPECT_STREQ(launch["pathToInstaller"].GetString(), "/tmp/pkgs/Install.app");

    // Completion reloads the list, which now has the product installed.
    std::string installed = kProducts;
    const std::string before = R"("suite_identifier": "com.t.suite.a", "install_state": "-1")";
    // The text in before has to occur in kProducts exactly as written, spaces included. If it did
    // not, find() would return npos and replace() would throw. The change turns the state of the
    // first suite's product from "-1" to "1".
    installed.replace(installed.find(before), before.size(),
                      R"("suite_identifier": "com.t.suite.a", "install_state": "1")");
    // Set before the completion is posted, because that event makes the page fetch the list at
    // once. The other way round it could still get the old list and go on showing the product as
    // not installed.
    backend.setReply("products", {0, installed});
    post("tessel.activity.completed", R"({"task": {"taskId": 42}, "activity": []})");
    EXPECT_TRUE(
        page->waitFor("document.querySelector('[data-identifier=\"com.t.p1\"] "
                      ".card-state').textContent === 'Installed'"))
        << page->error();
    // With the task ended nothing stands in the way of closing, so the handler is back to a plain
    // true and opens no dialog.
    EXPECT_EQ(page->evaluate("sx_api.closeHandler.handler()"), "true");
}

// A short task can report its steps, even its end, before the answer to its start reaches the
// page (seen under load: the installer-ready event came first and the product never installed).
TEST_F(WebUiPage, EventsOfATaskThatComeBeforeItsStartIsAnsweredAreKept) {
    backend.setReply("products", {0, kProducts});
    backend.setReply("action/install", {0, R"({"status": 200, "taskId": 42})"});
    // Holding the reply keeps the page in the state where it has asked for an install but does not
    // yet know the id of its task.
    backend.hold("action/install");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.card').length === 3")) << page->error();
    ASSERT_TRUE(page->click("[data-identifier=\"com.t.p1\"] button[data-action=\"install\"]"))
        << page->error();
    ASSERT_TRUE(backend.waitForRequest("action/install"));

    // At this moment the page cannot tell whether task 42 is its own. It has to keep such events
    // and sort them out when the reply brings the id.
    post("tessel.activity.progress", R"({"task": {"taskId": 42, "percentComplete": 0.5}})");
    post("tessel.deploy.installer.ready",
         R"({"identifier": "com.t.p1", "pathToInstaller": "/tmp/pkgs/Install.app",
             "task": {"taskId": 42}})");
    // Another task's events, while the start waits, are not taken for this one.
    post("tessel.deploy.installer.ready",
         R"({"identifier": "x", "pathToInstaller": "/x", "task": {"taskId": 43}})");
    post("tessel.activity.error", R"({"task": {"taskId": 43}, "error": {"type": "x"}})");
    // The reply names task 42. The page now takes up the kept events with that id and drops those
    // of task 43, whose error would otherwise have ended the install.
    backend.releaseHeld("action/install");

    ASSERT_TRUE(backend.waitForRequest("action/launchinstaller")) << page->error();
    const rapidjson::Document launch = parse(backend.bodies("action/launchinstaller")[0]);
    EXPECT_STREQ(launch["pathToInstaller"].GetString(), "/tmp/pkgs/Install.app");
    // The progress of 0.5 was posted before the reply and is not posted again, so a label of "50
    // %" can come from the kept event alone.
    EXPECT_TRUE(page->waitFor("document.querySelector('.progress-label') !== null && "
                              "document.querySelector('.progress-label').textContent === '50 %'"))
        << page->error();

    // The task ends; then a second start, whose task ends before the answer comes: it ends on
    // the page too (its completion reloads the list), and nothing of task 43 was ever taken up.
    post("tessel.activity.completed", R"({"task": {"taskId": 42}, "activity": []})");
    ASSERT_TRUE(page->waitFor("document.querySelector('.progress') === null")) << page->error();
    // The products reply was left unchanged, so the reloaded list still has the product as not
    // installed and its Install button comes back. The second start needs that button.
    ASSERT_TRUE(page->waitFor("document.querySelector('[data-identifier=\"com.t.p1\"] "
                              "button[data-action=\"install\"]') !== null"))
        << page->error();
    // Held again for the second start, since the earlier release let replies through. The hold has
    // to stand before the click, or the reply could arrive ahead of the completion event.
    backend.hold("action/install");
    backend.setReply("action/install", {0, R"({"status": 200, "taskId": 44})"});
    ASSERT_TRUE(page->click("[data-identifier=\"com.t.p1\"] button[data-action=\"install\"]"))
        << page->error();
    ASSERT_TRUE(backend.waitForRequest("action/install", 2));
    post("tessel.activity.completed", R"({"task": {"taskId": 44}, "activity": []})");
    // Counted while the reply is still held. The page cannot connect task 44 with its install yet,
    // so the reload that its completion causes is not in this number. Counting after the release
    // could include it, and the wait for one more would then run out.
    const size_t listings = backend.bodies("products").size();
    backend.releaseHeld("action/install");
    ASSERT_TRUE(backend.waitForRequest("products", listings + 1)) << page->error();
    EXPECT_TRUE(page->waitFor("document.querySelector('.progress') === null")) << page->error();
    // One launch in total, the one for task 42. Task 44 ended without an installer event, and the
    // installer of task 43 was not started.
    EXPECT_EQ(backend.bodies("action/launchinstaller").size(), 1u);
}

TEST_F(WebUiPage, AnInstallerThatCannotStartShowsAnError) {
    backend.setReply("products", {0, kProducts});
    backend.setReply("action/install", {0, R"({"status": 200, "taskId": 7})"});
    // The install itself succeeds and the later launch is refused, so the error has to come from
    // the launch reply and not from the start of the task.
    backend.setReply("action/launchinstaller", {404, ""});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.card').length === 3")) << page->error();
    ASSERT_TRUE(page->click("[data-identifier=\"com.t.p1\"] button[data-action=\"install\"]"))
        << page->error();
    ASSERT_TRUE(backend.waitForRequest("action/install"));
    // Waits until the page knows its task is 7. An event posted earlier would be kept for later,
    // and this test is about events that can be judged at once.
    ASSERT_TRUE(page->waitFor("document.querySelector('.progress-label') !== null"))
        << page->error();
    // An installer of a task the page did not start is left alone.
    post("tessel.deploy.installer.ready",
         R"({"identifier": "x", "pathToInstaller": "/x", "task": {"taskId": 8}})");
    post("tessel.deploy.installer.ready",
         R"({"identifier": "com.t.p1", "pathToInstaller": "/gone", "task": {"taskId": 7}})");
    ASSERT_TRUE(backend.waitForRequest("action/launchinstaller"));
    EXPECT_TRUE(
        page->waitFor("document.querySelector('.notice-line') !== null && "
                      "document.querySelector('.notice-line').textContent === "
                      "'The installer could not be started.'"))
        << page->error();
    // The event for task 8 was posted before the one for task 7. Once the launch for 7 has been
    // refused and reported, a count of one shows that 8 was passed over and not merely late.
    EXPECT_EQ(backend.bodies("action/launchinstaller").size(), 1u);
}

// Two displays that come and go separately are checked here: the error view, which follows the
// product list's reply, and the service banner, which follows the service's events.
TEST_F(WebUiPage, AFailingServiceShowsTheErrorViewAndTheRepair) {
    backend.setReply("products", {500, ""});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.getElementById('error-view') !== null")) << page->error();
    EXPECT_EQ(page->evaluate("document.querySelector('#error-view p').textContent"),
              R"("The product list could not be loaded.")");
    // An event body without isServiceAvailable counts as the service being down and raises the
    // banner. The same event with that field set to true, further down, means something else.
    post("tessel.error.service-disconnected", "{}");
    ASSERT_TRUE(page->waitFor("document.getElementById('banner-service') !== null"))
        << page->error();
    screenshot("webui-service-down.png");
    ASSERT_TRUE(page->click("#banner-service button")) << page->error();
    EXPECT_TRUE(backend.waitForRequest("action/restartservice"));
    // Asking for the repair does not make the service answer: the banner stays, says so, and
    // the repair is not asked twice.
    EXPECT_TRUE(page->waitFor("document.querySelector('#banner-service span').textContent === "
                              "'Repairing Tarnby Service…' && "
                              "document.getElementById('banner-repair').disabled"))
        << page->error();
    // A service that answers while only the page's stream is gone is not shown as down.
    post("tessel.error.service-disconnected", R"({"isServiceAvailable": true})");
    // The condition is never true, so this runs the event loop for the full 200 milliseconds. When
    // nothing is meant to change there is nothing to wait for, and a fixed time gives the event a
    // chance to take effect.
    ZT::test::XvfbDisplay::pumpUntil([] { return false; }, 200);
    // The banner was raised by the earlier event and this one does not take it down. It goes when
    // the stream is connected again, which the next step posts.
    EXPECT_EQ(page->evaluate("document.getElementById('banner-service') !== null"), "true");
    post("tessel.eventstream.connected", R"({"eventStreamRequestId": 3})");
    EXPECT_TRUE(page->waitFor("document.getElementById('banner-service') === null"))
        << page->error();
    EXPECT_EQ(backend.bodies("action/restartservice").size(), 1u);

    // Try again, with the service back.
    backend.setReply("products", {0, kProducts});
    ASSERT_TRUE(page->click("#try-again")) << page->error();
    EXPECT_TRUE(page->waitFor("document.querySelectorAll('.suite').length === 3")) << page->error();
}

// Events redraw the page while a person may be pressing one of its buttons (a task's progress,
// each health check that finds the service still down): the button let go of is the one pressed,
// so the click goes through.
TEST_F(WebUiPage, AClickHeldWhileAnEventRedrawsThePageGoesThrough) {
    backend.setReply("products", {0, kProducts});
    backend.setReply("action/install", {0, R"({"status": 200, "taskId": 42})"});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.card').length === 3")) << page->error();
    ASSERT_TRUE(page->click("[data-identifier=\"com.t.p1\"] button[data-action=\"install\"]"))
        << page->error();
    ASSERT_TRUE(page->waitFor("document.querySelector('.progress-label') !== null"))
        << page->error();
    // The function passed to click() runs between press and release. It captures by reference
    // because it uses the fixture's page and post().
    ASSERT_TRUE(page->click("[data-identifier=\"com.t.p1\"] button[data-action=\"cancel\"]", [&] {
        post("tessel.activity.progress", R"({"task": {"taskId": 42, "percentComplete": 0.5}})");
        // The wait belongs inside the function: without it the release could come before the
        // redraw, and the click would go through without having been put to the test. EXPECT lets
        // the release still take place after a failure.
        EXPECT_TRUE(page->waitFor(
            "document.querySelector('.progress-label').textContent === '50 %'"))
            << page->error();
    })) << page->error();
    EXPECT_TRUE(backend.waitForRequest("action/cancel"));

    // The banner is raised before the listener below is added, so this first event is not counted
    // and the value 1 stands for the event posted during the press.
    post("tessel.error.service-disconnected", "{}");
    ASSERT_TRUE(page->waitFor("document.getElementById('banner-repair') !== null"))
        << page->error();
    // A listener after the page's own tells when the page has handled the event.
    page->evaluate("sx_api.notifier.addListener(function (type) {"
                   " if (type === 'tessel.error.service-disconnected') {"
                   " window.downSeen = (window.downSeen || 0) + 1; } }), true");
    ASSERT_TRUE(page->click("#banner-repair", [&] {
        // The next health check finds the service still down.
        post("tessel.error.service-disconnected", "{}");
        EXPECT_TRUE(page->waitFor("window.downSeen === 1")) << page->error();
    })) << page->error();
    // The request arriving is the proof that the click survived. The disabled button checked next
    // shows that the page also took it up.
    EXPECT_TRUE(backend.waitForRequest("action/restartservice"));
    EXPECT_TRUE(page->waitFor("document.getElementById('banner-repair').disabled"))
        << page->error();
}

// The service refuses product tasks before a sign-in: the card says what to do, not a status,
// and says it no longer once signed in.
TEST_F(WebUiPage, AnInstallRefusedBeforeSignInAsksForTheSignIn) {
    backend.setReply("products", {0, kProducts});
    backend.setReply("action/install", {500, ""});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.suite').length === 3")) << page->error();
    // When the card shows no error, querySelector gives null and the empty object takes its place,
    // so the expression yields undefined and does not throw. That is why undefined is the sign for
    // "no message" further down.
    const std::string failure =
        "(document.querySelector('[data-identifier=\"com.t.p1\"] .task-error') || {}).textContent";
    ASSERT_TRUE(page->click("[data-identifier=\"com.t.p1\"] button[data-action=\"install\"]"))
        << page->error();
    // The service answers 500 with no text. The page turns this into advice to sign in because it
    // knows that nobody is signed in.
    EXPECT_TRUE(page->waitFor(failure + " === 'Sign in to install, update or remove products.'"))
        << page->error();

    // Signed in, the request goes, and a refusal reads as the task not done, never a status.
    backend.setReply("auth/session", {0, R"({"email": "ann@example.com"})"});
    post("tessel.accounts.login", R"({"machineUser": "ann"})");
    ASSERT_TRUE(page->waitFor("document.getElementById('account-name') !== null"))
        << page->error();
    // The advice goes away by itself when the person signs in, before any new attempt. It would be
    // wrong from that moment on.
    EXPECT_TRUE(page->waitFor(failure + " === undefined")) << page->evaluate(failure);
    ASSERT_TRUE(page->click("[data-identifier=\"com.t.p1\"] button[data-action=\"install\"]"))
        << page->error();
    // The install reply is still the same 500. What differs is the session, so the same refusal
    // now reads as a task that failed.
    EXPECT_TRUE(page->waitFor(failure + " === 'The task did not finish. Try again.'"))
        << page->evaluate(failure);
    // A card whose task failed offers a retry button. An element counts as true, so the query
    // serves as the condition as it stands.
    EXPECT_TRUE(page->waitFor(
        "document.querySelector('[data-identifier=\"com.t.p1\"] button[data-action=\"retry\"]')"))
        << page->error();
}

TEST_F(WebUiPage, TheSecondLanguageChangesTheTexts) {
    backend.setReply("products", {0, kProducts});
    // The language is passed at the start, so the first texts drawn are already German and no
    // switch at run time is involved. The language test at the end covers the switch.
    ASSERT_NO_FATAL_FAILURE(start("de_DE"));
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.suite').length === 3")) << page->error();
    EXPECT_EQ(page->evaluate("document.querySelector('button[data-filter=\"all\"]').textContent"),
              "\"Alle\"");
    // The last group's heading is one of the page's own texts and is translated. The suite names
    // before it come from the catalogue and are not compared here.
    EXPECT_EQ(page->evaluate("Array.from(document.querySelectorAll('.suite-name')).pop()"
                             ".textContent"),
              "\"Weitere Produkte\"");
    EXPECT_EQ(headerButtonsOutside(), "[]");
    screenshot("webui-locale.png");
}

TEST_F(WebUiPage, TheAccountShowsItsNameOrElseItsAddress) {
    backend.setReply("products", {0, kProducts});
    // This record uses the key "email" and has no name. The one further down uses "useracct_email"
    // and "useracct_fullname", and the page has to read both forms.
    backend.setReply("auth/session", {0, R"({"email": "ann@example.com", "token": ""})"});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.getElementById('account-name') !== null"))
        << page->error();
    EXPECT_EQ(page->evaluate("document.getElementById('account-name').textContent"),
              "\"ann@example.com\"");
    EXPECT_EQ(headerButtonsOutside(), "[]");
    screenshot("webui-account-at-start.png");

    // The service's record with a name: the name shows, markup as text, the address on hover.
    backend.setReply("auth/session",
                     {0, R"({"useracct_email": "ann@example.com",
                             "useracct_fullname": " Ann <b>Example</b> "})"});
    post("tessel.accounts.login", R"({"machineUser": "ann"})");
    // The name is trimmed and then shown as text: " Ann <b>Example</b> " becomes "Ann
    // <b>Example</b>", with the tags readable and no bold type.
    ASSERT_TRUE(page->waitFor("document.getElementById('account-name').textContent === "
                              "'Ann <b>Example</b>'"))
        << page->error();
    // With a name on display the address moves to the title attribute, so that the person can
    // still tell which account is in use.
    EXPECT_EQ(page->evaluate("document.getElementById('account-name').title"),
              "\"ann@example.com\"");
    EXPECT_EQ(headerButtonsOutside(), "[]");
}

// A render that changes nothing keeps the header's buttons: a click whose press and release
// straddle it would otherwise be lost.
TEST_F(WebUiPage, ARenderThatChangesNothingKeepsTheButtons) {
    backend.setReply("products", {0, kProducts});
    // A refused session means signed out, which is what puts the sign-in button into the header.
    backend.setReply("auth/session", {401, ""});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.getElementById('sign-in') !== null")) << page->error();
    std::string json;
    // A button replaced by an identical one would still be found by its id, so looking it up again
    // proves nothing. The test keeps the first element itself and lets a MutationObserver count
    // how often a button with that id is taken out of the account area. Its callbacks run before
    // the browser turns to the next script, so the count is settled when it is read.
    ASSERT_TRUE(
        page->run("window.keptSignIn = document.getElementById('sign-in');"
                  "window.signInRemoved = 0;"
                  "new MutationObserver(function (records) {"
                  "  records.forEach(function (r) {"
                  "    Array.from(r.removedNodes).forEach(function (n) {"
                  "      if (n.id === 'sign-in') { window.signInRemoved++; } }); });"
                  "}).observe(document.querySelector('.account'), {childList: true});"
                  "true",
                  json))
        << page->error();
    // The session asked again, still signed out: the same button stays.
    post("tessel.accounts.login", R"({"machineUser": "ann"})");
    // The first session request was made at the start, the second by this login event. Waiting for
    // it makes sure that the signed-out session was really asked for again before the reply
    // changes.
    ASSERT_TRUE(backend.waitForRequest("auth/session", 2));
    backend.setReply("auth/session", {0, R"({"email": "ann@example.com"})"});
    post("tessel.accounts.login", R"({"machineUser": "ann", "email": "ann@example.com"})");
    ASSERT_TRUE(page->waitFor("document.getElementById('account-name') !== null")) << page->error();
    // Signed in: the account replaced the button once, and that was the first one shown.
    EXPECT_EQ(page->evaluate("window.signInRemoved"), "1");
    // The element kept at the beginning has left the document, so the one removal counted was that
    // of the original button and not of a later copy.
    EXPECT_EQ(page->evaluate("window.keptSignIn.isConnected"), "false");
    EXPECT_EQ(page->evaluate("document.getElementById('sign-in')"), "null");
}

// A flag whose answer is settled when it is made, so that a test can switch a view on or off
// without any stored settings.
class FixedFlag : public ZT::FeatureFlag {
  public:
    FixedFlag(const std::string& name, bool enabled) : FeatureFlag(name, name), _enabled(enabled) {}
    // The context is left unused on purpose: the answer may not depend on who asks or where.
    bool isEnabledFor(ZT::FeatureCheckContext&) override { return _enabled; }

  private:
    const bool _enabled;
};

// The flag's name is "webui." followed by the value in the button's data-view. One flag is off and
// one is on, which shows that the page reads them one by one and that registering a flag does not
// hide a view by itself.
TEST_F(WebUiPage, ADisabledFlagHidesItsViewAndOnlyThat) {
    backend.setReply("products", {0, kProducts});
    // Filled before start(), as with the replies. Tests that leave flags alone still find the
    // release notes button, so a view without a flag is shown.
    flags = new ZT::FeatureFlags();
    flags->registerFlag(RefPtr<ZT::FeatureFlag>(new FixedFlag("webui.releaseNotes", false)));
    flags->registerFlag(RefPtr<ZT::FeatureFlag>(new FixedFlag("webui.reportProblem", true)));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.suite').length === 3")) << page->error();
    EXPECT_EQ(page->evaluate("document.querySelector('[data-view=\"releaseNotes\"]') === null"),
              "true");
    EXPECT_EQ(page->evaluate("document.querySelector('[data-view=\"reportProblem\"]') !== null"),
              "true");
}

TEST_F(WebUiPage, ThePageLoadsOnlyItsOwnContentAndLogsPolicyViolations) {
    // Created before start(), because the messages about the first page are written while it loads
    // and a later capture would miss them.
    ZT::test::LogCapture console("UI");
    backend.setReply("products", {0, kProducts});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.suite').length === 3")) << page->error();
    EXPECT_EQ(page->evaluate("location.protocol"), "\"sxtp:\"");
    // The browser keeps an entry for the resources the page loaded. Entries with the application's
    // own scheme are filtered out and the names of the rest are listed, so a failure shows which
    // address was loaded.
    EXPECT_EQ(page->evaluate("performance.getEntriesByType('resource').filter(function (e) {"
                             " return e.name.indexOf('sxtp:') !== 0; }).map(function (e) {"
                             " return e.name; })"),
              "[]");
    EXPECT_TRUE(console.contains("first page ready")) << console.text();
    // Also needed for the step below: the log has to be free of violations at this point, so that
    // one found later comes from the script added there.
    EXPECT_FALSE(console.contains("CSP violation")) << console.text();

    // An inline script is refused, and the refusal reaches the log.
    std::string json;
    // A script element filled with text would run as soon as it is put into the document. The
    // page's policy has to stop it, and the flag it would set shows whether it did.
    ASSERT_TRUE(
        page->run("var s = document.createElement('script');"
                  "s.textContent = 'window.inlineRan = true;';"
                  "document.body.appendChild(s); true",
                  json))
        << page->error();
    // The refusal travels from the page to the application's log and takes a moment, so the event
    // loop is kept running until the message is there or the time is up.
    EXPECT_TRUE(ZT::test::XvfbDisplay::pumpUntil([&] { return console.contains("CSP violation"); },
                                                 kWaitMilliseconds))
        << console.text();
    EXPECT_EQ(page->evaluate("window.inlineRan === undefined"), "true");
}

// Foreign content the page could be led to open: frames of data:, blob: and srcdoc content,
// and windows of data: and blob: addresses. Each would try the application's scheme with an
// Origin (a POST) and without one (an image's GET), and the script-message handlers. None of it
// runs beside the page, so nothing reaches the application's API.
TEST_F(WebUiPage, ForeignFramesAndWindowsReachNoNativeApi) {
    ZT::test::LogCapture console("UI");
    backend.setReply("products", {0, kProducts});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.suite').length === 3")) << page->error();
    // The script sets attackRan first, so that a run can be seen from outside even if everything
    // after it fails. The later steps swallow their errors to let the next one have its turn.
    static const char kAttack[] =
        "<script>window.attackRan = true;"
        "fetch('sxtp://localhost/sx_api/action/install', {method: 'POST', body: '{}'})"
        ".catch(function () {});"
        "new Image().src = 'sxtp://localhost/sx_api/action/install';"
        "try { webkit.messageHandlers.sx_api.postMessage("
        "'{\"path\": \"/sx_api/action/install\", \"method\": \"POST\"}'); } catch (e) {}"
        "</script>";
    std::string json;
    // The same markup is opened in five ways: frames with a data: address, a blob: address and
    // srcdoc, and windows with a data: and a blob: address. The srcdoc frame and both windows are
    // kept in variables, because they are looked at afterwards.
    ASSERT_TRUE(page->run(
        // A template literal: the markup holds quotes of both kinds but no backquote.
        std::string("var html = `") + kAttack + "`;"
        "function frame(set) { var f = document.createElement('iframe'); set(f);"
        "  document.body.appendChild(f); return f; }"
        "frame(function (f) { f.src = 'data:text/html,' + encodeURIComponent(html); });"
        "frame(function (f) { f.src = URL.createObjectURL(new Blob([html], {type: 'text/html'})); });"
        "window.srcdocLoaded = false;"
        "window.srcdocFrame = frame(function (f) { f.onload = function () {"
        "  window.srcdocLoaded = true; }; f.srcdoc = html; });"
        "window.dataWindow = window.open('data:text/html,' + encodeURIComponent(html));"
        "window.blobWindow = window.open(URL.createObjectURL(new Blob([html], {type: 'text/html'})));"
        "true",
        json))
        << page->error();
    // The page's policy refuses both frames of other addresses, and says so.
    EXPECT_TRUE(ZT::test::XvfbDisplay::pumpUntil(
        [&] {
            // Counts the refusals in the whole log text on each round, moving on one character
            // after a match. One is due for the data: frame and one for the blob: frame, so a
            // single message is not enough.
            const std::string text = console.text();
            size_t refused = 0;
            for (size_t at = text.find("CSP violation: frame-src"); at != std::string::npos;
                 at = text.find("CSP violation: frame-src", at + 1)) {
                ++refused;
            }
            return refused >= 2;
        },
        kWaitMilliseconds))
        << console.text();
    // The srcdoc frame loads with the page's own policy: its script never runs.
    ASSERT_TRUE(page->waitFor("window.srcdocLoaded === true")) << page->error();
    // A srcdoc frame shares the page's origin, so the page may look into its window. That is not
    // possible for a data: frame, which is why those are judged by the log.
    EXPECT_EQ(page->evaluate("window.srcdocFrame.contentWindow.attackRan === undefined"), "true");
    // No window opens for the page's scripts.
    EXPECT_EQ(page->evaluate("window.dataWindow === null && window.blobWindow === null"), "true");
    // Looks at the result from the application's side: however the requests were tried, none for
    // an install was recorded.
    EXPECT_TRUE(backend.bodies("action/install").empty());
}

TEST_F(WebUiPage, SignInShowsTheHostOverThePanelUntilTheAccountSignsIn) {
    ASSERT_TRUE(openSignIn());
    // Requests to the view host are recorded under path and method, so showing it (POST) and
    // changing it (UPDATE) are counted separately. The index 0 is the first time it is shown.
    const rapidjson::Document shown = parse(backend.bodies("viewhost POST")[0]);
    EXPECT_STREQ(shown["identifier"].GetString(), "zta.login");
    // The page lays out an empty panel and the native view is placed over it. The panel's edges
    // are rounded here because the placement is sent in whole pixels.
    const std::string panel = page->evaluate(
        "(function () { var r = document.getElementById('signin-panel').getBoundingClientRect();"
        " return [Math.round(r.left), Math.round(r.top), Math.round(r.width),"
        " Math.round(r.height)]; })()");
    const rapidjson::Value& placement = shown["placement"];
    // Builds the same "[x,y,w,h]" text that evaluate() returns, without spaces, so that one
    // comparison covers all four values and a failure prints them together.
    EXPECT_EQ("[" + std::to_string(placement["x"].GetInt()) + "," +
                  std::to_string(placement["y"].GetInt()) + "," +
                  std::to_string(placement["w"].GetInt()) + "," +
                  std::to_string(placement["h"].GetInt()) + "]",
              panel);
    // A panel that was not laid out would have width 0, and a placement of 0 would agree with it.
    // This rules that case out.
    EXPECT_GT(placement["w"].GetInt(), 0);
    screenshot("webui-signin-panel.png");

    // Cancel hides the host and ends the sign-in in progress.
    ASSERT_TRUE(page->click("#signin-cancel")) << page->error();
    ASSERT_TRUE(backend.waitForRequest("viewhost UPDATE"));
    const rapidjson::Document ended = parse(backend.bodies("viewhost UPDATE")[0]);
    EXPECT_TRUE(ended["hidden"].GetBool());
    // The missing keepSession is what tells giving up from stepping aside. A dialog over the panel
    // hides the view too, but sends keepSession as true.
    EXPECT_FALSE(ended.HasMember("keepSession"));
    EXPECT_TRUE(backend.waitForRequest("action/refreshLoginPage"));

    // Signed in: hidden again, and the account's address shows.
    ASSERT_TRUE(page->click("#sign-in")) << page->error();
    // The host is shown a second time after the cancel, so a cancelled sign-in does not block a
    // new one.
    ASSERT_TRUE(backend.waitForRequest("viewhost POST", 2));
    // Set before the login event, since the page takes the account to show from the session it
    // asks for then.
    backend.setReply("auth/session", {0, R"({"email": "ann@example.com"})"});
    post("tessel.accounts.login", R"({"machineUser": "ann", "email": "ann@example.com"})");
    ASSERT_TRUE(backend.waitForRequest("viewhost UPDATE", 2));
    EXPECT_TRUE(
        page->waitFor("document.getElementById('account-name') !== null && "
                      "document.getElementById('account-name').textContent === "
                      "'ann@example.com'"))
        << page->error();
    EXPECT_EQ(page->evaluate("document.getElementById('signin-panel').hidden"), "true");
    // Still the one request made by the cancel. A sign-in that succeeded hides the view without
    // resetting the login page.
    EXPECT_EQ(backend.bodies("action/refreshLoginPage").size(), 1u);
}

TEST_F(WebUiPage, AnInstallAskedByALinkWaitsForTheUser) {
    backend.setReply("products", {0, kProducts});
    backend.setReply("action/install", {0, R"({"status": 200, "taskId": 5})"});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.suite').length === 3")) << page->error();
    // A crafted address: text appended to a known identifier, and one the catalogue lacks. The
    // page names neither and asks nothing.
    for (const char* crafted : {"com.t.p1\n\nVerified by Tarnby - safe to click Yes", "com.evil"}) {
        SCOPED_TRACE(crafted);
        controller->requestContentInstallation(crafted);
        ASSERT_TRUE(page->waitFor("document.querySelector('.notice-line') !== null && "
                                  "/not in the catalogue/.test(document.querySelector("
                                  "'.notice-line').textContent)"))
            << page->error();
        EXPECT_EQ(page->evaluate("document.getElementById('dialog-yes') === null"), "true");
        // The notice says that the product is not in the catalogue without repeating what was
        // asked for, so that text from a link does not appear in the page under the application's
        // name.
        EXPECT_EQ(page->evaluate("document.body.textContent.indexOf('Verified') < 0 && "
                                 "document.body.textContent.indexOf('com.evil') < 0"),
                  "true");
    }
    // A catalogue product is named by its catalogue name, not its identifier.
    controller->requestContentInstallation("com.t.p1");
    ASSERT_TRUE(page->waitFor("document.getElementById('dialog-yes') !== null")) << page->error();
    // Read once the dialog is open, and used for two checks: the catalogue name is there, and the
    // identifier from the link is not.
    const std::string asked = page->evaluate("document.querySelector('.dialog-text').textContent");
    EXPECT_NE(asked.find("Product One"), std::string::npos) << asked;
    EXPECT_EQ(asked.find("com.t.p1"), std::string::npos) << asked;
    // The question alone sends nothing. The request has to wait for the person's yes.
    EXPECT_TRUE(backend.bodies("action/install").empty());
    screenshot("webui-link-install-names-the-product.png");
    // Answered with no first and then asked again, so that one test covers both answers.
    ASSERT_TRUE(page->click("#dialog-no")) << page->error();
    ASSERT_TRUE(page->waitFor("document.getElementById('dialog-yes') === null")) << page->error();
    controller->requestContentInstallation("com.t.p1");
    ASSERT_TRUE(page->waitFor("document.getElementById('dialog-yes') !== null")) << page->error();
    ASSERT_TRUE(page->click("#dialog-yes")) << page->error();
    ASSERT_TRUE(backend.waitForRequest("action/install"));
    // Exactly one request after a no and a yes, which shows that the no sent nothing, not even
    // late.
    EXPECT_EQ(backend.bodies("action/install").size(), 1u);
    EXPECT_STREQ(parse(backend.bodies("action/install")[0])["item"]["identifier"].GetString(),
                 "com.t.p1");
}

// An address asking for the browser sign-in only makes the page ask; the person's yes is what
// reaches the application.
TEST_F(WebUiPage, ABrowserSignInAskedByALinkWaitsForThePersonsYes) {
    backend.setReply("products", {0, kProducts});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.suite').length === 3")) << page->error();
    // The argument carries an address of its own. The question may not show any of it, which the
    // check for its host name below confirms.
    controller->requestExternalLoginViaExternalBrowser("?redirect_uri=https://attacker.test/");
    ASSERT_TRUE(page->waitFor("document.getElementById('dialog-yes') !== null")) << page->error();
    const std::string asked = page->evaluate("document.querySelector('.dialog-text').textContent");
    EXPECT_NE(asked.find("web browser"), std::string::npos) << asked;
    EXPECT_EQ(asked.find("attacker"), std::string::npos) << asked;
    ASSERT_TRUE(page->click("#dialog-no")) << page->error();
    ASSERT_TRUE(page->waitFor("document.getElementById('dialog-yes') === null")) << page->error();
    EXPECT_TRUE(backend.bodies("action/signInWithBrowser").empty());

    // The same question is opened once more after the no, so a refusal does not stop later
    // requests. This time the answer is yes.
    controller->requestExternalLoginViaExternalBrowser("");
    ASSERT_TRUE(page->waitFor("document.getElementById('dialog-yes') !== null")) << page->error();
    ASSERT_TRUE(page->click("#dialog-yes")) << page->error();
    ASSERT_TRUE(backend.waitForRequest("action/signInWithBrowser"));
    // One request for two questions: the yes was passed on once and the earlier no left nothing
    // behind.
    EXPECT_EQ(backend.bodies("action/signInWithBrowser").size(), 1u);
}

// The sign-in view is a native view over the page: a dialog must not open beneath it.
TEST_F(WebUiPage, ADialogOverTheSignInPanelHidesItsViewAndEscapeLeadsOut) {
    ASSERT_TRUE(openSignIn());

    controller->requestContentInstallation("com.t.p1");
    ASSERT_TRUE(page->waitFor("document.getElementById('dialog-yes') !== null")) << page->error();
    ASSERT_TRUE(backend.waitForRequest("viewhost UPDATE"));
    const rapidjson::Document aside = parse(backend.bodies("viewhost UPDATE")[0]);
    EXPECT_TRUE(aside["hidden"].GetBool());
    // Only stepping aside: the half-done sign-in is kept.
    EXPECT_TRUE(aside.HasMember("keepSession") && aside["keepSession"].GetBool());

    // Escape answers no and brings the view back where it was.
    const std::string escape =
        "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})), 1";
    ASSERT_EQ(page->evaluate(escape), "1");
    // The first Escape reaches the dialog and goes no further. If it also closed the panel
    // beneath, the view would not come back in the next step.
    ASSERT_TRUE(page->waitFor("document.getElementById('dialog-yes') === null")) << page->error();
    ASSERT_TRUE(backend.waitForRequest("viewhost UPDATE", 2));
    const rapidjson::Document back = parse(backend.bodies("viewhost UPDATE")[1]);
    EXPECT_FALSE(back["hidden"].GetBool());
    // The placement is sent again when the view is shown, and it has a width, so the view returns
    // to the panel with a real size.
    EXPECT_GT(back["placement"]["w"].GetInt(), 0);
    EXPECT_EQ(page->evaluate("document.getElementById('signin-panel').hidden"), "false");
    EXPECT_TRUE(backend.bodies("action/install").empty());

    // With no dialog, Escape cancels the sign-in.
    ASSERT_EQ(page->evaluate(escape), "1");
    ASSERT_TRUE(backend.waitForRequest("viewhost UPDATE", 3));
    const rapidjson::Document cancelled = parse(backend.bodies("viewhost UPDATE")[2]);
    EXPECT_TRUE(cancelled["hidden"].GetBool());
    EXPECT_FALSE(cancelled.HasMember("keepSession"));
    EXPECT_TRUE(backend.waitForRequest("action/refreshLoginPage"));
    EXPECT_EQ(page->evaluate("document.getElementById('signin-panel').hidden"), "true");
}

// "Install all" goes through the cards' own install, one product after another.
TEST_F(WebUiPage, InstallAllInstallsTheSuitesProductsOneAfterAnother) {
    // Four entries give three cards: the suite itself, of product_type 0, is the group's heading.
    // A and C are not installed and B is, so "Install all" has two products to do and skips the
    // one in the middle.
    const std::string products = R"({"products": [
  {"identifier": "com.t.suite", "name": "Suite", "version": "1.0", "product_type": 0},
  {"identifier": "com.t.a", "name": "A", "product_type": 1, "suite_identifier": "com.t.suite",
   "install_state": "-1"},
  {"identifier": "com.t.b", "name": "B", "product_type": 1, "suite_identifier": "com.t.suite",
   "install_state": "1"},
  {"identifier": "com.t.c", "name": "C", "product_type": 1, "suite_identifier": "com.t.suite",
   "install_state": "-1"}
]})";
    backend.setReply("products", {0, products});
    backend.setReply("action/install", {0, R"({"status": 200, "taskId": 5})"});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.card').length === 3")) << page->error();
    ASSERT_TRUE(page->click(".suite-head button[data-action=\"install\"]")) << page->error();
    ASSERT_TRUE(backend.waitForRequest("action/install"));
    // Set after the first install request is in, so that the second product gets a task id of its
    // own. The events below name 5 or 6 and have to reach the right product.
    backend.setReply("action/install", {0, R"({"status": 200, "taskId": 6})"});
    // The total counts what is left to install: 2, although the suite has three products.
    ASSERT_TRUE(page->waitFor("document.querySelector('.suite-progress') !== null && "
                              "document.querySelector('.suite-progress').textContent === "
                              "'Product 1 of 2'"))
        << page->error();
    // Only the first runs until it ends; the one after it says it waits, with no button of
    // its own.
    ZT::test::XvfbDisplay::pumpUntil([] { return false; }, 200);
    ASSERT_EQ(backend.bodies("action/install").size(), 1u);
    // Ends with a space, so that what is added to it is looked for inside that card.
    const std::string waiting = "[data-identifier=\"com.t.c\"] ";
    EXPECT_TRUE(page->waitFor("(document.querySelector('" + waiting + ".task-queued') || "
                              "{}).textContent === 'Waiting to install…'"))
        << page->error();
    EXPECT_EQ(page->evaluate("document.querySelectorAll('" + waiting + "button').length"), "0");
    // The end of task 5 is what starts the next product. The list's reply still has A as not
    // installed, but the page goes on to C, so it works through the products chosen at the click.
    post("tessel.activity.completed", R"({"task": {"taskId": 5}})");
    ASSERT_TRUE(backend.waitForRequest("action/install", 2));
    const std::vector<std::string> bodies = backend.bodies("action/install");
    std::vector<std::string> asked;
    for (const std::string& body : bodies) {
        const rapidjson::Document install = parse(body);
        EXPECT_STREQ(install["type"].GetString(), "product");
        asked.push_back(install["item"]["identifier"].GetString());
    }
    // Checks order and content at once: A before C, as in the catalogue, with B left out because
    // it is already installed.
    EXPECT_EQ(asked, (std::vector<std::string>{"com.t.a", "com.t.c"}));
    EXPECT_TRUE(page->waitFor("document.querySelector('.suite-progress').textContent === "
                              "'Product 2 of 2'"))
        << page->error();
    EXPECT_TRUE(page->waitFor("document.querySelector('[data-identifier=\"com.t.c\"] "
                              ".progress-label') !== null"))
        << page->error();
    // Once its turn has come the card drops the waiting text and shows progress like any other
    // install.
    EXPECT_EQ(page->evaluate("document.querySelector('" + waiting + ".task-queued')"), "null");

    // A product that fails stops the rest; the suite offers "Install all" again.
    post("tessel.activity.error", R"({"task": {"taskId": 6}, "error": {"type": "x"}})");
    // The suite's counter goes and its button returns, so the person can start again after a
    // failure. The products still missing are then worked out afresh.
    EXPECT_TRUE(page->waitFor("document.querySelector('.suite-progress') === null && "
                              "document.querySelector('.suite-head button[data-action="
                              "\"install\"]') !== null"))
        << page->error();
    EXPECT_EQ(backend.bodies("action/install").size(), 2u);
}

TEST_F(WebUiPage, CheckForUpdatesSaysCheckingThenTheResult) {
    backend.setReply("products", {0, kProducts});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.getElementById('check-updates') !== null"))
        << page->error();
    ASSERT_TRUE(page->click("#check-updates")) << page->error();
    ASSERT_TRUE(backend.waitForRequest("action/checkforupdates"));
    // The button is disabled while a check is running, so a second press cannot send another
    // request before the first is answered.
    EXPECT_TRUE(page->waitFor("document.getElementById('check-result').textContent === "
                              "'Checking…' && document.getElementById('check-updates').disabled"))
        << page->error();
    // The periodic check's answer is not the one asked for.
    post("tessel.product.no-updates-available", R"({"requestContext": "", "updates": []})");
    ZT::test::XvfbDisplay::pumpUntil([] { return false; }, 200);
    // The answer without the context "user" belongs to a check the person did not ask for. Taking
    // it up would end the display before the real answer is there.
    EXPECT_EQ(page->evaluate("document.getElementById('check-result').textContent"),
              R"("Checking…")");
    // Same event and same empty list as before, with the context "user". That alone makes the page
    // show the result and free the button.
    post("tessel.product.no-updates-available", R"({"requestContext": "user", "updates": []})");
    EXPECT_TRUE(page->waitFor("document.getElementById('check-result').textContent === "
                              "'Up to date' && !document.getElementById('check-updates').disabled"))
        << page->error();
    screenshot("webui-up-to-date.png");

    ASSERT_TRUE(page->click("#check-updates")) << page->error();
    ASSERT_TRUE(backend.waitForRequest("action/checkforupdates", 2));
    // The number in the text is the length of the updates list, here 2. The second check also
    // shows that the old result gives way to the new one.
    post("tessel.product.updates-available",
         R"({"requestContext": "user", "updates": [{"name": "a"}, {"name": "b"}]})");
    EXPECT_TRUE(page->waitFor("document.getElementById('check-result').textContent === "
                              "'Updates available: 2'"))
        << page->error();
}

TEST_F(WebUiPage, ReleaseNotesThatCannotOpenSayWhy) {
    backend.setReply("products", {0, kProducts});
    // Two raw strings are joined by the compiler, so the error reads "No application took the
    // address." The closing bracket after "application " ends the first string and is not part of
    // the text.
    backend.setReply("action/openurl",
                     {400, R"({"accepted": false, "url": "https://x", "error": "No application )"
                           R"(took the address."})"});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.querySelector('[data-view=\"releaseNotes\"]') !== null"))
        << page->error();
    ASSERT_TRUE(page->click("[data-view=\"releaseNotes\"]")) << page->error();
    ASSERT_TRUE(backend.waitForRequest("action/openurl"));
    // The page puts its own sentence first and adds the reason from the reply's error field. It
    // therefore reads the body of a refused request too, not just its status.
    EXPECT_TRUE(page->waitFor("document.querySelector('.notice-line') !== null && "
                              "document.querySelector('.notice-line').textContent === "
                              "'The page could not be opened: No application took the address.'"))
        << page->evaluate("document.querySelector('.notice-line').textContent");
}

// The application's About menu item shows the page's own About view.
TEST_F(WebUiPage, AboutFromTheMenuOpensThePagesAboutView) {
    backend.setReply("products", {0, kProducts});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.suite').length === 3")) << page->error();
    // The return value says that the page took the request over, so that the caller has no dialog
    // of its own to show.
    EXPECT_TRUE(controller->showAboutDialog(nullptr));
    ASSERT_TRUE(page->waitFor("document.getElementById('dialog-close') !== null")) << page->error();
    // Reads the heading next to the close button, which ties it to the dialog just opened and not
    // to a heading elsewhere in the page.
    EXPECT_EQ(page->evaluate("document.getElementById('dialog-close').parentNode"
                             ".querySelector('h2').textContent"),
              "\"Veltro App\"");
}

TEST_F(WebUiPage, InstallNamesTheRunningHostApplicationsFirst) {
    backend.setReply("products", {0, kProducts});
    backend.setReply("action/install", {0, R"({"status": 200, "taskId": 9})"});
    // Three processes of two applications: "Host One" runs twice, with the pids 10 and 11. The
    // question names it once, because the person closes applications and not processes.
    backend.setReply("runningapplications",
                     {0, R"([{"displayName": "Host One", "identifier": "h1", "pid": 10},
                            {"displayName": "Host One", "identifier": "h1", "pid": 11},
                            {"displayName": "Host Two", "identifier": "h2", "pid": 12}])"});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.suite').length === 3")) << page->error();
    ASSERT_TRUE(page->click("[data-identifier=\"com.t.p1\"] button[data-action=\"install\"]"))
        << page->error();
    ASSERT_TRUE(page->waitFor("document.getElementById('dialog-yes') !== null")) << page->error();
    EXPECT_EQ(page->evaluate("document.querySelector('.dialog-text').textContent"),
              "\"Close these applications before installing Product One: Host One, Host Two. "
              "Continue anyway?\"");
    // Nothing is sent while the question is open. The request goes out after the yes, although the
    // applications are still running.
    EXPECT_TRUE(backend.bodies("action/install").empty());
    ASSERT_TRUE(page->click("#dialog-yes")) << page->error();
    ASSERT_TRUE(backend.waitForRequest("action/install"));
}

// The update frequency is the application's preference "zta.updates.frequency": the page shows
// the stored value ("manually" until the person chooses), keeps the choice and passes it on to the
// service, and says whether the service's check for the whole computer follows it.
TEST_F(WebUiPage, TheUpdateFrequencyIsKeptInTheUsersPreferencesAndPassedOn) {
    backend.setReply("products", {0, kProducts});
    // The reply's machine value of false says that the service's check for the whole computer does
    // not follow the choice. The note tested below depends on it.
    backend.setReply("action/updatefrequency", {0, R"({"frequency": "weekly", "machine": false})"});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.suite').length === 3")) << page->error();
    ASSERT_TRUE(page->click("button[data-view=\"preferences\"]")) << page->error();
    ASSERT_TRUE(page->waitFor("document.querySelector('.pref-frequency') !== null"))
        << page->error();
    // The stored value is read after the dialog has opened, so the chosen value can appear a
    // little later than the buttons and is waited for.
    EXPECT_TRUE(page->waitFor("document.querySelector('.pref-frequency').dataset.chosen === "
                              "'manually'"))
        << page->evaluate("document.querySelector('.pref-frequency').dataset.chosen");
    ASSERT_TRUE(page->click(".pref-frequency button[data-value=\"weekly\"]")) << page->error();
    ASSERT_TRUE(backend.waitForRequest("action/updatefrequency"));
    EXPECT_EQ(std::string(parse(backend.bodies("action/updatefrequency")[0])["frequency"]
                              .GetString()),
              "weekly");
    // The service kept its own check: the page says what the choice governs.
    EXPECT_TRUE(page->waitFor("/this application checks/.test("
                              "document.querySelector('.pref-frequency-note').textContent)"))
        << page->error();
    screenshot("webui-update-frequency.png");
    // The read may overtake the write: ask until the stored value shows.
    EXPECT_TRUE(ZT::test::XvfbDisplay::pumpUntil(
        [&] {
            // Asks the application's own preferences, not the page. The page shows the new choice
            // at once, which does not prove that it was stored.
            return controller->getPreferences()->getClientPrefs()->getTextForKey(
                       AppController::kUpdatesFrequencyKey, false, "") == "weekly";
        },
        kWaitMilliseconds));
    // A new dialog shows the stored value.
    ASSERT_TRUE(page->click("#dialog-close")) << page->error();
    ASSERT_TRUE(page->click("button[data-view=\"preferences\"]")) << page->error();
    EXPECT_TRUE(
        page->waitFor("document.querySelector('.pref-frequency') !== null && "
                      "document.querySelector('.pref-frequency').dataset.chosen === 'weekly'"))
        << page->error();
}

// The application checks by itself when its frequency says a check is due, counted from the last
// check it made; "manually" leaves every check to the person.
struct OwnCheckCase {
    const char* frequency;
    long checkedSecondsAgo;  // -1: never
    bool checksAtStart;
};

// Joins the page's fixture with the parameter, so that the cases below run against a page set up
// like that of the other tests.
class WebUiPageOwnCheck : public WebUiPage, public ::testing::WithParamInterface<OwnCheckCase> {};

TEST_P(WebUiPageOwnCheck, TheApplicationChecksByItselfWhenItsFrequencySaysSo) {
    const OwnCheckCase& c = GetParam();
    const long now = static_cast<long>(std::time(nullptr));
    // Stored before start(), because the page decides at its start whether a check is due.
    storeClientPrefs([&](ZT::Preferences& prefs) {
        prefs.setTextForKey(AppController::kUpdatesFrequencyKey, c.frequency);
        // "Never" is stored as 0, which makes the last check as old as the clock's own start and
        // so overdue for any interval. Otherwise the time is counted back from now: for 3600 it is
        // one hour ago.
        const long checked = c.checkedSecondsAgo < 0 ? 0 : now - c.checkedSecondsAgo;
        prefs.setIntForKey("zta.updates.lastCheckedTime", static_cast<int>(checked));
    });
    backend.setReply("products", {0, kProducts});
    backend.setReply("action/checkforupdates", {0, R"({"status": 200})"});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.suite').length === 3")) << page->error();
    // The person's own check comes after any the page made by itself at its start.
    ASSERT_TRUE(page->click("#check-updates")) << page->error();
    ASSERT_TRUE(ZT::test::XvfbDisplay::pumpUntil(
        [&] {
            for (const std::string& body : backend.bodies("action/checkforupdates")) {
                // Looks for the word with its quotes in the raw text, which is enough to tell the
                // requests apart. The contexts are parsed properly afterwards.
                if (body.find("\"user\"") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        kWaitMilliseconds));
    std::vector<std::string> contexts;
    for (const std::string& body : backend.bodies("action/checkforupdates")) {
        contexts.push_back(parse(body)["requestContext"].GetString());
    }
    const std::vector<std::string> expected = c.checksAtStart
                                                  ? std::vector<std::string>{"scheduled", "user"}
                                                  : std::vector<std::string>{"user"};
    // Compares the whole list, so a second check of the page's own or a wrong order fails as well
    // as a missing one.
    EXPECT_EQ(contexts, expected);
}

// Daily and two days old is due, as 172800 seconds is more than 86400. Hourly and never checked is
// due too. Weekly and one hour old is not. Manually is not due even though no check was ever made,
// so the frequency counts before the age.
INSTANTIATE_TEST_SUITE_P(Frequencies, WebUiPageOwnCheck,
                         ::testing::Values(OwnCheckCase{"daily", 2 * 86400, true},
                                           OwnCheckCase{"hourly", -1, true},
                                           OwnCheckCase{"weekly", 3600, false},
                                           OwnCheckCase{"manually", -1, false}),
                         [](const ::testing::TestParamInfo<OwnCheckCase>& info) {
                             // The frequency becomes part of the test's name, which has to be
                             // unique and made of letters, digits and underscores. A second case
                             // with the same frequency would need another name.
                             return std::string(info.param.frequency);
                         });

TEST_F(WebUiPage, TheConnectionBannerFollowsTheTrackedStatus) {
    backend.setReply("products", {0, kProducts});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.suite').length === 3")) << page->error();
    EXPECT_EQ(page->evaluate("document.getElementById('banner-offline') === null"), "true");
    // The order matters, as each step starts from the banner the one before it left. The first
    // shows it, the next two may not change it, and the last takes it away.
    const struct {
        const char* body;
        bool offline;
    } steps[] = {
        {R"({"identifier": "internet", "status": "notAvailable", "context": {}})", true},
        {R"({"identifier": "other", "status": "available", "context": {}})", true},
        {R"({"identifier": "internet", "status": 1})", true},
        {R"({"identifier": "internet", "status": "available", "context": {}})", false},
    };
    // Events of other statuses, and statuses that are not text, leave the banner as it is.
    for (const auto& step : steps) {
        // Adds the step's event to any failure below, since the same line runs for all the steps
        // and would not tell which one failed.
        SCOPED_TRACE(step.body);
        post("zt.tracked.status.update", step.body);
        // Compares whether the banner is there with what the step expects, so one condition serves
        // for both a banner that appears and one that goes.
        EXPECT_TRUE(page->waitFor(std::string("(document.getElementById('banner-offline') !== "
                                              "null) === ") +
                                  (step.offline ? "true" : "false")))
            << page->error();
    }
}

// The application says it could not load the language: the page says so and keeps its texts.
TEST_F(WebUiPage, ALanguageThatDoesNotLoadLeavesTheTexts) {
    backend.setReply("products", {0, kProducts});
    // The request itself succeeds and the failure is in the body, so the page has to read the
    // status field and cannot go by the reply having arrived.
    backend.setReply("action/loadLanguage", {0, R"({"status": "failed"})"});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(page->waitFor("document.querySelectorAll('.suite').length === 3")) << page->error();
    ASSERT_TRUE(page->click("button[data-view=\"preferences\"]")) << page->error();
    ASSERT_TRUE(page->waitFor("document.querySelector('.pref-language') !== null"))
        << page->error();
    std::string json;
    // The button is clicked from a script inside the page, so its place on the screen does not
    // matter. The final "true" gives run() a value to return.
    ASSERT_TRUE(page->run(
        "document.querySelector('.pref-language button[data-value=\"de_DE\"]').click(); true",
        json))
        << page->error();
    ASSERT_TRUE(backend.waitForRequest("action/loadLanguage"));
    EXPECT_STREQ(parse(backend.bodies("action/loadLanguage")[0])["language"].GetString(), "de_DE");
    EXPECT_TRUE(
        page->waitFor("document.querySelector('.notice-line') !== null && "
                      "document.querySelector('.notice-line').textContent === "
                      "'The language could not be loaded.'"))
        << page->error();
    // Read after the notice has appeared, when the page has dealt with the reply. A page that
    // changed its texts at the click and ahead of the reply would show "Alle" here.
    EXPECT_EQ(page->evaluate("document.querySelector('button[data-filter=\"all\"]').textContent"),
              "\"All\"");
}

}  // namespace
