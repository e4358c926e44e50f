/*
 * Converts an error record to and from a JSON object, member by member. Writing puts out the six
 * members even when they are empty. Reading lays what the object supplies over the values already
 * held, so a reused record keeps its earlier values for the rest.
 */
#include "model/QVErrorResponse.h"

#include "foundation/json/GetJsonType.h"

namespace Plenora {

QVErrorResponse::QVErrorResponse(const std::string& errorDomain, const std::string& identifier,
                                 const std::string& overview)
    : errorDomain(errorDomain), identifier(identifier), overview(overview) {}

bool QVErrorResponse::populateJsonObject(json::Object& object) const {
    object["context"] = json::String(context);
    object["details"] = json::String(details);
    // JSON numbers are doubles here, so a code is exact only up to 2^53 in magnitude.
    object["errorCode"] = json::Number(static_cast<double>(errorCode));
    object["errorDomain"] = json::String(errorDomain);
    object["identifier"] = json::String(identifier);
    object["overview"] = json::String(overview);
    return true;
}

bool QVErrorResponse::initWithJsonObject(const json::Object& object) {
    GetJsonType<json::String>("context", context, object);
    GetJsonType<json::String>("details", details, object);
    GetJsonType<json::Number>("errorCode", errorCode, object);
    GetJsonType<json::String>("errorDomain", errorDomain, object);
    GetJsonType<json::String>("identifier", identifier, object);
    GetJsonType<json::String>("overview", overview, object);
    return true;
}

}  // namespace Plenora
