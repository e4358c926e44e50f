// The domain-socket server under a local flood, with real peers of other users: connections
// past the per-user cap with half-sent bodies, idle connections, and a server out of
// descriptors. Other users and root are still answered in time, memory stays bounded and the
// server's thread goes quiet again. Peers run as other users, so this needs root (as CI runs).
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/system/error_code.hpp>

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/DomainSocketServer.h"
#include "messaging/TesselConnection.h"
#include "testing/FakeService.h"
#include "testing/RawFrameClient.h"
#include "testing/TestRoot.h"

using ZT::DomainSocketServer;
using ZT::test::RawFrameClient;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The resident figures are the server's, not the sanitizer's: AddressSanitizer keeps freed
// blocks resident (256 MiB of them by default), and every refused body frees its buffer.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}

namespace {

// Only keeps a broken server from hanging the test: the flood holds its connections until it
// is stopped, so any answer at all came while it held them.
constexpr milliseconds kAnswerGuard{60000};
// Resident memory beyond the buffered-bytes cap: read buffers, sockets, the allocator's own
// (under AddressSanitizer, freed blocks it keeps back for a while).
constexpr size_t kResidentMargin = 48u * 1024u * 1024u;
// Server thread CPU allowed while nothing but a held flood is going on.
constexpr milliseconds kQuietWindow{1000};
constexpr milliseconds kQuietCpu{50};
// The server's threads, which serve its sockets and handle its requests.
constexpr const char kServerThreads[] = "DSServer";

constexpr uid_t kFloodUid = 60001;
constexpr uid_t kIdleFloodUid = 60002;
constexpr uid_t kNobody = 65534;

constexpr const char kHandshake[] = "/tessel/v1/handshake";
constexpr const char kHandshakeReply[] = "{\"sessionToken\":\"t\"}";

bool runningAsRoot() {
    return ::geteuid() == 0;
}

// --- Peers in child processes ------------------------------------------------------------------

// A child process that runs `body` as `uid` once told to go. Peers are forked before the test
// starts any thread, so the child may use the heap. It reports one line back, then holds what it
// opened until it is stopped.
class Peer {
  public:
    using Body = std::function<std::string()>;

    Peer(uid_t uid, Body body) {
        int command[2];
        int result[2];
        if (::pipe2(command, O_CLOEXEC) != 0 || ::pipe2(result, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        _pid = ::fork();
        if (_pid == 0) {
            ::close(command[1]);
            ::close(result[0]);
            // The ends of earlier peers: a stop must reach them even while this one lives.
            for (const int fd : parentEnds()) {
                ::close(fd);
            }
            int exitCode = 0;
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
                exitCode = 2;
            } else if (waitForByte(command[0])) {
                const std::string line = body() + "\n";
                (void)!::write(result[1], line.data(), line.size());
                waitForByte(command[0]);  // until stopped: what the body opened stays open
            }
            ::_exit(exitCode);
        }
        ::close(command[0]);
        ::close(result[1]);
        _command = command[1];
        _result = result[0];
        parentEnds().push_back(_command);
        parentEnds().push_back(_result);
    }
    ~Peer() { stop(); }

    void go() { (void)!::write(_command, "g", 1); }

    // The body's line, or "" when none came in time.
    std::string result(milliseconds bound = milliseconds(60000)) {
        std::string line;
        const auto deadline = Clock::now() + bound;
        char c;
        while (Clock::now() < deadline) {
            pollfd descriptor{_result, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            if (::poll(&descriptor, 1, static_cast<int>(std::max<int64_t>(left, 0))) != 1 ||
                ::read(_result, &c, 1) != 1 || c == '\n') {
                break;
            }
            line += c;
        }
        return line;
    }

    void stop() {
        if (_pid <= 0) {
            return;
        }
        ::close(_command);
        ::close(_result);
        auto& ends = parentEnds();
        ends.erase(std::remove_if(ends.begin(), ends.end(),
                                  [this](int fd) { return fd == _command || fd == _result; }),
                   ends.end());
        int status = 0;
        ::waitpid(_pid, &status, 0);
        _pid = -1;
    }

  private:
    static std::vector<int>& parentEnds() {
        static std::vector<int> ends;
        return ends;
    }
    static bool waitForByte(int fd) {
        char c;
        return ::read(fd, &c, 1) == 1;
    }

    pid_t _pid = -1;
    int _command = -1;
    int _result = -1;
};

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// One handshake over the service connection; "ok <ms>" or the failure.
std::string timedHandshake(const std::string& path) {
    const auto started = Clock::now();
    try {
        TesselConnection connection(path);
        connection.connect();
        _JSON_BUILDER_KX payload;
        payload.string("client", "flood-test");
        const std::string reply =
            connection.send(TesselCommand(kHandshake), payload, kx_action_post, nullptr, false)
                ->getText();
        if (reply != kHandshakeReply) {
            return "unexpected reply " + reply;
        }
    } catch (const std::exception& error) {
        return std::string("failed ") + error.what();
    }
    return "ok " + std::to_string(std::chrono::duration_cast<milliseconds>(Clock::now() - started)
                                      .count());
}

// One handshake frame on a raw connection; true when the canned reply came back.
bool handshakeAnswered(RawFrameClient& client) {
    const std::string envelope =
        std::string("{\"resource\":\"") + kHandshake + "\",\"actionType\":3,\"content\":{}}";
    kx_ipc_hdr_s header;
    std::string reply;
    return client.write(RawFrameClient::frame(ZT::kIpcKindPlain, 0, envelope)) &&
           client.readReply(header, reply) && reply == kHandshakeReply;
}

int64_t answeredInMs(const std::string& line) {
    return line.rfind("ok ", 0) == 0 ? std::stoll(line.substr(3)) : -1;
}

// --- What the server uses ----------------------------------------------------------------------

size_t residentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// The CPU time of a process's threads with the given name, together, read from /proc.
class ThreadCpu {
  public:
    ThreadCpu(pid_t pid, const std::string& name) {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* folder = ::opendir(tasks.c_str());
        while (dirent* entry = folder != nullptr ? ::readdir(folder) : nullptr) {
            std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
            std::string threadName;
            if (std::getline(comm, threadName) && threadName == name) {
                _statPaths.push_back(tasks + "/" + entry->d_name + "/stat");
            }
        }
        if (folder != nullptr) {
            ::closedir(folder);
        }
    }

    bool found() const { return !_statPaths.empty(); }

    // User and system time so far.
    milliseconds used() const {
        long ticks = 0;
        for (const std::string& path : _statPaths) {
            std::ifstream stat(path);
            std::string text;
            std::getline(stat, text);
            // Fields after the name, which is in parentheses: state is field 3, utime 14, stime
            // 15.
            std::istringstream fields(text.substr(text.rfind(')') + 2));
            std::string field;
            for (int index = 3; index <= 15 && fields >> field; ++index) {
                if (index >= 14) {
                    ticks += std::stol(field);
                }
            }
        }
        return milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
    }

    // CPU time used across a window of wall time.
    milliseconds usedDuring(milliseconds window) const {
        const milliseconds before = used();
        std::this_thread::sleep_for(window);
        return used() - before;
    }

  private:
    std::vector<std::string> _statPaths;
};

// The server names its threads once they run, which can be after start() returns.
ThreadCpu waitForThread(pid_t pid, const std::string& name) {
    constexpr auto kThreadWait = std::chrono::seconds(10);
    const auto deadline = std::chrono::steady_clock::now() + kThreadWait;
    for (;;) {
        ThreadCpu thread(pid, name);
        if (thread.found() || std::chrono::steady_clock::now() > deadline) {
            return thread;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A folder for the socket that other users can reach: the test root is its owner's alone.
std::string sharedSocketFolder() {
    ::chmod(ZT::test::TestRoot::path().c_str(), 0711);
    const std::string folder = ZT::test::TestRoot::makeFolder("flood");
    ::chmod(folder.c_str(), 0711);
    return folder;
}

// --- The tests ---------------------------------------------------------------------------------

TEST(DomainSocketFlood, OtherUsersAndRootAreServedThroughAFloodWithBoundedMemory) {
    if (!runningAsRoot()) {
        GTEST_SKIP() << "peers of other users need root (CI runs the tests as root)";
    }
    const std::string path = sharedSocketFolder() + "/xkx_link";
    DomainSocketServer::Limits limits;
    limits.maxConnectionsPerUid = 16;
    limits.maxConnections = 64;
    limits.privilegedConnectionReserve = 8;
    limits.maxBufferedBytesPerUid = 8u * 1024u * 1024u;
    limits.maxBufferedBytes = 24u * 1024u * 1024u;
    limits.privilegedBufferedReserve = 8u * 1024u * 1024u;
    // The half-sent frames must stay for the whole test, however slow a loaded machine runs it.
    limits.partialFrameTimeout = std::chrono::minutes(10);

    // Three times the per-user cap, each announcing 6 MiB and sending all of it but one byte.
    constexpr int kFloodConnections = 48;
    constexpr size_t kFloodBody = 6u * 1024u * 1024u;
    const std::string body(kFloodBody - 1, 'f');
    Peer flooder(kFloodUid, [&] {
        int held = 0;
        for (int i = 0; i < kFloodConnections; ++i) {
            const int fd = connectTo(path);
            const kx_ipc_hdr_s header = ZT::MakeIpcHeader(ZT::kIpcKindPlain, 0, kFloodBody);
            if (fd >= 0 && sendAll(fd, reinterpret_cast<const char*>(&header), sizeof(header)) &&
                sendAll(fd, body.data(), body.size())) {
                ++held;
            }
        }
        return std::to_string(held);
    });
    // Idle connections, ten times the per-user cap.
    Peer idler(kIdleFloodUid, [&] {
        int opened = 0;
        for (int i = 0; i < 10 * 16; ++i) {
            opened += connectTo(path) >= 0 ? 1 : 0;
        }
        return std::to_string(opened);
    });
    Peer nobody(kNobody, [&] { return timedHandshake(path); });

    ZT::test::FakeService service({{kHandshake, ZT::eServerRequestPost, 0, kHandshakeReply}}, path);
    service.server().setLimits(limits);
    ASSERT_TRUE(service.start());
    const ThreadCpu serverThread = waitForThread(::getpid(), kServerThreads);
    ASSERT_TRUE(serverThread.found());
    ASSERT_EQ("ok", timedHandshake(path).substr(0, 2));
    const size_t residentBefore = residentBytes(::getpid());

    flooder.go();
    idler.go();
    const std::string held = flooder.result();
    const std::string opened = idler.result();
    ASSERT_FALSE(held.empty());
    ASSERT_FALSE(opened.empty());
    // The per-user byte cap leaves room for one whole body at most; the others were refused.
    EXPECT_LE(std::stoi(held), 1);
    const size_t residentDuring = residentBytes(::getpid());
    std::cout << "flood: " << held << " of " << kFloodConnections
              << " half-sent bodies held, resident " << residentBefore / 1024 << " KiB before, "
              << residentDuring / 1024 << " KiB during\n";
    EXPECT_LT(residentDuring, residentBefore + limits.maxBufferedBytes + kResidentMargin);

    // Another user and root are answered while the flood holds its connections.
    nobody.go();
    const int64_t nobodyMs = answeredInMs(nobody.result(kAnswerGuard));
    const int64_t rootMs = answeredInMs(timedHandshake(path));
    std::cout << "answered during the flood: nobody in " << nobodyMs << " ms, root in " << rootMs
              << " ms\n";
    EXPECT_GE(nobodyMs, 0);
    EXPECT_GE(rootMs, 0);

    // The server does nothing while the flood merely holds on, nor once it has gone.
    EXPECT_LE(serverThread.usedDuring(kQuietWindow), kQuietCpu);
    flooder.stop();
    idler.stop();
    ASSERT_EQ("ok", timedHandshake(path).substr(0, 2));
    EXPECT_LE(serverThread.usedDuring(kQuietWindow), kQuietCpu);
}

TEST(DomainSocketFlood, IdleConnectionsOfOtherUsersAreClosed) {
    if (!runningAsRoot()) {
        GTEST_SKIP() << "peers of other users need root (CI runs the tests as root)";
    }
    const std::string path = sharedSocketFolder() + "/xkx_link";
    DomainSocketServer::Limits limits;
    limits.idleTimeout = milliseconds(500);
    // Connects, sends nothing and reports after how long the server closed it.
    Peer idle(kNobody, [&] {
        const int fd = connectTo(path);
        const auto started = Clock::now();
        pollfd descriptor{fd, POLLIN, 0};
        char byte;
        if (fd < 0 || ::poll(&descriptor, 1, 10000) != 1 || ::recv(fd, &byte, 1, 0) != 0) {
            return std::string("still open");
        }
        return "ok " + std::to_string(std::chrono::duration_cast<milliseconds>(
                                          Clock::now() - started)
                                          .count());
    });
    ZT::test::FakeService service({{kHandshake, ZT::eServerRequestPost, 0, kHandshakeReply}}, path);
    service.server().setLimits(limits);
    ASSERT_TRUE(service.start());

    RawFrameClient privileged(path);
    idle.go();
    const int64_t closedAfter = answeredInMs(idle.result());
    EXPECT_GE(closedAfter, 400);
    EXPECT_LT(closedAfter, 3000);

    // Root's connection, as old by now, is still served.
    EXPECT_TRUE(handshakeAnswered(privileged));
}

size_t openDescriptors() {
    size_t count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    while (folder != nullptr && ::readdir(folder) != nullptr) {
        ++count;
    }
    if (folder != nullptr) {
        ::closedir(folder);
    }
    return count;
}

// The server runs in a child whose descriptor limit is then lowered; the test floods it.
TEST(DomainSocketFlood, OutOfDescriptorsPausesAcceptingOnceAndResumes) {
    const std::string folder = ZT::test::TestRoot::makeFolder("descriptors");
    const std::string path = folder + "/server";
    const std::string logPath = folder + "/server.log";
    constexpr size_t kSpareDescriptors = 6;

    int ready[2];
    int stop[2];
    ASSERT_EQ(0, ::pipe2(ready, O_CLOEXEC));
    ASSERT_EQ(0, ::pipe2(stop, O_CLOEXEC));
    const pid_t server = ::fork();
    if (server == 0) {
        ::close(ready[0]);
        ::close(stop[1]);
        ZT::LoggingComponent* log =
            ZT::Logger::getSharedInstance()->getLoggingComponent("DomainSocketServer");
        log->setAndKeepStream(new std::ofstream(logPath));
        ZT::test::FakeService service({{kHandshake, ZT::eServerRequestPost, 0, kHandshakeReply}},
                                      path);
        int code = service.start() ? 0 : 3;
        // UndefinedBehaviorSanitizer needs two descriptors to check a type it has not seen yet:
        // the paths that run out of descriptors meet their types here first.
        if (timedHandshake(path).rfind("ok", 0) != 0) {
            code = 5;
        }
        // A frame in two parts, so that the partial-frame timer is armed once too (a frame that
        // comes whole arms none).
        {
            const std::string envelope = std::string("{\"resource\":\"") + kHandshake +
                                         "\",\"actionType\":3,\"content\":{}}";
            const std::string frame = RawFrameClient::frame(ZT::kIpcKindPlain, 0, envelope);
            RawFrameClient split(path);
            kx_ipc_hdr_s header;
            std::string reply;
            if (!split.write(frame.substr(0, 8)) || !split.drained() ||
                !split.write(frame.substr(8)) || !split.readReply(header, reply) ||
                reply != kHandshakeReply) {
                code = 6;
            }
        }
        ZT::logTo(log, ZT::kLogWarning,
                  "warm-up: " + boost::system::error_code(EMFILE, boost::system::system_category())
                                    .message());
        // Descriptors run out a few connections from now, long before any cap.
        const rlimit low{openDescriptors() + kSpareDescriptors, RLIM_INFINITY};
        rlimit current{};
        ::getrlimit(RLIMIT_NOFILE, &current);
        const rlimit lowered{low.rlim_cur, current.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
            code = 4;
        }
        (void)!::write(ready[1], "r", 1);
        char byte;
        (void)!::read(stop[0], &byte, 1);
        service.stop();
        ::_exit(code);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    char byte = 0;
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    const ThreadCpu serverThread = waitForThread(server, kServerThreads);
    ASSERT_TRUE(serverThread.found());

    {
        // Queued past what the server can accept: it stays out of descriptors meanwhile.
        std::vector<std::unique_ptr<RawFrameClient>> flood;
        for (int i = 0; i < 40; ++i) {
            flood.push_back(std::make_unique<RawFrameClient>(path));
            ASSERT_TRUE(flood.back()->connected());
        }
        std::this_thread::sleep_for(milliseconds(200));
        EXPECT_LE(serverThread.usedDuring(kQuietWindow), kQuietCpu);
    }
    // Descriptors free up as the flood goes: accepting resumes on its own.
    RawFrameClient client(path);
    EXPECT_TRUE(handshakeAnswered(client));
    EXPECT_LE(serverThread.usedDuring(kQuietWindow), kQuietCpu);

    ::close(stop[1]);
    int status = 0;
    ASSERT_EQ(server, ::waitpid(server, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    ::close(ready[0]);

    std::ifstream log(logPath);
    std::string line;
    int paused = 0;
    while (std::getline(log, line)) {
        paused += line.find("Accepting paused") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(1, paused);
}

}  // namespace
