#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ZT {

class HttpRequestParams;

// The client's own rules for building a request and judging its outcome, apart from the
// transport so that they can be checked case by case.
class HttpRequestRules {
  public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    // The header fields in the order they are set: Content-Type (when contentType is not
    // empty), Authorization (when the authorisation is set, even with an empty value),
    // User-Agent, then `headers` in key order. A name set again, in any case, replaces the
    // earlier value in place.
    static Fields headerFields(const HttpRequestParams& params);
    // A header line for the transport: "Name: value", or "Name;" for an empty value.
    static std::string headerLine(const std::string& name, const std::string& value);
    // The method as it goes on the wire: upper case.
    static std::string wireMethod(const std::string& method);

    // Empty when the URL may be fetched; otherwise why not. Only http and https, and plain http
    // only to a loopback host.
    static std::string checkUrl(const std::string& url);
    static bool isLoopbackHost(const std::string& host);
    // "scheme://host:port" of a URL, lower case, with the scheme's default port filled in; empty
    // for a URL that does not read.
    static std::string originOf(const std::string& url);
    // Empty when the URL's origin is one of `allowed`; otherwise why not.
    static std::string checkOrigin(const std::string& url, const std::vector<std::string>& allowed);
    // A numeric address (IPv4, IPv6, or IPv4-mapped IPv6) in the loopback range.
    static bool isLoopbackAddress(const std::string& address);

    // Whether a transport failure means the machine has no network connection.
    static bool isOfflineError(int curlCode, long osErrno, const std::string& description);

    // A 2xx status followed by a transport error is a transfer broken off after a successful
    // start (cancellation included): it must not read as success.
    static long brokenOffStatus(long status, bool failed);
};

}  // namespace ZT
