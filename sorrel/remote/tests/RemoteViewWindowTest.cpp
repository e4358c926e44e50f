/*
 * Shows a remote view in a GTK window on a virtual X display and steers a test renderer with
 * sxtest: URLs. Results are read back by drawing widgets into images and comparing pixels, by
 * walking the toplevel windows, and from the recorded log lines and the renderer's log file.
 * Frames and messages arrive asynchronously, so the tests wait through serveUntil, which runs the
 * GLib loop and the UI jobs on the test's own thread. showRemoteView has to come first in a test,
 * since snapshots and key events need the native view and its window.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/json/picojson.h"
#include "sorrel/view/SxAdapterFactories.h"
#include "sorrel/view/SxJumpstart.h"
#include "sorrel/view/SxView.h"
#include "sorrel/view/SxViewAdapter.h"
#include "sorrel/view/SxViewNative.h"
#include "testing/RecordingLogger.h"
#include "testing/TestRenderer.h"
#include "testing/TestRoot.h"
#include "testing/UIThreadPump.h"
#include "testing/XvfbDisplay.h"

namespace SX_2_3 {
namespace {

using ZT::test::TestRenderer;
using ZT::test::XvfbDisplay;

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr int kWaitMilliseconds = 20000;
// Alpha comes first here, as in cairo's ARGB32 pixels, but last in the scene URLs: rgba=ff0000ff
// is 0xffff0000.
constexpr uint32_t kRed = 0xffff0000u;
constexpr uint32_t kGreen = 0xff00ff00u;
constexpr uint32_t kBlue = 0xff0000ffu;

// The program's logger keeps lines, so the page's console lines can be read back.
ZT::test::RecordingLogger& gLog = ZT::test::RecordingLogger::install();

// Draws the widget at once into a new image of its allocated size, without waiting for a repaint.
// The caller owns the image and must destroy it.
cairo_surface_t* snapshotOf(GtkWidget* widget) {
    cairo_surface_t* image =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(widget),
                                   gtk_widget_get_allocated_height(widget));
    cairo_t* cr = cairo_create(image);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    // Pending drawing has to be flushed before pixel() reads the image memory directly.
    cairo_surface_flush(image);
    return image;
}

// A GTK window holding the painted native view of a remote view, fed by the test renderer.
class RemoteViewWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The display must be up before GTK initialises, because gtk_init_check opens it. An empty
        // string from start means success.
        ASSERT_EQ(display.start(), "");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        SxJumpstart::Config nowhere;
        nowhere.path = ZT::test::TestRoot::path() + "/no-renderer";
        SxJumpstart::SetDefaultConfig(nowhere);
        TestRenderer::Options options;
        // keyRecords reads this same file, so the two paths must stay equal.
        options.logPath = ZT::test::TestRoot::path() + "/renderer.log";
        renderer.reset(new TestRenderer(options));
        ASSERT_TRUE(renderer->start());
    }
    // The native view goes before the window it is installed in, and the job manager goes last,
    // after the renderer has stopped. GTK holds its own reference to a toplevel, so the window
    // needs an explicit destroy; it is null when a test ends before showRemoteView made it.
    void TearDown() override {
        native.reset();
        if (window != nullptr) {
            gtk_widget_destroy(window);
        }
        renderer->stop();
        ZT::JobManager::destroyInstance();
    }

    // Serves both the GLib loop and the main-thread jobs until the condition holds.
    static bool serveUntil(const std::function<bool()>& done) {
        // Each round runs the waiting UI jobs before it tests the condition, so a frame handled in
        // that round is already seen. The wait is limited to kWaitMilliseconds, and callers assert
        // on the result.
        return XvfbDisplay::pumpUntil(
            [&] {
                ZT::test::PumpUIThread();
                return done();
            },
            kWaitMilliseconds);
    }
    cairo_surface_t* snapshot() { return snapshotOf(native->getNativeViewPart()); }
    void showRemoteView() {
        testing::internal::CaptureStdout();  // the painted view's deprecation notice
        native = RefPtr<SxViewNative>(new SxViewNative(kWidth, kHeight));
        testing::internal::GetCapturedStdout();
        SxView::Config config("remoteview");
        native->createSxView(config, SxAdapterFactories::OffscreenRemote);
        ASSERT_TRUE(native->getSxView());
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
        // The view is installed before gtk_widget_show_all, which shows the children present at
        // that moment.
        native->installInParent(window);
        gtk_widget_show_all(window);
        GtkWidget* part = native->getNativeViewPart();
        // GTK allocates sizes only while its loop runs. Until then a snapshot would have another
        // size and the pixel positions used by the tests would not fit.
        ASSERT_TRUE(serveUntil([&] {
            return gtk_widget_get_allocated_width(part) == kWidth &&
                   gtk_widget_get_allocated_height(part) == kHeight;
        }));
    }
    // Text for a failed popup wait: one entry for each toplevel, with its size and the pixel at
    // 25,15, the middle of the 50 by 30 popup.
    std::string describeToplevels() {
        std::string text;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item != nullptr; item = item->next) {
            GtkWidget* candidate = GTK_WIDGET(item->data);
            cairo_surface_t* image = snapshotOf(candidate);
            char line[160];
            std::snprintf(line, sizeof line, "[%s visible=%d %dx%d at 25,15: %08x] ",
                          candidate == window ? "main" : "other",
                          int(gtk_widget_get_visible(candidate)),
                          gtk_widget_get_allocated_width(candidate),
                          gtk_widget_get_allocated_height(candidate), pixel(image, 25, 15));
            text += line;
            cairo_surface_destroy(image);
        }
        // Frees only the list; the windows in it belong to GTK.
        g_list_free(toplevels);
        return text;
    }
    // A position past the right or bottom edge gives 0, which matches no test colour because those
    // are all opaque. This lets callers probe windows that are still too small. Negative positions
    // are not checked and must not be passed.
    static uint32_t pixel(cairo_surface_t* image, int x, int y) {
        if (x >= cairo_image_surface_get_width(image) ||
            y >= cairo_image_surface_get_height(image)) {
            return 0;
        }
        const unsigned char* data = cairo_image_surface_get_data(image);
        // Rows are stride bytes apart, which can be more than width times 4. Reading a whole
        // 32-bit word gives 0xAARRGGBB on either byte order, as cairo stores ARGB32 in native
        // order.
        return *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(image) +
                                                  x * 4);
    }
    // Takes a fresh snapshot on each call and frees it, so it can serve as a condition to poll.
    // The match is exact, without tolerance.
    bool showsAt(int x, int y, uint32_t colour) {
        cairo_surface_t* image = snapshot();
        const bool shows = pixel(image, x, y) == colour;
        cairo_surface_destroy(image);
        return shows;
    }

    // A key of the keyboard as the toolkit delivers it to the focused window.
    void key(guint keyval, bool down) {
        GdkEvent* event = gdk_event_new(down ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
        // gdk_event_free drops a reference to the event's window, so the event needs one of its
        // own.
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        // The same hardware code goes with every key, so only keyval tells the keys apart.
        event->key.hardware_keycode = kKeycode;
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
        // A key event made by hand has no device yet, and GTK expects one when it dispatches the
        // event.
        gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
        // Dispatches within the call instead of going through the X server, so presses and
        // releases keep the order of the calls.
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    // The key records the renderer received, as (type, character) pairs.
    std::vector<std::pair<int, int>> keyRecords() {
        std::vector<std::pair<int, int>> records;
        // The whole log is read again on each call, so the earlier entries are cleared to keep
        // unshifted[i] matched to records[i].
        unshifted.clear();
        std::ifstream log(ZT::test::TestRoot::path() + "/renderer.log");
        for (std::string line; std::getline(log, line);) {
            picojson::value parsed;
            // parse returns an error text, empty on success. A last line that is only half written
            // is skipped here and picked up by the next poll.
            if (!picojson::parse(parsed, line).empty() || parsed.get("kind").to_str() != "key") {
                continue;
            }
            const picojson::value& record = parsed.get("record");
            records.emplace_back(static_cast<int>(record.get("t").get<double>()),
                                 static_cast<int>(record.get("c").get<double>()));
            unshifted.push_back(static_cast<int>(record.get("cUn").get<double>()));
        }
        return records;
    }

    static constexpr guint16 kKeycode = 42;
    std::vector<int> unshifted;
    // Declared before the renderer and the native view, so it is destroyed after both.
    XvfbDisplay display;
    std::unique_ptr<TestRenderer> renderer;
    RefPtr<SxViewNative> native;
    GtkWidget* window = nullptr;
};

TEST_F(RemoteViewWindowTest, ShowsTheSolidSceneThenPartialFrames) {
    showRemoteView();
    native->loadUrl("sxtest:solid?rgba=ff0000ff");
    // A pixel near the bottom right corner shows that the frame fills the view, not just its top
    // left part.
    ASSERT_TRUE(serveUntil([&] { return showsAt(kWidth - 5, kHeight - 5, kRed); }));
    native->loadUrl("sxtest:partial?rgba=00ff00ff&x=20&y=30&w=60&h=40");
    ASSERT_TRUE(serveUntil([&] { return showsAt(50, 50, kGreen); }));

    // One image serves all the checks below, so they judge the same frame.
    cairo_surface_t* image = snapshot();
    EXPECT_EQ(pixel(image, 5, 5), kRed);
    EXPECT_EQ(pixel(image, 20, 30), kGreen);
    // The green rectangle covers x from 20 to 20 + 60 - 1 = 79 and y from 30 to 30 + 40 - 1 = 69.
    // The pixel at 80,70 is the first one diagonally outside and must keep the red of the earlier
    // scene.
    EXPECT_EQ(pixel(image, 79, 69), kGreen);
    EXPECT_EQ(pixel(image, 80, 70), kRed);
    const std::filesystem::path folder = TARNBY_SCREENSHOT_DIR;
    // cairo creates no folders, so the write would fail without this; an existing folder is no
    // error.
    std::filesystem::create_directories(folder);
    EXPECT_EQ(cairo_surface_write_to_png(image, (folder / "remote-view.png").string().c_str()),
              CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(image);
}

// The popup scene opens a window of its own with the popup's frame; cursor and console lines
// reach the view's listeners.
TEST_F(RemoteViewWindowTest, PopupCursorAndConsoleReachTheWindow) {
    showRemoteView();
    native->loadUrl("sxtest:solid?rgba=ff0000ff");
    ASSERT_TRUE(serveUntil([&] { return showsAt(5, 5, kRed); }));
    native->loadUrl("sxtest:popup?rgba=0000ffff&x=10&y=10&w=50&h=30");
    GtkWidget* popup = nullptr;
    ASSERT_TRUE(serveUntil([&] {
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item != nullptr; item = item->next) {
            GtkWidget* candidate = GTK_WIDGET(item->data);
            if (candidate != window && gtk_widget_get_visible(candidate)) {
                cairo_surface_t* image = snapshotOf(candidate);
                // Waits for the colour and not just for a second window, since the window can be
                // visible before its frame is painted.
                if (pixel(image, 25, 15) == kBlue) {
                    popup = candidate;
                }
                cairo_surface_destroy(image);
            }
        }
        g_list_free(toplevels);
        return popup != nullptr;
    })) << describeToplevels();

    GtkWidget* drawing = gtk_bin_get_child(GTK_BIN(native->getNativeViewPart()));
    ASSERT_NE(drawing, nullptr);
    GdkWindow* drawn = gtk_widget_get_window(drawing);
    ASSERT_NE(drawn, nullptr);
    // Checked before the cursor scene is loaded, so that a cursor found afterwards must come from
    // that message.
    EXPECT_EQ(gdk_window_get_cursor(drawn), nullptr);
    native->loadUrl("sxtest:cursor?name=hand");
    EXPECT_TRUE(serveUntil([&] { return gdk_window_get_cursor(drawn) != nullptr; }));

    native->loadUrl("sxtest:console?text=hello%20from%20the%20renderer");
    EXPECT_TRUE(serveUntil([&] {
        for (const auto& line : gLog.lines()) {
            if (line.text.find("hello from the renderer") != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
}

// Keys that type no character, and characters beyond the BMP, reach the renderer as key records:
// arrows, function keys, Home, End and the page keys with their private-use codes, a character
// beyond the BMP as its surrogate pair.
TEST_F(RemoteViewWindowTest, ArrowsFunctionKeysAndCharactersBeyondTheBmpReachTheRenderer) {
    showRemoteView();
    native->loadUrl("sxtest:solid?rgba=ff0000ff");
    ASSERT_TRUE(serveUntil([&] { return showsAt(5, 5, kRed); }));
    GtkWidget* drawing = gtk_bin_get_child(GTK_BIN(native->getNativeViewPart()));
    ASSERT_NE(drawing, nullptr);
    // GTK passes a window's key events to its focused widget, so the drawing widget must have the
    // focus before the first key.
    gtk_widget_grab_focus(drawing);
    ASSERT_TRUE(serveUntil([&] { return gtk_window_get_focus(GTK_WINDOW(window)) == drawing; }));

    // Values of the record's "t" field, in the order a key press produces them.
    constexpr int kDown = 0;
    constexpr int kChar = 3;
    constexpr int kUp = 2;
    struct Case {
        guint keyval;
        std::vector<int> characters;  // the units of the character records
    } const cases[] = {
        {GDK_KEY_Right, {0xF703}},   {GDK_KEY_Left, {0xF702}},      {GDK_KEY_Up, {0xF700}},
        {GDK_KEY_Down, {0xF701}},    {GDK_KEY_F1, {0xF704}},        {GDK_KEY_F5, {0xF708}},
        {GDK_KEY_F12, {0xF70F}},     {GDK_KEY_Home, {0xF729}},      {GDK_KEY_End, {0xF72B}},
        {GDK_KEY_Page_Up, {0xF72C}}, {GDK_KEY_Page_Down, {0xF72D}}, {GDK_KEY_a, {'a'}},
        {gdk_unicode_to_keyval(0x1F600), {0xD83D, 0xDE00}},
        {gdk_unicode_to_keyval(0x10348), {0xD800, 0xDF48}},
    };
    // Each key gives a down record, one character record per UTF-16 unit, and an up record; down
    // and up carry the first unit. For U+1F600 that is (0, 0xD83D), (3, 0xD83D), (3, 0xDE00), (2,
    // 0xD83D). Twelve keys of one unit and two of two units make 12 * 3 + 2 * 4 = 44 records.
    std::vector<std::pair<int, int>> expected;
    for (const Case& c : cases) {
        key(c.keyval, true);
        key(c.keyval, false);
        expected.emplace_back(kDown, c.characters[0]);
        for (int unit : c.characters) {
            expected.emplace_back(kChar, unit);
        }
        expected.emplace_back(kUp, c.characters[0]);
    }
    // A modifier alone types nothing and sends nothing.
    key(GDK_KEY_Shift_L, true);
    key(GDK_KEY_Shift_L, false);
    std::vector<std::pair<int, int>> received;
    EXPECT_TRUE(serveUntil([&] {
        received = keyRecords();
        // With >= a surplus record ends the wait and shows up in the comparison below, instead of
        // running into the time limit.
        return received.size() >= expected.size();
    }));
    EXPECT_EQ(received, expected);
    // The unshifted character is the first byte of the character's UTF-8 form, sign-extended:
    // 0xEF for the private-use codes, 0xF0 for a character beyond the BMP.
    ASSERT_GE(unshifted.size(), 3u);
    // The first record is the right arrow, U+F703, whose UTF-8 form is EF 9C 83: 0xEF is 239, and
    // 239 - 256 = -17. The last is U+10348, which starts with 0xF0: 240 - 256 = -16.
    EXPECT_EQ(unshifted[0], -17);
    EXPECT_EQ(unshifted[unshifted.size() - 1], -16);
}

}  // namespace
}  // namespace SX_2_3
