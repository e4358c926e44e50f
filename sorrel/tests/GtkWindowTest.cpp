/*
 * Real GTK windows are opened on a private Xvfb screen, and the tests check what the X server, the
 * window delegate and the page then see. Most tests build an SxWindow from a chrome description,
 * show it, pump the main loop until the server reports the expected state, and compare. Since GTK,
 * the server and the web process answer asynchronously, a change is waited for and not read at
 * once. Modal shows block, so the steps that play the user or the page are posted as UI-thread
 * jobs beforehand. The last test runs a real web view with the API test page.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/AppResources.h"
#include "foundation/AppStrings.h"
#include "foundation/JobManager.h"
#include "foundation/json/Elements.h"
#include "platform/desktop/DesktopSession.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/api/SxUIThread.h"
#include "sorrel/content/SxLocations.h"
#include "sorrel/view/SxView.h"
#include "sorrel/view/SxViewNative.h"
#include "sorrel/webkit/SxNativeWebView.h"
#include "sorrel/window/SxApplicationMenu.h"
#include "sorrel/window/SxWindow.h"
#include "sorrel/window/SxWindowFrames.h"
#include "testing/ApiRootHarness.h"
#include "testing/CompactJson.h"
#include "testing/FakeWindowContent.h"
#include "testing/RecordingLogger.h"
#include "testing/RecordingWindowDelegate.h"
#include "testing/XvfbDisplay.h"

using SX_2_3::SxWindow;
using SX_2_3::SxWindowChrome;
using SX_2_3::SxWindowFrame;
using SX_2_3::SxWindowFrames;
using ZT::test::ApiRootHarness;
using ZT::test::FakeWindowContent;
using ZT::test::RecordingWindowDelegate;
using ZT::test::XvfbDisplay;

namespace {

using Calls = std::vector<std::string>;

// The process's logger keeps its lines (the other tests of this program install it too).
ZT::test::RecordingLogger& gLog = ZT::test::RecordingLogger::install();

// An upper bound: a pump returns as soon as its condition holds, so only a failing wait takes this
// long.
constexpr int kWindowWaitMilliseconds = 10000;
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// A window without an X window yet yields the zeros, which match none of the frames expected here.
struct Frame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Frame& other) const {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

// Lets a failed check print the place and size, not raw bytes.
std::ostream& operator<<(std::ostream& out, const Frame& frame) {
    return out << "(" << frame.x << ", " << frame.y << ") " << frame.width << "x" << frame.height;
}

// The X window's place and size as the server has them.
Frame frameOf(GtkWidget* window) {
    Frame frame;
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    if (gdkWindow != nullptr) {
        // The origin is that of the window manager's frame, while the size below is that of the
        // window's own area. The two fit together here because no borders are drawn around the
        // windows.
        gdk_window_get_root_origin(gdkWindow, &frame.x, &frame.y);
        frame.width = gdk_window_get_width(gdkWindow);
        frame.height = gdk_window_get_height(gdkWindow);
    }
    return frame;
}

GtkWidget* widgetOf(SxWindow& window) {
    return GTK_WIDGET(window.getNativeWindow());
}

// A label as the window's content, in place of the web view.
RefPtr<FakeWindowContent> labelContent(const RefPtr<SX_2_3::SxApiRoot>& root, const char* text) {
    RefPtr<FakeWindowContent> content(new FakeWindowContent(root));
    // Runs later, when the window installs its content, and keeps just the pointer to the text.
    // The callers pass string literals, which live long enough.
    content->onInstall = [text](void* parent) {
        // Framed, so that a screenshot shows where the window ends (Xvfb draws no borders).
        GtkWidget* frame = gtk_frame_new(nullptr);
        gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
        // New widgets start with a floating reference that the container takes over, so nothing
        // has to be released here.
        gtk_container_add(GTK_CONTAINER(frame), gtk_label_new(text));
        gtk_widget_show_all(frame);
        gtk_container_add(GTK_CONTAINER(parent), frame);
    };
    return content;
}

// The whole screen, for a person to look at.
bool saveScreenshot(const std::string& name) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                   gdk_window_get_height(root));
    // GDK returns null when the screen cannot be read; the caller then sees a plain false.
    if (pixbuf == nullptr) {
        return false;
    }
    // Succeeds as well when the directory is already there. A failure shows up in the save that
    // follows.
    g_mkdir_with_parents(TARNBY_SCREENSHOT_DIR, 0755);
    const std::string path = std::string(TARNBY_SCREENSHOT_DIR) + "/" + name;
    const gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return saved != FALSE;
}

// The web view somewhere inside the widget.
WebKitWebView* findWebView(GtkWidget* widget) {
    // Searches depth first. The widget itself is tested before its children, because a web view is
    // a container too.
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        return WEBKIT_WEB_VIEW(widget);
    }
    WebKitWebView* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        // Ends at the first hit through the loop condition, not a return, so that the list is
        // still freed.
        for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
            found = findWebView(GTK_WIDGET(child->data));
        }
        // The list belongs to the caller, but the widgets in it do not.
        g_list_free(children);
    }
    return found;
}

// Starts the body of an async function in the page; its result (as text) goes to `out` later.
void startInPage(WebKitWebView* view, const std::string& body, std::string* out) {
    // The callback runs from the main loop, so nothing is written before the caller pumps, and the
    // string must still exist then. Length -1 means that the script is null-terminated, and the
    // plus sign turns the lambda into the plain function pointer that C expects.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* async, gpointer data) {
            auto* text = static_cast<std::string*>(data);
            GError* error = nullptr;
            // Gives either a value, which the callback owns and must release, or null with an
            // error. A script that throws therefore ends as text beginning with "error: " and ends
            // the wait too.
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), async, &error);
            if (value != nullptr) {
                gchar* result = jsc_value_to_string(value);
                *text = result;
                g_free(result);
                g_object_unref(value);
            } else {
                *text = std::string("error: ") + (error != nullptr ? error->message : "?");
                g_clear_error(&error);
            }
        },
        out);
}

// Blocks by pumping until the script's result has arrived. An empty text counts as not yet
// arrived, so a script must return something visible; this is why the callers end with words such
// as 'set'. After the time limit the result is empty and fails the caller's comparison.
std::string runInPage(WebKitWebView* view, const std::string& body) {
    std::string result;
    startInPage(view, body, &result);
    XvfbDisplay::pumpUntil([&] { return !result.empty(); }, kWindowWaitMilliseconds);
    return result;
}

// The window's drawing, for a person to look at: drawn through GTK, so that a page with a
// transparent background shows over the colour its container paints.
bool saveWindowScreenshot(GtkWidget* window, const std::string& name) {
    // Has the size GTK has allocated to the window, so the window must have been shown and laid
    // out before.
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(window),
                                   gtk_widget_get_allocated_height(window));
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(window, cr);
    // Releases the drawing context only; the surface keeps the pixels until it is written and
    // destroyed below.
    cairo_destroy(cr);
    g_mkdir_with_parents(TARNBY_SCREENSHOT_DIR, 0755);
    const std::string path = std::string(TARNBY_SCREENSHOT_DIR) + "/" + name;
    const bool saved = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return saved;
}

// Members are destroyed in reverse order, which matters here: the windows point to the delegate
// and need the display, so both are declared before them.
class GtkWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        // An empty text means that the server has started; any other text is shown by the failed
        // check.
        ASSERT_EQ(display.start(kScreenWidth, kScreenHeight), "");
        // Opened after the server has started, since GTK needs a display to connect to.
        ASSERT_TRUE(ZT::DesktopSession::open());
        ZT::AppResources::getInstance()->setAppStrings(RefPtr<ZT::AppStrings>(
            new ZT::AppStrings("Veltro", "Dir Izedora", "Dir Izedora", "tessel", "vardo")));
    }
    void TearDown() override {
        // Windows go first, while their delegate and the harness's root still exist. The pump then
        // lets GTK work off what their destruction left in the queue, and the job manager ends
        // last.
        windows.clear();
        harness.reset();
        XvfbDisplay::pumpPending();
        ZT::JobManager::destroyInstance();
    }

    // The fixture owns the window, and the reference is good until the windows are cleared. Adding
    // another does not invalidate it, because the vector holds pointers.
    SxWindow& makeWindow(const SxWindowChrome& chrome,
                         const RefPtr<SX_2_3::SxWindowContentView>& content) {
        SxWindow::Config config(content, &delegate);
        config.chrome = chrome;
        windows.emplace_back(new SxWindow(config));
        return *windows.back();
    }
    // Shown, and placed and sized as the server says.
    static bool settled(SxWindow& window, const Frame& expected) {
        // Place and size can arrive in separate steps, so they are compared together with the
        // mapped state until everything fits.
        return XvfbDisplay::pumpUntil(
            [&] {
                return gtk_widget_get_mapped(widgetOf(window)) &&
                       frameOf(widgetOf(window)) == expected;
            },
            kWindowWaitMilliseconds);
    }
    // For tests that cannot name the frame beforehand. On failure the frame is left as it was.
    static bool shownAt(SxWindow& window, Frame& frame) {
        if (!XvfbDisplay::pumpUntil(
                [&] { return gtk_widget_get_mapped(widgetOf(window)) != FALSE; },
                kWindowWaitMilliseconds)) {
            return false;
        }
        // Let the configure round trips end.
        XvfbDisplay::pumpUntil([] { return false; }, 200);
        frame = frameOf(widgetOf(window));
        return true;
    }

    XvfbDisplay display;
    RecordingWindowDelegate delegate;
    std::unique_ptr<ApiRootHarness> harness;
    std::vector<std::unique_ptr<SxWindow>> windows;
};

TEST_F(GtkWindowTest, DefaultChromeIsACentredTitledClosableWindowOfEightHundredBySixHundred) {
    SxWindowChrome chrome;
    chrome.title = "Sorrel window";
    SxWindow& window = makeWindow(chrome, RefPtr<SX_2_3::SxWindowContentView>(labelContent(
                                              RefPtr<SX_2_3::SxApiRoot>(), "Default chrome")));
    window.show();
    // Centred on the 1024 x 768 screen: (1024 - 800) / 2 = 112 and (768 - 600) / 2 = 84. The same
    // numbers stand for "centred" in the later tests.
    EXPECT_TRUE(settled(window, Frame{112, 84, 800, 600})) << frameOf(widgetOf(window));
    GtkWindow* gtkWindow = GTK_WINDOW(widgetOf(window));
    EXPECT_STREQ(gtk_window_get_title(gtkWindow), "Sorrel window");
    EXPECT_TRUE(gtk_window_get_resizable(gtkWindow));
    EXPECT_TRUE(gtk_window_get_deletable(gtkWindow));
    EXPECT_TRUE(gtk_window_get_decorated(gtkWindow));
    EXPECT_EQ(delegate.calls, (Calls{"shown"}));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isModal());
    // No limits: any size is taken.
    gtk_window_resize(gtkWindow, 300, 200);
    // The corner stays where it was: a later resize does not centre the window again.
    EXPECT_TRUE(settled(window, Frame{112, 84, 300, 200})) << frameOf(widgetOf(window));
}

// The window manager functions the window announces (_MOTIF_WM_HINTS); -1 when it announces none.
long announcedFunctions(GtkWidget* window) {
    // The property is an array whose first value says which of the others count and whose second
    // holds the functions. Reading it back shows what the window manager is told, not merely what
    // GTK has stored.
    GdkAtom hints = gdk_atom_intern_static_string("_MOTIF_WM_HINTS");
    GdkAtom type = GDK_NONE;
    gint format = 0;
    gint length = 0;
    guchar* data = nullptr;
    long functions = -1;
    constexpr long kFunctionsFlag = 1;
    // Values of format 32 are delivered as C longs, which take 8 bytes on 64-bit Linux. The length
    // is in bytes, so it is compared with twice the size of a long before the first two are read.
    if (gdk_property_get(gtk_widget_get_window(window), hints, hints, 0, 5, FALSE, &type, &format,
                         &length, &data) &&
        format == 32 && length >= static_cast<gint>(2 * sizeof(long))) {
        const long* values = reinterpret_cast<const long*>(data);
        if ((values[0] & kFunctionsFlag) != 0) {
            functions = values[1];
        }
    }
    // Data is still null when the property could not be read, and freeing null does nothing.
    g_free(data);
    return functions;
}

TEST_F(GtkWindowTest, TheChromeDecidesWhatTheWindowManagerOffers) {
    // Bits of the announced functions: all but the listed ones when the first bit is set.
    constexpr long kAll = 1, kResize = 2, kMinimize = 8, kMaximize = 16, kClose = 32;
    // With the first bit set, the other bits name what is taken away. A fixed size gives 1 + 2 +
    // 16 = 19, everything but resizing and maximising; a window that cannot be closed gives 1 + 32
    // = 33.
    struct Case {
        const char* what;
        bool closable, minimizable, resizable;
        long functions;
    } const cases[] = {
        {"everything", true, true, true, kAll},
        {"not minimisable", true, false, true, kAll | kMinimize},
        {"not closable", false, true, true, kAll | kClose},
        {"fixed size", true, true, false, kAll | kResize | kMaximize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SxWindowChrome chrome;
        chrome.closable = c.closable;
        chrome.minimizable = c.minimizable;
        chrome.resizable = c.resizable;
        // A null content is allowed: the window opens empty, which is enough to look at its hints.
        SxWindow& window = makeWindow(chrome, RefPtr<SX_2_3::SxWindowContentView>());
        window.show();
        Frame frame;
        ASSERT_TRUE(shownAt(window, frame));
        EXPECT_EQ(announcedFunctions(widgetOf(window)), c.functions);
        EXPECT_EQ(gtk_window_get_deletable(GTK_WINDOW(widgetOf(window))) != FALSE, c.closable);
        EXPECT_TRUE(gtk_window_get_decorated(GTK_WINDOW(widgetOf(window)))) << "titled always";
        // Destroys the window before the next row, so that each row has the screen to itself.
        windows.clear();
    }
}

TEST_F(GtkWindowTest, SizeLimitsBindResizableWindowsOnly) {
    // In the first row the asked 2000 x 2000 ends as 2000 x 900, since a maximum of 0 does not
    // limit. In the second the minimum width 1200 becomes the window's own 1000, so 300 x 300 ends
    // as 1000 x 500. In the third the window is fixed and keeps 1000 x 650 whatever is asked.
    struct Case {
        const char* what;
        bool resizable;
        int minWidth, minHeight, maxWidth, maxHeight;
        int askWidth, askHeight;  // a resize asked for after showing
        int width, height;        // what the window ends with
    } const cases[] = {
        {"max width 0 is unlimited, max height 900", true, -1, -1, 0, 900, 2000, 2000, 2000, 900},
        {"a minimum above the size is lowered to it", true, 1200, 500, -1, -1, 300, 300, 1000, 500},
        {"a fixed window applies no limits", false, 1200, 700, 900, 500, 300, 300, 1000, 650},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SxWindowChrome chrome;
        chrome.width = 1000;
        chrome.height = 650;
        chrome.resizable = c.resizable;
        chrome.minWidth = c.minWidth;
        chrome.minHeight = c.minHeight;
        chrome.maxWidth = c.maxWidth;
        chrome.maxHeight = c.maxHeight;
        // A known corner in place of centring, so that each expected frame starts at 0, 0.
        chrome.centered = false;
        chrome.top = 0;
        chrome.left = 0;
        SxWindow& window = makeWindow(chrome, RefPtr<SX_2_3::SxWindowContentView>());
        window.show();
        // The first size is the chrome's own in each row, even for the fixed window whose limits
        // would exclude it.
        EXPECT_TRUE(settled(window, Frame{0, 0, 1000, 650})) << frameOf(widgetOf(window));
        gtk_window_resize(GTK_WINDOW(widgetOf(window)), c.askWidth, c.askHeight);
        EXPECT_TRUE(settled(window, Frame{0, 0, c.width, c.height})) << frameOf(widgetOf(window));
        windows.clear();
    }
}

TEST_F(GtkWindowTest, TheCloseButtonAsksThePageAndThenTheDelegate) {
    harness.reset(new ApiRootHarness());
    ASSERT_TRUE(harness->announceReady("sx_api"));
    SxWindow& window = makeWindow(
        SxWindowChrome(),
        RefPtr<SX_2_3::SxWindowContentView>(labelContent(harness->rootHandle(), "Page")));
    window.show();
    Frame frame;
    ASSERT_TRUE(shownAt(window, frame));

    // Acts like a click on the close button. GTK delivers the request from the main loop, hence
    // the pump before the messages are read.
    gtk_window_close(GTK_WINDOW(widgetOf(window)));
    XvfbDisplay::pumpPending();
    auto asked = harness->messagesTo("/sx_api/can_close");
    ASSERT_EQ(asked.size(), 1u);
    // The tag ties this answer to the question the window asked; the close stays undecided until
    // it arrives.
    ASSERT_TRUE(harness->replyToRouter(asked[0].message.getTag(), R"({"canClose": false})"));
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return delegate.calls.size() == 2; },
                                       kWindowWaitMilliseconds));
    EXPECT_TRUE(window.isVisible()) << "GTK never closes it by itself";
    // The page's refusal is final: the delegate hears that the close was aborted but is not asked
    // itself.
    EXPECT_EQ(delegate.calls, (Calls{"shown", "aborted 1 {}"}));

    gtk_window_close(GTK_WINDOW(widgetOf(window)));
    XvfbDisplay::pumpPending();
    asked = harness->messagesTo("/sx_api/can_close");
    // The harness keeps earlier messages, so the second question is the one at index 1.
    ASSERT_EQ(asked.size(), 2u);
    ASSERT_TRUE(harness->replyToRouter(asked[1].message.getTag(), R"({"canClose": true})"));
    // Three more calls follow the page's consent: the delegate is asked, then told of the close,
    // then told again afterwards. The wait also covers the unmapping, which the server may see
    // later.
    ASSERT_TRUE(XvfbDisplay::pumpUntil(
        [&] { return delegate.calls.size() == 5 && !gtk_widget_get_mapped(widgetOf(window)); },
        kWindowWaitMilliseconds));
    EXPECT_EQ(delegate.calls,
              (Calls{"shown", "aborted 1 {}", "asked {}", "closed", "after-closed"}));

    // Hidden, not destroyed: it shows again.
    window.show();
    EXPECT_TRUE(shownAt(window, frame));
    EXPECT_EQ(delegate.calls.back(), "shown");
}

TEST_F(GtkWindowTest, AModalShowBlocksServesTheMainThreadAndReturnsThePagesResult) {
    harness.reset(new ApiRootHarness());
    // A parent with the keyboard focus, and a menu bar with one item disabled beforehand.
    GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(parent), "Parent");
    gtk_window_set_default_size(GTK_WINDOW(parent), 900, 700);
    gtk_window_move(GTK_WINDOW(parent), 20, 20);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* menuBar = gtk_menu_bar_new();
    std::vector<GtkWidget*> items;
    // The dash stands for a separator, to show that the modal show skips it when it disables the
    // menus.
    for (const char* name : {"File", "Edit", "-", "View"}) {
        GtkWidget* item = std::string(name) == "-" ? gtk_separator_menu_item_new()
                                                   : gtk_menu_item_new_with_label(name);
        gtk_menu_shell_append(GTK_MENU_SHELL(menuBar), item);
        items.push_back(item);
    }
    // Disabled before the modal show, so that restoring has to remember each item's state and
    // cannot simply enable them all.
    gtk_widget_set_sensitive(items[1], FALSE);
    gtk_box_pack_start(GTK_BOX(box), menuBar, FALSE, FALSE, 0);
    GtkWidget* parentText = gtk_label_new("The parent window: its menus are disabled meanwhile");
    gtk_widget_set_valign(parentText, GTK_ALIGN_START);
    gtk_widget_set_margin_top(parentText, 40);
    gtk_box_pack_start(GTK_BOX(box), parentText, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(parent), box);
    gtk_widget_show_all(parent);
    gtk_window_present(GTK_WINDOW(parent));
    SX_2_3::SxApplicationMenu::setMenuBar(menuBar);
    // Reads each item's own flag, not the effective state that also depends on its parents.
    auto sensitivity = [&items] {
        std::vector<bool> states;
        for (GtkWidget* item : items) {
            states.push_back(gtk_widget_get_sensitive(item) != FALSE);
        }
        return states;
    };
    const std::vector<bool> before = {true, false, true, true};
    // The parent must be active beforehand, or the later check that it becomes active again would
    // prove nothing about the focus returning.
    ASSERT_TRUE(
        XvfbDisplay::pumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(parent)) != FALSE; },
                               kWindowWaitMilliseconds));

    SxWindowChrome chrome;
    chrome.width = 500;
    chrome.height = 300;
    chrome.title = "Modal";
    SxWindow& window = makeWindow(chrome, RefPtr<SX_2_3::SxWindowContentView>(labelContent(
                                              harness->rootHandle(), "A modal dialog")));
    // Opt-in: the last part of this test turns it off and finds the menus unchanged.
    window.setShouldDisableApplicationMenusOnModal(true);

    std::vector<std::string> answers;
    std::vector<bool> during;
    bool screenshot = false;
    // A "pool.ui" job that runs inside the modal loop, playing the page.
    ASSERT_TRUE(SX_2_3::PostToUIThread([&] {
        // This job was queued before the modal show and runs from its loop. It may capture locals
        // by reference because the show blocks this function until the job has closed the window.
        XvfbDisplay::pumpUntil([&] { return gtk_widget_get_mapped(widgetOf(window)) != FALSE; },
                               kWindowWaitMilliseconds);
        // A condition that is never true makes this a fixed 200 ms of pumping, time for the
        // windows to be drawn before the screenshot.
        XvfbDisplay::pumpUntil([] { return false; }, 200);
        screenshot = saveScreenshot("sorrel-window-modal.png");
        during = sensitivity();
        // The page's side in order: ask for the state, set the result, close. The result has to be
        // set before the DELETE, which ends the modal show.
        harness->request("GET", "/sx_api/sx_window", "", "tag_modal");
        harness->request("POST", "/sx_api/sx_window",
                         R"({"resultCode": 1, "result": {"status": "ok"}})", "tag_result");
        harness->request("DELETE", "/sx_api/sx_window", "", "tag_close");
        // Each answer becomes tag, error code and payload. An answer without a payload keeps the
        // space before it, hence "tag_result 0 " with a space at the end.
        for (const auto& answer : harness->messagesTo(ApiRootHarness::kAnswerPath)) {
            answers.push_back(answer.message.getTag() + " " +
                              std::to_string(answer.message.getErrorCode()) + " " +
                              ZT::test::CompactJson(answer.payload));
        }
    }));
    json::Object result;
    // Returns once the job has closed the window, giving the posted resultCode and filling in the
    // posted result.
    const int code = window.showModal(result);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(RecordingWindowDelegate::text(result), R"({"status":"ok"})");
    EXPECT_EQ(answers, (std::vector<std::string>{R"(tag_modal 0 {"modal":true})", "tag_result 0 ",
                                                 "tag_close 0 "}));
    EXPECT_TRUE(screenshot);
    // In item order File, Edit, separator, View: Edit was off already and the separator is not
    // touched.
    EXPECT_EQ(during, (std::vector<bool>{false, false, true, false})) << "the separator is left";
    EXPECT_EQ(sensitivity(), before) << "each item has its own state back";
    EXPECT_FALSE(window.isModal());
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(XvfbDisplay::pumpUntil(
        [&] { return gtk_window_is_active(GTK_WINDOW(parent)) != FALSE; }, kWindowWaitMilliseconds))
        << "the parent is active again";
    // Drops the three earlier answers, so that the next one stands alone.
    harness->clear();
    ApiRootHarness::PageMessage answer;
    ASSERT_TRUE(harness->request("GET", "/sx_api/sx_window", "", "tag_after"));
    const auto after = harness->messagesTo(ApiRootHarness::kAnswerPath);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(ZT::test::CompactJson(after[0].payload), R"({"modal":false})");

    // The result is kept: a second modal show the page closes at once returns it again.
    ASSERT_TRUE(SX_2_3::PostToUIThread([&] { window.close(); }));
    json::Object again;
    EXPECT_EQ(window.showModal(again), 1);
    EXPECT_EQ(RecordingWindowDelegate::text(again), R"({"status":"ok"})");

    // Without the flag the menus stay as they are.
    window.setShouldDisableApplicationMenusOnModal(false);
    // Emptied so that the comparison below cannot pass on the states of the first show.
    during.clear();
    ASSERT_TRUE(SX_2_3::PostToUIThread([&] {
        during = sensitivity();
        window.close();
    }));
    window.showModal();
    EXPECT_EQ(during, before);
    // The window goes before the parent and before the locals that its content and jobs refer to.
    windows.clear();
    gtk_widget_destroy(parent);
}

TEST_F(GtkWindowTest, AWindowDestroyedDuringItsModalShowIsNotTouchedAgain) {
    GtkWidget* menuBar = gtk_menu_bar_new();
    GtkWidget* item = gtk_menu_item_new_with_label("File");
    gtk_menu_shell_append(GTK_MENU_SHELL(menuBar), item);
    // The menu bar has no container to own it, so the test takes the floating reference itself and
    // gives it back at the end.
    g_object_ref_sink(menuBar);
    SX_2_3::SxApplicationMenu::setMenuBar(menuBar);
    SxWindow& window = makeWindow(SxWindowChrome(), RefPtr<SX_2_3::SxWindowContentView>());
    window.setShouldDisableApplicationMenusOnModal(true);
    bool sensitiveDuring = true;
    ASSERT_TRUE(SX_2_3::PostToUIThread([&] {
        sensitiveDuring = gtk_widget_get_sensitive(item) != FALSE;
        // Destroys the window from inside its own modal loop. The reference to it is dead from
        // here on, and only the outcome of the show is checked.
        windows.clear();
    }));
    json::Object result;
    // A member put in beforehand shows that the show leaves the caller's object alone when the
    // window is gone. The code returned is then 0.
    result["untouched"] = json::Boolean(true);
    EXPECT_EQ(window.showModal(result), 0);
    EXPECT_EQ(RecordingWindowDelegate::text(result), R"({"untouched":true})");
    EXPECT_FALSE(sensitiveDuring);
    // Restoring the menus therefore cannot depend on the window object being alive.
    EXPECT_TRUE(gtk_widget_get_sensitive(item)) << "the menus come back with the window gone";
    gtk_widget_destroy(menuBar);
    g_object_unref(menuBar);
    // Destroying the menu bar also clears the application's pointer to it, so no later modal show
    // can reach a dead widget.
    EXPECT_EQ(SX_2_3::SxApplicationMenu::getMenuBar(), nullptr);
}

TEST_F(GtkWindowTest, SavedFramesAreRestoredByNameUnlessResetOrDamaged) {
    SxWindowChrome chrome;
    // The key of this window's entry in the frames file; every window in this test uses the same
    // one.
    chrome.frameAutosaveName = "zt.app.main.window";
    {
        SxWindow& first = makeWindow(chrome, RefPtr<SX_2_3::SxWindowContentView>());
        first.show();
        ASSERT_TRUE(settled(first, Frame{112, 84, 800, 600}));
        gtk_window_move(GTK_WINDOW(widgetOf(first)), 40, 50);
        gtk_window_resize(GTK_WINDOW(widgetOf(first)), 700, 500);
        // The new frame must be in force first, since it is the one expected in the file.
        ASSERT_TRUE(settled(first, Frame{40, 50, 700, 500}));
        // Saved once the window has kept still, before any close.
        SxWindowFrame kept;
        EXPECT_TRUE(XvfbDisplay::pumpUntil(
            [&] {
                // Loads the frames anew at each try, because the file is written some time after
                // the window has come to rest.
                return SxWindowFrames(SxWindowFrames::DefaultPath())
                           .load(chrome.frameAutosaveName, kept) &&
                       kept == SxWindowFrame{40, 50, 700, 500};
            },
            kWindowWaitMilliseconds));
        // Closes without asking the page or the delegate whether it may.
        first.closeWithoutValidation();
        windows.clear();
    }
    SxWindowFrame saved;
    ASSERT_TRUE(
        SxWindowFrames(SxWindowFrames::DefaultPath()).load(chrome.frameAutosaveName, saved));
    EXPECT_EQ(saved, (SxWindowFrame{40, 50, 700, 500}));

    SxWindow& second = makeWindow(chrome, RefPtr<SX_2_3::SxWindowContentView>());
    second.show();
    EXPECT_TRUE(settled(second, Frame{40, 50, 700, 500})) << frameOf(widgetOf(second));
    windows.clear();

    // The rows run in order and share one file. The resets find frames saved earlier and still
    // centre the window. Without an entry, an uncentred window takes the default corner 100, 100.
    // A text in place of x counts as damage and warns once, while 5000, 5000 is well formed but
    // lies outside the 1024 x 768 screen, so the window is centred without a warning.
    struct Case {
        const char* what;
        std::string fileText;  // empty: leave the file as it is
        bool reset;
        bool centered;
        Frame expected;
        bool warns;
    } const cases[] = {
        {"reset: centred", "", true, true, Frame{112, 84, 800, 600}, false},
        {"reset again: centred, not the frame of the last show", "", true, true,
         Frame{112, 84, 800, 600}, false},
        {"no frame: top and left", "{}", false, false, Frame{100, 100, 800, 600}, false},
        {"damaged: centred", R"({"zt.app.main.window": {"x": "far"}})", false, true,
         Frame{112, 84, 800, 600}, true},
        {"off every monitor: centred",
         R"({"zt.app.main.window": {"x": 5000, "y": 5000, "width": 700, "height": 500}})", false,
         true, Frame{112, 84, 800, 600}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.fileText.empty()) {
            // Replaces the whole file. The temporary stream closes at the end of the statement, so
            // the text is on disk before the window is made.
            std::ofstream(SxWindowFrames::DefaultPath()) << c.fileText;
        }
        // Each row counts its own warnings only.
        gLog.clear();
        SxWindowChrome placed = chrome;
        placed.resetSavedFrame = c.reset;
        placed.centered = c.centered;
        SxWindow& window = makeWindow(placed, RefPtr<SX_2_3::SxWindowContentView>());
        window.show();
        EXPECT_TRUE(settled(window, c.expected)) << frameOf(widgetOf(window));
        // Moved before closing: a reset window must not come back here.
        gtk_window_move(GTK_WINDOW(widgetOf(window)), 10, 10);
        XvfbDisplay::pumpUntil([&] { return frameOf(widgetOf(window)).x == 10; },
                               kWindowWaitMilliseconds);
        window.closeWithoutValidation();
        const std::vector<std::string> warnings = gLog.texts("SxWindow");
        EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u);
        if (c.warns && !warnings.empty()) {
            // Searching backwards from position 0 can match at the start only, so this tests the
            // beginning of the message.
            EXPECT_EQ(warnings[0].rfind("Ignoring the damaged window frames file", 0), 0u);
        }
        windows.clear();
    }
}

TEST_F(GtkWindowTest, TheApiTestPageDecidesTheCloseAndSetsTheModalResult) {
    SX_2_3::SxView::Config viewConfig("window_test");
    // The test keeps its own reference to the view, which is what lets it outlive the first window
    // below.
    RefPtr<SX_2_3::SxView> view(new SX_2_3::SxView(viewConfig, nullptr));
    SxWindow::Config config(view, &delegate);
    config.chrome.title = "Sorrel API test page";
    windows.emplace_back(new SxWindow(config));
    SxWindow& window = *windows.back();
    // No native view was given in the configuration, so the window made one for the view.
    EXPECT_TRUE(window.getSxViewNative()) << "a native web view of its own";
    view->loadSxTestContent(SX_2_3::eSxTestApi);
    window.show();
    RefPtr<SX_2_3::SxApiRoot> root = view->getSxApiRoot();
    ASSERT_TRUE(root);
    WebKitWebView* webView = findWebView(widgetOf(window));
    ASSERT_NE(webView, nullptr);
    // The page starts its side of the API, as the application's pages do once loaded.
    ASSERT_TRUE(XvfbDisplay::pumpUntil(
        [&] {
            // The protocol includes its colon, so a loaded page answers "sxtp:complete". Asking
            // again until then covers the time in which the first document is not there yet or is
            // still loading.
            return runInPage(webView, "return location.protocol + document.readyState;") ==
                   "sxtp:complete";
        },
        3 * kWindowWaitMilliseconds));
    EXPECT_EQ(runInPage(webView, "sx_api.init(); return 'started';"), "started");
    // A separate wait: the script has returned, but the page's announcement travels to the native
    // side on its own.
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return root->onSxApiReady()->resolved(); },
                                       3 * kWindowWaitMilliseconds))
        << "the page announced its API";
    EXPECT_TRUE(settled(window, Frame{112, 84, 800, 600})) << frameOf(widgetOf(window));
    EXPECT_TRUE(gtk_widget_is_visible(GTK_WIDGET(webView))) << "the window shows the page";
    gtk_widget_queue_draw(widgetOf(window));
    // Pumps for a fixed 1.5 seconds, to give the page time to paint before the picture is taken.
    XvfbDisplay::pumpUntil([] { return false; }, 1500);
    EXPECT_TRUE(saveWindowScreenshot(widgetOf(window), "sorrel-window-default.png"));

    // The page declines, then allows.
    EXPECT_EQ(runInPage(webView, "sx_api.closeHandler.setHandler(() => false); return 'set';"),
              "set");
    gtk_window_close(GTK_WINDOW(widgetOf(window)));
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return delegate.calls.size() == 2; },
                                       kWindowWaitMilliseconds));
    EXPECT_EQ(delegate.calls, (Calls{"shown", "aborted 1 {}"}));
    EXPECT_TRUE(window.isVisible());
    // Without a handler the page has no objection, so the next close goes through.
    EXPECT_EQ(runInPage(webView, "sx_api.closeHandler.setHandler(null); return 'cleared';"),
              "cleared");
    gtk_window_close(GTK_WINDOW(widgetOf(window)));
    ASSERT_TRUE(
        XvfbDisplay::pumpUntil([&] { return !window.isVisible(); }, kWindowWaitMilliseconds));

    // Modal: the page reads the state, sets the result and closes its window.
    std::string pageSaw;
    ASSERT_TRUE(SX_2_3::PostToUIThread([&] {
        // Started without waiting, because the script closes the window that is showing modally
        // and its result comes back through the main loop. The state is read before the close, so
        // it must say modal.
        startInPage(webView,
                    "const state = await sx_api.sx_window.getState();"
                    "await sx_api.sx_window.setDialogResult(3, {from: 'page'});"
                    "sx_api.sx_window.close();"
                    "return JSON.stringify(state);",
                    &pageSaw);
    }));
    json::Object result;
    // The code and the object are the ones the page passed to setDialogResult.
    EXPECT_EQ(window.showModal(result), 3);
    EXPECT_EQ(RecordingWindowDelegate::text(result), R"({"from":"page"})");
    // The show can return before the script's own result arrives, so that is waited for
    // separately.
    XvfbDisplay::pumpUntil([&] { return !pageSaw.empty(); }, kWindowWaitMilliseconds);
    EXPECT_EQ(pageSaw, R"({"isSxWindow":true,"isModal":true})");
    EXPECT_EQ(runInPage(webView, "return JSON.stringify(await sx_api.sx_window.getState());"),
              R"({"isSxWindow":true,"isModal":false})");

    // The view outlives its window: a second window, given a native web view of the test's own
    // making, shows the same, still working page at the native view's size.
    windows.clear();
    RefPtr<SX_2_3::SxNativeWebView> nativeView(new SX_2_3::SxNativeWebView(640, 480));
    // The view is attached before the window is made, which gets the native view alone and finds
    // the page through it.
    nativeView->setSxView(view);
    windows.emplace_back(
        new SxWindow(SxWindow::Config(RefPtr<SX_2_3::SxViewNative>(nativeView), &delegate)));
    SxWindow& second = *windows.back();
    EXPECT_EQ(second.getSxViewNative().get(), nativeView.get());
    second.show();
    // The same widget as before: the web view was moved over, not made anew, so the page keeps its
    // state.
    EXPECT_EQ(findWebView(widgetOf(second)), webView);
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(widgetOf(second)), &width, &height);
    // The chrome was left at its defaults, yet the size is the native view's 640 x 480 and not 800
    // x 600.
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(runInPage(webView, "return JSON.stringify(await sx_api.sx_window.getState());"),
              R"({"isSxWindow":true,"isModal":false})");
    // Closes the window while the view and the native view, both locals of this test, still exist.
    windows.clear();
}

}  // namespace
