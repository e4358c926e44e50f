#include "model/QVErrorResponse.h"

#include "foundation/json/GetJsonType.h"

namespace Plenora {

QVErrorResponse::QVErrorResponse(const std::string& domain, const std::string& identifier,
                                 const std::string& details, const std::string& context)
    : context(context), details(details), errorDomain(domain), identifier(identifier) {}

bool QVErrorResponse::populateJsonObject(json::Object& object) const {
    object["context"] = json::String(context);
    object["details"] = json::String(details);
    object["errorCode"] = json::Number(static_cast<double>(errorCode));
    object["errorDomain"] = json::String(errorDomain);
    object["identifier"] = json::String(identifier);
    object["overview"] = json::String(overview);
    return true;
}

bool QVErrorResponse::initWithJsonObject(const json::Object& object) {
    GetJsonType<json::String, std::string>("context", context, object);
    GetJsonType<json::String, std::string>("details", details, object);
    GetJsonType<json::Number, int64_t>("errorCode", errorCode, object);
    GetJsonType<json::String, std::string>("errorDomain", errorDomain, object);
    GetJsonType<json::String, std::string>("identifier", identifier, object);
    GetJsonType<json::String, std::string>("overview", overview, object);
    return true;
}

}  // namespace Plenora
