/*
 * Converts the analytics records to JSON objects and back. Each populateJsonObject and its
 * initWithJsonObject form a pair that must agree on member names, and the reading half goes
 * through the small readers below, which drop their success flag. Since reading reports no
 * problem, checkParameters is the separate strict test for a caller that has to refuse a malformed
 * event.
 */
#include "model/AnalyticsRecords.h"

#include "foundation/json/GetJsonType.h"

namespace Plenora {

namespace {

// Lenient readers: the field keeps its value unless the member has the right kind and fits.
void readText(const json::Object& object, const char* name, std::string& field) {
    GetJsonType<json::String, std::string>(name, field, object);
}
void readInteger(const json::Object& object, const char* name, int64_t& field) {
    GetJsonType<json::Number, int64_t>(name, field, object);
}
void readBoolean(const json::Object& object, const char* name, bool& field) {
    GetJsonType<json::Boolean, bool>(name, field, object);
}

// A JSON number is a double, so integers are exact only up to 2^53: 9007199254740993 would be
// written as 9007199254740992.
json::Number number(int64_t value) {
    return json::Number(static_cast<double>(value));
}

}  // namespace

// A name changed here but not in initWithJsonObject raises no error; the field just stays at its
// default after a round trip.
bool QvAnalyticsSession::populateJsonObject(json::Object& object) const {
    object["buildDescription"] = json::String(buildDescription);
    object["buildType"] = json::String(buildType);
    object["hostSignature"] = json::String(hostSignature);
    object["machineUser"] = json::String(machineUser);
    object["productId"] = json::String(productId);
    object["productLocale"] = json::String(productLocale);
    object["versionBug"] = number(versionBug);
    object["versionBuild"] = number(versionBuild);
    object["versionMajor"] = number(versionMajor);
    object["versionMinor"] = number(versionMinor);
    return true;
}

// Members that are absent do not reset anything, so reading into a used object keeps its earlier
// values for them.
bool QvAnalyticsSession::initWithJsonObject(const json::Object& object) {
    readText(object, "buildDescription", buildDescription);
    readText(object, "buildType", buildType);
    readText(object, "hostSignature", hostSignature);
    readText(object, "machineUser", machineUser);
    readText(object, "productId", productId);
    readText(object, "productLocale", productLocale);
    readInteger(object, "versionBug", versionBug);
    readInteger(object, "versionBuild", versionBuild);
    readInteger(object, "versionMajor", versionMajor);
    readInteger(object, "versionMinor", versionMinor);
    return true;
}

bool QvAnalyticsSessionEnd::populateJsonObject(json::Object& object) const {
    object["pellixFeaturesUsed"] = number(pellixFeaturesUsed);
    object["isPellix"] = json::Boolean(isPellix);
    object["leaveSessionOpen"] = json::Boolean(leaveSessionOpen);
    object["sessionId"] = json::String(sessionId);
    return true;
}

bool QvAnalyticsSessionEnd::initWithJsonObject(const json::Object& object) {
    readInteger(object, "pellixFeaturesUsed", pellixFeaturesUsed);
    readBoolean(object, "isPellix", isPellix);
    readBoolean(object, "leaveSessionOpen", leaveSessionOpen);
    readText(object, "sessionId", sessionId);
    return true;
}

bool QvoAnalyticsEvent::populateJsonObject(json::Object& object) const {
    object["eventName"] = json::String(eventName);
    json::Array items;
    // Parameters are written as an array of pairs and not as one object, which keeps their order
    // and lets the same key occur twice.
    for (const ParametersItem& item : parameters) {
        json::Object member;
        member["key"] = json::String(item.key);
        member["value"] = json::String(item.value);
        items.Insert(member);
    }
    object["parameters"] = items;
    object["sessionId"] = json::String(sessionId);
    return true;
}

bool QvoAnalyticsEvent::initWithJsonObject(const json::Object& object) {
    readText(object, "eventName", eventName);
    readText(object, "sessionId", sessionId);
    json::Array items;
    // When "parameters" is missing or not an array the list is left alone and the call still
    // succeeds.
    if (GetJsonType<json::Array, json::Array>("parameters", items, object)) {
        for (const json::UnknownElement& element : items) {
            ParametersItem item;
            json::Object member;
            if (GetJsonType<json::Object, json::Object>(member, element)) {
                readText(member, "key", item.key);
                readText(member, "value", item.value);
            }
            // Runs for each element, object or not. [{"key":"a","value":"1"},5] adds the item
            // "a"/"1" and then an empty one. Items are appended to what the event already holds,
            // so read into a fresh event.
            parameters.push_back(std::move(item));
        }
    }
    return true;
}

// Works by letting the JSON library throw on a wrong kind. Only the kinds are tested: [{}] passes
// although it has neither "key" nor "value", while [{},5] fails at its second element. error is
// written only on failure.
bool QvoAnalyticsEvent::checkParameters(const json::Object& object, std::string& error) {
    const json::Object::const_iterator member = object.Find("parameters");
    if (member == object.end()) {
        return true;
    }
    try {
        const json::Array& items = member->element;
        for (const json::UnknownElement& item : items) {
            // The cast is made only for the exception it may throw; its result is not needed.
            static_cast<void>(static_cast<const json::Object&>(item));
        }
        return true;
    } catch (const json::Exception& cast) {
        error = cast.what();
        return false;
    }
}

bool QvAnalyticsResponse::populateJsonObject(json::Object& object) const {
    object["sessionId"] = json::String(sessionId);
    object["statusCode"] = number(statusCode);
    object["statusDescription"] = json::String(statusDescription);
    return true;
}

bool QvAnalyticsResponse::initWithJsonObject(const json::Object& object) {
    readText(object, "sessionId", sessionId);
    readInteger(object, "statusCode", statusCode);
    readText(object, "statusDescription", statusDescription);
    return true;
}

}  // namespace Plenora
