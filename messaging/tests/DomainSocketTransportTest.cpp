// Both clients of the local sockets (the service connection and the local domain client's
// connection) share one transport: neither may hang on a server that does not accept or does
// not read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/DomainConnection.h"
#include "messaging/ServerRequest.h"
#include "messaging/TesselConnection.h"
#include "testing/FrameTestServer.h"
#include "testing/TestRoot.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int unixSocket(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// A listener that never accepts. With `fillQueue` its listen queue is full, so a connect waits;
// otherwise connects succeed into the queue and nothing ever reads what they send.
class DeafListener {
  public:
    DeafListener(const std::string& path, bool fillQueue) : _path(path) {
        sockaddr_un address;
        _fd = unixSocket(path, address);
        EXPECT_EQ(0, ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        EXPECT_EQ(0, ::listen(_fd, fillQueue ? 0 : 8));
        while (fillQueue) {
            const int queued = unixSocket(path, address);
            ::fcntl(queued, F_SETFL, O_NONBLOCK);
            _queued.push_back(queued);
            if (::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                EXPECT_EQ(EAGAIN, errno);
                break;
            }
        }
    }
    ~DeafListener() {
        for (const int fd : _queued) {
            ::close(fd);
        }
        ::close(_fd);
        ::unlink(_path.c_str());
    }

  private:
    std::string _path;
    int _fd;
    std::vector<int> _queued;
};

template <class Timing>
Timing shortTiming() {
    Timing timing;
    timing.connectWaitMs = 300;
    timing.sendWaitMs = 300;
    timing.waitMs = 300;
    timing.attempts = 1;
    timing.pauseMs = 0;
    return timing;
}

// Runs `call` and expects the not-answering time-out after about 300 ms.
template <class Exception, class Call>
void expectNotAnswering(Call call) {
    const auto started = Clock::now();
    try {
        call();
        FAIL() << "a server that does not answer was reached";
    } catch (const Exception& error) {
        EXPECT_EQ(Exception::kTimeout, error.getKind());
        EXPECT_EQ("Server not answering", error.getMessage());
    }
    const auto elapsed = Clock::now() - started;
    EXPECT_GE(elapsed, milliseconds(250));
    EXPECT_LT(elapsed, milliseconds(5000));
}

class TransportTimeoutTest : public ::testing::Test {
  protected:
    std::string path(const char* name) {
        return ZT::test::TestRoot::makeFolder("transport") + "/" + name;
    }
    // Several times what the socket buffers between the two ends hold.
    const std::string big = std::string(1024 * 1024, 'b');
};

TEST_F(TransportTimeoutTest, ServiceConnectionGivesUpOnAFullListenQueue) {
    const std::string socket = path("full");
    DeafListener listener(socket, true);
    TesselConnection connection(socket);
    connection.transport().setTiming(
        shortTiming<DomainSocketTesselConnectionPolicyBase::Timing>());
    expectNotAnswering<TesselConnectionException>([&] { connection.connect(); });
}

TEST_F(TransportTimeoutTest, LocalDomainConnectionGivesUpOnAFullListenQueue) {
    const std::string socket = path("full");
    DeafListener listener(socket, true);
    ZT::DomainConnection connection(socket, ZT::kIpcPreambleMagic);
    connection.policy().setTiming(shortTiming<ZT::DomainConnectionPolicy::Timing>());
    expectNotAnswering<ZT::DomainConnectionException>([&] { connection.connect(); });
}

TEST_F(TransportTimeoutTest, ServiceConnectionGivesUpOnAServerThatDoesNotRead) {
    const std::string socket = path("deaf");
    DeafListener listener(socket, false);
    TesselConnection connection(socket);
    connection.transport().setTiming(
        shortTiming<DomainSocketTesselConnectionPolicyBase::Timing>());
    connection.connect();
    _JSON_BUILDER_KX payload;
    payload.string("data", big);
    expectNotAnswering<TesselConnectionException>([&] {
        connection.send(TesselCommand("/tessel/v1/x"), payload, kx_action_post, nullptr, false);
    });
}

TEST_F(TransportTimeoutTest, LocalDomainConnectionGivesUpOnAServerThatDoesNotRead) {
    const std::string socket = path("deaf");
    DeafListener listener(socket, false);
    ZT::DomainConnection connection(socket, ZT::kIpcPreambleMagic);
    connection.policy().setTiming(shortTiming<ZT::DomainConnectionPolicy::Timing>());
    connection.connect();
    expectNotAnswering<ZT::DomainConnectionException>(
        [&] { connection.send("/x", big, ZT::eServerRequestPost); });
}

// A server that starts its reply and then goes quiet: the read ends with an error once a wait
// passes without a byte, rather than hanging on the missing rest of the body.
template <class Exception, class Call>
void expectStalledBodyError(Call call) {
    const auto started = Clock::now();
    try {
        call();
        FAIL() << "a reply cut short was read";
    } catch (const Exception& error) {
        EXPECT_EQ(Exception::kRead, error.getKind());
        EXPECT_EQ(std::strerror(EAGAIN), error.getMessage());
    }
    const auto elapsed = Clock::now() - started;
    EXPECT_GE(elapsed, milliseconds(250));
    EXPECT_LT(elapsed, milliseconds(5000));
}

void answerPartOfTheBody(int fd, size_t) {
    const std::string whole = ZT::test::FrameTestServer::frame(
        ZT::kIpcPreambleMagic, ZT::kIpcKindPlain, 0, std::string(100, 'x'));
    ZT::test::FrameTestServer::write(fd, whole.substr(0, 60));
    ZT::test::FrameTestServer::waitForClose(fd);
}

TEST_F(TransportTimeoutTest, ServiceConnectionGivesUpOnAReplyThatStopsInsideItsBody) {
    const std::string socket = path("stall");
    ZT::test::FrameTestServer server(socket, answerPartOfTheBody);
    TesselConnection connection(socket);
    connection.transport().setTiming(
        shortTiming<DomainSocketTesselConnectionPolicyBase::Timing>());
    connection.connect();
    expectStalledBodyError<TesselConnectionException>([&] {
        connection.send(TesselCommand("/tessel/v1/x"), _JSON_BUILDER_KX(), kx_action_post,
                        nullptr, false);
    });
    connection.transport().shutdown();
}

TEST_F(TransportTimeoutTest, LocalDomainConnectionGivesUpOnAReplyThatStopsInsideItsBody) {
    const std::string socket = path("stall");
    ZT::test::FrameTestServer server(socket, answerPartOfTheBody);
    ZT::DomainConnection connection(socket, ZT::kIpcPreambleMagic);
    connection.policy().setTiming(shortTiming<ZT::DomainConnectionPolicy::Timing>());
    connection.connect();
    expectStalledBodyError<ZT::DomainConnectionException>(
        [&] { connection.send("/x", "{}", ZT::eServerRequestPost); });
    connection.shutdown();
}

// A reply frame as a server writes it.
std::string replyFrame(const std::string& body, uint16_t status = 0) {
    kx_ipc_hdr_s header = ZT::MakeIpcHeader(ZT::kIpcKindPlain, 0, body.size());
    header.status = status;
    return std::string(reinterpret_cast<const char*>(&header), sizeof(header)) + body;
}

// Replies that reach the client together (the event stream's frames on one connection) are read
// one by one and whole: what a read takes past one frame belongs to the next.
TEST(DomainSocketTransport, FramesThatArriveTogetherAreReadOneByOne) {
    const std::string path = ZT::test::TestRoot::makeFolder("transport") + "/frames";
    sockaddr_un address;
    const int listener = unixSocket(path, address);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, ::listen(listener, 8));
    const std::string large(5000, 'L');  // several times the read buffer
    const std::vector<std::string> bodies = {"first", "", large, "last"};
    std::string all;
    for (const std::string& body : bodies) {
        all += replyFrame(body);
    }
    TesselConnection connection(path);
    connection.connect();
    const int server = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
    ASSERT_EQ(static_cast<ssize_t>(all.size()), ::send(server, all.data(), all.size(), MSG_NOSIGNAL));
    for (const std::string& body : bodies) {
        std::string text;
        uint8_t kind = 0;
        EXPECT_EQ(body.size(), connection.transport().receive(text, kind));
        EXPECT_EQ(body, text);
        EXPECT_EQ(ZT::kIpcKindPlain, kind);
    }
    ::close(server);
    ::close(listener);
    ::unlink(path.c_str());
}

}  // namespace
