/*
 * Translates product identifiers into the form used for the page, and lets an uninstall activity
 * give out the identifier of the request it holds. The translation is a free function, so it also
 * works without an activity.
 */
#include "app/services/DMUninstallActivityProgress.h"

#include <vector>

namespace ZT {

namespace {

// The non-empty parts between dots.
std::vector<std::string> identifierParts(const std::string& identifier) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The "<=" still ends the loop: after the last part, start becomes size + 1. For "a." the
    // second pass finds an empty part at 2, skips it and sets start to 3.
    while (start <= identifier.size()) {
        size_t dot = identifier.find('.', start);
        if (dot == std::string::npos) {
            dot = identifier.size();
        }
        if (dot > start) {
            parts.push_back(identifier.substr(start, dot - start));
        }
        start = dot + 1;
    }
    return parts;
}

}  // namespace

DMUninstallActivityProgress::DMUninstallActivityProgress(const RefPtr<DMUninstallRequest>& request,
                                                         const int64_t& taskId)
    : ZTATaskActivityProgress<UninstallTaskActivityProgress>(taskId, 0), _request(request) {}

DMUninstallActivityProgress::~DMUninstallActivityProgress() = default;

// "com.x.photo.v2" becomes "tarnby.products.photo.v2", and "org.x.photo" becomes
// "tarnby.suites.photo.release". The second part is dropped, so identifiers that differ only there
// give the same result. Other prefixes or part counts come back unchanged.
std::string pageContentIdentifier(const std::string& productIdentifier) {
    const std::vector<std::string> parts = identifierParts(productIdentifier);
    if (!parts.empty() && (parts[0] == "com" || parts[0] == "org")) {
        if (parts.size() == 4) {
            return "tarnby.products." + parts[2] + "." + parts[3];
        }
        if (parts.size() == 3) {
            return "tarnby.suites." + parts[2] + ".release";
        }
    }
    return productIdentifier;
}

// On false the caller's string is left as it was.
bool DMUninstallActivityProgress::getProductIdentifier(std::string& identifier) const {
    if (!_request) {
        return false;
    }
    identifier = _request->getIdentifier();
    return true;
}

std::string DMUninstallActivityProgress::contentIdentifier(
    const std::string& productIdentifier) const {
    return pageContentIdentifier(productIdentifier);
}

}  // namespace ZT
