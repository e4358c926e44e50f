#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/LocalSocket.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/Listener.h"
#include "platform/xpc/ServicePath.h"
#include "testing/XpcTestClient.h"

using namespace ZT::xpc;
using ZT::test::XpcTestClient;
using Kind = Event::Kind;
using namespace std::chrono_literals;

namespace {

const char kName[] = "com.tarnby.test-echo";

// An in-process service: answers each message that wants a reply with its "n" and "text" and
// the peer's credentials, keeps every event per peer, and can be told to stay silent.
class EchoService {
  public:
    EchoService() : _listener(kName) {
        _listener.setPeerHandler([this](const std::shared_ptr<Connection>& peer) {
            std::weak_ptr<Connection> weak = peer;
            const size_t index = addPeer();
            peer->setEventHandler([this, weak, index](const Event& event) {
                record(index, event);
                auto connection = weak.lock();
                if (!connection || event.isError() || !event.message().expectsReply() ||
                    event.message().getBool("silent")) {
                    return;
                }
                if (event.message().getBool("slow")) {
                    std::this_thread::sleep_for(50ms);
                }
                Dictionary reply = event.message().createReply();
                reply.setInt64("n", event.message().getInt64("n"));
                const std::string* text = event.message().getString("text");
                reply.setString("text", text != nullptr ? *text : "");
                ZT::SocketPeer who;
                if (connection->getPeer(who)) {
                    reply.setUInt64("uid", who.uid);
                    reply.setInt64("pid", who.pid);
                }
                connection->sendMessage(reply);
            });
            peer->resume();
        });
        _listener.resume();
    }

    Listener& listener() { return _listener; }

    // Every event of the peer, in the order its handler saw them.
    std::vector<Event> eventsOf(size_t index) {
        std::lock_guard<std::mutex> lock(_mutex);
        return index < _events.size() ? _events[index] : std::vector<Event>();
    }
    bool waitForPeerEvent(size_t index, Kind kind) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, 10s, [&] {
            if (index >= _events.size()) {
                return false;
            }
            for (const auto& event : _events[index]) {
                if (event.kind() == kind) {
                    return true;
                }
            }
            return false;
        });
    }

  private:
    size_t addPeer() {
        std::lock_guard<std::mutex> lock(_mutex);
        _events.emplace_back();
        return _events.size() - 1;
    }
    void record(size_t index, const Event& event) {
        std::lock_guard<std::mutex> lock(_mutex);
        _events[index].push_back(event);
        _changed.notify_all();
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::vector<Event>> _events;
    Listener _listener;  // last: stopped before the records go
};

Dictionary numbered(int64_t n, const std::string& text = "") {
    Dictionary message;
    message.setInt64("n", n);
    message.setString("text", text);
    return message;
}

int rawConnect(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    return fd;
}

// Whether the server closed the raw connection (a read sees the end) within the time.
bool closedByServer(int fd) {
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    char byte;
    return ::recv(fd, &byte, 1, 0) == 0;
}

}  // namespace

TEST(XpcConnection, RequestGetsItsReplyWithThePeersCredentials) {
    EchoService service;
    XpcTestClient client(kName);
    const Event reply = client.request(numbered(7, "hello"));
    ASSERT_FALSE(reply.isError()) << reply.errorDescription();
    EXPECT_TRUE(reply.message().isReply());
    EXPECT_EQ(reply.message().getInt64("n"), 7);
    EXPECT_EQ(*reply.message().getString("text"), "hello");
    EXPECT_EQ(reply.message().getUInt64("uid"), ::getuid());
    EXPECT_EQ(reply.message().getInt64("pid"), ::getpid());

    ZT::SocketPeer listener;  // the client sees who listens
    ASSERT_TRUE(client.connection().getPeer(listener));
    EXPECT_EQ(listener.pid, ::getpid());
    struct stat info {};
    ASSERT_EQ(::stat(ServiceSocketPath(kName).c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, Listener::kSocketFileMode);
}

TEST(XpcConnection, OnePeersEventsKeepTheirOrderWhilePeersRunSideBySide) {
    EchoService service;
    constexpr int kPeers = 4;
    constexpr int kMessages = 200;
    std::vector<std::unique_ptr<XpcTestClient>> clients;
    for (int i = 0; i < kPeers; ++i) {
        clients.push_back(std::make_unique<XpcTestClient>(kName));
    }
    std::vector<std::thread> senders;
    for (int i = 0; i < kPeers; ++i) {
        senders.emplace_back([&, i] {
            for (int n = 0; n < kMessages; ++n) {
                clients[i]->send(numbered(n));
            }
            // The last one asks for a reply, so once it is back the peer has seen them all.
            EXPECT_FALSE(clients[i]->request(numbered(kMessages)).isError());
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    for (int i = 0; i < kPeers; ++i) {
        const std::vector<Event> events = service.eventsOf(i);
        ASSERT_EQ(events.size(), static_cast<size_t>(kMessages + 1));
        for (int n = 0; n <= kMessages; ++n) {
            EXPECT_EQ(events[n].message().getInt64("n"), n);
        }
    }
    EXPECT_EQ(service.listener().peerCount(), static_cast<size_t>(kPeers));
}

TEST(XpcConnection, ErrorsTellWhatBecameOfTheConnection) {
    {
        // Nobody listens: the client is told at once, and so is a request.
        XpcTestClient client("com.tarnby.nobody");
        EXPECT_TRUE(client.waitForEvent(Kind::kConnectionInvalid));
        const Event reply = client.request(numbered(1));
        EXPECT_EQ(reply.kind(), Kind::kConnectionInvalid);
        EXPECT_STREQ(reply.errorDescription(), "connection invalid");
    }
    EchoService service;
    {
        // The client goes: its peer on the listener's side gets "connection invalid".
        XpcTestClient client(kName);
        ASSERT_FALSE(client.request(numbered(1)).isError());
    }
    EXPECT_TRUE(service.waitForPeerEvent(0, Kind::kConnectionInvalid));

    // A silent service: the wait ends, and a late reply would find nobody waiting.
    XpcTestClient client(kName);
    Dictionary silent = numbered(2);
    silent.setBool("silent", true);
    EXPECT_EQ(client.request(silent, 100ms).kind(), Kind::kReplyTimedOut);

    // The listener stops: the peer hears "termination imminent", then "connection invalid";
    // the client's pending request fails rather than waiting for ever.
    Dictionary slow = numbered(3);
    slow.setBool("silent", true);
    Event pending = Event::error(Kind::kMessage);
    std::thread waiter([&] { pending = client.request(slow); });
    for (int i = 0; i < 500 && service.eventsOf(1).size() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(service.eventsOf(1).size(), 2u);
    service.listener().cancel();
    waiter.join();
    EXPECT_EQ(pending.kind(), Kind::kConnectionInvalid);
    const std::vector<Event> events = service.eventsOf(1);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].kind(), Kind::kTerminationImminent);
    EXPECT_STREQ(events[events.size() - 2].errorDescription(), "termination imminent");
    EXPECT_EQ(events.back().kind(), Kind::kConnectionInvalid);
    EXPECT_TRUE(client.waitForEvent(Kind::kConnectionInvalid));
    // The socket file goes with the listener.
    EXPECT_NE(::access(ServiceSocketPath(kName).c_str(), F_OK), 0);
}

TEST(XpcConnection, APeerThatBreaksTheProtocolOrALimitIsCutOff) {
    EchoService service;
    const std::string path = ServiceSocketPath(kName);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"announces more than the limit", std::string("\xff\xff\xff\x7f", 4)},
        {"a frame that does not decode", std::string("\x05\x00\x00\x00garbage", 11)},
    };
    for (const auto& c : cases) {
        const int fd = rawConnect(path);
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.bytes.size()));
        EXPECT_TRUE(closedByServer(fd)) << c.what;
        ::close(fd);
    }
    // The listener serves others as before.
    XpcTestClient client(kName);
    EXPECT_FALSE(client.request(numbered(1)).isError());
}

TEST(XpcConnection, PeersBeyondTheLimitAreRefused) {
    EchoService service;
    const std::string path = ServiceSocketPath(kName);
    std::vector<std::unique_ptr<XpcTestClient>> clients;
    for (size_t i = 0; i < Listener::kMaxPeers; ++i) {
        clients.push_back(std::make_unique<XpcTestClient>(kName));
        ASSERT_FALSE(clients.back()->request(numbered(1)).isError());
    }
    XpcTestClient refused(kName);
    EXPECT_EQ(refused.request(numbered(1)).kind(), Kind::kConnectionInvalid);
    // A peer that leaves makes room again.
    clients.pop_back();
    ASSERT_TRUE(service.waitForPeerEvent(Listener::kMaxPeers - 1, Kind::kConnectionInvalid));
    // (its thread may still be finishing: the cap counts threads, so allow it a moment)
    bool served = false;
    for (int i = 0; i < 100 && !served; ++i) {
        XpcTestClient next(kName);
        served = !next.request(numbered(2)).isError();
        if (!served) {
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_TRUE(served);
}

TEST(XpcListener, TheNameIsTakenOnlyWhereThatIsSafe) {
    EXPECT_THROW(Listener("../escape").resume(), std::runtime_error);
    EXPECT_THROW(Connection::createMachService("a/b"), std::invalid_argument);
    {
        EchoService first;
        Listener second(kName);
        EXPECT_THROW(second.resume(), std::runtime_error);  // a live listener keeps its name
    }
    const std::string path = ServiceSocketPath(kName);
    {
        std::ofstream(path) << "not a socket";
        Listener blocked(kName);
        EXPECT_THROW(blocked.resume(), std::runtime_error);
        ::unlink(path.c_str());
    }
    {
        // A stale socket from a listener that died is replaced.
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(stale);
        EchoService service;
        XpcTestClient client(kName);
        EXPECT_FALSE(client.request(numbered(1)).isError());
    }
}

// The hand-over of the launch keeper: a listening socket on fd 3 with LISTEN_PID, LISTEN_FDS and
// LISTEN_FDNAMES. A client that connected before the job started is served by it.
TEST(XpcListener, AJobAdoptsTheSocketHandedOverAtStart) {
    const std::string name = "com.tarnby.test-activated";
    const std::string path = ServiceSocketPath(name);
    std::filesystem::create_directories(ServiceSocketFolder());
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(ZT::BindSocketInPlace(listening, path, 0777), 0);
    ASSERT_EQ(::listen(listening, 8), 0);

    XpcTestClient client(name);  // queued in the backlog until the job accepts
    std::string fdNames = "LISTEN_FDNAMES=" + name;
    char pidVar[32] = "LISTEN_PID=";
    const size_t pidAt = std::strlen(pidVar);
    const pid_t child = ::fork();
    if (child == 0) {
        // The client's thread runs in this process: only async-signal-safe calls until exec,
        // so the child's pid is written out by hand, not with snprintf.
        ::dup2(listening, 3);
        char digits[16];
        size_t count = 0;
        for (pid_t pid = ::getpid(); pid > 0; pid /= 10) {
            digits[count++] = static_cast<char>('0' + pid % 10);
        }
        size_t at = pidAt;
        while (count > 0) {
            pidVar[at++] = digits[--count];
        }
        pidVar[at] = '\0';
        char fdsVar[] = "LISTEN_FDS=1";
        char* env[] = {pidVar, fdsVar, &fdNames[0], nullptr};
        char* argv[] = {const_cast<char*>(XPC_ECHO_JOB), const_cast<char*>(name.c_str()), nullptr};
        ::execve(XPC_ECHO_JOB, argv, env);
        ::_exit(127);
    }
    ::close(listening);
    Dictionary message;
    message.setString("text", "wake up");
    const Event reply = client.request(message);
    ASSERT_FALSE(reply.isError()) << reply.errorDescription();
    EXPECT_EQ(*reply.message().getString("text"), "wake up");
    EXPECT_EQ(reply.message().getInt64("pid"), child);
    EXPECT_TRUE(reply.message().getBool("activated"));

    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A handed-over socket belongs to the keeper: the job leaves the file alone.
    EXPECT_EQ(::access(path.c_str(), F_OK), 0);
}
