/*
 * Reads and writes the listener registration's answer as a JSON object with two keys.
 */
#include "messaging/TesselAddEventStreamListener_Response.h"

#include "foundation/json/GetJsonType.h"

namespace ZT {

namespace {
const char kRequestIdKey[] = "eventStreamRequestId";
const char kUuidKey[] = "eventStreamUuid";
}  // namespace

bool TesselAddEventStreamListener_Response::initWithJsonObject(const json::Object& object) {
    // Cleared first, so an object filled a second time does not keep the earlier uuid when the new
    // answer has none.
    eventStreamUuid.clear();
    GetJsonType<json::String>(kUuidKey, eventStreamUuid, object);
    return GetJsonType<json::Number>(kRequestIdKey, eventStreamRequestId, object);
}

bool TesselAddEventStreamListener_Response::populateJsonObject(json::Object& object) const {
    object[kRequestIdKey] = json::Number(static_cast<double>(eventStreamRequestId));
    object[kUuidKey] = json::String(eventStreamUuid);
    return true;
}

}  // namespace ZT
