/*
 * Tracks a task's stage, work item and fraction, and folds sub-activity reports into that
 * fraction. The setters change the state under the mutex, release it and then call emitProgress.
 * That call comes back to onProgressReceived with the task itself as the activity, skips the
 * folding and goes on to the base class, which builds and delivers the event.
 */
#include "model/StagedTaskActivityProgress.h"

namespace ZT {

namespace {

// Keeps a reported fraction within 0 to 1; what is not a number counts as no progress.
float clampFraction(float value) {
    // The negated test also catches NaN, for which a comparison is false; testing value <= 0 would
    // let it through.
    if (!(value > 0.0f)) {
        return 0.0f;
    }
    return value > 1.0f ? 1.0f : value;
}

}  // namespace

// The table is kept by pointer, so it must outlive the task.
StagedTaskActivityProgress::StagedTaskActivityProgress(const int64_t& taskId,
                                                       int64_t eventStreamRequestId,
                                                       const char* const* stages,
                                                       int32_t stageCount)
    : TaskActivityProgress(taskId, eventStreamRequestId),
      _mutex(true),
      _stages(stages),
      _stageCount(stageCount) {}

StagedTaskActivityProgress::~StagedTaskActivityProgress() = default;

bool StagedTaskActivityProgress::isProgressIndeterminate() const {
    // The mutex is already released when the stage is judged here, but held in
    // getProgressPosition, so isDeterminateStage must work either way.
    return !isDeterminateStage(getCurrentStageIdx());
}

float StagedTaskActivityProgress::getProgressPosition() const {
    ScopedLock lock(_mutex);
    return isDeterminateStage(_currentStage) ? _fraction : 0.0f;
}

int32_t StagedTaskActivityProgress::getCurrentStageIdx() const {
    ScopedLock lock(_mutex);
    return _currentStage;
}

const char* StagedTaskActivityProgress::getStageIdentifier(int32_t index) const {
    return index >= 0 && index < _stageCount ? _stages[index] : nullptr;
}

void StagedTaskActivityProgress::onProgressReceived(const TesselActivityProgress& activity) {
    // The task's own report already shows its fraction. Folding it in again would distort it: at
    // item 1 of 4, a fraction of 0.5 would become (0.5 + 1) / 4 = 0.375.
    if (&activity != this) {
        // A reporter without a total has made no measurable progress yet.
        const float p = activity.getProgressTotal() == 0.0f
                            ? 0.0f
                            : clampFraction(activity.getProgressPercentage());
        // Taken only after the activity has been asked for its values, so its getters run without
        // this mutex held by this call.
        ScopedLock lock(_mutex);
        // With index 2 of 4 and a half-done sub-activity this gives (0.5 + 2) / 4 = 0.625. The
        // clamp covers an index outside the count.
        _fraction = _numWorkItems > 0 ? clampFraction((p + static_cast<float>(_workItemIdx)) /
                                                      static_cast<float>(_numWorkItems))
                                      : p;
    }
    TaskActivityProgress::onProgressReceived(activity);
}

void StagedTaskActivityProgress::setCurrentStage(int32_t stage) {
    {
        ScopedLock lock(_mutex);
        if (stage == _currentStage) {
            return;
        }
        _currentStage = stage;
        // The work item index and count are kept, so later sub-activity reports are still folded
        // with them until setWorkItemIdx changes them.
        _fraction = 0.0f;
        // The new stage is already in place, so an override that asks for it gets the new one; the
        // recursive mutex lets it call the locking getters.
        onStageChanged();
    }
    emitProgress();
}

void StagedTaskActivityProgress::setWorkItemIdx(int64_t index, int64_t count) {
    {
        ScopedLock lock(_mutex);
        if (index == _workItemIdx && count == _numWorkItems) {
            return;
        }
        _workItemIdx = index;
        _numWorkItems = count;
        // Item 0 of 4 shows 0.25 at once; a sub-activity that then reports 0 for it moves the
        // fraction back to (0 + 0) / 4 = 0.
        _fraction = count > 0
                        ? clampFraction(static_cast<float>(index + 1) / static_cast<float>(count))
                        : 0.0f;
    }
    emitProgress();
}

int64_t StagedTaskActivityProgress::getNumWorkItems() const {
    ScopedLock lock(_mutex);
    return _numWorkItems;
}

int64_t StagedTaskActivityProgress::getWorkItemIdx() const {
    ScopedLock lock(_mutex);
    return _workItemIdx;
}

float StagedTaskActivityProgress::getFraction() const {
    ScopedLock lock(_mutex);
    return _fraction;
}

void StagedTaskActivityProgress::writeWorkItems(json::Object& context) const {
    // One lock for both values, so the index and count come from the same setWorkItemIdx call.
    ScopedLock lock(_mutex);
    context["numWorkItems"] = json::Number(static_cast<double>(_numWorkItems));
    context["workItemIdx"] = json::Number(static_cast<double>(_workItemIdx));
}

}  // namespace ZT
