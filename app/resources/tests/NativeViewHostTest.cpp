// Native view hosts over a page under Xvfb, driven as the page drives them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "app/resources/NativeViewHost.h"
#include "app/resources/NativeViewHostResource.h"
#include "foundation/Base64.h"
#include "foundation/JobManager.h"
#include "foundation/UIJobHelper.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequest.h"
#include "testing/CompactJson.h"
#include "testing/RecordingWriter.h"
#include "testing/XvfbDisplay.h"

namespace {

using Host = ZT::NativeViewHost;
using ZT::test::RecordingWriter;
using ZT::test::XvfbDisplay;

// Upper limit for waits on a condition that should come true. The deliberate pauses, in capture()
// and in the update test, pass their own much shorter times.
constexpr int kWaitMilliseconds = 10000;
// The size the window asks for and returns to. The resize cases work out their expected rectangles
// from it, so a change here changes those numbers too.
constexpr int kOwnerWidth = 400;
constexpr int kOwnerHeight = 300;

// A pixel without its alpha, comparable so that EXPECT_EQ can take it directly.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
// GoogleTest picks this up to print a mismatch as (0,255,255) instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << "," << c.g << "," << c.b << ")";
}
const Rgb kCyan{0, 255, 255};

// Rows can end in padding, so the row offset uses the rowstride rather than width times channels.
// With 3 channels and a rowstride of 1200, pixel (10, 20) starts at byte 20 * 1200 + 10 * 3 =
// 24030. There is no bounds check: x and y must lie inside the picture.
Rgb pixelOf(GdkPixbuf* pixbuf, int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                      x * gdk_pixbuf_get_n_channels(pixbuf);
    return Rgb{p[0], p[1], p[2]};
}

// Paints the page white, so that the edge of the cyan view shows in a capture. Returning TRUE ends
// the handling of the "draw" signal here.
gboolean drawWhite(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    return TRUE;
}

// The plain parts of a host: geometry and the JSON of its records.
TEST(NativeViewHostRecords, PlacementAndAnchorsReadAndWrite) {
    // The flipped rectangle measures y from the bottom of an owner 600 high: 600 - 20 - 50 = 530.
    // The other three values pass through unchanged.
    const Host::FlippedRect rect = Host::GetRectForPlacement(Host::Placement(10, 20, 100, 50), 600);
    EXPECT_EQ(rect.x, 10);
    EXPECT_EQ(rect.y, 530);
    EXPECT_EQ(rect.w, 100);
    EXPECT_EQ(rect.h, 50);

    struct PlacementCase {
        const char* json;
        const char* written;  // read over {1, 2, 3, 4}
    };
    // Members that are missing or not numbers keep the value the placement had before, so "7" and
    // null leave x at 1 and y at 2. Fractions are cut off, not rounded (9.9 gives 9), and numbers
    // beyond the int range stop at its ends, as 1e12 does at 2147483647.
    for (const PlacementCase& c :
         {PlacementCase{R"({"x": 10, "y": 20, "w": 100, "h": 50})",
                        R"({"x":10,"y":20,"w":100,"h":50})"},
          PlacementCase{R"({"w": 0})", R"({"x":1,"y":2,"w":0,"h":4})"},
          PlacementCase{R"({"x": "7", "y": null, "h": 9.9})", R"({"x":1,"y":2,"w":3,"h":9})"},
          PlacementCase{R"({"x": 1e12, "y": -1e12})",
                        R"({"x":2147483647,"y":-2147483648,"w":3,"h":4})"}}) {
        Host::Placement placement(1, 2, 3, 4);
        EXPECT_TRUE(placement.initWithJson(c.json)) << c.json;
        EXPECT_EQ(ZT::test::CompactJson(placement.toJson()), c.written) << c.json;
    }

    struct AnchorsCase {
        const char* json;
        const char* written;
    };
    // Unknown words and wrong types fall back to the defaults without failing the read: "middle"
    // gives left, and a "w" of true gives no stretch. "x" and "y" are written in each case, "w"
    // and "h" only when they stretch.
    for (const AnchorsCase& c :
         {AnchorsCase{R"({"x": "right", "y": "top", "w": "stretch"})",
                      R"({"x":"right","y":"top","w":"stretch"})"},
          AnchorsCase{"{}", R"({"x":"left","y":"top"})"},
          AnchorsCase{R"({"x": "middle", "y": "bottom", "h": "stretch", "w": true})",
                      R"({"x":"left","y":"bottom","h":"stretch"})"}}) {
        Host::Anchors anchors;
        anchors.left = false;  // reading starts over from left and top
        EXPECT_TRUE(anchors.initWithJson(c.json)) << c.json;
        EXPECT_EQ(ZT::test::CompactJson(anchors.toJson()), c.written) << c.json;
    }
}

// A window whose owner view is an overlay over a white page, the example host registered as
// "zta.login".
class NativeViewHostTest : public ::testing::Test {
  protected:
    // The display has to be up before GTK is initialised, because GTK connects to it there. A
    // failed assertion here skips the test body but TearDown still runs, possibly with no window
    // made.
    void SetUp() override {
        const std::string problem = display.start();
        ASSERT_TRUE(problem.empty()) << problem;
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // TearDown destroys the job manager, so the helper has to be set again for each test,
        // before its first request.
        ZT::JobManager::getInstance().setUIJobHelper(std::make_unique<ZT::GLibUIJobHelper>());
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), kOwnerWidth, kOwnerHeight);
        overlay = gtk_overlay_new();
        GtkWidget* page = gtk_drawing_area_new();
        g_signal_connect(page, "draw", G_CALLBACK(drawWhite), nullptr);
        // The child added in the plain way is the main child of a GtkOverlay and sets its size;
        // overlay children are drawn above it.
        gtk_container_add(GTK_CONTAINER(overlay), page);
        gtk_container_add(GTK_CONTAINER(window), overlay);
        gtk_widget_show_all(window);
        // Showing a window only starts the work; the size arrives through the main loop. Without
        // this wait a host could be placed against an owner that has no real size yet.
        ASSERT_TRUE(XvfbDisplay::pumpUntil(
            [&] { return gtk_widget_get_allocated_width(overlay) == kOwnerWidth; },
            kWaitMilliseconds));
        // The fixture keeps its own reference to the host that it registers, so a test can look at
        // the very object that the requests act on.
        host = RefPtr<Host>(new ZT::NativeViewHostExample(overlay));
        resource = RefPtr<ZT::NativeViewHostResource>(new ZT::NativeViewHostResource());
        resource->registerNativeViewHost("zta.login", host);
    }
    void TearDown() override {
        // Still null when SetUp stopped early. Destroying the window takes the overlay and the
        // views in it along.
        if (window != nullptr) {
            gtk_widget_destroy(window);
        }
        // Events left over from the destruction are served while the job manager still exists.
        XvfbDisplay::pumpPending();
        ZT::JobManager::destroyInstance();
    }

    // An error can come back in two ways: as the return value of handleRequest, or as the status
    // of the message that was written. A body that is not JSON gives returned 400 and status 0,
    // while a post for an unknown host gives returned 0 and status 400.
    struct Reply {
        int16_t returned = 0;
        bool sent = false;
        ZT::EServerError status = 0;
        std::string body;
    };

    // Sends as the API root would and serves the main loop until the reply has gone out.
    Reply ask(ZT::_zt_server_request_methods action, const std::string& path,
              const std::string& content = "") {
        // The root is new for each call but the resource is the fixture's, so hosts keep their
        // view, placement and visibility from one request to the next.
        RefPtr<ZT::ServerResourceHandlerBase> parent(new ZT::BasicServerHandlerPart("root"));
        parent->addHandler(RefPtr<ZT::ServerResourceHandlerBase>(resource));
        Reply reply;
        std::shared_ptr<RecordingWriter::Record> record;
        {
            // The block drops this function's own references to the request and the writer before
            // the wait, so a later reply depends on those the handling kept. The record is shared
            // separately and can still be read afterwards.
            RefPtr<ZT::ServerRequest> request(
                new ZT::ServerRequest(ZT::Url("sxtp://localhost" + path), action, content));
            RefPtr<RecordingWriter> writer(new RecordingWriter());
            record = writer->record();
            request->setMessageWriter(RefPtr<ZT::MessageWriter>(writer));
            reply.returned = parent->handleRequest(request);
        }
        reply.sent = XvfbDisplay::pumpUntil(
            [&] {
                // Taken anew at each check and released in between, so the writer can get the lock
                // while the main loop is being served.
                std::lock_guard<std::mutex> lock(record->mutex);
                return record->sent > 0;
            },
            kWaitMilliseconds);
        // Serves what is still queued after the reply, so that callers can check the widgets'
        // visibility straight after ask().
        XvfbDisplay::pumpPending();
        std::lock_guard<std::mutex> lock(record->mutex);
        reply.status = record->status;
        // Compacting takes the layout out of the comparison; the expected texts in the tests are
        // therefore written without spaces between members.
        reply.body = ZT::test::CompactJson(record->body);
        return reply;
    }

    // The window as drawn now.
    GdkPixbuf* capture() {
        // The redraw happens in the main loop, and no condition tells when it is finished. The
        // predicate that stays false turns the wait into a fixed 200 ms of serving events. The
        // caller owns the returned pixbuf and must unref it; it can be null.
        gtk_widget_queue_draw(window);
        XvfbDisplay::pumpUntil([] { return false; }, 200);
        GdkWindow* gdkWindow = gtk_widget_get_window(window);
        return gdk_pixbuf_get_from_window(gdkWindow, 0, 0, gdk_window_get_width(gdkWindow),
                                          gdk_window_get_height(gdkWindow));
    }

    // Where the custom view sits in the owner now (an overlay child has a window of its own,
    // so its allocation alone does not say).
    GdkRectangle viewRect() {
        // Width and height come from the allocation, while x and y are overwritten with the view's
        // own corner (0, 0) translated into the overlay. The host must already have a view, and
        // only the fixture's host is measured, not others that a test registers.
        GdkRectangle rect{};
        GtkWidget* view = host->getCustomView();
        gtk_widget_get_allocation(view, &rect);
        gtk_widget_translate_coordinates(view, overlay, 0, 0, &rect.x, &rect.y);
        return rect;
    }

    // Declared first and so destroyed last, after the references to the host and the resource are
    // gone.
    XvfbDisplay display;
    GtkWidget* window = nullptr;
    GtkWidget* overlay = nullptr;
    RefPtr<Host> host;
    RefPtr<ZT::NativeViewHostResource> resource;
};

TEST_F(NativeViewHostTest, APostShowsTheViewThereAndASecondOnlyMovesIt) {
    // The first post creates the view, so this test asks for the view only after the reply.
    const Reply shown =
        ask(ZT::eServerRequestPost, "/viewhost",
            R"({"identifier": "zta.login", "placement": {"x": 10, "y": 20, "w": 100, "h": 50}})");
    EXPECT_EQ(shown.returned, 0);
    ASSERT_TRUE(shown.sent);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.body, "");
    GtkWidget* view = host->getCustomView();
    ASSERT_NE(view, nullptr);
    // The reply can go out before GTK has given the view its size, so the geometry is polled
    // before it is compared.
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return viewRect().width == 100; }, kWaitMilliseconds));
    EXPECT_EQ(viewRect().x, 10);
    EXPECT_EQ(viewRect().y, 20);
    EXPECT_EQ(viewRect().height, 50);

    GdkPixbuf* pixbuf = capture();
    ASSERT_NE(pixbuf, nullptr);
    // The picture is kept for people to look at. Its save result is ignored, so a failure to write
    // it does not fail the test.
    g_mkdir_with_parents(TARNBY_SCREENSHOT_DIR, 0755);
    gdk_pixbuf_save(pixbuf, TARNBY_SCREENSHOT_DIR "/viewhost-placed.png", "png", nullptr, nullptr);
    // The view covers x from 10 to 10 + 100 - 1 = 109 and y from 20 to 20 + 50 - 1 = 69. The first
    // and last pixels must be cyan and the neighbours just outside white, which catches a
    // placement that is off by one.
    EXPECT_EQ(pixelOf(pixbuf, 10, 20), kCyan);
    EXPECT_EQ(pixelOf(pixbuf, 109, 69), kCyan);
    EXPECT_EQ(pixelOf(pixbuf, 9, 20), (Rgb{255, 255, 255}));
    EXPECT_EQ(pixelOf(pixbuf, 110, 70), (Rgb{255, 255, 255}));
    g_object_unref(pixbuf);

    const Reply moved =
        ask(ZT::eServerRequestPost, "/viewhost",
            R"({"identifier": "zta.login", "placement": {"x": 30, "y": 40, "w": 100, "h": 50}})");
    EXPECT_EQ(moved.status, 0);
    // Comparing the pointers shows that the second post reuses the widget; a new one in the same
    // place would lose what the first one holds.
    EXPECT_EQ(host->getCustomView(), view);  // the same view, moved
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return viewRect().x == 30; }, kWaitMilliseconds));
    EXPECT_EQ(viewRect().y, 40);

    // A post needs its placement even when it only hides the view; without one it is refused with
    // 400. The update below can leave the placement out.
    const Reply hidden = ask(
        ZT::eServerRequestPost, "/viewhost",
        R"({"identifier": "zta.login", "placement": {"x": 30, "y": 40, "w": 100, "h": 50}, "hidden": true})");
    EXPECT_EQ(hidden.status, 0);
    EXPECT_FALSE(gtk_widget_get_visible(view));
    const Reply again = ask(ZT::eServerRequestUpdate, "/viewhost",
                            R"({"identifier": "zta.login", "hidden": false})");
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(gtk_widget_get_visible(view));
}

// A host whose hide ends what its view holds (as the sign-in view's does), counting those ends.
class SessionHost : public ZT::NativeViewHostExample {
  public:
    using ZT::NativeViewHostExample::NativeViewHostExample;
    // Each call counts as one ended session, so a request that keeps the session has to hide the
    // widget without calling hide().
    void hide() override {
        ++sessionsEnded;
        ZT::NativeViewHostExample::hide();
    }
    int sessionsEnded = 0;
};

// Hidden for a while (a dialog over it), the view keeps what it holds; hidden for good, it ends.
TEST_F(NativeViewHostTest, AHideThatKeepsTheSessionOnlyHidesTheView) {
    // A second host on the same overlay, under its own identifier; the fixture's "zta.login" stays
    // registered beside it.
    RefPtr<SessionHost> session(new SessionHost(overlay));
    resource->registerNativeViewHost("zt.session", session);
    ASSERT_EQ(
        ask(ZT::eServerRequestPost, "/viewhost",
            R"({"identifier": "zt.session", "placement": {"x": 10, "y": 20, "w": 100, "h": 50}})")
            .status,
        0);
    GtkWidget* view = session->getCustomView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(ask(ZT::eServerRequestUpdate, "/viewhost",
                  R"({"identifier": "zt.session", "hidden": true, "keepSession": true})")
                  .status,
              0);
    EXPECT_FALSE(gtk_widget_get_visible(view));
    // The widget is hidden, yet hide() was not called. Checking only the visibility would not tell
    // the two kinds of hiding apart.
    EXPECT_EQ(session->sessionsEnded, 0);
    EXPECT_EQ(ask(ZT::eServerRequestUpdate, "/viewhost",
                  R"({"identifier": "zt.session", "hidden": false})")
                  .status,
              0);
    EXPECT_TRUE(gtk_widget_get_visible(view));
    EXPECT_EQ(ask(ZT::eServerRequestUpdate, "/viewhost",
                  R"({"identifier": "zt.session", "hidden": true, "keepSession": false})")
                  .status,
              0);
    EXPECT_FALSE(gtk_widget_get_visible(view));
    EXPECT_EQ(session->sessionsEnded, 1);
    // A "keepSession" that is not a boolean is refused rather than read as false, which would end
    // a session by mistake.
    EXPECT_EQ(ask(ZT::eServerRequestUpdate, "/viewhost",
                  R"({"identifier": "zt.session", "hidden": true, "keepSession": "yes"})")
                  .status,
              400);
}

TEST_F(NativeViewHostTest, UpdatesMoveAnchorAndIgnoreWhatTheyShould) {
    ASSERT_EQ(
        ask(ZT::eServerRequestPost, "/viewhost",
            R"({"identifier": "zta.login", "placement": {"x": 10, "y": 20, "w": 100, "h": 50}})")
            .status,
        0);
    // The starting position must have settled, or the checks after the ignored updates could read
    // a rectangle from before it.
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return viewRect().width == 100; }, kWaitMilliseconds));

    // A zero side moves nothing and is no error; an unknown host is nothing at all.
    EXPECT_EQ(ask(ZT::eServerRequestUpdate, "/viewhost",
                  R"({"identifier": "zta.login", "placement": {"w": 0}})")
                  .status,
              0);
    // For an identifier that is not registered the update succeeds without objecting to the
    // malformed "hidden". A post for such an identifier is refused with 400 instead.
    EXPECT_EQ(ask(ZT::eServerRequestUpdate, "/viewhost", R"({"identifier": "nobody", "hidden": 3})")
                  .status,
              0);
    // There is no condition to wait for when nothing should happen, so a short pause gives a wrong
    // move the time to show.
    XvfbDisplay::pumpUntil([] { return false; }, 100);
    EXPECT_EQ(viewRect().x, 10);
    EXPECT_EQ(viewRect().width, 100);

    // Anchors, then the owner grows by 100 x 60: each case keeps the anchored distances.
    struct Case {
        const char* anchors;
        GdkRectangle expected;  // after the resize
    };
    // The owner grows from 400 x 300 to 500 x 360. Anchored right, the distance 400 - 10 - 100 =
    // 290 stays, so x becomes 500 - 290 - 100 = 110. Anchored to the bottom, 300 - 20 - 50 = 230
    // stays, so y becomes 360 - 230 - 50 = 80. Stretched, both sides take the growth: 100 + 100 =
    // 200 and 50 + 60 = 110.
    const std::vector<Case> cases = {
        {R"({})", {10, 20, 100, 50}},
        {R"({"x": "right"})", {110, 20, 100, 50}},
        {R"({"y": "bottom"})", {10, 80, 100, 50}},
        {R"({"x": "right", "y": "bottom"})", {110, 80, 100, 50}},
        {R"({"w": "stretch", "h": "stretch"})", {10, 20, 200, 110}},
    };
    for (const Case& c : cases) {
        // Each case must start from the original size, because the distances to keep are those at
        // the moment the placement is applied. Otherwise the second case would measure against the
        // enlarged owner.
        gtk_window_resize(GTK_WINDOW(window), kOwnerWidth, kOwnerHeight);
        ASSERT_TRUE(XvfbDisplay::pumpUntil(
            [&] { return gtk_widget_get_allocated_width(overlay) == kOwnerWidth; },
            kWaitMilliseconds));
        // Anchors and placement go together, so nothing of the previous case remains.
        ASSERT_EQ(ask(ZT::eServerRequestUpdate, "/viewhost",
                      std::string(R"({"identifier": "zta.login", "anchors": )") + c.anchors +
                          R"(, "placement": {"x": 10, "y": 20, "w": 100, "h": 50}})")
                      .status,
                  0)
            << c.anchors;
        gtk_window_resize(GTK_WINDOW(window), kOwnerWidth + 100, kOwnerHeight + 60);
        // The owner's new size and the view's new rectangle need not arrive together, so the whole
        // expected state is the condition. The result is kept so that a failure can print the
        // rectangle that was reached.
        const bool settled = XvfbDisplay::pumpUntil(
            [&] {
                const GdkRectangle r = viewRect();
                return gtk_widget_get_allocated_width(overlay) == kOwnerWidth + 100 &&
                       r.x == c.expected.x && r.y == c.expected.y && r.width == c.expected.width &&
                       r.height == c.expected.height;
            },
            kWaitMilliseconds);
        const GdkRectangle r = viewRect();
        EXPECT_TRUE(settled) << c.anchors << ": " << r.x << "," << r.y << " " << r.width << "x"
                             << r.height;
    }
}

TEST_F(NativeViewHostTest, SnapshotsAreNullUntilShownThenACyanPng) {
    // A registered host that has not been shown is no error: the reply goes out with a null image.
    const Reply before = ask(ZT::eServerRequestGet, "/viewhost/zta.login");
    EXPECT_EQ(before.returned, 0);
    ASSERT_TRUE(before.sent);
    EXPECT_EQ(before.body, R"({"img":null})");

    ASSERT_EQ(
        ask(ZT::eServerRequestPost, "/viewhost",
            R"({"identifier": "zta.login", "placement": {"x": 10, "y": 20, "w": 100, "h": 50}})")
            .status,
        0);
    // Size and mapping are separate steps in GTK, and the snapshot is taken only when both are
    // done.
    ASSERT_TRUE(XvfbDisplay::pumpUntil(
        [&] { return viewRect().width == 100 && gtk_widget_get_mapped(host->getCustomView()); },
        kWaitMilliseconds));
    const Reply after = ask(ZT::eServerRequestGet, "/viewhost/zta.login");
    ASSERT_TRUE(after.sent);
    EXPECT_EQ(after.status, 0);
    json::Object reply;
    json::Reader::Read(reply, after.body);
    const std::string url = json::String(reply["img"]).Value();
    const std::string prefix = Host::kPngDataUrlPrefix;
    // Fatal, because the decoding below cuts off the prefix by its length. Only the first 40
    // characters are printed, not the whole picture.
    ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0) << url.substr(0, 40);
    // Some Base64 encoders wrap their lines; the data address has to stay in one piece.
    EXPECT_EQ(url.find('\n'), std::string::npos);
    const std::string png = ZT::Base64::decode(url.substr(prefix.size()));
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                        png.size(), nullptr));
    // Closing tells the loader that the data is complete, and a truncated PNG fails here.
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    // The pixbuf belongs to the loader, so it is not unreferenced itself and the loader is
    // released only after the last pixel is read.
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(image, nullptr);
    // The snapshot holds the view alone, not the owner around it: it is 100 x 50, with its last
    // pixel at (99, 49).
    EXPECT_EQ(gdk_pixbuf_get_width(image), 100);
    EXPECT_EQ(gdk_pixbuf_get_height(image), 50);
    EXPECT_EQ(pixelOf(image, 0, 0), kCyan);
    EXPECT_EQ(pixelOf(image, 99, 49), kCyan);
    g_object_unref(loader);
}

TEST_F(NativeViewHostTest, BadRequestsAre400WithoutBody) {
    struct Case {
        ZT::_zt_server_request_methods action;
        const char* path;
        const char* body;
        int16_t returned;
        ZT::EServerError status;
    };
    // Bodies that parse but ask for something impossible are answered with status 400. Text that
    // is not JSON, and methods the path does not serve, are refused through the return value
    // instead, with 400 or 501. A GET is served only with an identifier in the path.
    const std::vector<Case> cases = {
        {ZT::eServerRequestPost, "/viewhost", R"({"identifier": "nobody", "placement": {}})", 0,
         400},
        {ZT::eServerRequestPost, "/viewhost", R"({"identifier": "zta.login"})", 0, 400},
        {ZT::eServerRequestPost, "/viewhost", R"({"identifier": "zta.login", "placement": 5})", 0,
         400},
        {ZT::eServerRequestPost, "/viewhost",
         R"({"identifier": "zta.login", "placement": {}, "hidden": "yes"})", 0, 400},
        {ZT::eServerRequestUpdate, "/viewhost", R"({"identifier": "zta.login", "anchors": []})", 0,
         400},
        {ZT::eServerRequestUpdate, "/viewhost", R"({"identifier": "zta.login", "placement": 1})", 0,
         400},
        {ZT::eServerRequestPost, "/viewhost", "not json", 400, 0},
        {ZT::eServerRequestGet, "/viewhost/nobody", "", 0, 400},
        {ZT::eServerRequestGet, "/viewhost", "", 501, 0},
        {ZT::eServerRequestDelete, "/viewhost", "", 501, 0},
    };
    for (const Case& c : cases) {
        const Reply reply = ask(c.action, c.path, c.body);
        EXPECT_EQ(reply.returned, c.returned) << c.path << " " << c.body;
        EXPECT_EQ(reply.status, c.status) << c.path << " " << c.body;
        EXPECT_EQ(reply.body, "") << c.path << " " << c.body;
    }
}

TEST_F(NativeViewHostTest, AHostWithoutOwnerWaitsForTheDefault) {
    // Made without an owner and before a default is set, so it can only find the default later.
    RefPtr<Host> orphan(new ZT::NativeViewHostExample());
    std::string snapshot = "unchanged";
    // A failed snapshot returns false and leaves the caller's string as it was.
    EXPECT_FALSE(orphan->getSnapshot(snapshot));
    EXPECT_EQ(snapshot, "unchanged");
    // Without an owner this makes no view, and it does not spoil the host: the same call succeeds
    // below once a default exists.
    orphan->initView(Host::Placement(0, 0, 10, 10));
    EXPECT_EQ(orphan->getCustomView(), nullptr);
    Host::SetDefaultOwnerView(overlay);
    orphan->initView(Host::Placement(0, 0, 10, 10));
    EXPECT_NE(orphan->getCustomView(), nullptr);
    EXPECT_EQ(orphan->getOwnerView(), overlay);
    // The default is set on the class and outlasts this host. It has to be cleared before TearDown
    // destroys the overlay, or later tests would find a pointer to a dead widget. The checks above
    // are not fatal, so this line is reached even when they fail.
    Host::SetDefaultOwnerView(nullptr);
}

}  // namespace
