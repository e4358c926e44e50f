#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/services/OAuth2Authorization.h"
#include "app/services/OAuth2ClientWindow.h"
#include "foundation/JobManager.h"
#include "foundation/Promise.h"
#include "foundation/UIJobHelper.h"
#include "foundation/Url.h"
#include "sorrel/view/SxView.h"
#include "sorrel/webkit/SxWKController_SX_2_3.h"
#include "sorrel/window/SxWindow.h"
#include "testing/FakeAppServicesHost.h"
#include "testing/IdentityServiceStandIn.h"
#include "testing/PromiseWait.h"
#include "testing/RecordingLogger.h"
#include "testing/TestRoot.h"
#include "testing/WebPageDriver.h"
#include "testing/XvfbDisplay.h"

namespace {

using ZT::OAuth2ClientWindow;
using ZT::test::IdentityServiceStandIn;
using ZT::test::TestRoot;
using ZT::test::WebPageDriver;
using ZT::test::XvfbDisplay;

// Limit of 20 seconds for each wait on the page, the log or the service; the fixed pause after the
// resize passes its own 300 ms instead.
constexpr int kWaitMilliseconds = 20000;

// A pointer click at screen coordinates through XTest (defined at the end: X11's macros clash
// with the test framework's names).
bool fakeClick(const std::string& displayName, int x, int y);

// Returns its configuration by value, so a test can edit the public field at any time, but a copy
// already taken does not follow the edit.
class WebConfigHost : public ZT::test::FakeAppServicesHost {
  public:
    ZT::TesselServiceWebConfig getWebConfig() const override { return config; }
    ZT::TesselServiceWebConfig config;
};

// Depth-first search that returns the first web view at or below the widget, or null when there is
// none. The result is borrowed: no reference is added, so it is valid only while the window keeps
// the view.
WebKitWebView* findWebView(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        return WEBKIT_WEB_VIEW(widget);
    }
    if (!GTK_IS_CONTAINER(widget)) {
        return nullptr;
    }
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    // The loop ends through its condition and not through a return, so that the list is freed on
    // both outcomes. The list belongs to the caller, the widgets in it to the container.
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
        found = findWebView(GTK_WIDGET(child->data));
    }
    g_list_free(children);
    return found;
}

// Runs the body of an async function in the page and returns its result as text.
std::string runInPage(WebKitWebView* view, const std::string& body) {
    struct Result {
        bool done = false;
        std::string text;
    } result;
    // The text is a function body, so it needs its own return statement to yield a value. A length
    // of -1 means the string ends at its terminating zero.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* async, gpointer data) {
            auto* out = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), async, &error);
            if (value != nullptr) {
                // Both the converted text and the JSCValue are owned here and must be released;
                // the text is copied into the result first.
                gchar* text = jsc_value_to_string(value);
                out->text = text;
                g_free(text);
                g_object_unref(value);
            } else {
                // A script failure comes back as text starting with "error: ", so a caller's
                // comparison fails and prints the reason.
                out->text = std::string("error: ") + (error != nullptr ? error->message : "?");
                g_clear_error(&error);
            }
            out->done = true;
        },
        &result);
    // The callback is dispatched by the GLib main loop, so it can run only while events are pumped
    // here. This also works from inside the window's modal loop.
    EXPECT_TRUE(XvfbDisplay::pumpUntil([&] { return result.done; }, kWaitMilliseconds));
    return result.text;
}

// Runs the body once inside the window's modal loop, then closes the window, so that a failed
// check cannot leave the loop running.
void runWhenModal(OAuth2ClientWindow& window, std::function<void()> body) {
    struct Task {
        OAuth2ClientWindow* window;
        std::function<void()> body;
    };
    // The idle source waits until a main loop runs, which is the one inside showWindow, so this
    // must be called first. The task holds a plain pointer to the window, and the bodies capture
    // locals by reference, so both must outlive that loop.
    g_idle_add(
        +[](gpointer data) -> gboolean {
            // Takes ownership of the task, which is freed on return. G_SOURCE_REMOVE keeps the
            // source from firing again with the freed pointer.
            std::unique_ptr<Task> task(static_cast<Task*>(data));
            // A failing ASSERT inside the body returns from the body only, so closeWindow is still
            // reached and showWindow can return.
            task->body();
            task->window->closeWindow();
            return G_SOURCE_REMOVE;
        },
        new Task{&window, std::move(body)});
}

class OAuth2ClientWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log = &ZT::test::RecordingLogger::install();
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        // GTK connects to a display when it is initialised, so the virtual one has to be running
        // first.
        ASSERT_EQ(display.start(1280, 1024), "");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        ZT::JobManager::getInstance().setUIJobHelper(std::make_unique<ZT::GLibUIJobHelper>());
        ZT::OAuth2Authorization::forgetStates();

        identity.startPlain();
        IdentityServiceStandIn::User user;
        user.id = "u1";
        user.email = "u1@example.test";
        identity.addUser(user);
        identity.setAuthorizingUser("u1");
        host.config.urlIdP = identity.urlIdP();
        host.config.o2ClientId = IdentityServiceStandIn::kClientId;
        host.config.o2ClientSec = IdentityServiceStandIn::kClientSecret;
        config = host.config.toOAuth2Config();

        // Returning true reports the URI as taken. The lambda captures the fixture, so TearDown
        // has to replace it before the fixture is destroyed.
        SxWKController_SX_2_3::SetUriOpener([this](const std::string& uri) {
            std::lock_guard<std::mutex> lock(mutex);
            handedOver.push_back(uri);
            return true;
        });
    }
    void TearDown() override {
        SxWKController_SX_2_3::SetUriOpener({});
        identity.stop();
        // Events still queued are handled here, before the job manager goes away.
        XvfbDisplay::pumpPending();
        ZT::JobManager::destroyInstance();
    }

    // Returns a copy made under the lock, so callers can read it while the opener adds more.
    std::vector<std::string> handed() {
        std::lock_guard<std::mutex> lock(mutex);
        return handedOver;
    }

    // Needs a window that has been shown once: getWindow is empty before the first showWindow, so
    // this is called from bodies run by runWhenModal.
    GtkWidget* nativeWindow(OAuth2ClientWindow& window) {
        return static_cast<GtkWidget*>(window.getWindow()->getNativeWindow());
    }

    // Waits for the authorize page to be shown in the window's web view.
    WebKitWebView* waitForPage(OAuth2ClientWindow& window) {
        WebKitWebView* view = nullptr;
        const bool shown = XvfbDisplay::pumpUntil(
            [&] {
                // The view is looked up again on each pass. The script runs only once loading has
                // ended, and the element with id "allow" marks the authorize page.
                view = findWebView(nativeWindow(window));
                return view != nullptr && !webkit_web_view_is_loading(view) &&
                       runInPage(view, "return document.getElementById('allow') ? 'y' : 'n';") ==
                           "y";
            },
            kWaitMilliseconds);
        return shown ? view : nullptr;
    }

    // A real pointer click on the element, as a user's.
    void click(WebKitWebView* view, const std::string& elementId) {
        // Yields the element's centre as text: left 100, width 40, top 40 and height 16 give
        // "120,48", which is split at the comma into 120 and 48.
        const std::string rect = runInPage(
            view, "const r = document.getElementById('" + elementId +
                      "').getBoundingClientRect(); return Math.round(r.left + r.width / 2) + ',' "
                      "+ Math.round(r.top + r.height / 2);");
        const size_t comma = rect.find(',');
        // Text without a comma, such as an error from runInPage, stops the click here and is
        // printed.
        ASSERT_NE(comma, std::string::npos) << rect;
        gint originX = 0, originY = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &originX, &originY);
        GtkAllocation allocation;
        gtk_widget_get_allocation(GTK_WIDGET(view), &allocation);
        const int x = originX + allocation.x + std::stoi(rect.substr(0, comma));
        const int y = originY + allocation.y + std::stoi(rect.substr(comma + 1));
        ASSERT_TRUE(fakeClick(display.name(), x, y));
    }

    ZT::test::RecordingLogger* log = nullptr;
    XvfbDisplay display;
    IdentityServiceStandIn identity;
    WebConfigHost host;
    ZT::OAuth2config config;
    std::mutex mutex;
    std::vector<std::string> handedOver;
};

TEST_F(OAuth2ClientWindowTest, SignInThroughTheAuthorizePage) {
    OAuth2ClientWindow window(config);
    EXPECT_FALSE(window.getWindow());
    window.closeWindow();  // nothing to close yet

    std::string code;
    std::string state;
    // The body runs later, inside the showWindow call below, so code and state are declared
    // outside it to be readable after the loop ends.
    runWhenModal(window, [&] {
        WebKitWebView* view = waitForPage(window);
        ASSERT_NE(view, nullptr);
        GtkWindow* native = GTK_WINDOW(nativeWindow(window));
        EXPECT_EQ(std::string(gtk_window_get_title(native)), "Login (" + identity.urlIdP() + ")");
        EXPECT_TRUE(gtk_window_get_modal(native));
        EXPECT_TRUE(gtk_window_get_resizable(native));
        GtkAllocation allocation;
        gtk_widget_get_allocation(GTK_WIDGET(native), &allocation);
        EXPECT_GE(allocation.width, OAuth2ClientWindow::kSize);
        EXPECT_GE(allocation.height, OAuth2ClientWindow::kSize);
        // Smaller than the minimum is refused.
        gtk_window_resize(native, 300, 300);
        // The condition never holds, so this pumps events for the full 300 ms and lets the resize
        // request take effect before the size is read again.
        XvfbDisplay::pumpUntil([] { return false; }, 300);
        gtk_widget_get_allocation(GTK_WIDGET(native), &allocation);
        EXPECT_GE(allocation.width, OAuth2ClientWindow::kSize);
        EXPECT_GE(allocation.height, OAuth2ClientWindow::kSize);

        // Showing the window again neither makes another one nor reloads the page.
        window.showWindow();
        EXPECT_EQ(identity.authorizePageHits(), 1u);

        // The page is foreign: it gets no bridge.
        EXPECT_EQ(runInPage(view, "return typeof window.sx_bridge;"), "undefined");
        runInPage(view,
                  "window.webkit.messageHandlers.sx_api.postMessage("
                  "'{\"resource\":\"/sx_api/window/close\"}'); return '';");
        // The post arrives asynchronously, so the refusal must be seen in the log before the
        // visibility check means anything: the message asked for the window to close, and it has
        // to stay open.
        EXPECT_TRUE(XvfbDisplay::pumpUntil(
            [&] {
                return log->contains(
                    "Refused a post to sx_api from a page outside the application");
            },
            kWaitMilliseconds));
        EXPECT_TRUE(window.getWindow()->isVisible());

        const std::string root = TARNBY_SCREENSHOT_DIR;
        std::filesystem::create_directories(root);
        EXPECT_TRUE(WebPageDriver(view).screenshot(root + "/oauth2-sign-in-window.png"));

        // With a lifetime of an hour the cookie would outlast the closing of the window, so its
        // absence at the second showing proves that it was cleared.
        runInPage(view, "document.cookie = 'kept=1; max-age=3600; path=/'; return '';");
        EXPECT_EQ(runInPage(view, "return document.cookie;"), "kept=1");

        click(view, "allow");
        ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return !handed().empty(); }, kWaitMilliseconds));
        // The redirect is handed over, not loaded.
        EXPECT_NE(std::string(webkit_web_view_get_uri(view)).find("/oauth2/authz/"),
                  std::string::npos);
        ZT::Url redirect(handed().front());
        std::map<std::string, std::string> query;
        redirect.getQueryParams(query, true);
        code = query["code"];
        state = query["state"];
        EXPECT_EQ(handed().front().rfind("qvapp://localhost/identity/v1/veltro?code=", 0), 0u)
            << handed().front();
    });
    // Returns only after the queued body has closed the window. Closing hides the native window
    // but keeps it, which is why getWindow can still be used.
    window.showWindow();
    EXPECT_FALSE(window.getWindow()->isVisible());
    EXPECT_EQ(state, config.state);

    auto tokens = window.authorizeWithCode(code, state);
    ASSERT_TRUE(ZT::test::WaitForPromise(tokens, "the token exchange"));
    EXPECT_TRUE(tokens->resolved());
    EXPECT_EQ(identity.hits(IdentityServiceStandIn::Endpoint::Token), 1u);

    // Shown again: the same window and page, without the cookies (cleared in the background).
    runWhenModal(window, [&] {
        WebKitWebView* view = waitForPage(window);
        ASSERT_NE(view, nullptr);
        // Polled, because the clearing may not have finished when the window appears again.
        EXPECT_TRUE(XvfbDisplay::pumpUntil(
            [&] { return runInPage(view, "return document.cookie;").empty(); }, kWaitMilliseconds));
        EXPECT_EQ(identity.authorizePageHits(), 1u);
    });
    window.showWindow();
    EXPECT_EQ(identity.authorizePageHits(), 1u);
}

TEST_F(OAuth2ClientWindowTest, TitleWithoutIdentityOrigin) {
    // Only the host's configuration changes; the config passed to the window was taken in SetUp.
    // The plain title therefore shows that the origin comes from the host.
    host.config.urlIdP.clear();
    OAuth2ClientWindow window(config);
    runWhenModal(window, [&] {
        EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(nativeWindow(window)))), "Login");
    });
    window.showWindow();
}

}  // namespace

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// Sends the click over a connection of its own. True means that the events were sent, not that the
// page has handled them, so the caller waits for the effect.
bool fakeClick(const std::string& displayName, int x, int y) {
    Display* x11 = XOpenDisplay(displayName.c_str());
    if (x11 == nullptr) {
        return false;
    }
    // The pointer moves first, so that the press and release of button 1 land on the given point.
    // CurrentTime is 0, which XTest takes as no delay.
    XTestFakeMotionEvent(x11, 0, x, y, CurrentTime);
    XTestFakeButtonEvent(x11, 1, True, CurrentTime);
    XTestFakeButtonEvent(x11, 1, False, CurrentTime);
    XFlush(x11);
    XCloseDisplay(x11);
    return true;
}

}  // namespace
