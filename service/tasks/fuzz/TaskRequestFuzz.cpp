// Any JSON text a client can send, read by the three task request models: reading never
// throws and never crashes; the only outcome is accepted or not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/json/Elements.h"
#include "foundation/json/JsonConversions.h"
#include "foundation/json/JsonParse.h"
#include "service/taskmodel/DeploymentRequest.h"
#include "service/taskmodel/UninstallRequest.h"
#include "service/taskmodel/UploadSupportPackageRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    rapidjson::Document document;
    if (ZT::parseJsonDocument(document, text).IsError() || !document.IsObject()) {
        return 0;
    }
    json::Object object;
    try {
        ZT::rapidToCajun(document, object);
    } catch (const json::Exception&) {
        return 0;  // a name given twice: the service refuses such text before any model
    }

    // No try here: an exception out of a reader is a finding.
    ZT::DeploymentRequest deployment;
    if (!deployment.initWithJsonObject(object) || !deployment.initWithJsonObject(object)) {
        std::abort();  // always usable
    }
    ZT::UninstallRequest uninstall;
    const bool uninstallAccepted = uninstall.initWithJsonObject(object);
    if (uninstallAccepted && uninstall.getIdentifier().empty()) {
        std::abort();
    }
    ZT::UploadSupportPackageRequest upload;
    const bool uploadAccepted = upload.initWithJsonObject(object);
    if (uploadAccepted && (upload.getMachineUser().empty() || upload.getPathToPackage().empty())) {
        std::abort();
    }
    return 0;
}
