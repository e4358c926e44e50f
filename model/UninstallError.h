#pragma once

#include <string>

#include "model/TesselActivityError.h"

namespace ZT {

// The failures of an uninstall, in the domain "tessel.uninstall".
class UninstallError : public TesselActivityError {
  public:
    static constexpr const char* kDomain = "tessel.uninstall";

    UninstallError(const std::string& type, const json::Object& context);
    Serializable* clone() const override { return new UninstallError(*this); }

    // {"reason": reason}
    static UninstallError invalidRequest(const std::string& reason);
    // The product or suite is not in the catalogue.
    static UninstallError productNotFound();
    // Some file was not removed, or the suite record could not be updated.
    static UninstallError cantRemoveExistingProducts();
};

}  // namespace ZT
