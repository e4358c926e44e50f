#include "foundation/ToMainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "foundation/JobManager.h"
#include "testing/UIThreadPump.h"

namespace {

struct Case {
    const char* name;
    bool fromWorker;  // asked from another thread than the main one
    bool runInline;
    bool settledAtOnce;
};

class ToMainThreadTest : public ::testing::TestWithParam<Case> {};

// Whatever the caller, the value arrives and the handlers run on the main thread.
TEST_P(ToMainThreadTest, SettlesOnTheMainThread) {
    const Case& c = GetParam();
    RefPtr<ZT::Promise<std::string>> promise;
    if (c.fromWorker) {
        std::thread([&] { promise = ZT::ToMainThread(std::string("v"), c.runInline); }).join();
    } else {
        promise = ZT::ToMainThread(std::string("v"), c.runInline);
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
                         ::testing::Values(Case{"mainInline", false, true, true},
                                           Case{"mainQueued", false, false, false},
                                           Case{"workerInline", true, true, false},
                                           Case{"workerQueued", true, false, false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
