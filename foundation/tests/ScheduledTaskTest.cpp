#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/CondVar.h"
#include "foundation/JobManager.h"
#include "foundation/ScheduledTaskManager.h"
#include "foundation/TaskClock.h"
#include "foundation/tests/JobTestSupport.h"

namespace {

constexpr int64_t kStart = 1700000000;

class Scheduler : public ::testing::Test {
  protected:
    void SetUp() override {
        clock = std::make_shared<ZT::ManualTaskClock>(kStart);
        ZT::TaskClock::install(clock);
    }
    void TearDown() override {
        if (ZT::JobManager::hasInstance()) {
            ZT::JobManager::getInstance().shutDownAndDestroy();
        }
        ZT::TaskClock::install(nullptr);
    }

    // A task run inline by the pass, counting its runs.
    RefPtr<ZT::PeriodicTask> inlineTask(float seconds, std::atomic<int>& runs) {
        RefPtr<ZT::PeriodicTask> task(
            ZT::PeriodicTask::RepeatBySeconds(seconds, "none", "none", "test.task"));
        task->callOnSchedulerThread = true;
        task->runFunction = [&runs](ZT::ScheduledTask*) {
            runs++;
            return true;
        };
        return task;
    }

    std::shared_ptr<ZT::ManualTaskClock> clock;
};

// What a job run on a pool saw. Shared with the job, so that a job still running after a failed
// check never writes into a finished test's stack.
struct JobSeen {
    std::atomic<int> runs{0};
    std::string where;
    ZT::CondVar release{false};
};

// The schedule of one periodic task: at each driven time, one pass; what ran and how long the
// scheduler would sleep.
struct Step {
    int64_t at;  // seconds after scheduling
    int runsAfter;
    int64_t wait;
};

struct ScheduleCase {
    const char* name;
    float period;
    std::vector<Step> steps;
};

void PrintTo(const ScheduleCase& c, std::ostream* out) {
    *out << c.name;
}

class PeriodicSchedule : public Scheduler, public ::testing::WithParamInterface<ScheduleCase> {};

TEST_P(PeriodicSchedule, RunsFollowThePeriodFromTheEndOfEachRun) {
    const ScheduleCase& c = GetParam();
    ZT::ScheduledTaskManager scheduler(false);
    std::atomic<int> runs{0};
    RefPtr<ZT::PeriodicTask> task = inlineTask(c.period, runs);
    scheduler.scheduleTask(task);
    EXPECT_EQ(task->getNextRun(), kStart + static_cast<int64_t>(c.period));
    for (const Step& step : c.steps) {
        SCOPED_TRACE(step.at);
        clock->set(kStart + step.at);
        EXPECT_EQ(scheduler.runPass(), step.wait);
        EXPECT_EQ(runs, step.runsAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PeriodicSchedule,
    ::testing::Values(
        // Never run: the remaining time is negative, so passes come every 10 s; the first run is
        // at the first pass strictly after one period.
        ScheduleCase{"Twenty",
                     20,
                     {{0, 0, 10}, {10, 0, 10}, {20, 0, 10}, {30, 1, 20}, {49, 1, 1}, {50, 2, 20}}},
        ScheduleCase{"Five", 5, {{0, 0, 10}, {10, 1, 5}, {14, 1, 1}, {15, 2, 5}, {25, 3, 5}}},
        // A fractional period is truncated; a late pass runs once, not once per missed period.
        ScheduleCase{"FractionalAndLate", 3.9f, {{4, 1, 3}, {100, 2, 3}, {102, 2, 1}}}),
    [](const ::testing::TestParamInfo<ScheduleCase>& info) { return info.param.name; });

TEST_F(Scheduler, FailedRunCountsCallsTheFailureFunctionAndKeepsThePeriod) {
    ZT::ScheduledTaskManager scheduler(false);
    RefPtr<ZT::PeriodicTask> task(ZT::PeriodicTask::RepeatBySeconds(5, "none", "none", ""));
    EXPECT_EQ(task->getName(), "untitled_task");
    task->callOnSchedulerThread = true;
    std::atomic<int> failures{0};
    task->runFunction = [](ZT::ScheduledTask*) -> bool { throw std::runtime_error("down"); };
    task->failureFunction = [&failures](ZT::ScheduledTask*) {
        failures++;
        return true;
    };
    scheduler.scheduleTask(task);
    clock->set(kStart + 10);
    EXPECT_EQ(scheduler.runPass(), 5);
    EXPECT_EQ(task->getRunCount(), 1);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(task->getLastRun(), kStart + 10);
    clock->set(kStart + 14);
    scheduler.runPass();
    EXPECT_EQ(task->getRunCount(), 1);  // not repeated early
    clock->set(kStart + 15);
    scheduler.runPass();
    EXPECT_EQ(task->getRunCount(), 2);
}

TEST_F(Scheduler, MarkedTaskRunsOnceMoreThenGoes) {
    ZT::ScheduledTaskManager scheduler(false);
    std::atomic<int> runs{0};
    RefPtr<ZT::PeriodicTask> task = inlineTask(5, runs);
    scheduler.scheduleTask(task);
    {
        ZT::test::LogCapture capture("TaskScheduler");
        scheduler.scheduleTask(RefPtr<ZT::ScheduledTask>());  // ignored
        EXPECT_NE(capture.text().find("Cannot schedule a NULL task"), std::string::npos);
    }
    EXPECT_EQ(scheduler.getScheduledTaskCount(), 1u);
    task->data.string("lastSeen", "never");  // the task's own state travels with it
    EXPECT_EQ(task->data.Size(), 1u);
    task->markForRemoval();
    clock->set(kStart + 10);
    EXPECT_EQ(scheduler.runPass(), -1);  // ran, then culled: nothing left
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(scheduler.getScheduledTaskCount(), 0u);
}

TEST_F(Scheduler, RefusedSubmissionLeavesTheTaskDueAgain) {
    ZT::ScheduledTaskManager scheduler(false);
    RefPtr<ZT::PeriodicTask> task(
        ZT::PeriodicTask::RepeatBySeconds(5, "strand.none", "no.such.pool", "orphan"));
    task->runFunction = [](ZT::ScheduledTask*) { return true; };
    scheduler.scheduleTask(task);
    clock->set(kStart + 10);
    EXPECT_EQ(scheduler.runPass(), 10);  // still never run: rechecked in 10 s
    EXPECT_FALSE(task->isSubmitted());
    EXPECT_TRUE(task->shouldRun());

    EXPECT_FALSE(
        ZT::JobManager::getInstance().submitTaskAsImmediateJob(RefPtr<ZT::ScheduledTask>(task)));
    EXPECT_FALSE(task->isSubmitted());
}

TEST_F(Scheduler, TaskOnAPoolIsNotDueWhileSubmitted) {
    ZT::ScheduledTaskManager scheduler(false);
    auto seen = std::make_shared<JobSeen>();
    RefPtr<ZT::PeriodicTask> task(
        ZT::PeriodicTask::RepeatBySeconds(5, "test.s.task", "pool.dflt", "slow.task"));
    task->runFunction = [seen](ZT::ScheduledTask*) {
        seen->where = ZT::JobManager::getInstance().getThisStrand();
        seen->release.wait();
        seen->runs++;
        return true;
    };
    scheduler.scheduleTask(task);
    clock->set(kStart + 10);
    EXPECT_EQ(scheduler.runPass(), 5);  // submitted: one full period
    EXPECT_TRUE(task->isSubmitted());
    clock->set(kStart + 30);
    scheduler.runPass();  // still running: no second job
    seen->release.signal();
    ASSERT_TRUE(ZT::test::eventually([&] { return !task->isSubmitted(); }));
    EXPECT_EQ(seen->runs, 1);
    EXPECT_EQ(seen->where, "test.s.task");
}

TEST_F(Scheduler, ThreadRunsDueTasksAsJobsAndEndsWhenNoneIsLeft) {
    ZT::JobManager& manager = ZT::JobManager::getInstance();
    auto seen = std::make_shared<JobSeen>();
    RefPtr<ZT::PeriodicTask> task(
        ZT::PeriodicTask::RepeatBySeconds(5, "strand.none", "pool.prio", "TesselHealthCheck"));
    task->runFunction = [seen](ZT::ScheduledTask* self) {
        seen->where = ZT::JobManager::getInstance().getThisPool();
        self->markForRemoval();
        seen->runs++;
        seen->release.wait();
        return true;
    };
    manager.scheduleTask(task);
    EXPECT_TRUE(manager.isSchedulerRunning());
    // The scheduler thread reads the driven clock when it gets round to it, so time keeps
    // passing until it has seen enough of it.
    const auto advanceUntil = [&](const std::function<bool()>& done) {
        return ZT::test::eventually([&] {
            clock->advance(1);
            return done();
        });
    };
    const bool ran = advanceUntil([&] { return seen->runs.load() >= 1; });
    seen->release.signal();
    ASSERT_TRUE(ran);
    EXPECT_EQ(seen->where, "pool.prio");
    ASSERT_TRUE(ZT::test::eventually([&] { return !task->isSubmitted(); }));

    // The clock stands still from here, so the finished run is not due again: the pass that a new
    // task wakes drops the marked one without running it. (A marked task that is due when the
    // pass comes runs once more; driving the clock on here would race with that.)
    std::atomic<int> secondRuns{0};
    RefPtr<ZT::PeriodicTask> second = inlineTask(5, secondRuns);
    second->runFunction = [&secondRuns](ZT::ScheduledTask* self) {
        secondRuns++;
        self->markForRemoval();
        return true;
    };
    manager.scheduleTask(second);
    ASSERT_TRUE(ZT::test::eventually([&] { return manager.getScheduledTaskCount() == 1u; }));
    EXPECT_EQ(seen->runs.load(), 1);

    // The inline task marks itself during its only run and goes in the same pass; with nothing
    // left the thread ends.
    ASSERT_TRUE(advanceUntil([&] { return !manager.isSchedulerRunning(); }));
    EXPECT_EQ(secondRuns.load(), 1);
    EXPECT_EQ(manager.getScheduledTaskCount(), 0u);
    EXPECT_EQ(seen->runs.load(), 1);

    // A later task starts a new thread.
    std::atomic<int> thirdRuns{0};
    manager.scheduleTask(inlineTask(5, thirdRuns));
    EXPECT_TRUE(manager.isSchedulerRunning());
    ASSERT_TRUE(advanceUntil([&] { return thirdRuns.load() >= 1; }));
}

TEST_F(Scheduler, NothingRunsAfterShutdownBegan) {
    ZT::JobManager& manager = ZT::JobManager::getInstance();
    std::atomic<int> runs{0};
    manager.scheduleTask(inlineTask(5, runs));
    manager.shutDown();
    EXPECT_FALSE(manager.isSchedulerRunning());
    manager.scheduleTask(inlineTask(5, runs));
    clock->advance(60);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(ZT::test::eventually([&] { return !manager.isSchedulerRunning(); }));
    ZT::JobManager::destroyInstance();
}

}  // namespace

TEST(TaskClockTime, AClockChangeMovesTheWallClockOnlyWhilePassingTimeMovesBoth) {
    ZT::ManualTaskClock clock(1000);
    const int64_t start = clock.monotonicMilliseconds();
    clock.advanceMilliseconds(1500);
    EXPECT_EQ(clock.nowSeconds(), 1001);
    EXPECT_EQ(clock.monotonicMilliseconds() - start, 1500);
    clock.set(400);  // the wall clock is set back
    EXPECT_EQ(clock.nowSeconds(), 400);
    EXPECT_EQ(clock.monotonicMilliseconds() - start, 1500);
    clock.advance(2);
    EXPECT_EQ(clock.nowSeconds(), 402);
    EXPECT_EQ(clock.monotonicMilliseconds() - start, 3500);
    clock.set(-1);
    clock.advanceMilliseconds(500);
    EXPECT_EQ(clock.nowSeconds(), -1);  // whole seconds round down before the epoch too

    ZT::SystemTaskClock system;
    const int64_t before = system.monotonicMilliseconds();
    EXPECT_GE(system.monotonicMilliseconds(), before);
}
