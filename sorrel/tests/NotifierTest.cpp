/*
 * Checks the notifier from both sides: native posts go to the listeners of their type and out to
 * the page, while posts from the page reach native listeners and are not echoed. A harness stands
 * in for the page, keeping the messages sent to it and injecting requests from it. Most tests
 * register recording listeners, post, and compare the shared call log, which also fixes the order
 * of delivery. Further tests cover registration ids, re-entry, concurrent use and the JSON form of
 * a notification.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/JobManager.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/api/SxNotification.h"
#include "sorrel/api/SxNotifier.h"
#include "testing/ApiRootHarness.h"
#include "testing/CompactJson.h"

using SX_2_3::SxNotification;
using SX_2_3::SxNotifier;
using ZT::test::ApiRootHarness;

namespace {

class NotifierTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // The harness is released before the job manager. The notifier reference refers into the
        // harness, so it must not be used after this line.
        harness.reset();
        ZT::JobManager::destroyInstance();
    }

    // Records "<tag>:<type>" for each call.
    SxNotifier::Listener recorder(const std::string& tag) {
        // The tag is captured by value because the listener outlives this call. The log has no
        // lock, so these listeners suit only tests that post from one thread.
        return [this, tag](const RefPtr<SxNotification>& n) { calls.push_back(tag + ":" + n->getType()); };
    }

    // Has to stay above the notifier member: members are initialised in the order of declaration,
    // and the reference is taken from the harness.
    std::unique_ptr<ApiRootHarness> harness{new ApiRootHarness()};
    SxNotifier& notifier = *harness->root().getNotifier();
    std::vector<std::string> calls;
};

}  // namespace

TEST_F(NotifierTest, NativePostsReachListenersAndThePage) {
    notifier.registerForNotifications("a", recorder("first"));
    notifier.registerForNotifications("b", recorder("other"));
    notifier.registerForNotifications("a", recorder("second"));
    notifier.postNotification("a", _JSON_BUILDER().int32("n", 1));
    // Listeners of one type are called in the order of their registration, and the one for "b" is
    // not called.
    EXPECT_EQ(calls, (std::vector<std::string>{"first:a", "second:a"}));

    const auto sent = harness->messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message.getPath(), "/sx_api/notifier");
    EXPECT_EQ(sent[0].message.getMethod(), "POST");
    EXPECT_EQ(ZT::test::CompactJson(sent[0].payload), R"({"type":"a","data":{"n":1}})");
    // The raw message also carries its addressee, which is not part of the payload compared above.
    EXPECT_EQ(harness->page().received()[0].to, "broadcast");

    // A type nobody listens for still goes to the page; an empty handle does nothing.
    notifier.postNotification(RefPtr<SxNotification>(new SxNotification("c")));
    notifier.postNotification(RefPtr<SxNotification>());
    EXPECT_EQ(harness->page().count(), 2u);
    // A notification without data still writes the key, with null as its value.
    EXPECT_EQ(ZT::test::CompactJson(harness->messages()[1].payload), R"({"type":"c","data":null})");
    EXPECT_EQ(calls.size(), 2u);
}

// The exception has to be caught inside the post, for each listener separately. If it escaped, the
// listener after it would be skipped and the test itself would fail.
TEST_F(NotifierTest, AThrowingListenerDoesNotStopTheNext) {
    notifier.registerForNotifications("a", [](const RefPtr<SxNotification>&) {
        throw std::runtime_error("listener");
    });
    notifier.registerForNotifications("a", recorder("after"));
    notifier.postNotification("a", _JSON_BUILDER());
    EXPECT_EQ(calls, (std::vector<std::string>{"after:a"}));
}

TEST_F(NotifierTest, PageNotificationsReachNativeListenersOnly) {
    std::string data;
    notifier.registerForNotifications("a", [&](const RefPtr<SxNotification>& n) {
        data = ZT::test::CompactJson(n->toJson());
    });
    ASSERT_TRUE(harness->notifyFromPage("a", R"({"x": [1, 2]})"));
    EXPECT_EQ(data, R"({"type":"a","data":{"x":[1,2]}})");
    EXPECT_EQ(harness->page().count(), 0u) << "nothing goes back to the page";

    // Not an object, or no "type": 400 and no listener.
    data.clear();
    // In order: an object without a type, a bare string, an array around a valid object, and an
    // empty body.
    struct Case {
        const char* body;
    } cases[] = {{R"({"data": 1})"}, {R"("a")"}, {R"([{"type": "a"}])"}, {""}};
    for (const auto& c : cases) {
        ApiRootHarness::PageMessage answer;
        // A rejected request still gets an answer, so ask succeeds and the failure shows only in
        // the error code.
        ASSERT_TRUE(harness->ask("POST", "/sx_api/notifier", c.body, answer)) << c.body;
        EXPECT_EQ(answer.message.getErrorCode(), 400) << c.body;
    }
    EXPECT_TRUE(data.empty());
}

TEST_F(NotifierTest, RegistrationIdsAreSharedAcrossTypes) {
    const int32_t a = notifier.registerForNotifications("a", recorder("1"));
    const int32_t b = notifier.registerForNotifications("b", recorder("2"));
    const int32_t c = notifier.registerForNotifications("a", recorder("3"));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);

    // An id counts only together with its own type. Both calls here name a wrong pair and must
    // change nothing, as the three deliveries below show.
    notifier.deregisterForNotifications("a", b);  // b is registered under "b"
    notifier.deregisterForNotifications("none", a);
    notifier.postNotification("a", _JSON_BUILDER());
    notifier.postNotification("b", _JSON_BUILDER());
    EXPECT_EQ(calls, (std::vector<std::string>{"1:a", "3:a", "2:b"}));

    calls.clear();
    notifier.deregisterForNotifications("a", a);
    notifier.postNotification("a", _JSON_BUILDER());
    EXPECT_EQ(calls, (std::vector<std::string>{"3:a"}));
}

// The nested post to "b" is delivered before the outer one returns, which gives "outer" and then
// "inner:b". A listener added during a post is not part of that post, so "late" does not appear.
TEST_F(NotifierTest, ListenersMayPostAndRegisterWhileCalled) {
    notifier.registerForNotifications("a", [&](const RefPtr<SxNotification>&) {
        calls.push_back("outer");
        notifier.registerForNotifications("a", recorder("late"));
        notifier.postNotification("b", _JSON_BUILDER());
    });
    notifier.registerForNotifications("b", recorder("inner"));
    notifier.postNotification("a", _JSON_BUILDER());
    EXPECT_EQ(calls, (std::vector<std::string>{"outer", "inner:b"})) << "the late one joins next time";
}

TEST_F(NotifierTest, ThreadsPostAndRegisterAtOnce) {
    // Atomic because the listeners run on several threads at once.
    std::atomic<int> delivered{0};
    constexpr int kThreads = 4;
    constexpr int kPosts = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Threads 0 and 2 share "t0", and threads 1 and 3 share "t1", so registration and
            // posting collide both within a type and across types.
            const std::string type = "t" + std::to_string(t % 2);
            for (int i = 0; i < kPosts; ++i) {
                const int32_t id = notifier.registerForNotifications(
                    type, [&](const RefPtr<SxNotification>&) { ++delivered; });
                notifier.postNotification(type, _JSON_BUILDER().int32("i", i));
                notifier.deregisterForNotifications(type, id);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Each post saw at least its own listener.
    EXPECT_GE(delivered.load(), kThreads * kPosts);
}

// One object is reused throughout, so every step builds on what the earlier ones left. The missing
// type fails, but a type of 5 passes with its data taken over. The next JSON has no data, and the
// earlier [true] stays.
TEST(Notification, ReadsAndWritesItsJson) {
    SxNotification notification("");
    EXPECT_FALSE(notification.initWithJson(R"({"data": 1})"));
    EXPECT_TRUE(notification.initWithJson(R"({"type": 5, "data": [true]})"));
    EXPECT_EQ(notification.getType(), "") << "a type that is not a string is skipped";
    EXPECT_TRUE(notification.initWithJson(R"({"type": "x"})"));
    EXPECT_EQ(ZT::test::CompactJson(notification.toJson()), R"({"type":"x","data":[true]})");

    // Reports failure when asked to write itself, to show that setData then keeps the previous
    // data instead of clearing it.
    class Unwritable : public Serializable {
        bool populateJsonObject(json::Object&) const override { return false; }
    };
    notification.setData(Unwritable());
    EXPECT_EQ(ZT::test::CompactJson(notification.toJson()), R"({"type":"x","data":[true]})");
}
