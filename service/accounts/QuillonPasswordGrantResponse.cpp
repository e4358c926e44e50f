/*
 * Maps the token reply of a password grant to and from JSON, with the same five member names in
 * both directions.
 */
#include "service/accounts/QuillonPasswordGrantResponse.h"

#include "foundation/json/GetJsonType.h"

namespace Plenora {

bool QuillonPasswordGrantResponse::populateJsonObject(json::Object& object) const {
    object["access_token"] = json::String(accessToken);
    // A double holds whole numbers exactly up to 2^53, far above any usual token lifetime.
    object["expires_in"] = json::Number(static_cast<double>(expiresIn));
    object["id_token"] = json::String(idToken);
    object["refresh_token"] = json::String(refreshToken);
    object["token_type"] = json::String(tokenType);
    return true;
}

bool QuillonPasswordGrantResponse::initWithJsonObject(const json::Object& object) {
    // No member is required: a reply without "access_token" still returns true, so success has to
    // be judged from the field.
    GetJsonType<json::String, std::string>("access_token", accessToken, object);
    GetJsonType<json::Number, int64_t>("expires_in", expiresIn, object);
    GetJsonType<json::String, std::string>("id_token", idToken, object);
    GetJsonType<json::String, std::string>("refresh_token", refreshToken, object);
    GetJsonType<json::String, std::string>("token_type", tokenType, object);
    return true;
}

}  // namespace Plenora
