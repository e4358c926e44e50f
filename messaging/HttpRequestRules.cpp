/*
 * Stateless functions that settle which headers a request carries, where it may be sent and how
 * its end is judged; none of them opens a connection. URLs are read with libcurl's own parser
 * rather than by hand. The two address checks answer with an empty string for yes and a reason for
 * no, so a caller tests for emptiness. checkUrl rests on isLoopbackHost for plain http, while
 * checkOrigin compares the text that originOf builds.
 */
#include "messaging/HttpRequestRules.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>

#include <curl/curl.h>

#include "foundation/StringUtils.h"
#include "messaging/HttpRequestParams.h"

namespace ZT {

namespace {

constexpr long kBrokenOffStatus = 408;

// The first spelling and position of a name survive: "Content-Type" followed by "content-type"
// leaves one field, spelled the first way with the second value.
void setField(HttpRequestRules::Fields& fields, const std::string& name, const std::string& value) {
    for (auto& field : fields) {
        if (strcasecmp(field.first.c_str(), name.c_str()) == 0) {
            field.second = value;
            return;
        }
    }
    fields.emplace_back(name, value);
}

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Gives an empty string both for an absent part and for a failed read. libcurl allocates the text,
// so it is copied and then released with curl_free.
std::string urlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) {
        return std::string();
    }
    std::string value(text);
    curl_free(text);
    return value;
}

}  // namespace

HttpRequestRules::Fields HttpRequestRules::headerFields(const HttpRequestParams& params) {
    Fields fields;
    if (!params.contentType.empty()) {
        setField(fields, "Content-Type", params.contentType);
    }
    if (params.authorization.isSet()) {
        setField(fields, "Authorization", params.authorization.getHeaderValue());
    }
    setField(fields, "User-Agent", params.userAgent);
    // Set last, so a caller's header overrides the three fields above.
    for (const auto& header : params.headers) {
        setField(fields, header.first, header.second);
    }
    return fields;
}

std::string HttpRequestRules::headerLine(const std::string& name, const std::string& value) {
    // A value with line breaks would smuggle further headers into the request.
    std::string clean;
    clean.reserve(value.size());
    for (char c : value) {
        if (c != '\r' && c != '\n') {
            clean += c;
        }
    }
    // libcurl takes "Name:" with nothing after it as an order to leave the header out; the
    // semicolon form sends it empty. A value of line breaks alone ends up here too.
    return clean.empty() ? name + ";" : name + ": " + clean;
}

std::string HttpRequestRules::wireMethod(const std::string& method) {
    std::string upper = method;
    // The unsigned char parameter matters: toupper is undefined for negative char values.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

std::string HttpRequestRules::checkUrl(const std::string& text) {
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    // With no flags set, text without a scheme is refused instead of being given a guessed one.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return "invalid URL: " + text;
    }
    const std::string scheme = ZT::LowerAscii(urlPart(url.get(), CURLUPART_SCHEME));
    if (scheme == "https") {
        return std::string();
    }
    if (scheme != "http") {
        return "only http and https URLs are allowed, not " + scheme;
    }
    if (!isLoopbackHost(urlPart(url.get(), CURLUPART_HOST))) {
        return "plain http is allowed only to loopback addresses; use https";
    }
    return std::string();
}

std::string HttpRequestRules::originOf(const std::string& text) {
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return std::string();
    }
    char* port = nullptr;
    if (curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK ||
        port == nullptr) {
        return std::string();
    }
    const std::string portText(port);
    curl_free(port);
    const std::string scheme = ZT::LowerAscii(urlPart(url.get(), CURLUPART_SCHEME));
    const std::string host = ZT::LowerAscii(urlPart(url.get(), CURLUPART_HOST));
    if (scheme.empty() || host.empty()) {
        return std::string();
    }
    return scheme + "://" + host + ":" + portText;
}

std::string HttpRequestRules::checkOrigin(const std::string& url,
                                          const std::vector<std::string>& allowed) {
    const std::string origin = originOf(url);
    if (!origin.empty() && std::find(allowed.begin(), allowed.end(), origin) != allowed.end()) {
        return std::string();
    }
    return "the address " + (origin.empty() ? url : origin) +
           " is not one this request may be sent to";
}

bool HttpRequestRules::isLoopbackHost(const std::string& host) {
    std::string name = ZT::LowerAscii(host);
    // libcurl keeps the brackets of an IPv6 host, which inet_pton does not accept: "[::1]" becomes
    // "::1".
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    return name == "localhost" || isLoopbackAddress(name);
}

bool HttpRequestRules::isLoopbackAddress(const std::string& address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) {
            return true;
        }
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

bool HttpRequestRules::isOfflineError(int curlCode, long osErrno, const std::string& description) {
    if (ZT::LowerAscii(description).find("offline") != std::string::npos) {
        return true;
    }
    const bool noConnection = curlCode == CURLE_COULDNT_CONNECT ||
                              curlCode == CURLE_COULDNT_RESOLVE_HOST ||
                              curlCode == CURLE_COULDNT_RESOLVE_PROXY;
    // A failed connection or lookup alone may be the other side's fault, so the system error must
    // also say that the network is down or unreachable.
    return noConnection && (osErrno == ENETUNREACH || osErrno == ENETDOWN);
}

long HttpRequestRules::brokenOffStatus(long status, bool failed) {
    // A failed 200 becomes 408, while a failed 404 or 0 stays as it is.
    return failed && status >= 200 && status < 300 ? kBrokenOffStatus : status;
}

}  // namespace ZT
