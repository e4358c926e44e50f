/*
 * Runs the cursor resources against a real X server on a virtual display. Requests move or watch
 * the pointer through the program's own connection, while a second connection injects mouse input,
 * and the tests compare the pointer position and the recorded events. Because the monitors'
 * handlers run on the main thread, a test has to pump that thread while it waits; sleeping would
 * hold back the very events it waits for.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/json/picojson.h"
#include "messaging/PassThroughResourceHandler.h"
#include "messaging/ServerRequest.h"
#include "platform/desktop/DesktopSession.h"
#include "platform/desktop/PointerDevice.h"
#include "service/desktop/CursorResources.h"
#include "testing/RecordingDispatcher.h"
#include "testing/RecordingWriter.h"
#include "testing/XvfbDisplay.h"

using ZT::test::XvfbDisplay;
using Names = std::vector<std::string>;

namespace {

constexpr int kWaitMilliseconds = 10000;

// The cursor resources on the real pointer of an Xvfb display, driven by XTest from a second
// connection as a user's mouse would be.
class X11PointerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order matters: the session needs the running display, and the pointer device needs
        // the open session. start() returns an error text, so an empty string means success.
        ASSERT_EQ(display.start(), "");
        ASSERT_TRUE(ZT::DesktopSession::open());
        ASSERT_TRUE(ZT::PointerDevice::current().isAvailable());
        mouse = XOpenDisplay(display.name().c_str());
        ASSERT_NE(mouse, nullptr);
        root = RefPtr<ZT::ServerResourceHandlerBase>(new ZT::PassThroughResourceHandler("system"));
        root->addHandler(RefPtr<ZT::ServerResourceHandlerBase>(new ZT::CursorResource(&dispatcher, nullptr)));
    }
    void TearDown() override {
        root.reset();
        // TearDown also runs after an assertion in SetUp has failed, and then the second
        // connection may never have been opened.
        if (mouse != nullptr) {
            XCloseDisplay(mouse);
        }
        ZT::JobManager::destroyInstance();
    }

    std::string send(const std::string& path, ZT::_zt_server_request_methods action,
                     const std::string& content = "") {
        RefPtr<ZT::ServerRequest> request(
            new ZT::ServerRequest(ZT::Url("ds://localhost/" + path), action, content));
        RefPtr<ZT::test::RecordingWriter> writer(new ZT::test::RecordingWriter());
        request->setMessageWriter(writer);
        EXPECT_EQ(root->handleRequest(request), 0);
        return writer->body();
    }
    // Xlib buffers both button events, so without the flush the server might not see the click
    // while the test waits for its effect.
    void click() {
        XTestFakeButtonEvent(mouse, 1, True, CurrentTime);
        XTestFakeButtonEvent(mouse, 1, False, CurrentTime);
        XFlush(mouse);
    }
    // Serves the main thread (where the monitors' handlers run) until the count is reached.
    bool waitForEvents(size_t count) {
        return XvfbDisplay::pumpUntil([&] { return dispatcher.sent().size() >= count; },
                                      kWaitMilliseconds);
    }

    XvfbDisplay display;
    Display* mouse = nullptr;
    ZT::test::RecordingDispatcher dispatcher;
    RefPtr<ZT::ServerResourceHandlerBase> root;
};

TEST_F(X11PointerTest, CursorUpdateWarpsThePointer) {
    send("cursor", ZT::eServerRequestUpdate, R"({"x":120,"y":45})");
    double x = 0;
    double y = 0;
    ASSERT_TRUE(ZT::PointerDevice::current().getLocation(x, y));
    EXPECT_EQ(x, 120);
    EXPECT_EQ(y, 45);
    send("cursor", ZT::eServerRequestUpdate, R"({"x":300,"y":-1})");  // no move
    ASSERT_TRUE(ZT::PointerDevice::current().getLocation(x, y));
    // A negative y cancels the whole move, not just its vertical part: x stays at 120 and does not
    // become 300.
    EXPECT_EQ(x, 120);
}

TEST_F(X11PointerTest, SamplerPicksTheRootColourOnTheFirstClickOnly) {
    const Window rootWindow = DefaultRootWindow(mouse);
    // The pixel splits into 0x33, 0x66 and 0x99, which are 51, 102 and 153, the red, green and
    // blue expected below.
    XSetWindowBackground(mouse, rootWindow, 0x336699);
    // Setting the background does not repaint what is already shown; clearing the window does.
    XClearWindow(mouse, rootWindow);
    XWarpPointer(mouse, None, rootWindow, 0, 0, 0, 0, 50, 60);
    // Waits until the server has carried out these requests, since the sampler reads colour and
    // position over a different connection, which has no fixed order with this one.
    XSync(mouse, False);

    send("cursor/sampler", ZT::eServerRequestPost);
    click();
    ASSERT_TRUE(waitForEvents(1));
    // The condition never holds, so this pumps for the full 300 milliseconds and gives a surplus
    // pick time to arrive.
    XvfbDisplay::pumpUntil([] { return false; }, 300);  // anything else the click causes
    std::vector<std::string> picked;
    for (const auto& sent : dispatcher.sent()) {
        if (sent.first == "mouse.color.picked") {
            picked.push_back(sent.second);
        }
    }
    ASSERT_EQ(picked.size(), 1u);
    picojson::value colour;
    picojson::parse(colour, picked[0]);
    EXPECT_EQ(colour.serialize(), R"({"b":153,"g":102,"r":51})");

    // The recorded events are not cleared, so the total has to remain at one after this second
    // click.
    click();
    XvfbDisplay::pumpUntil([] { return false; }, 300);
    size_t picks = 0;
    for (const auto& sent : dispatcher.sent()) {
        picks += sent.first == "mouse.color.picked" ? 1 : 0;
    }
    EXPECT_EQ(picks, 1u);
}

TEST_F(X11PointerTest, TrackerWithoutAButtonEndsAtOnceAndFollowsADragOtherwise) {
    const std::string reply = send("cursor/tracker", ZT::eServerRequestPost, R"({"initClickCount":0})");
    EXPECT_NE(reply.find("\"dx\""), std::string::npos);
    // Checked without pumping: with no button down, both events are sent before the request
    // returns.
    EXPECT_EQ(dispatcher.names(), (Names{"mouse.move", "mouse.up"}));

    // Held button: moves are reported until the release.
    dispatcher.clear();
    XTestFakeMotionEvent(mouse, 0, 200, 200, CurrentTime);
    XTestFakeButtonEvent(mouse, 1, True, CurrentTime);
    // The server has to know that the button is down before the tracker starts; otherwise the
    // tracker would end at once, as in the first half.
    XSync(mouse, False);
    send("cursor/tracker", ZT::eServerRequestPost, R"({"initClickCount":0})");
    EXPECT_TRUE(dispatcher.sent().empty());
    XTestFakeRelativeMotionEvent(mouse, 10, 0, CurrentTime);
    XFlush(mouse);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(dispatcher.names()[0], "mouse.move");
    XTestFakeButtonEvent(mouse, 1, False, CurrentTime);
    XFlush(mouse);
    // More moves may come before the release, so the wait looks for "mouse.up" as the last event
    // and not for a fixed count.
    ASSERT_TRUE(XvfbDisplay::pumpUntil(
        [&] { return !dispatcher.names().empty() && dispatcher.names().back() == "mouse.up"; },
        kWaitMilliseconds));
}

// The display going away while the device's thread reads its connection (a desktop session
// ending, a test's display stopping) ends the pointer's use, not the program.
TEST_F(X11PointerTest, ADisplayGoingAwayLeavesTheProgramRunning) {
    // Runs the child as a fresh process with its own display and threads; a plain fork would keep
    // only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 0 requires that getLocation() returns false after the display has stopped, and 2
    // means it still reported a position. Xlib's default handling of a lost connection would end
    // the process with another code and fail the test too.
    EXPECT_EXIT(
        {
            XCloseDisplay(mouse);
            mouse = nullptr;
            display.stop();
            double x = 0;
            double y = 0;
            const bool located = ZT::PointerDevice::current().getLocation(x, y);
            std::_Exit(located ? 2 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
