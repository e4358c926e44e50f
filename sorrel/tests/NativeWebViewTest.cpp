/*
 * Drives a native web view on a private Xvfb display and checks what the page, the controller and
 * the recording listeners see of focus, keys, clicks and drops. The fixture builds the view, its
 * adapter and a GTK window, and the tests then load a small counting page and feed it input over a
 * second X connection. Page state comes back as JSON text from asynchronous script calls. Waiting
 * is done by pumping the main loop until a condition holds, since GTK, the web engine and the test
 * share one thread. A derived fixture adds a real mouse drag from a second window.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/UIJobHelper.h"
#include "messaging/DragDropResource.h"
#include "sorrel/api/SxTransport.h"
#include "sorrel/view/SxAffordanceListener.h"
#include "sorrel/view/SxKeyEventPreCaptureRouterMac.h"
#include "sorrel/view/SxView.h"
#include "sorrel/webkit/SxNativeWebView.h"
#include "sorrel/webkit/SxViewAdapterWebKit.h"
#include "sorrel/webkit/SxWKController_SX_2_3.h"
#include "sorrel/webkit/SxWKWebView.h"
#include "testing/TestRoot.h"
#include "testing/XvfbDisplay.h"

using ZT::test::XvfbDisplay;

namespace {

// Upper limit for one wait, not a fixed delay: the pump returns as soon as its condition holds. It
// is long so that a slow start of the web engine does not fail a test.
constexpr int kWaitMilliseconds = 30000;
constexpr int kWindowWidth = 1000;
constexpr int kWindowHeight = 650;

// Logs focus changes in order, so a test can check the last one or compare counts before and after
// a step.
class FocusRecorder : public SX_2_3::SxAffordanceListener {
  public:
    void onCursorChanged(const std::string&) override {}
    void onSxWebViewGainedFocus() override { events.push_back("gained"); }
    void onSxWebViewLostFocus() override { events.push_back("lost"); }
    std::vector<std::string> events;
};

// Stands in for the controller behind a web view.
class RecordingWebViewListener : public SX_2_3::SxWKWebViewListener {
  public:
    void webViewBecameFirstResponder() override { events.push_back("gained"); }
    void webViewResignedFirstResponder() override { events.push_back("lost"); }
    // Each path is logged before the answer is given, so a refused drop still leaves its entries
    // in events.
    bool onFileDrop(const std::vector<std::string>& paths) override {
        for (const std::string& path : paths) {
            events.push_back("drop " + path);
        }
        return takesDrops;
    }
    std::vector<std::string> events;
    // The answer to every drop. It starts as a refusal; a test sets it to true to see the answer
    // change.
    bool takesDrops = false;
};

// Keeps just the latest list, since each call replaces the one before. An empty list after a drop
// attempt therefore shows that no paths were handed over.
class RecordingDropDelegate : public ZT::DragDropDelegate {
  public:
    void setLastDraggedPaths(const std::vector<std::string>& dropped) override { paths = dropped; }
    std::vector<std::string> paths;
};

// A page that counts what reaches it: key presses by key, context-menu events, and whether it
// has the focus.
constexpr const char* kPage =
    "<!DOCTYPE html><html><head><style>body{background:#2d7d46;color:white;font:32px sans-serif}"
    "</style></head><body><p>Native web view</p><script>"
    "window.keys=[];window.menus=0;"
    "document.addEventListener('keydown',function(e){window.keys.push(e.key);"
    "if(window.eat&&e.key===window.eat){e.preventDefault();}});"
    "document.addEventListener('contextmenu',function(){window.menus++;});"
    "</script></body></html>";

// The application's way of showing a page: a native web view of 1000 by 650 in direct mode,
// installed in its window before the bridge view exists, on an Xvfb display with XTest input.
class NativeWebViewTest : public ::testing::Test {
  protected:
    // The order matters. The environment variable has to be set before the web engine starts, and
    // the X server has to run before GTK opens its display. A failed ASSERT leaves this method and
    // skips the test body, but TearDown still runs, so it has to cope with a half-built fixture.
    void SetUp() override {
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        ASSERT_EQ(display.start(1280, 1024), "");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        ZT::JobManager::getInstance().setUIJobHelper(std::make_unique<ZT::GLibUIJobHelper>());
        // A connection of its own for faked input, so that XTest requests do not mix with the one
        // GTK reads its events from.
        input = XOpenDisplay(display.name().c_str());
        ASSERT_NE(input, nullptr);

        folder = ZT::test::TestRoot::makeFolder("content");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anything loads it.
        std::ofstream(folder + "/index.html") << kPage;
        SX_2_3::SxView::Config config("native");
        config.pathToContent = folder;
        config.devTools = true;
        config.preCaptureKeyEvents = true;
        // The key tests depend on this choice: q is captured ahead of the page, while w is not
        // listed and takes the normal route.
        config.preKeyCodes = {'q'};
        // The config gets a plain pointer to a fixture member. That member outlives the test body
        // and TearDown, where the view is released.
        config.dragDropDelegate = &drops;
        view = RefPtr<SX_2_3::SxView>(new SX_2_3::SxView(config, SX_2_3::SxView::AdapterFactory()));
        // The cast gives null if the view was built with another kind of adapter, so the check has
        // to come before the adapter is used. The adapter and controller are kept as plain
        // pointers for the tests and are not released here.
        adapter = dynamic_cast<SX_2_3::SxViewAdapterWebKit*>(view->getViewAdapter());
        ASSERT_NE(adapter, nullptr);
        controller = adapter->getController();
        view->setAffordanceListener(&focus);

        native = RefPtr<SX_2_3::SxNativeWebView>(
            new SX_2_3::SxNativeWebView(kWindowWidth, kWindowHeight));
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        native->installInParent(window);  // before the view: carried out when it arrives
        // This completes the pending installation, so the web view is already inside the window
        // when the next call shows everything.
        native->setSxView(view);
        gtk_widget_show_all(window);
        ASSERT_TRUE(XvfbDisplay::pumpUntil(
            [&] { return gtk_widget_get_mapped(controller->sxGetNativeView()); },
            kWaitMilliseconds));
        // The X server sends faked keys to the window that holds the input focus. Without this
        // request and the wait after it, the first keys of a test could go elsewhere.
        gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
        ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(window)); },
                                           kWaitMilliseconds));
    }
    void TearDown() override {
        // The wrapper goes first, then the fixture's reference to the view, then the window that
        // contained them. The null checks cover a SetUp that stopped early.
        native.reset();
        view.reset();
        if (window != nullptr) {
            gtk_widget_destroy(window);
        }
        // Handles the events the destruction left in the queue while the display and the job
        // manager still exist.
        XvfbDisplay::pumpPending();
        if (input != nullptr) {
            XCloseDisplay(input);
        }
        ZT::JobManager::destroyInstance();
    }

    // False means the page did not finish loading in time. Callers assert on it, because the
    // scripts they run later need the variables that the page defines.
    bool loadPage() {
        view->loadContent("index.html");
        return XvfbDisplay::pumpUntil([&] { return controller->pageLoaded(); }, kWaitMilliseconds);
    }
    // Runs the expression in the page; its value as JSON text.
    std::string evaluate(const std::string& expression) {
        // The callback is a plain function pointer and can capture nothing, so the result travels
        // through its user data pointer.
        struct Result {
            bool done = false;
            std::string text;
        } result;
        // The text becomes the body of a function, which is why it needs a return. Turning the
        // value into JSON gives every type one comparable form: an array of keys becomes ["q"], a
        // count becomes 1, and a string keeps its quotes.
        const std::string body = "return JSON.stringify(" + expression + ");";
        webkit_web_view_call_async_javascript_function(
            controller->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* async, gpointer data) {
                auto* out = static_cast<Result*>(data);
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), async, nullptr);
                // A script that throws gives no value. The text then stays empty, which differs
                // from any JSON text, but done is still set so that the wait ends.
                if (value != nullptr) {
                    gchar* text = jsc_value_to_string(value);
                    out->text = text != nullptr ? text : "";
                    g_free(text);
                    g_object_unref(value);
                }
                out->done = true;
            },
            &result);
        // The answer arrives through the main loop, so the loop has to run here to turn the
        // asynchronous call into a blocking one.
        XvfbDisplay::pumpUntil([&] { return result.done; }, kWaitMilliseconds);
        return result.text;
    }
    // Runs the expression again on each check, so it should have no side effects. The repetition
    // is needed because input reaches the page some time after it was sent.
    bool waitForPage(const std::string& expression, const std::string& value) {
        return XvfbDisplay::pumpUntil([&] { return evaluate(expression) == value; },
                                      kWaitMilliseconds);
    }
    // Sends a press and a release with no modifier held, so XK_q arrives in the page as a
    // lower-case q.
    void key(KeySym symbol) {
        XTestFakeKeyEvent(input, XKeysymToKeycode(input, symbol), True, CurrentTime);
        XTestFakeKeyEvent(input, XKeysymToKeycode(input, symbol), False, CurrentTime);
        // Flushes the requests and waits until the server has processed them. GTK still has to
        // read the resulting events, so callers pump afterwards.
        XSync(input, False);
    }
    // Waits for GTK's own idea of the focus; the page may learn of it later. On a timeout the
    // ASSERT records a fatal failure but leaves only this helper, not the calling test.
    void focusPage() {
        native->focusNativeViewPart();
        ASSERT_TRUE(XvfbDisplay::pumpUntil(
            [&] { return gtk_widget_has_focus(controller->sxGetNativeView()); },
            kWaitMilliseconds));
    }
    // GTK puts an open menu in a popup toplevel of its own, so the search goes through all
    // toplevels rather than the children of the test window.
    static bool aMenuIsShown() {
        bool shown = false;
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item != nullptr; item = item->next) {
            GtkWindow* candidate = GTK_WINDOW(item->data);
            // All three conditions are needed: tooltips are popups too, and a menu that was closed
            // can live on unmapped.
            if (gtk_window_get_window_type(candidate) == GTK_WINDOW_POPUP &&
                gtk_widget_get_mapped(GTK_WIDGET(candidate)) &&
                GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(candidate)))) {
                shown = true;
            }
        }
        // Frees the list alone; the windows in it are not owned by the caller.
        g_list_free(windows);
        return shown;
    }

    // Declared first and so destroyed last, after the members that were used on this display.
    XvfbDisplay display;
    Display* input = nullptr;
    std::string folder;
    FocusRecorder focus;
    RecordingDropDelegate drops;
    RefPtr<SX_2_3::SxView> view;
    SX_2_3::SxViewAdapterWebKit* adapter = nullptr;
    SxWKController_SX_2_3* controller = nullptr;
    RefPtr<SX_2_3::SxNativeWebView> native;
    GtkWidget* window = nullptr;
};

TEST_F(NativeWebViewTest, APageFillsItsWindowAndGetsTheFocusOnceLoaded) {
    GtkWidget* container = native->getNativeViewPart();
    // These checks fix the nesting from the outside in: the window holds the overlay and the
    // overlay holds the web view.
    EXPECT_EQ(container, adapter->getDirectRenderNativePart());
    EXPECT_TRUE(GTK_IS_OVERLAY(container));  // native views can go over the page
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(container)), controller->sxGetNativeView());
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), container);
    // GTK assigns sizes in a later pass of the main loop, so the size cannot be read straight
    // after showing the window.
    ASSERT_TRUE(XvfbDisplay::pumpUntil(
        [&] {
            return gtk_widget_get_allocated_width(container) == kWindowWidth &&
                   gtk_widget_get_allocated_height(container) == kWindowHeight;
        },
        kWaitMilliseconds));

    ASSERT_TRUE(loadPage());
    focusPage();
    ASSERT_FALSE(focus.events.empty());
    // Only the last entry counts, because the focus may have moved before, while the window was
    // shown or the page loaded.
    EXPECT_EQ(focus.events.back(), "gained");
    // The page runs in another process and hears of the focus after GTK does, hence a wait instead
    // of a single check.
    EXPECT_TRUE(waitForPage("document.hasFocus()", "true"));

    // Hides the fixture's folder of the same name: the picture goes to the screenshot directory,
    // not next to the page.
    const std::filesystem::path folder = TARNBY_SCREENSHOT_DIR;
    std::filesystem::create_directories(folder);
    // Two flags keep the outcomes apart: done ends the wait even when the snapshot fails, and
    // saved tells whether a PNG was written.
    struct Shot {
        bool done = false;
        bool saved = false;
        std::string path;
    } shot;
    shot.path = (folder / "sorrel-native-web-view.png").string();
    webkit_web_view_get_snapshot(
        controller->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* async, gpointer data) {
            auto* out = static_cast<Shot*>(data);
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
            if (surface != nullptr) {
                out->saved =
                    cairo_surface_write_to_png(surface, out->path.c_str()) == CAIRO_STATUS_SUCCESS;
                cairo_surface_destroy(surface);
            }
            out->done = true;
        },
        &shot);
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return shot.done; }, kWaitMilliseconds));
    EXPECT_TRUE(shot.saved);
}

TEST_F(NativeWebViewTest, ARightClickShowsNoMenu) {
    ASSERT_TRUE(loadPage());
    int x = 0;
    int y = 0;
    // XTest moves the pointer in screen coordinates, so the window's origin is added to reach a
    // point 200 pixels into the page.
    gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
    XTestFakeMotionEvent(input, -1, x + 200, y + 200, CurrentTime);
    XTestFakeButtonEvent(input, 3, True, CurrentTime);
    XTestFakeButtonEvent(input, 3, False, CurrentTime);
    XSync(input, False);
    // The page saw the click; the engine's menu never appeared.
    EXPECT_TRUE(waitForPage("window.menus", "1"));
    // The condition can never hold, so this pumps for the full 300 milliseconds. A menu would need
    // that time to appear; checking at once could pass too early.
    XvfbDisplay::pumpUntil([] { return false; }, 300);
    EXPECT_FALSE(aMenuIsShown());
}

TEST_F(NativeWebViewTest, ShowDevToolsOpensTheInspector) {
    ASSERT_TRUE(loadPage());
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(controller->view());
    bool opened = false;
    // The inspector may open in its own window or attach to the page's window. Either one counts,
    // so both signals set the same flag.
    g_signal_connect(inspector, "open-window",
                     G_CALLBACK(+[](WebKitWebInspector*, gpointer data) -> gboolean {
                         *static_cast<bool*>(data) = true;
                         // FALSE lets the remaining handlers run, so the test observes the opening
                         // without taking it over.
                         return FALSE;
                     }),
                     &opened);
    g_signal_connect(inspector, "attach",
                     G_CALLBACK(+[](WebKitWebInspector*, gpointer data) -> gboolean {
                         *static_cast<bool*>(data) = true;
                         return FALSE;
                     }),
                     &opened);
    view->showDevTools();
    EXPECT_TRUE(XvfbDisplay::pumpUntil([&] { return opened; }, kWaitMilliseconds));
    webkit_web_inspector_close(inspector);
}

TEST_F(NativeWebViewTest, FileDropsReachTheDelegateOnlyWhenAccepted) {
    SxWKWebView_SX_2_3* webView = controller->webViewObject();
    // The format of a dragged URI list: one URI per line, each ended by CR LF. The escaped space
    // in the second one shows that the delegate gets decoded file paths, here /tmp/two b.zip.
    const std::string dropped = "file:///tmp/one.zip\r\nfile:///tmp/two%20b.zip\r\n";
    webView->setShouldAcceptFileDrop(false);
    EXPECT_FALSE(webView->performDragOperation(dropped));
    EXPECT_TRUE(drops.paths.empty());

    webView->setShouldAcceptFileDrop(true);
    EXPECT_TRUE(webView->performDragOperation(dropped));
    EXPECT_EQ(drops.paths, (std::vector<std::string>{"/tmp/one.zip", "/tmp/two b.zip"}));
    // Nothing local in the list: nothing to hand over.
    EXPECT_FALSE(webView->performDragOperation("https://example.invalid/x\r\n"));
}

// The web view knows only a listener: whatever listens hears its focus and drops, and answers the
// drop.
TEST_F(NativeWebViewTest, TheWebViewTellsWhicheverListenerItHas) {
    ASSERT_TRUE(loadPage());
    SxWKWebView_SX_2_3* webView = controller->webViewObject();
    RecordingWebViewListener listener;
    webView->setControllerToNotify(&listener);
    // Counted after the listener was swapped, so any later growth would mean that the controller
    // is still being told.
    const size_t focusEvents = focus.events.size();
    focusPage();
    // Clearing the window's focus widget takes the focus from the web view while the window itself
    // stays active. The expected log starts with this loss, so the focusPage call before it must
    // find the page already focused.
    gtk_window_set_focus(GTK_WINDOW(window), nullptr);
    ASSERT_TRUE(XvfbDisplay::pumpUntil(
        [&] { return !gtk_widget_has_focus(controller->sxGetNativeView()); }, kWaitMilliseconds));
    focusPage();
    EXPECT_EQ(listener.events, (std::vector<std::string>{"lost", "gained"}));
    EXPECT_EQ(focus.events.size(), focusEvents);  // the controller heard nothing

    webView->setShouldAcceptFileDrop(true);
    // The listener hears of the drop and refuses it, and its refusal becomes the result. The same
    // kind of drop succeeds below once takesDrops is set.
    EXPECT_FALSE(webView->performDragOperation("file:///tmp/one.zip\r\n"));
    listener.takesDrops = true;
    EXPECT_TRUE(webView->performDragOperation("file:///tmp/two.zip\r\n"));
    EXPECT_EQ(listener.events, (std::vector<std::string>{"lost", "gained", "drop /tmp/one.zip",
                                                         "drop /tmp/two.zip"}));
    EXPECT_TRUE(drops.paths.empty());

    // With no listener a drop is refused even though file drops are switched on. The local
    // listener is also let go here, before it is destroyed at the end of the test.
    webView->setControllerToNotify(nullptr);
    EXPECT_FALSE(webView->performDragOperation("file:///tmp/three.zip\r\n"));
    webView->setControllerToNotify(controller);
}

TEST_F(NativeWebViewTest, APreCapturedKeyThePageIgnoresIsSwallowedOnceAndTheNextPasses) {
    ASSERT_TRUE(loadPage());
    focusPage();
    // A precondition for the rest: the router has to know this controller as the focused one
    // before q is sent.
    ASSERT_EQ(SX_2_3::SxKeyEventPreCaptureRouterMac::Get().getFocusedSxCocoaView(), controller);

    // What comes back up from the web view reaches its container after the wrapper's own check.
    std::vector<guint> upToContainer;
    // GTK passes a key that the focused widget did not handle up to its parents. The log on the
    // container therefore shows which keys the web view handed on; FALSE keeps them travelling.
    g_signal_connect(adapter->getDirectRenderNativePart(), "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                         static_cast<std::vector<guint>*>(data)->push_back(event->keyval);
                         return FALSE;
                     }),
                     &upToContainer);
    key(XK_q);  // pre-captured: forwarded to the web view, which hands it back unhandled
    ASSERT_TRUE(waitForPage("window.keys", R"(["q"])"));
    key(XK_w);  // the usual road
    ASSERT_TRUE(waitForPage("window.keys", R"(["q","w"])"));
    // The page records a key before the unhandled event travels back up, so the container may hear
    // of w a little later than waitForPage does.
    XvfbDisplay::pumpUntil([&] { return !upToContainer.empty(); }, 2000);
    // Had q not been swallowed it would stand in this list, and had the swallowing lasted longer
    // than one key, w would be missing.
    EXPECT_EQ(upToContainer, std::vector<guint>{GDK_KEY_w});
}

TEST_F(NativeWebViewTest, APreCapturedKeyThePageTakesLeavesTheNextKeyAlone) {
    ASSERT_TRUE(loadPage());
    focusPage();
    // From here on the page calls preventDefault for q, which marks the key as handled.
    evaluate("window.eat = 'q'");
    std::vector<guint> upToContainer;
    g_signal_connect(adapter->getDirectRenderNativePart(), "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                         static_cast<std::vector<guint>*>(data)->push_back(event->keyval);
                         return FALSE;
                     }),
                     &upToContainer);
    key(XK_q);  // forwarded and taken by the page: nothing comes back to swallow
    ASSERT_TRUE(waitForPage("window.keys", R"(["q"])"));
    key(XK_w);
    ASSERT_TRUE(waitForPage("window.keys", R"(["q","w"])"));
    XvfbDisplay::pumpUntil([&] { return !upToContainer.empty(); }, 2000);
    // If the forwarded q had left a swallow pending, it would have hit w, and the list would still
    // be empty after two seconds.
    EXPECT_EQ(upToContainer, std::vector<guint>{GDK_KEY_w});
}

// Drags a file from a source window of the test onto the page with XTest, as a user's mouse would.
class NativeWebViewDropTest : public NativeWebViewTest {
  protected:
    static void giveDraggedFile(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                                gpointer) {
        // GTK copies the strings, so the array can be local. The escaped space has to come out
        // decoded as "/tmp/dropped one.zip".
        const gchar* uris[] = {"file:///tmp/dropped%20one.zip", nullptr};
        gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
    }
    // Source and target live in the same thread, so every step of the mouse is followed by
    // pumping; otherwise neither side of the drag could react.
    void dragFileOntoThePage() {
        GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_move(GTK_WINDOW(source), 1100, 800);
        gtk_window_set_default_size(GTK_WINDOW(source), 100, 100);
        GtkWidget* box = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(source), box);
        // Set up with no targets at first; the next call adds the URI types, without which the
        // page would not be offered a file list.
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
        gtk_drag_source_add_uri_targets(box);
        g_signal_connect(box, "drag-data-get", G_CALLBACK(giveDraggedFile), nullptr);
        bool ended = false;
        // GTK emits this signal for a refused drop as well as for an accepted one, so one wait
        // serves both cases.
        g_signal_connect(box, "drag-end",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer done) {
                             *static_cast<bool*>(done) = true;
                         }),
                         &ended);
        gtk_widget_show_all(source);
        ASSERT_TRUE(
            XvfbDisplay::pumpUntil([&] { return gtk_widget_get_mapped(box); }, kWaitMilliseconds));
        auto moveTo = [&](int x, int y) {
            XTestFakeMotionEvent(input, -1, x, y, CurrentTime);
            XSync(input, False);
            XvfbDisplay::pumpUntil([] { return false; }, 30);
        };
        // The middle of the source window, which is placed at 1100, 800 and is 100 pixels wide and
        // high.
        moveTo(1150, 850);
        XTestFakeButtonEvent(input, 1, True, CurrentTime);
        XSync(input, False);
        XvfbDisplay::pumpUntil([] { return false; }, 50);
        // Twenty small moves instead of one jump, so GTK sees the pointer pass its drag threshold
        // with the button held. The first goes to 1100, 820 and the last to 150, 250.
        for (int step = 1; step <= 20; ++step) {
            moveTo(1150 - step * 50, 850 - step * 30);
        }
        // Two more moves over the page give it motion events at the place of the drop before the
        // button is released.
        moveTo(300, 300);
        moveTo(310, 305);
        XTestFakeButtonEvent(input, 1, False, CurrentTime);
        XSync(input, False);
        EXPECT_TRUE(XvfbDisplay::pumpUntil([&] { return ended; }, kWaitMilliseconds));
        // Time for effects that follow the end of the drag, such as the engine opening the file,
        // to show before the caller checks.
        XvfbDisplay::pumpUntil([] { return false; }, 200);
        gtk_widget_destroy(source);
    }
};

TEST_F(NativeWebViewDropTest, ADropIsRefusedUnlessFileDropsAreAccepted) {
    ASSERT_TRUE(loadPage());
    // Kept to compare with later: if the engine handled the drop itself, it could leave the page
    // for the file.
    const std::string shown = evaluate("location.href");
    controller->webViewObject()->setShouldAcceptFileDrop(false);
    dragFileOntoThePage();
    EXPECT_TRUE(drops.paths.empty());
    EXPECT_EQ(evaluate("location.href"), shown);  // the engine did not open the file either

    controller->webViewObject()->setShouldAcceptFileDrop(true);
    dragFileOntoThePage();
    EXPECT_EQ(drops.paths, std::vector<std::string>{"/tmp/dropped one.zip"});
    EXPECT_EQ(evaluate("location.href"), shown);
}

}  // namespace
