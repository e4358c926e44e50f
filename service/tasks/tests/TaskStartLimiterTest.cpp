#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/TaskClock.h"
#include "service/host/RequestPeer.h"
#include "service/tasks/TaskStartLimiter.h"
#include "testing/RecordingLogger.h"

using namespace ZT;

namespace TaskStartLimiterTest {

constexpr const char* kComponent = "limited";
constexpr int64_t kUserCostMs = 60 * 1000 / TaskStartLimiter::kUserStartsPerMinute;

class Limiter : public ::testing::Test {
  protected:
    void SetUp() override {
        TaskClock::install(clock);
        log = recording.getLoggingComponent(kComponent);
        recording.clear();
    }
    void TearDown() override { TaskClock::install(nullptr); }

    // How many of `tries` starts the peer was let make.
    int64_t admitted(const RequestPeer& peer, int64_t tries) {
        int64_t count = 0;
        for (int64_t i = 0; i < tries; ++i) {
            count += limiter.admit(peer, log) ? 1 : 0;
        }
        return count;
    }
    std::vector<std::string> lines() { return recording.texts(kComponent); }

    std::shared_ptr<ManualTaskClock> clock = std::make_shared<ManualTaskClock>(1000000);
    test::RecordingLogger& recording = test::RecordingLogger::install();
    LoggingComponent* log = nullptr;
    TaskStartLimiter limiter;
};

// Each user gets a minute's starts at once, then one per share of the minute; another user's
// flood takes nothing from the others, nor from root, which has a wider budget of its own.
TEST_F(Limiter, EachUserStartsAMinutesWorthThenOnePerShareOfTheMinute) {
    const RequestPeer user(4321, 1);
    const RequestPeer other(4322, 1);
    const RequestPeer root(0, 1);
    const RequestPeer unknown;
    ASSERT_EQ(admitted(user, 1000), TaskStartLimiter::kUserStartsPerMinute);
    struct Step {
        const char* name;
        int64_t advanceMs;
        const RequestPeer* peer;
        int64_t tries;
        int64_t admitted;
    } steps[] = {
        {"another user", 0, &other, 1, 1},
        {"root, past a user's bound", 0, &root, TaskStartLimiter::kPrivilegedStartsPerMinute,
         TaskStartLimiter::kPrivilegedStartsPerMinute},
        {"root, past its own", 0, &root, 1, 0},
        {"peers without credentials share a user's bound", 0, &unknown, 1000,
         TaskStartLimiter::kUserStartsPerMinute},
        {"not yet refilled", kUserCostMs - 1, &user, 1, 0},
        {"one start refilled", 1, &user, 2, 1},
        {"half a minute", 30 * 1000, &user, 1000, TaskStartLimiter::kUserStartsPerMinute / 2},
        {"a long pause refills one minute's only", 3600 * 1000, &user, 1000,
         TaskStartLimiter::kUserStartsPerMinute},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        clock->advanceMilliseconds(step.advanceMs);
        EXPECT_EQ(admitted(*step.peer, step.tries), step.admitted);
    }
}

// A flood of refused starts writes one line per user at once and then one per report interval,
// each with the count of the refusals since the last.
TEST_F(Limiter, RefusalsAreToldOncePerIntervalWithTheirCount) {
    const RequestPeer user(4321, 1);
    const int64_t flood = 5000;
    EXPECT_EQ(admitted(user, TaskStartLimiter::kUserStartsPerMinute + flood),
              TaskStartLimiter::kUserStartsPerMinute);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], "1 task start by uid 4321 refused: over its bound of " +
                              std::to_string(TaskStartLimiter::kUserStartsPerMinute) + " a minute");

    // All but one start refilled, and one more asked for: refused, and not told yet.
    clock->advanceMilliseconds(TaskStartLimiter::kReportMilliseconds - 1);
    EXPECT_EQ(admitted(user, TaskStartLimiter::kUserStartsPerMinute),
              TaskStartLimiter::kUserStartsPerMinute - 1);
    EXPECT_EQ(lines().size(), 1u) << "within the interval";
    // Past the interval the next start, admitted or not, tells the count since the first line.
    clock->advanceMilliseconds(1);
    EXPECT_EQ(admitted(user, 2), 1);
    ASSERT_EQ(lines().size(), 2u);
    const uint64_t refusedSince = static_cast<uint64_t>(flood - 1) + 1;
    EXPECT_EQ(lines()[1].rfind(std::to_string(refusedSince) + " task starts by uid 4321", 0), 0u)
        << lines()[1];
    // Another user's first refusal is told at once, whatever the first user did.
    const RequestPeer other(4322, 1);
    admitted(other, TaskStartLimiter::kUserStartsPerMinute + 1);
    EXPECT_EQ(lines().size(), 3u);
}

}  // namespace TaskStartLimiterTest
