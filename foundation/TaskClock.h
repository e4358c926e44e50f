#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace ZT {

class CondVar;

// The scheduler's sense of time: task times are seconds since the epoch; waits are measured on
// the monotonic clock so that setting the wall clock cannot stall the scheduler. Tests install a
// ManualTaskClock and move time by hand.
class TaskClock {
  public:
    virtual ~TaskClock();
    virtual int64_t nowSeconds() = 0;
    // Waits on the event until it is signalled or the given seconds of this clock have passed.
    virtual void waitFor(CondVar& event, int64_t seconds) = 0;

    // The installed clock; the system clock unless a test installed another.
    static std::shared_ptr<TaskClock> current();
    // Installs a clock for the whole process; null restores the system clock.
    static void install(std::shared_ptr<TaskClock> clock);
};

class SystemTaskClock : public TaskClock {
  public:
    // Longest single wait; the scheduler re-plans after it.
    static constexpr int64_t kMaxWaitSeconds = 24 * 3600;

    int64_t nowSeconds() override;
    void waitFor(CondVar& event, int64_t seconds) override;
};

class ManualTaskClock : public TaskClock {
  public:
    // How often a waiter looks at the driven time.
    static constexpr int kPollMilliseconds = 5;

    explicit ManualTaskClock(int64_t startSeconds) : _now(startSeconds) {}
    int64_t nowSeconds() override { return _now.load(); }
    void waitFor(CondVar& event, int64_t seconds) override;
    void set(int64_t seconds) { _now = seconds; }
    void advance(int64_t seconds) { _now += seconds; }

  private:
    std::atomic<int64_t> _now;
};

}  // namespace ZT
