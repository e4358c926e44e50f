/*
 * Builds the failures that a deployment task reports. Each factory packs its details into a JSON
 * context and hands it, with a type string, to the constructor. The constructor adds the domain,
 * so a factory cannot pick a wrong one.
 */
#include "service/taskmodel/TesselDeploymentError.h"

namespace ZT {

TesselDeploymentError::TesselDeploymentError(const std::string& type, const json::Object& context)
    : TesselActivityError(type, kDomain, context) {}

TesselDeploymentError TesselDeploymentError::invalidRequest(const std::string& reason) {
    json::Object context;
    context["reason"] = json::String(reason);
    return TesselDeploymentError("invalidRequest", context);
}

TesselDeploymentError TesselDeploymentError::invalidStagingDir(const std::string& reason,
                                                               const std::string& pathToPackages) {
    json::Object context;
    context["reason"] = json::String(reason);
    context["pathToPackages"] = json::String(pathToPackages);
    return TesselDeploymentError("invalidStagingDir", context);
}

TesselDeploymentError TesselDeploymentError::ztdeployError(const std::string& reason,
                                                           const std::string& pathToPackages,
                                                           int64_t ztdeployErr) {
    json::Object context;
    context["reason"] = json::String(reason);
    context["pathToPackages"] = json::String(pathToPackages);
    // The number goes through a double, which holds integers exactly up to 2^53, far beyond any
    // 32-bit error code.
    context["ztdeployErr"] = json::Number(static_cast<double>(ztdeployErr));
    return TesselDeploymentError("ztdeployError", context);
}

// The type is taken unchecked, and the context has all three keys whatever it is: a simulated
// "invalidRequest" also carries "pathToPackages" and "ztdeployErr", which the real one lacks.
TesselDeploymentError TesselDeploymentError::mockError(const std::string& type) {
    json::Object context;
    context["reason"] = json::String("Some error reason");
    context["pathToPackages"] = json::String("/");
    context["ztdeployErr"] = json::Number(2);
    return TesselDeploymentError(type, context);
}

}  // namespace ZT
