/*
 * Carries a sign-in body to and from JSON under the same four member names, so that what one side
 * writes the other can read.
 */
#include "service/accounts/QVUserLoginRequest.h"

#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"

namespace Plenora {

bool QVUserLoginRequest::populateJsonObject(json::Object& object) const {
    object["grantType"] = json::String(grantType);
    object["password"] = json::String(password);
    object["replacesExistingLogin"] = json::Boolean(replacesExistingLogin);
    object["username"] = json::String(username);
    return true;
}

bool QVUserLoginRequest::initWithJsonObject(const json::Object& object) {
    // The results are ignored, so a missing username or password goes unnoticed here; a caller
    // that needs them has to test the fields.
    GetJsonType<json::String, std::string>("grantType", grantType, object);
    GetJsonType<json::String, std::string>("password", password, object);
    GetJsonType<json::Boolean, bool>("replacesExistingLogin", replacesExistingLogin, object);
    GetJsonType<json::String, std::string>("username", username, object);
    return true;
}

}  // namespace Plenora
