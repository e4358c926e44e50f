/*
 * Turns reports of a task and its sub-activities into named events. The emit functions pass the
 * task to its own listener operations, which build the JSON content and hand it to the subclass's
 * deliver. Sub-activities enter through the same operations with themselves as the activity, and
 * that identity decides whether "activity" is filled.
 */
#include "model/TaskActivityProgress.h"

#include "model/TesselActivityError.h"

namespace ZT {

TaskActivityProgress::TaskActivityProgress(const int64_t& taskId, int64_t eventStreamRequestId)
    : _taskId(taskId), _eventStreamRequestId(eventStreamRequestId) {}

TaskActivityProgress::~TaskActivityProgress() = default;

bool TaskActivityProgress::populateJsonObject(json::Object& object) const {
    // Runs first, so that a refusal by the base record returns before any task member is added.
    if (!TesselActivityProgress::populateJsonObject(object)) {
        return false;
    }
    object["taskId"] = json::Number(static_cast<double>(_taskId));
    object["eventStreamRequestId"] = json::Number(static_cast<double>(_eventStreamRequestId));
    object["numOfStages"] = json::Number(getNumberOfStages());
    // Read once, so that the index and the name describe the same stage even if another thread
    // changes it meanwhile.
    const int32_t stage = getCurrentStageIdx();
    object["currentStageIdx"] = json::Number(stage);
    const char* stageName = getStageIdentifier(stage);
    object["currentStage"] = json::String(stageName != nullptr ? stageName : "");
    return true;
}

void TaskActivityProgress::emitProgress() {
    onProgressReceived(*this);
}

void TaskActivityProgress::emitCompleted() {
    onActivityCompleted(*this);
}

void TaskActivityProgress::emitFailure(const TesselActivityError& error) {
    onActivityError(*this, error);
}

void TaskActivityProgress::emitCancellation(const Serializable& context) {
    onActivityCancellation(*this, context);
}

void TaskActivityProgress::onProgressReceived(const TesselActivityProgress& activity) {
    // Asked before the content is built, so a dropped event costs no JSON work. The other three
    // kinds of event do not ask, so a throttle cannot swallow a task's end.
    if (!admitProgress()) {
        return;
    }
    deliver(kProgressEvent, eventContent(activity));
}

void TaskActivityProgress::onActivityCompleted(const TesselActivityProgress& activity) {
    deliver(kCompletedEvent, eventContent(activity));
}

void TaskActivityProgress::onActivityError(const TesselActivityProgress& activity,
                                           const TesselActivityError& error) {
    SerializableJsonObject content = eventContent(activity);
    content.object("error", error);
    deliver(kErrorEvent, content);
}

void TaskActivityProgress::onActivityCancellation(const TesselActivityProgress& activity,
                                                  const Serializable& context) {
    SerializableJsonObject content = eventContent(activity);
    content.object("context", context);
    deliver(kAbortedEvent, content);
}

// Reads the task's state at the moment of the call. A staged task has therefore to fold a
// sub-activity's fraction in before it calls the base operation, or "task" would show the old
// position.
SerializableJsonObject TaskActivityProgress::eventContent(
    const TesselActivityProgress& activity) const {
    json::Object task;
    const bool taskWritten = populateJsonObject(task);
    if (!taskWritten) {
        task = json::Object();  // nothing half-written reaches the client
    }
    json::Array activities;
    // The address tells the task's own report from a sub-activity's. A task that could not be
    // written leaves the array empty too, and so does a reporter that refuses to write itself;
    // otherwise it holds one element.
    if (&activity != this && taskWritten) {
        json::Object reporter;
        if (activity.populateJsonObject(reporter)) {
            activities.Insert(reporter);
        }
    }
    SerializableJsonObject content;
    content.object("task", task);
    content.array("activity", activities);
    return content;
}

}  // namespace ZT
