/*
 * Runs a real XPC server over a fake resource tree and checks what a peer gets back: result codes,
 * reply fields, encryption and the effects of a stop. The fixture builds the tree and starts the
 * server under one fixed name before each of its tests. A test builds a request with envelope and
 * message, then sends it through the test client or through rawExchange, which reads the socket
 * itself so that a second, unwanted reply would show up. The last group needs no server and parses
 * envelopes directly.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Base64.h"
#include "messaging/AESEncryption_v1_0.h"
#include "messaging/BasicServerHandlerPart.h"
#include "platform/xpc/ServicePath.h"
#include "service/host/XPCServer.h"
#include "service/host/XPCServerRequest.h"
#include "testing/FakeService.h"
#include "testing/FakeSignedSession.h"
#include "testing/XpcTestClient.h"

using namespace ZT;
using ZT::test::XpcTestClient;
using namespace std::chrono_literals;

namespace {

const char kName[] = "com.tarnby.test-service-xpc";
const char kHandshakeReply[] = "{\"tessel.api.version\":\"2.0\"}";

// Joins the parts without escaping, so the resource must hold no quotes or backslashes and the
// content must already be JSON. For example, ("/tessel/v1/silent", 1) gives
// {"resource":"/tessel/v1/silent","actionType":1,"content":{}}.
std::string envelope(const std::string& resource, int action, const std::string& content = "{}") {
    return "{\"resource\":\"" + resource + "\",\"actionType\":" + std::to_string(action) +
           ",\"content\":" + content + "}";
}

// A marker far from any length the tests pass, so that 0 and -5 can still be sent as wrong
// lengths.
constexpr int64_t kDataLength = INT64_MIN;  // "len" as the data's own length

xpc::Dictionary message(uint64_t sid, int64_t ctype, const std::string& data,
                        int64_t length = kDataLength) {
    xpc::Dictionary m;
    m.setUInt64("sid", sid);
    m.setInt64("ctype", ctype);
    // Only the marker is replaced by the byte count; an explicit length goes out as given, even
    // where it contradicts the data.
    m.setInt64("len", length == kDataLength ? static_cast<int64_t>(data.size()) : length);
    m.setString("ver", "1.5");
    m.setData("data", data);
    return m;
}

// A missing "data" and an empty one both come out as an empty string, so a test that must tell
// them apart asks the dictionary itself.
std::string dataOf(const xpc::Event& reply) {
    const std::string* data = reply.message().getData("data");
    return data != nullptr ? *data : std::string();
}

// The canned tree of the fake service behind the XPC name; "/tessel/v1/peer" answers with the
// peer headers and "/tessel/v1/silent" writes nothing.
class XPCServerTest : public ::testing::Test {
  protected:
    // The whole tree and the session lookup are in place before the server starts, so the first
    // message already finds them.
    void SetUp() override {
        service.addReply({"/tessel/v1/handshake", eServerRequestPost, 0, kHandshakeReply});
        service.addReply({"/tessel/v1/products", eServerRequestGet, 0, "{\"get\":true}"});
        RefPtr<BasicServerHandlerPart> peer(new BasicServerHandlerPart("peer"));
        peer->setGetHandler([](const RefPtr<ServerRequest>& r) {
            auto& h = r->getHeaders();
            r->respond(h["zt.peer.uid"] + "/" + h["zt.peer.pid"] + "/" + h["zt.auth.session_id"]);
            return int16_t(0);
        });
        service.addHandler("/tessel/v1", peer);
        RefPtr<BasicServerHandlerPart> silent(new BasicServerHandlerPart("silent"));
        silent->setGetHandler([](const RefPtr<ServerRequest>&) { return int16_t(0); });
        service.addHandler("/tessel/v1", silent);
        test::FakeSignedSession::installLookup();
        server.setServerListener(&service);
        server.start();
    }

    // Declared before the server and so destroyed after it: the server holds a plain pointer to
    // this object as its listener.
    test::FakeService service;
    XPCServer server{kName};
};

// Sends one raw frame that wants a reply and counts the replies that come back within a while.
std::vector<xpc::Dictionary> rawExchange(const xpc::Dictionary& request) {
    const std::string path = xpc::ServiceSocketPath(kName);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the last byte is never written, so the path stays terminated; a
    // path too long for the field would be cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    std::string frame = request.encode();
    // Both offsets count from the end of the length prefix, so the length that encode wrote stays
    // valid.
    frame[xpc::Dictionary::kLengthBytes + 1] = 1;  // expects a reply
    frame[xpc::Dictionary::kLengthBytes + 4] = 1;  // serial 1
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    std::string buffer;
    std::vector<xpc::Dictionary> replies;
    // Every poll starts a new wait: up to 10 seconds while no whole reply has been taken, then 300
    // ms. A single reply on a connection that stays open therefore costs about 300 ms more.
    pollfd descriptor{fd, POLLIN, 0};
    // Wait long for the first reply, then a little more for any second one.
    while (::poll(&descriptor, 1, replies.empty() ? 10000 : 300) > 0) {
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        // Zero means the peer closed the connection and a negative value is an error; either way
        // the replies gathered so far are returned.
        if (n <= 0) {
            break;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        // A stream socket keeps no message borders, so one read can bring part of a reply or
        // several. Whole frames are taken off the front and the rest waits for the next read: with
        // a length of 50, nothing is taken until 54 bytes are there.
        while (buffer.size() >= 4) {
            uint32_t length = 0;
            // Copied out because the bytes need not be aligned for a uint32_t. The value is in the
            // machine's byte order and does not count its own 4 bytes.
            std::memcpy(&length, buffer.data(), 4);
            if (buffer.size() < 4 + length) {
                break;
            }
            xpc::Dictionary reply;
            // A frame that does not decode fails the test but is still counted as a reply.
            EXPECT_EQ(xpc::Dictionary::decode(reinterpret_cast<const uint8_t*>(buffer.data()) + 4,
                                              length, reply),
                      xpc::Dictionary::DecodeResult::kOk);
            replies.push_back(reply);
            buffer.erase(0, 4 + length);
        }
    }
    ::close(fd);
    return replies;
}

}  // namespace

TEST_F(XPCServerTest, PlainMessagesReachTheTreeWithThePeerAndGetOneReply) {
    XpcTestClient client(kName);
    const xpc::Event reply =
        client.request(message(0, 4, envelope("/tessel/v1/handshake", 3)));
    ASSERT_FALSE(reply.isError()) << reply.errorDescription();
    EXPECT_EQ(reply.message().getInt64("rc"), 0);
    EXPECT_EQ(*reply.message().getString("ver"), "1.5");
    EXPECT_EQ(reply.message().getInt64("ctype"), 4);
    EXPECT_EQ(reply.message().getUInt64("sid"), 0u);
    EXPECT_EQ(dataOf(reply), kHandshakeReply);
    EXPECT_EQ(reply.message().getInt64("len"), static_cast<int64_t>(strlen(kHandshakeReply)));

    // No "actionType" is GET; the peer's credentials travel in the headers.
    const xpc::Event peer = client.request(
        message(0, 4, "{\"resource\":\"/tessel/v1/peer\",\"content\":{}}"));
    // The client lives in the test's own process, so the server must see this uid and pid. A plain
    // message has no session, so nothing follows the last slash: uid 1000 and pid 42 give
    // "1000/42/".
    EXPECT_EQ(dataOf(peer), std::to_string(::getuid()) + "/" + std::to_string(::getpid()) + "/");
    const xpc::Event get = client.request(message(0, 4, "{\"resource\":\"/tessel/v1/products\"}"));
    EXPECT_EQ(dataOf(get), "{\"get\":true}");

    // A handler that writes nothing: one reply, rc 0, without "len" and "data".
    const auto replies = rawExchange(message(0, 4, envelope("/tessel/v1/silent", 1)));
    // A fatal check, because the lines after it index the first element and the list is empty when
    // no reply came in time.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].getInt64("rc"), 0);
    EXPECT_FALSE(replies[0].has("len"));
    EXPECT_FALSE(replies[0].has("data"));
    // A tree error: its status, once.
    const auto missing = rawExchange(message(0, 4, envelope("/tessel/v1/nothing", 1)));
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].getInt64("rc"), 404);
}

TEST_F(XPCServerTest, MessagesThatMakeNoRequestAreAnswered400) {
    // A body that is answered normally elsewhere, so in the cases built on it only the length or
    // the added text can cause the 400.
    const std::string handshake = envelope("/tessel/v1/handshake", 3);
    struct Case {
        const char* what;
        xpc::Dictionary message;
    } cases[] = {
        {"len 0 with data", message(0, 4, handshake, 0)},
        {"negative len", message(0, 4, handshake, -5)},
        {"not JSON", message(0, 4, "{\"resource\":")},
        {"text after the object", message(0, 4, handshake + "x")},
        {"no data", [] {
             // Built by hand because message() always sets "data"; the length announces 10 bytes
             // that are not there.
             xpc::Dictionary m;
             m.setInt64("len", 10);
             return m;
         }()},
    };
    for (const auto& c : cases) {
        const auto replies = rawExchange(c.message);
        ASSERT_EQ(replies.size(), 1u) << c.what;
        EXPECT_EQ(replies[0].getInt64("rc"), 400) << c.what;
        ASSERT_NE(replies[0].getData("data"), nullptr) << c.what;
        EXPECT_EQ(*replies[0].getData("data"), "Error constructing server request") << c.what;
        EXPECT_EQ(*replies[0].getString("ver"), "1.5") << c.what;
    }
}

TEST_F(XPCServerTest, EncryptedMessagesAreAnsweredWithTheirSessionsKey) {
    const TesselAuthSession& session = test::FakeSignedSession::session();
    std::string cipher;
    // The envelope is encrypted with the session first and then encoded as Base64 for "data"; a
    // reply is undone in the reverse order.
    ASSERT_TRUE(AESEncryption_v1_0::encrypt(session, envelope("/tessel/v1/peer", 1), cipher));
    XpcTestClient client(kName);
    const xpc::Event reply = client.request(
        message(test::FakeSignedSession::kConnectionId, 10, kx_encode64(cipher)));
    ASSERT_FALSE(reply.isError());
    EXPECT_EQ(reply.message().getInt64("rc"), 0);
    EXPECT_EQ(reply.message().getInt64("ctype"), 10);
    EXPECT_EQ(reply.message().getUInt64("sid"), test::FakeSignedSession::kConnectionId);
    std::string plain;
    ASSERT_TRUE(AESEncryption_v1_0::decrypt(session, kx_decode64(dataOf(reply)), plain));
    // Unlike with a plain message, the third part is filled: the session's id reached the handler
    // through the headers.
    EXPECT_EQ(plain, std::to_string(::getuid()) + "/" + std::to_string(::getpid()) + "/" +
                         std::to_string(test::FakeSignedSession::kConnectionId));

    // A session nobody has: the plain error, still marked as type 10.
    const xpc::Event unknown = client.request(message(999, 10, kx_encode64(cipher)));
    // The cipher text is the valid one from above, so only the id 999 makes this fail. Without a
    // session there is no key for the reply, so its text is compared without decrypting.
    EXPECT_EQ(unknown.message().getInt64("rc"), 400);
    EXPECT_EQ(unknown.message().getInt64("ctype"), 10);
    EXPECT_EQ(dataOf(unknown), "Error constructing server request");

    // A known session and bytes that do not decrypt: the error, encrypted for that session.
    const xpc::Event garbled = client.request(
        message(test::FakeSignedSession::kConnectionId, 10, kx_encode64("not a cipher text")));
    // The result code travels outside the encrypted data and can be read before decrypting.
    EXPECT_EQ(garbled.message().getInt64("rc"), 400);
    ASSERT_TRUE(AESEncryption_v1_0::decrypt(session, kx_decode64(dataOf(garbled)), plain));
    EXPECT_EQ(plain, "Error constructing server request");
}

TEST_F(XPCServerTest, StopEndsPeersAndFreesTheName) {
    XpcTestClient client(kName);
    // One answered request proves that the connection was up, so the invalid event below comes
    // from the stop and not from a failed connect.
    ASSERT_FALSE(client.request(message(0, 4, envelope("/tessel/v1/products", 1))).isError());
    server.stop();
    EXPECT_TRUE(client.waitForEvent(xpc::Event::Kind::kConnectionInvalid));
    // This server keeps running to the end of the test, because it is what holds the name when the
    // third one tries to start.
    XPCServer again(kName);
    again.start();  // the name is free again
    XPCServer taken(kName);
    // The inner catch compares the exact text and throws again, so that the outer check still sees
    // the exception and its type. If start() did not throw, the outer check would fail.
    EXPECT_THROW(
        {
            try {
                taken.start();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(),
                             "xpc: error creating mach service listener for service named: "
                             "'com.tarnby.test-service-xpc'");
                throw;
            }
        },
        std::runtime_error);
    ServerHostInfo info;
    EXPECT_TRUE(again.getServerHostInfo(info));
    EXPECT_EQ(again.getServerBaseUrl(), "xpc://localhost");
}

TEST(XPCServerRequestTest, EnvelopeReadingAsTheListenerDoes) {
    auto request = XPCServerRequest::CreateFromMsg(
        "{\"resource\":\"/tessel/v1/x\",\"actionType\":4.9,\"content\":[1]}", "xpc://localhost");
    ASSERT_TRUE(request);
    // 4.9 becomes 4; rounding would have given 5.
    EXPECT_EQ(request->getAction(), eServerRequestUpdate);  // truncated
    EXPECT_EQ(request->getContent(), "{}");                 // not an object: empty object
    Url url = request->getUrl();
    EXPECT_EQ(url.getPath(), "/tessel/v1/x");
    auto bare = XPCServerRequest::CreateFromMsg("{}", "xpc://localhost");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->getAction(), eServerRequestGet);
    // Absent content stays an empty string, while content of the wrong kind became "{}" above, so
    // readers of the content must accept both.
    EXPECT_EQ(bare->getContent(), "");
    // Failure is an empty result, not an exception. The top level must be an object, so a
    // well-formed array is refused just like empty text.
    EXPECT_FALSE(XPCServerRequest::CreateFromMsg("[]", "xpc://localhost"));
    EXPECT_FALSE(XPCServerRequest::CreateFromMsg("", "xpc://localhost"));
}
