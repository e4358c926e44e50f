/*
 * Turns the service description into a JSON object and back, and reads a client's log line request
 * from JSON. Reading is lenient: results of the single member reads are not checked and both
 * readers return true, so a caller cannot tell from the return value whether a member was there.
 */
#include "service/resources/qvo/QVServiceInfoResponse.h"

#include "foundation/json/GetJsonType.h"

namespace Plenora {

bool QVServiceInfoResponse::populateJsonObject(json::Object& object) const {
    object["apiVersion"] = json::String(apiVersion);
    object["appVersion"] = json::String(appVersion);
    object["buildDate"] = json::String(buildDate);
    object["dbSchemaVersion"] = json::String(dbSchemaVersion);
    object["isWebServiceEnabled"] = json::Boolean(isWebServiceEnabled);
    object["platform"] = json::String(platform);
    object["serviceVariation"] = json::String(serviceVariation);
    // JSON numbers are written from a double here, which holds whole numbers exactly up to 2^53,
    // far beyond an uptime in seconds.
    object["uptime"] = json::Number(static_cast<double>(uptime));
    object["webservicePort"] = json::Number(static_cast<double>(webservicePort));
    return true;
}

bool QVServiceInfoResponse::initWithJsonObject(const json::Object& object) {
    GetJsonType<json::String>("apiVersion", apiVersion, object);
    GetJsonType<json::String>("appVersion", appVersion, object);
    GetJsonType<json::String>("buildDate", buildDate, object);
    GetJsonType<json::String>("dbSchemaVersion", dbSchemaVersion, object);
    GetJsonType<json::Boolean>("isWebServiceEnabled", isWebServiceEnabled, object);
    GetJsonType<json::String>("platform", platform, object);
    GetJsonType<json::String>("serviceVariation", serviceVariation, object);
    GetJsonType<json::Number>("uptime", uptime, object);
    GetJsonType<json::Number>("webservicePort", webservicePort, object);
    return true;
}

// An empty object is accepted too and leaves the defaults, giving an "info" line from "External"
// with an empty message.
bool QVServiceLogRequest::initWithJsonObject(const json::Object& object) {
    GetJsonType<json::String>("componentName", componentName, object);
    GetJsonType<json::String>("logLevel", logLevel, object);
    GetJsonType<json::String>("message", message, object);
    GetJsonType<json::Boolean>("shouldEncrypt", shouldEncrypt, object);
    return true;
}

}  // namespace Plenora
