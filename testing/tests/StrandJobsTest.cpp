#include "testing/StrandJobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/Job.h"
#include "foundation/JobManager.h"

namespace {

constexpr const char* kPool = "test.p.strand";
constexpr const char* kStrand = "test.s.strand";
// Only how long the test waits for a strand it holds on purpose.
constexpr std::chrono::milliseconds kShortLimit{200};
constexpr std::chrono::seconds kHoldLimit{30};

class StrandJobsTest : public ::testing::Test {
  protected:
    void SetUp() override { ZT::JobManager::getInstance().addStrandToPool(kPool, kStrand, 1); }
    void TearDown() override { ZT::JobManager::getInstance().shutDownAndDestroy(); }
};

TEST_F(StrandJobsTest, AnswersWhatTheBodyThrewOrNothing) {
    struct Case {
        const char* name;
        bool throws;
        const char* expected;
    };
    const Case cases[] = {{"returns", false, ""}, {"throws", true, "broken"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ran = false;
        EXPECT_EQ(ZT::test::RunOnStrand(kPool, kStrand,
                                        [&] {
                                            ran = true;
                                            if (c.throws) {
                                                throw std::runtime_error("broken");
                                            }
                                        }),
                  c.expected);
        EXPECT_TRUE(ran);
    }
}

// A strand held by a job that never ends: the wait gives up and says so, and the body, which
// may use the caller's locals, does not run once the strand moves again.
TEST_F(StrandJobsTest, AStuckStrandFailsTheWaitAndTheBodyNeverRunsLater) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    auto held = std::make_shared<std::atomic<bool>>(false);
    // Bounded too, so that a failing test still lets the pools stop.
    ASSERT_TRUE(ZT::JobManager::getInstance().submitJob(ZT::makeLambdaJob([released, held] {
                                                            *held = true;
                                                            released.wait_for(kHoldLimit);
                                                            return ZT::eJobSuccess;
                                                        }),
                                                        kPool, kStrand, 0));
    auto ranLate = std::make_shared<std::atomic<bool>>(false);
    const std::string failure = ZT::test::RunOnStrand(
        kPool, kStrand, [ranLate] { *ranLate = true; }, kShortLimit);
    EXPECT_NE(failure.find(kStrand), std::string::npos) << failure;
    release.set_value();
    EXPECT_EQ(ZT::test::RunOnStrand(kPool, kStrand, [] {}), "");
    EXPECT_TRUE(held->load());
    EXPECT_FALSE(ranLate->load());
}

}  // namespace
