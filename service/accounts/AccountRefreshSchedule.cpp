/*
 * Starts the refresh of all accounts on two occasions: once after a startup delay, and again and
 * again through a periodic task that is handed to the caller. Both name the accounts database pool
 * and strand and leave the work itself to UserController.
 */
#include "service/accounts/AccountRefreshSchedule.h"

#include <exception>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/ScheduledTaskManager.h"
#include "service/accounts/DatabaseStrand.h"
#include "service/accounts/UserController.h"

namespace ZT {

namespace {

LoggingComponent* mainLog() {
    return Logger::getSharedInstance()->getLoggingComponent("main");
}

}  // namespace

void AccountRefreshSchedule::refreshAllUserAccountsAfterStartupDelay(int64_t delayMs) {
    JobManager::getInstance().submitJob(
        makeLambdaJob([] {
            // Catches only what is thrown while the refresh is being started; completion is logged
            // later, from the promise's handler.
            try {
                logTo(mainLog(), kLogInfo, "Startup: user refresh");
                // The job ends at once; the refresh goes on with the identity service.
                UserController::getInstance().refreshAllAccounts()->then(
                    [](const std::vector<TesselUserAccount>&) {
                        logTo(mainLog(), kLogInfo, "startup refresh completed.");
                    });
            } catch (const std::exception& error) {
                logTo(mainLog(), kLogError, std::string("Startup: user refresh: err ") + error.what());
            }
            return eJobSuccess;
        }),
        kAccountsDatabasePool, kAccountsDatabaseStrand, delayMs);
}

RefPtr<PeriodicTask> AccountRefreshSchedule::createPeriodicRefreshTask() {
    // The period is in seconds, unlike the startup delay, which is in milliseconds.
    RefPtr<PeriodicTask> task(PeriodicTask::RepeatBySeconds(
        static_cast<float>(kPeriodSeconds), kAccountsDatabaseStrand, kAccountsDatabasePool,
        kTaskName));
    task->runFunction = [](ScheduledTask*) {
        // The promise is not waited for, so the true below says nothing about the outcome.
        UserController::getInstance().refreshAllAccounts();
        return true;
    };
    return task;
}

}  // namespace ZT
