#include "service/main/TesselServiceComposition.h"

#include "foundation/AppStrings.h"
#include "foundation/Preferences.h"
#include "messaging/BasicServerHandlerPart.h"
#include "model/PackageURI.h"
#include "service/analytics/AnalyticsSettings.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/SelfUpdateController.h"
#include "service/host/TesselAppPreferences.h"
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
    ProductController& products = ProductController::getInstance();
    products.primeMasterProductSet();
    // The host's periodic "checkForUpdates" finds the catalogue's check from now on.
    ProductController::registerUpdateCheck(products);
}

void TesselServiceComposition::configurePackageService(TesselServer& server) {
    TesselAppPreferences* preferences = server.getPreferences();
    ConfigurePackageService(preferences != nullptr ? preferences->getClientPrefs().get() : nullptr);
}

void TesselServiceComposition::ConfigurePackageService(Preferences* prefs) {
    PackageServiceRoots roots;
    // Read without storing the built-in roots, so a later release can change them.
    auto configured = [prefs](const char* key, std::string& root) {
        RefPtr<Preference> stored;
        if (prefs == nullptr || !prefs->getPreferenceForKey(key, stored)) {
            return;
        }
        try {
            const std::string text = prefs->getTextForKey(key, true, root);
            if (!text.empty()) {
                root = text;
            }
        } catch (const std::exception&) {
            // Not a text: the built-in root stays.
        }
    };
    configured(kPackageProductionRootKey, roots.productionRoot);
    configured(kPackageTestRootKey, roots.testRoot);
    PackageServiceRoots::set(roots);
}

void TesselServiceComposition::createSelfUpdateController(TesselServer&) {
    SelfUpdateController::getInstance();
}

void TesselServiceComposition::submitStartupJobs(TesselServer&) {
    SelfUpdateController::getInstance().afterTesselLaunched();
}

RefPtr<ServerResourceHandlerBase> TesselServiceComposition::createResource(
    const std::string& path, TesselServer& server) {
    if (path == "/tessel/v1/selfupdate") {
        return SelfUpdateController::getInstance().createHandler();
    }
    return CreateApiResource(path, server);
}

}  // namespace ZT
