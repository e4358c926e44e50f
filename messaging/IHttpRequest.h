/*
 * Lets callers start a query or a download through an abstract interface, with a proxy that passes
 * both calls on; each returns a promise of the response and takes an optional pointer for the
 * request.
 */
#pragma once

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "messaging/HttpRequestParams.h"
#include "messaging/HttpResponse.h"

namespace ZT {

class HttpRequest;

// The HTTP client as the interface store provides it (GetInterface<IHttpRequest>()).
class IHttpRequest {
  public:
    virtual ~IHttpRequest();
    virtual RefPtr<Promise<HttpResponse>> DownloadFile(const HttpRequestParams& params,
                                                       RefPtr<HttpRequest>* request = nullptr) = 0;
    virtual RefPtr<Promise<HttpResponse>> Query(const HttpRequestParams& params,
                                                RefPtr<HttpRequest>* request = nullptr) = 0;
};

// Forwards to HttpRequest's static calls.
class HttpRequestProxy : public IHttpRequest {
  public:
    HttpRequestProxy();
    ~HttpRequestProxy() override;
    // Default arguments follow the static type of the call, not the override, so both classes must
    // keep the same nullptr default.
    RefPtr<Promise<HttpResponse>> DownloadFile(const HttpRequestParams& params,
                                               RefPtr<HttpRequest>* request = nullptr) override;
    RefPtr<Promise<HttpResponse>> Query(const HttpRequestParams& params,
                                        RefPtr<HttpRequest>* request = nullptr) override;
};

}  // namespace ZT
