/*
 * Drives the cursor resources through requests, as a web client would, against a fake pointer
 * device, and compares what the device, the dispatcher and the custom-cursor listener recorded.
 * Requests sent by the fixture pass through a root handler, so routing and status codes are
 * covered along with the effects. Custom cursors take effect only when a test pumps the
 * main-thread queue by hand; the sampler and the tracker report when the fake device fires an
 * event.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/PlatformLocations.h"
#include "foundation/UIJobHelper.h"
#include "foundation/json/picojson.h"
#include "messaging/PassThroughResourceHandler.h"
#include "messaging/ServerRequest.h"
#include "service/desktop/CursorResources.h"
#include "testing/FakePointerDevice.h"
#include "testing/RecordingDispatcher.h"
#include "testing/RecordingWriter.h"
#include "testing/TestRoot.h"

using Monitor = ZT::PointerDevice::Monitor;
using Names = std::vector<std::string>;
using ZT::test::FakePointerDevice;

namespace {

class Listener : public ZT::CustomCursorListener {
  public:
    std::vector<bool> told;
    void setCustomCursorActive(bool active) override { told.push_back(active); }
};

class CursorResourcesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // install takes over the device through the unique_ptr; the plain pointer is kept only to
        // steer and inspect it.
        device = new FakePointerDevice();
        ZT::PointerDevice::install(std::unique_ptr<ZT::PointerDevice>(device));
        cursor = RefPtr<ZT::CursorResource>(new ZT::CursorResource(&dispatcher, &listener));
        root = RefPtr<ZT::ServerResourceHandlerBase>(new ZT::PassThroughResourceHandler("system"));
        root->addHandler(cursor);
    }
    void TearDown() override { ZT::JobManager::destroyInstance(); }

    struct Reply {
        int16_t status;
        std::string body;
    };
    Reply send(const std::string& path, ZT::_zt_server_request_methods action,
               const std::string& content = "") {
        RefPtr<ZT::ServerRequest> request(
            new ZT::ServerRequest(ZT::Url("ds://localhost/" + path), action, content));
        RefPtr<ZT::test::RecordingWriter> writer(new ZT::test::RecordingWriter());
        request->setMessageWriter(writer);
        const int16_t status = root->handleRequest(request);
        return Reply{status, writer->body()};
    }
    // The static_cast holds only while the UI job helper is an EventQueueUIJobHelper. Tests read a
    // result of 0 as proof that nothing was queued.
    static size_t pumpMainThread() {
        return static_cast<ZT::EventQueueUIJobHelper*>(
                   ZT::JobManager::getInstance().getUIJobHelper())
            ->pump();
    }
    // Parsing and writing again removes spacing and sorts the keys, as picojson keeps objects in a
    // std::map, so expected texts must list their keys alphabetically.
    std::string compact(const std::string& json) {
        picojson::value value;
        picojson::parse(value, json);
        return value.serialize();
    }

    FakePointerDevice* device = nullptr;  // owned by PointerDevice
    ZT::test::RecordingDispatcher dispatcher;
    Listener listener;
    RefPtr<ZT::CursorResource> cursor;
    RefPtr<ZT::ServerResourceHandlerBase> root;
};

TEST_F(CursorResourcesTest, CursorUpdateMovesHidesAndShowsThePointer) {
    // Only a body with two usable coordinates moves the pointer: a negative y or a missing x means
    // no move, while 0 is a valid coordinate. Even a body that is not JSON still gets status 0.
    struct Case {
        const char* body;
        std::vector<std::pair<double, double>> warps;
    } const cases[] = {
        {"", {}},
        {"not json", {}},
        {R"({"x":10,"y":-1})", {}},
        {R"({"y":5})", {}},
        {R"({"x":1e40,"y":3})", {}},  // out of range: the default, no move
        {R"({"x":10.5,"y":0})", {{10.5, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        device->warps.clear();
        EXPECT_EQ(send("cursor", ZT::eServerRequestUpdate, c.body).status, 0);
        EXPECT_EQ(device->warps, c.warps);
    }
    send("cursor", ZT::eServerRequestUpdate, R"({"hideCursor":true})");
    send("cursor", ZT::eServerRequestUpdate, R"({"hideCursor":true})");
    EXPECT_EQ(device->hidden, 2);
    EXPECT_EQ(cursor->getHiddenCount(), 2);
    device->coupled = false;
    // One show makes up for both earlier hides, hence two shows on the device, and it wins over
    // the hide in the same body, so the count ends at 0.
    send("cursor", ZT::eServerRequestUpdate, R"({"showCursor":true,"hideCursor":true})");
    EXPECT_EQ(device->shows, 2);
    EXPECT_EQ(device->hidden, 0);
    EXPECT_EQ(cursor->getHiddenCount(), 0);
    EXPECT_TRUE(device->coupled);

    // The cursor answers GET with 404 but POST with 501; the tracker answers GET with 501.
    EXPECT_EQ(send("cursor", ZT::eServerRequestGet).status, 404);
    EXPECT_EQ(send("cursor", ZT::eServerRequestPost).status, 501);
    EXPECT_EQ(send("cursor/tracker", ZT::eServerRequestGet).status, 501);
}

TEST_F(CursorResourcesTest, SamplerPicksTheColourOfTheFirstClickOnly) {
    EXPECT_EQ(send("cursor/sampler", ZT::eServerRequestPost).status, 0);
    // One sampler works through two monitors, and both must be gone once it ends.
    EXPECT_EQ(device->monitorCount(), 2u);
    device->fire(Monitor::kMouseMoved);
    EXPECT_EQ(dispatcher.names(), Names{"mouse.color.changed"});
    EXPECT_EQ(compact(dispatcher.sent()[0].second), R"({"b":255,"g":102,"r":51})");
    EXPECT_EQ(device->cursors, Names{"crosshair"});

    dispatcher.clear();
    // A third of full red gives 255 / 3 = 85 in the next events; green and blue stay as they were.
    device->red = 1.0 / 3;
    device->fire(Monitor::kLeftMouseUp);
    EXPECT_EQ(dispatcher.names(), (Names{"mouse.color.changed", "mouse.color.picked"}));
    EXPECT_EQ(compact(dispatcher.sent()[1].second), R"({"b":255,"g":102,"r":85})");
    EXPECT_EQ(device->cursors.back(), "arrow");
    EXPECT_EQ(device->monitorCount(), 0u);
    EXPECT_EQ(device->fire(Monitor::kLeftMouseUp), 0u);  // a second click: nothing listens

    // Stopped before any click: nothing more is reported.
    send("cursor/sampler", ZT::eServerRequestPost);
    EXPECT_EQ(send("cursor/sampler", ZT::eServerRequestDelete).status, 0);
    EXPECT_EQ(device->monitorCount(), 0u);
    // These two are the events of the first click; starting and stopping the sampler added none.
    EXPECT_EQ(dispatcher.sent().size(), 2u);
}

TEST_F(CursorResourcesTest, TrackerFollowsTheDragUntilItsFinalRelease) {
    // The button is already down when tracking starts, so the request sends no events and the
    // start position comes back in the reply.
    device->buttons = ZT::PointerDevice::kLeftButton;
    const auto reply = send("cursor/tracker", ZT::eServerRequestPost,
                            R"({"hideCursor":true,"warpCursor":true,"continuousWarpCursor":true})");
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(compact(reply.body), R"({"dx":0,"dy":0,"x":100,"y":200})");
    EXPECT_EQ(device->hidden, 1);
    EXPECT_FALSE(device->coupled);
    EXPECT_TRUE(dispatcher.sent().empty());

    device->x = 130;
    ZT::PointerEvent drag;
    drag.dx = 30;
    drag.dy = -2.5;
    device->fire(Monitor::kLeftMouseDragged, drag);
    // The x of 130 is the device's position, while dx and dy are those of the drag event.
    EXPECT_EQ(compact(dispatcher.sent().back().second), R"({"dx":30,"dy":-2.5,"x":130,"y":200})");

    // No "initClickCount": no click is ignored, this release ends tracking.
    device->fire(Monitor::kLeftMouseUp);
    EXPECT_EQ(dispatcher.names(), (Names{"mouse.move", "mouse.move", "mouse.up"}));
    EXPECT_EQ(device->hidden, 0);
    // The single warp goes to where tracking began, (100, 200), not to the x of 130 that the
    // pointer had reached.
    EXPECT_EQ(device->warps, (std::vector<std::pair<double, double>>{{100, 200}}));
    EXPECT_TRUE(device->coupled);
    EXPECT_EQ(device->monitorCount(), 0u);
}

TEST_F(CursorResourcesTest, TrackerOptionsDecideWhichReleaseEndsItAndWhatStopRestores) {
    // An empty or unparsable body ignores one release, while a parsed body with an unusable count
    // falls back to ignoring none. So 1e20 ends at once with no button held, as does 0.9, which
    // becomes 0. Two monitors after the request mean that tracking goes on.
    struct Case {
        const char* what;
        const char* body;
        uint32_t buttons;
        Names atOnce;           // events before any click
        size_t monitorsAfter;   // still tracking?
        int hiddenAfterStop;
    } const cases[] = {
        {"empty body ignores the first release", "", 0, {}, 2, 0},
        {"no button, no clicks to ignore: ends at once", R"({"initClickCount":0})", 0,
         {"mouse.move", "mouse.up"}, 0, 0},
        {"a fraction is dropped", R"({"initClickCount":0.9})", 0, {"mouse.move", "mouse.up"}, 0, 0},
        {"out of range keeps the default", R"({"initClickCount":1e20})", 0,
         {"mouse.move", "mouse.up"}, 0, 0},
        {"a body that does not parse keeps one to ignore", "{", 0, {}, 2, 0},
        {"button held", R"({"initClickCount":0})", ZT::PointerDevice::kLeftButton, {}, 2, 0},
        {"kept hidden", R"({"initClickCount":0,"hideCursor":true,"keepCursorHidden":true})", 0,
         {"mouse.move", "mouse.up"}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each row a fresh device and cursor resource, so hidden counts and monitors do not
        // carry over. The dispatcher is kept, hence the clear at the end of the loop.
        SetUp();
        device->buttons = c.buttons;
        EXPECT_EQ(send("cursor/tracker", ZT::eServerRequestPost, c.body).status, 0);
        EXPECT_EQ(dispatcher.names(), c.atOnce);
        EXPECT_EQ(device->monitorCount(), c.monitorsAfter);
        send("cursor/tracker", ZT::eServerRequestDelete);
        // Only the last row expects 1: keepCursorHidden leaves the pointer hidden even after the
        // stop.
        EXPECT_EQ(device->hidden, c.hiddenAfterStop);
        EXPECT_EQ(device->monitorCount(), 0u);
        dispatcher.clear();
    }
}

TEST_F(CursorResourcesTest, CustomCursorIsSetOnTheMainThreadAndTheListenerHearsOnlyOfRealOnes) {
    const std::string resources = ZT::test::TestRoot::makeFolder("resources");
    ZT::PlatformLocations::setMainBundleResourcesDir(resources);
    const std::string hand = resources + "/hand.png";
    // An empty file is enough: it only has to exist, and loadableImages tells the fake device
    // which images load.
    FILE* file = fopen(hand.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
    device->loadableImages.insert(hand);

    // Names that hold a path are refused like missing, empty and non-string ones, and no refused
    // request may queue work for the main thread, which the pump after the loop checks.
    for (const char* body : {"", "{", R"({"x":1})", R"({"cursorName":""})", R"({"cursorName":5})",
                             R"({"cursorName":"../hand.png"})", R"({"cursorName":"sub/hand.png"})"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(send("cursor/custom", ZT::eServerRequestPost, body).status, 400);
    }
    EXPECT_EQ(pumpMainThread(), 0u);

    EXPECT_EQ(send("cursor/custom", ZT::eServerRequestPost, R"({"cursorName":"hand","x":3,"y":4})")
                  .status,
              0);
    EXPECT_TRUE(listener.told.empty());  // not before the main thread set it
    pumpMainThread();
    EXPECT_EQ(listener.told, std::vector<bool>{true});
    EXPECT_EQ(device->cursors, Names{hand});

    // An image that does not load: the old cursor goes, the listener never hears true.
    send("cursor/custom", ZT::eServerRequestPost, R"({"cursorName":"missing.png"})");
    pumpMainThread();
    EXPECT_EQ(listener.told, (std::vector<bool>{true, false}));
    EXPECT_EQ(device->cursors.back(), "arrow");

    // Deleting when no cursor is set succeeds, but the listener is not told false a second time.
    EXPECT_EQ(send("cursor/custom", ZT::eServerRequestDelete).status, 0);
    pumpMainThread();
    EXPECT_EQ(listener.told, (std::vector<bool>{true, false}));  // nothing was set

    // Without a listener there is no custom cursor resource.
    RefPtr<ZT::ServerResourceHandlerBase> bare(new ZT::CursorResource(&dispatcher, nullptr));
    // This resource is called directly and not through the root, so the path is "custom" rather
    // than "cursor/custom".
    RefPtr<ZT::ServerRequest> request(new ZT::ServerRequest(ZT::Url("ds://localhost/custom"),
                                                            ZT::eServerRequestPost,
                                                            R"({"cursorName":"hand"})"));
    EXPECT_EQ(bare->handleRequest(request), 501);
}

TEST_F(CursorResourcesTest, WithoutAPointerEveryActionAnswers500) {
    // The pointer goes away after the fixture has built the resource, so the resource has to
    // notice it when a request comes in.
    device->available = false;
    const struct {
        const char* path;
        ZT::_zt_server_request_methods action;
        const char* body;
    } cases[] = {
        {"cursor", ZT::eServerRequestUpdate, R"({"x":1,"y":1})"},
        {"cursor/sampler", ZT::eServerRequestPost, ""},
        {"cursor/sampler", ZT::eServerRequestDelete, ""},
        {"cursor/tracker", ZT::eServerRequestPost, ""},
        {"cursor/tracker", ZT::eServerRequestDelete, ""},
        {"cursor/custom", ZT::eServerRequestPost, R"({"cursorName":"hand"})"},
        {"cursor/custom", ZT::eServerRequestDelete, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Reply reply = send(c.path, c.action, c.body);
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(compact(reply.body),
                  R"({"message":"No display is available for the pointer","status":500})");
    }
    // The failed actions must leave no trace: no monitor, no warp, and no custom-cursor job
    // waiting for the main thread.
    EXPECT_EQ(device->monitorCount(), 0u);
    EXPECT_TRUE(device->warps.empty());
    EXPECT_EQ(pumpMainThread(), 0u);
}

TEST_F(CursorResourcesTest, RawCursorActionsReachTheCursorResource) {
    // No sampler or tracker was started in this test, so the event must pass through without
    // anything being sent.
    auto action = cursor->createRawCursorAction();
    ZT::RawCursorEvent event;
    event.x = 3;
    (*action)(event);  // the sampler ignores raw events
    EXPECT_TRUE(dispatcher.sent().empty());
}

}  // namespace
