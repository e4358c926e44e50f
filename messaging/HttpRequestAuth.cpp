/*
 * Answers a request for authorisation from two strings fixed at construction. The request's
 * parameters are ignored, and one non-empty string is enough for a resolved promise, which is
 * already settled when it is returned.
 */
#include "messaging/HttpRequestAuth.h"

namespace ZT {

HttpRequestAuth::~HttpRequestAuth() = default;

HttpRequestAuthStaticCredentials::HttpRequestAuthStaticCredentials(
    const std::string& bearerToken, const std::string& basicCredentials)
    : _bearerToken(bearerToken), _basicCredentials(basicCredentials) {}

RefPtr<Promise<HttpAuthorization>> HttpRequestAuthStaticCredentials::authenticateRequest(
    const HttpRequestParams&) {
    if (_bearerToken.empty() && _basicCredentials.empty()) {
        return Promise<HttpAuthorization>::Rejected("missing static auth credentials");
    }
    return Promise<HttpAuthorization>::Resolved(MakeAuth(_bearerToken, _basicCredentials));
}

}  // namespace ZT
