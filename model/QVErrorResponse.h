#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"

namespace Plenora {

// The error body of the "/qvo/v1" resources and of the product and account look-ups:
// {"context", "details", "errorCode", "errorDomain", "identifier", "overview"}, in this order.
// Errors of this kind also travel as the JSON text of the record (a promise's rejection text).
class QVErrorResponse : public Serializable, public Deserializable {
  public:
    static constexpr const char* kDefaultDomain = "General";
    static constexpr const char* kDefaultOverview = "An error has occurred.";

    QVErrorResponse() = default;
    QVErrorResponse(const std::string& errorDomain, const std::string& identifier,
                    const std::string& overview);

    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new QVErrorResponse(*this); }
    // Sets each field whose member is present with its type and leaves the others; "errorCode"
    // is truncated to an integer (a number outside the 64-bit range is left out).
    bool initWithJsonObject(const json::Object& object) override;

    std::string context;
    std::string details;
    int64_t errorCode = 0;
    std::string errorDomain = kDefaultDomain;
    std::string identifier;
    std::string overview = kDefaultOverview;
};

}  // namespace Plenora
