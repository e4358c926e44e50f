/*
 * Runs a server on a real socket file inside the test's own process, sends it frames byte for byte
 * and checks the header and body that come back. Most tests share a fixture that starts the
 * service before the test body runs, and several add handlers to it while it is already listening.
 * A request travels as a JSON text behind a fixed header. A handler answers through the request's
 * writer, at once or later from another thread, and the reply returns on the same connection.
 * Limits, filter and file mode are set while the server is stopped, before the start that is to
 * use them.
 */
#include "messaging/DomainSocketServer.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "foundation/Base64.h"
#include "messaging/AESEncryption_v1_0.h"
#include "messaging/TesselAuthSession.h"
#include "testing/FakeService.h"
#include "testing/FakeSignedSession.h"
#include "testing/RawFrameClient.h"
#include "testing/RecordingWriter.h"
#include "testing/TestRoot.h"

using ZT::BasicServerHandlerPart;
using ZT::ServerRequest;
using ZT::ServerResourceHandlerBase;
using ZT::test::FakeSignedSession;
using ZT::test::RawFrameClient;

namespace {

// The body expected with status 400 when the frame was read but its text makes no request. A known
// session gets the same words encrypted.
const char kConstructionError[] = "Error constructing server request";

// Nothing is escaped or quoted here: content goes in as raw JSON, and a resource written as
// \/tessel reaches the server with its backslashes, which is how the table tests escaped slashes.
std::string envelope(const std::string& resource, int action, const std::string& content = "{}") {
    return "{\"resource\":\"" + resource + "\",\"actionType\":" + std::to_string(action) +
           ",\"content\":" + content + "}";
}

// GoogleTest builds a new fixture for each test, so handlers, held replies and limits set by one
// test do not reach the next. There is no TearDown: the service goes with its unique_ptr, after
// the locals of the test body. Whatever a handler captures by reference from that body must
// therefore not be used once the body has ended.
class DomainSocketServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = ZT::test::TestRoot::path() + "/tmp/xkx_link";
        // A canned reply matches on path and action together: the echo path asked for with action
        // 1 instead of 3 gets a 404 with an empty body, unlike the canned 404, which has a text.
        service = std::make_unique<ZT::test::FakeService>(
            std::vector<ZT::test::CannedReply>{
                {"/tessel/v1/echo", ZT::eServerRequestPost, 0, "{\"ok\":true}"},
                {"/tessel/v1/missing", ZT::eServerRequestGet, 404, "{\"error\":\"none\"}"},
            },
            path);
        // Echoes what the server recorded about the request.
        service->addHandler("/tessel/v1",
                            RefPtr<ServerResourceHandlerBase>(new BasicServerHandlerPart(
                                "whoami", [](const RefPtr<ServerRequest>& r) -> int16_t {
                                    // A plain frame belongs to no session, so its last field is
                                    // empty and the reply ends in a slash; an encrypted frame for
                                    // session 7 ends in /7.
                                    auto& h = r->getHeaders();
                                    r->respond(h["zt.peer.uid"] + "/" + h["zt.peer.pid"] + "/" +
                                               r->getUrl().getUrlString() + "/" + r->getContent() +
                                               "/" + h["zt.auth.session_id"]);
                                    return 0;
                                })));
        ASSERT_TRUE(service->start());
    }

    // Sends one frame and reads the reply.
    bool exchange(const std::string& bytes, kx_ipc_hdr_s& header, std::string& body,
                  size_t piece = 0) {
        // The client is local, so the connection lasts for one exchange. Tests that need several
        // frames on one connection, or a look at it after the reply, keep a client of their own.
        RawFrameClient client(path);
        return client.connected() && client.write(bytes, piece) && client.readReply(header, body);
    }

    std::string path;
    std::unique_ptr<ZT::test::FakeService> service;
};

// One request text and the answer it must get. Status 0 means success; other values are the error
// code that the reply header carries.
struct FrameCase {
    std::string body;
    // Handed to the client's write along with the whole frame; the table uses 0, 1 and 7 for
    // requests that must all get the same answer.
    size_t piece;
    uint16_t status;
    std::string reply;
};

class PlainFrames : public DomainSocketServerTest,
                    public ::testing::WithParamInterface<FrameCase> {};

TEST_P(PlainFrames, AnsweredOnce) {
    kx_ipc_hdr_s header;
    std::string body;
    ASSERT_TRUE(exchange(RawFrameClient::frame(ZT::kIpcKindPlain, 0, GetParam().body), header, body,
                         GetParam().piece));
    // Four bytes are taken by count, so the comparison does not depend on a terminator after the
    // preamble.
    EXPECT_EQ(std::string(header.preamble, 4), "AAAA");
    EXPECT_EQ(header.kind, ZT::kIpcKindPlain);
    EXPECT_EQ(header.status, GetParam().status);
    EXPECT_EQ(body, GetParam().reply);
}

// The first three rows ask for the same thing in different ways and must not differ in their
// answers. The next three are well-formed requests that end in 404. The last four cannot become a
// request: no text, no JSON, an array at the top, and a content that is an array instead of an
// object. Names come from the position, so a row put in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, PlainFrames,
    ::testing::Values(FrameCase{envelope("/tessel/v1/echo", 3), 0, 0, "{\"ok\":true}"},
                      FrameCase{envelope("/tessel/v1/echo", 3), 1, 0, "{\"ok\":true}"},
                      FrameCase{envelope("\\/tessel\\/v1\\/echo", 3), 7, 0, "{\"ok\":true}"},
                      FrameCase{envelope("/tessel/v1/missing", 1), 0, 404, "{\"error\":\"none\"}"},
                      FrameCase{envelope("/tessel/v1/echo", 1), 0, 404, ""},
                      FrameCase{envelope("/nowhere", 3), 0, 404, ""},
                      FrameCase{"", 0, 400, kConstructionError},
                      FrameCase{"not json", 0, 400, kConstructionError},
                      FrameCase{"[1,2]", 0, 400, kConstructionError},
                      FrameCase{"{\"resource\":\"/x\",\"content\":[]}", 0, 400,
                                kConstructionError}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(DomainSocketServerTest, RecordsPeerAndBuildsTheUrl) {
    kx_ipc_hdr_s header;
    std::string body;
    ASSERT_TRUE(exchange(RawFrameClient::frame(ZT::kIpcKindPlain, 0,
                                               envelope("/tessel/v1/whoami?x=1", 1, "{\"a\":1}")),
                         header, body));
    EXPECT_EQ(header.status, 0);
    // Client and server share this process, so the peer's ids are our own. The content is compared
    // in the form the server writes it after parsing, with a newline, a tab and spaces round the
    // colon, not as the bytes sent; the query stays part of the URL.
    EXPECT_EQ(body, std::to_string(getuid()) + "/" + std::to_string(getpid()) +
                        "/ds://localhost/tessel/v1/whoami?x=1/{\n\t\"a\" : 1\n}/");
}

// Pins the defaults: no resource gives an empty path, no action gives a GET, and no content gives
// an empty string rather than an empty object.
TEST_F(DomainSocketServerTest, EmptyObjectMakesAGetOnTheBaseUrl) {
    kx_ipc_hdr_s header;
    std::string body;
    ASSERT_TRUE(exchange(RawFrameClient::frame(ZT::kIpcKindPlain, 0, "{}"), header, body));
    // Must stop the test when it fails, since back() on an empty list is undefined.
    ASSERT_FALSE(service->received().empty());
    const ZT::test::ReceivedRequest seen = service->received().back();
    EXPECT_EQ(seen.action, ZT::eServerRequestGet);
    EXPECT_EQ(seen.content, "");
    EXPECT_EQ(seen.path, "");
}

TEST_F(DomainSocketServerTest, FramesInTurnOnOneConnection) {
    // One client for all rounds: the second and third answers show that the server goes back to
    // reading a header after a reply.
    RawFrameClient client(path);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(client.write(
            RawFrameClient::frame(ZT::kIpcKindPlain, 0, envelope("/tessel/v1/echo", 3))));
        kx_ipc_hdr_s header;
        std::string body;
        ASSERT_TRUE(client.readReply(header, body)) << round;
        EXPECT_EQ(body, "{\"ok\":true}");
    }
}

TEST_F(DomainSocketServerTest, LegacyFrameGetsALegacyReply) {
    std::string frame(16, '\0');
    const std::string body = envelope("/tessel/v1/echo", 3);
    const uint64_t length = body.size();
    // The old header is 16 bytes: the preamble at 0, the kind at 4, and the body length as eight
    // bytes in host order at 8. The bytes between stay zero from the string's construction.
    std::memcpy(&frame[0], "SXNC", 4);
    frame[4] = ZT::kIpcKindPlain;
    std::memcpy(&frame[8], &length, 8);
    RawFrameClient client(path);
    ASSERT_TRUE(client.write(frame + body));
    std::string reply;
    ASSERT_TRUE(client.readExactly(reply, 16));
    EXPECT_EQ(reply.substr(0, 4), "SXNC");
    uint64_t replyLength = 0;
    std::memcpy(&replyLength, reply.data() + 8, 8);
    std::string replyBody;
    // The length comes from the reply's own header, so a wrong one shows as a failed read or a
    // wrong text.
    ASSERT_TRUE(client.readExactly(replyBody, replyLength));
    EXPECT_EQ(replyBody, "{\"ok\":true}");
}

TEST_F(DomainSocketServerTest, UnknownPreambleClosesWithoutReply) {
    RawFrameClient client(path);
    // The first four bytes, "GET ", are neither of the two preambles used in these tests. With no
    // known header form there is none to answer in, so the connection just ends.
    ASSERT_TRUE(client.write("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(client.closedByPeer());
}

TEST_F(DomainSocketServerTest, OverlongBodyIsRefusedBeforeItArrives) {
    // Only the header is sent: the server must answer from the announced length alone.
    RawFrameClient client(path);
    // One byte past the cap; the cap itself is accepted, as BodyAtTheCapIsRead checks, so the two
    // tests together fix the boundary.
    const kx_ipc_hdr_s header =
        ZT::MakeIpcHeader(ZT::kIpcKindPlain, 0, ZT::DomainSocketServer::kMaxRequestBodyBytes + 1);
    ASSERT_TRUE(client.write(std::string(reinterpret_cast<const char*>(&header), sizeof(header))));
    kx_ipc_hdr_s reply;
    std::string body;
    ASSERT_TRUE(client.readReply(reply, body));
    EXPECT_EQ(reply.status, 400);
    EXPECT_TRUE(client.closedByPeer());

    // The server goes on serving others.
    std::string okBody;
    ASSERT_TRUE(
        exchange(RawFrameClient::frame(ZT::kIpcKindPlain, 0, envelope("/tessel/v1/echo", 3)), reply,
                 okBody));
    EXPECT_EQ(okBody, "{\"ok\":true}");
}

TEST_F(DomainSocketServerTest, BodyAtTheCapIsRead) {
    // A sanitizer on a loaded machine may take longer than the frame time-out to read it all.
    service->stop();
    // The fixture has started the service already, so it is stopped first and the limits are in
    // place before it starts again.
    ZT::DomainSocketServer::Limits limits;
    limits.partialFrameTimeout = std::chrono::minutes(10);
    service->server().setLimits(limits);
    ASSERT_TRUE(service->start());
    // Not JSON, so it is answered as unreadable rather than as too large.
    const std::string body(ZT::DomainSocketServer::kMaxRequestBodyBytes, 'x');
    kx_ipc_hdr_s header;
    std::string reply;
    ASSERT_TRUE(exchange(RawFrameClient::frame(ZT::kIpcKindPlain, 0, body), header, reply));
    EXPECT_EQ(header.status, 400);
    // The status alone would not tell the cases apart, as an overlong body gets 400 too; this text
    // shows that the body was read and parsing failed.
    EXPECT_EQ(reply, kConstructionError);
}

TEST_F(DomainSocketServerTest, PeerClosingMidFrameLeavesTheServerServing) {
    {
        // The inner scope destroys the client, which closes the socket while the server still
        // waits for the second half of the frame.
        RawFrameClient client(path);
        const std::string frame =
            RawFrameClient::frame(ZT::kIpcKindPlain, 0, envelope("/tessel/v1/echo", 3));
        ASSERT_TRUE(client.write(frame.substr(0, frame.size() / 2)));
    }
    kx_ipc_hdr_s header;
    std::string body;
    ASSERT_TRUE(exchange(
        RawFrameClient::frame(ZT::kIpcKindPlain, 0, envelope("/tessel/v1/echo", 3)), header, body));
    EXPECT_EQ(body, "{\"ok\":true}");
}

TEST_F(DomainSocketServerTest, ReplyLaterFromAnotherThreadGoesOutOnce) {
    std::thread worker;
    // The reply may reach the client as soon as the thread answers: it waits until the handler
    // has stored it, so that the test never joins a thread not yet stored.
    std::promise<void> stored;
    // A shared_future can be copied into the thread's lambda, so the thread does not depend on the
    // promise's own future object.
    std::shared_future<void> storedFuture = stored.get_future().share();
    service->addHandler("/tessel/v1",
                        RefPtr<ServerResourceHandlerBase>(new BasicServerHandlerPart(
                            "later", [&](const RefPtr<ServerRequest>& r) -> int16_t {
                                // The handler gets a reference that may end with its return. This
                                // copy keeps the request, and with it the reply, open until the
                                // thread lets go.
                                RefPtr<ServerRequest> kept = r;
                                worker = std::thread([kept, storedFuture]() mutable {
                                    storedFuture.wait();
                                    kept->respond("late");
                                    // The text is already in place, yet the status can still
                                    // change until the message is closed: 401 replaces 403, and
                                    // the client must see 401 with "late". The second close must
                                    // do nothing.
                                    kept->getMessageWriter()->setError(403);
                                    kept->getMessageWriter()->setError(401);
                                    kept->getMessageWriter()->closeMessage();
                                    kept->getMessageWriter()->closeMessage();
                                    kept.reset();
                                });
                                // Comes after the assignment to worker. A reply the client has
                                // read therefore proves that the thread object is stored, which
                                // makes the join below sound.
                                stored.set_value();
                                return 0;
                            })));
    RawFrameClient client(path);
    ASSERT_TRUE(
        client.write(RawFrameClient::frame(ZT::kIpcKindPlain, 0, envelope("/tessel/v1/later", 1))));
    kx_ipc_hdr_s header;
    std::string body;
    ASSERT_TRUE(client.readReply(header, body));
    worker.join();
    EXPECT_EQ(header.status, 401);
    EXPECT_EQ(body, "late");
    // Exactly one reply: the next thing on the connection is the answer to the next frame.
    ASSERT_TRUE(
        client.write(RawFrameClient::frame(ZT::kIpcKindPlain, 0, envelope("/tessel/v1/echo", 3))));
    ASSERT_TRUE(client.readReply(header, body));
    EXPECT_EQ(body, "{\"ok\":true}");
}

// Replies many times what the socket takes at once go out partly from the answering thread and
// the rest as the socket drains: whole, in order, their texts handed over as they are or
// joined to what the reply held already. Each frame has its own status, so a second reply or a
// lost piece shows as a wrong header.
TEST_F(DomainSocketServerTest, LargeRepliesArriveWholeBehindTheirHeaders) {
    constexpr size_t kLarge = 4 << 20;
    std::string large(kLarge, '\0');
    for (size_t i = 0; i < large.size(); ++i) {
        // Letters that depend on their position: the first term steps by 15 letters (7919 % 26),
        // so bytes 0 and 1 are 'a' and 'p', and the second moves the pattern on by one letter
        // every 4093 bytes. A block lost, doubled or swapped is then likely to show as a
        // difference.
        large[i] = static_cast<char>('a' + (i * 7919 + i / 4093) % 26);
    }
    struct Case {
        const char* part;
        std::vector<std::string> pieces;
        bool moved;  // handed over with std::move
        uint16_t status;
    } const cases[] = {
        {"one", {large}, true, 201},
        {"prefixed", {"[", large, "]"}, true, 202},
        {"copied", {large, large}, false, 203},
    };
    for (const Case& c : cases) {
        service->addHandler("/tessel/v1",
                            RefPtr<ServerResourceHandlerBase>(new BasicServerHandlerPart(
                                c.part, [&c](const RefPtr<ServerRequest>& r) -> int16_t {
                                    const RefPtr<ZT::MessageWriter> writer = r->getMessageWriter();
                                    writer->setError(c.status);
                                    // A copy for each piece on purpose: moving out of the table
                                    // itself would empty the texts from which the expected body is
                                    // built below.
                                    for (std::string piece : c.pieces) {
                                        if (c.moved) {
                                            writer->addToMessage(std::move(piece));
                                        } else {
                                            writer->addToMessage(piece);
                                        }
                                    }
                                    // The handler does not close the message; the reply still has
                                    // to go out once it has returned.
                                    return 0;
                                })));
    }
    RawFrameClient client(path);
    for (const Case& c : cases) {
        ASSERT_TRUE(client.write(RawFrameClient::frame(
            ZT::kIpcKindPlain, 0, envelope(std::string("/tessel/v1/") + c.part, 1))));
        kx_ipc_hdr_s header;
        std::string body;
        ASSERT_TRUE(client.readReply(header, body)) << c.part;
        std::string expected;
        for (const std::string& piece : c.pieces) {
            expected += piece;
        }
        EXPECT_EQ(header.status, c.status) << c.part;
        EXPECT_EQ(header.bodyLength, expected.size()) << c.part;
        // Compared as a bool, so that a failure prints the size and not megabytes of text.
        EXPECT_TRUE(body == expected) << c.part << ": " << body.size() << " bytes";
    }
}

// A bounded wait for each read of a test's client, so that a reply that never comes fails the
// test instead of hanging it.
void limitReads(const RawFrameClient& client) {
    // The limit applies to a single receive, so a large reply that keeps moving may take longer
    // than 20 seconds in all.
    const timeval limit{20, 0};
    ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

// Bytes waiting to be read on the client's socket.
int unread(const RawFrameClient& client) {
    // Stays 0 if the ioctl fails, which callers see as nothing waiting.
    int count = 0;
    ::ioctl(client.fd(), FIONREAD, &count);
    return count;
}

// A reply far larger than the socket takes, to a peer that does not read it, waits for the peer
// without holding a thread: more peers than the server has threads are answered meanwhile, and
// the large reply then arrives whole and the connection serves its next frame.
TEST_F(DomainSocketServerTest, AReplyWaitingForItsReaderHoldsUpNoOne) {
    constexpr size_t kLarge = 16 << 20;
    std::string large(kLarge, '\0');
    for (size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>('a' + (i * 31 + i / 8191) % 26);
    }
    service->addHandler("/tessel/v1",
                        RefPtr<ServerResourceHandlerBase>(new BasicServerHandlerPart(
                            "large", [&large](const RefPtr<ServerRequest>& r) -> int16_t {
                                r->respond(large);
                                return 0;
                            })));
    RawFrameClient slow(path);
    limitReads(slow);
    ASSERT_TRUE(
        slow.write(RawFrameClient::frame(ZT::kIpcKindPlain, 0, envelope("/tessel/v1/large", 1))));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The first bytes show that the reply is under way. Since this client does not read, the rest
    // of the 16 MiB must wait in the server from here on.
    while (unread(slow) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(unread(slow), 0);

    // Twice the thread count, which is the request workers plus one: with 4 workers this would be
    // 10 clients. Their requests are all written before the first answer is read, so a thread
    // stuck on the slow peer would be missed.
    const size_t others = 2 * (ZT::DomainSocketServer::kRequestWorkers + 1);
    std::vector<std::unique_ptr<RawFrameClient>> clients;
    for (size_t i = 0; i < others; ++i) {
        clients.push_back(std::make_unique<RawFrameClient>(path));
        limitReads(*clients.back());
        ASSERT_TRUE(clients.back()->write(
            RawFrameClient::frame(ZT::kIpcKindPlain, 0, envelope("/tessel/v1/echo", 3))));
    }
    for (auto& client : clients) {
        kx_ipc_hdr_s header;
        std::string body;
        ASSERT_TRUE(client->readReply(header, body));
        EXPECT_EQ(body, "{\"ok\":true}");
    }

    kx_ipc_hdr_s header;
    std::string body;
    // Read only after the others were served, so their answers cannot have depended on this reply
    // draining.
    ASSERT_TRUE(slow.readReply(header, body));
    EXPECT_EQ(header.bodyLength, large.size());
    EXPECT_TRUE(body == large) << body.size() << " bytes";
    ASSERT_TRUE(
        slow.write(RawFrameClient::frame(ZT::kIpcKindPlain, 0, envelope("/tessel/v1/echo", 3))));
    ASSERT_TRUE(slow.readReply(header, body));
    EXPECT_EQ(body, "{\"ok\":true}");
}

// Stop ends every connection, whatever it is doing: idle, with half a frame in, or with a
// request whose reply is held (the service lets it go as it stops). Nothing is left holding a
// connection (the leak checker sees any), and the server serves again after a start.
TEST_F(DomainSocketServerTest, StopEndsEveryConnectionAndStartServesAgain) {
    const std::string echo =
        RawFrameClient::frame(ZT::kIpcKindPlain, 0, envelope("/tessel/v1/echo", 3));
    service->holdReplies("/tessel/v1/echo", true);
    RawFrameClient held(path);
    limitReads(held);
    ASSERT_TRUE(held.write(echo));
    // The request must be in the held state before the hold is switched off below, or it could be
    // answered at once and the stop would find nothing held.
    ASSERT_TRUE(service->waitForHeld(1, std::chrono::seconds(20)));
    RawFrameClient idle(path);
    limitReads(idle);
    RawFrameClient partial(path);
    limitReads(partial);
    ASSERT_TRUE(partial.write(echo.substr(0, echo.size() / 2)));
    ASSERT_TRUE(partial.drained());
    // The idle peer is admitted and being read before the stop.
    kx_ipc_hdr_s header;
    std::string body;
    {
        // Connects after the idle and the partial client, so its answer shows that the server has
        // come past them in the accept queue. The hold is off before it sends, or it would wait as
        // well.
        RawFrameClient first(path);
        limitReads(first);
        service->holdReplies("/tessel/v1/echo", false);
        ASSERT_TRUE(first.write(echo));
        ASSERT_TRUE(first.readReply(header, body));
    }

    service->stop();
    // Read after the stop has returned: the held answer was sent before the connection closed, and
    // the bytes stay readable in the client's socket.
    ASSERT_TRUE(held.readReply(header, body));
    EXPECT_EQ(body, "{\"ok\":true}");
    EXPECT_TRUE(held.closedByPeer());
    EXPECT_TRUE(idle.closedByPeer());
    EXPECT_TRUE(partial.closedByPeer());

    ASSERT_TRUE(service->start());
    ASSERT_TRUE(exchange(echo, header, body));
    EXPECT_EQ(body, "{\"ok\":true}");
}

TEST_F(DomainSocketServerTest, WithoutListenerTheWriterStillAnswers) {
    // The request now reaches no handler, so nobody sets a status or adds text, and the client
    // gets an empty success instead of waiting.
    service->server().setServerListener(nullptr);
    kx_ipc_hdr_s header;
    std::string body;
    ASSERT_TRUE(exchange(
        RawFrameClient::frame(ZT::kIpcKindPlain, 0, envelope("/tessel/v1/echo", 3)), header, body));
    EXPECT_EQ(header.status, 0);
    EXPECT_EQ(body, "");
}

TEST_F(DomainSocketServerTest, SocketFileAndRestart) {
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Without a mode asked for, the socket is open to all users, whatever the umask of the
    // process.
    EXPECT_EQ(info.st_mode & 0777, 0777u);

    // Stop leaves the file; start replaces the stale socket.
    service->stop();
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    // Binding to a path that exists fails, so this start succeeds only if the server removes the
    // old socket first.
    ASSERT_TRUE(service->start());
    kx_ipc_hdr_s header;
    std::string body;
    ASSERT_TRUE(exchange(
        RawFrameClient::frame(ZT::kIpcKindPlain, 0, envelope("/tessel/v1/echo", 3)), header, body));
}

TEST(DomainSocketServerStart, RefusesWhatItMustNotReplace) {
    const std::string folder = ZT::test::TestRoot::makeFolder("sockets");
    const std::string regular = folder + "/not-a-socket";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the server looks at the path.
    std::ofstream(regular) << "keep me";
    ZT::DomainSocketServer onFile(regular);
    EXPECT_FALSE(onFile.start());
    std::ifstream in(regular);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep me");

    // The name alone has 110 characters, more than the 108 bytes Linux has for a socket address's
    // path, so it fails wherever the test root lies.
    ZT::DomainSocketServer tooLong(folder + "/" + std::string(110, 's'));
    EXPECT_FALSE(tooLong.start());
    EXPECT_FALSE(tooLong.isListening());

    // The test makes no folder a/b, so the start has to create the parents.
    ZT::DomainSocketServer nested(folder + "/a/b/c.sock");
    EXPECT_TRUE(nested.start());
    EXPECT_EQ(nested.getServerBaseUrl(), "ds://localhost");
}

// Counts the requests that reach it.
class CountingListener : public ZT::ServerListener {
  public:
    int16_t handleClientRequest(const RefPtr<ServerRequest>&) override {
        ++count;
        return 0;
    }
    // Atomic, because the server's threads add to it while the test's thread reads it.
    std::atomic<int> count{0};
};

TEST(DomainSocketServerPeers, FilterDecidesAtAcceptAndModeIsTheOneAsked) {
    const std::string folder = ZT::test::TestRoot::makeFolder("peers");
    for (const bool admit : {false, true}) {
        SCOPED_TRACE(admit ? "admitted" : "refused");
        const std::string path = folder + (admit ? "/admit" : "/refuse");
        CountingListener listener;
        // Start values the filter would not store for this process, so a filter that is not called
        // shows. Zero would not do for the uid, as it is root's.
        std::atomic<uint32_t> seenUid{12345};
        std::atomic<int32_t> seenPid{0};
        // Declared after the listener and the two atomics, so it is destroyed before them and its
        // threads cannot reach them once they are gone.
        ZT::DomainSocketServer server(path);
        server.setSocketFileMode(0600);
        server.setPeerFilter([&](const ZT::DomainSocketServer::PeerCredentials& peer) {
            seenUid = peer.uid;
            seenPid = peer.pid;
            return admit;
        });
        server.setServerListener(&listener);
        ASSERT_TRUE(server.start());
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        // The mask takes in the set-id and sticky bits too, so the mode must be exactly the one
        // asked for.
        EXPECT_EQ(info.st_mode & 07777, 0600u);

        RawFrameClient client(path);
        // Holds for the refused peer as well: the kernel completes the connect from the listen
        // queue, and the filter runs when the server accepts.
        ASSERT_TRUE(client.connected());
        // The result is ignored because a refused connection may be closed before the write.
        client.write(RawFrameClient::frame(ZT::kIpcKindPlain, 0, envelope("/x", 1)));
        kx_ipc_hdr_s header;
        std::string body;
        EXPECT_EQ(client.readReply(header, body), admit);
        if (!admit) {
            EXPECT_TRUE(client.closedByPeer());
        }
        // Stopped before the count is read, so no request can still be on its way to the listener.
        server.stop();
        EXPECT_EQ(listener.count.load(), admit ? 1 : 0);
        EXPECT_EQ(seenUid.load(), ::geteuid());
        EXPECT_EQ(seenPid.load(), ::getpid());
    }
}

// The text is encrypted with the same fake session in all cases; session is just the id put in the
// header, so an id of 8 names a session the server does not find.
struct EncryptedCase {
    uint64_t session;
    bool validBody;
    uint16_t status;
    std::string reply;  // decrypted; "{peer}" stands for this process's uid/pid
    // Set where the reply cannot be encrypted; reply is then not looked at.
    bool emptyBody;
    // Sent after the text and a NUL byte, where the text ends: base64 that would spoil it if read.
    bool trailer = false;
};

class EncryptedFrames : public DomainSocketServerTest,
                        public ::testing::WithParamInterface<EncryptedCase> {};

TEST_P(EncryptedFrames, DecryptAndAnswerEncrypted) {
    // Has to be in place before the frame is sent, as the server needs it to find the key for the
    // id in the header.
    FakeSignedSession::installLookup();
    std::string cipher;
    ASSERT_TRUE(AESEncryption_v1_0::encrypt(
        FakeSignedSession::session(), envelope("/tessel/v1/whoami", 1, "{\"secret\":1}"), cipher));
    // The invalid body goes out under a session that is known, so the error can still be sent back
    // encrypted.
    std::string body = GetParam().validBody ? ZT::Base64::encode(cipher) : "AAAA";
    if (GetParam().trailer) {
        body += std::string(1, '\0') + "AAAA";
    }
    kx_ipc_hdr_s header;
    std::string reply;
    ASSERT_TRUE(exchange(RawFrameClient::frame(ZT::kIpcKindEncrypted, GetParam().session, body),
                         header, reply));
    EXPECT_EQ(header.kind, ZT::kIpcKindEncrypted);
    // The id comes back as it was sent, even when no session has it.
    EXPECT_EQ(header.connectionId, GetParam().session);
    EXPECT_EQ(header.status, GetParam().status);
    if (GetParam().emptyBody) {
        // With no session there is no key, so the 400 travels in the header with no text.
        EXPECT_EQ(reply, "");
        return;
    }
    std::string plain;
    ASSERT_TRUE(
        AESEncryption_v1_0::decrypt(FakeSignedSession::session(), kx_decode64(reply), plain));
    // The peer is read when the case runs: the table is built before the case's process may fork.
    std::string expected = GetParam().reply;
    const std::string peer = std::to_string(getuid()) + "/" + std::to_string(getpid());
    if (expected.rfind("{peer}", 0) == 0) {
        expected.replace(0, 6, peer);
    }
    EXPECT_EQ(plain, expected);
}

// The first and last rows expect the same answer, which shows that what follows the NUL is
// ignored. The second fails on the body under a good session, the third on the session with a good
// body.
INSTANTIATE_TEST_SUITE_P(
    Table, EncryptedFrames,
    ::testing::Values(EncryptedCase{7, true, 0,
                                    "{peer}/ds://localhost/tessel/v1/whoami/{\n\t\"secret\" : 1\n}/7",
                                    false},
                      EncryptedCase{7, false, 400, kConstructionError, false},
                      EncryptedCase{8, true, 400, "", true},
                      EncryptedCase{7, true, 0,
                                    "{peer}/ds://localhost/tessel/v1/whoami/{\n\t\"secret\" : 1\n}/7",
                                    false, true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
