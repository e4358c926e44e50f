/*
 * Turns a viability verdict into JSON. The decision hangs on isPaidUpgrade alone: when it is true
 * shouldInstall is false, whatever hasUserLoggedIn says, and the login flag is only reported.
 */
#include "service/catalogue/ProductInstallationViability.h"

#include "model/PackageManifest.h"

namespace ZT {

bool ProductInstallationViability::populateJsonObject(json::Object& object) const {
    object["shouldInstall"] = json::Boolean(!isPaidUpgrade);
    // A default-constructed verdict has no manifest; "product" is then left out.
    if (manifest) {
        json::Object product;
        product["uuid"] = json::String(manifest->getUUID());
        product["version"] = json::String(manifest->getVersion().GetLegacyVersionString());
        product["name"] = json::String(manifest->getName());
        product["releaseType"] = json::String(manifest->getReleaseType());
        object["product"] = product;
    }
    json::Object reasoning;
    reasoning["hasUserLoggedIn"] = json::Boolean(hasUserLoggedIn);
    reasoning["isPaidUpgrade"] = json::Boolean(isPaidUpgrade);
    object["reasoning"] = reasoning;
    return true;
}

}  // namespace ZT
