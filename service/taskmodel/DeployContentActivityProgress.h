#pragma once

#include <cstdint>

#include "foundation/RefPtr.h"
#include "model/StagedTaskActivityProgress.h"
#include "service/taskmodel/TesselTaskActivityProgress.h"

namespace ZT {

class DeploymentRequest;

// The task activity of an install, update or download. Stages:
//   0 "deployment.idle", 1 "deployment.manifests.fetch", 2 "deployment.manifests.process",
//   3 "deployment.payloads.download", 4 "deployment.payloads.verifying",
//   5 "deployment.payloads.installing", 6 "deployment.finished"
// Progress is measured in stages 3 (payload downloads, one work item each) and 5 (installer
// preparation); elsewhere the task is indeterminate.
class DeployContentActivityProgress : public TesselStreamTask<StagedTaskActivityProgress> {
  public:
    static constexpr const char* kActivityType = "tessel.deploy.content";
    static constexpr int32_t kStageIdle = 0;
    static constexpr int32_t kStageManifestsFetch = 1;
    static constexpr int32_t kStageManifestsProcess = 2;
    static constexpr int32_t kStagePayloadsDownload = 3;
    static constexpr int32_t kStagePayloadsVerifying = 4;
    static constexpr int32_t kStagePayloadsInstalling = 5;
    static constexpr int32_t kStageFinished = 6;

    // The request may be empty.
    DeployContentActivityProgress(const RefPtr<DeploymentRequest>& request, const int64_t& taskId,
                                  int64_t eventStreamRequestId);
    ~DeployContentActivityProgress() override;

    const char* getActivityType() const override { return kActivityType; }
    // "numWorkItems", "workItemIdx", "totalBytesForAllPayloads", then with a request
    // "identifier", "contentIdentifier" (both the package identifier) and "requestTypeId".
    bool populateProgressContext(json::Object& context) const override;

    // The size of all the task's payloads; no event. A new stage sets it back to 0.
    void setProgressValue(uint64_t totalBytesForAllPayloads);
    uint64_t getTotalBytesForAllPayloads() const;

    const RefPtr<DeploymentRequest>& getRequest() const { return _request; }

  protected:
    bool isDeterminateStage(int32_t stage) const override;
    void onStageChanged() override;

  private:
    const RefPtr<DeploymentRequest> _request;
    uint64_t _totalBytesForAllPayloads = 0;
};

}  // namespace ZT
