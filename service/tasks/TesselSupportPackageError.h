#pragma once

#include <cstdint>
#include <string>

#include "model/TesselActivityError.h"

namespace ZT {

// Why a support-package upload task failed, in the domain "tessel.support.package".
class TesselSupportPackageError : public TesselActivityError {
  public:
    static constexpr const char* kDomain = "tessel.support.package";

    Serializable* clone() const override { return new TesselSupportPackageError(*this); }

    // {"reason"}: the request cannot be used.
    static TesselSupportPackageError invalidRequest(const std::string& reason);
    // {"reason"}: no signed-in account for the machine user.
    static TesselSupportPackageError userSessionError(const std::string& reason);
    // {"reason", "httpErrorCode"}: the upload answered a code other than 0.
    static TesselSupportPackageError uploadError(const std::string& reason, int64_t httpErrorCode);

  private:
    TesselSupportPackageError(const std::string& type, const json::Object& context)
        : TesselActivityError(type, kDomain, context) {}
};

}  // namespace ZT
