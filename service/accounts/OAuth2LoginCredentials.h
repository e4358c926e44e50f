#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/Deserializable.h"

namespace ZT {

// The tokens of an authorisation-code sign-in as the desktop application hands them over.
class OAuth2LoginCredentials : public Deserializable {
  public:
    // "access_token", "refresh_token" and "service_name" are required strings; "expiry_time"
    // is read only from a string that is a whole decimal number within 64 bits;
    // "use_veltro_scheme" is an optional boolean. False when a required string is missing.
    bool initWithJsonObject(const json::Object& object) override;

    std::string accessToken;
    std::string refreshToken;
    int64_t expiryTime = 0;  // seconds since the Unix epoch
    std::string serviceName;
    bool useVeltroScheme = false;
};

}  // namespace ZT
