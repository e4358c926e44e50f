/*
 * Connects a transport, a payload lane, a page bridge and a recording script runner, and checks
 * the traffic in both directions. Messages sent to the bridge become JavaScript calls: at once on
 * the UI thread, otherwise through a job that the test has to serve. Requests from the page leave
 * through the bridge to an endpoint, and their writer waits in the transport's pool under an id. A
 * payload may travel beside its message in the lane, from which the bridge takes it to form a
 * third argument of the call. The last tests put an API root on the transport and compare its
 * answers with the script text the page receives.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "foundation/JobManager.h"
#include "foundation/Url.h"
#include "messaging/BasicServerHandlerPart.h"
#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxApiPart.h"
#include "sorrel/api/SxApiRequest.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/api/SxBridge.h"
#include "sorrel/api/SxFastLane.h"
#include "sorrel/api/SxResponseHandler.h"
#include "sorrel/api/SxResponseWriter.h"
#include "sorrel/api/SxTransport.h"
#include "testing/RecordingEndpoint.h"
#include "testing/UIThreadPump.h"
#include "testing/RecordingScriptRunner.h"
#include "testing/RecordingWriter.h"

using SX_2_3::SxApiMessage;
using SX_2_3::SxApiRequest;
using SX_2_3::SxApiRoot;
using SX_2_3::SxBridge;
using SX_2_3::SxBridgeBase;
using SX_2_3::SxFastLane;
using SX_2_3::SxTransport;
using ZT::test::RecordingEndpoint;
using ZT::test::RecordingScriptRunner;

namespace {

// A view's transport with its local lane, the bridge "view" and a recording page runner.
class BridgeTest : public ::testing::Test {
  protected:
    // The lane and both endpoints are attached to one transport, so "native" can address the
    // bridge as "view" and payloads can be fetched from the lane by either side.
    void SetUp() override {
        transport = RefPtr<SxTransport>(new SxTransport());
        lane = RefPtr<SxFastLane>(new SxFastLane(SxFastLane::eFastLaneLocal));
        transport->installFastLane(lane);
        bridge = RefPtr<SxBridge>(new SxBridge("view"));
        transport->addEndPoint(bridge);
        runner.reset(new RecordingScriptRunner());
        // The bridge gets the runner's holder and not the runner, so a test may destroy the runner
        // while the bridge lives on.
        bridge->setJsBaseRef(runner->getHolder());
        native = RefPtr<RecordingEndpoint>(new RecordingEndpoint("native"));
        transport->addEndPoint(native);
    }
    void TearDown() override {
        // Transport and runner are dropped while the job manager still exists. The lane, the
        // bridge and the native endpoint stay referenced until the fixture itself is destroyed.
        transport.reset();
        runner.reset();
        ZT::JobManager::destroyInstance();
    }

    // A message whose payload lies in the lane.
    std::string messageWithPayload(const std::string& payload, const char* mimeType,
                                   SxFastLane::Entry& entry) {
        // Fills in the caller's entry, with which the test can later ask the lane whether the
        // payload is still there.
        EXPECT_TRUE(lane->storeString(payload, entry, mimeType));
        SxApiMessage message;
        message.setPath("/page");
        message.setMimeType(mimeType);
        // The message carries only the description of the entry. The payload text itself does not
        // appear in the returned JSON.
        message.setFastLaneData(entry);
        return message.toJson();
    }

    RefPtr<SxTransport> transport;
    RefPtr<SxFastLane> lane;
    RefPtr<SxBridge> bridge;
    // Held by unique_ptr so that a test can end the runner's life before a queued call is run.
    std::unique_ptr<RecordingScriptRunner> runner;
    RefPtr<RecordingEndpoint> native;
};

}  // namespace

// A writer is an object and cannot be part of a JSON message. The bridge parks it in the pool and
// sends its id, and the receiver uses the id to fetch it.
TEST_F(BridgeTest, AUrlSchemeRequestReachesItsEndpointWithItsParkedWriter) {
    RefPtr<SxApiRequest> request(
        new SxApiRequest(ZT::eServerRequestPost, "native", "", SxApiRequest::eApiRequest));
    // The request was made with an empty path and takes it from here. Scheme and host are dropped,
    // which leaves "/sx_api/products/list".
    request->setUrl(ZT::Url::CreateFromAbsoluteURL("sxtp://localhost/sx_api/products/list"));
    request->setContent(R"({"detail":true})");
    RefPtr<ZT::test::RecordingWriter> writer(new ZT::test::RecordingWriter());
    request->setMessageWriter(writer);

    ASSERT_TRUE(bridge->submitApiRequest(request));
    ASSERT_EQ(native->count(), 1u);
    EXPECT_EQ(native->received()[0].from, "view");
    SxApiMessage message;
    ASSERT_TRUE(message.initWithJson(native->received()[0].text));
    EXPECT_EQ(message.getResponsePath(), "/sx_rq");
    EXPECT_EQ(message.getPath(), "/sx_api/products/list");
    EXPECT_EQ(message.getTag(), request->getTag());
    // A real id is positive. Messages without a writer carry -1, as the expected texts further
    // down show.
    ASSERT_GT(message.getMessageWriterId(), 0);
    EXPECT_EQ(transport->writerPool.size(), 1u);

    // Fetching hands back the very writer that was parked and removes it, so the pool is empty
    // afterwards.
    RefPtr<ZT::MessageWriter> parked = transport->writerPool.getWriter(message.getMessageWriterId(), false);
    EXPECT_EQ(parked.get(), writer.get());
    EXPECT_EQ(transport->writerPool.size(), 0u);

    // A null request is refused with false.
    EXPECT_FALSE(bridge->submitApiRequest(RefPtr<SxApiRequest>()));
    // Nobody takes it: the writer leaves the pool again.
    RefPtr<SxApiRequest> lost(
        new SxApiRequest(ZT::eServerRequestGet, "nobody", "/x", SxApiRequest::eApiRequest));
    lost->setMessageWriter(RefPtr<ZT::MessageWriter>(new ZT::test::RecordingWriter()));
    EXPECT_FALSE(bridge->submitApiRequest(lost));
    EXPECT_EQ(transport->writerPool.size(), 0u);
}

// The page script has to run on the UI thread. A send from that thread runs the call directly, and
// one from another thread only queues it.
TEST_F(BridgeTest, MessagesBecomePageCallsOnTheUIThread) {
    ASSERT_TRUE(native->sendMessage("view", R"({"path":"/inline"})"));
    ASSERT_EQ(runner->count(), 1u);  // on the UI thread: before sendMessage returned
    // The first argument is the sender's name and the second the message as a single-quoted
    // literal, so the double quotes of the JSON need no escaping.
    EXPECT_EQ(runner->last(), R"(sx_bridge.onMessageFromTransport('native', '{"path":"/inline"}'))");

    std::thread worker([&] { native->sendMessage("view", R"({"path":"/later"})"); });
    // After the join the message has certainly been sent. The count still being 1 therefore shows
    // that the call is waiting and was not run on the worker.
    worker.join();
    EXPECT_EQ(runner->count(), 1u);
    ASSERT_TRUE(ZT::test::ServeUIThreadUntil([&] { return runner->count() == 2; }));
    // This thread plays the UI thread, so the queued call must carry its id and not the worker's.
    EXPECT_EQ(runner->runs()[1].thread, std::this_thread::get_id());
    EXPECT_NE(runner->last().find("/later"), std::string::npos);
}

// A payload typed as JSON is placed in the call as a bare expression, but only if it parses.
// Otherwise, and for the other types here, it becomes a string literal. The text "1); alert(1" is
// not JSON, so it arrives quoted as data; left bare, it would have ended the call early.
TEST_F(BridgeTest, PayloadsEnterTheCallByType) {
    struct Case {
        const char* payload;
        const char* mimeType;
        const char* argument;
    } cases[] = {
        {R"({"a":[1,2]})", "application/json", R"({"a":[1,2]})"},
        {"[1,\n2]", "application/json", "[1,\n2]"},
        {R"({"a":)", "application/json", R"('{"a":')"},
        {"1); alert(1", "application/json", "'1); alert(1'"},
        {"line\nnext 'q' \\", "text/plain", R"('line\nnext \'q\' \\')"},
        {"\xE2\x80\xA8", "application/octet-stream", R"('\u2028')"},
    };
    for (const auto& c : cases) {
        runner->clear();
        // A new entry for each row, so the check at the end of the loop asks for this row's
        // payload.
        SxFastLane::Entry entry;
        const std::string text = messageWithPayload(c.payload, c.mimeType, entry);
        ASSERT_TRUE(native->sendMessage("view", text));
        ASSERT_EQ(runner->count(), 1u) << c.payload;
        std::string escaped;
        // The message text is escaped with the bridge's own function, so this test is about the
        // third argument. The exact escapes are spelled out in the test of the small answers.
        SX_2_3::SxBridgeJsBase::AppendEscaped(escaped, text.data(), text.size(), false);
        EXPECT_EQ(runner->last(), "sx_bridge.onMessageFromTransport('native', '" + escaped + "', " +
                                      c.argument + ")")
            << c.payload;
        // Building the call consumed the payload. Without that, entries would pile up in the lane
        // with every message.
        EXPECT_TRUE(lane->retrieve(entry, true).isNull()) << "taken out of the lane";
    }
}

// Both events run a script of their own in the order they came, lost as false and gained as true,
// without being merged.
TEST_F(BridgeTest, FocusChangesRunTheViewStateCall) {
    bridge->handleViewStateMessages(SxBridgeBase::eFocusLost);
    bridge->handleViewStateMessages(SxBridgeBase::eFocusGained);
    ASSERT_EQ(runner->count(), 2u);
    EXPECT_EQ(runner->runs()[0].script, "sx_bridge.onViewStateUpdate('controlFocus', false)");
    EXPECT_EQ(runner->runs()[1].script, "sx_bridge.onViewStateUpdate('controlFocus', true)");
}

TEST_F(BridgeTest, DroppedMessagesTakeTheirPayloadWithThem) {
    // Without a runner, with a runner that is gone, and unreadable: nothing runs and nothing
    // stays in the lane.
    SxFastLane::Entry first;
    // This bridge is not given a runner, so it has nowhere to run a call.
    RefPtr<SxBridge> bare(new SxBridge("bare"));
    transport->addEndPoint(bare);
    // The send still succeeds, because the message was delivered to the endpoint. That no script
    // ran is not reported to the sender.
    ASSERT_TRUE(native->sendMessage("bare", messageWithPayload("p1", "text/plain", first)));
    bare->handleViewStateMessages(SxBridgeBase::eFocusLost);
    EXPECT_TRUE(lane->retrieve(first, true).isNull());

    SxFastLane::Entry second;
    // Stored here on the test thread. The worker only sends the text, so the entry is not touched
    // by two threads at once.
    const std::string queued = messageWithPayload("p2", "text/plain", second);
    std::thread worker([&] { native->sendMessage("view", queued); });
    worker.join();
    runner.reset();  // gone before the UI thread runs the call
    // Runs the queued job, which now finds the runner gone but must still take the payload out of
    // the lane.
    ZT::test::PumpUIThread();
    EXPECT_TRUE(lane->retrieve(second, true).isNull());

    SxFastLane::Entry third;
    ASSERT_TRUE(lane->storeString("p3", third, nullptr));
    // The lane entry inside is complete, but "data" has no value before the closing brace, so the
    // text as a whole does not parse.
    const std::string broken = R"({"path":7,"fastLane":)" + third.toJson() + R"(,"data":})";
    ASSERT_TRUE(native->sendMessage("bare", broken));
    EXPECT_TRUE(native->sendMessage("bare", "not json"));
    // The bridge cannot learn the entry from such a text, so the payload stays in the lane even
    // though the send returned true.
    EXPECT_FALSE(lane->retrieve(third, true).isNull()) << "an unparsable text names nothing";
}

// Follows a request from the page through the root and back: the bridge sends to "view_local", and
// the root's answer returns to "view" as a script call.
TEST_F(BridgeTest, AnswersFromTheRootReachThePage) {
    RefPtr<SxApiRoot> root(new SxApiRoot("view_local", "view"));
    transport->addEndPoint(root);
    root->addHandler(RefPtr<ZT::ServerResourceHandlerBase>(new ZT::BasicServerHandlerPart(
        "echo", [](const RefPtr<ZT::ServerRequest>& request) -> int16_t {
            // The type decides how the body enters the call. As plain text it becomes a quoted
            // literal.
            request->getMessageWriter()->setMimeType("text/plain");
            // A body of this length arrives as an argument of its own, where the short answers
            // tested below sit in the message's "data" member.
            request->respond(std::string(2000, 'e') + "\n" + request->getContent());
            return 0;
        })));
    std::string path;
    // A null part has no path, while the root finds its own.
    EXPECT_FALSE(root->getPathForApiPart(nullptr, path));
    EXPECT_TRUE(root->getPathForApiPart(root.get(), path));
    EXPECT_EQ(path, "/sx_api");

    SxApiMessage request("GET");
    request.setPath("/sx_api/echo");
    request.setResponsePath("/page/answers");
    request.setTag("tag_9");
    // The content the handler sees is JSON text, so the string arrives with its quotes, as "hi"
    // and not as the bare word.
    request.setDataElement(json::String("hi"));
    ASSERT_TRUE(bridge->sendMessage("view_local", request.toJson()));
    ASSERT_EQ(runner->count(), 1u);
    const std::string call = runner->last();
    // The line break turns into a backslash and an n inside the literal. The double quotes around
    // hi stay as they are, since the literal is single-quoted.
    const std::string payload = "'" + std::string(2000, 'e') + "\\n\"hi\"')";
    // Guards the subtraction below, which would wrap around if the call were shorter than the
    // expected ending.
    ASSERT_GE(call.size(), payload.size());
    // Only the end of the call is compared. The message before it describes the lane entry, which
    // this test leaves open.
    EXPECT_EQ(call.substr(call.size() - payload.size()), payload);
    EXPECT_NE(call.find("tag_9"), std::string::npos);

    request.setPath("/sx_api/missing");
    ASSERT_TRUE(bridge->sendMessage("view_local", request.toJson()));
    ASSERT_EQ(runner->count(), 2u);
    // An unknown resource still gives the page an answer, with 501 in the message, so the caller
    // is not left waiting.
    EXPECT_NE(runner->last().find("\"errorCode\" : 501"), std::string::npos) << runner->last();
}

namespace {

// A part with nothing but a name, enough to give it a place in the tree.
class PingPart : public SX_2_3::SxApiPart {
  public:
    const char* getResourceName() const override { return "ping"; }
};

}  // namespace

// A part takes the path for its messages from the root at the time the message is made, so one
// made too early has an empty path.
TEST(ApiPart, MessagesCarryThePathOfTheInstalledPart) {
    RefPtr<SxApiRoot> root(new SxApiRoot("view_local", "view"));
    RefPtr<PingPart> part(new PingPart());
    EXPECT_EQ(part->createMessageToCounterpart()->getPath(), "");  // no root yet

    std::string path = "unchanged";
    // Knowing the root is not enough: until the part is added to the tree the lookup fails and
    // leaves the string unchanged.
    part->setApiRoot(root.get());
    EXPECT_FALSE(root->getPathForApiPart(part.get(), path));
    EXPECT_EQ(path, "unchanged");

    root->addHandler(part);
    RefPtr<SxApiMessage> message = part->createMessageToCounterpart();
    EXPECT_EQ(message->getPath(), "/sx_api/ping");
    // POST is the method of a message to the counterpart unless something else is set.
    EXPECT_EQ(message->getMethod(), "POST");
    EXPECT_EQ(root->createMessageToCounterpart()->getPath(), "/sx_api");
}

namespace {

// One small answer written by a handler, as it reaches the page.
struct SmallAnswer {
    // Appears only in failure output, to tell the rows apart.
    const char* name;
    const char* mimeType;  // null: none set
    // A std::string and not a char pointer, because one row contains a zero byte.
    std::string body;
    ZT::EServerError error;
    // Returned to the page unchanged in meaning, so it has to be escaped like the body. The last
    // row uses a tag with a quote, a backslash, a line break and U+2028.
    const char* tag;
    // The complete script text, compared byte for byte.
    const char* expected;
};

}  // namespace

// Every byte a literal or a JSON string must escape, as it reaches the page.
TEST_F(BridgeTest, SmallAnswersReachThePageAsTheseCalls) {
    RefPtr<SxApiRoot> root(new SxApiRoot("view_local", "view"));
    transport->addEndPoint(root);
    const SmallAnswer answers[] = {
        {"plain", "text/plain", "hello", 0, "tag_1",
         "sx_bridge.onMessageFromTransport('view_local', '{\t\"path\" : \"/page/answers\",\t\"method\" : \"POST\",\t\"data\" : \"hello\",\t\"errorCode\" : 0,\t\"responsePath\" : \"\",\t\"consumer\" : \"sx_api\",\t\"tag\" : \"tag_1\",\t\"mimeType\" : \"text/plain\",\t\"mwId\" : -1}')"},
        {"quotes", "text/plain", "say \"hi\" \\ it's", 0, "tag_2",
         "sx_bridge.onMessageFromTransport('view_local', '{\t\"path\" : \"/page/answers\",\t\"method\" : \"POST\",\t\"data\" : \"say \\\\\"hi\\\\\" \\\\\\\\ it\\'s\",\t\"errorCode\" : 0,\t\"responsePath\" : \"\",\t\"consumer\" : \"sx_api\",\t\"tag\" : \"tag_2\",\t\"mimeType\" : \"text/plain\",\t\"mwId\" : -1}')"},
        {"controls", "text/plain", std::string("\x01\b\f\n\r\t\x1f|a\0b", 11), 0, "tag_3",
         "sx_bridge.onMessageFromTransport('view_local', '{\t\"path\" : \"/page/answers\",\t\"method\" : \"POST\",\t\"data\" : \"\\\\u0001\\\\b\\\\f\\\\n\\\\r\\\\t\\\\u001f|a\\\\u0000b\",\t\"errorCode\" : 0,\t\"responsePath\" : \"\",\t\"consumer\" : \"sx_api\",\t\"tag\" : \"tag_3\",\t\"mimeType\" : \"text/plain\",\t\"mwId\" : -1}')"},
        {"separators", "text/plain", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", 0, "tag_4",
         "sx_bridge.onMessageFromTransport('view_local', '{\t\"path\" : \"/page/answers\",\t\"method\" : \"POST\",\t\"data\" : \"a\\u2028b\\u2029c\",\t\"errorCode\" : 0,\t\"responsePath\" : \"\",\t\"consumer\" : \"sx_api\",\t\"tag\" : \"tag_4\",\t\"mimeType\" : \"text/plain\",\t\"mwId\" : -1}')"},
        {"non-ascii", "text/html", "\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x98\x80", 0, "tag_5",
         "sx_bridge.onMessageFromTransport('view_local', '{\t\"path\" : \"/page/answers\",\t\"method\" : \"POST\",\t\"data\" : \"\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x98\x80\",\t\"errorCode\" : 0,\t\"responsePath\" : \"\",\t\"consumer\" : \"sx_api\",\t\"tag\" : \"tag_5\",\t\"mimeType\" : \"text/html\",\t\"mwId\" : -1}')"},
        {"script end", "text/html", "</script><script>alert(1)</script>", 0, "tag_6",
         "sx_bridge.onMessageFromTransport('view_local', '{\t\"path\" : \"/page/answers\",\t\"method\" : \"POST\",\t\"data\" : \"</script><script>alert(1)</script>\",\t\"errorCode\" : 0,\t\"responsePath\" : \"\",\t\"consumer\" : \"sx_api\",\t\"tag\" : \"tag_6\",\t\"mimeType\" : \"text/html\",\t\"mwId\" : -1}')"},
        {"broken utf-8", "text/plain", "\xFF\xFE z \xE2\x80", 0, "tag_7",
         "sx_bridge.onMessageFromTransport('view_local', '{\t\"path\" : \"/page/answers\",\t\"method\" : \"POST\",\t\"data\" : \"\xFF\xFE z \xE2\x80\",\t\"errorCode\" : 0,\t\"responsePath\" : \"\",\t\"consumer\" : \"sx_api\",\t\"tag\" : \"tag_7\",\t\"mimeType\" : \"text/plain\",\t\"mwId\" : -1}')"},
        {"json", "application/json", "{\"a\":\"\xE2\x80\xA8\",\"b\":[1,2]}", 0, "tag_8",
         "sx_bridge.onMessageFromTransport('view_local', '{\t\"path\" : \"/page/answers\",\t\"method\" : \"POST\",\t\"data\" : \"{\\\\\"a\\\\\":\\\\\"\\u2028\\\\\",\\\\\"b\\\\\":[1,2]}\",\t\"errorCode\" : 0,\t\"responsePath\" : \"\",\t\"consumer\" : \"sx_api\",\t\"tag\" : \"tag_8\",\t\"mimeType\" : \"application/json\",\t\"mwId\" : -1}')"},
        {"untyped", nullptr, "x", 0, "tag_9",
         "sx_bridge.onMessageFromTransport('view_local', '{\t\"path\" : \"/page/answers\",\t\"method\" : \"POST\",\t\"data\" : null,\t\"errorCode\" : 0,\t\"responsePath\" : \"\",\t\"consumer\" : \"sx_api\",\t\"tag\" : \"tag_9\",\t\"mimeType\" : \"\",\t\"mwId\" : -1,\t\"fastLane\" : {\t\t\"ownerId\" : \"fl-local\",\t\t\"entryId\" : 1,\t\t\"written\" : true,\t\t\"complete\" : true,\t\t\"mimeType\" : \"\"\t}}', 'x')"},
        {"empty", "text/plain", "", 0, "tag_10",
         "sx_bridge.onMessageFromTransport('view_local', '{\t\"path\" : \"/page/answers\",\t\"method\" : \"POST\",\t\"data\" : \"\",\t\"errorCode\" : 0,\t\"responsePath\" : \"\",\t\"consumer\" : \"sx_api\",\t\"tag\" : \"tag_10\",\t\"mimeType\" : \"text/plain\",\t\"mwId\" : -1}')"},
        {"error with reason", "text/plain", "{\"message\":\"no 'such' thing\"}", 404, "tag_11",
         "sx_bridge.onMessageFromTransport('view_local', '{\t\"path\" : \"/page/answers\",\t\"method\" : \"POST\",\t\"data\" : \"{\\\\\"message\\\\\":\\\\\"no \\'such\\' thing\\\\\"}\",\t\"errorCode\" : 404,\t\"responsePath\" : \"\",\t\"consumer\" : \"sx_api\",\t\"tag\" : \"tag_11\",\t\"mimeType\" : \"text/plain\",\t\"mwId\" : -1}')"},
        {"error", nullptr, "", 500, "tag_12",
         "sx_bridge.onMessageFromTransport('view_local', '{\t\"path\" : \"/page/answers\",\t\"method\" : \"POST\",\t\"data\" : null,\t\"errorCode\" : 500,\t\"responsePath\" : \"\",\t\"consumer\" : \"sx_api\",\t\"tag\" : \"tag_12\",\t\"mimeType\" : \"\",\t\"mwId\" : -1}')"},
        {"tag from the page", "text/plain", "ok", 0, "t'</script>\\\n\xE2\x80\xA8",
         "sx_bridge.onMessageFromTransport('view_local', '{\t\"path\" : \"/page/answers\",\t\"method\" : \"POST\",\t\"data\" : \"ok\",\t\"errorCode\" : 0,\t\"responsePath\" : \"\",\t\"consumer\" : \"sx_api\",\t\"tag\" : \"t\\'</script>\\\\\\\\\\\\n\\u2028\",\t\"mimeType\" : \"text/plain\",\t\"mwId\" : -1}')"},
    };
    for (const auto& answer : answers) {
        // Leaves only this row's call in the record, so the count below must be exactly 1.
        runner->clear();
        {
            // The inner block releases the test's references to handler and writer before anything
            // is checked, so an answer that is sent only when the writer goes away is already out.
            // The path and tag given here become those of the answering message.
            RefPtr<SX_2_3::SxResponseHandler> handler(new SX_2_3::SxResponseHandler(
                root->getRootHolder(), "view", "/page/answers", answer.tag));
            // The lane is handed over for bodies that do not fit into the message. The "untyped"
            // row gets entry 1, which shows that the rows before it put nothing there.
            RefPtr<SX_2_3::SxResponseWriter> writer(new SX_2_3::SxResponseWriter(handler, lane));
            // Null means that no type is set at all, which differs from setting an empty one and
            // is what the "untyped" and "error" rows need.
            if (answer.mimeType != nullptr) {
                writer->setMimeType(answer.mimeType);
            }
            // The length is passed explicitly, so the zero byte in the "controls" row does not cut
            // the body short.
            writer->addToMessage(answer.body.data(), answer.body.size());
            // Set for every row, with 0 standing for success. The body written before it is kept,
            // as the 404 row shows.
            writer->setError(answer.error);
        }
        ASSERT_EQ(runner->count(), 1u) << answer.name;
        // The full comparison also fixes the order of the members and the tabs between them, so a
        // change in how messages are written shows up here.
        EXPECT_EQ(runner->last(), answer.expected) << answer.name;
    }
}
