/*
 * Reads the legacy store's login answer from a JSON object into the fields of the response. The
 * three required members alone decide the result, while the agreement times, the account object
 * and the refresh token are optional. The verdict comes only after everything has been read, so a
 * refusal has to clear the tokens again.
 */
#include "service/accounts/TarnbyV2_AuthenticateResponse.h"

#include "foundation/json/GetJsonType.h"

namespace ZT {

bool TarnbyV2_AuthenticateResponse::initWithJsonObject(const json::Object& object) {
    // Each required lookup keeps its own flag, so a failed one does not stop the others from being
    // read.
    const bool hasType = GetJsonType<json::String, std::string>("token_type", tokenType, object);
    const bool hasAccess =
        GetJsonType<json::String, std::string>("access_token", accessToken, object);
    const bool hasExpiry = GetJsonType<json::Number, int64_t>("expires_at", expiresAt, object);
    GetJsonType<json::Number, int64_t>("agreements_accepted_at", agreementsAcceptedAt, object);
    GetJsonType<json::Number, int64_t>("agreements_revised_at", agreementsRevisedAt, object);
    const auto account = object.Find("account");
    if (account != object.End()) {
        const json::Object* values = json_lookup::elementAs<json::Object>(account->element);
        if (values == nullptr) {
            accountId.clear();
            accountFullName.clear();
            accountCompany.clear();
        } else {
            GetJsonType<json::String, std::string>("id", accountId, *values);
            GetJsonType<json::String, std::string>("fullname", accountFullName, *values);
            GetJsonType<json::String, std::string>("company", accountCompany, *values);
            GetJsonType<json::Boolean, bool>("is_legacy_subscriber", isLegacySubscriber, *values);
        }
    }
    GetJsonType<json::String, std::string>("refresh_token", refreshToken, object);
    if (hasType && hasAccess && hasExpiry) {
        return true;
    }
    // The agreement times and account fields stay as read after a refusal, so callers must go by
    // the return value.
    tokenType.clear();
    accessToken.clear();
    refreshToken.clear();
    expiresAt = 0;
    return false;
}

}  // namespace ZT
