// What uninstalling a product involves: the maker's applications, which have uninstallers of
// their own, are answered at once; every other product from its rows on the database strand.
#include <memory>

#include "foundation/json/Elements.h"
#include "service/catalogue/DatabaseJob.h"
#include "service/catalogue/HLCProductManager.h"
#include "service/catalogue/LumbraProductManager.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/VexaProductManager.h"
#include "service/tasks/model/UninstallRequest.h"

namespace ZT {
namespace {

json::Object pathAndArgs(const std::string& path, const std::string& args) {
    json::Object object;
    object["path"] = json::String(path);
    object["args"] = json::String(args);
    return object;
}

// Whether one of the maker's applications owns the identifier, asked in a fixed order.
bool isOwnUninstallerApplication(const std::string& identifier, const std::string& query) {
    const Plenora::VexaProductManager vexaCore(Plenora::VexaProductManager::kCore);
    const Plenora::VexaProductManager vexa(Plenora::VexaProductManager::kStandard);
    const Plenora::LumbraProductManager lumbra;
    const Plenora::HLCProductManager halcyon(true);
    const Plenora::ProductManager* const managers[] = {&vexaCore, &vexa, &lumbra, &halcyon};
    for (const Plenora::ProductManager* manager : managers) {
        if (manager->matchesProductIdentifier(identifier, query)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool ProductController::UninstallSteps::populateJsonObject(json::Object& object) const {
    object["canUninstall"] = json::Boolean(canUninstall);
    object["displayName"] = json::String(displayName);
    object["primaryInstaller"] = pathAndArgs(primaryInstallerPath, primaryInstallerArgs);
    json::Array remove;
    for (const std::string& path : filesToRemove) {
        remove.Insert(json::String(path));
    }
    object["filesToRemove"] = remove;
    json::Array execute;
    for (const auto& file : filesToExecute) {
        execute.Insert(pathAndArgs(file.first, file.second));
    }
    object["filesToExecute"] = execute;
    return true;
}

RefPtr<Promise<ProductController::UninstallSteps>> ProductController::queryUninstallationSteps(
    const RefPtr<UninstallRequest>& request) {
    RefPtr<Promise<UninstallSteps>> promise(new Promise<UninstallSteps>());
    if (request.isNull()) {
        promise->reject("request is invalid");
        return promise;
    }
    const std::string identifier = request->getIdentifier();
    if (identifier.empty()) {
        promise->reject("product identifier is empty");
        return promise;
    }
    const std::string query = request->getVersionCriteria().getQuery();
    if (isOwnUninstallerApplication(identifier, query)) {
        promise->resolve(UninstallSteps());
        return promise;
    }

    auto steps = std::make_shared<UninstallSteps>();
    steps->canUninstall = true;
    SubmitDatabaseJob(promise, [this, promise, steps, identifier, query] {
        TesselProductData product;
        product.data.SetValue(ZTL::kProductIdentifierKey, identifier);
        product.data.SetValue(ZTL::kProductVersionKey, query);
        getProductFiles(product, steps->filesToRemove);
        std::vector<TesselProductData> installed;
        if (getInstalledProductsForIdentifier(identifier, installed)) {
            steps->displayName = installed.front().data.GetValue(ZTL::kProductDisplayNameKey);
        }
        promise->resolve(*steps);
    });
    return promise;
}

}  // namespace ZT
