/*
 * Fills a token set from a parsed token response and turns the relative lifetime into an absolute
 * expiry time. The fields are cleared first, so a reused object keeps nothing of an earlier
 * response.
 */
#include "model/OAuth2Credentials.h"

#include <limits>

#include "foundation/TaskClock.h"
#include "foundation/json/GetJsonType.h"

namespace ZT {

bool OAuth2Credentials::initWithJsonObject(const json::Object& object) {
    access_token.clear();
    refresh_token.clear();
    id_token.clear();
    token_type.clear();
    expires_in = 0;
    GetJsonType<json::String, std::string>("access_token", access_token, object);
    GetJsonType<json::String, std::string>("refresh_token", refresh_token, object);
    GetJsonType<json::String, std::string>("id_token", id_token, object);
    GetJsonType<json::String, std::string>("token_type", token_type, object);
    const bool hasLifetime = GetJsonType<json::Number, int64_t>("expires_in", expires_in, object);
    // The default enters expiry only; expires_in stays 0. With now at 1000 and no lifetime given,
    // expiry is 4600.
    const int64_t lifetime = hasLifetime ? expires_in : kDefaultLifetimeSeconds;
    const int64_t now = TaskClock::current()->nowSeconds();
    // Saturates: a lifetime near the 64-bit limits must not wrap around.
    if (__builtin_add_overflow(now, lifetime, &expiry)) {
        // The sign of the lifetime gives the direction of the overflow.
        expiry = lifetime > 0 ? std::numeric_limits<int64_t>::max()
                              : std::numeric_limits<int64_t>::min();
    }
    return true;
}

}  // namespace ZT
