/*
 * Checks that log lines caused by one user are limited to a burst and a slow refill, that
 * privileged peers are not held to this, and that dropped lines are counted and reported later.
 * The first test asks admit() directly, the second goes through log() and reads what a recording
 * logger received. Time moves just when a test advances the manual clock, so no credit returns in
 * between.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "foundation/TaskClock.h"
#include "service/host/PeerLogThrottle.h"
#include "service/host/RequestPeer.h"
#include "testing/RecordingLogger.h"

using namespace ZT;

namespace PeerLogThrottleTest {

class Throttle : public ::testing::Test {
  protected:
    void SetUp() override { TaskClock::install(clock); }
    void TearDown() override { TaskClock::install(nullptr); }

    std::shared_ptr<ManualTaskClock> clock = std::make_shared<ManualTaskClock>(1000000);
    PeerLogThrottle throttle;
};

// One user's budget: the burst, then one line per refill interval; the first line after drops
// reports how many were dropped. Other users, and privileged peers, keep their own lines.
TEST_F(Throttle, EachUserHasABudgetAndLearnsWhatWasDropped) {
    const RequestPeer user(4321, 1);
    const RequestPeer other(4322, 1);
    const RequestPeer root(0, 1);
    const RequestPeer unknown;
    uint64_t dropped = 0;
    for (int64_t i = 0; i < PeerLogThrottle::kBurstLines; ++i) {
        ASSERT_TRUE(throttle.admit(user, dropped)) << i;
        EXPECT_EQ(dropped, 0u);
    }
    // The steps build on each other, so their order matters. Three refusals of the user come
    // before the refill, the last of them 1 ms short of it, and the next admitted line reports 3.
    // One more refusal follows, so the line after the long pause reports 1.
    struct Step {
        const char* name;
        int64_t advanceMs;
        const RequestPeer* peer;
        bool admitted;
        uint64_t dropped;
    } steps[] = {
        {"over the burst", 0, &user, false, 0},
        {"still over", 0, &user, false, 0},
        {"another user", 0, &other, true, 0},
        {"root", 0, &root, true, 0},
        {"a peer without credentials", 0, &unknown, true, 0},
        {"not yet refilled", PeerLogThrottle::kRefillMilliseconds - 1, &user, false, 0},
        {"one line refilled", 1, &user, true, 3},
        {"spent again", 0, &user, false, 0},
        {"a long pause refills the burst only", 3600 * 1000, &user, true, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        clock->advanceMilliseconds(step.advanceMs);
        EXPECT_EQ(throttle.admit(*step.peer, dropped), step.admitted);
        // Checked after refusals too: the 0 expected right after the step that reported 3 shows
        // that admit() sets the count even when it refuses.
        EXPECT_EQ(dropped, step.dropped);
    }
    int64_t admitted = 1;  // the last step's line
    // The bound lets the count reach one more than the burst, so too large a refill fails the
    // check below instead of looping on.
    while (admitted <= PeerLogThrottle::kBurstLines && throttle.admit(user, dropped)) {
        ++admitted;
    }
    EXPECT_EQ(admitted, PeerLogThrottle::kBurstLines);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_TRUE(throttle.admit(root, dropped));
    }
}

TEST_F(Throttle, TheLogFormWritesTheCountLineBeforeTheNextLine) {
    test::RecordingLogger& recording = test::RecordingLogger::install();
    LoggingComponent* component = recording.getLoggingComponent("throttled");
    const RequestPeer user(4321, 1);
    // Five lines more than the burst, which is the number that the count line has to name.
    for (int64_t i = 0; i < PeerLogThrottle::kBurstLines + 5; ++i) {
        throttle.log(component, kLogWarning, user, "line " + std::to_string(i));
    }
    EXPECT_EQ(recording.texts("throttled").size(),
              static_cast<size_t>(PeerLogThrottle::kBurstLines));
    clock->advanceMilliseconds(PeerLogThrottle::kRefillMilliseconds);
    throttle.log(component, kLogWarning, user, "after the pause");
    const auto lines = recording.texts("throttled");
    // One refill pays for two written lines, as the count line comes along with the admitted one:
    // the burst plus 2.
    ASSERT_EQ(lines.size(), static_cast<size_t>(PeerLogThrottle::kBurstLines + 2));
    EXPECT_NE(lines[lines.size() - 2].find("5 lines caused by uid 4321 dropped"), std::string::npos)
        << lines[lines.size() - 2];
    EXPECT_NE(lines.back().find("after the pause"), std::string::npos);
    // Nothing to write through: nothing spent.
    throttle.log(nullptr, kLogWarning, RequestPeer(4323, 1), "nowhere");
}

}  // namespace PeerLogThrottleTest
