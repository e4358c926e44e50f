/*
 * Reports how far a deployment task has come, as stages plus a payload total in bytes. The base
 * template gets the stage names and ids from the constructor and calls back through the overrides
 * here. Setting, reading and reporting the total take _mutex.
 */
#include "service/taskmodel/DeployContentActivityProgress.h"

#include "service/taskmodel/DeploymentRequest.h"

namespace ZT {

namespace {

// The position is the stage number, so the order must match the kStage constants: index 3 is
// kStagePayloadsDownload.
const char* const kDeploymentStages[] = {
    "deployment.idle",
    "deployment.manifests.fetch",
    "deployment.manifests.process",
    "deployment.payloads.download",
    "deployment.payloads.verifying",
    "deployment.payloads.installing",
    "deployment.finished",
};

}  // namespace

DeployContentActivityProgress::DeployContentActivityProgress(
    const RefPtr<DeploymentRequest>& request, const int64_t& taskId, int64_t eventStreamRequestId)
    : TesselStreamTask<StagedTaskActivityProgress>(
          taskId, eventStreamRequestId, kDeploymentStages,
          sizeof(kDeploymentStages) / sizeof(kDeploymentStages[0])),
      _request(request) {}

DeployContentActivityProgress::~DeployContentActivityProgress() = default;

bool DeployContentActivityProgress::isDeterminateStage(int32_t stage) const {
    return stage == kStagePayloadsDownload || stage == kStagePayloadsInstalling;
}

// Keeps one stage's total from being reported for the next; setProgressValue() has to be called
// again after a change.
void DeployContentActivityProgress::onStageChanged() {
    _totalBytesForAllPayloads = 0;
}

void DeployContentActivityProgress::setProgressValue(uint64_t totalBytesForAllPayloads) {
    ScopedLock lock(_mutex);
    _totalBytesForAllPayloads = totalBytesForAllPayloads;
}

uint64_t DeployContentActivityProgress::getTotalBytesForAllPayloads() const {
    ScopedLock lock(_mutex);
    return _totalBytesForAllPayloads;
}

bool DeployContentActivityProgress::populateProgressContext(json::Object& context) const {
    ScopedLock lock(_mutex);
    writeWorkItems(context);
    // A double holds byte counts exactly up to 2^53.
    context["totalBytesForAllPayloads"] =
        json::Number(static_cast<double>(_totalBytesForAllPayloads));
    // Without a request these three keys are left out, and the result is still true.
    if (_request) {
        context["identifier"] = json::String(_request->getIdentifier());
        context["contentIdentifier"] = json::String(_request->getIdentifier());
        context["requestTypeId"] = json::Number(_request->getDeploymentType());
    }
    return true;
}

}  // namespace ZT
