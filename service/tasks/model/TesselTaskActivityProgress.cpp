/*
 * Turns the reports of a task and its sub-activities into events on the event stream. The emit
 * methods pass the task itself to the listener methods, where sub-activities report too, so both
 * kinds take one path: eventContent() builds the JSON and post() sends it to the task's client id.
 * Progress must first win a slot from the shared throttle; completion, error and cancellation skip
 * it, so the end of a task is not dropped for following a progress event too closely.
 */
#include "service/tasks/model/TesselTaskActivityProgress.h"

#include "foundation/TaskClock.h"
#include "model/TesselActivityError.h"
#include "service/host/TesselEventStream.h"

namespace ZT {

TesselTaskActivityProgress::TesselTaskActivityProgress(const int64_t& taskId,
                                                       int64_t eventStreamRequestId)
    : _taskId(taskId), _eventStreamRequestId(eventStreamRequestId) {}

TesselTaskActivityProgress::~TesselTaskActivityProgress() = default;

bool TesselTaskActivityProgress::populateJsonObject(json::Object& object) const {
    if (!TesselActivityProgress::populateJsonObject(object)) {
        return false;
    }
    // JSON numbers are doubles here, so ids are exact up to 2^53.
    object["taskId"] = json::Number(static_cast<double>(_taskId));
    object["eventStreamRequestId"] = json::Number(static_cast<double>(_eventStreamRequestId));
    object["numOfStages"] = json::Number(getNumberOfStages());
    // The index is read once, so the number and the name written below describe the same stage
    // even if the task moves on in between.
    const int32_t stage = getCurrentStageIdx();
    object["currentStageIdx"] = json::Number(stage);
    const char* stageName = getStageIdentifier(stage);
    object["currentStage"] = json::String(stageName != nullptr ? stageName : "");
    return true;
}

void TesselTaskActivityProgress::emitProgress() {
    onProgressReceived(*this);
}

void TesselTaskActivityProgress::emitCompleted() {
    onActivityCompleted(*this);
}

void TesselTaskActivityProgress::emitFailure(const TesselActivityError& error) {
    onActivityError(*this, error);
}

void TesselTaskActivityProgress::emitCancellation(const Serializable& context) {
    onActivityCancellation(*this, context);
}

void TesselTaskActivityProgress::onProgressReceived(const TesselActivityProgress& activity) {
    // The slot is taken before any JSON is built, so a dropped report costs little. It is not
    // queued or sent later.
    if (!takeProgressSlot()) {
        return;
    }
    post(kProgressEvent, eventContent(activity));
}

void TesselTaskActivityProgress::onActivityCompleted(const TesselActivityProgress& activity) {
    post(kCompletedEvent, eventContent(activity));
}

void TesselTaskActivityProgress::onActivityError(const TesselActivityProgress& activity,
                                                 const TesselActivityError& error) {
    SerializableJsonObject content = eventContent(activity);
    content.object("error", error);
    post(kErrorEvent, content);
}

void TesselTaskActivityProgress::onActivityCancellation(const TesselActivityProgress& activity,
                                                        const Serializable& context) {
    SerializableJsonObject content = eventContent(activity);
    content.object("context", context);
    post(kAbortedEvent, content);
}

bool TesselTaskActivityProgress::takeProgressSlot() {
    const int64_t now = TaskClock::current()->monotonicMilliseconds();
    int64_t last = _lastProgressSent.load();
    do {
        // The kNeverSent test must come first: it is the smallest int64_t, and subtracting it from
        // the current time would overflow. With the last event at 5000, a report at 5999 is
        // dropped (999 < 1000) and one at 6000 goes out.
        if (last != kNeverSent && now - last < kProgressIntervalMilliseconds) {
            return false;
        }
    } while (!_lastProgressSent.compare_exchange_weak(last, now));
    return true;
}

SerializableJsonObject TesselTaskActivityProgress::eventContent(
    const TesselActivityProgress& activity) const {
    json::Object task;
    const bool taskWritten = populateJsonObject(task);
    if (!taskWritten) {
        task = json::Object();  // nothing half-written reaches the client
    }
    json::Array activities;
    // The address tells the task's own report from a sub-activity's. A sub-activity that cannot
    // write its JSON is left out, and the event still goes out with an empty array.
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

void TesselTaskActivityProgress::post(const std::string& eventName,
                                      const Serializable& content) const {
    TesselEventStream::getInstance().emit(eventName, content, _eventStreamRequestId);
}

}  // namespace ZT
