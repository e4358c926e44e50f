#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace ZT {

class CondVar;

// The scheduler's sense of time: task times are seconds since the epoch; waits and intervals are
// measured on the monotonic clock so that setting the wall clock cannot stall the scheduler or a
// throttle. Tests install a ManualTaskClock and move time by hand.
class TaskClock {
  public:
    virtual ~TaskClock();
    virtual int64_t nowSeconds() = 0;
    // Milliseconds of a clock that only moves forward, from an arbitrary origin: for intervals.
    virtual int64_t monotonicMilliseconds() = 0;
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
    int64_t monotonicMilliseconds() override;
    void waitFor(CondVar& event, int64_t seconds) override;
};

// Time moved by the test. `set` changes only the wall clock, as a clock change does; `advance`
// lets time pass on both.
class ManualTaskClock : public TaskClock {
  public:
    // How often a waiter looks at the driven time.
    static constexpr int kPollMilliseconds = 5;

    explicit ManualTaskClock(int64_t startSeconds) : _nowMs(startSeconds * 1000) {}
    int64_t nowSeconds() override { return floorSeconds(_nowMs.load()); }
    int64_t monotonicMilliseconds() override { return _monotonicMs.load(); }
    void waitFor(CondVar& event, int64_t seconds) override;
    void set(int64_t seconds) { _nowMs = seconds * 1000; }
    void advance(int64_t seconds) { advanceMilliseconds(seconds * 1000); }
    void advanceMilliseconds(int64_t milliseconds) {
        _nowMs += milliseconds;
        _monotonicMs += milliseconds;
    }

  private:
    static int64_t floorSeconds(int64_t ms) { return ms >= 0 ? ms / 1000 : -((999 - ms) / 1000); }

    std::atomic<int64_t> _nowMs;
    std::atomic<int64_t> _monotonicMs{0};
};

}  // namespace ZT
