/*
 * Drives the domain-socket client against scripted servers that write chosen frames, and against a
 * service that answers with chosen statuses. A send is wrapped in a JSON envelope, runs as a job
 * on the client's strand, connects, writes one frame and settles a promise with the reply. Status
 * errors resolve the promise with their status and no content, while transport and protocol errors
 * reject it. The lower-level connection throws typed exceptions instead, and some tests call it
 * directly to see kind and code. Clients must be gone before the job system is destroyed, which
 * the fixture does after each test body.
 */
#include "messaging/LocalDomainClient.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/PlatformLocations.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "messaging/ServerRequest.h"
#include "testing/FakeService.h"
#include "testing/FrameTestServer.h"
#include "testing/PromiseWait.h"

namespace {
namespace local_domain_client_test {

using ZT::DomainConnection;
using ZT::DomainConnectionException;
using ZT::DomainResponse;
using ZT::LocalDomainClient;
using ZT::test::FrameTestServer;
using Kind = DomainConnectionException::_kx_conn_exception;
using ResponsePromise = LocalDomainClient::ResponsePromise;

// A generous upper bound for things that normally happen at once; it is reached only when a test
// is about to fail.
constexpr auto kWaitLimit = std::chrono::seconds(30);

// Without an argument every test uses the same path, so a server and a client meet simply by both
// calling this.
std::string socketPath(const std::string& name = "zt_sx01") {
    std::string folder;
    ZT::PlatformLocations::getSocketDir(folder);
    return folder + "/" + name;
}

// Waits for the promise (from the test thread, never the pool's) and returns its response, or
// null when it was rejected.
RefPtr<DomainResponse> settle(const RefPtr<ResponsePromise>& promise) {
    // The result of the wait is not checked here. A promise still pending afterwards is not
    // resolved either, so the caller gets null and its own assertion fails.
    ZT::test::WaitForPromise(promise, "the domain-socket request");
    return promise->resolved() ? promise->getResult() : RefPtr<DomainResponse>();
}

// Gives the rejection text, or a fixed marker when the promise resolved or is still pending, so
// that a comparison with the expected message fails readably.
std::string rejection(const RefPtr<ResponsePromise>& promise) {
    ZT::test::WaitForPromise(promise, "the domain-socket request");
    return promise->rejected() ? promise->error().message : "(not rejected)";
}

// Polls every 5 ms until the condition holds. Used for state that a server's own thread changes,
// for which there is no promise to wait on. The condition is tested before the deadline, so it
// runs at least once.
template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Every test ends with the job system gone, after its clients.
class LocalDomainClientTest : public ::testing::Test {
  protected:
    // The locals of a test body are destroyed before TearDown runs, so clients have gone by now.
    // Destroying the instance also keeps a manager that one test has shut down from reaching the
    // next.
    void TearDown() override { ZT::JobManager::destroyInstance(); }
};

// One body and the frame it should produce. A body that parses as a JSON object travels parsed,
// under "content" with kind 4; anything else travels as text, under "payload" with kind 3.
struct EnvelopeCase {
    const char* name;
    std::string body;
    uint32_t magic;
    uint8_t kind;    // expected frame kind
    bool asContent;  // "content" (the parsed body) rather than "payload" (the text)
};

// gtest finds this overload through the argument's namespace and prints the name instead of the
// bytes of the struct.
void PrintTo(const EnvelopeCase& c, std::ostream* out) {
    *out << c.name;
}

class LocalDomainEnvelopes : public LocalDomainClientTest,
                             public ::testing::WithParamInterface<EnvelopeCase> {};

TEST_P(LocalDomainEnvelopes, FrameAndEnvelopeFollowTheBody) {
    const EnvelopeCase& c = GetParam();
    // The server is declared before the client and so outlives it. It answers with the same magic
    // as the case, because the client also checks the preamble of what it receives.
    FrameTestServer server(socketPath(), [&c](int fd, size_t) {
        FrameTestServer::write(fd, FrameTestServer::frame(c.magic, 4, 0, "{\"ok\":true}"));
    });
    LocalDomainClient::Config config(socketPath());
    config.setMagic(c.magic);
    LocalDomainClient client(config);

    const RefPtr<ResponsePromise> promise =
        client.send("/view/open", c.body, ZT::eServerRequestPost);
    const RefPtr<DomainResponse> response = settle(promise);
    ASSERT_TRUE(response) << rejection(promise);
    EXPECT_EQ(response->status, 0u);
    EXPECT_EQ(response->kind, 4);
    EXPECT_EQ(response->content, "{\"ok\":true}");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const kx_ipc_hdr_s& header = requests[0].header;
    uint32_t magic = 0;
    // Copying the bytes avoids reading the preamble through a pointer of another type, and
    // compares it in the byte order of this machine.
    std::memcpy(&magic, header.preamble, sizeof(magic));
    EXPECT_EQ(magic, c.magic);
    EXPECT_EQ(header.kind, c.kind);
    EXPECT_EQ(header.reserved, 0);
    EXPECT_EQ(header.status, 0);
    EXPECT_EQ(header.connectionId, 0u);
    // The length covers the body alone, without the header.
    EXPECT_EQ(header.bodyLength, requests[0].body.size());

    json::Object envelope;
    json::Reader::Read(envelope, requests[0].body);
    std::vector<std::string> names;
    for (const auto& member : envelope) {
        names.push_back(member.name);
    }
    const std::string third = c.asContent ? "content" : "payload";
    // The whole list is compared, so an extra member or a changed order fails as well as a missing
    // one.
    EXPECT_EQ(names, (std::vector<std::string>{"resource", "actionType", third}));
    // Lookups go through a const reference, so they can only read the envelope and not change it.
    const json::Object& read = envelope;
    EXPECT_EQ(static_cast<const json::String&>(read["resource"]).Value(), "/view/open");
    // A post is written as the number 3, and the update in a later test as 4. These numbers are
    // part of the wire format, so reordering the enum would break the exchange.
    EXPECT_EQ(static_cast<const json::Number&>(read["actionType"]).Value(), 3);
    if (c.asContent) {
        json::Object expected;
        json::Reader::Read(expected, c.body);
        // Compared as parsed objects, so spacing in the text does not matter.
        EXPECT_TRUE(static_cast<const json::Object&>(read["content"]) == expected);
    } else {
        EXPECT_EQ(static_cast<const json::String&>(read["payload"]).Value(), c.body);
    }
}

// The array row matters because it is valid JSON but still travels as text: only an object becomes
// "content". The empty body takes the same way and arrives as an empty payload.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalDomainEnvelopes,
    ::testing::Values(EnvelopeCase{"object", "{\"b\":[true,null],\"a\":{\"x\":1.5}}", 0x41414141, 4,
                                   true},
                      EnvelopeCase{"emptyObject", "{}", 0x41414141, 4, true},
                      EnvelopeCase{"plainText", "hello \"there\"", 0x41414141, 3, false},
                      EnvelopeCase{"array", "[1,2]", 0x41414141, 3, false},
                      EnvelopeCase{"empty", "", 0x41414141, 3, false},
                      // The preamble comes from the configuration, in both directions.
                      EnvelopeCase{"otherMagic", "{\"a\":1}", 0x5A5A5A5A, 4, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalDomainClientTest, SerializableBodyTravelsAsItsJsonText) {
    FrameTestServer server(socketPath(), [](int fd, size_t) {
        FrameTestServer::write(fd, FrameTestServer::frame(0x41414141, 4, 0, "{}"));
    });
    LocalDomainClient client{LocalDomainClient::Config(socketPath())};
    _JSON_BUILDER body;
    body.string("window", "main").int32("width", 640);
    ASSERT_TRUE(settle(client.send("/r", body, ZT::eServerRequestUpdate)));
    json::Object envelope;
    json::Reader::Read(envelope, server.requests().at(0).body);
    const json::Object& read = envelope;
    // The builder's object arrives as "content", just as if its JSON text had been passed to send.
    EXPECT_TRUE(static_cast<const json::Object&>(read["content"]) == body);
    EXPECT_EQ(static_cast<const json::Number&>(read["actionType"]).Value(), 4);

    // A body that writes nothing is refused up front, and nothing is sent.
    class Unwritable : public Serializable {};
    EXPECT_EQ(rejection(client.send("/r", Unwritable(), ZT::eServerRequestPost)),
              "Could not serialize object");
    // The one connection belongs to the first request, so the refused body never reached the
    // socket.
    EXPECT_EQ(server.connections(), 1u);
}

// Statuses answered by the real domain-socket server.
struct StatusCase {
    int16_t status;
    Kind kind;  // the connection's error; 0 when the reply is an answer
};

void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.status;
}

class LocalDomainStatuses : public LocalDomainClientTest,
                            public ::testing::WithParamInterface<StatusCase> {};

// Each status is tried twice: through the client, which resolves its promise even for error
// statuses, and through a bare connection, which throws. For 404 the client gives status 404 and
// no content; for 402, which is not in the table of errors, it gives status 0 and the reply text.
TEST_P(LocalDomainStatuses, ErrorStatusesResolveWithTheStatusOthersWithTheReply) {
    const StatusCase& c = GetParam();
    const std::string reply = "{\"said\":\"" + std::to_string(c.status) + "\"}";
    ZT::test::FakeService service({{"/ld/answer", ZT::eServerRequestPost, c.status, reply}},
                                  socketPath());
    service.setPassStatusesThrough(true);
    ASSERT_TRUE(service.start());

    LocalDomainClient client{LocalDomainClient::Config(socketPath())};
    const RefPtr<ResponsePromise> promise =
        client.send("/ld/answer", "{\"q\":1}", ZT::eServerRequestPost);
    const RefPtr<DomainResponse> response = settle(promise);
    ASSERT_TRUE(response) << rejection(promise);
    // The table row alone decides what is expected, so both halves of the test follow the same
    // flag.
    const bool isError = c.kind != Kind(0);
    EXPECT_EQ(response->status, isError ? uint32_t(c.status) : 0u);
    EXPECT_EQ(response->content, isError ? "" : reply);
    // A resolved promise is not yet a success: an error status resolves as well, and Succeeded is
    // what tells the two apart.
    EXPECT_EQ(LocalDomainClient::Succeeded(promise), !isError);

    // The server saw the request as sent.
    const auto received = service.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].path, "/ld/answer");
    EXPECT_EQ(received[0].action, ZT::eServerRequestPost);
    json::Object content;
    json::Reader::Read(content, received[0].content);
    EXPECT_EQ(content.Size(), 1u);

    // The connection itself raises the typed error, the reply body as its message and detail.
    DomainConnection connection(socketPath(), LocalDomainClient::Config::kDefaultMagic);
    connection.connect();
    // When no exception comes, the check on isError catches an error status that was let through.
    try {
        const RefPtr<DomainResponse> direct =
            connection.send("/ld/answer", "{}", ZT::eServerRequestPost);
        EXPECT_FALSE(isError) << "no error for " << c.status;
        EXPECT_EQ(direct->content, reply);
    } catch (const DomainConnectionException& error) {
        EXPECT_EQ(error.getKind(), c.kind) << error.what();
        EXPECT_EQ(error.getCode(), c.status);
        EXPECT_EQ(error.getMessage(), reply);
        EXPECT_EQ(error.getDetail(), reply);
        // The text is built as "[kind]: (status) message". For 408 with kind 10 this gives "[10]:
        // (408) " followed by the reply body.
        EXPECT_EQ(std::string(error.what()), "[" + std::to_string(int(c.kind)) + "]: (" +
                                                 std::to_string(c.status) + ") " + reply);
    }
}

// 402 and 599 show that the mapping is a list of known codes and not a range: being above 400 does
// not make a status an error.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalDomainStatuses,
    ::testing::Values(StatusCase{0, Kind(0)}, StatusCase{400, Kind::kBadParams},
                      StatusCase{401, Kind::kPermission}, StatusCase{403, Kind::kPermission},
                      StatusCase{404, Kind::kNotFound}, StatusCase{408, Kind::kTimeout},
                      StatusCase{500, Kind::kServerError}, StatusCase{501, Kind::kNotImplemented},
                      StatusCase{503, Kind::kUnavailable},
                      // Outside the table: an answer like any other.
                      StatusCase{402, Kind(0)}, StatusCase{599, Kind(0)}),
    [](const auto& info) { return std::to_string(info.param.status); });

// Replies that no well-behaved server sends.
struct RawCase {
    const char* name;
    std::function<void(int fd)> answer;
    std::string content;    // of the resolved response
    std::string rejection;  // empty when the promise resolves
};

void PrintTo(const RawCase& c, std::ostream* out) {
    *out << c.name;
}

class LocalDomainRawReplies : public LocalDomainClientTest,
                              public ::testing::WithParamInterface<RawCase> {};

TEST_P(LocalDomainRawReplies, SettleThePromise) {
    const RawCase& c = GetParam();
    FrameTestServer server(socketPath(), [&c](int fd, size_t) { c.answer(fd); });
    LocalDomainClient client{LocalDomainClient::Config(socketPath())};
    // The bodies sent are all the same, since only the reply is under test.
    const RefPtr<ResponsePromise> promise = client.send("/r", "{}", ZT::eServerRequestGet);
    if (c.rejection.empty()) {
        const RefPtr<DomainResponse> response = settle(promise);
        ASSERT_TRUE(response) << rejection(promise);
        EXPECT_EQ(response->content, c.content);
        EXPECT_TRUE(LocalDomainClient::Succeeded(promise));
    } else {
        EXPECT_EQ(rejection(promise), c.rejection);
        EXPECT_FALSE(LocalDomainClient::Succeeded(promise));
    }
}

// Lives at namespace scope, so the captureless handler in the table can use it.
const std::string kBody100(100, 'b');

// The rejection texts have the form "[kind]: (status) message". The status is 0 in all of them,
// because the failure is found in the frame or the connection and does not come from a status the
// server sent.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalDomainRawReplies,
    ::testing::Values(
        RawCase{"emptyBody",
                [](int fd) {
                    // A reply without a body is still an answer: it resolves with empty content
                    // and counts as a success.
                    FrameTestServer::write(fd, FrameTestServer::frame(0x41414141, 4, 0, ""));
                },
                "", ""},
        // Header and body in pieces of any size are put together, never dropped.
        RawCase{"byteByByte",
                [](int fd) {
                    // The last argument makes the server write one byte at a time, so the client
                    // needs many reads for the header alone.
                    FrameTestServer::write(fd, FrameTestServer::frame(0x41414141, 4, 0, "pieces"),
                                           1);
                },
                "pieces", ""},
        RawCase{"longBody",
                [](int fd) {
                    // The body must be read until the announced length is complete, not just as
                    // far as one read happens to reach.
                    FrameTestServer::write(
                        fd, FrameTestServer::frame(0x41414141, 4, 0, std::string(5000, 'x')));
                },
                std::string(5000, 'x'), ""},
        RawCase{"errorKind",
                [](int fd) {
                    // Kind 2 marks an error by itself. The status is 0, yet the promise is
                    // rejected with the body as message, unlike an error status, which resolves.
                    FrameTestServer::write(fd, FrameTestServer::frame(0x41414141, 2, 0, "broken"));
                },
                "", "[8]: (0) broken"},
        RawCase{"otherPreamble",
                [](int fd) {
                    // Any preamble other than the configured one is refused, although the rest of
                    // the frame is well formed.
                    FrameTestServer::write(fd, FrameTestServer::frame(0x43584E53, 4, 0, "{}"));
                },
                "", "[6]: (0) rx: Message preamble missing"},
        RawCase{"closedBeforeReply", [](int) {}, "", "[6]: (0) rx: connection closed by peer"},
        RawCase{"closedInsideBody",
                [](int fd) {
                    // The first 60 bytes hold the whole header and only a part of the 100-byte
                    // body. The client therefore knows how much is still due when the connection
                    // closes, and reports a cut body instead of a missing reply.
                    const std::string whole = FrameTestServer::frame(0x41414141, 4, 0, kBody100);
                    FrameTestServer::write(fd, whole.substr(0, 60));
                },
                "", "[6]: (0) rx: connection closed before the whole body"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalDomainClientTest, SilentPeerIsATimeoutAfterEveryWait) {
    // The handler must keep the connection open. If it returned at once, the client would see a
    // closed peer, which is another kind of error than silence.
    FrameTestServer server(socketPath(), [](int fd, size_t) { FrameTestServer::waitForClose(fd); });
    DomainConnection connection(socketPath(), LocalDomainClient::Config::kDefaultMagic);
    ZT::DomainConnectionPolicy::Timing timing;
    // Three waits of 100 ms give at least 300 ms before the timeout is raised, which is the lower
    // bound checked at the end. The pauses come on top, so no upper bound is checked.
    timing.waitMs = 100;
    timing.attempts = 3;
    timing.pauseMs = 10;
    connection.policy().setTiming(timing);
    connection.connect();
    const auto started = std::chrono::steady_clock::now();
    try {
        connection.send("/r", "{}", ZT::eServerRequestGet);
        FAIL() << "a silent peer answered";
    } catch (const DomainConnectionException& error) {
        EXPECT_EQ(error.getKind(), Kind::kTimeout);
        EXPECT_EQ(error.getCode(), 0);
        // There is no message after the code, so the text ends with the space that follows "(0)".
        EXPECT_EQ(std::string(error.what()), "[10]: (0) ");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    // Closing the connection lets the server's waiting handler return.
    connection.shutdown();
}

TEST_F(LocalDomainClientTest, TransportErrorsCarryTheirKind) {
    // Connected into the backlog of a listener that then goes away: the write finds no reader.
    const std::string path = socketPath("gone");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed first and the last byte is left alone, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    DomainConnection reset(path, LocalDomainClient::Config::kDefaultMagic);
    // This succeeds although nobody accepts: the kernel completes the connection as long as the
    // backlog has room.
    reset.connect();
    ::close(listener);

    // Nothing is ever bound to this name, so connecting fails with ENOENT, whose system text is
    // the expected message.
    DomainConnection absent(socketPath("absent"), LocalDomainClient::Config::kDefaultMagic);
    // Neither of these two is prepared for use: the first is never connected and the second never
    // initialised. Each must raise an error of its own kind instead of touching a socket that is
    // not there.
    DomainConnection unused(path, LocalDomainClient::Config::kDefaultMagic);
    ZT::DomainConnectionPolicy bare(path, LocalDomainClient::Config::kDefaultMagic);

    struct Case {
        const char* name;
        std::function<void()> act;
        Kind kind;
        std::string message;
    };
    // An empty message means that the exact text is left open, because it comes from the system;
    // the loop then asks only for some text.
    const Case cases[] = {
        {"write to a reset connection", [&] { reset.send("/r", "{}", ZT::eServerRequestGet); },
         Kind::kWrite, ""},
        {"connect to no socket", [&] { absent.connect(); }, Kind::kConnect, std::strerror(ENOENT)},
        {"send before connect", [&] { unused.send("/r", "{}", ZT::eServerRequestGet); },
         Kind::kConnect, "No valid connection"},
        {"connect before init", [&] { bare.connect(); }, Kind::kBadParams,
         "Policy not initialized"},
    };
    for (const Case& c : cases) {
        try {
            c.act();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const DomainConnectionException& error) {
            EXPECT_EQ(error.getKind(), c.kind) << c.name << ": " << error.what();
            // No server status is involved in these failures, so the code stays 0 and the kind
            // alone tells them apart.
            EXPECT_EQ(error.getCode(), 0) << c.name;
            if (!c.message.empty()) {
                EXPECT_EQ(error.getMessage(), c.message) << c.name;
            } else {
                EXPECT_FALSE(error.getMessage().empty()) << c.name;
            }
        }
    }
}

// Describes how long the callback keeps asking for another attempt and whether a server appears
// meanwhile. Without a callback the client must give up after its first failed connect.
struct RetryCase {
    const char* name;
    bool withCallback;
    int acceptedAttempts;      // the callback answers true this many times, then false
    int startServerAtAttempt;  // -1: never
    std::vector<int> expectedAttempts;
    bool expectResolved;
};

void PrintTo(const RetryCase& c, std::ostream* out) {
    *out << c.name;
}

class LocalDomainRetries : public LocalDomainClientTest,
                           public ::testing::WithParamInterface<RetryCase> {};

TEST_P(LocalDomainRetries, FollowTheCallback) {
    const RetryCase& c = GetParam();
    // Empty until the callback creates the server. It is declared before the client so that it
    // outlives it, and so does the list of attempts that the callback fills.
    std::unique_ptr<FrameTestServer> server;
    std::vector<int> attempts;
    LocalDomainClient::Config config(socketPath());
    if (c.withCallback) {
        config.setConnectRetryCallback([&](LocalDomainClient* client, int attempt,
                                           const std::string& resource,
                                           ZT::_zt_server_request_methods method) {
            EXPECT_NE(client, nullptr);
            EXPECT_EQ(resource, "/retry");
            EXPECT_EQ(method, ZT::eServerRequestDelete);
            attempts.push_back(attempt);
            // The server starts inside the callback, after this attempt has failed. Only the next
            // attempt can reach it.
            if (attempt == c.startServerAtAttempt) {
                server.reset(new FrameTestServer(socketPath(), [](int fd, size_t) {
                    FrameTestServer::write(fd, FrameTestServer::frame(0x41414141, 4, 0, "up"));
                }));
            }
            // With two accepted attempts the answers are true for 0, true for 1 and false for 2,
            // so the callback is called three times.
            return attempt < c.acceptedAttempts;
        });
    }
    LocalDomainClient client(config);
    const RefPtr<ResponsePromise> promise = client.send("/retry", "{}", ZT::eServerRequestDelete);
    if (c.expectResolved) {
        const RefPtr<DomainResponse> response = settle(promise);
        ASSERT_TRUE(response) << rejection(promise);
        EXPECT_EQ(response->content, "up");
    } else {
        EXPECT_EQ(rejection(promise), "Connection not made");
    }
    // Read only after the promise has settled, when no further callback for this request is due.
    EXPECT_EQ(attempts, c.expectedAttempts);
}

// In the last row attempt 0 fails, attempt 1 fails and starts the server, and the third connect
// succeeds. A callback is made only after a failure, so the list ends with 1.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalDomainRetries,
    ::testing::Values(RetryCase{"noCallback", false, 0, -1, {}, false},
                      RetryCase{"refusedAtOnce", true, 0, -1, {0}, false},
                      // True twice, then false: three attempts, numbered from 0.
                      RetryCase{"twiceThenGiveUp", true, 2, -1, {0, 1, 2}, false},
                      // A retry connects a fresh socket, which reaches the server that came up.
                      RetryCase{"serverComesUp", true, 5, 1, {0, 1}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalDomainClientTest, CheckConnectionOnlyConnects) {
    std::vector<std::pair<std::string, ZT::_zt_server_request_methods>> asked;
    LocalDomainClient::Config config(socketPath());
    // The callback is asked for a connection check too. As there is no request behind it, it gets
    // an empty resource and the get method.
    config.setConnectRetryCallback([&](LocalDomainClient*, int, const std::string& resource,
                                       ZT::_zt_server_request_methods method) {
        asked.emplace_back(resource, method);
        return false;
    });
    LocalDomainClient client(config);
    EXPECT_EQ(rejection(client.checkConnection()), "Connection not made");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "");
    EXPECT_EQ(asked[0].second, ZT::eServerRequestGet);

    // The same client is used again: a failed check leaves nothing behind that would stop a later
    // one.
    FrameTestServer server(socketPath(), [](int, size_t) {});
    const RefPtr<ResponsePromise> promise = client.checkConnection();
    const RefPtr<DomainResponse> response = settle(promise);
    ASSERT_TRUE(response) << rejection(promise);
    // The promise resolves with an empty response made without a reply, since this server never
    // writes one.
    EXPECT_EQ(response->status, 0u);
    EXPECT_EQ(response->content, "");
    EXPECT_TRUE(LocalDomainClient::Succeeded(promise));
    // The client's connect can finish before the server's thread has accepted it, so the count is
    // polled.
    ASSERT_TRUE(eventually([&] { return server.connections() == 1; }));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(LocalDomainClientTest, QueuedRequestsFindTheClientGone) {
    std::promise<void> gate;
    // A shared future can be copied into the handler, and every copy waits for the same gate.
    std::shared_future<void> opened = gate.get_future().share();
    FrameTestServer server(socketPath(), [opened](int fd, size_t index) {
        opened.wait();
        FrameTestServer::write(
            fd, FrameTestServer::frame(0x41414141, 4, 0, "answer" + std::to_string(index)));
    });
    std::unique_ptr<LocalDomainClient> client(
        new LocalDomainClient(LocalDomainClient::Config(socketPath())));
    const RefPtr<ResponsePromise> first = client->send("/one", "{}", ZT::eServerRequestGet);
    // Both requests belong to one strand, so the second stays queued for as long as the server
    // holds back the first reply.
    const RefPtr<ResponsePromise> second = client->send("/two", "{}", ZT::eServerRequestGet);
    // The server has the first request, so that job has finished connecting. Resetting the client
    // earlier could make the destructor wait for the attempt or find the first job still queued.
    ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));

    // The first job is past its connection attempt, so the client can go while it waits.
    client.reset();
    // Destroying the client does not settle queued requests at once; each is rejected when its job
    // gets its turn.
    EXPECT_TRUE(second->pending());
    gate.set_value();

    const RefPtr<DomainResponse> answered = settle(first);
    ASSERT_TRUE(answered) << rejection(first);
    // The request already sent is completed without the client, so its job cannot depend on the
    // client object after connecting.
    EXPECT_EQ(answered->content, "answer0");
    EXPECT_EQ(rejection(second), "Client shut down");
    // The second job noticed that the client was gone before it opened a connection.
    EXPECT_EQ(server.connections(), 1u);
}

// While a job connects it uses the client, for instance by passing it to the retry callback, so
// the destructor must block until that attempt is over. The callback is held at a gate to keep the
// job in this stage.
TEST_F(LocalDomainClientTest, DestructorWaitsForAConnectAttempt) {
    std::promise<void> entered;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    // No server listens here, so the connect fails and the callback is certain to run.
    LocalDomainClient::Config config(socketPath("absent"));
    config.setConnectRetryCallback([&entered, opened](LocalDomainClient*, int, const std::string&,
                                                      ZT::_zt_server_request_methods) {
        // This may happen only once, because setting a promise's value twice throws. Returning
        // false below makes sure that there is no second attempt.
        entered.set_value();
        opened.wait();
        return false;
    });
    std::unique_ptr<LocalDomainClient> client(new LocalDomainClient(config));
    const RefPtr<ResponsePromise> promise = client->send("/r", "{}", ZT::eServerRequestGet);
    ASSERT_EQ(entered.get_future().wait_for(kWaitLimit), std::future_status::ready);

    std::atomic<bool> destroyed{false};
    // The destructor runs on a thread of its own, because the test thread has to open the gate it
    // is waiting for.
    std::thread destroyer([&] {
        client.reset();
        destroyed = true;
    });
    // Gives a destructor that does not wait enough time to finish and be caught. On a slow machine
    // the check can only pass too easily, not fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(destroyed.load()) << "the client went while a job was connecting with it";
    gate.set_value();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    // The callback's refusal ends the request in the usual way, not with the message for a client
    // that has gone.
    EXPECT_EQ(rejection(promise), "Connection not made");
}

TEST_F(LocalDomainClientTest, RequestsOfOneClientRunInOrderOneAtATime) {
    // Each request is held for 60 ms, so that a second one arriving too early would overlap with
    // it and be seen.
    FrameTestServer server(
        socketPath(),
        [](int fd, size_t index) {
            FrameTestServer::write(
                fd, FrameTestServer::frame(0x41414141, 4, 0, "reply" + std::to_string(index)));
        },
        std::chrono::milliseconds(60));
    LocalDomainClient client{LocalDomainClient::Config(socketPath())};
    constexpr int kRequests = 5;
    std::vector<RefPtr<ResponsePromise>> promises;
    // All five are queued before the first is awaited; settling each in turn would put them in
    // order whatever the client did.
    for (int i = 0; i < kRequests; ++i) {
        promises.push_back(client.send("/seq/" + std::to_string(i), "{}", ZT::eServerRequestGet));
    }
    for (int i = 0; i < kRequests; ++i) {
        const RefPtr<DomainResponse> response = settle(promises[i]);
        ASSERT_TRUE(response) << rejection(promises[i]);
        // The server numbers its connections, so reply i belongs to the request that arrived as
        // number i.
        EXPECT_EQ(response->content, "reply" + std::to_string(i));
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), size_t(kRequests));
    for (int i = 0; i < kRequests; ++i) {
        json::Object envelope;
        json::Reader::Read(envelope, requests[i].body);
        const json::Object& read = envelope;
        // The replies show only the order of connections. The resource names show that the
        // requests themselves were sent in the order of the calls.
        EXPECT_EQ(static_cast<const json::String&>(read["resource"]).Value(),
                  "/seq/" + std::to_string(i));
    }
    EXPECT_FALSE(server.sawOverlap());

    // Two clients have strands of their own, so their requests do meet at a server: the check
    // above can see an overlap. This server holds a request until the other one connects.
    FrameTestServer shared(
        socketPath("zt_sx02"),
        [](int fd, size_t) {
            FrameTestServer::write(fd, FrameTestServer::frame(0x41414141, 4, 0, "{}"));
        },
        std::chrono::seconds(2));
    LocalDomainClient one{LocalDomainClient::Config(socketPath("zt_sx02"))};
    LocalDomainClient two{LocalDomainClient::Config(socketPath("zt_sx02"))};
    // Every new Config gets a strand name of its own, and that is what lets the two clients work
    // side by side.
    EXPECT_NE(one.getConfig().getStrandName(), two.getConfig().getStrandName());
    // Both are sent before either is awaited, otherwise they could not meet.
    const RefPtr<ResponsePromise> a = one.send("/a", "{}", ZT::eServerRequestGet);
    const RefPtr<ResponsePromise> b = two.send("/b", "{}", ZT::eServerRequestGet);
    ASSERT_TRUE(settle(a));
    ASSERT_TRUE(settle(b));
    EXPECT_TRUE(shared.sawOverlap());
}

TEST_F(LocalDomainClientTest, SocketPathMustFitTheAddress) {
    // The longest path that fits reaches its own socket: the address carries all of it.
    const std::string folder = socketPath("");
    // Fills the path up to exactly 103 bytes: a folder part of 20 gets 83 letters. The folder must
    // not be longer than 103, as the unsigned subtraction would wrap.
    const std::string longest = folder + std::string(103 - folder.size(), 'p');
    ASSERT_EQ(longest.size(), 103u);
    FrameTestServer server(longest, [](int fd, size_t) {
        FrameTestServer::write(fd, FrameTestServer::frame(0x41414141, 4, 0, "far"));
    });
    ASSERT_TRUE(server.listening());
    LocalDomainClient client{LocalDomainClient::Config(longest)};
    const RefPtr<DomainResponse> response = settle(client.send("/r", "{}", ZT::eServerRequestGet));
    ASSERT_TRUE(response);
    // The reply proves that the full path was used. A shortened one would name a socket that does
    // not exist.
    EXPECT_EQ(response->content, "far");

    // One byte more is refused with a clear error, in the Config and in the transport.
    const std::string tooLong = longest + "q";
    try {
        // The length is checked on construction, so no client can be built with a path that would
        // later be cut.
        LocalDomainClient::Config refused(tooLong);
        FAIL() << "a path of 104 bytes was taken";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("Socket path too long"), std::string::npos);
    }
    LocalDomainClient::Config config(longest);
    EXPECT_THROW(config.setSocketPath(tooLong), std::invalid_argument);
    // The failed call leaves the old path in place, so the Config can still be used.
    EXPECT_EQ(config.getSocketPath(), longest);

    // The connection takes any path when constructed and complains only in connect, with its own
    // exception type instead of invalid_argument.
    DomainConnection connection(tooLong, LocalDomainClient::Config::kDefaultMagic);
    try {
        connection.connect();
        FAIL() << "connected with a path of 104 bytes";
    } catch (const DomainConnectionException& error) {
        EXPECT_EQ(error.getKind(), Kind::kConnect);
        EXPECT_EQ(error.getMessage(), "Socket path too long");
    }
}

// Succeeded is true only for a promise that is resolved, holds a response and has status 0. Each
// case above the last one breaks one of these conditions, and a null promise is accepted and
// counts as no success.
TEST_F(LocalDomainClientTest, SucceededOnlyForASettledSuccess) {
    const RefPtr<ResponsePromise> pending = ResponsePromise::Create();
    const RefPtr<ResponsePromise> rejected = ResponsePromise::Rejected("no");
    // Resolved, but without a response to look at.
    const RefPtr<ResponsePromise> empty = ResponsePromise::Resolved(RefPtr<DomainResponse>());
    const RefPtr<ResponsePromise> notFound =
        ResponsePromise::Resolved(RefPtr<DomainResponse>(new DomainResponse(404, 0, "")));
    const RefPtr<ResponsePromise> answered =
        ResponsePromise::Resolved(RefPtr<DomainResponse>(new DomainResponse(0, 4, "{}")));
    EXPECT_FALSE(LocalDomainClient::Succeeded(pending));
    EXPECT_FALSE(LocalDomainClient::Succeeded(rejected));
    EXPECT_FALSE(LocalDomainClient::Succeeded(empty));
    EXPECT_FALSE(LocalDomainClient::Succeeded(notFound));
    EXPECT_FALSE(LocalDomainClient::Succeeded(RefPtr<ResponsePromise>()));
    EXPECT_TRUE(LocalDomainClient::Succeeded(answered));
}

TEST_F(LocalDomainClientTest, ConfigDefaultsAndCopies) {
    LocalDomainClient::Config config(socketPath());
    EXPECT_EQ(config.getMagic(), 0x41414141u);
    EXPECT_EQ(config.getPoolName(), "pool.dflt");
    EXPECT_EQ(config.getStrandName().size(), 36u);
    EXPECT_FALSE(config.getConnectRetryCallback());
    config.setConnectRetryCallback([](LocalDomainClient*, int, const std::string&,
                                      ZT::_zt_server_request_methods) { return true; });
    config.setMagic(7);
    const LocalDomainClient::Config copy = config;
    // A copy keeps the strand name instead of getting a new one, unlike a Config built afresh from
    // the same path.
    EXPECT_EQ(copy.getStrandName(), config.getStrandName());
    EXPECT_EQ(copy.getMagic(), 7u);
    // The callback is copied along with the plain values.
    EXPECT_TRUE(copy.getConnectRetryCallback());
    EXPECT_EQ(copy.getSocketPath(), socketPath());
}

TEST_F(LocalDomainClientTest, RequestTheJobSystemTurnsAwayIsRejected) {
    // An unknown pool takes no job: the promise must not stay pending for ever.
    LocalDomainClient::Config config(socketPath());
    config.setPoolName("pool.none");
    LocalDomainClient client(config);
    EXPECT_EQ(rejection(client.send("/r", "{}", ZT::eServerRequestGet)), "Request not run");

    // So does a job system that is shutting down.
    LocalDomainClient running{LocalDomainClient::Config(socketPath())};
    // This comes last because the manager is shared by the whole process. TearDown destroys it
    // afterwards.
    ZT::JobManager::getInstance().shutDown();
    EXPECT_EQ(rejection(running.send("/r", "{}", ZT::eServerRequestGet)), "Request not run");
}

}  // namespace local_domain_client_test
}  // namespace
