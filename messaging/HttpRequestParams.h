#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"

namespace ZT {

class HttpRequestAuth;

// The value of an Authorization header. `extra` travels with it but is never sent.
struct HttpAuthorization {
    std::string bearerToken;
    std::string basicCredentials;
    std::string extra;

    bool isSet() const;
    // "Basic <credentials>", "Bearer <token>", or both joined by "," without spaces; empty when
    // neither is set.
    std::string getHeaderValue() const;
};

HttpAuthorization MakeAuth(const std::string& bearerToken, const std::string& basicCredentials);

// Limits every request carries, so that a silent server cannot hold a request for ever.
constexpr long kHttpDefaultConnectTimeoutSeconds = 30;
// A transfer slower than this many bytes per second for kHttpDefaultLowSpeedTimeSeconds ends.
constexpr long kHttpDefaultLowSpeedLimitBytesPerSecond = 1;
constexpr long kHttpDefaultLowSpeedTimeSeconds = 60;

// What one request sends; copied into each request.
class HttpRequestParams {
  public:
    HttpRequestParams(const std::string& url = std::string(), const std::string& method = "get");
    // Out of line: the handles they copy and release point at types declared here only.
    HttpRequestParams(const HttpRequestParams& other);
    HttpRequestParams& operator=(const HttpRequestParams& other);
    ~HttpRequestParams();

    // Stores the method in lower case, as the programs pass it ("post").
    void setMethod(const std::string& method);

    std::string url;
    std::string body;  // bytes; sent when not empty
    std::string userAgent;
    std::string method;
    std::string destinationPath;  // the file DownloadFile creates; it must not exist yet
    std::string contentType;
    std::map<std::string, std::string> headers;  // set in key order; a later name replaces
    // Shared with the caller: true cancels the transfer (set it with SetHttpCancelFlag).
    RefPtr<bool> cancelFlag;
    HttpAuthorization authorization;
    RefPtr<HttpRequestAuth> authProvider;
    // Downloads: (fraction, bytes written, bytes expected or -1 when unknown), on the queue.
    // Reports come once per mebibyte or so, and once more at the end of a complete answer.
    std::function<void(double, int64_t, int64_t)> progressCallback;
    // Downloads: every byte of a 2xx answer's body, in order, just before it goes into the file
    // (on the queue), so a caller can digest the file without reading it again.
    std::function<void(const char*, size_t)> bodyObserver;

    // A PEM file of the authorities to trust in place of the system's (a test authority, a
    // private deployment); empty: the system store. Verification is never switched off.
    std::string caFile;
    long connectTimeoutSeconds;
    long lowSpeedLimitBytesPerSecond;
    long lowSpeedTimeSeconds;
    // Queries: a body longer than this ends the transfer as failed, with an error that names the
    // limit, so an outside server cannot make the client hold an answer of any size. 0: none.
    int64_t maxResponseBytes;
    // When not empty, the request and every redirect it follows go only to these origins
    // ("scheme://host:port", HttpRequestRules::originOf): a connection elsewhere ends the
    // transfer before anything is sent there.
    std::vector<std::string> allowedOrigins;
};

// Sets a shared cancel flag; safe while the queue's thread reads it.
void SetHttpCancelFlag(const RefPtr<bool>& flag, bool value = true);
bool ReadHttpCancelFlag(const RefPtr<bool>& flag);

// The process-wide User-Agent text that new parameters start with.
class HttpRequestsUserAgent {
  public:
    static std::string& getInstance();
};

// The process-wide CA file that new parameters start with; empty: the system store.
class HttpRequestsCaFile {
  public:
    static std::string& getInstance();
};

}  // namespace ZT
