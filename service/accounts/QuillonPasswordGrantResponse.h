#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"

namespace Plenora {

// The token reply of a password grant.
class QuillonPasswordGrantResponse : public Serializable, public Deserializable {
  public:
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new QuillonPasswordGrantResponse(*this); }
    // Members of another kind, or a lifetime outside 64 bits, leave their field; never false.
    bool initWithJsonObject(const json::Object& object) override;

    std::string accessToken;
    int64_t expiresIn = 0;
    std::string idToken;
    std::string refreshToken;
    std::string tokenType = "Bearer";
};

}  // namespace Plenora
