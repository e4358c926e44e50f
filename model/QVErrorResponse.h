#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"

namespace Plenora {

// The error record of release look-ups and of the all-products API. Its JSON members, in order:
// "context", "details", "errorCode", "errorDomain", "identifier", "overview".
class QVErrorResponse : public Serializable, public Deserializable {
  public:
    static constexpr const char* kDefaultDomain = "General";
    static constexpr const char* kDefaultOverview = "An error has occurred.";

    QVErrorResponse() = default;
    QVErrorResponse(const std::string& domain, const std::string& identifier,
                    const std::string& details, const std::string& context);

    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new QVErrorResponse(*this); }
    // Reads each member present with its kind; others keep their values. True for any object.
    bool initWithJsonObject(const json::Object& object) override;

    std::string context;  // JSON text of an object naming what was asked
    std::string details;
    int64_t errorCode = 0;
    std::string errorDomain = kDefaultDomain;
    std::string identifier;
    std::string overview = kDefaultOverview;
};

}  // namespace Plenora
