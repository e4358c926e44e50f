/*
 * Checks how the native hosts connect a view to GTK in its two modes: painted, where frames arrive
 * as pixels and are drawn in an overlay, and direct, where the adapter brings its own widget. Each
 * view is built with a factory that returns a recording adapter, so attaching, detaching and
 * forwarded operations show up as an ordered list of calls. That list must outlive the view,
 * because the adapter writes to it through a plain pointer. The fixture provides the display and
 * cleans up the window and the process-wide job manager.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/Promise.h"
#include "foundation/PromiseError.h"
#include "foundation/Url.h"
#include "sorrel/api/SxTransport.h"
#include "sorrel/view/MacCursorConverter.h"
#include "sorrel/view/SxContextMenuDisplayNative.h"
#include "sorrel/view/SxKeyEventPreCaptureRouterMac.h"
#include "sorrel/view/SxPositionSourceNative.h"
#include "sorrel/view/SxView.h"
#include "sorrel/view/SxViewAdapter.h"
#include "sorrel/view/SxViewCocoaX_SX_2_3.h"
#include "sorrel/view/SxViewNative.h"
#include "sorrel/view/SxViewNativePvt.h"
#include "sorrel/view/menu/Menu.h"
#include "sorrel/webkit/SxNativeWebView.h"
#include "testing/RecordingInteractionListener.h"
#include "testing/RecordingLogger.h"
#include "testing/RecordingViewAdapter.h"
#include "testing/XvfbDisplay.h"

using SX_2_3::SxNativeWebView;
using SX_2_3::SxPaintListener;
using SX_2_3::SxRect;
using SX_2_3::SxView;
using SX_2_3::SxViewNative;
using SX_2_3::SxViewNativePvt;
using ZT::test::RecordingInteractionListener;
using ZT::test::RecordingViewAdapter;
using ZT::test::XvfbDisplay;
using Calls = std::vector<std::string>;

namespace {

// The process logger of this test program records lines rather than writing them (other tests
// of the program install it too); installed before anything asks for the logger.
ZT::test::RecordingLogger& gNativeViewLog = ZT::test::RecordingLogger::install();

constexpr int kViewWaitMilliseconds = 10000;

// An off-screen adapter whose input and display listener is a recording one.
class ListeningAdapter : public RecordingViewAdapter {
  public:
    ListeningAdapter(const SxView::Config& config, Calls* calls,
                     RecordingInteractionListener* listener)
        : RecordingViewAdapter(config, calls), _listener(listener) {}
    // Both roles are answered with the same object, so a host that takes its listeners from the
    // adapter ends up with the fixture's listener in both places, which the tests compare by
    // address.
    SX_2_3::SxInteractionListener* getInteractionListener() override { return _listener; }
    SX_2_3::SxDisplayListener* getDisplayListener() override { return _listener; }

  private:
    RecordingInteractionListener* _listener;
};

// An adapter that renders into a widget of its own, as the web view's adapter does.
class DirectAdapter : public RecordingViewAdapter, public SX_2_3::SxDirectRenderNativeApi {
  public:
    // The base class and this class write to the same list, so calls recorded by either keep their
    // relative order. Sinking the floating reference makes the adapter an owner of the widget,
    // which therefore survives removal from a container until the destructor gives the reference
    // up.
    DirectAdapter(const SxView::Config& config, Calls* calls)
        : RecordingViewAdapter(config, calls), _calls(calls), _widget(gtk_event_box_new()) {
        g_object_ref_sink(_widget);
        gtk_widget_set_can_focus(_widget, TRUE);
    }
    ~DirectAdapter() override { g_object_unref(_widget); }
    bool rendersOffscreen() const override { return false; }
    bool rendersDirectly() const override { return true; }
    GtkWidget* getDirectRenderNativePart() override { return _widget; }
    SX_2_3::SxDirectRenderNativeApi* getDirectRenderNativeApi() override { return this; }
    // Only notes the call. The function is not kept, so a removal listener never fires through
    // this adapter.
    void addViewRemovalListener(ViewRemovalFunction, void*) override {
        _calls->push_back("addViewRemovalListener");
    }
    void clearViewRemovalListener() override { _calls->push_back("clearViewRemovalListener"); }
    void focusNativeView() override { _calls->push_back("focusNativeView"); }

  private:
    Calls* _calls;
    GtkWidget* _widget;
};

class NativeViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(display.start(), "");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    void TearDown() override {
        if (window != nullptr) {
            gtk_widget_destroy(window);
        }
        // The job manager is shared by the process, so it ends with each test and is not carried
        // into the next one.
        ZT::JobManager::destroyInstance();
    }

    // The configuration is taken by value, so the caller's copy keeps its own settings. The
    // factory captures the fixture and the list by pointer, and both have to live at least as long
    // as the adapter it makes.
    RefPtr<SxView> listeningView(SxView::Config config, Calls* calls) {
        config.useSxApi = false;
        return RefPtr<SxView>(new SxView(config, [this, calls](const SxView::Config& made) {
            return new ListeningAdapter(made, calls, &listener);
        }));
    }
    RefPtr<SxView> directView(Calls* calls) {
        SxView::Config config("direct");
        config.useSxApi = false;
        return RefPtr<SxView>(new SxView(config, [calls](const SxView::Config& made) {
            return new DirectAdapter(made, calls);
        }));
    }
    // Creates the window without showing it, since some tests install the native part first and
    // others afterwards. TearDown destroys it.
    void showWindow(int width, int height) {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    }
    // Layout happens on a later frame, so a size cannot be read straight after a change; this
    // serves events until both sides match exactly or the time runs out.
    bool waitForSize(GtkWidget* widget, int width, int height) {
        return XvfbDisplay::pumpUntil(
            [&] {
                return gtk_widget_get_allocated_width(widget) == width &&
                       gtk_widget_get_allocated_height(widget) == height;
            },
            kViewWaitMilliseconds);
    }
    // The widget drawn into an image, as it shows on screen.
    static cairo_surface_t* snapshot(GtkWidget* widget) {
        // The caller owns the returned surface and must destroy it. The flush completes pending
        // drawing before pixel() reads the memory directly.
        cairo_surface_t* image =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(widget),
                                       gtk_widget_get_allocated_height(widget));
        cairo_t* cr = cairo_create(image);
        gtk_widget_draw(widget, cr);
        cairo_destroy(cr);
        cairo_surface_flush(image);
        return image;
    }
    static uint32_t pixel(cairo_surface_t* image, int x, int y) {
        const unsigned char* data = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image);
        // Rows are addressed by stride, which may exceed the visible width. In a 320 pixel wide
        // image with 1280 bytes per row, pixel 200, 150 is at byte 150 * 1280 + 200 * 4 = 192800.
        // The value is alpha, red, green, blue from the top byte down, and the coordinates are not
        // checked against the image.
        return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
    }

    XvfbDisplay display;
    GtkWidget* window = nullptr;
    RecordingInteractionListener listener;
};

TEST_F(NativeViewTest, APaintedViewAttachesItselfToItsViewAndDetachesFromTheLast) {
    Calls first;  // both outlive the views' adapters
    Calls second;
    // The constructor prints its deprecation warning to standard output. Capturing it allows an
    // exact comparison here and keeps it out of the test output elsewhere.
    testing::internal::CaptureStdout();
    RefPtr<SxViewNative> native(new SxViewNative(300, 200));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string(SxViewNative::kDeprecationWarning) + "\n");

    SxView::Config config("painted");
    config.localCaptureEdit = true;
    native->setSxView(listeningView(config, &first));
    EXPECT_EQ(first, (Calls{"setConsoleListener", "setPaintListener", "setAffordanceListener",
                            "setPopupListener"}));
    // The host's paint listener is its private part, which is how the tests reach the drawing
    // view. The pointer is usable only while the host exists.
    auto* pvt = static_cast<SxViewNativePvt*>(native->getPaintListener());
    ASSERT_NE(pvt, nullptr);
    EXPECT_EQ(pvt->drawingView()->getInteractionListener(), &listener);
    EXPECT_EQ(pvt->drawingView()->getDisplayListener(), &listener);
    EXPECT_TRUE(pvt->drawingView()->sxWantsLocalCaptureEditEvents());
    // The configuration asked for local edit capture, and attaching the view is enough to register
    // the drawing view with the key router.
    EXPECT_TRUE(SX_2_3::SxKeyEventPreCaptureRouterMac::Get().isCaptureInstalled());
    EXPECT_TRUE(GTK_IS_OVERLAY(native->getNativeViewPart()));

    // A second view: the first loses its listeners before the second gets them.
    first.clear();
    native->setSxView(listeningView(SxView::Config("second"), &second));
    EXPECT_EQ(first, (Calls{"setPaintListener null", "setPopupListener", "setAffordanceListener"}));
    EXPECT_EQ(second, (Calls{"setConsoleListener", "setPaintListener", "setAffordanceListener",
                             "setPopupListener"}));

    // No view: the input listeners go too.
    native->setSxView(RefPtr<SxView>());
    EXPECT_EQ(pvt->drawingView()->getInteractionListener(), nullptr);
    // Destroying the host must also take its drawing view out of the shared router, which then has
    // no view left and drops its hook.
    native.reset();
    EXPECT_FALSE(SX_2_3::SxKeyEventPreCaptureRouterMac::Get().isCaptureInstalled());
}

TEST_F(NativeViewTest, WithoutAViewNothingLoadsAndTheUrlFails) {
    testing::internal::CaptureStdout();
    RefPtr<SxViewNative> native(new SxViewNative(10, 10));
    testing::internal::GetCapturedStdout();
    native->loadUrl("https://example.invalid/");
    native->loadContent("x.html");
    std::string failure;
    // No event loop runs before the check below, so the failure has to reach the handler during
    // this very call.
    native->getCurrentUrl()->failure([&](ZT::PromiseError error) { failure = error.message; });
    EXPECT_EQ(failure, SxViewNative::kSxViewNotSet);
}

TEST_F(NativeViewTest, ASmallFrameShowsTheBackgroundAroundIt) {
    Calls calls;  // outlives the view's adapter
    testing::internal::CaptureStdout();
    RefPtr<SxViewNative> native(new SxViewNative(320, 200));
    testing::internal::GetCapturedStdout();
    SxView::Config config("painted");
    config.backgroundRed = 0;
    config.backgroundGreen = 0;
    config.backgroundBlue = 255;
    native->setSxView(listeningView(config, &calls));
    showWindow(320, 200);
    native->installInParent(window);
    gtk_widget_show_all(window);
    GtkWidget* part = native->getNativeViewPart();
    ASSERT_TRUE(waitForSize(part, 320, 200));

    // A red frame of half the view's size, as a renderer still painting the old size sends it.
    const int width = 160;
    const int height = 100;
    // The paint information carries just a pointer to these pixels, so the vector has to stay
    // alive during onPaint.
    std::vector<uint32_t> red(width * height, 0xffff0000u);
    SxPaintListener::PaintInfo info;
    info.pixels = reinterpret_cast<const uint8_t*>(red.data());
    info.width = width;
    info.height = height;
    native->getPaintListener()->onPaint(info, {});
    XvfbDisplay::pumpPending();

    cairo_surface_t* image = snapshot(part);
    EXPECT_EQ(pixel(image, 5, 5), 0xffff0000u);  // the frame, top-left
    // The last pixel of the 160 x 100 frame, which shows that it is drawn unscaled and complete.
    // Of the two background points below, 200, 150 lies outside in both directions and 100, 150
    // only underneath.
    EXPECT_EQ(pixel(image, 159, 99), 0xffff0000u);
    EXPECT_EQ(pixel(image, 200, 150), 0xff0000ffu);  // the background around it
    EXPECT_EQ(pixel(image, 100, 150), 0xff0000ffu);
    const std::filesystem::path folder = TARNBY_SCREENSHOT_DIR;
    std::filesystem::create_directories(folder);
    EXPECT_EQ(cairo_surface_write_to_png(
                  image, (folder / "sorrel-native-view-paint.png").string().c_str()),
              CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(image);

    // The page's cursor shows over the drawing view.
    auto* pvt = static_cast<SxViewNativePvt*>(native->getPaintListener());
    pvt->onCursorChanged("hand");
    // Comparing addresses works because the converter returns the same cursor each time it is
    // given a name.
    EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(pvt->drawingView()->widget())),
              SX_2_3::MacCursorConverter::Convert("hand"));

    int viewWidth = 0;
    int viewHeight = 0;
    // The size reported to the renderer is that of the widget, 320 x 200, and not that of the
    // smaller frame painted last.
    native->getPaintListener()->getViewSize(viewWidth, viewHeight);
    EXPECT_EQ(viewWidth, 320);
    EXPECT_EQ(viewHeight, 200);
}

TEST_F(NativeViewTest, FramesOfImpossibleSizesAreDroppedWithAWarning) {
    // The recording logger is shared by all tests of the program, so earlier lines must go before
    // this test counts its own.
    gNativeViewLog.clear();
    testing::internal::CaptureStdout();
    RefPtr<SxViewNative> native(new SxViewNative(50, 50));
    testing::internal::GetCapturedStdout();
    auto* pvt = static_cast<SxViewNativePvt*>(native->getPaintListener());
    const uint32_t pixels[4] = {0, 0, 0, 0};
    struct Case {
        int32_t width;
        int32_t height;
        bool withPixels;
    };
    // Zero, negative, just over the limit on either side, a size whose byte count exceeds 32 bits,
    // and a plausible size without pixels. The buffer holds four pixels, so an oversized frame
    // that got through would be read past its end.
    const Case cases[] = {
        {0, 1, true},
        {1, -1, true},
        {SxViewNativePvt::kMaxFrameSide + 1, 1, true},
        {1, SxViewNativePvt::kMaxFrameSide + 1, true},
        {2147483647, 2147483647, true},
        {2, 2, false},
    };
    for (const Case& c : cases) {
        SxPaintListener::PaintInfo info;
        info.pixels = c.withPixels ? reinterpret_cast<const uint8_t*>(pixels) : nullptr;
        info.width = c.width;
        info.height = c.height;
        pvt->onPaint(info, {});
    }
    EXPECT_EQ(pvt->drawingView()->redrawRequests(), 0);
    const std::vector<std::string> lines = gNativeViewLog.texts("SxViewNative");
    // One warning for each case in the same order, so lines[0] belongs to 0 x 1 and lines[5] to
    // the frame without pixels.
    ASSERT_EQ(lines.size(), std::size(cases));
    EXPECT_EQ(lines[0], "dropped a frame of 0 x 1");
    EXPECT_EQ(lines[5], "dropped a frame of 2 x 2 without pixels");

    SxPaintListener::PaintInfo fine;
    fine.pixels = reinterpret_cast<const uint8_t*>(pixels);
    fine.width = 2;
    fine.height = 2;
    // A valid frame after the rejected ones must still get through, so a drop leaves the host
    // usable.
    pvt->onPaint(fine, {});
    EXPECT_EQ(pvt->drawingView()->redrawRequests(), 1);
    EXPECT_TRUE(pvt->canPaintFromSource(SxPaintListener::ePaintSourceImage));
    EXPECT_TRUE(pvt->canDropFrames());
}

TEST_F(NativeViewTest, AnInstallBeforeTheViewHappensWhenItArrivesAtTheConstructorsSize) {
    Calls calls;  // outlives the view's adapter
    RefPtr<SxNativeWebView> native(new SxNativeWebView(500, 300));
    showWindow(100, 100);
    gtk_widget_show_all(window);
    native->installInParent(window);
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), nullptr);  // waits for the view

    RefPtr<SxView> view = directView(&calls);
    // Carries out the remembered install. The widget in the window is the adapter's own, without a
    // container around it, and it asks for the constructor's 500 x 300, which makes the 100 x 100
    // window grow.
    native->setSxView(view);
    GtkWidget* part = native->getNativeViewPart();
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part, view->getViewAdapter()->getDirectRenderNativePart());
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), part);
    EXPECT_TRUE(waitForSize(part, 500, 300));
    EXPECT_EQ(native->getPositionSource()->getNativeView(), part);

    // The other operations act on the adapter's widget.
    native->focusNativeViewPart();
    native->addViewRemovalListener([](void*) {}, nullptr);
    native->clearViewRemovalListener();
    // A direct view gets only a console listener on attaching; the paint, popup and affordance
    // listeners of a painted view are absent.
    EXPECT_EQ(calls, (Calls{"setConsoleListener", "focusNativeView", "addViewRemovalListener",
                            "clearViewRemovalListener"}));
    RefPtr<ZT::ContextMenuDisplay> menus = native->getContextMenuDisplay();
    ASSERT_TRUE(menus);
    // The menu display is created once and handed out again, and it shares the host's position
    // source, so menus are placed relative to the same widget.
    EXPECT_EQ(native->getContextMenuDisplay().get(), menus.get());
    auto* overSource = dynamic_cast<SX_2_3::SxContextMenuDisplayNative*>(menus.get());
    ASSERT_NE(overSource, nullptr);
    EXPECT_EQ(overSource->getPositionSource(), native->getPositionSource().get());
    native->resizeView(400, 250);
    EXPECT_TRUE(waitForSize(part, 400, 250));

    // Editing reported by the page ends up in the shared router, where it decides whether a
    // forwarding view keeps its space key.
    native->onBeginEditing();
    EXPECT_TRUE(SX_2_3::SxKeyEventPreCaptureRouterMac::Get().isEditing());
    native->onEndEditing();
    EXPECT_FALSE(SX_2_3::SxKeyEventPreCaptureRouterMac::Get().isEditing());
}

TEST_F(NativeViewTest, AViewOfTheOtherModeIsRefused) {
    Calls calls;
    RefPtr<SxNativeWebView> direct(new SxNativeWebView(100, 100));
    direct->setSxView(directView(&calls));
    try {
        direct->setSxView(listeningView(SxView::Config("painted"), &calls));
        // Reached only if nothing was thrown, so an accepted view fails the test instead of
        // passing silently.
        FAIL() << "a painted view was taken";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), SxNativeWebView::kCannotChangeModes);
    }

    // A painted first view: an install asked for before it is carried out too.
    RefPtr<SxNativeWebView> painted(new SxNativeWebView(100, 100));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The box belongs to no window, so the test takes ownership itself and releases it at the end,
    // after the host installed in it is gone.
    g_object_ref_sink(box);
    painted->installInParent(box);
    painted->setSxView(listeningView(SxView::Config("painted"), &calls));
    EXPECT_TRUE(GTK_IS_OVERLAY(painted->getNativeViewPart()));
    EXPECT_EQ(gtk_widget_get_parent(painted->getNativeViewPart()), box);
    // The first view fixes the mode for the host's lifetime, and the refusal works in this
    // direction as well.
    EXPECT_THROW(painted->setSxView(directView(&calls)), std::runtime_error);
    // An empty view is no change of mode.
    painted->setSxView(RefPtr<SxView>());
    direct->setSxView(RefPtr<SxView>());
    // With its view gone, the direct host's position source no longer points at the adapter's
    // widget.
    EXPECT_EQ(direct->getPositionSource()->getNativeView(), nullptr);
    painted.reset();
    g_object_unref(box);
}

}  // namespace
