/*
 * Turns the access token request and its answer into JSON objects and back. Reading lays the
 * members found over the values an object already has, through readIfPresent for single members
 * and readPart for nested ones. Nothing is rolled back: when a later member throws, those read
 * before it keep their new values. Writing nests three parts, each built by its own
 * populateJsonObject.
 */
#include "service/host/QVAuthRequest.h"

#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"

namespace Plenora {

namespace {

// Takes the member when it is present with that kind; a missing member, or one of another kind
// (a process id sent as text), keeps the value as it was.
template <typename ElementT, typename OutT>
void readIfPresent(const json::Object& object, const char* name, OutT& out) {
    GetJsonType<ElementT, OutT>(name, out, object);
}

// A number member as a whole count, truncated. A number beyond the 64-bit range has no such
// count and is refused with the reader's error; another kind keeps the value.
void readIfPresent(const json::Object& object, const char* name, int64_t& out) {
    const auto member = object.Find(name);
    if (member == object.End()) {
        return;
    }
    const json::Number* number = ZT::json_lookup::elementAs<json::Number>(member->element);
    if (number == nullptr) {
        return;
    }
    const double value = number->Value();
    constexpr double kTwoPow63 = 9223372036854775808.0;
    // Written as a negation so that NaN, which fails both comparisons, is refused too. The upper
    // bound is excluded because 2 to the power of 63 is one more than int64_t holds, while its
    // negative still fits.
    if (!(value >= -kTwoPow63 && value < kTwoPow63)) {
        throw json::Exception("Number out of range");
    }
    // Only a value in range may be cast, as the language leaves the rest undefined; 12.9 becomes
    // 12 and -12.9 becomes -12.
    out = static_cast<int64_t>(value);
}

bool readPart(const json::Object& object, const char* name, Deserializable& part) {
    const auto member = object.Find(name);
    // A missing part counts as read and keeps its defaults, so false can come only from the part
    // itself.
    if (member == object.End()) {
        return true;
    }
    return part.initWithJsonObject(static_cast<const json::Object&>(member->element));
}

json::Object pair(const char* firstName, const std::string& first, const char* secondName,
                  const std::string& second) {
    json::Object object;
    object[firstName] = json::String(first);
    object[secondName] = json::String(second);
    return object;
}

}  // namespace

bool QVAuthRequest::Named::populateJsonObject(json::Object& object) const {
    // Replaces the whole object, so members it held before are gone; QVAuthRequest relies on this
    // when it reuses one object for its parts.
    object = pair("identifier", identifier, "version", version);
    return true;
}

bool QVAuthRequest::Named::initWithJsonObject(const json::Object& object) {
    readIfPresent<json::String>(object, "identifier", identifier);
    readIfPresent<json::String>(object, "version", version);
    return true;
}

bool QVAuthRequest::Xlink::populateJsonObject(json::Object& object) const {
    object = pair("computerName", computerName, "hardwareIdentifier", hardwareIdentifier);
    return true;
}

bool QVAuthRequest::Xlink::initWithJsonObject(const json::Object& object) {
    readIfPresent<json::String>(object, "computerName", computerName);
    readIfPresent<json::String>(object, "hardwareIdentifier", hardwareIdentifier);
    return true;
}

bool QVAuthRequest::populateJsonObject(json::Object& object) const {
    json::Object part;
    client.populateJsonObject(part);
    object["client"] = part;
    // Whole numbers are exact as a double up to 2 to the power of 53; 9007199254740993 would come
    // out as 9007199254740992.
    object["clientProcessId"] = json::Number(static_cast<double>(clientProcessId));
    object["enableAnalytics"] = json::Boolean(enableAnalytics);
    object["enableEventStream"] = json::Boolean(enableEventStream);
    object["machineUser"] = json::String(machineUser);
    parentHost.populateJsonObject(part);
    object["parentHost"] = part;
    xlink.populateJsonObject(part);
    object["xlink"] = part;
    return true;
}

bool QVAuthRequest::initWithJsonObject(const json::Object& object) {
    if (!readPart(object, "client", client)) {
        return false;
    }
    // Without a template argument the call can only mean the int64_t overload, which checks the
    // range.
    readIfPresent(object, "clientProcessId", clientProcessId);
    readIfPresent<json::Boolean>(object, "enableAnalytics", enableAnalytics);
    readIfPresent<json::Boolean>(object, "enableEventStream", enableEventStream);
    readIfPresent<json::String>(object, "machineUser", machineUser);
    return readPart(object, "parentHost", parentHost) && readPart(object, "xlink", xlink);
}

bool QVAuthResponse::populateJsonObject(json::Object& object) const {
    object["accessToken"] = json::String(accessToken);
    object["expiresAt"] = json::Number(static_cast<double>(expiresAt));
    object["machineUser"] = json::String(machineUser);
    return true;
}

bool QVAuthResponse::initWithJsonObject(const json::Object& object) {
    // True does not mean the members were there: without accessToken a new object keeps its empty
    // text.
    readIfPresent<json::String>(object, "accessToken", accessToken);
    readIfPresent(object, "expiresAt", expiresAt);
    readIfPresent<json::String>(object, "machineUser", machineUser);
    return true;
}

}  // namespace Plenora
