/*
 * Writes the descriptive fields of a scanned installation as JSON; details, the numbers and the
 * flags stay out, so the JSON cannot restore a record.
 */
#include "service/catalogue/ProductRuntimeInfo.h"

#include "foundation/json/Elements.h"

namespace Plenora {

bool ProductRuntimeInfo::populateJsonObject(json::Object& object) const {
    object["identifier"] = json::String(identifier);
    object["displayName"] = json::String(displayName);
    object["version"] = json::String(version.GetLegacyVersionString());
    object["installationPath"] = json::String(installationPath);
    object["notes"] = json::String(notes);
    return true;
}

}  // namespace Plenora
