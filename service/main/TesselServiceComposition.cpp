#include "service/main/TesselServiceComposition.h"

#include "foundation/JobManager.h"
#include "foundation/ScheduledTaskManager.h"
#include "service/accounts/AccountRefreshSchedule.h"
#include "service/accounts/UserAccountResource.h"
#include "service/accounts/UserController.h"
#include "service/analytics/AnalyticsSettings.h"
#include "service/catalogue/ProductController.h"
#include "service/host/TesselServer.h"
#include "service/resources/ApiResources.h"

namespace ZT {

void TesselServiceComposition::configureAnalyticsStore(TesselServer& server) {
    AnalyticsSettings settings = AnalyticsSettings::get();
    settings.production = server.getServiceVariation() == "production";
    settings.databasePath = TesselServer::getAnalyticsDatabasePath();
    AnalyticsSettings::set(settings);
}

void TesselServiceComposition::checkIdentityContext(TesselServer&) {
    UserController::getInstance().checkIdentityContext();
}

void TesselServiceComposition::primeMasterProductSet(TesselServer&) {
    ProductController::getInstance().primeMasterProductSet();
}

void TesselServiceComposition::schedulePeriodicTasks(TesselServer&) {
    JobManager::getInstance().scheduleTask(AccountRefreshSchedule::createPeriodicRefreshTask());
}

void TesselServiceComposition::submitStartupJobs(TesselServer&) {
    AccountRefreshSchedule::refreshAllUserAccountsAfterStartupDelay();
}

RefPtr<ServerResourceHandlerBase> TesselServiceComposition::createResource(
    const std::string& path, TesselServer& server) {
    if (path == "/tessel/v1/useraccount") {
        return RefPtr<ServerResourceHandlerBase>(new UserAccountResource());
    }
    return CreateApiResource(path, server);
}

}  // namespace ZT
