#include "service/host/ProductMaintenanceTasks.h"

#include "foundation/InterfaceStore.h"
#include "foundation/Logger.h"
#include "foundation/ScheduledTaskManager.h"
#include "service/host/ProductUpdateCheck.h"

namespace ZT {

namespace {
constexpr const char* kNoPoolOrStrand = "none";
}  // namespace

RefPtr<ScheduledTask> ProductMaintenanceTasks::createCheckForUpdatesTask(
    int64_t periodSeconds) const {
    RefPtr<ScheduledTask> task(PeriodicTask::RepeatBySeconds(static_cast<float>(periodSeconds),
                                                             kNoPoolOrStrand, kNoPoolOrStrand,
                                                             kCheckForUpdatesTaskName));
    task->callOnSchedulerThread = true;
    task->runFunction = [](ScheduledTask* self) {
        auto* check = static_cast<ProductUpdateCheck*>(
            GetInterfaceStore().getInterface(InterfaceIdOf<ProductUpdateCheck>()));
        if (check == nullptr) {
            logTo(self->getLog(), kLogDebug, "No product catalogue: update check skipped");
            return true;
        }
        check->checkForProductUpdates();
        return true;
    };
    return task;
}

}  // namespace ZT
