#pragma once

#include <string>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"

namespace ZTL {
class UserAccount;
}

namespace Plenora {

// The profile of the signed-in account that "/qvo/v1/user" gives to the programs of its machine
// user. "token" is the identity service's access token: those programs call the maker's services
// with it.
class QVUserProfileResponse : public Serializable, public Deserializable {
  public:
    // The account's part of the profile: e-mail (also as "username"), id, token, and the full
    // name split at runs of blanks into "firstname" (the first piece) and "lastname" (the
    // others, joined by one blank). "domain", "organization" and the flags stay as they are.
    void setAccount(const ZTL::UserAccount& account);

    // All ten members, always.
    bool populateJsonObject(json::Object& object) const override;
    // A member that is absent or of another JSON type keeps its default; never false.
    bool initWithJsonObject(const json::Object& object) override;
    Serializable* clone() const override { return new QVUserProfileResponse(*this); }

    bool analyticsOptIn = false;
    std::string domain;
    std::string email;
    std::string firstname;
    std::string lastname;
    std::string organization;
    std::string token;
    bool userTrialCommConsent = false;
    std::string username;
    std::string uuid;
};

}  // namespace Plenora
