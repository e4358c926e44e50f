#pragma once

#include <map>
#include <memory>
#include <vector>

#include "foundation/Mutex.h"
#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "messaging/HttpRequestParams.h"
#include "messaging/HttpResponse.h"

namespace ZT {

class HttpRequestPrivate;

// One outgoing HTTP exchange. Query and DownloadFile return at once; the promise is always
// resolved (never rejected because of the exchange) on the "HttpRequestsQueue" thread, where its
// handlers run too. Only a failed authProvider rejects it. Handlers must not wait for another
// request's promise: the queue runs one handler at a time.
class HttpRequest {
  public:
    explicit HttpRequest(const HttpRequestParams& params);
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // The response body as bytes in `body`.
    static RefPtr<Promise<HttpResponse>> Query(const HttpRequestParams& params,
                                               RefPtr<HttpRequest>* request = nullptr);
    // The body into destinationPath, which must not exist: the file appears whole on a 2xx
    // answer and not at all otherwise.
    static RefPtr<Promise<HttpResponse>> DownloadFile(const HttpRequestParams& params,
                                                      RefPtr<HttpRequest>* request = nullptr);

    const HttpRequestParams& params() const { return _params; }
    HttpRequestParams& params() { return _params; }

    // Ends the transfer at once, as a set cancel flag does.
    void cancel();

    HttpRequestPrivate& impl() { return *_private; }

  private:
    HttpRequestParams _params;
    std::unique_ptr<HttpRequestPrivate> _private;
};

// Keeps requests alive while they run. A finished request waits in a list until the next one is
// added, so that it is never deleted inside its own completion.
class HttpRequestHolder {
  public:
    static HttpRequestHolder& getInstance();

    void add(const RefPtr<HttpRequest>& request);
    // Stops holding the running request; returns it, or an empty handle when it was not held.
    RefPtr<HttpRequest> clear(const HttpRequest* request);

    size_t runningCount();

  private:
    Mutex _mutex;
    std::map<const HttpRequest*, RefPtr<HttpRequest>> _running;
    std::vector<RefPtr<HttpRequest>> _finished;
};

}  // namespace ZT
