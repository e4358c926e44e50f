#include "service/main/TesselServiceComposition.h"

#include "service/accounts/UserAccountResource.h"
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

void TesselServiceComposition::primeMasterProductSet(TesselServer&) {
    ProductController::getInstance().primeMasterProductSet();
}

RefPtr<ServerResourceHandlerBase> TesselServiceComposition::createResource(
    const std::string& path, TesselServer& server) {
    if (path == "/tessel/v1/useraccount") {
        return RefPtr<ServerResourceHandlerBase>(new UserAccountResource());
    }
    return CreateApiResource(path, server);
}

}  // namespace ZT
