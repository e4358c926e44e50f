#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "messaging/ServerListener.h"
#include "service/host/WebsocketServer.h"
#include "testing/RawTcpClient.h"
#include "testing/WebSocketTestClient.h"

namespace {

using ZT::ServerRequest;
using ZT::WebsocketServer;
using ZT::WebsocketServerRequest;
using ZT::WebsocketWriter;
using ZT::test::WebSocketTestClient;

// Answers "/tessel/v1/handshake" with a small JSON body and everything else with 404, and
// remembers the action of the last request.
class TreeStandIn : public ZT::ServerListener {
  public:
    // Records the request before answering it, so a test that has read the reply finds the new
    // values. The lock ends with the inner block and is not held while the reply is written.
    int16_t handleClientRequest(const RefPtr<ServerRequest>& request) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lastAction = request->getAction();
            lastContent = request->getContent();
        }
        ZT::Url url = request->getUrl();
        if (url.getPath() == "/tessel/v1/handshake") {
            request->respond(std::string(R"({"svrVersion":[2024,0,0]})"));
            return 0;
        }
        request->getMessageWriter()->setError(404);
        return 404;
    }
    // Guards lastAction and lastContent, which the handler writes and the test reads on another
    // thread.
    std::mutex mutex;
    // The start value -1 differs from the actions the tests expect, so it cannot pass for a
    // recorded request.
    int lastAction = -1;
    std::string lastContent;
};

class WebsocketServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.setPort(0);
        // The listener is set before start(), so the first request already finds it.
        server.setServerListener(&tree);
        ASSERT_TRUE(server.start());
        ASSERT_NE(server.getPort(), 0);
    }

    // Uses EXPECT because the ASSERT macros return without a value and so do not compile in a
    // function that returns one. The caller owns the client and can close it at a moment of its
    // choosing.
    std::unique_ptr<WebSocketTestClient> connect() {
        auto client = std::make_unique<WebSocketTestClient>(server.getPort());
        EXPECT_TRUE(client->connected());
        return client;
    }

    // Polls until the condition holds (the server sees opens and closes on its own thread).
    static bool eventually(const std::function<bool()>& condition) {
        // Gives up after 1000 rounds of 5 ms, about 5 seconds, so a condition that does not come
        // true fails the test instead of hanging it.
        for (int i = 0; i < 1000; ++i) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Declared before the server and so destroyed after it: the server holds a pointer to the tree
    // and must not outlive it.
    TreeStandIn tree;
    WebsocketServer server{false};
};

// Whole frames are compared with this text, so the spaces count as much as the values.
const std::string kWebsocketHandshakeReply =
    R"( { "ztf_rpc" : "1.0", "method" : "ztf.ws.reply", "status" : 0, "tag" : "t1", )"
    R"("params" : [{"svrVersion":[2024,0,0]} ] } )";

TEST_F(WebsocketServerTest, AnswersARequestWithOneEnvelope) {
    auto client = connect();
    ASSERT_TRUE(client->sendText(R"({"path": "/tessel/v1/handshake", "tag": "t1"})"));
    std::string frame;
    // Starts as true so that the check below proves that read() has set it to false.
    bool binary = true;
    ASSERT_TRUE(client->read(frame, &binary));
    EXPECT_FALSE(binary);
    EXPECT_EQ(frame, kWebsocketHandshakeReply);

    // Without a tag in the request the reply carries an empty one. The listener's 404 does not
    // appear in the frame; it becomes status 1.
    ASSERT_TRUE(client->sendText(R"({"path": "/tessel/v1/nothing"})"));
    ASSERT_TRUE(client->read(frame));
    EXPECT_EQ(frame, R"( { "ztf_rpc" : "1.0", "method" : "ztf.ws.reply", "status": 1, "tag" : "", )"
                     R"("params" : [null ] } )");
}

TEST_F(WebsocketServerTest, IgnoresMessagesItCannotRead) {
    auto client = connect();
    // Covers text that is no JSON, JSON that is no object, a missing or non-string path, and
    // attaches without a usable id: 1e300 is a valid number but fits no integer type.
    for (const char* ignored : {"not json", "[1, 2]", R"({"body": "no path"})", R"({"path": 7})",
                                R"({"attach": {"client": "no id"}})",
                                R"({"attach": {"websocketId": 1e300}})", R"({"attach": 5})"}) {
        ASSERT_TRUE(client->sendText(ignored));
    }
    // Frames on one connection come in order: the first one is the reply to this request.
    ASSERT_TRUE(client->sendText(R"({"path": "/tessel/v1/handshake", "tag": "t1"})"));
    std::string frame;
    ASSERT_TRUE(client->read(frame));
    EXPECT_EQ(frame, kWebsocketHandshakeReply);
}

TEST_F(WebsocketServerTest, ReadsTheActionAndBody) {
    // Without "mthd" the action is 1. A fraction is cut off, not rounded, so 4.9 gives 4, and a
    // value that is no number gives 0. Even the request with action 0 reaches the listener and is
    // answered.
    const std::pair<const char*, int> cases[] = {
        {R"({"path": "/x"})", 1},
        {R"({"path": "/x", "mthd": 3, "body": "{\"a\":1}"})", 3},
        {R"({"path": "/x", "mthd": 4.9})", 4},
        {R"({"path": "/x", "mthd": "POST"})", 0},
    };
    auto client = connect();
    for (const auto& each : cases) {
        ASSERT_TRUE(client->sendText(each.first));
        std::string frame;
        ASSERT_TRUE(client->read(frame));
        // Taken after the reply was read, so the values belong to this request. The lock is
        // released at the end of each round, which lets the handler record the next one.
        std::lock_guard<std::mutex> lock(tree.mutex);
        EXPECT_EQ(tree.lastAction, each.second) << each.first;
    }
    std::lock_guard<std::mutex> lock(tree.mutex);
    // The second case had a body but the last one had none, so this shows that content does not
    // carry over from one request to the next.
    EXPECT_EQ(tree.lastContent, "");
}

TEST_F(WebsocketServerTest, AttachTable) {
    auto first = connect();
    ASSERT_TRUE(first->sendText(R"({"attach": {"websocketId": 1000, "client": "page"}})"));
    // An attach gets no reply, so the only sign that it was handled is the entry in the table.
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(server.getWriterForClient(1000)); }));

    RefPtr<ZT::MessageWriter> writer = server.getWriterForClient(1000);
    // The method name decides the form of the frame: with it the text is wrapped in an envelope,
    // without it the text goes out raw, as the second page sees below.
    writer->setRpcMethod("zt.bezel");
    writer->addToMessage(std::string("{}"));
    std::string frame;
    ASSERT_TRUE(first->read(frame));
    EXPECT_NE(frame.find(R"("method" : "zt.bezel")"), std::string::npos) << frame;

    // A second page takes the id over; when the first closes, the entry under the id goes.
    auto second = connect();
    ASSERT_TRUE(second->sendText(R"({"attach": {"websocketId": 1000}})"));
    // The id already had a writer, so polling for one would prove nothing here. Messages on one
    // connection are handled in order, so the reply to this request shows that the attach before
    // it is done.
    ASSERT_TRUE(second->sendText(R"({"path": "/tessel/v1/handshake", "tag": "t1"})"));
    ASSERT_TRUE(second->read(frame));  // the attach was handled before this reply
    // A new writer for the same id now leads to the second page. No method was set on it, so the
    // text arrives as a binary frame without an envelope.
    server.getWriterForClient(1000)->addToMessage(std::string("raw"));
    bool binary = false;
    ASSERT_TRUE(second->read(frame, &binary));
    EXPECT_TRUE(binary);
    EXPECT_EQ(frame, "raw");

    first->close();
    // The close is noticed on the server's thread, hence the polling. An id that was not attached,
    // such as 42, gives an empty pointer.
    EXPECT_TRUE(eventually([&] { return !server.getWriterForClient(1000); }));
    EXPECT_FALSE(server.getWriterForClient(42));
}

TEST_F(WebsocketServerTest, EscapesMethodAndTag) {
    auto client = connect();
    // The JSON escapes stand for a quote, a backslash and a line break. The server decodes them on
    // reading and has to escape them again in the reply, or the frame would not parse.
    ASSERT_TRUE(client->sendText(R"({"path": "/tessel/v1/handshake", "tag": "a\"b\\c\n"})"));
    std::string frame;
    ASSERT_TRUE(client->read(frame));
    rapidjson::Document document;
    ASSERT_FALSE(document.Parse(frame.c_str()).HasParseError()) << frame;
    EXPECT_STREQ(document["tag"].GetString(), "a\"b\\c\n");

    const std::string body = "{}";
    // Calls the builder without a connection. The method m" must come out as m\" while the body is
    // inserted as it is, since it is JSON already.
    EXPECT_EQ(
        WebsocketWriter::BuildEnvelope("m\"", "t", &body),
        R"( { "ztf_rpc" : "1.0", "method" : "m\"", "status" : 0, "tag" : "t", "params" : [{} ] } )");
}

TEST_F(WebsocketServerTest, BroadcastReachesTheOthersAfterOneClosed) {
    auto a = connect();
    auto b = connect();
    auto c = connect();
    // A reply on a connection means the server has recorded it as open.
    for (WebSocketTestClient* client : {a.get(), b.get(), c.get()}) {
        std::string reply;
        ASSERT_TRUE(client->sendText(R"({"path": "/tessel/v1/handshake", "tag": "t1"})"));
        ASSERT_TRUE(client->read(reply));
    }
    // The client in the middle goes away, so the broadcast has to get past a closed connection to
    // reach the one opened after it.
    b->close();
    b.reset();

    RefPtr<ZT::MessageWriter> broadcaster = server.getBroadcaster();
    broadcaster->setRpcMethod("zt.event");
    // Each call on the broadcaster sends one frame to each open connection, so both remaining
    // clients read two: the body first, then the error, where 500 shows up as status 1.
    broadcaster->addToMessage(std::string("{\"n\":1}"));
    broadcaster->setError(500);
    for (WebSocketTestClient* client : {a.get(), c.get()}) {
        std::string frame;
        ASSERT_TRUE(client->read(frame));
        EXPECT_NE(frame.find(R"("params" : [{"n":1} ])"), std::string::npos) << frame;
        ASSERT_TRUE(client->read(frame));
        EXPECT_NE(frame.find(R"("status": 1)"), std::string::npos) << frame;
    }
}

TEST_F(WebsocketServerTest, RawFramesWithoutAMethod) {
    auto client = connect();
    ASSERT_TRUE(
        eventually([&] { return static_cast<bool>(server.getWriterForFirstConnection()); }));
    RefPtr<ZT::MessageWriter> writer = server.getWriterForFirstConnection();
    writer->addToMessage(std::string(""));  // nothing is sent for an empty text
    // Without a method an error is the bare text "null" in a binary frame. Reading it as the first
    // frame also proves that the empty text before it sent nothing.
    writer->setError(400);
    std::string frame;
    bool binary = false;
    ASSERT_TRUE(client->read(frame, &binary));
    EXPECT_TRUE(binary);
    EXPECT_EQ(frame, "null");
    ZT::ResponderChannelAttribs attributes;
    writer->getChannelAttributes(attributes);
    EXPECT_EQ(attributes.channelKind, "websocket");
}

TEST_F(WebsocketServerTest, RefusesAForeignHost) {
    // The second argument is the host name the client gives in its handshake; the connection
    // itself still goes to the local server.
    WebSocketTestClient foreign(server.getPort(), "evil.example");
    EXPECT_FALSE(foreign.connected());
    ZT::test::RawTcpClient raw("127.0.0.1", server.getPort());
    // Sends the handshake by hand to see the status, which the client class does not show here.
    // The upgrade headers are all present, so it is the Host line that leads to the 400.
    const std::string answer = raw.exchange(
        "GET / HTTP/1.1\r\nHost: evil.example\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << answer;
    // A local address followed by the server's own port is accepted, so the port is no reason to
    // refuse.
    WebSocketTestClient local(server.getPort(), "127.0.0.1:" + std::to_string(server.getPort()));
    EXPECT_TRUE(local.connected());
}

TEST(WebsocketServerLifecycle, ReportsAFailedListenAndOutlivesItsWriters) {
    // Declared outside the block so that it is still there after the server has been destroyed.
    RefPtr<ZT::MessageWriter> writer;
    {
        WebsocketServer first(false);
        first.setPort(0);
        ASSERT_TRUE(first.start());
        ZT::ServerHostInfo info;
        ASSERT_TRUE(first.getServerHostInfo(info));
        EXPECT_EQ(first.getServerBaseUrl(), "ws://localhost:" + std::to_string(first.getPort()));

        WebsocketServer second(false);
        // The first server is still listening on this port, so start() has to return false.
        second.setPort(first.getPort());
        EXPECT_FALSE(second.start());

        writer = first.getBroadcaster();
        EXPECT_TRUE(writer->isValid());
    }
    // The writer does not keep the server alive. It turns invalid once the server is gone, and
    // writing to it must remain possible.
    EXPECT_FALSE(writer->isValid());
    writer->addToMessage(std::string("{}"));  // goes nowhere
}

TEST(WebsocketServerRequestBuilder, BuildsRequestsAndAttaches) {
    // The URL is the base followed by the path from the message, and "mthd" 3 becomes the POST
    // action.
    RefPtr<WebsocketServerRequest> request = WebsocketServerRequest::CreateFromMessage(
        R"({"path": "/tessel/v1/system/info", "tag": "x", "body": "b", "mthd": 3})",
        "ws://localhost:9002");
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->isAttach());
    EXPECT_EQ(request->getUrl().getUrlString(), "ws://localhost:9002/tessel/v1/system/info");
    EXPECT_EQ(request->getTag(), "x");
    EXPECT_EQ(request->getContent(), "b");
    EXPECT_EQ(request->getAction(), ZT::eServerRequestPost);

    // The id is cut to a whole number, 1001.7 to 1001. A client that is no string counts as empty
    // and does not spoil the attach, whereas an unusable id does.
    RefPtr<WebsocketServerRequest> attach = WebsocketServerRequest::CreateFromMessage(
        R"({"attach": {"websocketId": 1001.7, "client": 5}})", "ws://localhost:9002");
    ASSERT_TRUE(attach);
    EXPECT_TRUE(attach->isAttach());
    EXPECT_EQ(attach->getWebsocketId(), 1001);
    EXPECT_EQ(attach->getClient(), "");
}

}  // namespace
