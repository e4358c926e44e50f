/*
 * Loads the bundled test page in a real WebKitGTK view and checks what its scripts, fetches and
 * fonts receive. A scheme callback maps each sxtp URL to an API path and hands it to a small tree
 * of resources, whose answers travel back through the request's message writer. WebKit works
 * asynchronously, so the helpers start an operation and pump the main loop until a callback sets a
 * flag. Setup starts the display before GTK, and teardown releases the view and context before the
 * job manager.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/UIJobHelper.h"
#include "foundation/Url.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServerResourceHandlerBase.h"
#include "sorrel/content/SxContentHandler.h"
#include "sorrel/content/SxFontWrap.h"
#include "sorrel/content/SxTestContentWrap.h"
#include "sorrel/content/SxWrapResource.h"
#include "sorrel/webkit/SxRequestWK.h"
#include "sorrel/webkit/SxSchemeTaskWebKit.h"
#include "testing/XvfbDisplay.h"

using ZT::test::XvfbDisplay;

namespace {

// The limit for each single wait, not for the whole test.
constexpr int kPageWaitMilliseconds = 30000;
constexpr const char* kTestPage = "sxtp://localhost/content/sx_test_content/test_page/index.html";

// A node with children and nothing of its own.
class Node : public ZT::ServerResourceHandlerBase {
  public:
    explicit Node(const char* name) : _name(name) {}
    const char* getResourceName() const override { return _name; }

  private:
    // Not owned, so the text must outlive the node; the fixture passes a string literal.
    const char* _name;
};

// Answers a POST with its body.
class EchoResource : public ZT::ServerResourceHandlerBase {
  public:
    const char* getResourceName() const override { return "echo"; }
    // Returning 0 means the request was dealt with. Any other value is turned into an error answer
    // by onRequest.
    int16_t handlePostRequest(const RefPtr<ZT::ServerRequest>& request) override {
        request->getMessageWriter()->setMimeType("text/plain");
        request->respond(request->getContent());
        return 0;
    }
};

// Writes part of an answer, then fails it, as a job that hits an error half-way does.
class FailHalfWayResource : public ZT::ServerResourceHandlerBase {
  public:
    const char* getResourceName() const override { return "fail"; }
    int16_t handleGetRequest(const RefPtr<ZT::ServerRequest>& request) override {
        request->getMessageWriter()->setMimeType("text/plain");
        request->respond("the first half");
        // The response has already begun, so the page still sees status 200. The error reaches it
        // only as a failed read of the body.
        request->getMessageWriter()->setError(500);
        return 0;
    }
};

// The paths of the tree, as the API browser page asks for them.
class HandlerMapResource : public ZT::ServerResourceHandlerBase {
  public:
    explicit HandlerMapResource(ZT::ServerResourceHandlerBase* root) : _root(root) {}
    const char* getResourceName() const override { return "handler_map"; }
    int16_t handleGetRequest(const RefPtr<ZT::ServerRequest>& request) override {
        std::vector<std::string> paths;
        // The tree is walked for each request, so handlers added after this resource are listed
        // too.
        _root->getHandlerPaths(paths);
        std::string json = "[";
        for (const std::string& path : paths) {
            // The text is one character long only while it holds just the opening bracket, so the
            // first path gets no comma: two paths a and b give ["a","b"].
            json += (json.size() > 1 ? ",\"" : "\"") + path + "\"";
        }
        request->getMessageWriter()->setMimeType("application/json");
        request->respond(json + "]");
        return 0;
    }

  private:
    // A plain pointer, since the root already holds this resource as a handler and a counted
    // reference back would form a cycle. The root must stay alive while requests are served.
    ZT::ServerResourceHandlerBase* _root;
};

// A web view whose test-only "sxtp" handler runs content paths through the content handler, an
// SxRequestWK and a small tree of bundle resources, as the framework's controller does.
class ContentWebViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        // Must come before GTK is initialized, which connects to the display. An empty string
        // means success; otherwise the text shows up in the failure.
        ASSERT_EQ(display.start(1024, 768), "");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        ZT::JobManager::getInstance().setUIJobHelper(std::make_unique<ZT::GLibUIJobHelper>());

        root = RefPtr<Node>(new Node("sx_api"));
        root->addHandler(RefPtr<ZT::ServerResourceHandlerBase>(
            new SX_2_3::SxWrapResource(SX_2_3::SxFontWrap::Get().getWrap(), "fonts")));
        root->addHandler(RefPtr<ZT::ServerResourceHandlerBase>(new SX_2_3::SxWrapResource(
            SX_2_3::SxTestContentWrap::Get().getWrap(), "sx_test_content")));
        root->addHandler(RefPtr<ZT::ServerResourceHandlerBase>(new EchoResource()));
        root->addHandler(RefPtr<ZT::ServerResourceHandlerBase>(new FailHalfWayResource()));
        root->addHandler(RefPtr<ZT::ServerResourceHandlerBase>(new HandlerMapResource(root.get())));
        // The redirect's target has to equal a resource's name in the tree: /content/fonts/x
        // becomes /sx_api/fonts/x, which the resource named "fonts" answers.
        content.setContentSubpathRedirect("fonts", "fonts", SX_2_3::eRedirectToApi);
        content.setContentSubpathRedirect("sx_test_content", "sx_test_content",
                                          SX_2_3::eRedirectToApi);

        // An ephemeral context keeps no website data on disk, so nothing cached by an earlier run
        // can change the request counts.
        context = webkit_web_context_new_ephemeral();
        // The context keeps a bare pointer to the fixture, so no request may arrive after the
        // fixture is gone.
        webkit_web_context_register_uri_scheme(context, "sxtp", &ContentWebViewTest::onRequest,
                                               this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "sxtp");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "sxtp");
        view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
        window = gtk_offscreen_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 1000, 650);
        // The window takes ownership of the view, so destroying the window in TearDown disposes of
        // both.
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
    }
    void TearDown() override {
        // TearDown also runs when an assertion stopped SetUp half-way, so window and context may
        // still be null.
        if (window != nullptr) {
            gtk_widget_destroy(window);
        }
        if (context != nullptr) {
            g_object_unref(context);
        }
        // Lets events left over from the destroyed view run while the job manager still exists.
        XvfbDisplay::pumpPending();
        ZT::JobManager::destroyInstance();
    }

    static void onRequest(WebKitURISchemeRequest* schemeRequest, gpointer data) {
        auto* self = static_cast<ContentWebViewTest*>(data);
        RefPtr<SX_2_3::SxSchemeTask> task(new SX_2_3::SxSchemeTaskWebKit(schemeRequest));
        const std::string url = task->getUrl();
        // Counted before any routing, so requests that end in an error are included. A path seen
        // for the first time starts at zero.
        self->requested[ZT::Url(url).getPath()] += 1;
        ZT::Url parsed(url);
        std::string apiPath;
        switch (self->content.getCustomHandlerForRequest(parsed)) {
            case SX_2_3::SxContentHandler::kContentHandler:
                if (self->content.getAssetStreamSource(url, apiPath) != SX_2_3::eRedirectToApi) {
                    // A folder redirect would have written a file path here, which the resource
                    // tree can't serve. Clearing it leads to the 501 below.
                    apiPath.clear();
                }
                break;
            case SX_2_3::SxContentHandler::kApiHandler:
                apiPath = parsed.getPath();
                break;
            default:
                break;
        }
        // Created even when no path was found, because the error answer also goes out through this
        // request's writer.
        RefPtr<SX_2_3::SxApiRequest> request = SX_2_3::SxRequestWK::Create(
            task, "api", apiPath, SX_2_3::SxApiRequest::eContentRequest);
        RefPtr<ZT::MessageWriter> writer = request->getMessageWriter();
        if (apiPath.empty() || !self->content.isLocalhostRequest(parsed)) {
            writer->setError(501);
            return;
        }
        // The tree sees the mapped path and not the page's URL: /content/fonts/a.woff arrives as
        // /sx_api/fonts/a.woff.
        request->setUrl(ZT::Url("sxtp://localhost" + apiPath));
        request->advanceToNextComponent();  // "sx_api", the root's own
        const int16_t status = self->root->handleRequest(request);
        if (status != 0) {
            // Covers the case where no resource took the request. A resource that reports its own
            // error through the writer returns 0 and skips this.
            writer->setError(status);
        }
    }

    bool loadAndWait(const char* url) {
        bool finished = false;
        const gulong handler =
            g_signal_connect(view, "load-changed",
                             G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                                 // WebKit also reports this event after a failed load, so a true
                                 // result means that loading ended, not that the page is the right
                                 // one. The test checks the title for that.
                                 if (event == WEBKIT_LOAD_FINISHED) {
                                     *static_cast<bool*>(done) = true;
                                 }
                             }),
                             &finished);
        webkit_web_view_load_uri(view, url);
        const bool loaded = XvfbDisplay::pumpUntil([&] { return finished; }, kPageWaitMilliseconds);
        // The handler holds the address of a local variable, so it must be gone before the
        // function returns, or a later load would write to a dead stack slot.
        g_signal_handler_disconnect(view, handler);
        return loaded;
    }

    // Runs the body of an async function in the page and returns its result as text.
    std::string runInPage(const std::string& body) {
        struct Result {
            bool done = false;
            std::string text;
        } result;
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* async, gpointer data) {
                auto* out = static_cast<Result*>(data);
                GError* error = nullptr;
                // A null value means that the script threw or could not run. The message then
                // becomes the result text, so a failed comparison in the test shows the cause.
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), async, &error);
                if (value != nullptr) {
                    gchar* text = jsc_value_to_string(value);
                    out->text = text;
                    g_free(text);
                    g_object_unref(value);
                } else {
                    out->text = std::string("error: ") + (error != nullptr ? error->message : "?");
                    g_clear_error(&error);
                }
                // Set last and in both branches, since the waiting loop reads the text as soon as
                // this turns true.
                out->done = true;
            },
            &result);
        EXPECT_TRUE(XvfbDisplay::pumpUntil([&] { return result.done; }, kPageWaitMilliseconds));
        return result.text;
    }

    bool saveScreenshot(const std::string& path) {
        struct Shot {
            bool done = false;
            bool saved = false;
            std::string path;
        } shot;
        // The callback captures nothing, as a plain C function pointer requires, so the path
        // travels in the struct.
        shot.path = path;
        webkit_web_view_get_snapshot(
            view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            +[](GObject* source, GAsyncResult* async, gpointer data) {
                auto* out = static_cast<Shot*>(data);
                cairo_surface_t* surface =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
                // A failed snapshot gives no surface. saved then stays false while done still ends
                // the wait.
                if (surface != nullptr) {
                    out->saved = cairo_surface_write_to_png(surface, out->path.c_str()) ==
                                 CAIRO_STATUS_SUCCESS;
                    cairo_surface_destroy(surface);
                }
                out->done = true;
            },
            &shot);
        return XvfbDisplay::pumpUntil([&] { return shot.done; }, kPageWaitMilliseconds) &&
               shot.saved;
    }

    // Declared first and so destroyed last, after the other members.
    XvfbDisplay display;
    RefPtr<Node> root;
    SX_2_3::SxContentHandler content;
    WebKitWebContext* context = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;
    std::map<std::string, int> requested;
};

TEST_F(ContentWebViewTest, TheTestPageShowsAndItsRequestsAreAnswered) {
    ASSERT_TRUE(loadAndWait(kTestPage));
    EXPECT_EQ(runInPage("return document.title;"), "Sorrel test pages");
    // The end of loading doesn't mean that the page's scripts have filled in the status text, so
    // it is polled. Each poll runs a script and pumps the loop itself.
    EXPECT_TRUE(XvfbDisplay::pumpUntil(
        [&] {
            return runInPage("return document.getElementById('status').textContent;")
                       .find("pages") != std::string::npos;
        },
        kPageWaitMilliseconds));
    const std::string status = runInPage("return document.getElementById('status').textContent;");
    EXPECT_EQ(status.rfind("jQuery ", 0), 0u) << status;  // the page's scripts all ran
    EXPECT_NE(status.find(", Underscore 1."), std::string::npos) << status;
    EXPECT_NE(status.find(", 7 pages"), std::string::npos) << status;

    // A ranged fetch, as media loading makes them.
    const std::string total =
        runInPage("return (await (await fetch('test_page.js')).arrayBuffer()).byteLength;");
    // Both ends of a byte range count, so 0-99 is 100 bytes. The total comes from the plain fetch
    // above, which spares the test a fixed file size.
    EXPECT_EQ(runInPage("const r = await fetch('test_page.js', {headers: {Range: 'bytes=0-99'}});"
                        "const body = await r.arrayBuffer();"
                        "return r.status + ' ' + body.byteLength + ' ' +"
                        "  r.headers.get('Content-Range');"),
              "206 100 bytes 0-99/" + total);
    EXPECT_EQ(runInPage("const r = await fetch('/sx_api/echo', {method: 'POST', body: 'a body'});"
                        "return r.status + ' ' + await r.text();"),
              "200 a body");
    // The relative name resolves next to the test page, so the bundle's resource is reached and
    // answers 404. The next fetch names no resource in the tree and gets 501.
    EXPECT_EQ(runInPage("const r = await fetch('no_such_page.html'); return r.status;"), "404");
    EXPECT_EQ(runInPage("const r = await fetch('/sx_api/nothing'); return r.status;"), "501");
    // An error after the response fails the body's next read.
    EXPECT_EQ(runInPage("const r = await fetch('/sx_api/fail');"
                        "try { await r.text(); return r.status + ' read'; }"
                        "catch (e) { return r.status + ' failed'; }"),
              "200 failed");
    // A file of the fonts bundle that no rule of the sheet names.
    EXPECT_EQ(runInPage("const r = await fetch('/content/fonts/Ubuntu-C.ttf');"
                        "const body = await r.arrayBuffer();"
                        "return r.status + ' ' + r.headers.get('Content-Type') + ' ' +"
                        "  (body.byteLength > 100000);"),
              "200 font/ttf true");

    // The style sheet of the fonts bundle brings SxInter at 600 from the WOFF next to it.
    EXPECT_EQ(runInPage("await document.fonts.load('600 12px SxInter');"
                        "return document.fonts.check('600 12px SxInter');"),
              "true");
    // The page links the sheet and the test never fetches it itself, so one request is expected.
    // The font may be asked for more than once, hence only a lower bound.
    EXPECT_EQ(requested["/content/fonts/sx-fonts.css"], 1);
    EXPECT_GE(requested["/content/fonts/Inter-SemiBold.woff"], 1);

    const std::filesystem::path folder = TARNBY_SCREENSHOT_DIR;
    // Writing the PNG doesn't create missing folders, so they are made first.
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(saveScreenshot((folder / "sorrel-test-content.png").string()));
}

}  // namespace
