/*
 * Tests the paint path between a renderer and an application, first each side alone and then both
 * joined. The server copies the changed region of a frame into a shared surface and sends a
 * "paint" message with the frame size, the region and the surface id. The client opens that
 * surface by its id through the other end of a surface link, checks the message and hands the
 * frame to its listener, directly or through a main-thread job. Popup, cursor and console messages
 * use the same channel. Server paints finish on another thread, so the tests wait for them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/Promise.h"
#include "foundation/json/GetJsonType.h"
#include "platform/surface/SharedSurface.h"
#include "platform/surface/SurfaceLink.h"
#include "sorrel/remote/SxRemotePaintClient.h"
#include "sorrel/remote/SxRemotePaintServer.h"
#include "sorrel/remote/SxSharedIOSurfacePool.h"
#include "sorrel/remote/tests/ScriptedChannel.h"
#include "testing/CompactJson.h"
#include "testing/PromiseWait.h"
#include "testing/RecordingPaintListener.h"
#include "testing/UIThreadPump.h"

namespace SX_2_3 {
namespace {

using ZT::test::RecordingPaintListener;

// The job pools stop before the process's statics go: a paint, replay or reply job of the
// remote-view tests in this program may still be queued when a test ends.
class StopJobsAtExit : public ::testing::Environment {
  public:
    void TearDown() override {
        // Destroys the manager only if some test brought it into being.
        if (ZT::JobManager::hasInstance()) {
            ZT::JobManager::destroyInstance();
        }
    }
};
::testing::Environment* const gStopJobs = ::testing::AddGlobalTestEnvironment(new StopJobsAtExit);

// Both colours have the top byte set to 0xff, as the pattern pixels do, so they are compared as
// whole 32-bit values.
constexpr uint32_t kRed = 0xffff0000;
constexpr uint32_t kGreen = 0xff00ff00;

// A frame of one colour, or of a pattern that tells every pixel apart.
struct Frame {
    // The cast makes the product a size_t calculation, so large dimensions do not overflow int.
    Frame(int w, int h, uint32_t colour) : width(w), height(h), pixels(size_t(w) * h, colour) {}
    static Frame pattern(int w, int h) {
        Frame frame(w, h, 0);
        for (size_t i = 0; i < frame.pixels.size(); ++i) {
            // The index goes into the low 24 bits, so pixels stay distinct up to 16,777,216 of
            // them; the 100x80 frames used here need 8,000.
            frame.pixels[i] = 0xff000000u | uint32_t(i);
        }
        return frame;
    }
    // Does no clipping: the rectangle must lie inside the frame, or the writes land in a
    // neighbouring row or outside the vector.
    void fill(const SxRect& rect, uint32_t colour) {
        for (int y = rect.y; y < rect.y + rect.h; ++y) {
            for (int x = rect.x; x < rect.x + rect.w; ++x) {
                pixels[size_t(y) * width + x] = colour;
            }
        }
    }
    SxPaintListener::PaintInfo info(bool popup = false) const {
        SxPaintListener::PaintInfo paint;
        // The description only borrows the pixels, so the Frame has to stay alive and unchanged
        // until the paint that uses it has finished.
        paint.pixels = reinterpret_cast<const uint8_t*>(pixels.data());
        paint.width = width;
        paint.height = height;
        paint.popup = popup;
        return paint;
    }
    int width;
    int height;
    // Rows follow each other without padding, so pixel (x, y) is at y * width + x.
    std::vector<uint32_t> pixels;
};

SxRect rect(int x, int y, int w, int h) {
    SxRect r;
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    return r;
}

std::vector<SxRect> rectsOf(const SxChannel::Msg& message) {
    std::vector<SxRect> rects;
    // The result is not checked here; callers compare the number of rectangles, which exposes a
    // message that could not be read.
    SxRect::DeserializeRects(message, rects);
    return rects;
}

int64_t sizeField(const json::Object& message, const char* name) {
    // A missing field shows up as -1, which no valid size or id equals. A double holds integers
    // exactly up to 2^53, far above the 32-bit ids read this way.
    double value = -1;
    GetJsonType<json::Number, double>(name, value, message);
    return int64_t(value);
}

// A renderer-side paint server and, across a surface link, the application's view of the
// surfaces it publishes.
class PaintServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The two link ends belong together: a surface published through the renderer's end can be
        // opened by its id only by a pool that holds the application's end.
        ASSERT_TRUE(ZT::SurfaceLink::CreatePair(rendererLink, applicationLink));
        server.reset(new SxRemotePaintServer(wire.channel));
        server->setSurfaceLink(rendererLink);
        surfaces.setSurfaceLink(applicationLink);
    }
    void TearDown() override { server.reset(); }

    // Paints one frame and returns its message. The count is taken before the call, because the
    // message is sent later from another thread; waiting for exactly one more also keeps the
    // caller's frame alive until the server is done with it.
    SxChannel::Msg paintAndWait(const Frame& frame, const std::vector<SxRect>& dirty) {
        const size_t before = wire.sent("paint").size();
        server->onPaint(frame.info(), dirty);
        // EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_TRUE(test::eventually([&] { return wire.sent("paint").size() == before + 1; }));
        return wire.sent("paint").back();
    }

    test::ScriptedChannel wire;
    RefPtr<ZT::SurfaceLink> rendererLink;
    RefPtr<ZT::SurfaceLink> applicationLink;
    std::unique_ptr<SxRemotePaintServer> server;
    // Plays the application's part: it opens the surfaces the server has published, so the tests
    // can look at the pixels that crossed over.
    SxSharedIOSurfacePool surfaces{SxSharedIOSurfacePool::kReuseDelayMs,
                                   SxSharedIOSurfacePool::kExpiryMs};
};

TEST_F(PaintServerTest, RegionsFollowFrameSizeAndDirtyRectangles) {
    struct Case {
        const char* name;
        int width;
        int height;
        std::vector<SxRect> dirty;
        SxRect region;
        // The surface may be wider than the region. In these cases the width goes up to the next
        // multiple of four: 50 becomes 52 and 10 becomes 12, while 100 and 60 stay as they are.
        // The height is not rounded.
        int surfaceWidth;
    };
    // The order matters, because all cases run on one server that remembers the last frame size.
    // The first has no predecessor and the last differs from the 100x80 before it, so both go
    // whole despite their small dirty rectangles. For the bounding box, the right edges 30 and 60
    // and the bottom edges 30 and 50 give 60 and 50; less the origin 10,10 that leaves 50x40.
    const Case cases[] = {
        {"first frame goes whole", 100, 80, {rect(10, 10, 20, 20)}, rect(0, 0, 100, 80), 100},
        {"bounding box of the dirty rectangles",
         100,
         80,
         {rect(10, 10, 20, 20), rect(50, 40, 10, 10)},
         rect(10, 10, 50, 40),
         52},
        {"no dirty rectangles: whole", 100, 80, {}, rect(0, 0, 100, 80), 100},
        {"clipped to the frame",
         100,
         80,
         {rect(-5, -5, 10, 10), rect(95, 75, 20, 20)},
         rect(0, 0, 100, 80),
         100},
        {"clipped on one side", 100, 80, {rect(90, 70, 30, 30)}, rect(90, 70, 10, 10), 12},
        {"wholly outside: whole", 100, 80, {rect(200, 200, 5, 5)}, rect(0, 0, 100, 80), 100},
        {"size change goes whole", 60, 40, {rect(1, 1, 2, 2)}, rect(0, 0, 60, 40), 60},
    };
    for (const Case& c : cases) {
        const Frame frame = Frame::pattern(c.width, c.height);
        const SxChannel::Msg message = paintAndWait(frame, c.dirty);
        EXPECT_EQ(sizeField(message, "w"), c.width) << c.name;
        EXPECT_EQ(sizeField(message, "h"), c.height) << c.name;
        const std::vector<SxRect> rects = rectsOf(message);
        ASSERT_EQ(rects.size(), 1u) << c.name;
        EXPECT_EQ(rects[0].x, c.region.x) << c.name;
        EXPECT_EQ(rects[0].y, c.region.y) << c.name;
        EXPECT_EQ(rects[0].w, c.region.w) << c.name;
        EXPECT_EQ(rects[0].h, c.region.h) << c.name;
        // The id in the message is all the application gets, so opening the surface by it proves
        // that it was really published.
        RefPtr<SxSurfaceWrapper> handle =
            surfaces.getIOSurface(uint32_t(sizeField(message, "IOSurfaceID")));
        ASSERT_TRUE(handle && handle->getSurface()) << c.name;
        EXPECT_EQ(handle->getWidth(), c.surfaceWidth) << c.name;
        EXPECT_EQ(handle->getHeight(), c.region.h) << c.name;
        // The region's pixels sit at the surface's top-left, row for row.
        ZT::SharedSurface& surface = *handle->getSurface();
        // The steps of 7 and 5 sample the region rather than compare every pixel. Since each
        // pattern pixel is unique, a shifted row or column still shows up as a wrong value.
        for (int y = 0; y < c.region.h; y += 7) {
            for (int x = 0; x < c.region.w; x += 5) {
                uint32_t value = 0;
                // Rows are found through the surface's own stride in bytes, which can be larger
                // than the region's width times four. The copy avoids reading a byte buffer
                // through a 32-bit pointer.
                std::memcpy(&value, surface.getPixels() + size_t(y) * surface.getStride() + x * 4,
                            4);
                EXPECT_EQ(value, frame.pixels[size_t(c.region.y + y) * c.width + c.region.x + x])
                    << c.name << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(PaintServerTest, FramesOutOfRangeSendNothing) {
    const Frame tiny(1, 1, kRed);
    SxPaintListener::PaintInfo zero = tiny.info();
    zero.width = 0;
    SxPaintListener::PaintInfo huge = tiny.info();
    // The height claims far more rows than the single pixel behind it, so the frame has to be
    // refused before any pixel is read.
    huge.height = kMaxRemoteFrameDimension + 1;
    SxPaintListener::PaintInfo none = tiny.info();
    none.pixels = nullptr;
    for (const SxPaintListener::PaintInfo& info : {zero, huge, none}) {
        server->onPaint(info, {});
    }
    server->onPaint(tiny.info(), {});  // a good one after them still goes
    // The count covers all four calls, so a message from any of the three bad frames would add to
    // it.
    ASSERT_TRUE(test::eventually([&] { return wire.sent("paint").size() == 1; }));
    EXPECT_EQ(sizeField(wire.sent("paint")[0], "w"), 1);
}

TEST_F(PaintServerTest, PopupCursorAndConsoleGoOutAtOnce) {
    server->showPopup();
    server->sizePopup(rect(1, 2, 3, 4));
    server->hidePopup();
    server->onCursorChanged("pointer");
    server->onConsoleMessage("hello", "page.js", 12);
    std::vector<std::string> texts;
    // Read without waiting: unlike frames, these messages are sent within the call itself, so they
    // are already recorded, in call order.
    for (const SxChannel::Msg& message : wire.sent()) {
        texts.push_back(ZT::test::CompactJson(message.toJson()));
    }
    const std::vector<std::string> expected = {
        R"({"a":"popupVis","show":true})",
        R"({"a":"popupSize","x":1,"y":2,"w":3,"h":4})",
        R"({"a":"popupVis","show":false})",
        R"({"a":"onCursorChanged","cursorName":"pointer"})",
        R"({"a":"onConsoleMessage","message":"hello","source":"page.js","line":12})",
    };
    EXPECT_EQ(texts, expected);
}

TEST_F(PaintServerTest, ViewAndScreenPropertiesAreKept) {
    int x = -1;
    int y = -1;
    int w = -1;
    int h = -1;
    // Until a screen size is known there is no rectangle to report, and the result is false.
    EXPECT_FALSE(server->getViewScreenRect(x, y, w, h));
    // These are the values the server starts with, before the application has sent any view
    // properties.
    server->getViewSize(w, h);
    EXPECT_EQ(w, 600);
    EXPECT_EQ(h, 400);
    // The last two arguments are the screen's width and height. A width of 1920 with a height of 0
    // is not enough for a screen rectangle.
    server->setViewAndScreenProperties(800, 600, 2.0f, 5, 6, 0, 0, 1920, 0);
    EXPECT_FALSE(server->getViewScreenRect(x, y, w, h));  // no height yet
    server->setScreenProperties(5, 6, 0, 0, 1920, 1080);
    EXPECT_TRUE(server->getViewScreenRect(x, y, w, h));
    EXPECT_EQ(w, 1920);
    server->getViewScreenOffset(x, y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    EXPECT_EQ(server->getDeviceResolutionScaleFactor(), 2.0f);
}

TEST(PaintServerPvtTest, ShutPoolRejectsAndTheNextFrameGoesWhole) {
    // Uses the server's paint worker directly, without a channel, so that its pool can be shut and
    // the promise of a single frame examined.
    SxRemotePaintServerPvtLinux pvt;
    const Frame frame(20, 10, kRed);
    SerializableJsonObject message;
    ASSERT_TRUE(
        ZT::test::WaitForPromise(pvt.handlePaint(frame.info(), {}, message), "the first frame"));
    EXPECT_EQ(pvt.getLastFrameWidth(), 20);
    pvt.getBufferPool()->shutdown();
    RefPtr<SxRemotePaintServerPvt::FramePromise> rejected =
        pvt.handlePaint(frame.info(), {rect(1, 1, 2, 2)}, message);
    // The rejection is there as soon as handlePaint returns, so no wait is needed.
    EXPECT_TRUE(rejected->rejected());
    // The remembered size is cleared because the lost frame never reached the other side. A width
    // of 0 matches no valid frame, so the next one counts as a size change and is sent whole
    // instead of as a region on top of missing content.
    EXPECT_EQ(pvt.getLastFrameWidth(), 0);
}

TEST(PaintServerPvtTest, EachLiveInstanceHasAPaintThread) {
    auto first = std::make_unique<SxRemotePaintServerPvtLinux>();
    auto second = std::make_unique<SxRemotePaintServerPvtLinux>();
    // The counts are read through static functions and cover the process, so the expected 2 relies
    // on no other instance being alive when this test runs.
    EXPECT_EQ(SxRemotePaintServerPvtLinux::activeThreads(), 2);
    EXPECT_EQ(SxRemotePaintServerPvtLinux::numThreads(), 2);
    second.reset();
    // One instance went and one came, so both counts stay at 2; if the released place were not
    // given back, they would reach 3.
    auto third = std::make_unique<SxRemotePaintServerPvtLinux>();
    EXPECT_EQ(SxRemotePaintServerPvtLinux::activeThreads(), 2);
    EXPECT_EQ(SxRemotePaintServerPvtLinux::numThreads(), 2);
}

// The application's paint client fed by surfaces the test publishes, or by a paint server.
class PaintClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ZT::SurfaceLink::CreatePair(rendererLink, applicationLink));
        // Here the test takes the renderer's part with its own pool, so it can publish surfaces of
        // any size and colour without a paint server.
        published.setSurfaceLink(rendererLink);
        client.reset(new SxRemotePaintClient(wire.channel));
        client->setSurfaceLink(applicationLink);
    }
    void TearDown() override {
        // The client lets go of its surfaces before the test drops the handles that kept them from
        // being reused.
        client.reset();
        held.clear();
    }

    // A surface holding `colour`, published to the client; its id.
    uint32_t publish(int width, int height, uint32_t colour) {
        RefPtr<SxSurfaceWrapper> handle = published.getIOSurface(width, height);
        EXPECT_TRUE(handle && handle->getSurface());
        ZT::SharedSurface& surface = *handle->getSurface();
        // Fills the surface by its own dimensions rather than the requested ones, so that any
        // columns added by rounding hold the colour too.
        for (int y = 0; y < surface.getHeight(); ++y) {
            for (int x = 0; x < surface.getWidth(); ++x) {
                std::memcpy(surface.getPixels() + size_t(y) * surface.getStride() + x * 4, &colour,
                            4);
            }
        }
        held.push_back(handle);  // not reused while the test runs
        return handle->getSurfaceId();
    }
    // Writes a paint message as the renderer would send it. Nothing is checked, so the same helper
    // makes the invalid messages; w and h are those of the whole frame, not of the surface.
    static std::string paint(int w, int h, const std::vector<SxRect>& rects, int64_t id,
                             bool popup = false) {
        SxChannel::Msg message("paint");
        message.int64("w", w).int64("h", h).boolean("popup", popup);
        SxRect::SerializeRects(rects, message);
        message.int64("IOSurfaceID", id);
        return message.toJson();
    }

    test::ScriptedChannel wire;
    RefPtr<ZT::SurfaceLink> rendererLink;
    RefPtr<ZT::SurfaceLink> applicationLink;
    SxSharedIOSurfacePool published{SxSharedIOSurfacePool::kReuseDelayMs,
                                    SxSharedIOSurfacePool::kExpiryMs};
    // Keeps a handle to every published surface, so that a later publish cannot be given one whose
    // pixels a queued frame has yet to show.
    std::vector<RefPtr<SxSurfaceWrapper>> held;
    std::unique_ptr<SxRemotePaintClient> client;
    RecordingPaintListener listener;
};

// The parameter chooses how the listener takes frames: true as images, false as a pixel buffer.
// Both have to give the same picture.
class PaintModeTest : public PaintClientTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PaintModeTest, WholeThenPartialFramesCompose) {
    const bool images = GetParam();
    listener.takesImages = images;
    client->setPaintListener(&listener);
    wire.deliver(paint(64, 48, {rect(0, 0, 64, 48)}, publish(64, 48, kRed)));
    // The second surface holds only the 16x16 region, not the frame. The client has to place it at
    // 8,8 over the red content it already has.
    wire.deliver(paint(64, 48, {rect(8, 8, 16, 16)}, publish(16, 16, kGreen)));
    const std::string kind = images ? "image" : "paint";
    const std::vector<std::string> expected = {kind + " 64x48 [0,0,64,48]",
                                               kind + " 64x48 [8,8,16,16]"};
    // Checked straight after the delivery: a listener that is not tied to the main thread gets its
    // frames before deliver returns.
    EXPECT_EQ(listener.calls(), expected);
    EXPECT_EQ(listener.pixel(2, 2), kRed);
    EXPECT_EQ(listener.pixel(10, 10), kGreen);
    // The region starts at 8 and is 16 wide, so 23 is its last pixel and 24 the first one outside.
    // The two checks catch a copy that is off by one.
    EXPECT_EQ(listener.pixel(23, 23), kGreen);
    EXPECT_EQ(listener.pixel(24, 24), kRed);
    EXPECT_EQ(listener.afterPaints(), 2);
}

INSTANTIATE_TEST_SUITE_P(BufferAndImage, PaintModeTest, ::testing::Bool());

TEST_F(PaintClientTest, PeerInputOutOfBoundsIsDropped) {
    client->setPaintListener(&listener);
    // One valid 16x16 surface serves nearly all the cases, so each message fails because of its
    // own numbers and not for want of a surface. For example, a rectangle at 8 with width 16 ends
    // at 24, outside a frame of 16; one of 32x32 fits its 64x64 frame but not the surface.
    const uint32_t small = publish(16, 16, kRed);
    SxChannel::Msg noId("paint");
    noId.int64("w", 16).int64("h", 16);
    SxRect::SerializeRects({rect(0, 0, 16, 16)}, noId);
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty rects", paint(16, 16, {}, small)},
        {"rect outside the frame", paint(16, 16, {rect(8, 8, 16, 16)}, small)},
        {"rect larger than its surface", paint(64, 64, {rect(0, 0, 32, 32)}, small)},
        {"negative origin", paint(16, 16, {rect(-1, 0, 4, 4)}, small)},
        {"empty rect", paint(16, 16, {rect(0, 0, 0, 4)}, small)},
        {"zero size", paint(0, 16, {rect(0, 0, 1, 1)}, small)},
        {"above the largest frame",
         paint(kMaxRemoteFrameDimension + 1, 16, {rect(0, 0, 1, 1)}, small)},
        {"unknown surface", paint(16, 16, {rect(0, 0, 16, 16)}, 9999)},
        {"no surface id", noId.toJson()},
        {"two rectangles", paint(16, 16, {rect(0, 0, 4, 4), rect(8, 8, 4, 4)}, small)},
    };
    for (const auto& c : cases) {
        wire.deliver(c.text);
        EXPECT_EQ(listener.callCount(), 0u) << c.name;
    }
    // The same surface with a correct message is painted, so the drops above neither used it up
    // nor stopped the client.
    wire.deliver(paint(16, 16, {rect(0, 0, 16, 16)}, small));
    EXPECT_EQ(listener.callCount(), 1u);
}

TEST_F(PaintClientTest, QueuedFramesArePaintedByOneMainThreadJob) {
    listener.onMainThread = true;
    client->setPaintListener(&listener);
    ASSERT_TRUE(client->paintsOnMainThread());
    wire.deliver(paint(32, 32, {rect(0, 0, 32, 32)}, publish(32, 32, kRed)));
    wire.deliver(paint(32, 32, {rect(0, 0, 8, 8)}, publish(8, 8, kGreen)));
    wire.deliver(paint(32, 32, {rect(16, 16, 8, 8)}, publish(8, 8, kGreen)));
    // The frames are only queued at this point, because the listener asks for the main thread and
    // nothing has pumped it yet.
    EXPECT_EQ(listener.callCount(), 0u);
    // The result is the number of jobs run: three frames, but a single job that paints them all in
    // order of arrival.
    EXPECT_EQ(ZT::test::PumpUIThread(), 1u);
    const std::vector<std::string> expected = {"paint 32x32 [0,0,32,32]", "paint 32x32 [0,0,8,8]",
                                               "paint 32x32 [16,16,8,8]"};
    EXPECT_EQ(listener.calls(), expected);
}

// The parameter is whether the listener permits frames to be dropped.
class FrameDropTest : public PaintClientTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FrameDropTest, AFrameALaterFrameRepaintsIsDroppedWhenAllowed) {
    const bool drops = GetParam();
    listener.onMainThread = true;
    listener.dropsFrames = drops;
    client->setPaintListener(&listener);
    // This frame covers 0,0 to 100,100 and the next one the whole 200x200, so nothing of it would
    // remain visible. Both are queued before the main thread runs, which is what makes a drop
    // possible.
    wire.deliver(paint(200, 200, {rect(0, 0, 100, 100)}, publish(100, 100, kRed)));
    wire.deliver(paint(200, 200, {rect(0, 0, 200, 200)}, publish(200, 200, kGreen)));
    // Waits on the after-paint count because it reaches 2 in both modes, while the number of paint
    // calls differs.
    ASSERT_TRUE(ZT::test::ServeUIThreadUntil([&] { return listener.afterPaints() == 2; }));
    const std::vector<std::string> dropped = {"paint 200x200 [0,0,200,200]"};
    const std::vector<std::string> both = {"paint 200x200 [0,0,100,100]",
                                           "paint 200x200 [0,0,200,200]"};
    EXPECT_EQ(listener.calls(), drops ? dropped : both);
    EXPECT_EQ(listener.afterPaints(), 2);  // the dropped frame is still counted
}

INSTANTIATE_TEST_SUITE_P(DropsOrNot, FrameDropTest, ::testing::Bool());

TEST_F(PaintClientTest, PopupShowsAndSizesWithItsNextFrame) {
    RecordingPaintListener popupFrames;
    RecordingPaintListener popup;
    // Two recorders keep the roles apart: one sees the popup being shown, sized and hidden, the
    // other receives the frames painted into it.
    popup.popupFrames = &popupFrames;
    client->setPaintListener(&listener);

    // Without a popup listener nothing popup-related is taken.
    SxChannel::Msg message;
    ASSERT_TRUE(
        ZT::ParseJsonObject(paint(8, 8, {rect(0, 0, 8, 8)}, publish(8, 8, kRed), true), message));
    // False means the message was not taken, so a popup frame does not fall through to the main
    // view's listener.
    EXPECT_FALSE(client->onChannelMessage(message));
    ASSERT_TRUE(ZT::ParseJsonObject(R"({"a":"popupVis","show":true})", message));
    EXPECT_FALSE(client->onChannelMessage(message));

    client->setPopupListener(&popup);
    wire.deliver(R"({"a":"popupVis","show":true})");
    wire.deliver(R"({"a":"popupSize","x":4,"y":5,"w":8,"h":8})");
    // The show and the size are held back until the popup has a frame, so that it does not appear
    // empty or at an old size.
    EXPECT_TRUE(popup.calls().empty());
    wire.deliver(paint(8, 8, {rect(0, 0, 8, 8)}, publish(8, 8, kGreen), true));
    ASSERT_TRUE(ZT::test::ServeUIThreadUntil([&] { return popupFrames.callCount() == 1; }));
    // Both calls are already recorded when the popup's first frame has been painted, with the show
    // ahead of the size.
    EXPECT_EQ(popup.calls(), (std::vector<std::string>{"show", "size 4,5,8,8"}));
    EXPECT_EQ(popupFrames.calls(), (std::vector<std::string>{"paint 8x8 [0,0,8,8]"}));
    EXPECT_EQ(popupFrames.pixel(3, 3), kGreen);
    EXPECT_TRUE(listener.calls().empty());

    // Without a pending show a size applies at once; a hide as well.
    wire.deliver(R"({"a":"popupSize","x":1,"y":1,"w":2,"h":2})");
    wire.deliver(R"({"a":"popupVis","show":false})");
    // Four calls in total: the show and size from before, then this size and the hide, neither of
    // which waits for a frame.
    ASSERT_TRUE(ZT::test::ServeUIThreadUntil([&] { return popup.callCount() == 4; }));
    EXPECT_EQ(popup.calls()[2], "size 1,1,2,2");
    EXPECT_EQ(popup.calls()[3], "hide");
}

// A popup whose view (and paint listener) only exists once shown still gets its first frame.
TEST_F(PaintClientTest, PopupFramesWaitForTheViewTheShowMakes) {
    RecordingPaintListener popupFrames;
    RecordingPaintListener popup;
    popup.popupFrames = &popupFrames;
    // The popup hands out its frame listener only after it has been shown. A client that looked
    // for the listener when the frame arrived would find none and lose the frame.
    popup.framesOnlyOnceShown = true;
    client->setPaintListener(&listener);
    client->setPopupListener(&popup);
    wire.deliver(R"({"a":"popupVis","show":true})");
    wire.deliver(paint(8, 8, {rect(0, 0, 8, 8)}, publish(8, 8, kGreen), true));
    ASSERT_TRUE(ZT::test::ServeUIThreadUntil([&] { return popupFrames.callCount() == 1; }));
    // No size was sent, and the show goes out without one.
    EXPECT_EQ(popup.calls(), (std::vector<std::string>{"show"}));
    EXPECT_EQ(popupFrames.pixel(3, 3), kGreen);
}

TEST_F(PaintClientTest, CursorAndConsoleReachTheListenersSetWhenTheyRun) {
    listener.onMainThread = true;
    client->setPaintListener(&listener);
    RecordingPaintListener early;
    client->setAffordanceListener(&early);
    client->setConsoleListener(&early);
    wire.deliver(R"({"a":"onCursorChanged","cursorName":"hand"})");
    wire.deliver(R"({"a":"onConsoleMessage","message":"hi","source":"p.js","line":3})");
    wire.deliver(R"({"a":"onConsoleMessage"})");
    // Replaced before the main thread ran: the jobs call the new listener.
    client->setAffordanceListener(&listener);
    client->setConsoleListener(&listener);
    // The three calls expected are the cursor change and the two console messages. Each job looks
    // up its listener when it runs, so a listener that was removed in the meantime is not called.
    ASSERT_TRUE(ZT::test::ServeUIThreadUntil([&] { return listener.callCount() == 3; }));
    EXPECT_EQ(listener.calls(),
              (std::vector<std::string>{"cursor hand", "console hi|p.js|3", "console ||0"}));
    EXPECT_TRUE(early.calls().empty());
}

TEST_F(PaintClientTest, AnEmptyPaintListenerMeansTheMainThread) {
    listener.onMainThread = false;
    client->setPaintListener(&listener);
    EXPECT_FALSE(client->paintsOnMainThread());
    client->setPaintListener(nullptr);
    EXPECT_TRUE(client->paintsOnMainThread());
    wire.deliver(paint(8, 8, {rect(0, 0, 8, 8)}, publish(8, 8, kRed)));  // no listener: dropped
    // Zero jobs were run, so the frame was discarded on arrival and not queued for a listener that
    // might come later.
    EXPECT_EQ(ZT::test::PumpUIThread(), 0u);
}

// Server and client joined: what the renderer paints is what the view gets.
TEST(RemotePaintLoopTest, RendererFramesArriveComposed) {
    test::ScriptedChannel renderer;
    test::ScriptedChannel application;
    // Only the renderer's messages are passed on, which is the direction frames travel.
    renderer.connectTo(application);
    RefPtr<ZT::SurfaceLink> rendererLink;
    RefPtr<ZT::SurfaceLink> applicationLink;
    ASSERT_TRUE(ZT::SurfaceLink::CreatePair(rendererLink, applicationLink));
    // Declared before the client and server, so it is destroyed after them and they cannot outlive
    // the listener they report to.
    RecordingPaintListener listener;
    SxRemotePaintClient client(application.channel);
    client.setSurfaceLink(applicationLink);
    client.setPaintListener(&listener);
    SxRemotePaintServer server(renderer.channel);
    server.setSurfaceLink(rendererLink);

    Frame frame(52, 40, kRed);
    server.onPaint(frame.info(), {});
    // The frame must not be changed before the first paint has arrived, since the server may still
    // be copying its pixels on another thread.
    ASSERT_TRUE(test::eventually([&] { return listener.callCount() == 1; }));
    frame.fill(rect(10, 10, 20, 20), kGreen);
    frame.fill(rect(50, 30, 2, 10), kGreen);
    server.onPaint(frame.info(), {rect(10, 10, 20, 20), rect(50, 30, 2, 10)});
    ASSERT_TRUE(test::eventually([&] { return listener.callCount() == 2; }));
    // The box runs from 10,10 to the right edge 52 and the bottom edge 40 of the second rectangle,
    // which gives 42x30. It also takes in red pixels between the two rectangles.
    EXPECT_EQ(listener.calls()[1], "paint 52x40 [10,10,42,30]");
    // Every third pixel is compared with the source frame. Column 51 and rows 30 to 39 fall into
    // the narrow second rectangle, so both changed areas and the untouched rest are sampled.
    for (int y = 0; y < 40; y += 3) {
        for (int x = 0; x < 52; x += 3) {
            EXPECT_EQ(listener.pixel(x, y), frame.pixels[size_t(y) * 52 + x]) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace SX_2_3
