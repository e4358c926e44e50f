/*
 * Ties an uninstall task's activity to the request that started it, and supplies the product
 * identifier in the two forms the base class asks for: as the client wrote it, and normalized.
 */
#include "service/taskmodel/UninstallActivityProgress.h"

#include "model/ProductIdentifier.h"
#include "service/taskmodel/UninstallRequest.h"

namespace ZT {

UninstallActivityProgress::UninstallActivityProgress(const RefPtr<UninstallRequest>& request,
                                                     const int64_t& taskId,
                                                     int64_t eventStreamRequestId)
    : TesselStreamTask<UninstallTaskActivityProgress>(taskId, eventStreamRequestId),
      _request(request) {}

UninstallActivityProgress::~UninstallActivityProgress() = default;

bool UninstallActivityProgress::getProductIdentifier(std::string& identifier) const {
    // Without a request there is no product to name; the caller's string stays untouched, so only
    // the result tells.
    if (!_request) {
        return false;
    }
    identifier = _request->getIdentifier();
    return true;
}

std::string UninstallActivityProgress::contentIdentifier(
    const std::string& productIdentifier) const {
    return normalizeProductIdentifier(productIdentifier);
}

}  // namespace ZT
