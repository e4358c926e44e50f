/*
 * Drives a live WebKitGTK view in an offscreen window and checks what crosses between page,
 * controller and application: scheme requests, script messages, navigation decisions, focus, key
 * capture and cookies. A shared fixture builds the display, GTK, the job manager, the view with
 * its adapter and controller, and a page driver in that order, and takes them down after each
 * test. Tests either call the controller directly or run script in the page. Since page results
 * arrive through the main loop, they pump it until a condition holds, and then read what the
 * recorders (echo part, console lines, focus events, opened links, log) collected.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/Promise.h"
#include "foundation/UIJobHelper.h"
#include "messaging/MessageWriter.h"
#include "messaging/ServerRequest.h"
#include "sorrel/api/SxApiPart.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/api/SxTransport.h"
#include "sorrel/content/SxConsoleLogger.h"
#include "sorrel/view/SxAffordanceListener.h"
#include "sorrel/view/SxKeyEventPreCaptureRouterMac.h"
#include "sorrel/view/SxView.h"
#include "sorrel/webkit/SxViewAdapterWebKit.h"
#include "sorrel/webkit/SxWKController_SX_2_3.h"
#include "testing/CompactJson.h"
#include "testing/RecordingEndpoint.h"
#include "testing/RecordingLogger.h"
#include "testing/RecordingSchemeTask.h"
#include "testing/TestRoot.h"
#include "testing/WebPageDriver.h"
#include "testing/XvfbDisplay.h"

using ZT::test::RecordingSchemeTask;
using ZT::test::XvfbDisplay;
using Decision = SxWKController_SX_2_3::NavigationDecision;

namespace {

// Installed during static initialisation and shared by the whole process. SetUp clears it, so a
// contains() check does not match a line left by an earlier test.
ZT::test::RecordingLogger& gControllerLog = ZT::test::RecordingLogger::install();

// Upper limit for waits on a condition that should come true. Checks that something does not
// happen use a fixed 300 ms instead.
constexpr int kWaitMilliseconds = 30000;
// Goes into the view's config and comes back as the sender of messages the page posts.
constexpr const char* kViewId = "test";
// The id the API root is expected to have for view "test". It also appears as the sxId value in
// the address of injected pages.
constexpr const char* kRootId = "test_local";
// Serves both as the prefix of request addresses and as the Origin header of a request from the
// application's own page.
constexpr const char* kBase = "sxtp://localhost:8000";

// "echo": records what the page sends and answers a POST with its body.
class EchoPart : public SX_2_3::SxApiPart {
  public:
    const char* getResourceName() const override { return "echo"; }
    // The body is stored before the answer is given, so a test that has seen the answer can rely
    // on finding the body in bodies(). The lock ends with the inner block and is not held while
    // respond() runs.
    int16_t handlePostRequest(const RefPtr<ZT::ServerRequest>& request) override {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _bodies.push_back(request->getContent());
        }
        request->getMessageWriter()->setMimeType("text/plain");
        request->respond(request->getContent());
        return 0;
    }
    // Returns a copy taken under the lock, so callers can index and iterate it while later
    // requests add to the original.
    std::vector<std::string> bodies() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _bodies;
    }

  private:
    std::mutex _mutex;
    std::vector<std::string> _bodies;
};

class ConsoleLines : public SX_2_3::SxConsoleListener {
  public:
    void onConsoleMessage(const std::string& message, const std::string& source,
                          int32_t line) override {
        lines.push_back(message + "|" + source + "|" + std::to_string(line));
    }
    std::vector<std::string> lines;
};

// Keeps both kinds of focus event in one list, so tests can check their order as well as their
// number.
class FocusRecorder : public SX_2_3::SxAffordanceListener {
  public:
    void onCursorChanged(const std::string&) override {}
    void onSxWebViewGainedFocus() override { events.push_back("gained"); }
    void onSxWebViewLostFocus() override { events.push_back("lost"); }
    std::vector<std::string> events;
};

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete before the view reads it.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A bridge view built by the default factory in an offscreen window under Xvfb, its content root
// a folder with a test page; the page's "sxtp" requests reach a recording "echo" part.
class ControllerWebViewTest : public ::testing::Test {
  protected:
    // A failed assertion here leaves SetUp early, yet TearDown still runs. Members therefore start
    // out null and TearDown has to cope with a half-built fixture.
    void SetUp() override {
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        // gtk_init_check opens the display, so the X server must be up before it is called.
        ASSERT_EQ(display.start(1024, 768), "");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // TearDown destroys the job manager instance, so the helper has to be set again for each
        // test, before the view exists.
        ZT::JobManager::getInstance().setUIJobHelper(std::make_unique<ZT::GLibUIJobHelper>());
        // Records the link instead of launching anything on the desktop. The lambda holds this
        // fixture, so TearDown must replace it before the fixture is gone.
        SxWKController_SX_2_3::SetUriOpener([this](const std::string& uri) {
            opened.push_back(uri);
            return true;
        });
        // Cleared before the view is built, because one test looks for the line logged when the
        // view is created.
        gControllerLog.clear();

        folder = ZT::test::TestRoot::makeFolder("content");
        // The script calls init() only if sx_api exists, so the same page also loads without an
        // error when no bridge scripts are injected.
        writeFile(folder + "/index.html",
                  "<!DOCTYPE html><html><head><title>t</title></head><body>"
                  "<p id='p'>page</p><script>window.sx_api && sx_api.init();</script>"
                  "</body></html>");
        writeFile(folder + "/style.css", "p { color: red; }");
        std::filesystem::create_directories(folder + "/dir");
        ::unlink((folder + "/pipe").c_str());
        // mkfifo fails if the path exists, hence the unlink of a pipe left from an earlier run.
        // Nothing writes to this pipe, so a plain blocking open for reading would hang; the
        // request for it must end with 404.
        ASSERT_EQ(::mkfifo((folder + "/pipe").c_str(), 0600), 0);

        SX_2_3::SxView::Config config(kViewId);
        config.pathToContent = folder;
        config.devTools = true;
        // Runs after the defaults are set and before the view is constructed from the config, so a
        // derived fixture can still change either.
        configure(config);
        view = RefPtr<SX_2_3::SxView>(new SX_2_3::SxView(config, SX_2_3::SxView::AdapterFactory()));
        // The cast gives null if the factory built another kind of adapter. The assertion stops
        // the setup before that pointer is used.
        adapter = dynamic_cast<SX_2_3::SxViewAdapterWebKit*>(view->getViewAdapter());
        ASSERT_NE(adapter, nullptr);
        controller = adapter->getController();
        // Installed before any page is loaded, so the first request to /sx_api/echo already finds
        // its handler.
        echo = RefPtr<EchoPart>(new EchoPart());
        view->getSxApiRoot()->installApiExtension(echo);
        // The view receives plain pointers to fixture members. TearDown lets go of the view while
        // those members still exist.
        view->setConsoleListener(&console);
        view->setAffordanceListener(&focus);

        window = gtk_offscreen_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 1000, 650);
        gtk_container_add(GTK_CONTAINER(window), adapter->getDirectRenderNativePart());
        gtk_widget_show_all(window);
        // The driver works on the controller's own web view, so scripts run in the page under
        // test. It is created last and released first.
        page.reset(new ZT::test::WebPageDriver(controller->view()));
    }
    // Hook for derived fixtures whose tests need other view options. It does nothing here, so
    // plain tests run with the settings made in SetUp.
    virtual void configure(SX_2_3::SxView::Config&) {}

    void TearDown() override {
        // The log is printed only for failed tests, and before the teardown below can add lines of
        // its own.
        if (HasFailure()) {
            for (const auto& line : gControllerLog.lines()) {
                std::fprintf(stderr, "log %s: %s\n", line.component.c_str(), line.text.c_str());
            }
        }
        page.reset();
        view.reset();
        // Still null if SetUp stopped before creating the window.
        if (window != nullptr) {
            gtk_widget_destroy(window);
        }
        // Gives work queued by the destruction above a chance to run while the opener and the job
        // manager are still in place.
        XvfbDisplay::pumpPending();
        SxWKController_SX_2_3::SetUriOpener(SxWKController_SX_2_3::UriOpener());
        ZT::JobManager::destroyInstance();
    }

    // The test page with the bridge scripts, until sx_api announced itself.
    ::testing::AssertionResult loadTestPage() {
        view->loadContent("index.html");
        // Asked after the load starts: a new load rejects what the page promised before.
        RefPtr<ZT::Promise<std::string>> ready = view->getSxApiRoot()->onSxApiReady();
        // Both conditions are needed: a finished load does not by itself show that the page's
        // script has initialised the bridge, and tests use sx_bridge and sx_api right after this
        // returns.
        if (XvfbDisplay::pumpUntil([&] { return controller->pageLoaded() && ready->resolved(); },
                                   kWaitMilliseconds)) {
            return ::testing::AssertionSuccess();
        }
        // The text is gathered from the live page. The two typeof values tell whether the scripts
        // were injected at all or were injected but did not become ready.
        return ::testing::AssertionFailure()
               << "loaded " << controller->pageLoaded() << ", url "
               << controller->getCurrentUrl().getUrlString() << ", page "
               << page->run(
                      "return [document.readyState, typeof sx_bridge, typeof sx_api, "
                      "document.body ? document.body.innerText : null];");
    }

    // Runs a request through the controller as the engine would and waits for its end.
    RefPtr<RecordingSchemeTask> request(RefPtr<RecordingSchemeTask> task) {
        controller->startUrlSchemeTask(task);
        // A code of 0 means no failure so far, so the wait ends on whichever comes first,
        // completion or an error code.
        XvfbDisplay::pumpUntil([&] { return task->finished() || task->failureCode() != 0; },
                               kWaitMilliseconds);
        return task;
    }

    XvfbDisplay display;
    std::string folder;
    RefPtr<SX_2_3::SxView> view;
    // Neither this nor the controller pointer is owned here; both were obtained through the view.
    // After view.reset() they must not be used.
    SX_2_3::SxViewAdapterWebKit* adapter = nullptr;
    SxWKController_SX_2_3* controller = nullptr;
    RefPtr<EchoPart> echo;
    ConsoleLines console;
    FocusRecorder focus;
    GtkWidget* window = nullptr;
    std::unique_ptr<ZT::test::WebPageDriver> page;
    std::vector<std::string> opened;
};

TEST_F(ControllerWebViewTest, DefaultFactoryBuildsTheWebKitAdapter) {
    EXPECT_STREQ(adapter->getAdapterId(), "webkit");
    EXPECT_TRUE(adapter->supportsSxApi());
    EXPECT_FALSE(adapter->rendersOffscreen());
    EXPECT_TRUE(adapter->rendersDirectly());
    EXPECT_EQ(adapter->getDirectRenderNativeApi(), adapter);
    EXPECT_EQ(view->getSxApiRoot()->getId(), kRootId);
    EXPECT_TRUE(gControllerLog.contains("SxView created in mode webkit"));
    EXPECT_TRUE(view->getSxTransport()->isFastLaneInstalled());
    ASSERT_TRUE(loadTestPage());
    const std::string url = controller->getCurrentUrl().getUrlString();
    // loadContent("index.html") has been mapped into the /content/ folder of the scheme, and the
    // root's id was appended because the bridge scripts are injected.
    EXPECT_EQ(url, "sxtp://localhost:8000/content/index.html?sxId=test_local");
}

TEST_F(ControllerWebViewTest, SchemeRequestsOfTheApplicationsPage) {
    ASSERT_TRUE(loadTestPage());
    // The page keeps bodies for "cacheBreak" keys, as its request hook does.
    ASSERT_EQ(page->run("sx_bridge.cachePostArgs(41, '{\"k\":41}'); "
                        "sx_bridge.cachePostArgs(42, '{\"k\":42}'); return 1;"),
              "1");
    // One request with its expected outcome. A failure of 0 means the request succeeds; a null
    // type skips the check of the content type and file text.
    struct Case {
        const char* name;
        std::string url;
        const char* method;
        const char* body;  // null: none
        const char* origin;
        int failure;
        const char* reached;  // what the echo part got (the body as JSON), null: nothing
        const char* type;
    };
    const std::string base = kBase;
    // The keys separate the cases: 41 and 42 were cached above but 1 was not, so getting {"k":42}
    // for cacheBreak=1&cacheBreak=42 shows that the last key counts. With neither body nor key the
    // part still runs and receives null. A key containing script is refused with 400 before it
    // reaches the part.
    const Case cases[] = {
        {"other host", "sxtp://example.com:8000/sx_api/echo", "POST", "x", nullptr, 403, nullptr,
         nullptr},
        {"an address", "sxtp://127.0.0.1:8000/sx_api/echo", "POST", "x", nullptr, 403, nullptr,
         nullptr},
        {"foreign origin", base + "/sx_api/echo", "POST", "x", "https://example.com", 403, nullptr,
         nullptr},
        {"no handler", base + "/other", "GET", nullptr, nullptr, 501, nullptr, nullptr},
        {"missing file", base + "/content/none.html", "GET", nullptr, nullptr, 404, nullptr,
         nullptr},
        {"a folder", base + "/content/dir", "GET", nullptr, nullptr, 404, nullptr, nullptr},
        {"a pipe", base + "/content/pipe", "GET", nullptr, nullptr, 404, nullptr, nullptr},
        {"a file", base + "/content/style.css", "GET", nullptr, nullptr, 0, nullptr, "text/css"},
        {"a body", base + "/sx_api/echo", "POST", R"({"b":1})", kBase, 0, R"({"b":1})", nullptr},
        {"cacheBreak only", base + "/sx_api/echo?cacheBreak=41", "POST", nullptr, nullptr, 0,
         R"({"k":41})", nullptr},
        {"two cacheBreaks: the last", base + "/sx_api/echo?cacheBreak=1&cacheBreak=42", "POST",
         nullptr, nullptr, 0, R"({"k":42})", nullptr},
        {"neither", base + "/sx_api/echo", "POST", nullptr, nullptr, 0, "null", nullptr},
        {"cacheBreak with script", base + "/sx_api/echo?cacheBreak=1;x()", "POST", nullptr, nullptr,
         400, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting from here keeps each case independent of how many earlier ones reached the
        // part.
        const size_t before = echo->bodies().size();
        RefPtr<RecordingSchemeTask> task(new RecordingSchemeTask(c.url, c.method));
        if (c.body != nullptr) {
            task->withBody(c.body);
        }
        if (c.origin != nullptr) {
            task->withHeader("Origin", c.origin);
        }
        request(task);
        EXPECT_EQ(task->failureCode(), c.failure);
        if (c.failure != 0) {
            // Looks at the first recorded call, so a response sent ahead of the failure would show
            // up here.
            EXPECT_EQ(task->calls()[0].domain, "sx-handler");
        }
        const std::vector<std::string> bodies = echo->bodies();
        if (c.reached != nullptr) {
            // This must stop the test on failure, because back() on an empty vector is undefined
            // behaviour.
            ASSERT_EQ(bodies.size(), before + 1);
            EXPECT_EQ(ZT::test::CompactJson(bodies.back()), c.reached);
            // The part answers with what it received, so the same JSON has to appear at both ends.
            EXPECT_EQ(ZT::test::CompactJson(task->body()), c.reached);
        } else {
            EXPECT_EQ(bodies.size(), before);
        }
        if (c.type != nullptr) {
            // rfind with position 0 is a starts-with test, so a charset after "text/css" is
            // accepted. Only the style sheet case sets a type, which is why the text below can be
            // fixed.
            EXPECT_EQ(task->response().header("Content-Type").rfind(c.type, 0), 0u);
            EXPECT_EQ(task->body(), "p { color: red; }");
        }
    }
    // A body the page cannot give (its script throws) fails the request instead of leaving it
    // open for ever.
    ASSERT_EQ(page->run("sx_bridge.getPostArgs = function () { throw new Error('no'); }; "
                        "return 1;"),
              "1");
    // The request has no body of its own, so the controller must ask the page for key 7 and runs
    // into the throwing function.
    RefPtr<RecordingSchemeTask> broken(
        new RecordingSchemeTask(base + "/sx_api/echo?cacheBreak=7", "POST"));
    request(broken);
    EXPECT_EQ(broken->failureCode(), 500);
}

TEST_F(ControllerWebViewTest, ThePagesOwnRequestsGoThroughTheScheme) {
    ASSERT_TRUE(loadTestPage());
    // An XMLHttpRequest as the page's code makes it, to the local form of the address.
    const std::string answer = page->run(
        "return await new Promise(function (done) {"
        "  var x = new XMLHttpRequest(); x.open('POST', 'http://localhost:8000/sx_api/echo');"
        "  x.onload = function () { done([x.status, JSON.parse(x.responseText)]); };"
        "  x.onerror = function () { done('error'); }; x.send('{\"from\":\"page\"}'); });");
    // The test starts no HTTP server, so a 200 with the echoed body shows that the http address
    // was served through the scheme.
    EXPECT_EQ(answer, R"([200,{"from":"page"}])");
    // A request through the page's router, and its answer back in the page.
    const std::string routed = page->run(
        "return await new Promise(function (done) {"
        "  sx_api.router.makeRequest({path: '/sx_api/echo', method: 'POST', data: {n: 5},"
        "    success: function (d) { done(['ok', d]); }, failure: function (e) { done(e); }}); "
        "});");
    // The success callback receives a parsed object, so the data went out as JSON, through the
    // echo part, and came back decoded.
    EXPECT_EQ(routed, R"(["ok",{"n":5}])");
}

TEST_F(ControllerWebViewTest, ScriptMessagesOfThePage) {
    ASSERT_TRUE(loadTestPage());
    RefPtr<ZT::test::RecordingEndpoint> recorder(new ZT::test::RecordingEndpoint("rec"));
    view->getSxTransport()->addEndPoint(recorder);
    const std::string token = controller->loadToken();
    ASSERT_EQ(token.size(), 32u);
    // Prefix for posting straight to the native message handlers, which lets the cases choose the
    // arguments and the token instead of leaving them to sx_bridge.
    const std::string post = "window.webkit.messageHandlers.";
    struct Case {
        const char* name;
        std::string script;
    };
    // The handlers take their values followed by the load token. Only the first case may reach the
    // recorder: the other sx_api posts have too few values, no valid token, or a number where text
    // is expected. The two sx_log posts carry the right token and differ only in the type of the
    // line number.
    const Case cases[] = {
        {"to the addressee", "sx_bridge.sendMessage('rec', 'hello');"},
        {"one argument", post + "sx_api.postMessage(['x', '" + token + "']);"},
        {"no token", post + "sx_api.postMessage(['rec', 'forged']);"},
        {"another token", post + "sx_api.postMessage(['rec', 'forged', '0123']);"},
        {"not texts", post + "sx_api.postMessage(['rec', 5, '" + token + "']);"},
        {"log with a string line",
         post + "sx_log.postMessage(['m', 'f.js', '12', '" + token + "']);"},
        {"log with a number line", post + "sx_log.postMessage(['n', 'g.js', 7, '" + token + "']);"},
        {"console.log()", "console.log();"},
        {"a frame without the token",
         "var f = document.createElement('iframe'); f.srcdoc = \"<script>" + post +
             "sx_api.postMessage(['rec', 'from a frame']);</scr\" + \"ipt>\";"
             "document.body.appendChild(f);"},
    };
    std::string all;
    for (const Case& c : cases) {
        all += c.script + "\n";
    }
    // The cases run as one script in table order. Getting 1 back shows that none of them threw and
    // cut off the ones after it.
    ASSERT_EQ(page->run(all + "return 1;"), "1");
    XvfbDisplay::pumpUntil([&] { return recorder->count() >= 1; }, kWaitMilliseconds);
    // Let any late post arrive before counting.
    ASSERT_TRUE(
        page->waitFor("document.querySelector('iframe').contentDocument.readyState == "
                      "'complete'"));
    // The predicate is never true, so this simply runs the main loop for 300 ms.
    XvfbDisplay::pumpUntil([] { return false; }, 300);

    ASSERT_EQ(recorder->count(), 1u);
    EXPECT_EQ(recorder->received()[0].from, kViewId);
    EXPECT_EQ(recorder->received()[0].text, "hello");
    // The token is not counted as an argument: ['x', token] is reported as 1.
    EXPECT_TRUE(gControllerLog.contains("Unexpected number of arguments passed to sx_api: 1\n"));
    // The line given as the string '12' is reported as 0, while the number 7 is kept. The bare
    // console.log() adds no entry.
    EXPECT_EQ(console.lines, (std::vector<std::string>{"m|f.js|0", "n|g.js|7"}));
    view->getSxTransport()->removeEndPoint(recorder);
}

TEST_F(ControllerWebViewTest, ForeignPagesGetNoScriptsAndReachNothing) {
    RefPtr<ZT::test::RecordingEndpoint> recorder(new ZT::test::RecordingEndpoint("rec"));
    view->getSxTransport()->addEndPoint(recorder);
    // Asked to inject, but the page is not of the application's origin.
    controller->load("about:blank", true);
    ASSERT_TRUE(
        XvfbDisplay::pumpUntil([&] { return controller->pageLoaded(); }, kWaitMilliseconds));
    // run() returns the script's result as JSON, so a string comes back with its quotes.
    EXPECT_EQ(page->run("return typeof sx_bridge;"), R"("undefined")");
    const std::string token = controller->loadToken();
    // The token is the valid one for this load, so it is the page's origin alone that keeps the
    // message from being delivered.
    ASSERT_EQ(page->run("window.webkit.messageHandlers.sx_api.postMessage(['rec', 'x', '" + token +
                        "']); return 1;"),
              "1");
    XvfbDisplay::pumpUntil([] { return false; }, 300);
    EXPECT_EQ(recorder->count(), 0u);
    view->getSxTransport()->removeEndPoint(recorder);
}

TEST_F(ControllerWebViewTest, AForeignPageThatDefinesTheBridgeLearnsNoFocusChanges) {
    controller->load("about:blank", true);
    ASSERT_TRUE(
        XvfbDisplay::pumpUntil([&] { return controller->pageLoaded(); }, kWaitMilliseconds));
    // The page supplies its own sx_bridge with the callback for view state. A controller that
    // checked only whether the object exists would call it.
    ASSERT_EQ(page->run("window.__views = []; window.sx_bridge = {onViewStateUpdate:"
                        " function (t, c) { __views.push([t, c]); }}; return 1;"),
              "1");
    controller->webViewResignedFirstResponder();
    controller->webViewBecameFirstResponder();
    XvfbDisplay::pumpUntil([] { return false; }, 300);
    EXPECT_EQ(page->run("return __views.length;"), "0");
    // The window's own focus listener still hears of it.
    EXPECT_EQ(focus.events, (std::vector<std::string>{"lost", "gained"}));
}

TEST_F(ControllerWebViewTest, NavigationStaysInsideAndForeignLinksGoToTheDesktop) {
    ASSERT_TRUE(loadTestPage());
    struct Case {
        const char* url;
        bool newWindow;
        Decision expected;
    };
    // The current page is the application's own, so mailto and other outside schemes are opened
    // even without a gesture. A web address is allowed in place but goes to the desktop when it
    // wants a new window. An empty address leaves nothing to open and is dropped.
    const Case cases[] = {
        {"https://example.com/", false, Decision::kAllow},
        {"http://example.com/", false, Decision::kAllow},
        {"sxtp://localhost:8000/content/index.html", false, Decision::kAllow},
        {"about:blank", false, Decision::kAllow},
        {"file:///tmp/a.txt", false, Decision::kCancelSilently},
        {"mailto:someone@example.com", false, Decision::kCancelAndOpen},
        {"qvapp://open?x=1", false, Decision::kCancelAndOpen},
        {"https://example.com/new", true, Decision::kCancelAndOpen},
        {"", true, Decision::kCancelSilently},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(controller->decideNavigation(c.url, c.newWindow, false), c.expected) << c.url;
    }
    // For real: a mail link of the page is cancelled and handed to the desktop.
    ASSERT_EQ(page->run("location.href = 'mailto:someone@example.com'; return 1;"), "1");
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return !opened.empty(); }, kWaitMilliseconds));
    EXPECT_EQ(opened[0], "mailto:someone@example.com");
    // Handing the link over must not have moved the view away from the application's page.
    EXPECT_EQ(page->run("return location.protocol;"), R"("sxtp:")");
    // A link to a window of its own.
    ASSERT_EQ(page->run("var a = document.createElement('a'); a.href = 'https://example.com/w';"
                        "a.target = '_blank'; document.body.appendChild(a); a.click(); return 1;"),
              "1");
    // The mail link is already entry 0, so the new link is awaited as the second.
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return opened.size() >= 2; }, kWaitMilliseconds));
    EXPECT_EQ(opened[1], "https://example.com/w");

    // A page of another origin sends the user away only on a gesture.
    controller->load("about:blank", false);
    ASSERT_TRUE(
        XvfbDisplay::pumpUntil([&] { return controller->pageLoaded(); }, kWaitMilliseconds));
    // The same address was opened from the application's page above. With about:blank loaded it is
    // dropped, until the third argument reports a gesture in the next check.
    EXPECT_EQ(controller->decideNavigation("mailto:a@b.c", false, false),
              Decision::kCancelSilently);
    EXPECT_EQ(controller->decideNavigation("mailto:a@b.c", false, true), Decision::kCancelAndOpen);
    EXPECT_EQ(controller->decideNavigation("https://x.y/", true, false), Decision::kCancelSilently);
}

// Turns on both file options through the configure hook, so file addresses that the plain fixture
// cancels are allowed here.
class DroppedFilesTest : public ControllerWebViewTest {
    void configure(SX_2_3::SxView::Config& config) override {
        config.acceptFileDrop = true;
        config.navigateToDroppedFiles = true;
    }
};

TEST_F(DroppedFilesTest, FileNavigationOnlyWithDroppedFilesAndTheDropReachesTheResource) {
    EXPECT_EQ(controller->decideNavigation("file:///tmp/a.txt", false, false), Decision::kAllow);
    // A drop without files is reported as not handled.
    EXPECT_FALSE(controller->onFileDrop({}));
    EXPECT_TRUE(controller->onFileDrop({"/tmp/a b.txt", "/tmp/c.txt"}));
    std::vector<std::string> paths;
    view->getSxApiRoot()->getHandlerPaths(paths);
    // Handler paths are listed without the leading slash that request addresses have.
    EXPECT_NE(std::find(paths.begin(), paths.end(), "sx_api/dragdrop"), paths.end());
}

// Captures two key codes. 0x263A does not fit into 8 bits, so codes must be carried in a wider
// type from the config to the comparison.
class CaptureTest : public ControllerWebViewTest {
    void configure(SX_2_3::SxView::Config& config) override {
        config.preCaptureKeyEvents = true;
        config.preKeyCodes = {'k', 0x263A};
        config.localCaptureEdit = true;
    }
};

TEST_F(CaptureTest, SelectorsAnswerFromTheConfigWhileTheRouterHasTheController) {
    struct Case {
        int32_t unit;
        size_t count;
        bool wanted;
    };
    // A listed code is wanted only with a count of exactly 1: 'k' with 2 or 0 is refused, and 'j'
    // is refused because it is not listed.
    const Case cases[] = {
        {'k', 1, true}, {0x263A, 1, true}, {'k', 2, false}, {'j', 1, false}, {'k', 0, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(controller->sxWantsPreKeyEvent(c.unit, c.count), c.wanted) << c.unit;
    }
    EXPECT_TRUE(controller->sxWantsLocalCaptureEditEvents());
    EXPECT_FALSE(controller->sxForwardsKeyEvents());
    EXPECT_FALSE(controller->sxWantsPreMouseEvents());
    auto& router = SX_2_3::SxKeyEventPreCaptureRouterMac::Get();
    EXPECT_TRUE(router.isCaptureInstalled());
    // Releasing the view early shows that it takes its subscription to the shared router with it.
    // Only the router may be used from here on; the reset in TearDown then acts on a null pointer.
    view.reset();
    EXPECT_FALSE(router.isCaptureInstalled());
}

TEST_F(ControllerWebViewTest, WithoutCaptureTheRouterStaysOut) {
    EXPECT_FALSE(controller->subscribedToCapture());
    // 'k' with a count of 1 is wanted in CaptureTest, so the answer here depends on the config and
    // not on the key.
    EXPECT_FALSE(controller->sxWantsPreKeyEvent('k', 1));
    EXPECT_FALSE(SX_2_3::SxKeyEventPreCaptureRouterMac::Get().isCaptureInstalled());
}

TEST_F(ControllerWebViewTest, LoadAppendsTheApiIdOnlyWhenInjecting) {
    struct Case {
        const char* id;
        bool inject;
        const char* url;
        const char* loaded;
    };
    // The id is joined with "&" if the address has a query and with "?" if not, and its space is
    // escaped, giving sxId=a%20b. Without injection, or with an empty id, the address stays as it
    // was.
    const Case cases[] = {
        {"a b", true, "sxtp://localhost:8000/content/index.html?x=1",
         "sxtp://localhost:8000/content/index.html?x=1&sxId=a%20b"},
        {"a b", true, "sxtp://localhost:8000/content/index.html",
         "sxtp://localhost:8000/content/index.html?sxId=a%20b"},
        {"a b", false, "sxtp://localhost:8000/content/index.html?x=1",
         "sxtp://localhost:8000/content/index.html?x=1"},
        {"", true, "sxtp://localhost:8000/content/index.html?x=1",
         "sxtp://localhost:8000/content/index.html?x=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loaded);
        // Must come before load(), which builds the address from the id.
        controller->setSxIdForApi(c.id);
        controller->load(c.url, c.inject);
        // Checked without pumping the main loop: address and script permission are set by load()
        // itself, not when the page arrives.
        EXPECT_EQ(controller->getCurrentUrl().getUrlString(), c.loaded);
        EXPECT_EQ(controller->sxJsAllowed(), c.inject);
    }
    // The adapter: local http content goes to the scheme with the scripts; other URLs unchanged.
    controller->setSxIdForApi(kRootId);
    adapter->loadUrl("http://localhost:8000/content/index.html");
    EXPECT_EQ(controller->getCurrentUrl().getUrlString(),
              "sxtp://localhost:8000/content/index.html?sxId=test_local");
    EXPECT_TRUE(controller->sxJsAllowed());
    // The https form of the same address does not count as local content, so it gets no scripts.
    adapter->loadUrl("https://localhost:8000/content/index.html");
    EXPECT_FALSE(controller->sxJsAllowed());
    // With this off even the http form is left alone, so the address keeps its scheme and the page
    // gets no bridge.
    adapter->setAutoServeContent(false);
    adapter->loadUrl("http://localhost:8000/content/index.html");
    EXPECT_EQ(controller->getCurrentUrl().getUrlString(),
              "http://localhost:8000/content/index.html");
    EXPECT_FALSE(controller->sxJsAllowed());
}

TEST_F(ControllerWebViewTest, FocusReachesThePageOnlyAfterItLoaded) {
    // Comes before any load, so there is no page to tell. The focus listener must hear of it all
    // the same.
    controller->webViewBecameFirstResponder();
    ASSERT_TRUE(loadTestPage());
    ASSERT_EQ(page->run("window.__views = []; sx_bridge.addViewMessageListener("
                        "function (t, c) { __views.push([t, c]); }); return 1;"),
              "1");
    controller->webViewResignedFirstResponder();
    controller->webViewBecameFirstResponder();
    ASSERT_TRUE(page->waitFor("__views.length == 2"));
    EXPECT_EQ(page->run("return __views.map(function (v) { return v[0]; });"),
              page->run("return [__views[0][0], __views[1][0]];"));
    // Three events here against two in the page: the extra first "gained" is the one sent before
    // the load.
    EXPECT_EQ(focus.events, (std::vector<std::string>{"gained", "lost", "gained"}));
}

TEST_F(ControllerWebViewTest, CookiesOfTheFilterAreDeletedAndCounted) {
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(
        webkit_web_view_get_website_data_manager(controller->view()));
    struct Cookie {
        const char* name;
        const char* domain;
    };
    const std::vector<Cookie> made = {
        {"s", ".b.c"}, {"t", "a.b.c"}, {"s", "x.a.b.c"}, {"s", "b.d"}, {"s", "a.b.d"}};
    // Adding is asynchronous. The callbacks count in a local variable, so the pump waits until the
    // count equals the length of the list.
    auto addCookies = [&](const std::vector<Cookie>& list) {
        int added = 0;
        for (const Cookie& c : list) {
            // The last argument is the lifetime in seconds, so the cookies stay valid for the
            // whole test.
            SoupCookie* cookie = soup_cookie_new(c.name, "v", c.domain, "/", 3600);
            webkit_cookie_manager_add_cookie(
                cookies, cookie, nullptr,
                +[](GObject* source, GAsyncResult* async, gpointer data) {
                    webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), async,
                                                            nullptr);
                    ++*static_cast<int*>(data);
                },
                &added);
            soup_cookie_free(cookie);
        }
        return XvfbDisplay::pumpUntil([&] { return added == static_cast<int>(list.size()); },
                                      kWaitMilliseconds);
    };
    // Returns the number of deleted cookies, or -1 if the promise did not resolve, which no
    // expected count matches. It relies on then() running its callback at once on a promise that
    // is already resolved.
    auto clearAndCount = [&](const char* domain, const char* name) {
        RefPtr<ZT::Promise<int>> cleared = view->clearCookies(domain, name);
        XvfbDisplay::pumpUntil([&] { return !cleared->pending(); }, kWaitMilliseconds);
        int value = -1;
        cleared->then([&](const int& count) { value = count; });
        return value;
    };
    ASSERT_TRUE(addCookies(made));
    struct Case {
        const char* domain;
        const char* name;
        int count;
    };
    // The order matters, as each case works on what the previous ones left. A domain covers itself
    // and its subdomains, and an empty domain or name matches any.
    const Case cases[] = {
        {"b.c", "s", 2},  // .b.c and x.a.b.c; t stays
        {"b.c", "", 1},   // t
        {"b.c", "", 0},   // nothing left there
        {"", "s", 2},     // b.d and a.b.d
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.domain) + " " + c.name);
        EXPECT_EQ(clearAndCount(c.domain, c.name), c.count);
    }
    // A load of local content starts without cookies.
    ASSERT_TRUE(addCookies({{"s", "b.c"}}));
    ASSERT_TRUE(loadTestPage());
    // Both filters are empty, so 0 means that no cookie is left at all and the load itself removed
    // the one just added.
    EXPECT_EQ(clearAndCount("", ""), 0);
    // Once the controller is detached, the call must reject right away, so the promise is checked
    // without pumping.
    controller->removedFromSxView();
    RefPtr<ZT::Promise<int>> gone = controller->clearCookies("", "");
    ASSERT_TRUE(gone->rejected());
    EXPECT_EQ(gone->error().message, "No webview loaded");
}

TEST_F(ControllerWebViewTest, ApiTestPageAfterARouterRoundTrip) {
    view->loadSxTestContent(SX_2_3::eSxTestApi);
    ASSERT_TRUE(
        XvfbDisplay::pumpUntil([&] { return controller->pageLoaded(); }, kWaitMilliseconds));
    // A finished load is not enough, because the page's script fills in the status text later,
    // once its request is answered.
    ASSERT_TRUE(
        page->waitFor("document.getElementById('status') && "
                      "document.getElementById('status').textContent != ''"));
    // An index of 0 means that the text begins with "status 200"; if it were absent the result
    // would be -1.
    EXPECT_EQ(page->run("return document.getElementById('status').textContent.indexOf("
                        "'status 200');"),
              "0")
        << page->run("return document.getElementById('status').textContent;");
    // Initialises the API only if the page has not created a router yet, so an existing one is not
    // set up twice.
    const std::string routed = page->run(
        "if (!sx_api.router) sx_api.init();"
        "return await new Promise(function (done) {"
        "  sx_api.router.makeRequest({path: '/sx_api/handler_map', method: 'GET',"
        "    success: function (d) { done('ok'); }, failure: function (e) { done(e); }}); });");
    EXPECT_EQ(routed, R"("ok")");
    const std::filesystem::path shots = TARNBY_SCREENSHOT_DIR;
    // Does nothing if the folder exists, so repeated runs write the picture to the same place.
    std::filesystem::create_directories(shots);
    EXPECT_TRUE(page->screenshot((shots / "sorrel-bridge-test-page.png").string()));
}

}  // namespace
