#include "messaging/IHttpRequest.h"

#include "foundation/InterfaceStore.h"
#include "messaging/HttpRequest.h"

namespace ZT {

namespace {

void registerHttpRequestProxy() {
    RegisterInterfaceLazy<IHttpRequest, HttpRequestProxy>([] { return new HttpRequestProxy; });
}

// The destructor below is the interface's key function, so its type information lives in this
// file: a program that asks the store for IHttpRequest links this file and its registration.
const bool kRegistered = AddDefaultInterface(&registerHttpRequestProxy);

}  // namespace

IHttpRequest::~IHttpRequest() {
    (void)kRegistered;
}

HttpRequestProxy::HttpRequestProxy() = default;
HttpRequestProxy::~HttpRequestProxy() = default;

RefPtr<Promise<HttpResponse>> HttpRequestProxy::DownloadFile(const HttpRequestParams& params,
                                                             RefPtr<HttpRequest>* request) {
    return HttpRequest::DownloadFile(params, request);
}

RefPtr<Promise<HttpResponse>> HttpRequestProxy::Query(const HttpRequestParams& params,
                                                      RefPtr<HttpRequest>* request) {
    return HttpRequest::Query(params, request);
}

}  // namespace ZT
