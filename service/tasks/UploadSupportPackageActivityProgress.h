#pragma once

#include <cstdint>

#include "foundation/Mutex.h"
#include "service/taskmodel/TesselTaskActivityProgress.h"

namespace ZT {

// The task activity of a support-package upload. Its stages move 0 -> 1 (the account step) ->
// 2 (uploading) -> 3 (finished); it reports three stages although it names four, as clients
// know it. Its own progress reports make no event: the task shows up on the event stream only
// through its completion, error or cancellation. It reports position 0 of total 1.
class UploadSupportPackageActivityProgress : public TesselTaskActivityProgress {
  public:
    static constexpr const char* kActivityType = "tessel.upload.support.package";
    static constexpr int32_t kStageIdle = 0;
    static constexpr int32_t kStageValidating = 1;
    static constexpr int32_t kStageUploading = 2;
    static constexpr int32_t kStageFinished = 3;
    static constexpr int32_t kReportedStageCount = 3;

    UploadSupportPackageActivityProgress(const int64_t& taskId, int64_t eventStreamRequestId);
    ~UploadSupportPackageActivityProgress() override;

    bool isProgressIndeterminate() const override { return false; }
    float getProgressPosition() const override;
    float getProgressTotal() const override { return 1.0f; }
    const char* getActivityType() const override { return kActivityType; }
    // "numWorkItems" and "workItemIdx".
    bool populateProgressContext(json::Object& context) const override;

    int32_t getNumberOfStages() const override { return kReportedStageCount; }
    int32_t getCurrentStageIdx() const override;
    // Null outside 0 to 3.
    const char* getStageIdentifier(int32_t index) const override;

    void onProgressReceived(const TesselActivityProgress& activity) override {}

    // A new stage resets the stage position and reports (which sends nothing); the current
    // stage does nothing.
    void setCurrentStage(int32_t stage);

  private:
    mutable Mutex _mutex;  // recursive; guards the four fields below, never held while reporting
    int32_t _currentStage = kStageIdle;
    int32_t _numWorkItems = 1;
    int32_t _workItemIdx = 0;
    float _stagePosition = 0.0f;
};

}  // namespace ZT
