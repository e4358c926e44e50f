/*
 * Drives the flat interface against a fake service and event stream, looking into the handle, the
 * relay and the registry where the interface shows too little. Events and losses arrive on other
 * threads, so the tests wait for a condition with a deadline before they check. The registry and
 * its interval belong to the whole process: each test has to leave no tap behind, and the fixture
 * puts the interval back.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json/picojson.h"
#include "messaging/ServerRequest.h"
#include "messaging/tap/QvTap.h"
#include "messaging/tap/QvTapInstance.h"
#include "messaging/tap/QvTapRegistry.h"
#include "messaging/tap/QvTapRelay.h"
#include "testing/FakeEventStream.h"
#include "testing/FakeService.h"
#include "testing/TestRoot.h"

namespace {

using ZT::test::FakeEventStream;
using ZT::test::FakeService;
using Clock = std::chrono::steady_clock;

// What one tap received.
struct Received {
    // Guards only the events, which the tap's I/O thread adds while the test reads.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    std::atomic<int> lost{0};
    std::atomic<uint64_t> lostId{0};
    // Runs inside the lost callback; set it before connecting, as the watcher may read it from
    // then on.
    std::function<void()> onLost;

    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
    size_t countOf(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const auto& event : events) {
            n += event.first == name ? 1 : 0;
        }
        return n;
    }
};

void onEvent(const char* name, const char* payload, unsigned long length, void* context) {
    auto* received = static_cast<Received*>(context);
    std::lock_guard<std::mutex> lock(received->mutex);
    // The length is used rather than the closing NUL, so a wrong length would show in the stored
    // payload.
    received->events.emplace_back(name, std::string(payload, length));
}

void onLost(uint64_t id, void* context, QvTapClient* client) {
    auto* received = static_cast<Received*>(context);
    EXPECT_EQ(client, nullptr);
    received->lostId = id;
    // Counted before the hook runs, so a count of 1 does not mean that the hook has finished.
    ++received->lost;
    if (received->onLost) {
        received->onLost();
    }
}

// Polls every 5 ms and gives up after the deadline, so a missing event fails the test instead of
// hanging it.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 10000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

const QvTapClientDescription kClient = {"net.veltro.qv1tool", "1.5"};

class QvTapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        _service = std::make_unique<FakeService>();
        _stream = std::make_unique<FakeEventStream>(*_service);
        ASSERT_TRUE(_service->start());
    }
    // The interval is shared by the process; a short one left behind would let the watcher find
    // losses that another test means to find itself.
    void TearDown() override { ZT::QvTapRegistry::setWatchInterval(ZT::QvTapRegistry::kWatchInterval); }

    // Counts the requests the fake service has received so far with exactly this path and method.
    size_t requestsTo(const std::string& path, ZT::_zt_server_request_methods action) {
        size_t n = 0;
        for (const auto& r : _service->received()) {
            n += r.path == path && r.action == action ? 1 : 0;
        }
        return n;
    }

    // Declared before the stream, which is built on it, and therefore destroyed after it.
    std::unique_ptr<FakeService> _service;
    std::unique_ptr<FakeEventStream> _stream;
};

TEST_F(QvTapTest, ConnectsDeliversEventsAndDestroys) {
    EXPECT_STREQ(QvTapGetVersion(), "1.1");
    EXPECT_EQ(QvTapCreate(&kClient, nullptr, nullptr), nullptr);
    Received received;
    _qvtap_instance_s* tap = QvTapCreate(&kClient, onEvent, &received);
    ASSERT_NE(tap, nullptr);
    uint64_t id = 99;
    // Before connecting the id is 0, so this returns false without asking the service.
    EXPECT_FALSE(QvTapGetConnectionId(tap, &id));

    ASSERT_TRUE(QvTapConnectToTessel(tap));
    ASSERT_TRUE(QvTapGetConnectionId(tap, &id));
    EXPECT_GT(id, 0u);
    const std::string socketPath = tap->relay->getSocketPath();
    // The name has no "_<n>" ending, so this must be the first tap of the process to connect.
    EXPECT_EQ(socketPath.substr(socketPath.rfind('/') + 1), "qvtap_" + std::to_string(::getpid()));
    struct stat info {};
    ASSERT_EQ(::stat(socketPath.c_str(), &info), 0);
    // Only the owner may read or write the socket.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A connected tap sends nothing more.
    const size_t registrations = requestsTo("/tessel/v1/eventstream/listener", ZT::eServerRequestPost);
    EXPECT_TRUE(QvTapConnectToTessel(tap));
    EXPECT_EQ(requestsTo("/tessel/v1/eventstream/listener", ZT::eServerRequestPost), registrations);

    EXPECT_EQ(_stream->sendEvent("tessel.product.updates-available", R"({"count":2})"), 1u);
    // The event is handled on the tap's own thread and may arrive after sendEvent has returned.
    ASSERT_TRUE(waitFor([&] { return received.countOf("tessel.product.updates-available") == 1; }));
    {
        std::lock_guard<std::mutex> lock(received.mutex);
        // Registering brings an event of its own, ahead of the one sent here.
        EXPECT_EQ(received.events.front().first, "tessel.eventstream.connected");
        picojson::value payload;
        ASSERT_TRUE(picojson::parse(payload, received.events.back().second).empty());
        EXPECT_EQ(payload.get("count").get<double>(), 2.0);
    }

    QvTapDestroy(tap);
    EXPECT_EQ(requestsTo("/tessel/v1/eventstream/listener", ZT::eServerRequestDelete), 1u);
    EXPECT_TRUE(_stream->listeners().empty());
    // The file is gone because destroying the tap let go of the last reference to the relay, whose
    // destructor removes it.
    EXPECT_NE(::stat(socketPath.c_str(), &info), 0);
    EXPECT_EQ(ZT::QvTapRegistry::getInstance().size(), 0u);
    QvTapDestroy(nullptr);
}

// No fake service is started here, so the relay throws and the interface has to turn that into
// false.
TEST(QvTapOfflineTest, WithoutServiceNothingConnects) {
    Received received;
    _qvtap_instance_s* tap = QvTapCreate(&kClient, onEvent, &received);
    EXPECT_FALSE(QvTapConnectToTessel(tap));
    EXPECT_EQ(tap->connectionId, 0u);
    uint64_t id = 7;
    EXPECT_FALSE(QvTapGetConnectionId(tap, &id));
    // A failed call leaves the caller's value alone: 7 went in and 7 is still there.
    EXPECT_EQ(id, 7u);
    EXPECT_FALSE(QvTapConnectToTessel(nullptr));
    EXPECT_FALSE(QvTapGetConnectionId(nullptr, &id));
    // A tap that never registered can still be destroyed; its request id is 0, so nothing is
    // deregistered.
    QvTapDestroy(tap);
}

TEST_F(QvTapTest, AForgottenRegistrationIsReportedOnceAndCanReconnect) {
    // With 20 ms between checks the watcher finds the loss by itself, without a call from the
    // client.
    ZT::QvTapRegistry::setWatchInterval(std::chrono::milliseconds(20));
    Received received;
    _qvtap_instance_s* tap = QvTapCreate(&kClient, onEvent, &received);
    QvTapSetConnectLostCallback(tap, onLost);
    ASSERT_TRUE(QvTapConnectToTessel(tap));
    const uint64_t first = tap->connectionId;

    _stream->forgetAll();
    ASSERT_TRUE(waitFor([&] { return received.lost == 1; }));
    EXPECT_EQ(received.lostId, first);
    EXPECT_EQ(tap->connectionId, 0u);
    // The callback runs before the entry is dropped, so the size is settled only once the watcher
    // has ended.
    ASSERT_TRUE(waitFor([] { return !ZT::QvTapRegistry::getInstance().watching(); }));
    EXPECT_EQ(ZT::QvTapRegistry::getInstance().size(), 0u);
    uint64_t id = 0;
    EXPECT_FALSE(QvTapGetConnectionId(tap, &id));
    // The id is already 0, so asking again returns early and reports no second loss.
    EXPECT_EQ(received.lost, 1);

    // The first watcher has ended, so this connect also has to start a new one.
    ASSERT_TRUE(QvTapConnectToTessel(tap));
    ASSERT_TRUE(QvTapGetConnectionId(tap, &id));
    EXPECT_NE(id, first);
    EXPECT_EQ(ZT::QvTapRegistry::getInstance().size(), 1u);
    // The same relay and socket serve the new registration.
    EXPECT_EQ(_stream->listeners().size(), 1u);
    QvTapDestroy(tap);
}

// The watcher keeps its 30 s interval here, which leaves the client's call to find the loss first.
TEST_F(QvTapTest, ALossFoundByTheClientIsReportedOnItsThread) {
    Received received;
    _qvtap_instance_s* tap = QvTapCreate(&kClient, onEvent, &received);
    QvTapSetConnectLostCallback(tap, onLost);
    ASSERT_TRUE(QvTapConnectToTessel(tap));
    _stream->forgetAll();
    uint64_t id = 0;
    EXPECT_FALSE(QvTapGetConnectionId(tap, &id));
    // No wait is needed: the callback ran inside the call above.
    EXPECT_EQ(received.lost, 1);
    EXPECT_EQ(ZT::QvTapRegistry::getInstance().size(), 0u);
    QvTapDestroy(tap);
}

TEST_F(QvTapTest, TwoTapsKeepTheirOwnEventsAndTheLastDestroyReturnsPromptly) {
    Received one, two;
    _qvtap_instance_s* first = QvTapCreate(&kClient, onEvent, &one);
    _qvtap_instance_s* second = QvTapCreate(&kClient, onEvent, &two);
    ASSERT_TRUE(QvTapConnectToTessel(first));
    ASSERT_TRUE(QvTapConnectToTessel(second));
    // Two relays of one process must not share a socket, or their events would mix.
    EXPECT_NE(first->relay->getSocketPath(), second->relay->getSocketPath());
    EXPECT_EQ(ZT::QvTapRegistry::getInstance().size(), 2u);

    EXPECT_EQ(_stream->sendEvent("tessel.x"), 2u);
    ASSERT_TRUE(waitFor([&] { return one.countOf("tessel.x") == 1 && two.countOf("tessel.x") == 1; }));

    QvTapDestroy(first);
    // One entry is left, so removing the first must not stop the watcher.
    EXPECT_TRUE(ZT::QvTapRegistry::getInstance().watching());
    EXPECT_EQ(_stream->sendEvent("tessel.y"), 1u);
    ASSERT_TRUE(waitFor([&] { return two.countOf("tessel.y") == 1; }));
    EXPECT_EQ(one.countOf("tessel.y"), 0u);

    // The watcher sleeps its full 30 s interval; the destroy wakes it instead of waiting.
    const auto start = Clock::now();
    QvTapDestroy(second);
    // The limit of 10 s lies well below the 30 s interval, so it fails if the destroy sits out the
    // watcher's sleep.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    // Can be checked at once, as the destroy returns only after the watcher has marked itself
    // ended.
    EXPECT_FALSE(ZT::QvTapRegistry::getInstance().watching());
}

TEST_F(QvTapTest, ALostCallbackMayDestroyItsTap) {
    ZT::QvTapRegistry::setWatchInterval(std::chrono::milliseconds(20));
    Received received;
    _qvtap_instance_s* tap = QvTapCreate(&kClient, onEvent, &received);
    QvTapSetConnectLostCallback(tap, onLost);
    // Destroys the tap on the watcher's own thread, where waiting for the watcher to end would
    // never finish.
    received.onLost = [&] { QvTapDestroy(tap); };
    ASSERT_TRUE(QvTapConnectToTessel(tap));
    _stream->forgetAll();
    ASSERT_TRUE(waitFor([&] { return received.lost == 1; }));
    // Must come before the test returns: the count rises before the hook runs, and the hook still
    // uses the local tap.
    ASSERT_TRUE(waitFor([] { return !ZT::QvTapRegistry::getInstance().watching(); }));
    EXPECT_EQ(ZT::QvTapRegistry::getInstance().size(), 0u);
}

TEST_F(QvTapTest, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    Received received;
    _qvtap_instance_s* tap = QvTapCreate(&kClient, onEvent, &received);
    ASSERT_TRUE(QvTapConnectToTessel(tap));
    const std::string path = tap->relay->getSocketPath();
    // Open to everyone, folders included, so that only the peer check stands in the way.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    // Climbs from the socket's folder to the test root and stops once the path is shorter than the
    // root's.
    for (std::string folder = path.substr(0, path.rfind('/'));
         folder.size() >= ZT::test::TestRoot::path().size();
         folder = folder.substr(0, folder.rfind('/'))) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // Adds only the right to pass through, so 0700 becomes 0711.
        ASSERT_EQ(::chmod(folder.c_str(), (info.st_mode & 07777) | 0011), 0);
    }
    // The child leaves through _exit alone, so it runs none of the test's destructors or exit
    // handlers.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because after setuid the child may no longer change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // Each failure has its own exit code: 2 for the change of user, 3 for connecting, 1 for a
        // connection that was not closed.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::_exit(3);
        }
        char frame[24] = {'A', 'A', 'A', 'A'};
        ::send(fd, frame, sizeof(frame), MSG_NOSIGNAL);
        // If the server kept the connection open, recv would fail after 5 s and the child would
        // exit with 1 instead of hanging.
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        char byte;
        // The server closes the connection without reading it.
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to compare, so this is checked first.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(received.count(), 1u);  // only "connected"
    QvTapDestroy(tap);
}

}  // namespace
