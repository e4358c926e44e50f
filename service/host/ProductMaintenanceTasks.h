#pragma once

#include <cstdint>

#include "foundation/RefPtr.h"

namespace ZT {

class ScheduledTask;

// Makes the service's product maintenance tasks.
class ProductMaintenanceTasks {
  public:
    static constexpr const char* kCheckForUpdatesTaskName = "checkForUpdates";

    // "checkForUpdates": every `periodSeconds`, on the scheduler thread, starts the product
    // update check of the catalogue (the ProductUpdateCheck of the interface store) without
    // waiting for it. The first run comes one full period after scheduling.
    RefPtr<ScheduledTask> createCheckForUpdatesTask(int64_t periodSeconds) const;
};

}  // namespace ZT
