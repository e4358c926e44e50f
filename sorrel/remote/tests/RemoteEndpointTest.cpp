/*
 * Drives a SxRemoteEndpoint through a real SxTransport, with a scripted channel in place of the
 * peer process. Outgoing traffic starts at the local endpoint, passes through the transport to the
 * remote endpoint and is read back from the wire as "sxTp" messages. Incoming traffic is handed to
 * the wire, or straight to onChannelMessage, and is looked for at the local endpoint. Delivery
 * runs on a job pool, so an expected message is waited for, and an expected silence is checked
 * after a short sleep.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "foundation/json/GetJsonType.h"
#include "sorrel/api/SxTransport.h"
#include "sorrel/remote/SxRemoteEndpoint.h"
#include "sorrel/remote/tests/ScriptedChannel.h"
#include "testing/RecordingEndpoint.h"

namespace SX_2_3 {
namespace {

using ZT::test::RecordingEndpoint;

// A field that is not filled in comes back as an empty string, so a missing field fails the
// comparison with an expected value.
std::string member(const SxChannel::Msg& message, const char* name) {
    std::string value;
    GetJsonType<json::String, std::string>(name, value, message);
    return value;
}

// Builds the same three-field envelope the tests expect on the wire, so one format serves both
// directions.
std::string relay(const std::string& from, const std::string& to, const std::string& text) {
    SxChannel::Msg message("sxTp");
    message.string("from", from).string("to", to).string("msg", text);
    return message.toJson();
}

// A transport with a local endpoint ("view_local", delivered off the main thread) and the
// remote endpoint "view" standing for the renderer.
class RemoteEndpointTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(wire.started);
        local = RefPtr<RecordingEndpoint>(new RecordingEndpoint("view_local"));
        // With a pool as handler target the tests need not pump a main thread; they block on
        // waitForCount or poll instead.
        local->setHandlerTarget("pool.dflt", "");
        remote = RefPtr<SxRemoteEndpoint>(new SxRemoteEndpoint("view", wire.channel, true));
        remote->setHandlerTarget("pool.dflt", "");
        transport.addEndPoint(local);
        transport.addEndPoint(remote);
    }
    void TearDown() override {
        transport.removeEndPoint(remote);
        transport.removeEndPoint(local);
    }

    // Members are destroyed in reverse order, so both endpoints and the transport are released
    // before the channel they use.
    test::ScriptedChannel wire;
    SxTransport transport;
    RefPtr<RecordingEndpoint> local;
    RefPtr<SxRemoteEndpoint> remote;
};

TEST_F(RemoteEndpointTest, MessageForAnIdOnlyTheRendererHasLeavesAsRelay) {
    ASSERT_TRUE(local->sendMessage("rendererPage", "{\"path\":\"x\"}"));
    ASSERT_TRUE(test::eventually([&] { return wire.sent("sxTp").size() == 1; }));
    const SxChannel::Msg sent = wire.sent("sxTp").front();
    EXPECT_EQ(member(sent, "from"), "view_local");
    EXPECT_EQ(member(sent, "to"), "rendererPage");
    EXPECT_EQ(member(sent, "msg"), "{\"path\":\"x\"}");
}

TEST_F(RemoteEndpointTest, RelayFromTheRendererIsDeliveredAndNeverEchoed) {
    wire.deliver(relay("rendererPage", "view_local", "hello"));
    ASSERT_TRUE(local->waitForCount(1, std::chrono::seconds(10)));
    EXPECT_EQ(local->received()[0].from, "rendererPage");
    EXPECT_EQ(local->received()[0].text, "hello");

    // A broadcast from the renderer reaches the local endpoint but does not go back.
    wire.deliver(relay("rendererPage", "broadcast", "all"));
    ASSERT_TRUE(local->waitForCount(2, std::chrono::seconds(10)));
    EXPECT_EQ(local->received()[1].text, "all");
    // An echo could only show up late, so the test leaves time for one before it checks that the
    // wire is empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(wire.sent("sxTp").empty());
}

TEST_F(RemoteEndpointTest, IncompleteSpoofedOrForeignMessagesDeliverNothing) {
    struct Case {
        const char* name;
        std::string text;
        // Tells whether the endpoint claims the action, not whether anything was delivered: a
        // malformed or forged "sxTp" is consumed and dropped, while "paint" is left for another
        // handler.
        bool handled;
    };
    SxChannel::Msg noText("sxTp");
    noText.string("from", "rendererPage").string("to", "view_local");
    SxChannel::Msg numberFrom("sxTp");
    numberFrom.int32("from", 3).string("to", "view_local").string("msg", "x");
    const Case cases[] = {
        {"without msg", noText.toJson(), true},
        {"from not a string", numberFrom.toJson(), true},
        // The renderer may not speak as an endpoint of this process.
        {"spoofed local sender", relay("view_local", "view_local", "forged"), true},
        {"another action", SxChannel::Msg("paint").toJson(), false},
    };
    for (const Case& c : cases) {
        SxChannel::Msg message;
        ASSERT_TRUE(ZT::ParseJsonObject(c.text, message)) << c.name;
        EXPECT_EQ(remote->onChannelMessage(message), c.handled) << c.name;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(local->count(), 0u);
}

TEST_F(RemoteEndpointTest, WithoutRelayingUnknownIdsAreNotTaken) {
    // With relaying off the endpoint answers only to its own id, so a send to an id nobody holds
    // fails at the sender instead of leaving as a relay.
    remote->setIsMessageRelay(false);
    EXPECT_FALSE(local->sendMessage("rendererPage", "x"));
    // Its own id still reaches it.
    EXPECT_TRUE(local->sendMessage("view", "direct"));
    ASSERT_TRUE(test::eventually([&] { return wire.sent("sxTp").size() == 1; }));
    EXPECT_EQ(member(wire.sent("sxTp").front(), "to"), "view");
}

}  // namespace
}  // namespace SX_2_3
