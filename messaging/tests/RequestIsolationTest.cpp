// Requests of one user never hold up another user's: a handler that does not return (a stand-in
// for a huge body being parsed, or any slow work) leaves the server answering everyone else, and
// root keeps a worker however many users hold theirs. Peers of other users run as those users in
// processes of their own, so these tests need root (as CI runs them).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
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
    HoldingService() {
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
    for (size_t i = 0; i < shared + 1; ++i) {
        others.push_back(heldRequestAs(kOtherUsers[i], holding.service.socketPath(),
                                       "user" + std::to_string(i)));
    }
    ASSERT_TRUE(holding.waitForHeld(shared));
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

}  // namespace request_isolation_test
