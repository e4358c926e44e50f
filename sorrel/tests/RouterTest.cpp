/*
 * Plays both sides of the router's request and reply cycle: a request goes out to /page/part, the
 * harness answers as the page would, and the router uses the tag to find the waiting callback or
 * blocked thread. Tests in the fixture get a fresh root, so tags can be expected to count from
 * tag_1. The test's own thread acts as the UI thread, so tests that hand work to other threads
 * serve it with ServeUIThreadUntil. One test leaves the fixture out and uses a router that has no
 * root.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/JobManager.h"
#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/api/SxRouter.h"
#include "testing/ApiRootHarness.h"
#include "testing/CompactJson.h"
#include "testing/RecordingLogger.h"
#include "testing/UIThreadPump.h"

using SX_2_3::SxApiMessage;
using SX_2_3::SxRouter;
using ZT::test::ApiRootHarness;

namespace {

// Installed before anything asks for the process logger, whichever test runs first.
ZT::test::RecordingLogger& gRouterTestLog = ZT::test::RecordingLogger::install();

class RouterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        logger = &gRouterTestLog;
        harness.reset(new ApiRootHarness());
        router = harness->root().getRouter();
    }
    void TearDown() override {
        // The harness goes first, while the job manager still exists. Destroying the manager
        // afterwards keeps the pools and leftover jobs of one test out of the next.
        harness.reset();
        ZT::JobManager::destroyInstance();
    }

    // Returns a new message on each call, so that no two requests share an object the router tags.
    static RefPtr<SxApiMessage> pageRequest(const std::string& path) {
        RefPtr<SxApiMessage> message(new SxApiMessage("GET"));
        message->setPath(path);
        return message;
    }

    // The requests the page got from the router so far.
    std::vector<ApiRootHarness::PageMessage> requests() { return harness->messagesTo("/page/part"); }

    ZT::test::RecordingLogger* logger = nullptr;
    std::unique_ptr<ApiRootHarness> harness;
    // Not owned: it comes from the harness's root in SetUp and must not be used once the harness
    // is reset.
    SxRouter* router = nullptr;
};

}  // namespace

TEST_F(RouterTest, RequestsAreTaggedAndAnsweredOnce) {
    std::vector<std::string> replies;
    const std::string first =
        router->makeRequest(pageRequest("/page/part"), [&](const std::string& r) { replies.push_back("1:" + r); });
    const std::string second =
        router->makeRequest(pageRequest("/page/part"), [&](const std::string& r) { replies.push_back("2:" + r); });
    EXPECT_EQ(first, "tag_1");
    EXPECT_EQ(second, "tag_2");
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    for (size_t index = 0; index < sent.size(); ++index) {
        EXPECT_EQ(sent[index].message.getTag(), index == 0 ? first : second);
        // The tag tells which request an answer belongs to; the response path tells the page where
        // to send it.
        EXPECT_EQ(sent[index].message.getResponsePath(), "/sx_api/router");
        EXPECT_EQ(sent[index].message.getMethod(), "GET");
    }

    // Replies in any order, each callback once; an error status still carries its data.
    ASSERT_TRUE(harness->replyToRouter(second, R"({"b": 2})"));
    ASSERT_TRUE(harness->replyToRouter(first, R"("one")"));
    // From here on no reply has a taker: the callback of first has run, tag_99 was not handed out
    // and an empty tag names no request. The harness call still returns true, so its result does
    // not mean that a callback ran.
    ASSERT_TRUE(harness->replyToRouter(first, R"("again")"));
    ASSERT_TRUE(harness->replyToRouter("tag_99", R"("never asked")"));
    ASSERT_TRUE(harness->replyToRouter("", R"("untagged")"));
    ASSERT_EQ(replies.size(), 2u);
    // The order follows the replies, not the requests. CompactJson evens out spacing, so {"b": 2}
    // compares as {"b":2} however the router writes its JSON.
    EXPECT_EQ(ZT::test::CompactJson(replies[0]), R"(2:{"b":2})");
    // A string reply keeps its quotes: callbacks get JSON text, not the decoded value.
    EXPECT_EQ(replies[1], "1:\"one\"");
}

TEST_F(RouterTest, ACancelledRequestDropsItsReply) {
    bool called = false;
    const std::string token =
        router->makeRequest(pageRequest("/page/part"), [&](const std::string&) { called = true; });
    // The result counts the requests dropped: 1 for the pending token, then 0 because the first
    // call has already removed it.
    EXPECT_EQ(router->cancelRequest(token), 1u);
    EXPECT_EQ(router->cancelRequest(token), 0u);
    ASSERT_TRUE(harness->replyToRouter(token, "1"));
    // Runs whatever is still queued, so that a callback arriving late would be seen by the check
    // below.
    harness->pump();
    EXPECT_FALSE(called);
}

TEST_F(RouterTest, CallbacksRunOnTheUIThread) {
    // The root takes page messages on a worker pool: the reply arrives off the UI thread.
    harness->root().setHandlerTarget(ZT::JobManager::kDefaultPool, "");
    std::atomic<bool> called{false};
    std::thread::id calledOn;
    const std::string token = router->makeRequest(pageRequest("/page/part"), [&](const std::string&) {
        // Stored before the flag is set, so that a reader who sees called as true also reads a
        // finished thread id.
        calledOn = std::this_thread::get_id();
        called = true;
    });
    ASSERT_TRUE(harness->replyToRouter(token, "true"));
    // The callback can run only while this thread serves its queue; a plain wait here would never
    // end.
    ASSERT_TRUE(ZT::test::ServeUIThreadUntil([&] { return called.load(); }));
    EXPECT_EQ(calledOn, std::this_thread::get_id());
}

TEST_F(RouterTest, ACallbackThatThrowsIsContained) {
    const std::string token = router->makeRequest(
        pageRequest("/page/part"), [](const std::string&) { throw std::runtime_error("callback"); });
    // The exception must not travel out through the reply call, and the request must be forgotten
    // although its callback failed.
    EXPECT_TRUE(harness->replyToRouter(token, "1"));
    EXPECT_EQ(router->cancelRequest(token), 0u) << "ran once and was forgotten";
}

// A synchronous request blocks its caller until a reply or the time-out, so it runs on a thread of
// its own here. The test's thread stays free to play the page.
TEST_F(RouterTest, SynchronousRequestsWaitOnOtherThreads) {
    // Silence: false once the time-out has passed.
    bool answered = true;
    std::string reply = "unchanged";
    std::chrono::steady_clock::duration waited{};
    // The capture spans both requests and ends after the second thread has joined, so all three
    // messages looked for below are in it.
    testing::internal::CaptureStdout();
    std::thread silent([&] {
        const auto start = std::chrono::steady_clock::now();
        answered = router->makeRequestSync(pageRequest("/page/part"), reply, 100);
        waited = std::chrono::steady_clock::now() - start;
    });
    // The joined thread has finished with answered, reply and waited, so these plain variables can
    // be read without a lock.
    silent.join();
    EXPECT_FALSE(answered);
    EXPECT_EQ(reply, "unchanged");
    // Only a lower bound is checked, since a busy machine may wake the thread well after 100 ms.
    EXPECT_GE(waited, std::chrono::milliseconds(100));

    // A reply in time: true with the reply's data text.
    std::thread waiting([&] {
        answered = router->makeRequestSync(pageRequest("/page/part"), reply, 10000);
    });
    // The request that timed out is still on the list, so the new one is entry 1 and a size of 2
    // shows that it has arrived.
    ASSERT_TRUE(ZT::test::ServeUIThreadUntil([&] { return requests().size() == 2; }));
    ASSERT_TRUE(harness->replyToRouter(requests()[1].message.getTag(), R"("yes")"));
    waiting.join();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(answered);
    EXPECT_EQ(reply, R"("yes")");
    EXPECT_NE(printed.find("request timed out tag_1\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("got response for request tag_2\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("handled tag_2\n"), std::string::npos) << printed;
}

// Waiting would block the very thread that serves UI work, so the router refuses before sending
// and logs an error. The empty request list and the log line check both halves of that.
TEST_F(RouterTest, SynchronousRequestsOnTheUIThreadFailAtOnce) {
    std::string reply;
    EXPECT_FALSE(router->makeRequestSync(pageRequest("/page/part"), reply, 0));
    EXPECT_TRUE(requests().empty()) << "nothing was sent";
    bool logged = false;
    for (const auto& line : logger->lines()) {
        logged = logged || (line.level == ZT::kLogError && line.component == "SxRouter");
    }
    EXPECT_TRUE(logged);
}

// With no root there is nowhere to send. An empty token is how makeRequest reports this, and the
// message must be left without a tag.
TEST(RouterWithoutRoot, SendsNothing) {
    SxRouter router;
    std::string reply;
    RefPtr<SxApiMessage> message(new SxApiMessage());
    EXPECT_EQ(router.makeRequest(message, [](const std::string&) {}), "");
    EXPECT_FALSE(router.makeRequestSync(message, reply, 10));
    EXPECT_TRUE(message->getTag().empty());
}

TEST_F(RouterTest, RequestsAndRepliesFromManyThreads) {
    // Workers ask and cancel while the UI thread takes replies: the maps stay whole.
    constexpr int kThreads = 4;
    constexpr int kRequests = 50;
    std::atomic<int> answered{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        // The worker number is captured by value because the loop goes on changing t; the rest can
        // be taken by reference since the workers are joined before it goes out of scope.
        workers.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                const std::string token = router->makeRequest(
                    pageRequest("/page/part"), [&](const std::string&) { ++answered; });
                // Even workers cancel their even requests and odd workers their odd ones: 25 of 50
                // each, 100 of 200 in all. A cancel that comes after the reply was handled removes
                // nothing.
                if ((i + t) % 2 == 0) {
                    router->cancelRequest(token);
                }
            }
        });
    }
    size_t replied = 0;
    const size_t expected = kThreads * kRequests;
    ASSERT_TRUE(ZT::test::ServeUIThreadUntil([&] {
        // The count in replied lives outside the predicate, so each pass answers only what has
        // arrived since the last. Cancelled requests were sent as well and are answered too, which
        // is why the total reaches 200.
        const auto sent = requests();
        for (; replied < sent.size(); ++replied) {
            harness->replyToRouter(sent[replied].message.getTag(), "0");
        }
        return replied == expected;
    }));
    for (auto& worker : workers) {
        worker.join();
    }
    harness->pump();
    // How many cancels win the race against their replies differs from run to run, so the count
    // may lie anywhere from 100 to 200.
    EXPECT_LE(answered.load(), static_cast<int>(expected));
    EXPECT_GE(answered.load(), static_cast<int>(expected) / 2) << "every request not cancelled";
}
