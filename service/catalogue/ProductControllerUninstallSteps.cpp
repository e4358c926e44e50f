// What uninstalling a product involves: the maker's applications, which have uninstallers of
// their own, are answered at once; every other product from its rows on the database strand.
#include <memory>

#include "foundation/json/Elements.h"
#include "model/Version.h"
#include "model/VersionCriteria.h"
#include "service/catalogue/DatabaseJob.h"
#include "service/catalogue/HLCProductManager.h"
#include "service/catalogue/LumbraProductManager.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/VexaProductManager.h"
#include "service/tasks/model/UninstallRequest.h"

namespace ZT {
namespace {

// Shared by the primary installer and by each file to execute, so a client reads both through the
// same two keys, path and args.
json::Object pathAndArgs(const std::string& path, const std::string& args) {
    json::Object object;
    object["path"] = json::String(path);
    object["args"] = json::String(args);
    return object;
}

// Whether one of the maker's applications owns the identifier, asked in a fixed order.
bool isOwnUninstallerApplication(const std::string& identifier, const std::string& query) {
    // The managers live only for this call, and the first one to claim the identifier and query
    // ends the search. An identifier that none of them claims is answered from the database
    // instead.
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

// Every key is written even when its value is empty, so a reader finds an empty array or empty
// strings rather than a missing key.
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

// Bad requests reject the promise before any work is queued. The maker's own applications are
// resolved on the calling thread, and other products later by a database job, so callers must
// handle a promise that is already settled.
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
    VersionCriteria criteria = request->getVersionCriteria();
    const std::string query = criteria.getQuery();
    // Answered with default-constructed steps: no rows are read, and no file list or display name
    // is filled in.
    if (isOwnUninstallerApplication(identifier, query)) {
        promise->resolve(UninstallSteps());
        return promise;
    }

    auto steps = std::make_shared<UninstallSteps>();
    steps->canUninstall = true;
    // The job holds the promise and the steps by shared ownership, so both survive this method's
    // return. It also uses the controller itself, which must still exist when the job runs.
    SubmitDatabaseJob(promise, [this, promise, steps, identifier, query, criteria]() mutable {
        std::vector<TesselProductData> installed;
        const bool anyInstalled = getInstalledProductsForIdentifier(identifier, installed);
        // A criterion such as "*" or ">=1.0" names no row itself: it stands for the newest
        // installed version it accepts. Without one, the query stays and reports the miss.
        std::string version = query;
        // The loop takes the first accepted record, so it relies on the list arriving newest
        // first. With 2.1, 1.4 and 0.9 installed, ">=1.0" stops at 2.1 and "*" does as well.
        if (!criteria.isExactMatch()) {
            for (const TesselProductData& record : installed) {
                const std::string candidate = record.data.GetValue(ZTL::kProductVersionKey);
                if (criteria.matches(Version(candidate))) {
                    version = candidate;
                    break;
                }
            }
        }
        // The file look-up gets a record holding only identifier and version, so the version
        // settled above decides whose files are listed.
        TesselProductData product;
        product.data.SetValue(ZTL::kProductIdentifierKey, identifier);
        product.data.SetValue(ZTL::kProductVersionKey, version);
        getProductFiles(product, steps->filesToRemove);
        // The name comes from the first installed record, even when the criterion picked another
        // version. With nothing installed it is left unset.
        if (anyInstalled) {
            steps->displayName = installed.front().data.GetValue(ZTL::kProductDisplayNameKey);
        }
        promise->resolve(*steps);
    });
    return promise;
}

}  // namespace ZT
