// The tracked statuses as the page reads them, and the change events it receives.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/resources/StatusTrackerResource.h"
#include "app/resources/tests/ResourceRequests.h"
#include "foundation/JobManager.h"
#include "foundation/StatusTracker.h"
#include "foundation/json/Serializable.h"
#include "testing/CompactJson.h"

namespace {

using ZT::eServerRequestGet;
using ZT::StatusTracker;
using ZT::StatusTrackerResource;
using ZT::test::askResource;
using ZT::test::PageReply;

// Long enough never to fire in a test that settles, short enough for the tests that wait for it.
constexpr std::chrono::milliseconds kShortTimeout{300};

// A strategy that reports only when the test tells it to.
class ScriptedStrategy : public ZT::StatusTrackingStrategy {
  public:
    // Starting reports success without giving a status, so the strategy stays silent until a test
    // calls setStatus on it.
    bool startTracking() override { return true; }
    void stopTracking() override {}
};

// Adds a strategy that has reported (a strategy reports to the tracker once it is added).
RefPtr<ScriptedStrategy> addReported(StatusTracker& tracker, const std::string& name,
                                     ZT::eTrackedStatus status,
                                     const SerializableJsonObject& context = {}) {
    RefPtr<ScriptedStrategy> strategy(new ScriptedStrategy());
    // An EXPECT is used because gtest's fatal ASSERT macros return without a value, which a
    // function returning a pointer does not allow.
    EXPECT_TRUE(tracker.addStrategy(name, strategy));
    strategy->setStatus(status, context);
    return strategy;
}

class StatusTrackerResourceTest : public ::testing::Test {
  protected:
    // Runs when the test body's locals are gone but the tracker member still lives, so jobs do not
    // carry over into the next test.
    void TearDown() override { ZT::JobManager::destroyInstance(); }

    // Call this after adding the strategies. The children are settled when the resource is built:
    // a strategy added later gets 501 on its own path, as the test of missing strategies expects.
    RefPtr<ZT::ServerResourceHandlerBase> resource(
        std::chrono::milliseconds timeout = StatusTrackerResource::kStatusQueryTimeout) {
        return RefPtr<ZT::ServerResourceHandlerBase>(
            new StatusTrackerResource("status", tracker, timeout));
    }

    // gtest builds a new fixture object for each test, so strategies added in one test are not
    // seen by another.
    RefPtr<StatusTracker> tracker{new StatusTracker()};
};

TEST_F(StatusTrackerResourceTest, SettledStatusesAnswerAllAtOnceAndOneByOne) {
    addReported(*tracker, "internet", ZT::kTrackedStatusAvailable,
                SerializableJsonObject().string("via", "eth0"));
    addReported(*tracker, "beta", ZT::kTrackedStatusError);
    // The number is cast in directly to check that such a status reads as "unknown" and does not
    // spoil the reply for the other strategies.
    addReported(*tracker, "Zeta", static_cast<ZT::eTrackedStatus>(7));
    auto status = resource();

    struct Case {
        const char* path;
        const char* body;
    };
    // The expected names are in byte order, not in the order of adding: "Zeta" comes before "beta"
    // because upper-case letters sort below lower-case ones.
    const std::vector<Case> cases = {
        {"/status",
         R"({"Zeta":{"status":"unknown","context":{}},"beta":{"status":"error","context":{}},)"
         R"("internet":{"status":"available","context":{"via":"eth0"}}})"},
        {"/status/internet", R"({"status":"available","context":{"via":"eth0"}})"},
        {"/status/Zeta", R"({"status":"unknown","context":{}})"},
    };
    for (const Case& c : cases) {
        const PageReply reply = askResource(status, eServerRequestGet, c.path);
        // Two codes are compared. The returned one is 0 when the request was taken on, and the one
        // in the reply carries the outcome: 0 here, 404 when a query fails.
        EXPECT_EQ(reply.returned, 0) << c.path;
        ASSERT_TRUE(reply.sent) << c.path;
        EXPECT_EQ(reply.status, 0) << c.path;
        EXPECT_EQ(reply.mimeType, "application/json") << c.path;
        EXPECT_EQ(reply.body, c.body) << c.path;
    }
}

TEST_F(StatusTrackerResourceTest, MissingTrackerStrategiesAndChildren) {
    addReported(*tracker, "internet", ZT::kTrackedStatusAvailable);
    // Built while "internet" is the only strategy. The swap that follows leaves a child without a
    // strategy, which answers 404, and a strategy without a child, which answers 501.
    auto status = resource();
    tracker->removeStrategy("internet");
    addReported(*tracker, "later", ZT::kTrackedStatusAvailable);

    RefPtr<ZT::ServerResourceHandlerBase> withoutTracker(
        new StatusTrackerResource("status", RefPtr<StatusTracker>()));
    RefPtr<StatusTracker> empty(new StatusTracker());
    RefPtr<ZT::ServerResourceHandlerBase> withoutStrategies(
        new StatusTrackerResource("status", empty));

    struct Case {
        const char* what;
        RefPtr<ZT::ServerResourceHandlerBase> resource;
        const char* path;
        // These refusals are expected as the handler's return code, unlike a failed query, which
        // returns 0 and puts 404 in the reply.
        int16_t returned;
    };
    const std::vector<Case> cases = {
        {"no tracker", withoutTracker, "/status", 500},
        {"no strategies", withoutStrategies, "/status", 404},
        {"strategy removed after start", status, "/status/internet", 404},
        {"strategy added after start has no child", status, "/status/later", 501},
        {"other actions", status, "/status", 501},
    };
    for (const Case& c : cases) {
        // The action is picked by the text of the row, so rewording "other actions" in the table
        // would turn its POST into a GET.
        const auto action =
            std::string(c.what) == "other actions" ? ZT::eServerRequestPost : eServerRequestGet;
        const PageReply reply = askResource(c.resource, action, c.path);
        EXPECT_EQ(reply.returned, c.returned) << c.what;
        EXPECT_EQ(reply.body, "") << c.what;
    }
}

TEST_F(StatusTrackerResourceTest, AFailedOrSilentQueryFailsTheWholeReply) {
    addReported(*tracker, "answered", ZT::kTrackedStatusAvailable);
    // This strategy is added but never given a status, so a query for it stays open. The answered
    // one beside it shows that "/status" sends no partial result.
    ASSERT_TRUE(tracker->addStrategy("silent", RefPtr<ScriptedStrategy>(new ScriptedStrategy())));
    auto status = resource(kShortTimeout);

    // Silent: nothing settles, the time-out answers.
    for (const char* path : {"/status", "/status/silent"}) {
        const PageReply reply = askResource(status, eServerRequestGet, path);
        EXPECT_EQ(reply.returned, 0) << path;
        ASSERT_TRUE(reply.sent) << path;
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(reply.body, "") << path;
    }

    // Failed: the pending query is rejected when its strategy goes.
    RefPtr<ZT::ServerResourceHandlerBase> patient = resource();
    // The main thread waits inside askResource, so the removal has to come from a second thread.
    // The sleep gives the request time to become pending first; otherwise no open query would be
    // there to reject.
    std::thread remover([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        tracker->removeStrategy("silent");
    });
    const PageReply reply =
        askResource(patient, eServerRequestGet, "/status", "", std::chrono::milliseconds(3000));
    // Joined before the ASSERT below, which returns from the test on failure: destroying a
    // std::thread that is still joinable ends the whole process.
    remover.join();
    ASSERT_TRUE(reply.sent);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "");
}

TEST_F(StatusTrackerResourceTest, ASlowStrategyStillAnswersBeforeTheTimeOut) {
    RefPtr<ScriptedStrategy> slow(new ScriptedStrategy());
    ASSERT_TRUE(tracker->addStrategy("slow", slow));
    auto status = resource();
    // Reports 50 ms after the thread starts, while the request is meant to be waiting, so the
    // answer has to come from the later report and not from a status already known.
    std::thread reporter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        slow->setStatus(ZT::kTrackedStatusNotAvailable);
    });
    const PageReply reply = askResource(status, eServerRequestGet, "/status/slow");
    reporter.join();
    ASSERT_TRUE(reply.sent);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.body, R"({"status":"notAvailable","context":{}})");
}

TEST_F(StatusTrackerResourceTest, EveryChangePostsOneEvent) {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    // The lambda refers to the locals above, while the tracker is a fixture member that outlives
    // them. The registration therefore has to end before the test body does.
    const StatusTrackerResource::Dispatcher dispatcher = [&](const std::string& event,
                                                             const Serializable& content) {
        std::lock_guard<std::mutex> lock(mutex);
        // The content is turned into text inside the callback, so nothing depends on how long the
        // referenced object lives.
        events.emplace_back(event, ZT::test::CompactJson(content.toJson()));
    };
    RefPtr<ScriptedStrategy> internet(new ScriptedStrategy());
    ASSERT_TRUE(tracker->addStrategy("internet", internet));

    // An empty dispatcher and an empty tracker are each refused with -1, while a real registration
    // gives a positive id, which is needed later to deregister.
    EXPECT_EQ(StatusTrackerResource::InstallEventDispatcher(StatusTrackerResource::Dispatcher(),
                                                            tracker, "zt.tracked.status.update"),
              -1);
    EXPECT_EQ(StatusTrackerResource::InstallEventDispatcher(dispatcher, RefPtr<StatusTracker>(),
                                                            "zt.tracked.status.update"),
              -1);
    const long id = StatusTrackerResource::InstallEventDispatcher(dispatcher, tracker,
                                                                  "zt.tracked.status.update");
    EXPECT_GT(id, 0);

    internet->setStatus(ZT::kTrackedStatusNotAvailable,
                        SerializableJsonObject().string("reason", "offline"));
    {
        // The events are read right after setStatus returns, without waiting, so the test relies
        // on delivery being finished by then. The inner block frees the mutex before the next
        // setStatus, since the dispatcher locks it too and std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, "zt.tracked.status.update");
        EXPECT_EQ(
            events[0].second,
            R"({"identifier":"internet","status":"notAvailable","context":{"reason":"offline"}})");
    }
    tracker->deregisterForNotifications(id);
    // This moves from notAvailable to available, a real change, so a count that stays at 1 shows
    // that deregistering worked.
    internet->setStatus(ZT::kTrackedStatusAvailable, SerializableJsonObject());
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(events.size(), 1u);
}

}  // namespace
