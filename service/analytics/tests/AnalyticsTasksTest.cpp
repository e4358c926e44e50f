/*
 * Drives the three periodic analytics tasks and the resource that runs the same work on request,
 * with a controller that only counts the calls it gets. The fixture supplies a clock moved by hand
 * and a real strand, so a test decides when a task is due while the operation still runs away from
 * the test's thread. A scheduler test therefore sets the clock, calls runPass and then polls the
 * counters with waitFor. The counters and the off-strand flag are the state shared between the
 * strand and the test.
 */
#include "service/analytics/AnalyticsTasks.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/JobManager.h"
#include "foundation/ScheduledTaskManager.h"
#include "foundation/TaskClock.h"
#include "foundation/Url.h"
#include "foundation/json/Writer.h"
#include "messaging/ServerRequest.h"
#include "service/analytics/AnalyticsControllerBase.h"
#include "testing/RecordingWriter.h"

namespace {

using ZT::AnalyticsControllerBase;
using ZT::AnalyticsTasks;

constexpr int64_t kStart = 1700000000;

// Counts the periodic operations and the strand they ran on; stores nothing.
class CountingController : public AnalyticsControllerBase {
  public:
    RefPtr<ZT::Promise<bool>> sendUnsentEventData() override { return count(sent); }
    RefPtr<ZT::Promise<bool>> checkSessionFillLevel() override { return count(checked); }
    RefPtr<ZT::Promise<bool>> cleanSentEventData() override { return count(cleaned); }
    RefPtr<ZT::Promise<std::string>> startSession(
        const Plenora::QvAnalyticsSession&) const override {
        // The tests here start no session; a stray call would show up as a rejected promise.
        return ZT::Promise<std::string>::Rejected("not here");
    }

    // Atomic because the strand increments them while the test's thread polls them.
    std::atomic<int> sent{0};
    std::atomic<int> checked{0};
    std::atomic<int> cleaned{0};
    std::atomic<bool> offStrand{false};

  private:
    // The strand is checked before the counter goes up, so a test that has seen the expected count
    // can read offStrand without missing the call behind it.
    RefPtr<ZT::Promise<bool>> count(std::atomic<int>& counter) {
        if (!ZT::JobManager::getInstance().isCallerOnStrand(kStoreStrand)) {
            offStrand = true;
        }
        counter++;
        return ZT::Promise<bool>::Resolved(true);
    }
};

// Polls in real time, independent of the manual clock, for at least 10 seconds (2000 sleeps of 5
// ms) before giving up. The condition is evaluated once more at the end, so it can still succeed
// after the last sleep.
bool waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000 && !condition(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

class AnalyticsTasksTest : public ::testing::Test {
  protected:
    // Clock and strand have to be in place before a test body schedules or posts anything that
    // uses them.
    void SetUp() override {
        ZT::TaskClock::install(clock);
        ZT::JobManager::getInstance().addStrandToPool(AnalyticsControllerBase::kStorePool,
                                                      AnalyticsControllerBase::kStoreStrand, 1);
    }
    void TearDown() override {
        // The job manager goes first, while the controller that its jobs call is still a live
        // member of the fixture.
        ZT::JobManager::getInstance().shutDownAndDestroy();
        ZT::TaskClock::install(nullptr);
    }

    std::shared_ptr<ZT::ManualTaskClock> clock = std::make_shared<ZT::ManualTaskClock>(kStart);
    CountingController controller;
};

TEST(AnalyticsMaintenanceTasksOptions, PeriodsRoundTripAndMissingMembersKeepTheirValues) {
    ZT::AnalyticsMaintenanceTasksOptions options;
    json::Object written;
    ASSERT_TRUE(options.populateJsonObject(written));
    // Comparing the whole text also fixes the member order and the tab indentation of the written
    // options.
    EXPECT_EQ(json::Writer::ToString(written),
              "{\n\t\"sendUnsentEventDataPeriod\" : 600,\n\t\"checkFillLevelPeriod\" : 600,"
              "\n\t\"cleanSentEventDataPeriod\" : 600\n}");
    ZT::AnalyticsMaintenanceTasksOptions read;
    // The number 30 is taken over, the string "45" is not converted and leaves 600, and the absent
    // member stays at 600. The mistyped member does not make the call fail.
    EXPECT_TRUE(read.initWithJson(
        "{\"sendUnsentEventDataPeriod\": 30, \"checkFillLevelPeriod\": \"45\"}"));
    EXPECT_EQ(read.sendUnsentEventDataPeriod, 30);
    EXPECT_EQ(read.checkFillLevelPeriod, 600);
    EXPECT_EQ(read.cleanSentEventDataPeriod, 600);
}

TEST_F(AnalyticsTasksTest, ScheduledTasksFirstRunOnePeriodAfterSchedulingOnTheStoreStrand) {
    AnalyticsTasks tasks(controller);
    ZT::ScheduledTaskManager scheduler(false);
    // The order here has to match names below, since both arrays are walked with one index.
    const RefPtr<ZT::PeriodicTask> made[] = {tasks.createSendPeriodicEventDataTask(),
                                             tasks.createCheckSessionFillLevelTask(),
                                             tasks.createCleanSentEventDataTask()};
    const char* const names[] = {"sendUnsentEventDataTask", "checkSessionFillLevelTask",
                                 "cleanSentEventDataTask"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(made[i]->getName(), names[i]);
        EXPECT_EQ(made[i]->getPeriod(), 600);
        // Pool and strand are spelled out instead of taken from the controller's constants, so
        // changing a constant fails here.
        EXPECT_EQ(made[i]->getPoolName(), "kx.p.axdb");
        EXPECT_EQ(made[i]->getStrandName(), "kx.s.axdb");
        scheduler.scheduleTask(made[i]);
    }
    // A task scheduled at kStart with a period of 600 is not yet due at kStart + 599 nor at
    // exactly kStart + 600; the pass at kStart + 601 is the first to run it.
    clock->set(kStart + 599);
    scheduler.runPass();
    clock->set(kStart + 600);
    scheduler.runPass();
    EXPECT_EQ(controller.sent + controller.checked + controller.cleaned, 0);
    clock->set(kStart + 601);
    scheduler.runPass();
    // The operations run on the strand, so the counts may change only after runPass has returned.
    EXPECT_TRUE(waitFor([&] {
        return controller.sent == 1 && controller.checked == 1 && controller.cleaned == 1;
    }));
    EXPECT_FALSE(controller.offStrand);
}

TEST_F(AnalyticsTasksTest, PostRunsThePartsOwnTaskAtOnce) {
    AnalyticsTasks tasks(controller);
    RefPtr<ZT::AnalyticsMaintenanceResource> resource(
        new ZT::AnalyticsMaintenanceResource(tasks));
    // A scheduled task beside the resource keeps its time.
    ZT::ScheduledTaskManager scheduler(false);
    RefPtr<ZT::PeriodicTask> scheduled = tasks.createSendPeriodicEventDataTask();
    scheduler.scheduleTask(scheduled);
    const int64_t nextRun = scheduled->getNextRun();

    // Sends one request straight to the resource and returns its status. The body is there to show
    // that its content does not matter, and the reply is expected to be empty in both the accepted
    // and the refused cases.
    auto send = [&](const std::string& part, ZT::_zt_server_request_methods action) {
        RefPtr<ZT::ServerRequest> request(new ZT::ServerRequest(
            ZT::Url("ds://localhost/analytics/" + part), action, "{\"ignored\": true}"));
        RefPtr<ZT::test::RecordingWriter> writer(new ZT::test::RecordingWriter());
        request->setMessageWriter(writer);
        std::string name;
        // No dispatcher stands in front of the resource here, so the test takes the path component
        // itself before forwarding.
        EXPECT_TRUE(request->atPathComponent(name));
        const int16_t status = resource->forwardRequest(request);
        EXPECT_EQ(writer->body(), "");
        return status;
    };
    EXPECT_EQ(send("sendUnsentEvents", ZT::eServerRequestPost), 0);
    EXPECT_EQ(send("checkSessionFillLevel", ZT::eServerRequestPost), 0);
    EXPECT_EQ(send("cleanSentEvent", ZT::eServerRequestPost), 0);
    // The second post of the same part runs the operation again, which is why cleaned is expected
    // to reach 2.
    EXPECT_EQ(send("cleanSentEvent", ZT::eServerRequestPost), 0);
    EXPECT_TRUE(waitFor([&] {
        return controller.sent == 1 && controller.checked == 1 && controller.cleaned == 2;
    }));
    EXPECT_FALSE(controller.offStrand);
    // The posts ran the same operation as this scheduled task, yet neither its next run nor its
    // run count has moved.
    EXPECT_EQ(scheduled->getNextRun(), nextRun);
    EXPECT_EQ(scheduled->getRunCount(), 0);

    // A known part with the wrong method and an unknown part with the right one get the same
    // answer.
    EXPECT_EQ(send("sendUnsentEvents", ZT::eServerRequestGet),
              ZT::ServerResourceHandlerBase::kNotImplemented);
    EXPECT_EQ(send("unknown", ZT::eServerRequestPost),
              ZT::ServerResourceHandlerBase::kNotImplemented);
}

}  // namespace
