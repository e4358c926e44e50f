#pragma once

#include <cstdint>

#include "foundation/Mutex.h"
#include "model/TaskActivityProgress.h"

namespace ZT {

// A task that moves through a fixed table of stages and, within a stage, through work items
// (payloads, products). Its position is a fraction from 0 to 1 of the current stage: setting work
// item i of N shows (i + 1) / N, and a sub-activity reporting fraction p of item i shows
// (p + i) / N. Outside the stages that measure progress the task is indeterminate at 0.
//
// Only sub-activities are folded in this way: the task's own reports show the fraction they set.
class StagedTaskActivityProgress : public TaskActivityProgress {
  public:
    ~StagedTaskActivityProgress() override;

    bool isProgressIndeterminate() const override;
    // 0 while indeterminate, else the fraction.
    float getProgressPosition() const override;
    float getProgressTotal() const override { return 1.0f; }

    int32_t getNumberOfStages() const override { return _stageCount; }
    int32_t getCurrentStageIdx() const override;
    const char* getStageIdentifier(int32_t index) const override;

    void onProgressReceived(const TesselActivityProgress& activity) override;

    // A new stage restarts the fraction at 0 and reports; the current stage does nothing.
    void setCurrentStage(int32_t stage);
    // New values set the fraction to (index + 1) / count (0 without a count) and report;
    // unchanged values do nothing.
    void setWorkItemIdx(int64_t index, int64_t count);

    int64_t getNumWorkItems() const;
    int64_t getWorkItemIdx() const;
    float getFraction() const;

  protected:
    // `stages` is a static table of `stageCount` names.
    StagedTaskActivityProgress(const int64_t& taskId, int64_t eventStreamRequestId,
                               const char* const* stages, int32_t stageCount);

    virtual bool isDeterminateStage(int32_t stage) const = 0;
    // Runs under the mutex when the stage changes, to reset what belongs to a stage.
    virtual void onStageChanged() {}
    // "numWorkItems" and "workItemIdx".
    void writeWorkItems(json::Object& context) const;

    // Recursive; guards the stage, the work items, the fraction and the subclass's counters. It
    // is never held while a report is made.
    mutable Mutex _mutex;

  private:
    const char* const* _stages;
    const int32_t _stageCount;
    int32_t _currentStage = 0;
    int64_t _numWorkItems = 0;
    int64_t _workItemIdx = 0;
    float _fraction = 0.0f;
};

}  // namespace ZT
