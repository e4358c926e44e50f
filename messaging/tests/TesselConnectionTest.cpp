/*
 * Exercises the client side of the Tessel link over a Unix socket, from command text and JSON
 * envelope to the typed error a caller catches. Two kinds of peer stand in for the real one:
 * OneShotServer records the raw request frame and answers with bytes the test picks, while
 * FakeService runs requests through a server with a table of resources. Most exchanges go through
 * sendOne, which builds a connection, connects, sends and returns the reply text, so failures
 * surface as TesselConnectionException in the test body. The peer has to be listening on
 * socketPath() before sendOne runs, as connecting to a missing socket throws.
 */
#include "messaging/TesselConnection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

#include "testing/FakeService.h"
#include "testing/FakeSignedSession.h"
#include "testing/FrameTestServer.h"
#include "testing/TestRoot.h"

namespace {

using Kind = TesselConnectionException::_kx_conn_exception;
using ZT::test::FakeSignedSession;

// Keeps the request frame it reads, then lets the test answer with whatever bytes it likes.
class OneShotServer : public ZT::test::FrameTestServer {
  public:
    // The base class also hands its callback a second number, which is dropped here because one
    // answer serves whatever request arrives.
    OneShotServer(const std::string& path, std::function<void(int fd)> answer)
        : FrameTestServer(path, [answer](int fd, size_t) { answer(fd); }) {}

    // Returns a copy of the first recorded request's header. at(0) throws std::out_of_range when
    // no frame was recorded, so call this only after the exchange has finished.
    kx_ipc_hdr_s header() { return requests().at(0).header; }
    std::string body() { return requests().at(0).body; }

    // Static because the answer callbacks run without a reference to the server object. A non-zero
    // piece makes write split the frame, which is how the table below delivers a header in several
    // reads.
    static void reply(int fd, uint8_t kind, uint16_t status, const std::string& body,
                      size_t piece = 0) {
        write(fd, frame(ZT::kIpcPreambleMagic, kind, status, body), piece);
    }
};

// Server and client both take the path from here, so they meet at the same socket. The tests
// create the tmp directory first where they use OneShotServer.
std::string socketPath() {
    return ZT::test::TestRoot::path() + "/tmp/xkx_link";
}

// Returning false from populateJsonObject means there is no content at all, which differs from an
// object with no members: the envelope then has no "content" key.
class NothingToSend : public KXSerializable {
  public:
    bool populateJsonObject(picojson::object&) const override { return false; }
};

// The connection lives only for this call, so the reply text is returned by value. Neither
// connect() nor send() is guarded: their exceptions pass to the caller, which is what the error
// tests rely on.
std::string sendOne(const std::string& resource, const KXSerializable& payload, int32_t action,
                    const TesselAuthSession* session = nullptr, bool encrypt = false) {
    TesselConnection connection(socketPath());
    connection.connect();
    return connection.send(TesselCommand(resource), payload, action, session, encrypt)->getText();
}

TEST(TesselConnection, PlainRequestIsOneFrameWithTheSortedEnvelope) {
    ::mkdir((ZT::test::TestRoot::path() + "/tmp").c_str(), 0700);
    OneShotServer server(socketPath(), [](int fd) {
        OneShotServer::reply(fd, ZT::kIpcKindPlain, 0, "{\"ack\":1}");
    });
    const std::string reply = sendOne(
        "/tessel/v1/eventstream/listener",
        _JSON_BUILDER_KX().string("channelPath", "/tmp/zta_1").string("channelType", "local_ipc"),
        kx_action_post);
    EXPECT_EQ(reply, "{\"ack\":1}");
    // The preamble is compared with an explicit length of 4, since it is a fixed field and not a
    // terminated string. header() returns a temporary that lasts until the end of the statement,
    // so the characters are copied within it.
    EXPECT_EQ(std::string(server.header().preamble, 4), "AAAA");
    EXPECT_EQ(server.header().kind, ZT::kIpcKindPlain);
    EXPECT_EQ(server.header().connectionId, 0u);
    EXPECT_EQ(server.header().bodyLength, server.body().size());
    // The keys come out in alphabetical order at both levels, and each slash is escaped as \/.
    // kx_action_post travels as the number 3. The comparison is on exact text, so a change of key
    // order or escaping fails here even if the JSON means the same.
    EXPECT_EQ(server.body(),
              "{\"actionType\":3,\"content\":{\"channelPath\":\"\\/tmp\\/zta_1\",\"channelType\":"
              "\"local_ipc\"},\"resource\":\"\\/tessel\\/v1\\/eventstream\\/listener\"}");
}

// The payload is a factory because KXSerializable is abstract: each row builds its own concrete
// type and hands over ownership.
struct EnvelopeCase {
    std::function<std::unique_ptr<KXSerializable>()> payload;
    std::string expected;
};

TEST(TesselConnection, EnvelopeContentFollowsThePayload) {
    // The rows separate three situations: a payload that declines to write gives no "content", an
    // empty builder gives "content":{}, and a filled builder gives its members sorted by name,
    // whatever the order of the calls.
    const EnvelopeCase cases[] = {
        {[] { return std::unique_ptr<KXSerializable>(new NothingToSend()); },
         "{\"actionType\":1,\"resource\":\"\\/r\"}"},
        {[] { return std::unique_ptr<KXSerializable>(new _JSON_BUILDER_KX()); },
         "{\"actionType\":1,\"content\":{},\"resource\":\"\\/r\"}"},
        {[] {
             auto* b = new _JSON_BUILDER_KX();
             // JSON numbers are held as doubles here, which are exact for integers only up to
             // 2^53. The value 9007199254740993 is one above that and is written as
             // 9007199254740992, so large ids do not survive as numbers.
             b->int64("big", (int64_t(1) << 53) + 1).boolean("t", true).int32("n", -4);
             // A nested object that declines to write leaves out its key too, which is why
             // "skipped" does not appear in the expected text.
             b->object("skipped", NothingToSend())
                 .array("a", picojson::array{picojson::value(1.5)});
             return std::unique_ptr<KXSerializable>(b);
         },
         "{\"actionType\":1,\"content\":{\"a\":[1.5],\"big\":9007199254740992,\"n\":-4,\"t\":true},"
         "\"resource\":\"\\/r\"}"},
    };
    for (const EnvelopeCase& c : cases) {
        EXPECT_EQ(tessel_detail::buildEnvelope(TesselCommand("/r"), *c.payload(), kx_action_get),
                  c.expected);
    }
    // JSON has no notation for NaN or infinity, so the builder refuses them when they are added
    // and not later, when the text is produced.
    EXPECT_THROW(_JSON_BUILDER_KX().number("x", std::nan("")), std::overflow_error);
    EXPECT_THROW(_JSON_BUILDER_KX().number("x", INFINITY), std::overflow_error);
}

TEST(TesselConnection, CommandTextHasNoLengthLimit) {
    // The lengths add up to 600: 8 characters for "/tessel/", 589 for the tail and 3 for "/42". A
    // formatter with a fixed buffer of, say, 512 would cut this text.
    const std::string tail(589, 'p');
    TesselCommand command("/tessel/%s/%d", tail.c_str(), 42);
    EXPECT_EQ(command.getText(), "/tessel/" + tail + "/42");
    EXPECT_EQ(command.getText().size(), 600u);
}

// The constructor taking a C string treats it as a printf format even without further arguments,
// so "%%" becomes "%". The one taking a std::string copies the text as it is and keeps both signs.
// sendOne passes a std::string, so its resources are not formatted.
TEST(TesselConnection, CommandTextIsWhatTheFormatPrints) {
    EXPECT_EQ(TesselCommand("/tessel/v1/products/list").getText(), "/tessel/v1/products/list");
    EXPECT_EQ(TesselCommand("").getText(), "");
    EXPECT_EQ(TesselCommand("/a?p=100%%").getText(), "/a?p=100%");
    EXPECT_EQ(TesselCommand("/a/%s?n=%d", "b", 7).getText(), "/a/b?n=7");
    EXPECT_EQ(TesselCommand(std::string("/raw/100%%")).getText(), "/raw/100%%");
}

TEST(TesselConnection, SessionWithoutEncryptionGoesPlainWithItsId) {
    ::mkdir((ZT::test::TestRoot::path() + "/tmp").c_str(), 0700);
    OneShotServer server(socketPath(),
                         [](int fd) { OneShotServer::reply(fd, ZT::kIpcKindPlain, 0, "ok"); });
    const TesselAuthSession session = FakeSignedSession::session();
    // With encrypt false the session contributes only its id to the header; the body stays a plain
    // envelope.
    EXPECT_EQ(sendOne("/r", _JSON_BUILDER_KX(), kx_action_get, &session, false), "ok");
    EXPECT_EQ(server.header().kind, ZT::kIpcKindPlain);
    EXPECT_EQ(server.header().connectionId, 7u);
}

// An encrypted request is one frame: kind 10, the session's id, and as its body the one-line
// base64 of the envelope encrypted under the session's key and IV.
TEST(TesselConnection, EncryptedRequestIsTheBase64OfTheEncryptedEnvelope) {
    ::mkdir((ZT::test::TestRoot::path() + "/tmp").c_str(), 0700);
    // The answer is plain although the request is encrypted, which keeps this test to the request
    // side alone.
    OneShotServer server(socketPath(),
                         [](int fd) { OneShotServer::reply(fd, ZT::kIpcKindPlain, 0, "ok"); });
    const TesselAuthSession session = FakeSignedSession::session();
    EXPECT_EQ(sendOne("/tessel/v1/x", _JSON_BUILDER_KX().string("k", "v/w").int32("n", 12),
                      kx_action_update, &session, true),
              "ok");
    EXPECT_EQ(std::string(server.header().preamble, 4), "AAAA");
    EXPECT_EQ(server.header().kind, ZT::kIpcKindEncrypted);
    EXPECT_EQ(server.header().connectionId, FakeSignedSession::kConnectionId);
    EXPECT_EQ(server.header().bodyLength, server.body().size());
    EXPECT_EQ(server.body().find_first_of("\n\r"), std::string::npos);  // one line
    std::string plain;
    // Undoes the steps in reverse order: base64 first, then the cipher under the same session.
    ASSERT_TRUE(AESEncryption_v1_0::decrypt(session, kx_decode64(server.body()), plain));
    EXPECT_EQ(plain,
              "{\"actionType\":4,\"content\":{\"k\":\"v\\/w\",\"n\":12},\"resource\":"
              "\"\\/tessel\\/v1\\/x\"}");
    std::string again;
    // Encrypting the recovered text again must give the same bytes, because key and IV are both
    // fixed by the session. This also pins the base64 form, not just what it decodes to.
    ASSERT_TRUE(AESEncryption_v1_0::encrypt(session, plain, again));
    EXPECT_EQ(server.body(), kx_encode64(again));
}

// One row holds the frame the server sends back and the outcome the client must report.
// expectedText is the reply when expectedKind is 0 and the error message otherwise.
struct RawReplyCase {
    uint8_t kind;
    uint16_t status;
    std::string body;
    // Drives both the session pointer and the encrypt flag, so a row without a session also sends
    // a plain request.
    bool withSession;
    size_t piece;
    int expectedKind;  // 0: no error
    uint16_t expectedCode;
    std::string expectedText;
};

class RawReplies : public ::testing::TestWithParam<RawReplyCase> {};

TEST_P(RawReplies, MapToReplyOrError) {
    const RawReplyCase& c = GetParam();
    ::mkdir((ZT::test::TestRoot::path() + "/tmp").c_str(), 0700);
    // Capturing the row by reference works because the test parameter outlives the server, which
    // is local to the test.
    OneShotServer server(socketPath(), [&c](int fd) {
        OneShotServer::reply(fd, c.kind, c.status, c.body, c.piece);
    });
    const TesselAuthSession session = FakeSignedSession::session();
    try {
        const std::string reply = sendOne("/r", _JSON_BUILDER_KX(), kx_action_post,
                                          c.withSession ? &session : nullptr, c.withSession);
        // Reached only when nothing was thrown, so a row that expects an error fails here instead
        // of passing silently.
        EXPECT_EQ(c.expectedKind, 0);
        EXPECT_EQ(reply, c.expectedText);
    } catch (const TesselConnectionException& error) {
        EXPECT_EQ(error.getKind(), c.expectedKind) << error.what();
        EXPECT_EQ(error.getCode(), c.expectedCode);
        EXPECT_EQ(error.getMessage(), c.expectedText);
    }
}

// An encrypted reply without a session cannot be decoded and counts as a read error. A frame of
// the error kind raises kServerError even with status 0, whereas status 402 on a plain frame is
// still an ordinary reply.
INSTANTIATE_TEST_SUITE_P(Table, RawReplies,
                         ::testing::Values(
                             // An encrypted request may get a plain reply: returned as it is.
                             RawReplyCase{ZT::kIpcKindPlain, 0, "plain", true, 0, 0, 0, "plain"},
                             RawReplyCase{ZT::kIpcKindEncrypted, 0, "AAAA", false, 0, Kind::kRead,
                                          0, "Decryption failed"},
                             RawReplyCase{ZT::kIpcKindError, 0, "broken", false, 0,
                                          Kind::kServerError, 0, "broken"},
                             RawReplyCase{ZT::kIpcKindPlain, 402, "{}", false, 0, 0, 0, "{}"},
                             // The header arrives in pieces: gathered, not lost.
                             RawReplyCase{ZT::kIpcKindPlain, 0, "split", false, 5, 0, 0, "split"},
                             RawReplyCase{ZT::kIpcKindPlain, 0, "bytes", false, 1, 0, 0, "bytes"}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(TesselConnection, PeerClosingEarlyEndsTheReadWithAnError) {
    // The body alone has 100 bytes, so each of these cuts leaves the frame incomplete, starting
    // with a peer that sends nothing.
    for (size_t cut : {0, 10, 24, 60}) {
        ::mkdir((ZT::test::TestRoot::path() + "/tmp").c_str(), 0700);
        OneShotServer server(socketPath(), [cut](int fd) {
            kx_ipc_hdr_s header = ZT::MakeIpcHeader(ZT::kIpcKindPlain, 0, 100);
            std::string bytes(reinterpret_cast<const char*>(&header), sizeof(header));
            bytes += std::string(100, 'b');
            ::send(fd, bytes.data(), cut, MSG_NOSIGNAL);
        });
        try {
            sendOne("/r", _JSON_BUILDER_KX(), kx_action_post);
            // ADD_FAILURE records the problem and lets the loop go on to the remaining cuts, where
            // FAIL would return from the test.
            ADD_FAILURE() << "no error for a cut at " << cut;
        } catch (const TesselConnectionException& error) {
            EXPECT_EQ(error.getKind(), Kind::kRead) << cut << ": " << error.what();
        }
    }
}

TEST(TesselConnection, MissingSocketIsAConnectError) {
    TesselConnection connection(ZT::test::TestRoot::path() + "/absent");
    try {
        connection.connect();
        FAIL() << "connected to nothing";
    } catch (const TesselConnectionException& error) {
        EXPECT_EQ(error.getKind(), Kind::kConnect);
        // The message is the system's own text for ENOENT, with no path or prefix added.
        EXPECT_EQ(error.getMessage(), std::strerror(ENOENT));
    }
    // Sending on a connection that was never opened must throw as well; no server is needed, since
    // connect() is not called.
    TesselConnection unused(socketPath());
    EXPECT_THROW(
        unused.send(TesselCommand("/r"), _JSON_BUILDER_KX(), kx_action_get, nullptr, false),
        TesselConnectionException);
}

// Statuses through the real server and tree, passed through unchanged.
struct StatusCase {
    int16_t status;
    int expectedKind;
};

class ServerStatuses : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ServerStatuses, BecomeTypedErrors) {
    ZT::test::FakeService service(
        {{"/tessel/v1/x", ZT::eServerRequestPost, GetParam().status, "{\"why\":\"because\"}"}},
        socketPath());
    service.setPassStatusesThrough(true);
    ASSERT_TRUE(service.start());
    try {
        const std::string reply = sendOne("/tessel/v1/x", _JSON_BUILDER_KX(), kx_action_post);
        EXPECT_EQ(GetParam().expectedKind, 0);
        EXPECT_EQ(reply, "{\"why\":\"because\"}");
    } catch (const TesselConnectionException& error) {
        // Here message and detail are the same because the reply is plain. what() joins kind,
        // status and message, so a 404 reads "[", the number of kNotFound, "]: (404) " and then
        // the body.
        EXPECT_EQ(error.getKind(), GetParam().expectedKind);
        EXPECT_EQ(error.getCode(), GetParam().status);
        EXPECT_EQ(error.getMessage(), "{\"why\":\"because\"}");
        EXPECT_EQ(error.getDetail(), "{\"why\":\"because\"}");
        EXPECT_EQ(std::string(error.what()), "[" + std::to_string(GetParam().expectedKind) +
                                                 "]: (" + std::to_string(GetParam().status) +
                                                 ") {\"why\":\"because\"}");
    }
}

// Statuses 401 and 403 share kPermission. 0, 402 and 599 expect no exception: a status without a
// mapping of its own returns the body like a success, so callers cannot take a normal return as
// proof of status 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerStatuses,
    ::testing::Values(StatusCase{0, 0}, StatusCase{400, Kind::kBadParams},
                      StatusCase{401, Kind::kPermission}, StatusCase{403, Kind::kPermission},
                      StatusCase{404, Kind::kNotFound}, StatusCase{408, Kind::kTimeout},
                      StatusCase{500, Kind::kServerError}, StatusCase{501, Kind::kNotImplemented},
                      StatusCase{503, Kind::kUnavailable}, StatusCase{402, 0}, StatusCase{599, 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(TesselConnection, EncryptedExchangeThroughTheServer) {
    // The server has to find the key by the connection id in the header, so the lookup is
    // installed before any encrypted request arrives.
    FakeSignedSession::installLookup();
    ZT::test::FakeService service(
        {{"/tessel/v1/useraccount/login", ZT::eServerRequestPost, 0, "{\"account\":\"yes\"}"},
         {"/tessel/v1/useraccount/get", ZT::eServerRequestPost, 404, "{\"account\":\"none\"}"}},
        socketPath());
    ASSERT_TRUE(service.start());
    const TesselAuthSession session = FakeSignedSession::session();
    EXPECT_EQ(sendOne("/tessel/v1/useraccount/login", _JSON_BUILDER_KX().string("password", "pw"),
                      kx_action_post, &session, true),
              "{\"account\":\"yes\"}");
    ASSERT_EQ(service.received().size(), 1u);
    // The handler sees the id as text in a header and the content already decrypted, so "pw" can
    // be found in it.
    EXPECT_EQ(service.received()[0].headers.at("zt.auth.session_id"), "7");
    EXPECT_NE(service.received()[0].content.find("\"pw\""), std::string::npos);

    try {
        sendOne("/tessel/v1/useraccount/get", _JSON_BUILDER_KX(), kx_action_post, &session, true);
        FAIL() << "404 did not raise";
    } catch (const TesselConnectionException& error) {
        EXPECT_EQ(error.getKind(), Kind::kNotFound);
        // The message is the body as it came; the detail is readable.
        EXPECT_EQ(error.getDetail(), "{\"account\":\"none\"}");
    }

    TesselAuthSession stranger;
    // Id 8 differs from the 7 of the fake session. The request ends as kBadParams with an empty
    // message.
    stranger.set(8, std::string(32, 'K'), std::string(16, 'V'));
    try {
        sendOne("/tessel/v1/useraccount/login", _JSON_BUILDER_KX(), kx_action_post, &stranger,
                true);
        FAIL() << "unknown session accepted";
    } catch (const TesselConnectionException& error) {
        EXPECT_EQ(error.getKind(), Kind::kBadParams);
        EXPECT_EQ(error.getMessage(), "");
    }
}

TEST(TesselConnection, ReconnectOpensAFreshSocket) {
    ZT::test::FakeService service({{"/a", ZT::eServerRequestGet, 0, "A"}}, socketPath());
    ASSERT_TRUE(service.start());
    TesselConnection connection(socketPath());
    // The same object connects again each round without an explicit close, and each new connection
    // must carry a full exchange.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(connection.connect());
        EXPECT_EQ(
            connection.send(TesselCommand("/a"), _JSON_BUILDER_KX(), kx_action_get, nullptr, false)
                ->getText(),
            "A");
    }
}

TEST(TesselCommandResponse, JsonValueOfTheReply) {
    EXPECT_EQ(TesselCommandResponse("").createJsonValue(), nullptr);
    auto value = TesselCommandResponse("{\"a\":1}").createJsonValue();
    ASSERT_TRUE(value);
    EXPECT_TRUE(value->is<picojson::object>());
    // Truncated JSON still gives a non-null pointer, so a caller cannot use the null check to tell
    // whether the reply parsed.
    auto broken = TesselCommandResponse("{\"a\":").createJsonValue();
    ASSERT_TRUE(broken);
}

TEST(TesselAuthSession, InitFromTheSessionMessage) {
    picojson::value message;
    picojson::parse(message,
                    "{\"connectionId\":12,\"tesselApiVersion\":\"2.0\",\"tesselHttp\":4495,"
                    "\"tesselWs\":0,\"tesselServerVersion\":\"1.2\",\"tesselBuildStamp\":\"b\","
                    "\"tesselAuth\":\"" +
                        kx_encode64(std::string(32, 'k')) + "\",\"tesselVec\":\"" +
                        kx_encode64(std::string(16, 'v')) + "\"}");
    TesselAuthSession session;
    ASSERT_TRUE(session.initWithValue(message));
    EXPECT_EQ(session.getConnectionId(), 12u);
    EXPECT_EQ(session.getHttpPort(), 4495);
    // Key and IV arrive as base64 and are stored decoded, hence 32 and 16 raw bytes.
    EXPECT_EQ(session.getKey(), std::string(32, 'k'));
    EXPECT_EQ(session.getIV(), std::string(16, 'v'));

    // The rows cover a string where a number belongs, a message that is not an object, a negative
    // id and a port of 1e12, which is a number but does not fit.
    const char* broken[] = {
        "{\"connectionId\":\"12\"}",
        "[]",
        "{\"connectionId\":-1,\"tesselApiVersion\":\"2.0\",\"tesselHttp\":1,\"tesselWs\":0,"
        "\"tesselServerVersion\":\"\",\"tesselBuildStamp\":\"\",\"tesselAuth\":\"\",\"tesselVec\":"
        "\"\"}",
        "{\"connectionId\":1,\"tesselApiVersion\":\"2.0\",\"tesselHttp\":1e12,\"tesselWs\":0,"
        "\"tesselServerVersion\":\"\",\"tesselBuildStamp\":\"\",\"tesselAuth\":\"\",\"tesselVec\":"
        "\"\"}",
    };
    for (const char* text : broken) {
        picojson::value value;
        // All these texts are valid JSON, so the rejection comes from initWithValue and not from
        // the parser.
        picojson::parse(value, text);
        TesselAuthSession other;
        EXPECT_FALSE(other.initWithValue(value)) << text;
    }
    picojson::value undecodable;
    picojson::parse(
        undecodable,
        "{\"connectionId\":1,\"tesselApiVersion\":\"2.0\",\"tesselHttp\":1,\"tesselWs\":0,"
        "\"tesselServerVersion\":\"\",\"tesselBuildStamp\":\"\",\"tesselAuth\":\"!!\","
        "\"tesselVec\":\"??\"}");
    TesselAuthSession lenient;
    // Key text that is not base64 does not fail the call; the key is just left empty. A true
    // result therefore says nothing about whether the key can be used.
    EXPECT_TRUE(lenient.initWithValue(undecodable));
    EXPECT_TRUE(lenient.getKey().empty());
}

}  // namespace
