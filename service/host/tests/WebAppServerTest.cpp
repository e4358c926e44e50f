/*
 * Drives a WebAppServer from outside, through raw HTTP requests, a WebSocket client and direct
 * in-process requests, and checks the replies against exact text. The fixture builds a document
 * root on disk first, then initializes the server, adds the "hello" node and starts it; the tests
 * ask the running server for its ports. Events take two ways out, WebSocket frames and a
 * RemoteEventTarget, and the queue tests follow them through both. Two tests do without the
 * fixture: one needs no running web servers, the other needs a start that fails.
 */
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/json/Serializable.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequest.h"
#include "service/host/ContentResource.h"
#include "service/host/HttpServer.h"
#include "service/host/WebAppServer.h"
#include "service/host/WebsocketServer.h"
#include "testing/RawTcpClient.h"
#include "testing/TestRoot.h"
#include "testing/WebSocketTestClient.h"

namespace {

using ZT::WebAppServer;
using ZT::test::RawTcpClient;
using ZT::test::TestRoot;
using ZT::test::WebSocketTestClient;

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// caller goes on. A failed open is not reported here; it shows up later as a wrong reply.
void writeContentFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The web application server with both web servers on ports of the system's choosing, a
// document root of its own and one node "hello" beside "content" and "websocket".
class TestWebAppServer : public WebAppServer {
  public:
    // The switches are set in the constructor, so they hold before initialize() is called. With
    // webServers false the object can queue events without being started.
    TestWebAppServer(const std::string& root, bool webServers)
        : WebAppServer(0, 0, false), _root(root) {
        setHttpEnabled(webServers);
        setWebSocketEnabled(webServers);
    }
    // Points "/content" at the folder the test filled, so the files served are those written in
    // SetUp().
    std::string getHtmlContentPath() override { return _root; }
    using WebAppServer::setWebClientsReady;

  private:
    std::string _root;
};

// Records what the remote target was given.
class RecordingTarget : public WebAppServer::RemoteEventTarget {
  public:
    // The text overload keeps the payload, while the two object overloads write the word "object"
    // instead. A recorded line thus shows which overload the server called.
    void dispatchEvent(const std::string& event, const std::string& json) override {
        record(event + " " + json);
    }
    void dispatchEvent(const std::string& event, const Serializable&) override {
        record(event + " object");
    }
    void dispatchEvent(const std::string& event, const Serializable&, int32_t target) override {
        record(event + " object to " + std::to_string(target));
    }
    // Returns a copy made under the lock, so a test can index the result while the server goes on
    // recording. Two calls are two separate snapshots.
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _seen;
    }

  private:
    void record(const std::string& line) {
        std::lock_guard<std::mutex> lock(_mutex);
        _seen.push_back(line);
    }
    // Guards _seen, which may be written on one thread and read on another.
    std::mutex _mutex;
    std::vector<std::string> _seen;
};

// Each test gets a new fixture object, so a new root and a new server. A fatal failure in SetUp()
// skips the test body, but TearDown() still runs.
class WebAppServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = TestRoot::makeFolder("html");
        ::mkdir((root + "/app").c_str(), 0755);
        writeContentFile(root + "/app/index.html", "<p>page</p>");
        writeContentFile(root + "/style.css", "p{}");
        const std::string outside = TestRoot::makeFolder("outside");
        writeContentFile(outside + "/secret.txt", "secret");
        // One link leads out of the root and must not be served. The other has a relative target,
        // which is resolved from the link's own folder, so inside.html ends at app/index.html
        // within the root.
        ASSERT_EQ(::symlink((outside + "/secret.txt").c_str(), (root + "/escape.txt").c_str()), 0);
        ASSERT_EQ(::symlink("app/index.html", (root + "/inside.html").c_str()), 0);

        server = std::make_unique<TestWebAppServer>(root, true);
        ASSERT_EQ(server->initialize(), 0);
        // The node is added before start(), so it is in place when the first request comes in.
        RefPtr<ZT::BasicServerHandlerPart> hello(new ZT::BasicServerHandlerPart("hello"));
        hello->setPostHandler([](const RefPtr<ZT::ServerRequest>& request) -> int16_t {
            request->respond(std::string(R"({"hello":"web"})"));
            return 0;
        });
        // Writes a body and then an error on purpose: the direct request test checks that the
        // error wins over the text already written.
        hello->setGetHandler([](const RefPtr<ZT::ServerRequest>& request) -> int16_t {
            request->respond(std::string("ignored"));
            request->getMessageWriter()->setError(401);
            return 401;
        });
        server->addHandler(hello);
        ASSERT_EQ(server->start(), 0);
        // Port 0 was asked for, so the real ports are known only after start().
        // kPortWithoutHttpServer is what getHttpPort() gives when the HTTP server did not come up.
        ASSERT_NE(server->getHttpPort(), WebAppServer::kPortWithoutHttpServer);
        ASSERT_NE(server->getWebSocketPort(), 0);
    }

    void TearDown() override {
        // The server goes first, while the job manager it may still use exists; the other order
        // would take the manager away under a live server.
        server.reset();
        ZT::JobManager::getInstance().shutDownAndDestroy();
    }

    // Opens a new connection for each call and puts the target into the request line as it stands,
    // so "..", "%2e" and a query reach the server unchanged. A POST sent this way has no body.
    std::string http(const std::string& method, const std::string& target) {
        RawTcpClient client("::1", server->getHttpPort());
        return client.exchange(method + " " + target + " HTTP/1.0\r\nHost: localhost\r\n\r\n");
    }

    std::string root;
    std::unique_ptr<TestWebAppServer> server;
};

// Without a line end in the reply, find() gives npos and the whole text is returned, so an empty
// reply yields an empty string and fails the comparison.
std::string statusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

TEST_F(WebAppServerTest, ServesContentOnlyFromInsideTheRoot) {
    struct Case {
        const char* target;
        const char* status;
        const char* type;  // null: not checked
        const char* body;
    };
    // The query after style.css must not take part in the file lookup. A folder, with or without a
    // final slash, is answered like a missing file. "%2e%2e" is an encoded "..": from app the
    // first step leads to the root and the second above it, so the check has to hold after
    // decoding too.
    const Case cases[] = {
        {"/content/app/index.html", "HTTP/1.0 200 OK", "Content-Type: text/html", "<p>page</p>"},
        {"/content/style.css?v=2", "HTTP/1.0 200 OK", "Content-Type: text/css", "p{}"},
        {"/content/inside.html", "HTTP/1.0 200 OK", "Content-Type: text/html", "<p>page</p>"},
        {"/content", "HTTP/1.0 404 Not Found", nullptr, nullptr},
        {"/content/", "HTTP/1.0 404 Not Found", nullptr, nullptr},
        {"/content/app", "HTTP/1.0 404 Not Found", nullptr, nullptr},
        {"/content/../etc/passwd", "HTTP/1.0 404 Not Found", nullptr, nullptr},
        {"/content/app/%2e%2e/%2e%2e/outside/secret.txt", "HTTP/1.0 404 Not Found", nullptr,
         nullptr},
        {"/content/escape.txt", "HTTP/1.0 404 Not Found", nullptr, nullptr},
        {"/content/missing.html", "HTTP/1.0 404 Not Found", nullptr, nullptr},
    };
    for (const Case& each : cases) {
        const std::string reply = http("GET", each.target);
        EXPECT_EQ(statusLine(reply), each.status) << each.target;
        if (each.type != nullptr) {
            EXPECT_NE(reply.find(each.type), std::string::npos) << each.target;
            EXPECT_NE(reply.find("Cache-Control: max-age=86400"), std::string::npos) << each.target;
            // Compares just the tail of the reply, as long as the expected body, so the headers
            // need no parsing: for "p{}" these are the last three characters.
            EXPECT_EQ(reply.substr(reply.size() - std::string(each.body).size()), each.body);
        }
    }
    // The same path gives 200 for GET, so the 404 here comes from the method alone.
    EXPECT_EQ(statusLine(http("POST", "/content/app/index.html")), "HTTP/1.0 404 Not Found");
}

TEST_F(WebAppServerTest, IssuesWebSocketNumbers) {
    // The order matters: the first POST to this server must give 1000 and the next one 1001. The
    // spaces around the colon belong to the expected text.
    for (const char* expected : {R"("websocketId" : 1000)", R"("websocketId" : 1001)"}) {
        const std::string reply = http("POST", "/websocket");
        EXPECT_EQ(statusLine(reply), "HTTP/1.0 200 OK");
        EXPECT_NE(reply.find(expected), std::string::npos) << reply;
    }
    EXPECT_EQ(statusLine(http("GET", "/websocket")), "HTTP/1.0 404 Not Found");
}

TEST_F(WebAppServerTest, RoutesWebSocketRequestsThroughTheTree) {
    WebSocketTestClient page(server->getWebSocketPort());
    ASSERT_TRUE(page.connected());
    // Action 3 is a POST, so this runs the post handler of "hello". Its JSON text appears
    // unchanged as the one element of "params", and the tag comes back so that the page can match
    // the reply to its request.
    ASSERT_TRUE(page.sendText(R"({"path": "/hello", "mthd": 3, "tag": "t1"})"));
    std::string frame;
    ASSERT_TRUE(page.read(frame));
    EXPECT_EQ(frame,
              R"( { "ztf_rpc" : "1.0", "method" : "ztf.ws.reply", "status" : 0, "tag" : "t1", )"
              R"("params" : [{"hello":"web"} ] } )");
    // A path without a node still gets a reply with its tag, but with status 1 and null in place
    // of a body.
    ASSERT_TRUE(page.sendText(R"({"path": "/nothing/here", "tag": "t2"})"));
    ASSERT_TRUE(page.read(frame));
    EXPECT_NE(frame.find(R"("status": 1, "tag" : "t2", "params" : [null ])"), std::string::npos);
}

TEST_F(WebAppServerTest, QueuesEventsUntilAWebClientConnects) {
    // Must come before the first event, since it is what makes the server hold events back for the
    // target.
    server->setWebClientsReady(false);
    RecordingTarget target;
    server->setRemoteEventDispatcher(&target);
    WebSocketTestClient page(server->getWebSocketPort());
    ASSERT_TRUE(page.connected());
    // The server's own thread records the open connection after the handshake.
    for (int i = 0; i < 1000 && !server->getWebSocketServer()->getWriterForFirstConnection(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(server->getWebSocketServer()->getWriterForFirstConnection());

    // Before the first web client: WebSocket pages get events at once, the target not yet.
    server->performClientRPC("zt.first", nullptr);
    server->performClientRPC_s("zt.second", R"({"n": 2})");
    // Text that does not parse is neither sent nor queued: the queue holds two events afterwards,
    // not three.
    server->performClientRPC_s("zt.dropped", "not json");
    std::string frame;
    ASSERT_TRUE(page.read(frame));
    EXPECT_NE(frame.find(R"("method" : "zt.first")"), std::string::npos) << frame;
    ASSERT_TRUE(page.read(frame));
    EXPECT_NE(frame.find(R"("method" : "zt.second")"), std::string::npos) << frame;
    EXPECT_TRUE(target.seen().empty());
    ASSERT_EQ(server->getPendingEvents().size(), 2u);

    // Empties the queue into the target and the broadcaster. The page therefore sees both events
    // twice, four frames in all, while the target sees them once.
    server->webClientsConnected();
    EXPECT_TRUE(server->getPendingEvents().empty());
    ASSERT_EQ(target.seen().size(), 2u);
    // Only the name and the space after it are compared: "zt.first " has 9 characters and
    // "zt.second " has 10. The payload is left open.
    EXPECT_EQ(target.seen()[0].substr(0, 9), "zt.first ");
    EXPECT_EQ(target.seen()[1].substr(0, 10), "zt.second ");
    // The queued ones reach the page again through the broadcaster, in order.
    ASSERT_TRUE(page.read(frame));
    EXPECT_NE(frame.find(R"("method" : "zt.first")"), std::string::npos) << frame;
    ASSERT_TRUE(page.read(frame));
    EXPECT_NE(frame.find(R"("method" : "zt.second")"), std::string::npos) << frame;

    // With clients connected the event goes straight to the target. The number as third argument
    // selects the overload that names a single receiver.
    server->dispatchEvent("zt.third", SerializableJsonObject().int32("n", 3), 1234);
    EXPECT_EQ(target.seen().back(), "zt.third object to 1234");
    // The target lives on this test's stack and the server lives until TearDown(), so the pointer
    // has to be taken back before the test returns.
    server->setRemoteEventDispatcher(nullptr);
}

TEST(WebAppServerEvents, PendingEventsAreCappedOldestFirst) {
    TestWebAppServer server(TestRoot::makeFolder("html"), false);
    server.setWebClientsReady(false);
    const size_t extra = 5;
    // Sends five events more than fit, e0 onwards. The oldest five, e0 to e4, are pushed out, so
    // the queue starts at e5 and ends with the last one sent.
    for (size_t i = 0; i < WebAppServer::kMaxPendingEvents + extra; ++i) {
        server.dispatchEvent("e" + std::to_string(i), SerializableJsonObject());
    }
    const auto pending = server.getPendingEvents();
    ASSERT_EQ(pending.size(), WebAppServer::kMaxPendingEvents);
    EXPECT_EQ(pending.front().first, "e" + std::to_string(extra));
    EXPECT_EQ(pending.back().first,
              "e" + std::to_string(WebAppServer::kMaxPendingEvents + extra - 1));
    // Without a WebSocket server or a target, connecting only stops the queueing.
    server.webClientsConnected();
    // There is nobody to hand the events to, so the queue keeps what it had.
    EXPECT_EQ(server.getPendingEvents().size(), WebAppServer::kMaxPendingEvents);
    server.dispatchEvent("after", SerializableJsonObject());
    EXPECT_EQ(server.getPendingEvents().size(), WebAppServer::kMaxPendingEvents);
}

// Records the one reply of a direct request.
class RecordingResponse : public WebAppServer::DirectResponseTarget {
  public:
    // Bodies and errors go into one list with a prefix each, so a second reply of either kind
    // would change the count.
    void onResponse(const std::string& body) override { replies.push_back("body " + body); }
    void onError(int32_t code) override { replies.push_back("error " + std::to_string(code)); }
    std::vector<std::string> replies;
};

TEST_F(WebAppServerTest, DirectRequestsDeliverExactlyOneReply) {
    struct Case {
        const char* path;
        int32_t action;
        const char* reply;
    };
    const Case cases[] = {
        {"/hello", ZT::eServerRequestPost, R"(body {"hello":"web"})"},
        // The handler wrote a body and then set 401: only the code arrives.
        {"/hello", ZT::eServerRequestGet, "error 401"},
        {"/nothing", ZT::eServerRequestGet, "error 404"},
    };
    for (const Case& each : cases) {
        // A new target for each case keeps the count at one. The replies are read as soon as
        // handleDirectRequest() returns, so the reply must have been delivered by then.
        auto target = std::make_shared<RecordingResponse>();
        server->handleDirectRequest(each.path, "", target, each.action);
        ASSERT_EQ(target->replies.size(), 1u) << each.path;
        EXPECT_EQ(target->replies[0], each.reply);
    }
}

TEST(WebAppServerStart, ReportsAWebServerThatCannotListen) {
    ZT::HttpServer taken(true);  // every address: neither "::1" nor "127.0.0.1" is free
    taken.setPort(0);
    ASSERT_TRUE(taken.start());

    class OnTakenPort : public TestWebAppServer {
      public:
        // Sets the port after the base constructor has chosen 0 and before initialize() is called.
        // The second 0 leaves the WebSocket port to the system.
        OnTakenPort(uint16_t port) : TestWebAppServer(TestRoot::makeFolder("html"), true) {
            setPorts(port, 0);
        }
    } server(taken.getPort());
    // A taken port is no error yet at this point; it is start() that tries to listen and reports
    // the failure.
    ASSERT_EQ(server.initialize(), 0);
    EXPECT_EQ(server.start(), WebAppServer::kWebServerFailed);
    EXPECT_EQ(server.getHttpPort(), WebAppServer::kPortWithoutHttpServer);
}

}  // namespace
