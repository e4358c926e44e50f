#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>

#include "model/TesselActivityProgress.h"

namespace ZT {

// The progress record of one task that the service runs for a client, and the listener of the
// task's sub-activities (downloads, installer preparation, the removal of one product). Every
// report, its own or a sub-activity's, becomes one event on the service's event stream:
//
//   "tessel.activity.progress"   {"task", "activity"}             at most one per second
//   "tessel.activity.completed"  {"task", "activity"}
//   "tessel.activity.error"      {"task", "activity", "error"}
//   "tessel.activity.aborted"    {"task", "activity", "context"}
//
// "task" is the task's JSON at the time of the report ({} when it has no type); "activity" is
// empty when the task reports about itself and holds the sub-activity's JSON otherwise. Events go
// only to the client registered under eventStreamRequestId when it is above 0, else to every
// client.
//
// Reports come from the threads of several pools at once. The throttle is measured on the
// monotonic clock and decided in one atomic step, so a wall-clock change cannot stall it and two
// reporters cannot both take one slot.
class TesselTaskActivityProgress : public TesselActivityProgress, public TesselActivityListener {
  public:
    static constexpr const char* kProgressEvent = "tessel.activity.progress";
    static constexpr const char* kCompletedEvent = "tessel.activity.completed";
    static constexpr const char* kErrorEvent = "tessel.activity.error";
    static constexpr const char* kAbortedEvent = "tessel.activity.aborted";
    // After one progress event, further ones are dropped until this much time has passed.
    static constexpr int64_t kProgressIntervalMilliseconds = 1000;

    ~TesselTaskActivityProgress() override;

    // The record's five members, then "taskId", "eventStreamRequestId", "numOfStages",
    // "currentStageIdx" and "currentStage" ("" outside the stage table). False, writing
    // nothing, when the task has no type.
    bool populateJsonObject(json::Object& object) const override;

    // The task's own reports: they go straight to its listener operations (a task activity has
    // no listener of its own), so a subclass's override sees them too.
    void emitProgress() override;
    void emitCompleted() override;
    void emitFailure(const TesselActivityError& error) override;
    void emitCancellation(const Serializable& context) override;

    virtual int32_t getNumberOfStages() const = 0;
    virtual int32_t getCurrentStageIdx() const = 0;
    // The stage's name, or null for an index outside the stage table.
    virtual const char* getStageIdentifier(int32_t index) const = 0;

    void onProgressReceived(const TesselActivityProgress& activity) override;
    void onActivityCompleted(const TesselActivityProgress& activity) override;
    void onActivityError(const TesselActivityProgress& activity,
                         const TesselActivityError& error) override;
    void onActivityCancellation(const TesselActivityProgress& activity,
                                const Serializable& context) override;

    int64_t getTaskId() const { return _taskId; }
    int64_t getEventStreamRequestId() const { return _eventStreamRequestId; }

  protected:
    TesselTaskActivityProgress(const int64_t& taskId, int64_t eventStreamRequestId);

  private:
    static constexpr int64_t kNeverSent = std::numeric_limits<int64_t>::min();

    // True when a progress event may go out now; it then counts as sent.
    bool takeProgressSlot();
    // {"task", "activity"} for a report of the activity.
    SerializableJsonObject eventContent(const TesselActivityProgress& activity) const;
    void post(const std::string& eventName, const Serializable& content) const;

    const int64_t _taskId;
    const int64_t _eventStreamRequestId;
    // Monotonic milliseconds of the last progress event, shared by the task and its
    // sub-activities.
    std::atomic<int64_t> _lastProgressSent{kNeverSent};
};

}  // namespace ZT
