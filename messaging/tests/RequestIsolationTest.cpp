// Requests of one user never hold up another user's: a handler that does not return (a stand-in
// for a huge body being parsed, or any slow work) leaves the server answering everyone else, and
// root keeps a worker however many users hold theirs. Peers of other users run as those users in
// processes of their own, so these tests need root (as CI runs them).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "messaging/BasicServerHandlerPart.h"
#include "messaging/DomainSocketServer.h"
#include "testing/ExecedChild.h"
#include "testing/FakeService.h"
#include "testing/RawFrameClient.h"
#include "testing/TestRoot.h"

using namespace ZT;
using namespace std::chrono_literals;

namespace request_isolation_test {

constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUsers[] = {60011, 60012, 60013, 60014};
// Long enough never to pass while the server works as it should; a server that holds root up
// behind a held handler answers only once the hold gives up.
constexpr auto kHoldAtMost = 20s;

bool runningAsRoot() {
    return ::geteuid() == 0;
}

// One request over the socket; the reply's status, or -1 when none came.
int sendRequest(const std::string& socketPath, const std::string& resource, int action,
                const std::string& content = "{}") {
    test::RawFrameClient client(socketPath);
    const std::string envelope = "{\"resource\":\"" + resource +
                                 "\",\"actionType\":" + std::to_string(action) +
                                 ",\"content\":" + content + "}";
    if (!client.connected() ||
        !client.write(test::RawFrameClient::frame(kIpcKindPlain, 0, envelope))) {
        return -1;
    }
    kx_ipc_hdr_s header{};
    std::string body;
    return client.readReply(header, body) ? header.status : -1;
}

// "/hold" handlers that do not return until released (or kHoldAtMost has passed), each noted by
// its content, and "/quick" that answers at once.
class HoldingService {
  public:
    explicit HoldingService(const DomainSocketServer::Limits& limits = {}) {
        service.server().setLimits(limits);
        RefPtr<BasicServerHandlerPart> hold(new BasicServerHandlerPart("hold"));
        hold->setPostHandler([this](const RefPtr<ServerRequest>& request) -> int16_t {
            std::unique_lock<std::mutex> lock(_mutex);
            _held.insert(request->getContent());
            ++_holding;
            _changed.notify_all();
            _changed.wait_for(lock, kHoldAtMost, [this] { return _released; });
            --_holding;
            return 0;
        });
        RefPtr<BasicServerHandlerPart> quick(new BasicServerHandlerPart("quick"));
        quick->setGetHandler([this](const RefPtr<ServerRequest>&) -> int16_t {
            std::lock_guard<std::mutex> lock(_mutex);
            _quickAnsweredWhileHeld = _holding > 0;
            return 0;
        });
        service.addHandler("/", hold);
        service.addHandler("/", quick);
    }
    ~HoldingService() {
        release();
        service.stop();
    }

    bool waitForHeld(size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, kHoldAtMost, [&] { return _held.size() >= count; });
    }
    size_t held() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _held.size();
    }
    // Handlers that have not returned yet.
    size_t holding() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _holding;
    }
    bool quickAnsweredWhileHeld() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _quickAnsweredWhileHeld;
    }
    void release() {
        std::lock_guard<std::mutex> lock(_mutex);
        _released = true;
        _changed.notify_all();
    }

    test::FakeService service;

  private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::set<std::string> _held;
    size_t _holding = 0;  // handlers that have not returned yet
    bool _released = false;
    bool _quickAnsweredWhileHeld = false;
};

// A peer of another user whose request the server holds: 0 once it is answered.
TARNBY_EXECED_CHILD(HeldRequestOfAnotherUser) {
    return sendRequest(arguments.at(0), "/hold", 3, "{\"name\":\"" + arguments.at(1) + "\"}") == 0
               ? 0
               : 1;
}

// Like HeldRequestOfAnotherUser, but once the server has read the whole frame the peer makes the
// file named by its third argument, so that the test knows the request is there.
TARNBY_EXECED_CHILD(NotedRequestOfAnotherUser) {
    test::RawFrameClient client(arguments.at(0));
    const std::string envelope =
        "{\"resource\":\"/hold\",\"actionType\":3,\"content\":{\"name\":\"" + arguments.at(1) +
        "\"}}";
    if (!client.connected() ||
        !client.write(test::RawFrameClient::frame(kIpcKindPlain, 0, envelope)) ||
        !client.drained()) {
        return 1;
    }
    std::ofstream(arguments.at(2)) << "read\n";
    kx_ipc_hdr_s header{};
    std::string body;
    return client.readReply(header, body) && header.status == 0 ? 0 : 1;
}

// Waits for a file to appear; false once `within` has passed.
bool waitForFile(const std::string& path, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (::access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Lets peers of other users reach a socket under the test's root.
void openTheWayTo(const std::string& socketPath) {
    ::chmod(test::TestRoot::path().c_str(), 0755);
    ::chmod(socketPath.substr(0, socketPath.rfind('/')).c_str(), 0755);
}

std::future<int> heldRequestAs(uid_t uid, const std::string& socketPath, const std::string& name) {
    return std::async(std::launch::async, [=] {
        return test::RunExecedChild("HeldRequestOfAnotherUser", {socketPath, name},
                                    static_cast<int>(uid));
    });
}

TEST(RequestIsolation, AHeldRequestOfAnotherUserDoesNotHoldUpRoot) {
    if (!runningAsRoot()) {
        GTEST_SKIP() << "peers of other users need root (CI runs the tests as root)";
    }
    HoldingService holding;
    ASSERT_TRUE(holding.service.start());
    openTheWayTo(holding.service.socketPath());

    std::future<int> other = heldRequestAs(kNobody, holding.service.socketPath(), "nobody");
    ASSERT_TRUE(holding.waitForHeld(1));
    // Answered while the other user's handler is still at work, not after it.
    EXPECT_EQ(sendRequest(holding.service.socketPath(), "/quick", 1), 0);
    EXPECT_TRUE(holding.quickAnsweredWhileHeld());

    holding.release();
    EXPECT_EQ(other.get(), 0);  // the held request is answered too once it returns
}

TEST(RequestIsolation, RootKeepsAWorkerWhenEveryOtherUserHoldsOne) {
    if (!runningAsRoot()) {
        GTEST_SKIP() << "peers of other users need root (CI runs the tests as root)";
    }
    HoldingService holding;
    ASSERT_TRUE(holding.service.start());
    openTheWayTo(holding.service.socketPath());
    const size_t shared =
        DomainSocketServer::kRequestWorkers - DomainSocketServer::kPrivilegedRequestWorkers;
    ASSERT_LT(shared, std::size(kOtherUsers));

    std::vector<std::future<int>> others;
    for (size_t i = 0; i < shared; ++i) {
        others.push_back(heldRequestAs(kOtherUsers[i], holding.service.socketPath(),
                                       "user" + std::to_string(i)));
    }
    ASSERT_TRUE(holding.waitForHeld(shared));
    // One more user's request waits for a shared worker, and is known to wait before root asks.
    const std::string notes = test::TestRoot::makeFolder("notes");
    ::chmod(notes.c_str(), 0777);
    const std::string waiting = notes + "/waiting";
    const std::string path = holding.service.socketPath();
    const uid_t lastUser = kOtherUsers[shared];
    others.push_back(std::async(std::launch::async, [=] {
        return test::RunExecedChild("NotedRequestOfAnotherUser",
                                    {path, "user" + std::to_string(shared), waiting},
                                    static_cast<int>(lastUser));
    }));
    ASSERT_TRUE(waitForFile(waiting, kHoldAtMost));
    // The workers the other users may take are all held: root is still answered.
    EXPECT_EQ(sendRequest(holding.service.socketPath(), "/quick", 1), 0);
    EXPECT_TRUE(holding.quickAnsweredWhileHeld());
    EXPECT_EQ(holding.held(), shared);  // the last user waits for a shared worker

    holding.release();
    for (std::future<int>& other : others) {
        EXPECT_EQ(other.get(), 0);
    }
    EXPECT_EQ(holding.held(), shared + 1);
}

// Held requests take every worker's place (all of this user's, its cap raised to let it): the
// server still reads and refuses a frame at once, and the next request waits for a place rather
// than being handled beside them.
TEST(RequestIsolation, WithEveryPlaceHeldFramesAreStillReadAndTheNextRequestWaits) {
    DomainSocketServer::Limits limits;
    limits.maxActiveRequestsPerUid = DomainSocketServer::kRequestWorkers + 1;
    limits.maxRequestBodyBytes = 1024;
    HoldingService holding(limits);
    ASSERT_TRUE(holding.service.start());
    const std::string path = holding.service.socketPath();

    std::vector<std::future<int>> held;
    for (size_t i = 0; i < DomainSocketServer::kRequestWorkers; ++i) {
        held.push_back(std::async(std::launch::async, [path, i] {
            return sendRequest(path, "/hold", 3, "{\"name\":\"held" + std::to_string(i) + "\"}");
        }));
    }
    ASSERT_TRUE(holding.waitForHeld(DomainSocketServer::kRequestWorkers));

    test::RawFrameClient refused(path);
    const kx_ipc_hdr_s overlong = MakeIpcHeader(kIpcKindPlain, 0, limits.maxRequestBodyBytes + 1);
    ASSERT_TRUE(
        refused.write(std::string(reinterpret_cast<const char*>(&overlong), sizeof(overlong))));
    kx_ipc_hdr_s header{};
    std::string body;
    ASSERT_TRUE(refused.readReply(header, body));
    EXPECT_EQ(header.status, 400);
    EXPECT_EQ(holding.holding(), DomainSocketServer::kRequestWorkers);  // refused while held

    test::RawFrameClient next(path);
    ASSERT_TRUE(next.write(test::RawFrameClient::frame(
        kIpcKindPlain, 0, "{\"resource\":\"/quick\",\"actionType\":1,\"content\":{}}")));
    ASSERT_TRUE(next.drained());
    holding.release();
    ASSERT_TRUE(next.readReply(header, body));
    EXPECT_EQ(header.status, 0);
    EXPECT_FALSE(holding.quickAnsweredWhileHeld());
    for (std::future<int>& request : held) {
        EXPECT_EQ(request.get(), 0);
    }
}

}  // namespace request_isolation_test
