#include "foundation/TaskClock.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "foundation/CondVar.h"

namespace ZT {

namespace {

std::shared_ptr<TaskClock>& installedClock() {
    static std::shared_ptr<TaskClock> clock;
    return clock;
}

}  // namespace

TaskClock::~TaskClock() = default;

std::shared_ptr<TaskClock> TaskClock::current() {
    std::shared_ptr<TaskClock> clock = std::atomic_load(&installedClock());
    if (clock) {
        return clock;
    }
    static std::shared_ptr<TaskClock> systemClock = std::make_shared<SystemTaskClock>();
    return systemClock;
}

void TaskClock::install(std::shared_ptr<TaskClock> clock) {
    std::atomic_store(&installedClock(), std::move(clock));
}

int64_t SystemTaskClock::nowSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

int64_t SystemTaskClock::monotonicMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SystemTaskClock::waitFor(CondVar& event, int64_t seconds) {
    const int64_t bounded = std::min(std::max<int64_t>(seconds, 0), kMaxWaitSeconds);
    event.wait(static_cast<int>(bounded * 1000));
}

void ManualTaskClock::waitFor(CondVar& event, int64_t seconds) {
    const int64_t deadline = nowSeconds() + seconds;
    while (!event.isSignalled() && nowSeconds() < deadline) {
        event.wait(kPollMilliseconds);
    }
}

}  // namespace ZT
