// The custom scheme's front end over arbitrary request URLs and Origin values: whatever it routes
// to the API came from the loopback host name with the application's Origin (or none), a body key
// it fetches is 1 to 20 digits, and a file it serves lies inside the content folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sorrel/content/SxContentHandler.h"
#include "sorrel/webkit/SxSchemeFrontEnd.h"

namespace {

constexpr const char* kFolder = "/srv/content";

void checkRoute(bool condition) {
    if (!condition) {
        std::abort();
    }
}

SX_2_3::SxContentHandler& handler() {
    static SX_2_3::SxContentHandler* content = [] {
        auto* made = new SX_2_3::SxContentHandler();
        made->setAutoServeContent(true);
        made->setContentSubpathRedirect("", kFolder, SX_2_3::eRedirectToFolder);
        made->setContentSubpathRedirect("fonts", "fonts", SX_2_3::eRedirectToApi);
        return made;
    }();
    return *content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // First byte: flags; then the URL, a NUL, and the Origin when present.
    const uint8_t flags = data[0];
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    SX_2_3::SxSchemeFrontEnd::Request request;
    const size_t nul = rest.find('\0');
    request.url = rest.substr(0, nul);
    request.hasOrigin = nul != std::string::npos;
    if (request.hasOrigin) {
        request.origin = rest.substr(nul + 1);
    }
    request.hasBody = (flags & 1) != 0;
    request.viewShowsAppPage = (flags & 2) != 0;
    if ((flags & 4) != 0) {
        request.url = "sxtp://localhost:8000/" + request.url;
    }

    const auto route = SX_2_3::SxSchemeFrontEnd::RouteRequest(request, handler());
    using Route = SX_2_3::SxSchemeFrontEnd::Route;
    if (route.kind == Route::kFail) {
        return 0;
    }
    checkRoute(request.url.rfind("sxtp://localhost", 0) == 0);
    checkRoute(!request.hasOrigin || SX_2_3::SxSchemeFrontEnd::IsAppOrigin(request.origin));
    if (route.kind == Route::kFetchBody) {
        checkRoute(!request.hasBody);
        checkRoute(!route.cacheBreak.empty() && route.cacheBreak.size() <= 20);
        checkRoute(route.cacheBreak.find_first_not_of("0123456789") == std::string::npos);
    }
    if (route.kind == Route::kApi || route.kind == Route::kFetchBody) {
        checkRoute(request.viewShowsAppPage);
    }
    if (route.kind == Route::kFile) {
        const std::string prefix = std::string(kFolder) + "/";
        checkRoute(route.path.rfind(prefix, 0) == 0 || route.path == kFolder);
        checkRoute(route.path.find("/../") == std::string::npos);
    }
    return 0;
}
