#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/CondVar.h"
#include "foundation/Mutex.h"
#include "foundation/ThreadUtils.h"
#include "foundation/ZTThread.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(Mutex, RecursiveLockTwiceUnlockTwiceLeavesItFree) {
    ZT::Mutex mutex(true);
    mutex.lock();
    mutex.lock();
    mutex.unlock();
    mutex.unlock();
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        acquired = mutex.tryLock();
        if (acquired) {
            mutex.unlock();
        }
    });
    other.join();
    EXPECT_TRUE(acquired);
}

TEST(CondVar, SignalledEventLetsEveryWaiterPassUntilReset) {
    ZT::CondVar event(false);
    event.signal();
    event.wait();
    event.wait();  // not consumed
    std::thread second([&] { event.wait(); });
    second.join();

    event.reset();
    std::atomic<bool> passed{false};
    std::thread blocked([&] {
        event.wait();
        passed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(passed);
    event.signal();
    blocked.join();
    EXPECT_TRUE(passed);
}

TEST(CondVar, TimedWaitReturnsAfterItsTimeout) {
    ZT::CondVar event(false);
    const auto start = Clock::now();
    event.wait(25);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(24));
}

TEST(CondVar, TimedWaitOnSignalledEventReturnsAtOnce) {
    ZT::CondVar event(true);
    const auto start = Clock::now();
    event.wait(10000);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST(ZTThread, RunsTheFunctionOnANamedThread) {
    std::string seen;
    ZTThread thread([&] {
        ZT::ThreadUtils::SetThreadName("jspool.dflt.with.a.long.name-1");
        seen = ZT::ThreadUtils::GetThreadName();
        char platform[32] = {};
        pthread_getname_np(pthread_self(), platform, sizeof platform);
        seen += "|";
        seen += platform;
    });
    ASSERT_TRUE(thread.started());
    thread.join();
    EXPECT_EQ(seen, "jspool.dflt.with.a.long.name-1|jspool.dflt.wit");
}

TEST(ThreadUtils, AtomicsAndProcessorCount) {
    int volatile value = 3;
    EXPECT_TRUE(ZT::ThreadUtils::ThreadSafeCompareExchange(value, 3, 7));
    EXPECT_EQ(value, 7);
    value = 4;
    EXPECT_FALSE(ZT::ThreadUtils::ThreadSafeCompareExchange(value, 3, 7));
    EXPECT_EQ(value, 4);
    EXPECT_EQ(ZT::ThreadUtils::ThreadSafeIncrement(value), 5);
    EXPECT_EQ(ZT::ThreadUtils::ThreadSafeDecrement(value), 4);
    EXPECT_GE(ZT::ThreadUtils::GetProcessorCount(), 1);
}

TEST(ThreadUtils, SleepAndStartThread) {
    auto start = Clock::now();
    ZT::ThreadUtils::Sleep(-5);
    // Only tells no sleep from one read as a huge unsigned time; load can stretch a short bound.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    start = Clock::now();
    ZT::ThreadUtils::Sleep(30);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(29));

    static ZT::CondVar done(false);
    static int received = 0;
    int argument = 42;
    ASSERT_TRUE(ZT::ThreadUtils::StartThread(
        [](void* a) {
            received = *static_cast<int*>(a);
            done.signal();
            return 0;
        },
        &argument));
    done.wait();
    EXPECT_EQ(received, 42);
}

}  // namespace
