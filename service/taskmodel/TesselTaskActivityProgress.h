#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "model/TaskActivityProgress.h"

namespace ZT {

// At most one progress event per interval, decided in one atomic step on the monotonic clock, so
// a wall-clock change cannot stall it and two reporters cannot both take one slot.
class TaskProgressThrottle {
  public:
    static constexpr int64_t kIntervalMilliseconds = 1000;

    // True when a progress event may go out now; it then counts as sent.
    bool take();

  private:
    static constexpr int64_t kNeverSent = std::numeric_limits<int64_t>::min();
    std::atomic<int64_t> _lastSent{kNeverSent};
};

// Emits the event on the service's event stream: only to the client registered under the
// request id when it is above 0, else to every client.
void emitTaskEvent(const char* eventName, const Serializable& content,
                   int64_t eventStreamRequestId);

// A task activity of the service (Task is TaskActivityProgress or one of its subclasses): its
// events go on the service's event stream, progress events at most one per second, shared by the
// task and its sub-activities. Reports come from the threads of several pools at once.
template <class Task>
class TesselStreamTask : public Task {
  public:
    static constexpr int64_t kProgressIntervalMilliseconds =
        TaskProgressThrottle::kIntervalMilliseconds;

  protected:
    using Task::Task;

    void deliver(const char* eventName, const Serializable& content) override {
        emitTaskEvent(eventName, content, this->getEventStreamRequestId());
    }
    bool admitProgress() override { return _throttle.take(); }

  private:
    TaskProgressThrottle _throttle;
};

// A service task activity with no stage logic of its own.
class TesselTaskActivityProgress : public TesselStreamTask<TaskActivityProgress> {
  public:
    ~TesselTaskActivityProgress() override;

  protected:
    TesselTaskActivityProgress(const int64_t& taskId, int64_t eventStreamRequestId);
};

}  // namespace ZT
