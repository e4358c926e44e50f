/*
 * Supplies the staged task record with the uninstall's stage names and adds the product's
 * identifier, as requested and normalized, to the progress context.
 */
#include "service/tasks/model/UninstallActivityProgress.h"

#include "model/ProductIdentifier.h"
#include "service/tasks/model/UninstallRequest.h"

namespace ZT {

namespace {

// The position is the stage index, so the order must match the kStage constants:
// "uninstall.uninstalling" sits at 1. The constructor derives the stage count from this table.
const char* const kUninstallStages[] = {
    "uninstall.idle",
    "uninstall.uninstalling",
    "uninstall.finished",
};

}  // namespace

UninstallActivityProgress::UninstallActivityProgress(const RefPtr<UninstallRequest>& request,
                                                     const int64_t& taskId,
                                                     int64_t eventStreamRequestId)
    : StagedTaskActivityProgress(taskId, eventStreamRequestId, kUninstallStages,
                                 sizeof(kUninstallStages) / sizeof(kUninstallStages[0])),
      _request(request) {}

UninstallActivityProgress::~UninstallActivityProgress() = default;

bool UninstallActivityProgress::populateProgressContext(json::Object& context) const {
    writeWorkItems(context);
    // Without a request the context holds just the work items and still counts as written.
    if (_request) {
        const std::string& identifier = _request->getIdentifier();
        context["productIdentifier"] = json::String(identifier);
        context["contentIdentifier"] = json::String(normalizeProductIdentifier(identifier));
    }
    return true;
}

}  // namespace ZT
