/*
 * Limits how often task progress goes out and hands task events to the service's event stream.
 */
#include "service/taskmodel/TesselTaskActivityProgress.h"

#include "foundation/TaskClock.h"
#include "service/host/TesselEventStream.h"

namespace ZT {

bool TaskProgressThrottle::take() {
    const int64_t now = TaskClock::current()->monotonicMilliseconds();
    int64_t last = _lastSent.load();
    do {
        // The sentinel is tested first because subtracting the smallest int64 from a clock value
        // of 0 or more would overflow.
        if (last != kNeverSent && now - last < kIntervalMilliseconds) {
            return false;
        }
    } while (!_lastSent.compare_exchange_weak(last, now));
    return true;
}

void emitTaskEvent(const char* eventName, const Serializable& content,
                   int64_t eventStreamRequestId) {
    TesselEventStream::getInstance().emit(eventName, content, eventStreamRequestId);
}

TesselTaskActivityProgress::TesselTaskActivityProgress(const int64_t& taskId,
                                                       int64_t eventStreamRequestId)
    : TesselStreamTask<TaskActivityProgress>(taskId, eventStreamRequestId) {}

TesselTaskActivityProgress::~TesselTaskActivityProgress() = default;

}  // namespace ZT
