#include "foundation/ToMainThread.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "foundation/JobManager.h"
#include "foundation/UIJobHelper.h"
#include "testing/UIThreadPump.h"

namespace {

struct Case {
    const char* name;
    bool fromWorker;  // asked from another thread than the main one
    ZT::MainThreadDelivery delivery;
    bool settledAtOnce;
};

constexpr ZT::MainThreadDelivery kInline = ZT::MainThreadDelivery::kInlineOnMainThread;
constexpr ZT::MainThreadDelivery kQueued = ZT::MainThreadDelivery::kQueued;

class ToMainThreadTest : public ::testing::TestWithParam<Case> {};

// Whatever the caller, the value arrives and the handlers run on the main thread.
TEST_P(ToMainThreadTest, SettlesOnTheMainThread) {
    const Case& c = GetParam();
    RefPtr<ZT::Promise<std::string>> promise;
    if (c.fromWorker) {
        std::thread([&] { promise = ZT::ToMainThread(std::string("v"), c.delivery); }).join();
    } else {
        promise = ZT::ToMainThread(std::string("v"), c.delivery);
    }
    EXPECT_EQ(promise->resolved(), c.settledAtOnce);
    std::string value;
    bool onMain = false;
    promise->then([&](const std::string& v) {
        value = v;
        onMain = ZT::JobManager::getInstance().isCallerOnUIThread();
    });
    EXPECT_TRUE(ZT::test::ServeUIThreadUntil([&] { return !value.empty(); }));
    EXPECT_EQ(value, "v");
    EXPECT_TRUE(onMain);
}

INSTANTIATE_TEST_SUITE_P(Callers, ToMainThreadTest,
                         ::testing::Values(Case{"mainInline", false, kInline, true},
                                           Case{"mainQueued", false, kQueued, false},
                                           Case{"workerInline", true, kInline, false},
                                           Case{"workerQueued", true, kQueued, false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// The answer is kept per thread: asked again, each thread still gets its own; and a child forked
// from another thread is its own process's first thread, whatever that thread was told before.
TEST(MainThreadCheckTest, HoldsOnEveryThreadAgainAndInAChildForkedFromAWorker) {
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(ZT::UIJobHelper::IsProcessMainThread());
        EXPECT_TRUE(ZT::JobManager::getInstance().isCallerOnUIThread());
        bool workerMain = true;
        int childStatus = -1;
        std::thread([&] {
            workerMain = ZT::UIJobHelper::IsProcessMainThread() ||
                         ZT::JobManager::getInstance().isCallerOnUIThread();
            const pid_t child = fork();
            if (child == 0) {
                _exit(ZT::UIJobHelper::IsProcessMainThread() ? 0 : 1);
            }
            waitpid(child, &childStatus, 0);
        }).join();
        EXPECT_FALSE(workerMain);
        EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0);
    }
}

}  // namespace
