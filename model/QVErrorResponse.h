#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"

namespace Plenora {

// An error that travels as JSON text, for example as the text of a rejected promise:
// {"context", "details", "errorCode", "errorDomain", "identifier", "overview"}.
class QVErrorResponse : public Serializable, public Deserializable {
  public:
    QVErrorResponse() = default;
    QVErrorResponse(const std::string& domain, const std::string& identifierText,
                    const std::string& overviewText)
        : errorDomain(domain), identifier(identifierText), overview(overviewText) {}

    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new QVErrorResponse(*this); }
    // Sets each field whose member is present with its kind; "errorCode" is a number, truncated.
    bool initWithJsonObject(const json::Object& object) override;

    std::string context;
    std::string details;
    int64_t errorCode = 0;
    std::string errorDomain = "General";
    std::string identifier;
    std::string overview = "An error has occurred.";
};

}  // namespace Plenora
