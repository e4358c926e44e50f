#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "foundation/RefPtr.h"
#include "service/host/HttpServerRequest.h"

namespace ZT {

// Turns the bytes of one HTTP request, fed as they arrive, into an HttpServerRequest (http-parser
// underneath). A header sent twice keeps its last value; headers named "zt." (any case) are
// the transports' own and are never taken from the wire. The request's URL is left to the
// caller, which knows the server's base URL: getTarget is the request target as received.
class HttpRequestParser {
  public:
    enum class State {
        kNeedMore,  // feed more bytes
        kComplete,  // takeRequest; bytes after the request are ignored
        kInvalid,   // not HTTP: the connection ends without a reply
        kTooLarge,  // the body is longer than the limit (announced or sent)
    };

    explicit HttpRequestParser(size_t maxBodyBytes);
    ~HttpRequestParser();
    HttpRequestParser(const HttpRequestParser&) = delete;
    HttpRequestParser& operator=(const HttpRequestParser&) = delete;

    // Feeding after the state has left kNeedMore changes nothing.
    State feed(const char* data, size_t length);
    State getState() const;

    const std::string& getTarget() const;
    // The finished request (empty before kComplete and after the first call).
    RefPtr<HttpServerRequest> takeRequest();

  private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace ZT
