#include "testing/PromiseWait.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "foundation/Promise.h"

namespace promise_wait_test {

// Only how long the test waits for what it never settles on purpose.
constexpr std::chrono::milliseconds kShortLimit{200};

// A promise that never settles fails the test with what was waited for, within the bound; one
// settled on another thread, either way, is waited for.
TEST(PromiseWait, ANeverSettledPromiseFailsNamingWhatWasAwaited) {
    const RefPtr<ZT::Promise<int>> never = ZT::Promise<int>::Create();
    bool settled = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NONFATAL_FAILURE(
        settled = ZT::test::WaitForPromise(never, "the stand-in's reply", kShortLimit),
        "the stand-in's reply did not settle in 200 ms");
    EXPECT_FALSE(settled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, ZT::test::kPromiseWaitLimit);
    EXPECT_EQ(never->getResult(), 0);
    never->resolve(1);  // the waiting thread left behind ends
}

TEST(PromiseWait, ASettledPromiseIsWaitedForWithItsHandlers) {
    const struct {
        const char* name;
        bool rejects;
    } cases[] = {{"resolved", false}, {"rejected", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RefPtr<ZT::Promise<int>> promise = ZT::Promise<int>::Create();
        bool handled = false;
        promise->then([&handled](const int&) { handled = true; });
        promise->failure([&handled](ZT::PromiseError) { handled = true; });
        std::thread settler([&] {
            if (c.rejects) {
                promise->reject("refused");
            } else {
                promise->resolve(7);
            }
        });
        EXPECT_TRUE(ZT::test::WaitForPromise(promise, "the promise"));
        settler.join();
        EXPECT_TRUE(handled);
        EXPECT_EQ(promise->rejected(), c.rejects);
    }
}

TEST(PromiseWait, StandardFuturesAreBoundedToo) {
    std::promise<void> never;
    const std::future<void> waiting = never.get_future();
    EXPECT_NONFATAL_FAILURE(ZT::test::WaitForPromise(waiting, "the gate", kShortLimit),
                            "the gate was not ready in 200 ms");
    std::promise<int> kept;
    kept.set_value(3);
    const std::shared_future<int> ready = kept.get_future().share();
    EXPECT_TRUE(ZT::test::WaitForPromise(ready, "the value"));
}

}  // namespace promise_wait_test
