/*
 * Keeps the stage, position and work-item numbers of a support-package upload behind one mutex, so
 * that the thread running the upload can move the stage while others read progress. Only
 * setCurrentStage changes them after construction.
 */
#include "service/tasks/UploadSupportPackageActivityProgress.h"

#include "foundation/json/Elements.h"

namespace ZT {

namespace {

// The index is the stage number, so the order must follow the kStage constants of the class.
constexpr const char* kStages[] = {
    "upload.package.idle",
    "upload.package.validating",
    "upload.package.uploading",
    "upload.package.finished",
};
constexpr int32_t kStageCount = static_cast<int32_t>(sizeof(kStages) / sizeof(kStages[0]));

}  // namespace

UploadSupportPackageActivityProgress::UploadSupportPackageActivityProgress(
    const int64_t& taskId, int64_t eventStreamRequestId)
    : TesselTaskActivityProgress(taskId, eventStreamRequestId), _mutex(true) {}

UploadSupportPackageActivityProgress::~UploadSupportPackageActivityProgress() = default;

float UploadSupportPackageActivityProgress::getProgressPosition() const {
    ScopedLock lock(_mutex);
    return _stagePosition;
}

bool UploadSupportPackageActivityProgress::populateProgressContext(json::Object& context) const {
    ScopedLock lock(_mutex);
    context["numWorkItems"] = json::Number(_numWorkItems);
    context["workItemIdx"] = json::Number(_workItemIdx);
    return true;
}

int32_t UploadSupportPackageActivityProgress::getCurrentStageIdx() const {
    ScopedLock lock(_mutex);
    return _currentStage;
}

const char* UploadSupportPackageActivityProgress::getStageIdentifier(int32_t index) const {
    // Checked against the four names, not the reported count of three, so stage 3 still gets its
    // name.
    return index >= 0 && index < kStageCount ? kStages[index] : nullptr;
}

void UploadSupportPackageActivityProgress::setCurrentStage(int32_t stage) {
    {
        // Comparing and storing under one lock means that two threads setting the same stage
        // report it once.
        ScopedLock lock(_mutex);
        if (stage == _currentStage) {
            return;
        }
        _currentStage = stage;
        _stagePosition = 0.0f;
    }
    emitProgress();
}

}  // namespace ZT
