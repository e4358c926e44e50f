#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/Serializable.h"
#include "model/TesselActivityProgress.h"

namespace ZT {

// The progress record of one task, and the listener of the task's sub-activities (downloads,
// installer preparation, the removal of one product). Every report, its own or a
// sub-activity's, becomes one event:
//
//   "tessel.activity.progress"   {"task", "activity"}
//   "tessel.activity.completed"  {"task", "activity"}
//   "tessel.activity.error"      {"task", "activity", "error"}
//   "tessel.activity.aborted"    {"task", "activity", "context"}
//
// "task" is the task's JSON at the time of the report ({} when it has no type); "activity" is
// empty when the task reports about itself and holds the sub-activity's JSON otherwise.
//
// Where the events go is the subclass's business (`deliver`): the service addresses them on its
// event stream, the application posts them to its page.
class TaskActivityProgress : public TesselActivityProgress, public TesselActivityListener {
  public:
    static constexpr const char* kProgressEvent = "tessel.activity.progress";
    static constexpr const char* kCompletedEvent = "tessel.activity.completed";
    static constexpr const char* kErrorEvent = "tessel.activity.error";
    static constexpr const char* kAbortedEvent = "tessel.activity.aborted";

    ~TaskActivityProgress() override;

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
    TaskActivityProgress(const int64_t& taskId, int64_t eventStreamRequestId);

    // Sends one event; called on the reporting thread, with no lock of the task held.
    virtual void deliver(const char* eventName, const Serializable& content) = 0;
    // Asked before each progress event; false drops it (a throttle).
    virtual bool admitProgress() { return true; }

  private:
    // {"task", "activity"} for a report of the activity.
    SerializableJsonObject eventContent(const TesselActivityProgress& activity) const;

    const int64_t _taskId;
    const int64_t _eventStreamRequestId;
};

}  // namespace ZT
