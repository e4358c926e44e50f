// The limits that keep one peer from starving the others: the ledger's caps as a table, then the
// server enforcing them over real sockets with small limits. Peers here run as the test's own
// user, which the server counts as privileged; other users are the stress test's business.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/BasicServerHandlerPart.h"
#include "messaging/DSConnection.h"
#include "messaging/DSPeerLedger.h"
#include "messaging/DSRequestRunner.h"
#include "messaging/DomainSocketServer.h"
#include "testing/FakeService.h"
#include "testing/LogCapture.h"
#include "testing/RawFrameClient.h"
#include "testing/TestRoot.h"

namespace {
namespace domain_socket_server_limits_test {

using ZT::DomainSocketServer;
using ZT::DSPeerLedger;
using ZT::test::RawFrameClient;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// --- The ledger -------------------------------------------------------------------------------

enum Op { kOpen, kClose, kCharge, kRelease };

struct Step {
    Op op;
    uint32_t uid;
    bool privileged;
    size_t bytes;  // for kCharge and kRelease
    DSPeerLedger::Verdict expected;
};

struct LedgerCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const LedgerCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr uint32_t kAlice = 1000;
constexpr uint32_t kBob = 1001;
constexpr uint32_t kRoot = 0;
constexpr auto kOk = DSPeerLedger::kAdmitted;
constexpr auto kUser = DSPeerLedger::kUserCapReached;
constexpr auto kTotal = DSPeerLedger::kTotalCapReached;

// Two connections per user, six in total of which two are kept for privileged peers; 100 bytes
// per user, 300 in total of which 100 are kept.
DomainSocketServer::Limits smallLimits() {
    DomainSocketServer::Limits limits;
    limits.maxConnectionsPerUid = 2;
    limits.maxConnections = 6;
    limits.privilegedConnectionReserve = 2;
    limits.maxBufferedBytesPerUid = 100;
    limits.maxBufferedBytes = 300;
    limits.privilegedBufferedReserve = 100;
    return limits;
}

const LedgerCase kLedgerCases[] = {
    {"PerUserConnectionCap",
     {{kOpen, kAlice, false, 0, kOk},
      {kOpen, kAlice, false, 0, kOk},
      {kOpen, kAlice, false, 0, kUser},
      {kOpen, kBob, false, 0, kOk},
      {kClose, kAlice, false, 0, kOk},
      {kOpen, kAlice, false, 0, kOk}}},
    {"OrdinaryUsersLeaveTheReserve",
     {{kOpen, 1, false, 0, kOk},
      {kOpen, 1, false, 0, kOk},
      {kOpen, 2, false, 0, kOk},
      {kOpen, 2, false, 0, kOk},
      {kOpen, 3, false, 0, kTotal},
      {kOpen, kRoot, true, 0, kOk},
      {kOpen, kRoot, true, 0, kOk},
      {kOpen, kRoot, true, 0, kTotal}}},
    {"PrivilegedHaveNoPerUserCap",
     {{kOpen, kRoot, true, 0, kOk},
      {kOpen, kRoot, true, 0, kOk},
      {kOpen, kRoot, true, 0, kOk},
      {kOpen, kRoot, true, 0, kOk},
      {kOpen, kAlice, false, 0, kTotal},
      {kClose, kRoot, true, 0, kOk},
      {kOpen, kAlice, false, 0, kOk}}},
    {"ClosingWhatWasNeverOpenChangesNothing",
     {{kClose, kAlice, false, 0, kOk},
      {kOpen, kAlice, false, 0, kOk},
      {kOpen, kAlice, false, 0, kOk},
      {kOpen, kAlice, false, 0, kUser}}},
    {"PerUserByteCap",
     {{kCharge, kAlice, false, 60, kOk},
      {kCharge, kAlice, false, 40, kOk},
      {kCharge, kAlice, false, 1, kUser},
      {kCharge, kBob, false, 100, kOk},
      {kRelease, kAlice, false, 50, kOk},
      {kCharge, kAlice, false, 50, kOk}}},
    {"OrdinaryBytesLeaveTheReserve",
     {{kCharge, 1, false, 100, kOk},
      {kCharge, 2, false, 100, kOk},
      {kCharge, 3, false, 1, kTotal},
      {kCharge, kRoot, true, 100, kOk},
      {kCharge, kRoot, true, 1, kTotal}}},
    {"HugeChargesDoNotWrap",
     {{kCharge, kAlice, false, 10, kOk},
      {kCharge, kAlice, false, SIZE_MAX, kTotal},
      {kCharge, kRoot, true, SIZE_MAX - 5, kTotal},
      {kRelease, kAlice, false, SIZE_MAX, kOk},
      {kCharge, kAlice, false, 100, kOk}}},
};

class PeerLedgerTest : public ::testing::TestWithParam<LedgerCase> {};

TEST_P(PeerLedgerTest, AdmitsOnlyWithinTheCaps) {
    DSPeerLedger ledger(smallLimits(), smallLimits().maxConnections);
    size_t index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        switch (step.op) {
            case kOpen:
                EXPECT_EQ(step.expected, ledger.openConnection(step.uid, step.privileged));
                break;
            case kClose:
                ledger.closeConnection(step.uid);
                break;
            case kCharge:
                EXPECT_EQ(step.expected, ledger.chargeBytes(step.uid, step.privileged, step.bytes));
                break;
            case kRelease:
                ledger.releaseBytes(step.uid, step.bytes);
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, PeerLedgerTest, ::testing::ValuesIn(kLedgerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A connection's deadlines ------------------------------------------------------------------

// A connection of a peer that is not privileged keeps one deadline with the runner at a time (the
// idle one, or the earlier one of a frame under way) and none once it has gone: a deadline left
// behind would hold the connection's memory until its time came, minutes later, for each of the
// many short connections a busy peer makes.
struct DeadlineCase {
    const char* name;
    size_t frameBytes;  // sent before the peer closes
};

void PrintTo(const DeadlineCase& c, std::ostream* os) {
    *os << c.name;
}

class ConnectionDeadlines : public ::testing::TestWithParam<DeadlineCase> {};

bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

TEST_P(ConnectionDeadlines, OneAtATimeAndNoneOnceGone) {
    const DomainSocketServer::Limits limits;
    auto ledger = std::make_shared<DSPeerLedger>(limits, limits.maxConnections);
    auto runner = std::make_shared<ZT::DSRequestRunner>(limits);
    int sockets[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets));
    const std::string frame = RawFrameClient::frame(ZT::kIpcKindPlain, 0, std::string(64, ' '))
                                  .substr(0, GetParam().frameBytes);
    if (!frame.empty()) {
        ASSERT_EQ(static_cast<ssize_t>(frame.size()),
                  ::write(sockets[1], frame.data(), frame.size()));
    }
    ASSERT_EQ(kOk, ledger->openConnection(kAlice, false));
    {
        auto connection = std::make_shared<ZT::DSConnection>(sockets[0], nullptr, ledger, runner);
        connection->start(ZT::DomainSocketServer::PeerCredentials{kAlice, kAlice, 1}, false);
    }
    EXPECT_EQ(1u, runner->scheduledDeadlines());
    ::close(sockets[1]);
    EXPECT_TRUE(waitFor([&] { return ledger->connections() == 0; }));
    EXPECT_EQ(0u, runner->scheduledDeadlines());
    runner->stop();
}

INSTANTIATE_TEST_SUITE_P(Connections, ConnectionDeadlines,
                         ::testing::Values(DeadlineCase{"idle", 0}, DeadlineCase{"halfAFrame", 30}),
                         [](const ::testing::TestParamInfo<DeadlineCase>& info) {
                             return std::string(info.param.name);
                         });

// --- The runner's places -----------------------------------------------------------------------

// The threads are one more than the requests that may run, so one always serves the sockets:
// that holds only if no mix of users ever runs more than requestWorkers at once, privileged
// users with several places each included.
TEST(RequestRunnerPlaces, NoMixOfUsersRunsMoreThanTheWorkersAtOnce) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, bool>> peers;  // uid, privileged
    } cases[] = {
        {"privileged users, two places each", {{0, true}, {0, true}, {7, true}, {7, true}}},
        {"everyone", {{1000, false}, {1001, false}, {0, true}, {0, true}, {0, true}}},
    };
    for (const Case& c : cases) {
        DomainSocketServer::Limits limits;
        limits.requestWorkers = 2;
        limits.privilegedRequestWorkers = 1;
        limits.maxActiveRequestsPerUid = 2;
        auto runner = std::make_shared<ZT::DSRequestRunner>(limits);
        std::mutex mutex;
        std::condition_variable changed;
        size_t running = 0;
        size_t mostAtOnce = 0;
        size_t done = 0;
        size_t queued = 0;  // submissions that returned without running their work
        bool released = false;
        std::vector<char> started(c.peers.size(), 0);
        std::vector<std::thread> peers;
        for (size_t i = 0; i < c.peers.size(); ++i) {
            peers.emplace_back([&, i] {
                runner->submit(c.peers[i].first, c.peers[i].second, [&, i] {
                    std::unique_lock<std::mutex> lock(mutex);
                    started[i] = 1;
                    mostAtOnce = std::max(mostAtOnce, ++running);
                    changed.notify_all();
                    changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
                    --running;
                    ++done;
                    changed.notify_all();
                });
                std::lock_guard<std::mutex> lock(mutex);
                if (!started[i]) {
                    ++queued;
                    changed.notify_all();
                }
            });
        }
        std::unique_lock<std::mutex> lock(mutex);
        // Every peer has either started its work or had it queued.
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return running + queued == c.peers.size();
        })) << c.name;
        EXPECT_LE(mostAtOnce, limits.requestWorkers) << c.name;
        released = true;
        changed.notify_all();
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return done == c.peers.size();
        })) << c.name;
        lock.unlock();
        for (std::thread& peer : peers) {
            peer.join();
        }
        runner->stop();
    }
}

// --- The server -------------------------------------------------------------------------------

std::string envelope(const std::string& resource, int action = ZT::eServerRequestPost) {
    return "{\"resource\":\"" + resource + "\",\"actionType\":" + std::to_string(action) +
           ",\"content\":{}}";
}

std::string echoFrame() {
    return RawFrameClient::frame(ZT::kIpcKindPlain, 0, envelope("/tessel/v1/echo"));
}

std::string headerOnly(uint64_t bodyLength) {
    const kx_ipc_hdr_s header = ZT::MakeIpcHeader(ZT::kIpcKindPlain, 0, bodyLength);
    return std::string(reinterpret_cast<const char*>(&header), sizeof(header));
}

class DomainSocketServerLimitsTest : public ::testing::Test {
  protected:
    void start(const DomainSocketServer::Limits& limits) {
        path = ZT::test::TestRoot::path() + "/tmp/limits";
        service = std::make_unique<ZT::test::FakeService>(
            std::vector<ZT::test::CannedReply>{
                {"/tessel/v1/echo", ZT::eServerRequestPost, 0, "{\"ok\":true}"}},
            path);
        service->server().setLimits(limits);
        ASSERT_TRUE(service->start());
    }

    // One request on a fresh connection; true when it was answered with the canned reply.
    bool answered() {
        RawFrameClient client(path);
        kx_ipc_hdr_s header;
        std::string body;
        return client.connected() && client.write(echoFrame()) && client.readReply(header, body) &&
               body == "{\"ok\":true}";
    }

    // Retries while connections that peers closed are still being released.
    bool answeredWithin(milliseconds bound) {
        const auto deadline = Clock::now() + bound;
        while (!answered()) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        return true;
    }

    std::string path;
    std::unique_ptr<ZT::test::FakeService> service;
};

TEST_F(DomainSocketServerLimitsTest, ConnectionsPastTheTotalCapAreClosedAtAcceptAndLogged) {
    ZT::test::LogCapture log("DomainSocketServer");
    DomainSocketServer::Limits limits;
    limits.maxConnections = 4;
    limits.privilegedConnectionReserve = 0;
    start(limits);

    std::vector<std::unique_ptr<RawFrameClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawFrameClient>(path));
        // An answer shows the connection was admitted before the next one comes.
        kx_ipc_hdr_s header;
        std::string body;
        ASSERT_TRUE(held.back()->write(echoFrame()));
        ASSERT_TRUE(held.back()->readReply(header, body));
    }
    for (int i = 0; i < 3; ++i) {
        RawFrameClient refused(path);
        ASSERT_TRUE(refused.connected());
        EXPECT_TRUE(refused.closedByPeer());
    }
    // One line for the first refusal, the next ones within the interval are counted, not logged.
    const std::string text = log.text();
    const std::string expected = "Refused a connection from uid " + std::to_string(::geteuid()) +
                                 " (pid " + std::to_string(::getpid()) + ")";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_EQ(text.find("Refused", text.find(expected) + 1), std::string::npos) << text;

    // A closed connection gives its slot back.
    held.pop_back();
    EXPECT_TRUE(answeredWithin(milliseconds(5000)));
}

TEST_F(DomainSocketServerLimitsTest, BufferedBytesPastTheCapAre503AndClose) {
    DomainSocketServer::Limits limits;
    limits.maxBufferedBytes = 1024 * 1024;
    limits.privilegedBufferedReserve = 0;
    start(limits);

    // A takes most of the budget with a frame it has not finished.
    const std::string bodyA(900 * 1024, ' ');
    RawFrameClient a(path);
    ASSERT_TRUE(a.write(headerOnly(bodyA.size() + envelope("/tessel/v1/echo").size())));
    ASSERT_TRUE(a.write(bodyA));
    ASSERT_TRUE(a.drained());

    // B cannot buffer its frame beside it.
    RawFrameClient b(path);
    // The server stops reading at the cap, so the write itself may fail.
    b.write(RawFrameClient::frame(ZT::kIpcKindPlain, 0, bodyA + envelope("/x")));
    kx_ipc_hdr_s header;
    std::string body;
    ASSERT_TRUE(b.readReply(header, body));
    EXPECT_EQ(header.status, 503);
    EXPECT_EQ(body, "Server busy: too much request data buffered");
    EXPECT_TRUE(b.closedByPeer());

    // A finishes and is answered; once answered its bytes are free for the next frame.
    ASSERT_TRUE(a.write(envelope("/tessel/v1/echo")));
    ASSERT_TRUE(a.readReply(header, body));
    EXPECT_EQ(header.status, 0);
    EXPECT_EQ(body, "{\"ok\":true}");
    ASSERT_TRUE(
        a.write(RawFrameClient::frame(ZT::kIpcKindPlain, 0, bodyA + envelope("/tessel/v1/echo"))));
    ASSERT_TRUE(a.readReply(header, body));
    EXPECT_EQ(body, "{\"ok\":true}");
}

TEST_F(DomainSocketServerLimitsTest, AFrameTrickledPastThePartialFrameTimeIsClosed) {
    DomainSocketServer::Limits limits;
    limits.partialFrameTimeout = milliseconds(1000);
    start(limits);

    // One byte every 200 ms: never quiet for long, but the frame would take seconds.
    RawFrameClient slow(path);
    const std::string frame = echoFrame();
    const auto started = Clock::now();
    size_t sent = 0;
    while (sent < frame.size() && slow.write(frame.substr(sent, 1))) {
        ++sent;
        std::this_thread::sleep_for(milliseconds(200));
        pollfd descriptor{slow.fd(), POLLIN, 0};
        if (::poll(&descriptor, 1, 0) == 1) {
            break;
        }
    }
    EXPECT_TRUE(slow.closedByPeer());
    EXPECT_GE(Clock::now() - started, milliseconds(900));
    // Closed before the frame was whole, which the trickle takes many times the time-out to send:
    // no bound of ours on the time, which a loaded machine can stretch.
    EXPECT_LT(sent, frame.size());

    // A frame sent whole is not affected, nor is the time between frames.
    RawFrameClient client(path);
    kx_ipc_hdr_s header;
    std::string body;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client.write(frame));
        ASSERT_TRUE(client.readReply(header, body));
        std::this_thread::sleep_for(milliseconds(i == 0 ? 1200 : 0));
    }
}

TEST_F(DomainSocketServerLimitsTest, WaitingForItsReplyIsNotIdle) {
    DomainSocketServer::Limits limits;
    limits.partialFrameTimeout = milliseconds(200);
    limits.idleTimeout = milliseconds(200);
    start(limits);
    std::thread worker;
    service->addHandler("/tessel/v1",
                        RefPtr<ZT::ServerResourceHandlerBase>(new ZT::BasicServerHandlerPart(
                            "slow", [&worker](const RefPtr<ZT::ServerRequest>& r) {
                                RefPtr<ZT::ServerRequest> kept = r;
                                worker = std::thread([kept]() mutable {
                                    std::this_thread::sleep_for(milliseconds(700));
                                    kept->respond("late");
                                    kept.reset();
                                });
                                return int16_t(0);
                            })));
    RawFrameClient client(path);
    ASSERT_TRUE(client.write(RawFrameClient::frame(
        ZT::kIpcKindPlain, 0, envelope("/tessel/v1/slow", ZT::eServerRequestGet))));
    kx_ipc_hdr_s header;
    std::string body;
    ASSERT_TRUE(client.readReply(header, body));
    EXPECT_EQ(body, "late") << header.status;
    ASSERT_TRUE(worker.joinable());
    worker.join();
}

}  // namespace domain_socket_server_limits_test
}  // namespace
