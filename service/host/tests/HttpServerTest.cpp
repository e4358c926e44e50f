/*
 * Drives the HTTP server over real loopback connections and compares the raw text that comes back.
 * A test installs a handler in TestListener, the server calls the listener on a thread of its own,
 * and the handler answers through the request's message writer. What arrived is copied into Seen,
 * and the listener's mutex guards that copy, the handler and the count, because test and server
 * threads both use them. A few tests check stock pages, host names and the parser directly,
 * without a connection.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "messaging/ServerListener.h"
#include "service/host/HttpRequestParser.h"
#include "service/host/HttpResponseWriter.h"
#include "service/host/HttpServer.h"
#include "service/host/HttpServerRequest.h"
#include "testing/RawTcpClient.h"

namespace {

using ZT::HttpResponseWriter;
using ZT::HttpServer;

using ZT::ServerRequest;
using ZT::test::RawTcpClient;

// What a request carried; the request itself is not kept, since it holds its writer (and with
// it the reply) until it goes.
struct Seen {
    // None of the methods tested here has this number, so reading it before a request has arrived
    // shows up as a mismatch.
    int action = -1;
    std::string url;
    std::string content;
    std::map<std::string, std::string> headers;
    std::string text;  // as written for diagnostics
};

// Hands every request to the handler the test set and remembers what the last one carried.
class TestListener : public ZT::ServerListener {
  public:
    using Handler = std::function<void(const RefPtr<ServerRequest>&)>;

    // The copy and the count are updated before the handler runs, and so before it can reply. A
    // client that has read its answer therefore finds its own request in last and count.
    int16_t handleClientRequest(const RefPtr<ServerRequest>& request) override {
        // The local copy lets the handler run after the lock is released. A slow or throwing
        // handler then does not hold up the test thread, which may even install another one
        // meanwhile.
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex);
            last.action = request->getAction();
            last.url = request->getUrl().getUrlString();
            last.content = request->getContent();
            last.headers = request->getHeaders();
            // For any other kind of request the cast gives null, and the text of the previous
            // request stays in place.
            if (auto* http = dynamic_cast<ZT::HttpServerRequest*>(request.get())) {
                std::ostringstream text;
                text << *http;
                last.text = text.str();
            }
            ++count;
            // The local variable hides the member of the same name, hence the explicit this.
            handler = this->handler;
        }
        if (handler) {
            handler(request);
        }
        return 0;
    }

    std::mutex mutex;
    Handler handler;
    Seen last;
    int count = 0;
};

class HttpServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Port 0 asks the system for a free port, so tests do not compete for a fixed one. The
        // number actually used can be read from getPort after start. The listener is set before
        // start, so that the first connection already finds it.
        server.setPort(0);
        server.setServerListener(&listener);
        ASSERT_TRUE(server.start());
        ASSERT_NE(server.getPort(), 0);
    }

    // Opens a new connection for each call, so that nothing left over from an earlier exchange can
    // mix with the answer.
    std::string exchange(const std::string& request, const std::string& address = "::1") {
        RawTcpClient client(address, server.getPort());
        EXPECT_TRUE(client.connected());
        return client.exchange(request);
    }

    // Has to be called before the request that the handler is meant for. The lock is needed
    // because a server thread may be copying the old handler at that moment.
    void handle(TestListener::Handler handler) {
        std::lock_guard<std::mutex> lock(listener.mutex);
        listener.handler = std::move(handler);
    }

    int requestCount() {
        std::lock_guard<std::mutex> lock(listener.mutex);
        return listener.count;
    }

    Seen lastRequest() {
        std::lock_guard<std::mutex> lock(listener.mutex);
        return listener.last;
    }

    // Declared before the server and therefore destroyed after it: the server is given a plain
    // pointer to the listener, which must stay valid as long as the server can call it.
    TestListener listener;
    HttpServer server{false};
};

const char kGet[] = "GET /tessel/v1/system HTTP/1.0\r\nHost: localhost\r\n\r\n";

// The result is compared as a whole, so the order of the headers counts, and an additional header
// in the real answer fails the test.
std::string reply(const std::string& statusLine,
                  const std::vector<std::pair<std::string, std::string>>& headers,
                  const std::string& body) {
    std::string out = statusLine + "\r\n";
    for (const auto& header : headers) {
        out += header.first + ": " + header.second + "\r\n";
    }
    return out + "\r\n" + body;
}

struct ReplyCase {
    const char* name;
    std::function<void(ZT::MessageWriter&)> handler;
    std::string expected;
};

TEST_F(HttpServerTest, RepliesAsTheHandlerWrote) {
    const std::string json = R"({"a":1})";
    const std::string notFound = HttpResponseWriter::StockBody(404);
    // Successful replies carry Cache-Control, with 0 by default and 86400 seconds, one day, when
    // caching is allowed; error replies carry none. An error with content keeps its body and type,
    // as the 400 case shows, while one without content gets the stock page as text/html. The
    // dropped writer case never closes its message: the reply is sent when the writer goes away
    // together with the request.
    const ReplyCase cases[] = {
        {"content without caching",
         [](ZT::MessageWriter& w) {
             w.addToMessage(std::string("hello"));
             w.closeMessage();
         },
         reply("HTTP/1.0 200 OK",
               {{"Content-Length", "5"}, {"Content-Type", "text/html"}, {"Cache-Control", "max-age=0"}},
               "hello")},
        {"content with caching",
         [](ZT::MessageWriter& w) {
             w.setMimeType("text/css");
             w.setShouldAllowCaching(true);
             w.addToMessage(std::string("p{}"));
             w.closeMessage();
         },
         reply("HTTP/1.0 200 OK",
               {{"Content-Length", "3"},
                {"Content-Type", "text/css"},
                {"Cache-Control", "max-age=86400"}},
               "p{}")},
        {"dropped writer still sends 200",
         [](ZT::MessageWriter& w) { w.addToMessage(std::string("late")); },
         reply("HTTP/1.0 200 OK",
               {{"Content-Length", "4"}, {"Content-Type", "text/html"}, {"Cache-Control", "max-age=0"}},
               "late")},
        {"501 becomes the styled 404",
         [](ZT::MessageWriter& w) { w.setError(501); },
         reply("HTTP/1.0 404 Not Found",
               {{"Content-Length", std::to_string(notFound.size())}, {"Content-Type", "text/html"}},
               notFound)},
        {"JSON with 400 keeps its body and type",
         [json](ZT::MessageWriter& w) {
             w.addToMessage(json);
             w.setMimeType("application/json");
             w.setError(400);
         },
         reply("HTTP/1.0 400 Bad Request",
               {{"Content-Length", std::to_string(json.size())}, {"Content-Type", "application/json"}},
               json)},
        {"403 without content gets its stock page",
         [](ZT::MessageWriter& w) { w.setError(403); },
         reply("HTTP/1.0 403 Forbidden",
               {{"Content-Length", std::to_string(HttpResponseWriter::StockBody(403).size())},
                {"Content-Type", "text/html"}},
               HttpResponseWriter::StockBody(403))},
    };
    for (const ReplyCase& each : cases) {
        SCOPED_TRACE(each.name);
        // The listener keeps the lambda beyond this pass of the loop, so it holds a copy of the
        // handler and not a reference.
        auto handler = each.handler;
        handle([handler](const RefPtr<ServerRequest>& request) {
            handler(*request->getMessageWriter());
        });
        EXPECT_EQ(exchange(kGet), each.expected);
    }
}

TEST(HttpResponseWriterPages, StockBodiesAndStatusLines) {
    EXPECT_EQ(HttpResponseWriter::StockBody(400),
              "<html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body>"
              "</html>");
    EXPECT_EQ(HttpResponseWriter::StockBody(204),
              "<html><head><title>No Content</title></head><body><h1>204 Content</h1></body>"
              "</html>");
    // A code without a page of its own falls back to 500, here and in the status line, whereas 200
    // has no stock page at all.
    EXPECT_EQ(HttpResponseWriter::StockBody(418), HttpResponseWriter::StockBody(500));
    EXPECT_EQ(HttpResponseWriter::StockBody(200), "");
    const std::string notFound = HttpResponseWriter::StockBody(404);
    // The page is checked in pieces, so the markup between them can change without breaking the
    // test.
    for (const char* piece : {"<title>Not Found</title>", "#121212", "40px", "12px", "#261822",
                              "#40152A", "#731630", "#CC1E2C", "DIZADODUZAR 404",
                              "The requested resource is unavailable. See the developer ",
                              "<a href=\"/developer\">API</a>", " for help."}) {
        EXPECT_NE(notFound.find(piece), std::string::npos) << piece;
    }
    EXPECT_EQ(HttpResponseWriter::StatusLine(302), "HTTP/1.0 302 Moved Temporarily");
    EXPECT_EQ(HttpResponseWriter::StatusLine(503), "HTTP/1.0 503 Service Unavailable");
    EXPECT_EQ(HttpResponseWriter::StatusLine(418), "HTTP/1.0 500 Internal Server Error");
}

TEST_F(HttpServerTest, BuildsTheRequestFromWhatArrived) {
    handle([](const RefPtr<ServerRequest>& request) { request->respond("ok"); });
    // Sent in pieces, so that names, values and the target arrive split across reads.
    RawTcpClient client("::1", server.getPort());
    const std::string request =
        "PUT /tessel/v1/prefs/client?x=1 HTTP/1.1\r\nHost: localhost\r\nX-Twice: first\r\n"
        "X-Twice: second\r\nzt.peer.uid: 0\r\nZT.Auth.Session_Id: 7\r\nContent-Length: 4\r\n\r\nbody";
    // TCP does not preserve the boundaries of writes; the short pause only makes it likely that
    // the server reads the 7-byte pieces separately. substr shortens the last piece by itself.
    for (size_t at = 0; at < request.size(); at += 7) {
        ASSERT_TRUE(client.write(request.substr(at, 7)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(client.readAll().substr(0, 15), "HTTP/1.0 200 OK");

    const Seen received = lastRequest();
    // PUT becomes the update action, which the diagnostic text below shows as method 4.
    EXPECT_EQ(received.action, ZT::eServerRequestUpdate);
    EXPECT_EQ(received.content, "body");
    // Host was sent without a port, yet the URL contains the port on which the server really
    // listens.
    EXPECT_EQ(received.url, "http://localhost:" + std::to_string(server.getPort()) +
                                "/tessel/v1/prefs/client?x=1");
    // When a header is repeated, the later value replaces the earlier one.
    EXPECT_EQ(received.headers.at("X-Twice"), "second");
    // The transports' own headers are never taken from the wire.
    EXPECT_EQ(received.headers.count("zt.peer.uid"), 0u);
    EXPECT_EQ(received.headers.count("ZT.Auth.Session_Id"), 0u);
    EXPECT_NE(received.text.find(" 1.1 method: 4"), std::string::npos) << received.text;
    EXPECT_NE(received.text.find(" Body: [ body ]"), std::string::npos) << received.text;
}

TEST_F(HttpServerTest, OtherMethodsReachTheListenerWithTheirNumbers) {
    // The plain numbers tie the test to the values of the enumeration, so renumbering it would
    // show here. These requests have no Host header and are accepted all the same.
    const std::pair<const char*, int> cases[] = {
        {"DELETE", 0}, {"GET", 1}, {"HEAD", 2}, {"POST", 3}, {"OPTIONS", 6}};
    for (const auto& each : cases) {
        exchange(std::string(each.first) + " / HTTP/1.0\r\n\r\n");
        EXPECT_EQ(lastRequest().action, each.second) << each.first;
    }
}

TEST_F(HttpServerTest, EndsWithoutReplyWhenItIsNotHttp) {
    RawTcpClient client("::1", server.getPort());
    client.write("\x16\x03\x01 garbage that is no request line\r\n\r\n");
    // An empty answer alone would not prove that the connection was closed, so the flag is checked
    // as well.
    bool closed = false;
    EXPECT_EQ(client.readAll(&closed), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(requestCount(), 0);
}

TEST_F(HttpServerTest, RefusesAnOversizedBodyUnread) {
    RawTcpClient client("::1", server.getPort());
    // Only the headers are sent, announcing one byte more than the limit. The 400 must come from
    // that number alone, without waiting for a body.
    client.write("POST /x HTTP/1.0\r\nHost: localhost\r\nContent-Length: " +
                 std::to_string(HttpServer::kMaxRequestBodyBytes + 1) + "\r\n\r\n");
    EXPECT_EQ(client.readAll().substr(0, 24), "HTTP/1.0 400 Bad Request");
    EXPECT_EQ(requestCount(), 0);

    // A chunked body that grows past the limit is cut off the same way.
    RawTcpClient chunked("::1", server.getPort());
    chunked.write("POST /x HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string chunk(1024 * 1024, 'a');
    char size[32];
    // Chunk sizes are written in hexadecimal: 1048576 bytes become 100000.
    std::snprintf(size, sizeof(size), "%zx\r\n", chunk.size());
    // No total is announced here, so the server has to count while it reads. The loop goes on
    // until more than the limit has been sent. A failed write means that the server has already
    // closed the connection, which is an expected way to end early.
    for (size_t sent = 0; sent <= HttpServer::kMaxRequestBodyBytes; sent += chunk.size()) {
        if (!chunked.write(size + chunk + "\r\n")) {
            break;
        }
    }
    EXPECT_EQ(chunked.readAll().substr(0, 24), "HTTP/1.0 400 Bad Request");
    EXPECT_EQ(requestCount(), 0);
}

TEST_F(HttpServerTest, RefusesHostsOtherThanTheLoopback) {
    handle([](const RefPtr<ServerRequest>& request) { request->respond("ok"); });
    const std::string port = std::to_string(server.getPort());
    // Upper and lower case are equal and the port may be left out, but an opening bracket without
    // its partner is refused.
    const std::pair<std::string, bool> cases[] = {
        {"localhost:" + port, true}, {"127.0.0.1:" + port, true}, {"[::1]:" + port, true},
        {"LOCALHOST", true},        {"evil.example:" + port, false},
        {"10.0.0.1", false},        {"[::1", false},
    };
    for (const auto& each : cases) {
        const std::string answer =
            exchange("GET / HTTP/1.0\r\nHost: " + each.first + "\r\n\r\n");
        EXPECT_EQ(answer.substr(0, 12), each.second ? "HTTP/1.0 200" : "HTTP/1.0 400") << each.first;
    }
    // Four of the seven hosts are accepted; the other three are answered with 400 before the
    // listener is called.
    EXPECT_EQ(requestCount(), 4);
}

TEST_F(HttpServerTest, ClosesAnIdleConnection) {
    server.setIdleTimeout(std::chrono::milliseconds(100));
    RawTcpClient client("::1", server.getPort());
    // The request breaks off inside a header value, so the server keeps waiting for more and only
    // the timeout can end the connection.
    client.write("GET / HTTP/1.0\r\nHost: loc");
    const auto started = std::chrono::steady_clock::now();
    bool closed = false;
    EXPECT_EQ(client.readAll(&closed), "");
    EXPECT_TRUE(closed);
    // Five seconds is far more than the 100 ms set above, which leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(requestCount(), 0);
}

TEST_F(HttpServerTest, ReplyFromAnotherThreadAndAHandlerThatThrows) {
    handle([](const RefPtr<ServerRequest>& request) {
        // The thread's reference to the writer delays the reply beyond the return of the handler.
        // Without it the writer would be dropped at once and an empty 200 sent.
        RefPtr<ZT::MessageWriter> writer = request->getMessageWriter();
        std::thread([writer]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            writer->addToMessage(std::string("from a job"));
            writer->closeMessage();
        }).detach();
    });
    EXPECT_NE(exchange(kGet).find("\r\n\r\nfrom a job"), std::string::npos);

    // The exception must not escape from the server's thread: it is turned into a 500, so the
    // client still gets an answer.
    handle([](const RefPtr<ServerRequest>&) { throw std::runtime_error("Bad param"); });
    EXPECT_EQ(exchange(kGet).substr(0, 34), "HTTP/1.0 500 Internal Server Error");
}

TEST(HttpServerLifecycle, StopWithARequestStillOpen) {
    RefPtr<ZT::MessageWriter> kept;
    std::mutex mutex;
    TestListener listener;
    // Set directly and without the listener's lock, which is possible because no server is running
    // yet.
    listener.handler = [&](const RefPtr<ServerRequest>& request) {
        std::lock_guard<std::mutex> lock(mutex);
        kept = request->getMessageWriter();
    };
    {
        HttpServer server(false);
        server.setPort(0);
        server.setServerListener(&listener);
        ASSERT_TRUE(server.start());
        RawTcpClient client("::1", server.getPort());
        client.write(kGet);
        for (int i = 0; i < 500; ++i) {
            std::lock_guard<std::mutex> lock(mutex);
            if (kept) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The request is still open, since its writer is held in kept. stop has to end the
        // connection anyway, and the client sees it close without a single byte.
        server.stop();
        bool closed = false;
        EXPECT_EQ(client.readAll(&closed), "");
        EXPECT_TRUE(closed);
    }
    // The reply finished after the server has gone is dropped.
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_TRUE(kept);
    // The writer has outlived its server, so these calls must return normally, and afterwards the
    // writer reports itself as no longer valid.
    kept->addToMessage(std::string("too late"));
    kept->closeMessage();
    EXPECT_FALSE(kept->isValid());
}

TEST(HttpServerLifecycle, AllInterfacesAndPortInUse) {
    // With true the server can be reached over both IPv4 and IPv6. It needs no listener here, as
    // the clients connect but send no request.
    HttpServer first(true);
    first.setPort(0);
    ASSERT_TRUE(first.start());
    RawTcpClient v4("127.0.0.1", first.getPort());
    EXPECT_TRUE(v4.connected());
    RawTcpClient v6("::1", first.getPort());
    EXPECT_TRUE(v6.connected());
    ZT::ServerHostInfo info;
    ASSERT_TRUE(first.getServerHostInfo(info));
    EXPECT_EQ(first.getServerBaseUrl(), "http://localhost:" + std::to_string(first.getPort()));

    // Another server on the same port of the same addresses cannot listen, and says so.
    HttpServer second(true);
    // This must be the actual port number: with 0 the system would pick another free port and
    // start would succeed.
    second.setPort(first.getPort());
    EXPECT_FALSE(second.start());
}

TEST(HttpServerHosts, LoopbackNames) {
    const std::pair<const char*, bool> cases[] = {
        {"localhost", true},   {"LocalHost:80", true}, {"127.0.0.1", true},  {"127.1.2.3:9", true},
        {"[::1]:5099", true},  {"[::1]", true},        {"::1", false},       {"", false},
        {"localhost.evil", false}, {"0.0.0.0", false}, {"[::]", false},      {"192.168.1.1", false},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(HttpServer::IsLoopbackHost(each.first), each.second) << each.first;
    }
}

TEST(HttpRequestParserLimits, StopsAtTheFirstRequest) {
    ZT::HttpRequestParser parser(16);
    // Both requests arrive in one buffer. Parsing must stop at the end of the first, so the target
    // stays /a, and because a request is handed out once, the second takeRequest finds nothing.
    const std::string two = "GET /a HTTP/1.0\r\n\r\nGET /b HTTP/1.0\r\n\r\n";
    EXPECT_EQ(parser.feed(two.data(), two.size()), ZT::HttpRequestParser::State::kComplete);
    EXPECT_EQ(parser.getTarget(), "/a");
    EXPECT_TRUE(parser.takeRequest());
    EXPECT_FALSE(parser.takeRequest());
}

}  // namespace
