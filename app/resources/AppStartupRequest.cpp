/*
 * Copies the two startup values out of a JSON object; an object with neither key is still
 * accepted.
 */
#include "app/resources/AppStartupRequest.h"

#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"

namespace ZT {

bool AppStartupRequest::initWithJsonObject(const json::Object& object) {
    GetJsonType<json::Boolean>("enableDebugLogging", enableDebugLogging, object);
    GetJsonType<json::String>("clientVersion", clientVersion, object);
    return true;
}

}  // namespace ZT
