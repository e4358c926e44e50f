/*
 * Builds the profile reply from an account and converts it to and from JSON. setAccount fills in
 * the account's part, splitting the full name with nameParts; populateJsonObject writes the
 * members, and initWithJsonObject reads the same names back.
 */
#include "service/accounts/QVUserProfileResponse.h"

#include <vector>

#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "model/UserAccount.h"

namespace Plenora {

namespace {

// The pieces of a name between runs of blanks; a leading blank gives an empty first piece, so
// that the name then counts as a last name.
std::vector<std::string> nameParts(const std::string& fullName) {
    // Starting with one empty piece means the result is never empty, so front() in setAccount is
    // valid even for an empty name.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < fullName.size(); ++i) {
        if (fullName[i] != ' ') {
            parts.back() += fullName[i];
        } else if (i + 1 < fullName.size() && fullName[i + 1] != ' ') {
            // A new piece opens only at the last blank of a run that has text after it, so
            // trailing blanks add nothing: "Ann  Lee " gives "Ann" and "Lee", and " Lee" gives ""
            // and "Lee".
            parts.emplace_back();
        }
    }
    return parts;
}

}  // namespace

void QVUserProfileResponse::setAccount(const ZTL::UserAccount& account) {
    email = account.email;
    username = account.email;
    uuid = account.cid;
    token = account.serverToken;
    const std::vector<std::string> parts = nameParts(account.fullname);
    firstname = parts.front();
    // The loop below appends, so without this a second call would extend the earlier last name.
    // "Ann van Lee" gives "van Lee".
    lastname.clear();
    for (size_t i = 1; i < parts.size(); ++i) {
        lastname += (i > 1 ? " " : "") + parts[i];
    }
}

bool QVUserProfileResponse::populateJsonObject(json::Object& object) const {
    object["analyticsOptIn"] = json::Boolean(analyticsOptIn);
    object["domain"] = json::String(domain);
    object["email"] = json::String(email);
    object["firstname"] = json::String(firstname);
    object["lastname"] = json::String(lastname);
    object["organization"] = json::String(organization);
    object["token"] = json::String(token);
    object["userTrialCommConsent"] = json::Boolean(userTrialCommConsent);
    object["username"] = json::String(username);
    object["uuid"] = json::String(uuid);
    return true;
}

bool QVUserProfileResponse::initWithJsonObject(const json::Object& object) {
    // Absent members leave their fields untouched, so an object that is read into twice can mix
    // values of both reads.
    GetJsonType<json::Boolean, bool>("analyticsOptIn", analyticsOptIn, object);
    GetJsonType<json::String, std::string>("domain", domain, object);
    GetJsonType<json::String, std::string>("email", email, object);
    GetJsonType<json::String, std::string>("firstname", firstname, object);
    GetJsonType<json::String, std::string>("lastname", lastname, object);
    GetJsonType<json::String, std::string>("organization", organization, object);
    GetJsonType<json::String, std::string>("token", token, object);
    GetJsonType<json::Boolean, bool>("userTrialCommConsent", userTrialCommConsent, object);
    GetJsonType<json::String, std::string>("username", username, object);
    GetJsonType<json::String, std::string>("uuid", uuid, object);
    return true;
}

}  // namespace Plenora
