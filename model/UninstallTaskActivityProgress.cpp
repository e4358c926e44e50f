/*
 * Gives an uninstall task its stage names and builds the context of its progress JSON, leaving the
 * stage and work item bookkeeping to the base class.
 */
#include "model/UninstallTaskActivityProgress.h"

namespace ZT {

namespace {

// Indexed by stage, so the order must match kStageIdle, kStageUninstalling and kStageFinished (0,
// 1, 2).
const char* const kUninstallStageNames[] = {
    "uninstall.idle",
    "uninstall.uninstalling",
    "uninstall.finished",
};

}  // namespace

UninstallTaskActivityProgress::UninstallTaskActivityProgress(const int64_t& taskId,
                                                             int64_t eventStreamRequestId)
    : StagedTaskActivityProgress(taskId, eventStreamRequestId, kUninstallStageNames,
                                 sizeof(kUninstallStageNames) / sizeof(kUninstallStageNames[0])) {}

UninstallTaskActivityProgress::~UninstallTaskActivityProgress() = default;

bool UninstallTaskActivityProgress::populateProgressContext(json::Object& context) const {
    writeWorkItems(context);
    std::string identifier;
    // Without a product both identifiers are left out rather than sent empty.
    if (getProductIdentifier(identifier)) {
        context["productIdentifier"] = json::String(identifier);
        context["contentIdentifier"] = json::String(contentIdentifier(identifier));
    }
    return true;
}

}  // namespace ZT
