/*
 * Shows popup windows on a private X server and checks their place on the screen, their focus,
 * their painted pixels and the clicks they report. The fixture starts the display, opens the
 * desktop session on it and then makes a second X connection, which plays the part of another
 * program and of the user's mouse. Nothing happens in GTK unless the test pumps its loop: a wait
 * for a condition ends as soon as it holds, while settle() always uses its full time, to show that
 * nothing more follows. Focus and click results arrive through one recording listener.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "platform/desktop/DesktopSession.h"
#include "sorrel/view/SxAdapterFactories.h"
#include "sorrel/view/SxPopup.h"
#include "sorrel/view/SxPopupViewNativeWindow.h"
#include "sorrel/view/SxPopupWindowCocoa.h"
#include "sorrel/view/SxPositionSourceNative.h"
#include "sorrel/view/SxViewCocoaX_SX_2_3.h"
#include "sorrel/view/SxViewNative.h"
#include "sorrel/view/SxViewNativePvt.h"
#include "testing/FakePositionSource.h"
#include "testing/RecordingInteractionListener.h"
#include "testing/XvfbDisplay.h"

using SX_2_3::SxPopupWindowCocoa;
using SX_2_3::SxRect;
using ZT::test::XvfbDisplay;
using Calls = std::vector<std::string>;

namespace {

// An upper limit for waits that should succeed; a condition that comes true ends the wait at once,
// so a generous value costs time only when a test fails.
constexpr int kWaitMilliseconds = 10000;
// Longer than the popup's own settling of focus.
constexpr int kSettleMilliseconds = 3 * SxPopupWindowCocoa::kResignActiveSettleMilliseconds;

// Popup windows on a real X display (Xvfb, no window manager), with the desktop opened on the
// test's main thread. Another program's window, made on a second connection, takes the keyboard
// away from this one.
class PopupGtkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty text means that the server runs. This comes first because the session and the
        // second connection both need a display to connect to.
        ASSERT_EQ(display.start(), "");
        ASSERT_TRUE(ZT::DesktopSession::open());
        other = XOpenDisplay(display.name().c_str());
        ASSERT_NE(other, nullptr);
    }
    // Runs even when SetUp stopped at a failed assertion, hence the null checks. The host is
    // destroyed and the events this causes are handled while the desktop's job manager still
    // exists. Popups are locals of the tests, so they are gone before this point.
    void TearDown() override {
        if (host != nullptr) {
            gtk_widget_destroy(host);
        }
        XvfbDisplay::pumpPending();
        if (other != nullptr) {
            XCloseDisplay(other);
        }
        ZT::JobManager::destroyInstance();
    }

    static void settle(int milliseconds = kSettleMilliseconds) {
        // The condition is never true, so the loop is pumped for the whole time. Use it before
        // checking that something did not happen.
        XvfbDisplay::pumpUntil([] { return false; }, milliseconds);
    }

    // Gives the frame in screen coordinates. The window must have been shown or realized, since it
    // has no GdkWindow before that. With no window manager there is no border to add.
    static GdkRectangle frameOf(GtkWindow* window) {
        GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
        GdkRectangle frame{};
        gdk_window_get_origin(gdkWindow, &frame.x, &frame.y);
        frame.width = gdk_window_get_width(gdkWindow);
        frame.height = gdk_window_get_height(gdkWindow);
        return frame;
    }

    // Gives false when the state is not reached in time. Mapped is GTK's own flag, so tests that
    // measure the window settle a little longer to let the server catch up.
    static bool waitMapped(GtkWindow* window, bool mapped = true) {
        return XvfbDisplay::pumpUntil(
            [&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) == mapped; }, kWaitMilliseconds);
    }

    // A host window with a view at (20, 30), focused.
    void openHost() {
        // The host's corner goes to (50, 60) and the view's to (20, 30) inside it, which is (70,
        // 90) on the screen. The containers own the view, so destroying the host in TearDown
        // releases both.
        host = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_move(GTK_WINDOW(host), 50, 60);
        gtk_window_set_default_size(GTK_WINDOW(host), 400, 300);
        GtkWidget* fixed = gtk_fixed_new();
        hostView = gtk_drawing_area_new();
        gtk_widget_set_size_request(hostView, 200, 150);
        gtk_fixed_put(GTK_FIXED(fixed), hostView, 20, 30);
        gtk_container_add(GTK_CONTAINER(host), fixed);
        gtk_widget_show_all(host);
        // Must come before focus: the X server refuses the keyboard to a window that is not
        // viewable.
        ASSERT_TRUE(waitMapped(GTK_WINDOW(host)));
        focus(host);
    }

    // Returns only when GTK has seen the change, because the request itself is answered later by
    // events from the server. The window has to be mapped.
    static void focus(GtkWidget* window) {
        gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
        ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(window)); },
                                           kWaitMilliseconds));
    }

    // Another program takes the keyboard.
    void focusAnotherProgram() {
        // The window is made on the first call and used again later. It lies at (700, 500), clear
        // of the host, so it takes the keyboard without covering anything under test.
        if (otherWindow == 0) {
            otherWindow =
                XCreateSimpleWindow(other, DefaultRootWindow(other), 700, 500, 50, 50, 0, 0, 0);
            XMapWindow(other, otherWindow);
            // XSync waits until the server has handled the request. Without it the focus call
            // could reach a window that is not yet viewable.
            XSync(other, False);
            settle(100);
        }
        XSetInputFocus(other, otherWindow, RevertToParent, CurrentTime);
        XSync(other, False);
    }

    // Declared first and so destroyed last, after the members that depend on a running display.
    XvfbDisplay display;
    Display* other = nullptr;
    Window otherWindow = 0;
    GtkWidget* host = nullptr;
    GtkWidget* hostView = nullptr;
    ZT::test::RecordingInteractionListener listener;
};

TEST_F(PopupGtkTest, ShowSizeAndHidePlaceTheWindowOnTheWorkArea) {
    ZT::test::FakePositionSource source;
    source.screenX = 0;
    // The popup's rectangle is relative to the work area, so this offset is added to y: 40 becomes
    // 64, and 100 becomes 124 after the resize.
    source.screenY = 24;  // a panel above the work area
    SxPopupWindowCocoa popup(&listener, &source);
    EXPECT_FALSE(popup.isPopupOpen());
    // The window object exists from the start and is only hidden, so it can be sized before the
    // first show.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(popup.getWindow())));

    popup.sizePopup(SxRect{30, 40, 120, 80});
    popup.showPopup();
    EXPECT_TRUE(popup.isPopupOpen());
    ASSERT_TRUE(waitMapped(popup.getWindow()));
    settle(100);
    GdkRectangle frame = frameOf(popup.getWindow());
    EXPECT_EQ(frame.x, 30);
    EXPECT_EQ(frame.y, 64);
    EXPECT_EQ(frame.width, 120);
    EXPECT_EQ(frame.height, 80);
    EXPECT_FALSE(gtk_window_get_decorated(popup.getWindow()));

    // Resized while open.
    popup.sizePopup(SxRect{200, 100, 60, 50});
    // The size request is carried out by the server, so the new frame can be read only after some
    // pumping.
    settle(100);
    frame = frameOf(popup.getWindow());
    EXPECT_EQ(frame.x, 200);
    EXPECT_EQ(frame.y, 124);
    EXPECT_EQ(frame.width, 60);
    EXPECT_EQ(frame.height, 50);

    popup.hidePopup();
    EXPECT_FALSE(popup.isPopupOpen());
    EXPECT_TRUE(waitMapped(popup.getWindow(), false));

    // Without a screen to report, the rectangle is taken as it is.
    source.hasScreen = false;
    popup.sizePopup(SxRect{15, 25, 40, 30});
    popup.showPopup();
    ASSERT_TRUE(waitMapped(popup.getWindow()));
    settle(100);
    frame = frameOf(popup.getWindow());
    EXPECT_EQ(frame.x, 15);
    EXPECT_EQ(frame.y, 25);
}

TEST_F(PopupGtkTest, AKeyPopupCanBeMadeKeylessAndBackKeepingItsPlaceAndContent) {
    ZT::test::FakePositionSource source;
    SxPopupWindowCocoa popup(&listener, &source);
    GtkWidget* content = gtk_drawing_area_new();
    popup.setContentView(content);
    popup.sizePopup(SxRect{100, 110, 90, 70});
    popup.showPopup();
    ASSERT_TRUE(waitMapped(popup.getWindow()));
    EXPECT_EQ(gtk_window_get_window_type(popup.getWindow()), GTK_WINDOW_TOPLEVEL);

    // GTK fixes a window's type when it is made, so this switch needs a new GtkWindow. Fetch
    // getWindow() again afterwards; a pointer kept from before would name the old window.
    popup.popupShouldBeKeyWindow(false);
    EXPECT_EQ(gtk_window_get_window_type(popup.getWindow()), GTK_WINDOW_POPUP);
    ASSERT_TRUE(waitMapped(popup.getWindow())) << "an open popup stays open";
    settle(100);
    const GdkRectangle frame = frameOf(popup.getWindow());
    EXPECT_EQ(frame.x, 100);
    EXPECT_EQ(frame.y, 110);
    // The same widget has to be moved over and not made anew, as its owner still holds a pointer
    // to it.
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(popup.getWindow())), content);

    popup.popupShouldBeKeyWindow(true);
    EXPECT_EQ(gtk_window_get_window_type(popup.getWindow()), GTK_WINDOW_TOPLEVEL);
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(popup.getWindow())), content);
}

TEST_F(PopupGtkTest, LosingTheKeyboardOrTheProgramDeactivatingDismissesAnOpenPopupOnce) {
    openHost();
    // Tied to the real host view and declared before the popup, so it outlives the popup that
    // keeps using it.
    SX_2_3::SxPositionSourceNative source(hostView);
    SxPopupWindowCocoa popup(&listener, &source);
    popup.sizePopup(SxRect{10, 10, 80, 60});
    popup.showPopup();
    ASSERT_TRUE(waitMapped(popup.getWindow()));
    // Moves the keyboard from the host to the popup. The host loses focus here just as it would to
    // another program, so the popup must tell the two apart.
    focus(GTK_WIDGET(popup.getWindow()));
    settle();
    EXPECT_EQ(listener.calls, Calls())
        << "the popup taking the keyboard from its host dismisses nothing";

    // The user clicks back into the host: the popup resigns key, the program stays active.
    focus(host);
    settle();
    EXPECT_EQ(listener.calls, Calls({"dismiss"}));

    // Another program becomes active.
    focusAnotherProgram();
    // The wait ends at the second dismissal; settling afterwards gives a surplus third one time to
    // appear. Nobody has called hidePopup yet, so the popup is still open and can be dismissed
    // again.
    ASSERT_TRUE(
        XvfbDisplay::pumpUntil([&] { return listener.calls.size() == 2; }, kWaitMilliseconds));
    settle();
    EXPECT_EQ(listener.calls, Calls({"dismiss", "dismiss"}));

    // A closed popup tells nobody.
    popup.hidePopup();
    // Both kinds of focus change are repeated after hiding, followed by a direct dismissal. The
    // list of calls must stay at two.
    focus(host);
    focusAnotherProgram();
    settle();
    popup.doExternalDismiss();
    EXPECT_EQ(listener.calls, Calls({"dismiss", "dismiss"}));
}

TEST_F(PopupGtkTest, ADisplayGoneBeforeItsHostChangesFocusHearsNothing) {
    openHost();
    SX_2_3::SxPositionSourceNative source(hostView);
    {
        // Lives only inside this block, while the host it watches goes on. A handler left
        // connected to the host would be called for a destroyed popup at the next focus change.
        SxPopupWindowCocoa popup(&listener, &source);
        popup.showPopup();
        ASSERT_TRUE(waitMapped(popup.getWindow()));
        focus(host);
        settle();
    }
    // Taken as a baseline instead of assuming zero, because focusing the host with the popup open
    // may already have been reported.
    const size_t heard = listener.calls.size();
    focusAnotherProgram();
    settle();
    EXPECT_EQ(listener.calls.size(), heard);
}

// A popup owner whose popup shows a drawing view in a popup window.
class DrawingViewOwner : public SX_2_3::SxPopup::ViewOwner {
  public:
    // The popup passes in the listener that input should go to. It is given to the drawing view,
    // since the SxView made here only has placeholder adapters.
    RefPtr<SX_2_3::SxView> initSxViewForPopup(SX_2_3::SxView::Config& config,
                                              SX_2_3::SxInteractionListener* listener) override {
        drawing.setInteractionListener(listener);
        drawing.setShouldAcceptFirstMouse(true);
        return RefPtr<SX_2_3::SxView>(
            new SX_2_3::SxView(config, SX_2_3::SxAdapterFactories::Placeholder));
    }
    SX_2_3::SxPopupDisplay* getDisplayManagerForPopup(SX_2_3::SxInteractionListener* listener,
                                                      SX_2_3::SxPositionSource* source) override {
        // The owner keeps the window and returns a plain pointer, which stays valid until the
        // owner is destroyed or makes another window.
        window.reset(new SxPopupWindowCocoa(listener, source));
        window->setContentView(drawing.widget());
        return window.get();
    }
    SX_2_3::SxPaintListener* getPaintListenerForPopup() override { return nullptr; }
    void setParentResolutionScaleFactor(float) override {}
    SX_2_3::SxView::AdapterFactory getAdapterFactory() override {
        return SX_2_3::SxAdapterFactories::Placeholder;
    }

    // The window goes first, with the drawing view told to report to nobody.
    ~DrawingViewOwner() override {
        // Destroying the window also takes down the widget inside it; without a listener, nothing
        // that happens then reaches the popup.
        drawing.setInteractionListener(nullptr);
        window.reset();
    }

    // Declared before the window that contains its widget, so it is still there when the window is
    // destroyed.
    SxViewCocoaX_SX_2_3 drawing;
    std::unique_ptr<SxPopupWindowCocoa> window;
};

TEST_F(PopupGtkTest, AClickInsideThePopupReachesTheHostsListenerAtItsPlaceInTheHostView) {
    ZT::test::FakePositionSource source;
    // The popup is placed relative to the host view, so (30, 40) lands at (80, 100) on the screen.
    source.offsetX = 50;  // the host view's place on the work area
    source.offsetY = 60;
    RefPtr<DrawingViewOwner> owner(new DrawingViewOwner());
    SX_2_3::SxPopup popup(&source, owner);
    ASSERT_TRUE(popup.getView());
    popup.setInteractionListener(&listener);
    popup.sizePopup(SxRect{30, 40, 120, 80});
    popup.showPopup();
    GtkWindow* window = owner->window->getWindow();
    ASSERT_TRUE(waitMapped(window));
    settle(200);
    const GdkRectangle frame = frameOf(window);
    EXPECT_EQ(frame.x, 80);
    EXPECT_EQ(frame.y, 100);

    // Sent through the second connection, these events travel through the server as real mouse
    // input does. The motion comes first because a button acts where the pointer is. Screen (90,
    // 115) is (10, 15) inside the popup.
    XTestFakeMotionEvent(other, 0, 90, 115, CurrentTime);
    XTestFakeButtonEvent(other, 1, True, CurrentTime);
    XTestFakeButtonEvent(other, 1, False, CurrentTime);
    XFlush(other);
    // Waits for both the press and the release, as the two are examined below.
    ASSERT_TRUE(
        XvfbDisplay::pumpUntil([&] { return listener.clicks.size() >= 2; }, kWaitMilliseconds))
        << ::testing::PrintToString(listener.calls);
    // The popup's own place in the host view is added back: 30 + 10 = 40 and 40 + 15 = 55.
    EXPECT_EQ(listener.clicks[0].x, 40);
    EXPECT_EQ(listener.clicks[0].y, 55);
    EXPECT_FALSE(listener.clicks[0].up);
    EXPECT_TRUE(listener.clicks[1].up);
}

// A native view whose private part a test may reach.
class TestNativeView : public SX_2_3::SxViewNative {
  public:
    using SxViewNative::SxViewNative;
    SX_2_3::SxViewNativePvt* part() const { return pvt(); }
};

// One frame of a single colour, in the painter's byte order (blue, green, red, alpha).
std::vector<uint8_t> solidFrame(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
    // Widened before multiplying, so that a large frame cannot overflow int. A 100 by 60 frame
    // takes 24000 bytes.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = blue;
        pixels[i + 1] = green;
        pixels[i + 2] = red;
        pixels[i + 3] = 0xff;
    }
    return pixels;
}

// The colour of one pixel of the screen, as 0xRRGGBB.
uint32_t screenPixel(int x, int y) {
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    // The value returned on failure has its top eight bits set, so it never equals a 0xRRGGBB
    // colour.
    if (shot == nullptr) {
        return 0xffffffff;
    }
    const guchar* p = gdk_pixbuf_get_pixels(shot);
    // A pixbuf stores red first, unlike the frame above, so the bytes 0xd0, 0x20, 0x20 become
    // 0xd02020.
    const uint32_t colour = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    g_object_unref(shot);
    return colour;
}

TEST_F(PopupGtkTest, ANativeViewsPopupShowsItsPaintedFrameAndReportsClicksInTheViewsCoordinates) {
    host = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(host), 50, 60);
    gtk_window_set_default_size(GTK_WINDOW(host), 400, 300);
    // A local of the test, so it is gone before TearDown destroys the host it is installed in.
    TestNativeView view(400, 300);
    view.installInParent(host);
    gtk_widget_show_all(host);
    ASSERT_TRUE(waitMapped(GTK_WINDOW(host)));
    settle(100);

    SX_2_3::SxPopupListener* popup = view.part()->getPopupListener();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(view.part()->getPopupListener(), popup) << "one popup per native view";
    // The popup reports to whatever listens to the view, also when that is set later.
    view.setInteractionListener(&listener);

    popup->sizePopup(SxRect{30, 40, 100, 60});
    popup->showPopup();
    SX_2_3::SxPaintListener* painter = popup->getPaintListener();
    ASSERT_NE(painter, nullptr);
    const std::vector<uint8_t> red = solidFrame(100, 60, 0xd0, 0x20, 0x20);
    SX_2_3::SxPaintListener::PaintInfo frame;
    // Points into `red`, which lives to the end of the test and so outlasts all the pumping that
    // follows.
    frame.pixels = red.data();
    frame.width = 100;
    frame.height = 60;
    frame.popup = true;
    painter->onPaint(frame, {});
    settle(300);

    int viewX = 0;
    int viewY = 0;
    // The host's real origin is read back instead of trusting the requested (50, 60), so the
    // positions below fit wherever the window ended up.
    gdk_window_get_origin(gtk_widget_get_window(host), &viewX, &viewY);
    const int popupX = viewX + 30;
    const int popupY = viewY + 40;
    // Looks at the middle of the 100 by 60 popup. It is polled because the frame reaches the
    // screen some time after onPaint returns.
    EXPECT_TRUE(XvfbDisplay::pumpUntil(
        [&] { return screenPixel(popupX + 50, popupY + 30) == 0xd02020; }, kWaitMilliseconds))
        << std::hex << screenPixel(popupX + 50, popupY + 30);
    // Five pixels left of the popup lies outside it, so finding the colour there would mean that
    // the popup is too wide or misplaced.
    EXPECT_NE(screenPixel(popupX - 5, popupY + 30), 0xd02020u)
        << "the popup is no wider than asked";

    const std::filesystem::path folder = TARNBY_SCREENSHOT_DIR;
    // Succeeds also when the folder is already there, so repeated runs overwrite the picture.
    std::filesystem::create_directories(folder);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, 640, 480);
    ASSERT_NE(shot, nullptr);
    EXPECT_TRUE(
        gdk_pixbuf_save(shot, (folder / "popup-painted.png").c_str(), "png", nullptr, nullptr));
    g_object_unref(shot);

    // Inside the popup this is (10, 15); the view's listener must see it with the popup's offset
    // (30, 40) added, as (40, 55).
    XTestFakeMotionEvent(other, 0, popupX + 10, popupY + 15, CurrentTime);
    XTestFakeButtonEvent(other, 1, True, CurrentTime);
    XTestFakeButtonEvent(other, 1, False, CurrentTime);
    XFlush(other);
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return !listener.clicks.empty(); }, kWaitMilliseconds))
        << ::testing::PrintToString(listener.calls);
    EXPECT_EQ(listener.clicks[0].x, 40);
    EXPECT_EQ(listener.clicks[0].y, 55);
    // Detached before the view is destroyed, so its teardown adds no calls to the recording.
    view.setInteractionListener(nullptr);
}

TEST_F(PopupGtkTest, EveryPopupPrintsTheNativeViewDeprecationLineOnce) {
    ZT::test::FakePositionSource source;
    ::testing::internal::CaptureStdout();
    {
        // Made inside the block, so whatever the popups print while being destroyed is captured
        // too.
        SX_2_3::SxPopup first(
            &source, RefPtr<SX_2_3::SxPopup::ViewOwner>(new SX_2_3::SxPopupViewNativeWindow()));
        SX_2_3::SxPopup second(
            &source, RefPtr<SX_2_3::SxPopup::ViewOwner>(new SX_2_3::SxPopupViewNativeWindow()));
        EXPECT_NE(first.getPaintListener(), nullptr);
        // Each popup has a view of its own, so a frame painted for one cannot end up in the other.
        EXPECT_NE(first.getPaintListener(), second.getPaintListener());
        ASSERT_TRUE(first.getView());
        EXPECT_FALSE(first.getView()->getConfig().consoleLogging);
    }
    // Ends the capture and gives back the output.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    size_t count = 0;
    // The search resumes one character after each hit; starting at the hit itself would find the
    // same line forever. Two popups must give exactly two lines, however often their views are
    // asked for.
    for (size_t at = printed.find(SX_2_3::SxViewNative::kDeprecationWarning);
         at != std::string::npos;
         at = printed.find(SX_2_3::SxViewNative::kDeprecationWarning, at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u);
}

}  // namespace
