/*
 * Pairs a type name with a JSON context for each kind of support-package failure: every factory
 * starts from a context holding the reason, and the upload error adds the HTTP code before the
 * private constructor supplies the domain.
 */
#include "service/tasks/TesselSupportPackageError.h"

#include "foundation/json/Elements.h"

namespace ZT {

namespace {

json::Object reasonContext(const std::string& reason) {
    json::Object context;
    context["reason"] = json::String(reason);
    return context;
}

}  // namespace

TesselSupportPackageError TesselSupportPackageError::invalidRequest(const std::string& reason) {
    return TesselSupportPackageError("invalidRequest", reasonContext(reason));
}

TesselSupportPackageError TesselSupportPackageError::userSessionError(const std::string& reason) {
    return TesselSupportPackageError("userSessionError", reasonContext(reason));
}

TesselSupportPackageError TesselSupportPackageError::uploadError(const std::string& reason,
                                                                 int64_t httpErrorCode) {
    json::Object context = reasonContext(reason);
    // The number is stored as a double, which is exact for whole numbers up to 2^53.
    context["httpErrorCode"] = json::Number(static_cast<double>(httpErrorCode));
    return TesselSupportPackageError("uploadError", context);
}

}  // namespace ZT
