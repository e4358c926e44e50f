/*
 * Holds the values one HTTP request is built from and the process-wide defaults they start with.
 * The constructor copies the User-Agent text and CA path at that moment, so a later change to
 * either reaches new parameters and leaves existing ones as they are. The cancel flag differs:
 * copied parameters share one bool through its handle, and the two flag functions access it
 * atomically.
 */
#include "messaging/HttpRequestParams.h"

#include "messaging/HttpRequestAuth.h"

#include <algorithm>
#include <cctype>

namespace ZT {

namespace {
constexpr const char* kDefaultUserAgent = "ztf/linux/1.0";
constexpr const char* kDefaultContentType = "application/json";
}  // namespace

bool HttpAuthorization::isSet() const {
    // extra alone makes this true, although getHeaderValue then returns an empty string.
    return !bearerToken.empty() || !basicCredentials.empty() || !extra.empty();
}

std::string HttpAuthorization::getHeaderValue() const {
    std::string value;
    if (!basicCredentials.empty()) {
        value = "Basic " + basicCredentials;
    }
    if (!bearerToken.empty()) {
        // Credentials "abc" with token "xyz" give "Basic abc,Bearer xyz".
        if (!value.empty()) {
            value += ",";
        }
        value += "Bearer " + bearerToken;
    }
    return value;
}

HttpAuthorization MakeAuth(const std::string& bearerToken, const std::string& basicCredentials) {
    HttpAuthorization authorization;
    authorization.bearerToken = bearerToken;
    authorization.basicCredentials = basicCredentials;
    return authorization;
}

HttpRequestParams::HttpRequestParams(const std::string& url, const std::string& method)
    : url(url),
      userAgent(HttpRequestsUserAgent::getInstance()),
      contentType(kDefaultContentType),
      caFile(HttpRequestsCaFile::getInstance()),
      connectTimeoutSeconds(kHttpDefaultConnectTimeoutSeconds),
      lowSpeedLimitBytesPerSecond(kHttpDefaultLowSpeedLimitBytesPerSecond),
      lowSpeedTimeSeconds(kHttpDefaultLowSpeedTimeSeconds),
      maxResponseBytes(0) {
    setMethod(method);
}

HttpRequestParams::HttpRequestParams(const HttpRequestParams& other) = default;
HttpRequestParams& HttpRequestParams::operator=(const HttpRequestParams& other) = default;
HttpRequestParams::~HttpRequestParams() = default;

void HttpRequestParams::setMethod(const std::string& newMethod) {
    method = newMethod;
    // tolower is undefined for most negative values, hence the unsigned char for bytes above 127.
    std::transform(method.begin(), method.end(), method.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
}

void SetHttpCancelFlag(const RefPtr<bool>& flag, bool value) {
    if (flag.get() != nullptr) {
        // Release here pairs with the acquire in ReadHttpCancelFlag, so a thread that sees the new
        // value also sees what was written before it.
        __atomic_store_n(flag.get(), value, __ATOMIC_RELEASE);
    }
}

bool ReadHttpCancelFlag(const RefPtr<bool>& flag) {
    return flag.get() != nullptr && __atomic_load_n(flag.get(), __ATOMIC_ACQUIRE);
}

std::string& HttpRequestsUserAgent::getInstance() {
    // Never deleted, so the reference stays valid during static destruction at exit.
    static std::string* instance = new std::string(kDefaultUserAgent);
    return *instance;
}

std::string& HttpRequestsCaFile::getInstance() {
    static std::string* instance = new std::string;
    return *instance;
}

}  // namespace ZT
