#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <curl/curl.h>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"

class ZTThread;

namespace ZT {

class HttpRequest;

// The one thread, "HttpRequestsQueue", that drives every transfer through libcurl's multi
// interface and on which every completion, and so every result promise's handlers, runs.
// Created on first use; stopped and joined at exit.
class HttpRequestsQueue {
  public:
    static HttpRequestsQueue& getInstance();

    // Runs the request's prepared transfer; the queue holds the request until it completes.
    void add(const RefPtr<HttpRequest>& request);
    // Runs work on the queue's thread.
    void post(std::function<void()> work);
    // Makes the thread look at its transfers now (a cancellation was asked for).
    void wake();

    ~HttpRequestsQueue();

  private:
    HttpRequestsQueue();
    void run();
    void finish(CURL* easy, CURLcode code);

    CURLM* _multi;
    Mutex _mutex;
    std::vector<std::function<void()>> _work;      // under _mutex
    bool _stopping;                                // under _mutex
    std::map<CURL*, RefPtr<HttpRequest>> _active;  // the queue's thread only
    std::unique_ptr<ZTThread> _thread;
};

}  // namespace ZT
