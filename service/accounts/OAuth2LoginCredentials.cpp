/*
 * Reads handed-over sign-in tokens from a JSON object, trying every member before it reports
 * whether the required strings were there.
 */
#include "service/accounts/OAuth2LoginCredentials.h"

#include "foundation/json/GetJsonType.h"
#include "model/Utils.h"

namespace ZT {

bool OAuth2LoginCredentials::initWithJsonObject(const json::Object& object) {
    const bool hasAccess = GetJsonType<json::String, std::string>("access_token", accessToken, object);
    const bool hasRefresh =
        GetJsonType<json::String, std::string>("refresh_token", refreshToken, object);
    std::string expiry;
    long long seconds = 0;
    if (GetJsonType<json::String, std::string>("expiry_time", expiry, object) &&
        ZTL::Utils::TryStringToNumber(expiry, seconds)) {
        // Text that is not a number keeps the earlier value and does not fail the read: on a new
        // object, "soon" leaves 0.
        expiryTime = seconds;
    }
    const bool hasService =
        GetJsonType<json::String, std::string>("service_name", serviceName, object);
    GetJsonType<json::Boolean, bool>("use_veltro_scheme", useVeltroScheme, object);
    return hasAccess && hasRefresh && hasService;
}

}  // namespace ZT
