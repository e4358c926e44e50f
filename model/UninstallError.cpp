/*
 * Builds uninstall failures by pairing a kind's text and context with the fixed uninstall domain.
 */
#include "model/UninstallError.h"

namespace ZT {

// The base takes the type before the domain; both are texts, so swapping them would still compile.
UninstallError::UninstallError(const std::string& type, const json::Object& context)
    : TesselActivityError(type, kDomain, context) {}

UninstallError UninstallError::invalidRequest(const std::string& reason) {
    json::Object context;
    context["reason"] = json::String(reason);
    return UninstallError("invalidRequest", context);
}

UninstallError UninstallError::productNotFound() {
    return UninstallError("productNotFound", json::Object());
}

UninstallError UninstallError::cantRemoveExistingProducts() {
    return UninstallError("cantRemoveExistingProducts", json::Object());
}

}  // namespace ZT
