#pragma once

#include <cstdint>

#include "foundation/RefPtr.h"

namespace ZT {

class PeriodicTask;

// When the service refreshes every stored account with the identity service: once a while after
// start-up (so that a refresh does not compete with the start-up itself), then every hour.
class AccountRefreshSchedule {
  public:
    static constexpr int64_t kStartupDelayMs = 300000;
    static constexpr int64_t kPeriodSeconds = 3600;
    static constexpr const char* kTaskName = "refreshAllUserAccountsTask";

    // Submits one job on the database strand, `delayMs` from now, that starts the refresh of
    // every account and logs its start and success on "main".
    static void refreshAllUserAccountsAfterStartupDelay(int64_t delayMs = kStartupDelayMs);
    // A task, not yet scheduled, that starts the refresh of every account once per period.
    static RefPtr<PeriodicTask> createPeriodicRefreshTask();
};

}  // namespace ZT
