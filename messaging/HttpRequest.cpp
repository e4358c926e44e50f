/*
 * Starts HTTP exchanges and keeps their objects alive until they end. Query and DownloadFile
 * create a promise and a request, register the request with the holder and hand both to
 * HttpRequestPrivate::start; with an authProvider, Query waits for the credentials first.
 * Completion calls clear, which moves the request from the running map to the finished list, and
 * the next add releases that list.
 */
#include "messaging/HttpRequest.h"

#include "messaging/HttpRequestAuth.h"
#include "messaging/HttpRequestPrivate.h"
#include "messaging/HttpRequestsQueue.h"

namespace ZT {

namespace {

// A new request, handed to the caller when asked for, and held while it runs.
RefPtr<HttpRequest> makeHeldRequest(const HttpRequestParams& params, RefPtr<HttpRequest>* out) {
    RefPtr<HttpRequest> request(new HttpRequest(params));
    // The caller gets its handle before anything starts, so it can cancel even while credentials
    // are awaited.
    if (out != nullptr) {
        *out = request;
    }
    HttpRequestHolder::getInstance().add(request);
    return request;
}

}  // namespace

HttpRequest::HttpRequest(const HttpRequestParams& params)
    : _params(params), _private(new HttpRequestPrivate(*this)) {}

HttpRequest::~HttpRequest() = default;

RefPtr<Promise<HttpResponse>> HttpRequest::Query(const HttpRequestParams& params,
                                                 RefPtr<HttpRequest>* out) {
    RefPtr<Promise<HttpResponse>> promise = Promise<HttpResponse>::Create();
    RefPtr<HttpRequest> request = makeHeldRequest(params, out);

    RefPtr<HttpRequestAuth> provider = request->params().authProvider;
    if (!provider) {
        HttpRequestPrivate::start(request, HttpRequestPrivate::Kind::Query, promise);
        return promise;
    }
    RefPtr<Promise<HttpAuthorization>> authorized =
        provider->authenticateRequest(request->params());
    // No later callback would release the request here, so the promise is rejected and the request
    // cleared on the spot.
    if (!authorized) {
        promise->reject("the authorisation provider gave no answer");
        HttpRequestHolder::getInstance().clear(request.get());
        return promise;
    }
    // Serves as a map key and is not dereferenced.
    const HttpRequest* address = request.get();
    // The captured handles keep request and promise alive until the provider answers; its
    // credentials replace those in the request's own copy of the parameters.
    authorized->then([request, promise](const HttpAuthorization& authorization) {
        HttpAuthorization& own = request->params().authorization;
        own.bearerToken = authorization.bearerToken;
        own.basicCredentials = authorization.basicCredentials;
        own.extra = authorization.extra;
        HttpRequestPrivate::start(request, HttpRequestPrivate::Kind::Query, promise);
    });
    authorized->forwardFailure(promise);
    // A request that is never sent is not held any longer.
    authorized->failure(
        [address](PromiseError) { HttpRequestHolder::getInstance().clear(address); });
    return promise;
}

RefPtr<Promise<HttpResponse>> HttpRequest::DownloadFile(const HttpRequestParams& params,
                                                        RefPtr<HttpRequest>* out) {
    RefPtr<Promise<HttpResponse>> promise = Promise<HttpResponse>::Create();
    RefPtr<HttpRequest> request = makeHeldRequest(params, out);
    HttpRequestPrivate::start(request, HttpRequestPrivate::Kind::Download, promise);
    return promise;
}

void HttpRequest::cancel() {
    // The mark is set before the wake, so the woken thread finds it.
    _private->requestCancel();
    HttpRequestsQueue::getInstance().wake();
}

HttpRequestHolder& HttpRequestHolder::getInstance() {
    static HttpRequestHolder instance;
    return instance;
}

void HttpRequestHolder::add(const RefPtr<HttpRequest>& request) {
    // Must stay declared above the lock, since locals are destroyed in reverse order; otherwise
    // the destructors of finished requests would run under the mutex.
    std::vector<RefPtr<HttpRequest>> released;  // deleted after the lock is given back
    ScopedLock lock(_mutex);
    released.swap(_finished);
    _running[request.get()] = request;
}

RefPtr<HttpRequest> HttpRequestHolder::clear(const HttpRequest* request) {
    ScopedLock lock(_mutex);
    auto found = _running.find(request);
    // A second clear for the same request ends here, so it enters the finished list once.
    if (found == _running.end()) {
        return RefPtr<HttpRequest>();
    }
    RefPtr<HttpRequest> held = found->second;
    _running.erase(found);
    _finished.push_back(held);
    return held;
}

size_t HttpRequestHolder::runningCount() {
    ScopedLock lock(_mutex);
    return _running.size();
}

}  // namespace ZT
