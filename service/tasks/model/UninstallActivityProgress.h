#pragma once

#include <cstdint>

#include "foundation/RefPtr.h"
#include "service/tasks/model/StagedTaskActivityProgress.h"

namespace ZT {

class UninstallRequest;

// The task activity of an uninstall: stages 0 "uninstall.idle", 1 "uninstall.uninstalling",
// 2 "uninstall.finished", progress measured in stage 1 only. Each product removed is one work
// item; the removal of its files (an UninstallProductActivity) reports to this task.
class UninstallActivityProgress : public StagedTaskActivityProgress {
  public:
    static constexpr const char* kActivityType = "tessel.uninstall.content";
    static constexpr int32_t kStageIdle = 0;
    static constexpr int32_t kStageUninstalling = 1;
    static constexpr int32_t kStageFinished = 2;

    // The request may be empty.
    UninstallActivityProgress(const RefPtr<UninstallRequest>& request, const int64_t& taskId,
                              int64_t eventStreamRequestId);
    ~UninstallActivityProgress() override;

    const char* getActivityType() const override { return kActivityType; }
    // "numWorkItems", "workItemIdx", then with a request "productIdentifier" and
    // "contentIdentifier" (the identifier in the catalogue's form).
    bool populateProgressContext(json::Object& context) const override;

    const RefPtr<UninstallRequest>& getRequest() const { return _request; }

  protected:
    bool isDeterminateStage(int32_t stage) const override { return stage == kStageUninstalling; }

  private:
    const RefPtr<UninstallRequest> _request;
};

}  // namespace ZT
