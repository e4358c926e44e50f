/*
 * Converts an upload line to and from a JSON object tree. Each level fills an object that its
 * caller stores under its own key, from the payload through the event to the parameters; reading
 * takes the same path back. Reading is lenient: the methods return true even when members are
 * missing or of another type, so true does not prove a complete event.
 */
#include "service/analytics/QvAnalyticsPayload.h"

#include "foundation/json/GetJsonType.h"

namespace Plenora {

bool QvAnalyticsPayload::Event::Params::populateJsonObject(json::Object& object) const {
    for (const auto& item : items) {
        object[item.first] = json::String(item.second);
    }
    return true;
}

// Appends to `items` without clearing it, so reading into a used record keeps the earlier entries.
// Members that are not strings are skipped.
bool QvAnalyticsPayload::Event::Params::initWithJsonObject(const json::Object& object) {
    for (const json::Object::Member& member : object) {
        std::string value;
        if (GetJsonType<json::String, std::string>(value, member.element)) {
            items.emplace_back(member.name, value);
        }
    }
    return true;
}

bool QvAnalyticsPayload::Event::populateJsonObject(json::Object& object) const {
    object["name"] = json::String(name);
    json::Object members;
    params.populateJsonObject(members);
    object["params"] = members;
    object["sessionId"] = json::String(sessionId);
    // JSON numbers are doubles here, which hold whole numbers exactly up to 2^53, far above
    // present times in seconds.
    object["timeStamp"] = json::Number(static_cast<double>(timeStamp));
    return true;
}

bool QvAnalyticsPayload::Event::initWithJsonObject(const json::Object& object) {
    GetJsonType<json::String, std::string>("name", name, object);
    GetJsonType<json::String, std::string>("sessionId", sessionId, object);
    GetJsonType<json::Number, int64_t>("timeStamp", timeStamp, object);
    json::Object members;
    if (GetJsonType<json::Object, json::Object>("params", members, object)) {
        params.initWithJsonObject(members);
    }
    return true;
}

bool QvAnalyticsPayload::populateJsonObject(json::Object& object) const {
    json::Object inner;
    event.populateJsonObject(inner);
    object["event"] = inner;
    return true;
}

bool QvAnalyticsPayload::initWithJsonObject(const json::Object& object) {
    json::Object inner;
    if (GetJsonType<json::Object, json::Object>("event", inner, object)) {
        event.initWithJsonObject(inner);
    }
    return true;
}

}  // namespace Plenora
