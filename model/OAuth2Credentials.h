#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/Deserializable.h"

namespace ZT {

// One OAuth2 token set, as a token response carries it.
class OAuth2Credentials : public Deserializable {
  public:
    // The lifetime taken when a response gives none (OAuth2 makes "expires_in" optional), so
    // that a token set without it is not taken for an expired one.
    static constexpr int64_t kDefaultLifetimeSeconds = 3600;

    // Reads "access_token", "refresh_token", "id_token", "token_type" (texts) and "expires_in"
    // (a number of seconds; the fraction is dropped, a value outside 64 bits is ignored). A
    // member that is absent or of another kind leaves its field empty. expiry becomes now
    // (TaskClock) plus the lifetime. Always true.
    bool initWithJsonObject(const json::Object& object) override;

    std::string access_token;
    std::string refresh_token;
    std::string id_token;
    std::string token_type;
    int64_t expires_in = 0;
    int64_t expiry = 0;  // seconds since the Unix epoch
};

}  // namespace ZT
