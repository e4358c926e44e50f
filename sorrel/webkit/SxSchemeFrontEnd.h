#pragma once

#include <string>

namespace SX_2_3 {

class SxContentHandler;

// What to do with one request of the page on the custom scheme, decided from the request alone:
// fail it with an HTTP status, answer it from a file, pass it to the bridge API, or first fetch
// its body from the page's script. Pure, so that it can be tested and fuzzed without a web view.
class SxSchemeFrontEnd {
  public:
    static constexpr int kBadRequest = 400;
    static constexpr int kForbidden = 403;
    static constexpr int kNotFound = 404;
    static constexpr int kInternalError = 500;
    static constexpr int kNotImplemented = 501;

    struct Route {
        enum Kind { kFail, kFile, kApi, kFetchBody };
        Kind kind = kFail;
        int failCode = kNotImplemented;
        std::string path;         // the file, or the API path of a content request
        int32_t requestType = 0;  // SxApiRequest::ReqType of an API route
        std::string cacheBreak;   // the key whose body the page keeps, 1 to 20 digits
    };

    struct Request {
        std::string url;
        bool hasBody = false;
        bool hasOrigin = false;
        std::string origin;
        // Whether the view shows a page of the application's origin right now.
        bool viewShowsAppPage = false;
    };

    // Only the loopback host name passes (403), and only an Origin of the application's (403).
    // API calls are served only while the view shows one of its own pages (403). "cacheBreak"
    // goes into a script, so anything but 1 to 20 digits is refused (400).
    static Route RouteRequest(const Request& request, const SxContentHandler& content);

    // "sxtp://localhost", optionally with a port, then nothing or a path, query or fragment.
    static bool IsAppOrigin(const std::string& urlOrOrigin);
};

}  // namespace SX_2_3
