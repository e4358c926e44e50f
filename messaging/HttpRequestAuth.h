#pragma once

#include <string>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "messaging/HttpRequestParams.h"

namespace ZT {

// Supplies a request's authorisation just before it is sent.
class HttpRequestAuth {
  public:
    virtual ~HttpRequestAuth();
    virtual RefPtr<Promise<HttpAuthorization>> authenticateRequest(
        const HttpRequestParams& params) = 0;
};

// Fixed credentials given by the code that creates it.
class HttpRequestAuthStaticCredentials : public HttpRequestAuth {
  public:
    HttpRequestAuthStaticCredentials(const std::string& bearerToken,
                                     const std::string& basicCredentials);
    // Resolved at once, or rejected with "missing static auth credentials" when both are empty.
    RefPtr<Promise<HttpAuthorization>> authenticateRequest(
        const HttpRequestParams& params) override;

  private:
    std::string _bearerToken;
    std::string _basicCredentials;
};

}  // namespace ZT
