#pragma once

#include <string>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"

namespace Plenora {

// The body of a sign-in at "/qvo/v1/user". Every sign-in there is a password grant, whatever
// "grantType" says; "grantType" and "replacesExistingLogin" are only carried.
class QVUserLoginRequest : public Serializable, public Deserializable {
  public:
    bool populateJsonObject(json::Object& object) const override;
    // A member that is absent or of another JSON type keeps its default; never false.
    bool initWithJsonObject(const json::Object& object) override;
    Serializable* clone() const override { return new QVUserLoginRequest(*this); }

    std::string grantType = "password";
    std::string password;
    bool replacesExistingLogin = false;
    std::string username;
};

}  // namespace Plenora
