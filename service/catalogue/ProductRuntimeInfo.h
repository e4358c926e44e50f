#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/Serializable.h"
#include "model/Version.h"

namespace Plenora {

// One installation of one of the maker's applications, as a scanner found it on disk: which
// product, under which name and version, and where it lives. The installed-application sync
// turns these into product rows.
class ProductRuntimeInfo : public Serializable {
  public:
    // "identifier", "displayName", "version" (its short text), "installationPath", "notes";
    // always true.
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new ProductRuntimeInfo(*this); }

    std::string identifier;
    std::string displayName;
    ZT::Version version;
    std::string installationPath;  // an empty path makes the sync skip the record
    std::string notes;
    std::string details;  // the bundle's information dictionary as JSON text
    int32_t firstNumber = 0;
    int32_t secondNumber = 2;
    bool firstFlag = false;
    // Written as the product row's buildstamp.
    int64_t thirdNumber = 0;
    // The installation lacks a part it needs (the application's embedded renderer): its row is
    // registered with install state 3 instead of 1.
    bool secondFlag = false;
};

}  // namespace Plenora
