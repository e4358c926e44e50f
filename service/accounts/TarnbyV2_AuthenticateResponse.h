#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/Deserializable.h"

namespace ZT {

// The legacy account store's answer to a login.
class TarnbyV2_AuthenticateResponse : public Deserializable {
  public:
    // "token_type", "access_token" (strings) and "expires_at" (a number within 64 bits,
    // truncated) are required; false, with the tokens cleared, when one is missing.
    bool initWithJsonObject(const json::Object& object) override;

    std::string tokenType;
    int64_t expiresAt = 0;  // seconds since the Unix epoch
    int64_t agreementsAcceptedAt = 0;
    int64_t agreementsRevisedAt = 0;
    std::string accessToken;
    std::string refreshToken;
    std::string accountId;
    std::string accountFullName;
    std::string accountCompany;
    bool isLegacySubscriber = false;
};

}  // namespace ZT
