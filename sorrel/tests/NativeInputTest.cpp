/*
 * Sends synthetic keyboard, mouse and scroll input to a GTK view on a virtual X display and checks
 * what its listeners, parent widget and window receive. XTest requests leave on a second X
 * connection and come back as events on GTK's own, so the helpers sync that connection and then
 * run the GTK loop until the records stop growing. The listener and the two key vectors grow until
 * they are cleared, and the key router is one object for the whole process, so the teardown undoes
 * what a test put into it. Some tests skip XTest and build GDK events by hand.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sorrel/view/MacCursorConverter.h"
#include "sorrel/view/SxKeyEventPreCaptureRouterMac.h"
#include "sorrel/view/SxNativeUtils.h"
#include "sorrel/view/SxPositionSourceNative.h"
#include "sorrel/view/SxViewCocoaX_SX_2_3.h"
#include "testing/RecordingInteractionListener.h"
#include "testing/XvfbDisplay.h"

using SX_2_3::SxKeyEventPreCaptureRouterMac;
using ZT::test::RecordingInteractionListener;
using ZT::test::XvfbDisplay;
using Calls = std::vector<std::string>;

namespace {

// Upper bound for waits on a condition; running out of it fails the assertion around the wait.
constexpr int kWaitMilliseconds = 10000;
// The window position and the view margins are four different numbers, so a swapped axis or a
// forgotten margin changes the sums: the view's corner is expected at 120 + 10 = 130 across and 80
// + 20 = 100 down.
constexpr int kWindowX = 120;
constexpr int kWindowY = 80;
constexpr int kViewMarginLeft = 10;
constexpr int kViewMarginTop = 20;

// A drawing view with a recording listener in a focused window on an Xvfb display, inside an
// event box that records the keys reaching it; keys and clicks come from XTest on a second
// connection, as from a user's keyboard and mouse.
class NativeInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTK connects to the display while it initialises, so the server has to be up first.
        // start() hands back an error text, and an empty one means success.
        ASSERT_EQ(display.start(), "");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        input = XOpenDisplay(display.name().c_str());
        ASSERT_NE(input, nullptr);

        view.reset(new SxViewCocoaX_SX_2_3());
        view->setInteractionListener(&listener);
        view->setDisplayListener(&listener);
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        gtk_window_move(GTK_WINDOW(window), kWindowX, kWindowY);
        parent = gtk_event_box_new();
        // The margins shift the view inside the event box, so coordinates relative to the view,
        // and those relative to the window, differ by 10 and 20 and cannot be confused unnoticed.
        gtk_widget_set_margin_start(view->widget(), kViewMarginLeft);
        gtk_widget_set_margin_top(view->widget(), kViewMarginTop);
        gtk_container_add(GTK_CONTAINER(parent), view->widget());
        gtk_container_add(GTK_CONTAINER(window), parent);
        // GTK gives a key to the toplevel first and only then to the focused widget, from which an
        // unhandled key climbs to its parents. So windowKeys fills before the view sees a key,
        // while parentKeys holds what the view left unhandled or what was sent straight to the
        // box.
        g_signal_connect(parent, "key-press-event", G_CALLBACK(recordParentKey), &parentKeys);
        g_signal_connect(window, "key-press-event", G_CALLBACK(recordParentKey), &windowKeys);
        gtk_widget_show_all(window);
        ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return gtk_widget_get_mapped(view->widget()); },
                                           kWaitMilliseconds));
        gtk_widget_grab_focus(view->widget());
        // Without a window manager the window gets keyboard focus only when asked for it.
        gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
        // XTest keys go to whichever window has the X focus, so both conditions must hold before a
        // test types; otherwise its first keys could be lost.
        ASSERT_TRUE(XvfbDisplay::pumpUntil(
            [&] { return gtk_window_is_active(GTK_WINDOW(window)) && view->isFirstResponder(); },
            kWaitMilliseconds));
        // Mapping and focusing already produced listener calls. Serving what is still queued
        // before clearing keeps late ones out of the test's own record.
        XvfbDisplay::pumpPending();
        listener.clear();
    }
    void TearDown() override {
        // This also runs when SetUp stopped at a failed assertion, so view, window and input may
        // still be null, and it runs for tests that never added the view. The view leaves the
        // router while its pointer is still valid, since the router lives on into the next test.
        SxKeyEventPreCaptureRouterMac::Get().removeView(view.get());
        SxKeyEventPreCaptureRouterMac::Get().setEditing(false);
        if (window != nullptr) {
            gtk_widget_destroy(window);
        }
        view.reset();
        if (input != nullptr) {
            XCloseDisplay(input);
        }
    }

    // Returning FALSE lets the key travel on, so recording does not change who receives it. The
    // user data selects the vector, which lets one handler serve both the box and the window.
    static gboolean recordParentKey(GtkWidget*, GdkEventKey* event, gpointer keys) {
        static_cast<std::vector<guint>*>(keys)->push_back(event->keyval);
        return FALSE;
    }

    // A keysym is turned into the physical key that produces it, so a capital letter needs Shift
    // pressed separately. The flush only sends the request; callers that depend on its effect must
    // sync and settle afterwards.
    void key(KeySym symbol, bool down) {
        XTestFakeKeyEvent(input, XKeysymToKeycode(input, symbol), down ? True : False, CurrentTime);
        XFlush(input);
    }
    // Types the key with the modifiers held, then waits until the window has seen the release
    // (or, when the router swallows everything, until the events were served).
    void type(KeySym symbol, std::vector<KeySym> modifiers = {}) {
        // Modifiers go down in the given order and come up in reverse after the key, so both the
        // press and the release of the key happen while they are held.
        for (KeySym modifier : modifiers)
            key(modifier, true);
        key(symbol, true);
        key(symbol, false);
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
            key(*it, false);
        // Returns once the server has processed the requests, so the resulting events are on their
        // way to GTK's connection before settle starts counting.
        XSync(input, False);
        settle();
    }
    // Serves the display until nothing has arrived for a while.
    void settle() {
        // Starts at a value no real count reaches, so the first round never looks quiet. With
        // nothing arriving, rounds 0 to 3 each pump for 20 ms and round 4 returns, after about 80
        // ms; a steady stream of calls ends after 50 rounds, about a second, without an error.
        size_t seen = static_cast<size_t>(-1);
        for (int round = 0; round < 50; ++round) {
            const size_t now = listener.calls.size() + parentKeys.size() + windowKeys.size();
            if (now == seen && round > 3) {
                return;
            }
            seen = now;
            // The condition is never true, which turns the wait into serving events for a fixed 20
            // ms.
            XvfbDisplay::pumpUntil([] { return false; }, 20);
        }
    }
    // Takes coordinates relative to the view and adds its origin, because XTest wants root
    // coordinates. The pointer moves first, since the server delivers a button press to the window
    // under it. Buttons use X numbering, where 1 is left and 3 is right.
    void click(int x, int y, unsigned int button = 1) {
        int originX = 0;
        int originY = 0;
        gdk_window_get_origin(gtk_widget_get_window(view->widget()), &originX, &originY);
        XTestFakeMotionEvent(input, -1, originX + x, originY + y, CurrentTime);
        XTestFakeButtonEvent(input, button, True, CurrentTime);
        XTestFakeButtonEvent(input, button, False, CurrentTime);
        XSync(input, False);
        settle();
    }

    // Declared first and therefore destroyed last, after the members that depend on a running
    // server.
    XvfbDisplay display;
    Display* input = nullptr;
    std::unique_ptr<SxViewCocoaX_SX_2_3> view;
    // The view is given this object's address, yet members are destroyed in reverse order, which
    // would end the listener before the view. The explicit view.reset() in TearDown keeps the
    // order right.
    RecordingInteractionListener listener;
    GtkWidget* window = nullptr;
    GtkWidget* parent = nullptr;
    std::vector<guint> parentKeys;
    std::vector<guint> windowKeys;
};

TEST_F(NativeInputTest, KeysBecomeDownCharacterAndUpRecords) {
    // One typed key and what its records should hold. The values apply to the down, character and
    // up records alike, as only the type differs: Shift with A gives character 65, unshifted 97
    // and modifier bit 0x02 in all three.
    struct Case {
        KeySym symbol;
        std::vector<KeySym> modifiers;
        std::vector<int> types;  // of the records, in order
        int character;
        int unshifted;
        int mods;
    };
    // The -17 in the unshifted column is the byte 0xEF read as a signed char, 239 - 256. Code
    // points from 0xF000 to 0xFFFF all begin with that byte in UTF-8, so different function keys
    // share the value.
    const Case cases[] = {
        {XK_a, {}, {0, 3, 2}, 97, 97, 0},
        {XK_a, {XK_Shift_L}, {0, 3, 2}, 65, 97, 0x02},
        {XK_Return, {}, {0, 3, 2}, 13, 13, 0},
        {XK_Escape, {}, {0, 3, 2}, 27, 27, 0},
        // Keys without a character send their private-use codes (UTF-8 0xEF..., sign-extended).
        {XK_Right, {}, {0, 3, 2}, 0xF703, -17, 0},
        {XK_F5, {}, {0, 3, 2}, 0xF708, -17, 0},
        {XK_Page_Down, {}, {0, 3, 2}, 0xF72D, -17, 0},
        {XK_Shift_L, {}, {}, 0, 0, 0x02},  // a modifier alone types nothing: nothing is sent
    };
    for (const Case& c : cases) {
        listener.clear();
        type(c.symbol, c.modifiers);
        std::vector<int> types;
        for (const auto& record : listener.keys) {
            types.push_back(record.type);
            EXPECT_EQ(record.c, c.character) << c.symbol;
            EXPECT_EQ(record.winCode, c.character) << c.symbol;
            EXPECT_EQ(record.cUn, c.unshifted) << c.symbol;
            EXPECT_EQ(record.mods, c.mods) << c.symbol;
            // The native code is the X keycode, looked up here through the same mapping that key()
            // used, so the check does not depend on the keyboard layout.
            EXPECT_EQ(record.natCode, XKeysymToKeycode(input, c.symbol)) << c.symbol;
            EXPECT_TRUE(record.focusedEdit);
            EXPECT_FALSE(record.windowSysKey);
        }
        // When nothing was recorded the loop above checks nothing, so for the lone modifier this
        // comparison alone decides. It also catches a missing, extra or reordered record.
        EXPECT_EQ(types, c.types) << c.symbol;
    }
}

TEST_F(NativeInputTest, ControlAWithLocalEditCaptureSelectsAllAndNeverReachesTheWindow) {
    auto& router = SxKeyEventPreCaptureRouterMac::Get();
    view->setLocalCaptureEditEvents(true);
    view->setKeyCaptureRouter(&router);
    router.addView(view.get());
    ASSERT_EQ(router.getFocusedSxCocoaView(), view.get());

    type(XK_a, {XK_Control_L});
    type(XK_x, {XK_Control_L});
    type(XK_c, {XK_Control_L});
    type(XK_v, {XK_Control_L});
    // Comparing the whole list shows more than the four commands: a key record sent beside them
    // would appear in the same list and fail the test.
    EXPECT_EQ(listener.calls, (Calls{"selectAll", "cut", "copy", "paste"}));
    // Searches for the letter instead of expecting an empty list, so the result holds whether or
    // not the press of Control itself reaches the window.
    EXPECT_TRUE(std::find(windowKeys.begin(), windowKeys.end(), GDK_KEY_a) == windowKeys.end());

    // Other Control keys pass as usual.
    listener.clear();
    type(XK_b, {XK_Control_L});
    EXPECT_EQ(listener.callsOf("key").size(), 3u);
}

// The router's hook exists only while a view is registered. This relies on earlier tests having
// taken their views out again, because one left behind would keep the hook installed after the
// removal here.
TEST_F(NativeInputTest, RemovingTheLastViewRemovesTheHookAndAddingReinstallsIt) {
    auto& router = SxKeyEventPreCaptureRouterMac::Get();
    view->setLocalCaptureEditEvents(true);
    router.addView(view.get());
    EXPECT_TRUE(router.isCaptureInstalled());
    router.removeView(view.get());
    EXPECT_FALSE(router.isCaptureInstalled());

    type(XK_a, {XK_Control_L});  // reaches the view as keys, no capture
    EXPECT_EQ(listener.callsOf("selectAll").size(), 0u);
    // Without the hook the same key combination is ordinary typing: one down, one character and
    // one up record.
    EXPECT_EQ(listener.callsOf("key").size(), 3u);

    listener.clear();
    router.addView(view.get());
    EXPECT_TRUE(router.isCaptureInstalled());
    type(XK_a, {XK_Control_L});
    EXPECT_EQ(listener.calls, Calls{"selectAll"});
}

TEST_F(NativeInputTest, SpaceInAForwardingViewGoesToTheParentUnlessEditing) {
    auto& router = SxKeyEventPreCaptureRouterMac::Get();
    view->setForwardsKeyEvents(true);
    router.addView(view.get());

    type(XK_space);
    type(XK_grave);
    // The window handler would run before the focused widget, so its empty list shows that the
    // keys were taken out ahead of normal delivery and handed directly to the box. Each key counts
    // once because only presses are recorded.
    EXPECT_EQ(windowKeys, (std::vector<guint>{}));
    EXPECT_EQ(parentKeys, (std::vector<guint>{GDK_KEY_space, GDK_KEY_grave}));
    EXPECT_TRUE(listener.callsOf("key").empty());

    // Other keys reach the view.
    type(XK_b);
    EXPECT_EQ(listener.callsOf("key").size(), 3u);

    // While a field of the page is edited, space is typed into it.
    parentKeys.clear();
    listener.clear();
    // The editing state belongs to the router, not to the view, and stays set until TearDown
    // clears it.
    router.setEditing(true);
    type(XK_space);
    EXPECT_EQ(listener.keys.size(), 3u);
    // Stops the test before keys[0] is read from an empty vector; the size check above only
    // reports and carries on.
    ASSERT_FALSE(listener.keys.empty());
    EXPECT_EQ(listener.keys[0].c, 32);
    EXPECT_TRUE(parentKeys.empty());
}

TEST_F(NativeInputTest, PreCapturedKeysGoToTheViewFirst) {
    auto& router = SxKeyEventPreCaptureRouterMac::Get();
    view->setPreKeyCodes({'q'});
    EXPECT_TRUE(view->sxWantsPreMouseEvents());
    router.addView(view.get());
    // The window's own handler would see the key first; pre-capture takes it before.
    type(XK_q);
    EXPECT_EQ(listener.callsOf("key").size(), 3u);
    EXPECT_TRUE(std::find(windowKeys.begin(), windowKeys.end(), GDK_KEY_q) == windowKeys.end());
    // A key outside the configured codes takes the normal path through the window's handler.
    // Finding it there also proves that the handler records, which gives the absence of the other
    // key its meaning.
    type(XK_w);
    EXPECT_TRUE(std::find(windowKeys.begin(), windowKeys.end(), GDK_KEY_w) != windowKeys.end());
}

TEST_F(NativeInputTest, ClicksCarryTheirPositionButtonAndCount) {
    click(30, 40);
    click(30, 40);
    click(50, 60, 3);
    ASSERT_EQ(listener.clicks.size(), 6u);
    // What one press or release should report. Buttons count from 0 here, so X button 3 becomes 2,
    // and the bit of a held button (0x10 left, 0x40 right) is set on the press and already gone on
    // the release. The second click at the same spot counts 2 on both halves, and the right click
    // starts again at 1. The short settling wait between the two left clicks has to stay within
    // the double-click interval.
    struct Expected {
        int x, y, button;
        bool up;
        int count, mods;
    };
    const Expected expected[] = {{30, 40, 0, false, 1, 0x10}, {30, 40, 0, true, 1, 0},
                                 {30, 40, 0, false, 2, 0x10}, {30, 40, 0, true, 2, 0},
                                 {50, 60, 2, false, 1, 0x40}, {50, 60, 2, true, 1, 0}};
    for (size_t i = 0; i < 6; ++i) {
        const auto& got = listener.clicks[i];
        EXPECT_EQ(got.x, expected[i].x) << i;
        EXPECT_EQ(got.y, expected[i].y) << i;
        EXPECT_EQ(got.button, expected[i].button) << i;
        EXPECT_EQ(got.up, expected[i].up) << i;
        EXPECT_EQ(got.count, expected[i].count) << i;
        EXPECT_EQ(got.mods, expected[i].mods) << i;
    }
}

TEST_F(NativeInputTest, WheelEventsReportPixelsAndNoModifiers) {
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(view->widget()), &originX, &originY);
    XTestFakeMotionEvent(input, -1, originX + 15, originY + 25, CurrentTime);
    // Shift is held on purpose: the records must still say that no modifier is down.
    key(XK_Shift_L, true);
    // X reports a wheel notch as a press and release of button 4 or 5, so no separate scroll
    // request is needed.
    for (unsigned int button : {4u, 5u}) {  // wheel up, wheel down
        XTestFakeButtonEvent(input, button, True, CurrentTime);
        XTestFakeButtonEvent(input, button, False, CurrentTime);
    }
    key(XK_Shift_L, false);
    XSync(input, False);
    settle();
    // The number of records per notch is left open. At least two must arrive, and the first and
    // last of them stand for the up and the down notch.
    ASSERT_GE(listener.wheels.size(), 2u);
    for (const auto& wheel : listener.wheels) {
        EXPECT_EQ(wheel.mods, 0);
        EXPECT_EQ(wheel.x, 15);
        EXPECT_EQ(wheel.y, 25);
    }
    // Up is positive; held shift may turn a notch sideways, so either axis carries it.
    EXPECT_EQ(listener.wheels.front().dx + listener.wheels.front().dy,
              SX_2_3::SxNativeUtils::kWheelStepPixels);
    EXPECT_EQ(listener.wheels.back().dx + listener.wheels.back().dy,
              -SX_2_3::SxNativeUtils::kWheelStepPixels);
}

TEST_F(NativeInputTest, PositionSourceGivesOffsetsOfAWindowAtAKnownSpot) {
    SX_2_3::SxPositionSourceNative source(view->widget());
    // Starting at -1 makes an output that was never written fail the checks, since the expected
    // offsets are 10 and 20.
    int x = -1;
    int y = -1;
    source.getViewWindowOffset(x, y);
    EXPECT_EQ(x, kViewMarginLeft);
    EXPECT_EQ(y, kViewMarginTop);
    int screenX = 0;
    int screenY = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    ASSERT_TRUE(source.getViewScreenRect(screenX, screenY, screenWidth, screenHeight));
    EXPECT_EQ(screenWidth, 1024);
    EXPECT_EQ(screenHeight, 768);
    int windowX = 0;
    int windowY = 0;
    // Confirms that the window really stands where SetUp asked for it, because the screen offsets
    // below are calculated from those constants.
    gdk_window_get_origin(gtk_widget_get_window(window), &windowX, &windowY);
    EXPECT_EQ(windowX, kWindowX);
    EXPECT_EQ(windowY, kWindowY);
    source.getViewScreenOffset(x, y);
    // The offset counts from the corner of the view's screen, not of the root window. With a
    // screen starting at 0, 0 this expects 130 and 100.
    EXPECT_EQ(x, kWindowX + kViewMarginLeft - screenX);
    EXPECT_EQ(y, kWindowY + kViewMarginTop - screenY);
    EXPECT_EQ(source.getViewResolutionScaleFactor(), 1.0f);

    // Without a widget, or once it is gone, everything is zero.
    SX_2_3::SxPositionSourceNative empty;
    // x and y still hold the offsets from above, so a zero sum shows that the outputs are
    // overwritten and not merely left alone.
    empty.getViewScreenOffset(x, y);
    EXPECT_EQ(x + y, 0);
    EXPECT_FALSE(empty.getViewScreenRect(screenX, screenY, screenWidth, screenHeight));
    EXPECT_EQ(screenWidth + screenHeight, 0);
    GtkWidget* loose = gtk_drawing_area_new();
    // A new widget carries a floating reference; sinking it makes the test the owner, as no
    // container will do so.
    g_object_ref_sink(loose);
    source.setNativeView(loose);
    source.getViewWindowOffset(x, y);
    EXPECT_EQ(x + y, 0);  // in no window
    g_object_unref(loose);
    // The unref before this gave up the test's only reference. Getting null shows that the source
    // neither keeps the widget alive nor holds on to a dangling pointer.
    EXPECT_EQ(source.getNativeView(), nullptr);
}

}  // namespace

namespace {

TEST_F(NativeInputTest, FramesRedrawWhatChanged) {
    cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 100);
    view->setDrawImage(frame, {});
    EXPECT_EQ(view->redrawRequests(), 1);
    EXPECT_TRUE(view->lastRedrawRects().empty());  // no rectangles: the whole view

    view->setDrawImage(frame, {{1, 2, 3, 4}});  // the frame already shown: nothing
    EXPECT_EQ(view->redrawRequests(), 1);

    // Same size and equally blank as the first surface, yet it must cause a redraw: what counts is
    // whether the surface is another one, not whether its content differs. Of the three rectangles
    // the middle one has width 0 and is left out.
    cairo_surface_t* next = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 100);
    view->setDrawImage(next, {{1, 2, 3, 4}, {10, 10, 0, 5}, {50, 60, 20, 10}});
    EXPECT_EQ(view->redrawRequests(), 2);
    EXPECT_EQ(view->lastRedrawRects(),
              (std::vector<SX_2_3::SxRect>{{1, 2, 3, 4}, {50, 60, 20, 10}}));
    EXPECT_EQ(view->drawImage(), next);
    // Gives up the test's own references while the view still has the second surface as its image.
    cairo_surface_destroy(frame);
    cairo_surface_destroy(next);
}

TEST_F(NativeInputTest, RemovalFromTheParentCallsTheRemovalListener) {
    int removals = 0;
    view->addViewRemovalListener([](void* count) { ++*static_cast<int*>(count); }, &removals);
    gtk_container_remove(GTK_CONTAINER(parent), view->widget());
    EXPECT_EQ(removals, 1);
    view->clearViewRemovalListener();
    // Putting the same widget back is possible only because something besides the container kept
    // it alive through the removal. With the listener cleared, the second removal must leave the
    // count at 1.
    gtk_container_add(GTK_CONTAINER(parent), view->widget());
    gtk_container_remove(GTK_CONTAINER(parent), view->widget());
    EXPECT_EQ(removals, 1);
}

}  // namespace

namespace {

TEST_F(NativeInputTest, AClickThatOnlyActivatesTheWindowIsDroppedUnlessAsked) {
    // Another window takes the keyboard; without a window manager a click does not take it back.
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Keeps the two windows apart. The first one spans 120 to 520 across, so the click at 130 + 30
    // = 160 lands on it and not on this one.
    gtk_window_move(GTK_WINDOW(other), 700, 500);
    gtk_widget_show_all(other);
    ASSERT_TRUE(
        XvfbDisplay::pumpUntil([&] { return gtk_widget_get_mapped(other); }, kWaitMilliseconds));
    gdk_window_focus(gtk_widget_get_window(other), GDK_CURRENT_TIME);
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return !gtk_window_is_active(GTK_WINDOW(window)); },
                                       kWaitMilliseconds));
    listener.clear();
    click(30, 40);
    EXPECT_TRUE(listener.clicks.empty());

    view->setShouldAcceptFirstMouse(true);
    click(30, 40);
    // One accepted click is a press and a release.
    EXPECT_EQ(listener.clicks.size(), 2u);
    gtk_widget_destroy(other);
}

TEST_F(NativeInputTest, FocusAndSizeChangesReachTheListeners) {
    GtkWidget* entry = gtk_entry_new();
    // From here on the fixture's parent pointer refers to a destroyed widget and must not be used;
    // the teardown does not touch it.
    gtk_widget_destroy(gtk_bin_get_child(GTK_BIN(window)));  // the event box and the view in it
    view.reset(new SxViewCocoaX_SX_2_3());
    view->setInteractionListener(&listener);
    view->setDisplayListener(&listener);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), view->widget(), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    // A child added to a shown window is mapped at once and laid out on the next frame.
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return !listener.callsOf("viewSize").empty(); },
                                       kWaitMilliseconds));
    EXPECT_FALSE(listener.callsOf("screenPosition").empty());

    listener.clear();
    gtk_widget_grab_focus(view->widget());
    ASSERT_TRUE(
        XvfbDisplay::pumpUntil([&] { return view->isFirstResponder(); }, kWaitMilliseconds));
    gtk_widget_grab_focus(entry);
    ASSERT_TRUE(
        XvfbDisplay::pumpUntil([&] { return !view->isFirstResponder(); }, kWaitMilliseconds));
    // Each wait above ends as soon as the focus has moved, and the exact list shows one gain and
    // one loss, in that order, with no other listener call between them.
    EXPECT_EQ(listener.calls, (Calls{"windowGain", "windowLost"}));

    listener.clear();
    gtk_window_resize(GTK_WINDOW(window), 500, 400);
    // The new view has no margins and fills the box's width, while the entry takes only height, so
    // the view's width should equal the window's 500.
    ASSERT_TRUE(XvfbDisplay::pumpUntil(
        [&] { return gtk_widget_get_allocated_width(view->widget()) == 500; }, kWaitMilliseconds));
    EXPECT_FALSE(listener.callsOf("viewSize").empty());
}

TEST_F(NativeInputTest, MotionOfAnotherWindowIsTranslatedWhenItLiesOverTheView) {
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(other), 600, 500);
    gtk_window_set_default_size(GTK_WINDOW(other), 100, 100);
    gtk_widget_show_all(other);
    ASSERT_TRUE(
        XvfbDisplay::pumpUntil([&] { return gtk_widget_get_mapped(other); }, kWaitMilliseconds));
    int viewX = 0;
    int viewY = 0;
    gdk_window_get_origin(gtk_widget_get_window(view->widget()), &viewX, &viewY);
    int windowX = 0;
    int windowY = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &windowX, &windowY);

    // A pointer position on the screen and whether the view covers it. The second case is 3 pixels
    // left of the view, still inside the 10 pixel margin, so belonging to the right window is not
    // enough.
    struct Case {
        int rootX;
        int rootY;
        bool overView;
    };
    const Case cases[] = {
        {viewX + 5, viewY + 7, true},
        {viewX - 3, viewY + 7, false},  // left of the view, in its window's margin
        {viewX + 5, viewY + 2000, false},
    };
    for (const Case& c : cases) {
        GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
        // Freeing a GDK event releases its window, so the event needs a reference of its own.
        motion->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(other)));
        motion->motion.x_root = c.rootX;
        motion->motion.y_root = c.rootY;
        motion->motion.x = c.rootX - 600;
        motion->motion.y = c.rootY - 500;
        GdkEvent* translated =
            SxKeyEventPreCaptureRouterMac::_getTranslatedPreMouseEvent(view.get(), motion);
        EXPECT_EQ(translated != nullptr, c.overView) << c.rootX << "," << c.rootY;
        if (translated != nullptr) {
            // The result is expressed in the view's toplevel window, not in the view: 5, 7 inside
            // the view becomes 15, 27 once the margins are added. It is an event separate from the
            // one passed in, so each is freed once.
            EXPECT_EQ(translated->motion.window, gtk_widget_get_window(window));
            EXPECT_EQ(translated->motion.x, c.rootX - windowX);
            EXPECT_EQ(translated->motion.y, c.rootY - windowY);
            gdk_event_free(translated);
        }
        gdk_event_free(motion);
    }
    EXPECT_EQ(SxKeyEventPreCaptureRouterMac::_getTranslatedPreMouseEvent(nullptr, nullptr),
              nullptr);
    gtk_widget_destroy(other);
}

TEST_F(NativeInputTest, TheEndOfATouchpadScrollArrivesAfterThePointerLeft) {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    // Queues a smooth scroll event for the given window and serves the loop for 100 ms.
    // gdk_event_put stores a copy, so the original is freed here, and the window reference taken
    // for it goes with it.
    auto scroll = [&](GdkWindow* target, double deltaY, bool stop) {
        GdkEvent* event = gdk_event_new(GDK_SCROLL);
        event->scroll.window = GDK_WINDOW(g_object_ref(target));
        event->scroll.direction = GDK_SCROLL_SMOOTH;
        event->scroll.delta_y = deltaY;
        event->scroll.is_stop = stop ? 1 : 0;
        event->scroll.time = GDK_CURRENT_TIME;
        gdk_event_set_device(event, pointer);
        gdk_event_put(event);
        gdk_event_free(event);
        XvfbDisplay::pumpUntil([] { return false; }, 100);
    };
    auto& router = SxKeyEventPreCaptureRouterMac::Get();
    scroll(gtk_widget_get_window(view->widget()), 1.0, false);  // the gesture starts over the view
    ASSERT_EQ(listener.wheels.size(), 1u);
    // GDK's positive delta means down, while the listener counts up as positive, so 1.0 becomes
    // minus one wheel step.
    EXPECT_EQ(listener.wheels[0].dy, -SX_2_3::SxNativeUtils::kWheelStepPixels);
    // While a gesture is open the router watches for its end on the view's behalf; the end closes
    // the watch, wherever it arrives.
    EXPECT_TRUE(router.hasWheelMonitor(view.get()));

    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show_all(other);
    ASSERT_TRUE(
        XvfbDisplay::pumpUntil([&] { return gtk_widget_get_mapped(other); }, kWaitMilliseconds));
    scroll(gtk_widget_get_window(other), 0.0, true);  // ...and ends over another window
    ASSERT_EQ(listener.wheels.size(), 2u);
    EXPECT_EQ(listener.wheels[1].dx, 0);
    EXPECT_EQ(listener.wheels[1].dy, 0);
    EXPECT_FALSE(router.hasWheelMonitor(view.get()));

    // A gesture that ends over the view sends its end once.
    scroll(gtk_widget_get_window(view->widget()), 1.0, false);
    EXPECT_TRUE(router.hasWheelMonitor(view.get()));
    scroll(gtk_widget_get_window(view->widget()), 0.0, true);
    // Two records from before plus one for each of the last two events. A fifth would mean that
    // the view and the router's monitor both reported the end.
    EXPECT_EQ(listener.wheels.size(), 4u);
    EXPECT_FALSE(router.hasWheelMonitor(view.get()));
    gtk_widget_destroy(other);
}

}  // namespace

namespace {

TEST_F(NativeInputTest, EveryCursorNameGivesACursorOfTheDisplay) {
    GdkCursor* arrow = SX_2_3::MacCursorConverter::Convert("pointer");
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(SX_2_3::MacCursorConverter::Convert(""), arrow);  // one cursor per name, kept
    // The comparison is by address, so a differently capitalised name must find the very same
    // cursor. The test releases none of them.
    EXPECT_EQ(SX_2_3::MacCursorConverter::Convert("Pointer"), arrow);
    for (const char* name : {"hand", "ibeam", "eastwestresize", "columnresize", "grabbing",
                             "contextmenu", "notallowed", "northsouthresize"}) {
        GdkCursor* cursor = SX_2_3::MacCursorConverter::Convert(name);
        ASSERT_NE(cursor, nullptr) << name;
        EXPECT_EQ(gdk_cursor_get_display(cursor), gdk_display_get_default()) << name;
    }
    EXPECT_NE(SX_2_3::MacCursorConverter::Convert("hand"), arrow);
}

}  // namespace

namespace {

TEST_F(NativeInputTest, MovesAndDragsCarryTheirButtonAndDeltas) {
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(view->widget()), &originX, &originY);
    auto moveTo = [&](int x, int y) {
        XTestFakeMotionEvent(input, -1, originX + x, originY + y, CurrentTime);
        XSync(input, False);
        settle();
    };
    // Gives the next move a known starting point. From 10, 10 to 14, 13 the deltas must be 4 and
    // 3.
    moveTo(10, 10);
    moveTo(14, 13);
    XTestFakeButtonEvent(input, 3, True, CurrentTime);  // a right drag
    XSync(input, False);
    moveTo(20, 25);
    XTestFakeButtonEvent(input, 3, False, CurrentTime);
    XSync(input, False);
    settle();
    ASSERT_GE(listener.moves.size(), 3u);
    const auto& plain = listener.moves[1];
    EXPECT_EQ(plain.x, 14);
    EXPECT_EQ(plain.y, 13);
    EXPECT_FALSE(plain.dragging);
    EXPECT_FALSE(plain.leave);
    // 0 is also the number of the left button, so only the dragging flag tells a plain move from a
    // left drag.
    EXPECT_EQ(plain.button, 0);
    EXPECT_FLOAT_EQ(plain.dx, 4.0f);
    EXPECT_FLOAT_EQ(plain.dy, 3.0f);
    // Releasing the button must not add a move record, or the last one would no longer be the
    // drag.
    const auto& drag = listener.moves.back();
    EXPECT_EQ(drag.x, 20);
    EXPECT_EQ(drag.y, 25);
    EXPECT_TRUE(drag.dragging);
    EXPECT_EQ(drag.button, 2);
    EXPECT_EQ(drag.mods, 0x40);
}

}  // namespace
