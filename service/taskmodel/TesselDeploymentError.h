#pragma once

#include <cstdint>
#include <string>

#include "model/TesselActivityError.h"

namespace ZT {

// Failures of a deployment task, in the domain "tessel.deployment".
class TesselDeploymentError : public TesselActivityError {
  public:
    static constexpr const char* kDomain = "tessel.deployment";

    TesselDeploymentError(const std::string& type, const json::Object& context);
    Serializable* clone() const override { return new TesselDeploymentError(*this); }

    // {"reason"}: the request cannot be carried out (a download path that cannot be made).
    static TesselDeploymentError invalidRequest(const std::string& reason);
    // {"reason", "pathToPackages"}: installer preparation found nothing usable.
    static TesselDeploymentError invalidStagingDir(const std::string& reason,
                                                   const std::string& pathToPackages);
    // {"reason", "pathToPackages", "ztdeployErr"}: the deploy engine's error code.
    static TesselDeploymentError ztdeployError(const std::string& reason,
                                               const std::string& pathToPackages,
                                               int64_t ztdeployErr);
    // A simulated failure of the caller's type with a fixed sample context.
    static TesselDeploymentError mockError(const std::string& type);
};

}  // namespace ZT
