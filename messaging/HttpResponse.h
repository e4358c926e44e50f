#pragma once

#include <cstdint>
#include <string>

#include "foundation/RefPtr.h"

namespace ZT {

class HttpRequest;

// The outcome of one request. statusCode is the server's status when one arrived; otherwise the
// client's own code: 0 for a query without a response, 408 when offline or when a transfer broke
// off after a successful status (cancellation included), 500 for a download without a response
// or whose file could not be put in place.
struct HttpResponse {
    HttpResponse();
    HttpResponse(const HttpResponse& other);
    HttpResponse& operator=(const HttpResponse& other);
    ~HttpResponse();

    int64_t statusCode;
    std::string body;   // the received bytes as they came (queries only)
    std::string error;  // the transport's or the file step's description; empty when none
    bool offline;       // the failure was a missing network connection
    RefPtr<HttpRequest> request;
};

}  // namespace ZT
