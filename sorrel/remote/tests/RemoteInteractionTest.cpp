/*
 * Checks both ends of the interaction link: the client that turns listener calls into channel
 * messages, and the server that turns those messages back into listener calls. The client tests
 * read the recorded messages directly after each call, since sending needs no thread hop. The
 * server test joins two scripted channels, so that what the client sends arrives at the server,
 * which replays it on the main thread. The test thread therefore has to serve the UI queue before
 * the listener sees anything.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/json/GetJsonType.h"
#include "sorrel/remote/SxRemoteInteractionClient.h"
#include "sorrel/remote/SxRemoteInteractionServer.h"
#include "sorrel/remote/tests/ScriptedChannel.h"
#include "testing/CompactJson.h"
#include "testing/FakePositionSource.h"
#include "testing/RecordingInteractionListener.h"
#include "testing/RecordingPaintListener.h"
#include "testing/UIThreadPump.h"

namespace SX_2_3 {
namespace {

using ZT::test::RecordingPaintListener;

// Comparing the whole message as text also catches a key that should not be there, which reading
// single fields would miss.
std::string compact(const SxChannel::Msg& message) {
    return ZT::test::CompactJson(message.toJson());
}

TEST(RemoteInteractionClientTest, EveryNotificationBecomesItsAction) {
    test::ScriptedChannel wire;
    SxRemoteInteractionClient client(wire.channel);
    struct Case {
        // A pointer to member lets one loop run all the notifications that take no arguments and
        // send nothing but their action.
        void (SxRemoteInteractionClient::*call)();
        const char* action;
    };
    const Case cases[] = {
        {&SxRemoteInteractionClient::onWindowGainFocus, "windowGainFocus"},
        {&SxRemoteInteractionClient::onWindowLostFocus, "windowLostFocus"},
        {&SxRemoteInteractionClient::onViewGainFocus, "viewGainFocus"},
        {&SxRemoteInteractionClient::onViewLostFocus, "viewLostFocus"},
        {&SxRemoteInteractionClient::onExternalPopupDismissEvent, "extPopupClose"},
        {&SxRemoteInteractionClient::doCut, "doCut"},
        {&SxRemoteInteractionClient::doCopy, "doCopy"},
        {&SxRemoteInteractionClient::doPaste, "doPaste"},
        {&SxRemoteInteractionClient::doSelectAll, "doSelectAll"},
        {&SxRemoteInteractionClient::doUndo, "doUndo"},
        {&SxRemoteInteractionClient::doRedo, "doRedo"},
        {&SxRemoteInteractionClient::onViewInvalidated, "viewRepaint"},
    };
    for (const Case& c : cases) {
        // Starts each case with an empty record, so the count of one below belongs to this call
        // alone.
        wire.clearSent();
        (client.*c.call)();
        ASSERT_EQ(wire.sent().size(), 1u) << c.action;
        EXPECT_EQ(compact(wire.sent().front()), std::string("{\"a\":\"") + c.action + "\"}");
    }
}

TEST(RemoteInteractionClientTest, InputEventsKeepTheirKeysBesideActionAndKind) {
    test::ScriptedChannel wire;
    SxRemoteInteractionClient client(wire.channel);
    SxInteractionListener::MouseClickEvent click;
    click.x = 10;
    click.y = 20;
    click.count = 1;
    client.onMouseClickEvent(click);
    SxInteractionListener::KeyEvent key;
    key.c = 'a';
    client.onKeyEvent(key);
    // Both events share the action "uiEvt"; the "kind" field is what tells the receiver which
    // record to read.
    const std::vector<SxChannel::Msg> sent = wire.sent("uiEvt");
    ASSERT_EQ(sent.size(), 2u);
    std::string kind;
    GetJsonType<json::String, std::string>("kind", kind, sent[0]);
    EXPECT_EQ(kind, "click");
    SxInteractionListener::MouseClickEvent back;
    // The record is read from the very message that also carries "a" and "kind", which shows that
    // the added keys do not get in the way of the event's own.
    ASSERT_TRUE(back.initWithJsonObject(sent[0]));
    EXPECT_EQ(back.x, 10);
    EXPECT_EQ(back.y, 20);
    // The variable still holds "click" from the first message, so the check below passes only if
    // this message supplies its own kind.
    GetJsonType<json::String, std::string>("kind", kind, sent[1]);
    EXPECT_EQ(kind, "key");
}

TEST(RemoteInteractionClientTest, ViewPropertiesFollowWhatTheListenersReport) {
    RecordingPaintListener paint;
    paint.viewWidth = 800;
    paint.viewHeight = 600;
    paint.scale = 2.0f;
    ZT::test::FakePositionSource position;
    position.offsetX = 5;
    position.offsetY = 6;
    position.screenWidth = 1920;
    position.screenHeight = 1080;
    RecordingPaintListener popup;
    popup.positionSource = &position;

    // No channel: nothing is sent, and nothing breaks.
    SxRemoteInteractionClient silent{RefPtr<SxChannel>()};
    // Setting a paint listener makes a client report its view properties, so this call reaches the
    // sending path with a null channel.
    silent.setPaintListener(&paint);

    test::ScriptedChannel wire;
    SxRemoteInteractionClient client(wire.channel);
    client.sendViewProperties();  // no paint listener yet
    EXPECT_TRUE(wire.sent().empty());
    // Four messages follow, one for each of the next calls on the client: setting the paint
    // listener, setting the popup listener, the position change and the size change.
    client.setPaintListener(&paint);
    client.setPopupListener(&popup);
    client.onViewScreenPositionChanged();
    position.screenWidth = 0;  // a screen of no width carries no position
    client.onViewSizeChanged();
    const std::vector<SxChannel::Msg> sent = wire.sent("viewProps");
    ASSERT_EQ(sent.size(), 4u);
    // The size and scale come from the paint listener. No position is included, because the popup
    // listener that provides the position source is not set yet.
    EXPECT_EQ(compact(sent[0]), "{\"a\":\"viewProps\",\"w\":800,\"h\":600,\"s\":2}");
    EXPECT_EQ(compact(sent[1]),
              "{\"a\":\"viewProps\",\"w\":800,\"h\":600,\"s\":2,\"viewX\":5,\"viewY\":6,"
              "\"screenX\":0,\"screenY\":0,\"screenW\":1920,\"screenH\":1080}");
    // Only a reported position change adds the "screenPosChanged" flag; the message before it
    // carries the same position without it.
    EXPECT_EQ(compact(sent[2]),
              "{\"a\":\"viewProps\",\"w\":800,\"h\":600,\"s\":2,\"viewX\":5,\"viewY\":6,"
              "\"screenX\":0,\"screenY\":0,\"screenW\":1920,\"screenH\":1080,"
              "\"screenPosChanged\":true}");
    // With a screen width of 0 the whole position group is left out, including the view offset,
    // and the message falls back to the size and scale.
    EXPECT_EQ(compact(sent[3]), "{\"a\":\"viewProps\",\"w\":800,\"h\":600,\"s\":2}");
}

// The client's messages, looped into a server's channel, replayed on the main thread.
TEST(RemoteInteractionServerTest, ReplaysInputInOrderAndIgnoresTheRest) {
    test::ScriptedChannel applicationSide;
    test::ScriptedChannel rendererSide;
    // Messages sent on the application side now arrive on the renderer side, which is the
    // direction input travels.
    applicationSide.connectTo(rendererSide);
    SxRemoteInteractionClient client(applicationSide.channel);
    // Held by pointer so that the test can destroy the server midway, while replays are still
    // queued.
    auto server = std::make_unique<SxRemoteInteractionServer>(rendererSide.channel);
    ZT::test::RecordingInteractionListener listener;
    server->setInteractionListener(&listener);

    SxInteractionListener::MouseClickEvent click;
    click.x = 10;
    click.y = 20;
    client.onMouseClickEvent(click);
    SxInteractionListener::KeyEvent key;
    key.c = 'a';
    key.winCode = 'A';
    client.onKeyEvent(key);
    SxInteractionListener::MouseWheelEvent wheel;
    wheel.dy = 3;
    client.onMouseWheelEvent(wheel);
    SxInteractionListener::MouseMoveEvent move;
    move.x = 1;
    client.onMouseMoveEvent(move);

    // The replays run as main-thread jobs, so this wait has to serve the UI queue itself; merely
    // sleeping would leave them queued.
    ASSERT_TRUE(ZT::test::ServeUIThreadUntil([&] { return listener.calls.size() == 4; }));
    ASSERT_EQ(listener.clicks.size(), 1u);
    EXPECT_EQ(listener.clicks[0].x, 10);
    EXPECT_EQ(listener.clicks[0].y, 20);
    ASSERT_EQ(listener.keys.size(), 1u);
    EXPECT_EQ(listener.keys[0].c, 'a');
    // rfind with position 0 returns 0 only when the text starts with the word, so the rest of the
    // recorded call does not matter. Index 2 and 3 also pin the order: click, key, wheel, move.
    EXPECT_EQ(listener.calls[2].rfind("wheel", 0), 0u);
    EXPECT_EQ(listener.calls[3].rfind("move", 0), 0u);

    struct Case {
        const char* text;
        // True means that the action belongs to this server, even if the event is then ignored.
        // "viewProps" is not an input event, so it is refused and stays available to another
        // handler.
        bool handled;
    };
    const Case cases[] = {
        {"{\"a\":\"uiEvt\",\"kind\":\"pinch\"}", true},                // accepted, nothing called
        {"{\"a\":\"uiEvt\",\"kind\":\"click\",\"x\":\"ten\"}", true},  // unreadable record
        {"{\"a\":\"uiEvt\"}", true},
        {"{\"a\":\"viewProps\",\"w\":1,\"h\":1,\"s\":1}", false},
    };
    for (const Case& c : cases) {
        SxChannel::Msg message;
        ASSERT_TRUE(ZT::ParseJsonObject(c.text, message));
        EXPECT_EQ(server->onChannelMessage(message), c.handled) << c.text;
    }
    // Gives a replay queued by mistake several chances to run; the count must still be the four
    // calls from before.
    for (int i = 0; i < 20; ++i) {
        ZT::test::PumpUIThread();
    }
    EXPECT_EQ(listener.calls.size(), 4u);

    // Replays still queued when the server goes find it gone.
    client.onMouseClickEvent(click);
    // The click is already queued at this point. Its job must notice that the server is gone and
    // leave the listener alone, so the count stays at four.
    server.reset();
    for (int i = 0; i < 20; ++i) {
        ZT::test::PumpUIThread();
    }
    EXPECT_EQ(listener.calls.size(), 4u);
}

}  // namespace
}  // namespace SX_2_3
