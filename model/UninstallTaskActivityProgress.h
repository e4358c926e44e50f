#pragma once

#include <cstdint>
#include <string>

#include "model/StagedTaskActivityProgress.h"

namespace ZT {

// The task activity of an uninstall, whoever runs it: stages 0 "uninstall.idle",
// 1 "uninstall.uninstalling", 2 "uninstall.finished", progress measured in stage 1 only. Each
// product removed is one work item. Its context is
//   {"numWorkItems", "workItemIdx"[, "productIdentifier", "contentIdentifier"]}
// with the last two only while the task knows its product.
class UninstallTaskActivityProgress : public StagedTaskActivityProgress {
  public:
    static constexpr const char* kActivityType = "tessel.uninstall.content";
    static constexpr int32_t kStageIdle = 0;
    static constexpr int32_t kStageUninstalling = 1;
    static constexpr int32_t kStageFinished = 2;

    ~UninstallTaskActivityProgress() override;

    const char* getActivityType() const override { return kActivityType; }
    bool populateProgressContext(json::Object& context) const override;

  protected:
    UninstallTaskActivityProgress(const int64_t& taskId, int64_t eventStreamRequestId);

    bool isDeterminateStage(int32_t stage) const override { return stage == kStageUninstalling; }
    // False when the task has no product (no request).
    virtual bool getProductIdentifier(std::string& identifier) const = 0;
    // The identifier as the page's catalogue names the content.
    virtual std::string contentIdentifier(const std::string& productIdentifier) const = 0;
};

}  // namespace ZT
