/*
 * Decides how a custom-scheme request is to be served without serving it: the Route names a file,
 * an API call, a body still to be fetched, or a failure code. Scheme, host and origin are checked
 * first, and only then is the content handler asked who serves the URL. API routes also require
 * that the view shows an app page.
 */
#include "sorrel/webkit/SxSchemeFrontEnd.h"

#include <cctype>
#include <cstring>

#include "foundation/Url.h"
#include "sorrel/api/SxApiRequest.h"
#include "sorrel/content/SxContentHandler.h"
#include "sorrel/content/SxPageForms.h"

namespace SX_2_3 {

namespace {

constexpr const char* kAppOrigin = "sxtp://localhost";
constexpr size_t kMaxPortDigits = 5;

SxSchemeFrontEnd::Route fail(int code) {
    SxSchemeFrontEnd::Route route;
    route.kind = SxSchemeFrontEnd::Route::kFail;
    route.failCode = code;
    return route;
}

}  // namespace

bool SxSchemeFrontEnd::IsAppOrigin(const std::string& text) {
    const size_t prefix = std::strlen(kAppOrigin);
    if (text.compare(0, prefix, kAppOrigin) != 0) {
        return false;
    }
    size_t at = prefix;
    if (at < text.size() && text[at] == ':') {
        size_t digits = 0;
        ++at;
        // The cast is needed because isdigit is undefined for negative char values.
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            ++at;
            ++digits;
        }
        if (digits == 0 || digits > kMaxPortDigits) {
            return false;
        }
    }
    return at == text.size() || text[at] == '/' || text[at] == '?' || text[at] == '#';
}

SxSchemeFrontEnd::Route SxSchemeFrontEnd::RouteRequest(const Request& request,
                                                       const SxContentHandler& content) {
    ZT::Url url(request.url);
    std::string scheme;
    url.getSchema(scheme);
    if (scheme != SxPageForms::kScheme) {
        return fail(kBadRequest);
    }
    // The text itself must name the host: the URL parser reads "sxtp:///x" as local too.
    if (!content.isLocalhostRequest(url) || !IsAppOrigin(request.url)) {
        return fail(kForbidden);
    }
    // The origin is checked only when the request has one; a request without it goes on.
    if (request.hasOrigin && !IsAppOrigin(request.origin)) {
        return fail(kForbidden);
    }
    Route route;
    switch (content.getCustomHandlerForRequest(url)) {
        case SxContentHandler::kContentHandler: {
            if (!content.getAutoServeContent()) {
                return fail(kNotImplemented);
            }
            const eContentRedirectType source =
                content.getAssetStreamSource(request.url, route.path);
            if (source == eRedirectToFolder) {
                route.kind = Route::kFile;
            } else if (source == eRedirectToApi) {
                // Unlike a file from the folder, content answered by the API needs an app page in
                // the view.
                if (!request.viewShowsAppPage) {
                    return fail(kForbidden);
                }
                route.kind = Route::kApi;
                route.requestType = SxApiRequest::eContentRequest;
            } else {
                return fail(kNotImplemented);
            }
            return route;
        }
        case SxContentHandler::kApiHandler: {
            if (!request.viewShowsAppPage) {
                return fail(kForbidden);
            }
            route.kind = Route::kApi;
            route.requestType = SxApiRequest::eApiRequest;
            // With a body at hand the URL is not searched. Without one, a cache-break key in the
            // URL turns the route into kFetchBody, and the key travels in route.cacheBreak.
            if (request.hasBody) {
                return route;
            }
            switch (SxPageForms::FindCacheBreak(request.url, route.cacheBreak)) {
                case SxPageForms::kBadCacheBreak:
                    return fail(kBadRequest);
                case SxPageForms::kCacheBreakKey:
                    route.kind = Route::kFetchBody;
                    return route;
                case SxPageForms::kNoCacheBreak:
                    return route;
            }
            // Reached only for a result outside the three cases above.
            return route;
        }
        default:
            return fail(kNotImplemented);
    }
}

}  // namespace SX_2_3
