#include "messaging/HttpRequestsQueue.h"

#include <pthread.h>

#include <atomic>

#include "foundation/ThreadUtils.h"
#include "foundation/ZTThread.h"
#include "messaging/HttpRequest.h"
#include "messaging/HttpRequestPrivate.h"

namespace ZT {

namespace {

// How long the thread waits for socket activity before it looks at the cancel flags again; the
// flags are plain shared values, so a set flag is seen within this time.
constexpr int kCancelCheckIntervalMs = 100;
constexpr int kIdleWaitMs = 1000;
constexpr const char* kQueueName = "HttpRequestsQueue";

std::atomic<pthread_t> queueThreadId{};
std::atomic<bool> queueThreadKnown{false};

}  // namespace

HttpRequestsQueue& HttpRequestsQueue::getInstance() {
    // The holder is made first so that it outlives the queue at exit.
    HttpRequestHolder::getInstance();
    static HttpRequestsQueue instance;
    return instance;
}

HttpRequestsQueue::HttpRequestsQueue() : _multi(nullptr), _stopping(false) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    _multi = curl_multi_init();
    _thread.reset(new ZTThread([this] { run(); }));
}

HttpRequestsQueue::~HttpRequestsQueue() {
    {
        ScopedLock lock(_mutex);
        _stopping = true;
    }
    curl_multi_wakeup(_multi);
    if (queueThreadKnown && pthread_equal(queueThreadId.load(), pthread_self())) {
        _thread->detach();  // the process is ending from a completion handler
        return;
    }
    _thread->join();
    curl_multi_cleanup(_multi);
}

void HttpRequestsQueue::add(const RefPtr<HttpRequest>& request) {
    post([this, request] {
        CURL* easy = request->impl().easy();
        _active[easy] = request;
        curl_multi_add_handle(_multi, easy);
    });
}

void HttpRequestsQueue::post(std::function<void()> work) {
    {
        ScopedLock lock(_mutex);
        _work.push_back(std::move(work));
    }
    curl_multi_wakeup(_multi);
}

void HttpRequestsQueue::wake() {
    curl_multi_wakeup(_multi);
}

void HttpRequestsQueue::finish(CURL* easy, CURLcode code) {
    curl_multi_remove_handle(_multi, easy);
    auto found = _active.find(easy);
    if (found == _active.end()) {
        return;
    }
    // Held here until the completion has run, whoever else lets go of it meanwhile.
    RefPtr<HttpRequest> request = found->second;
    _active.erase(found);
    request->impl().complete(code);
}

void HttpRequestsQueue::run() {
    ThreadUtils::SetThreadName(kQueueName);
    queueThreadId = pthread_self();
    queueThreadKnown = true;
    for (;;) {
        std::vector<std::function<void()>> work;
        bool stopping = false;
        {
            ScopedLock lock(_mutex);
            work.swap(_work);
            stopping = _stopping;
        }
        for (auto& item : work) {
            item();
        }
        if (stopping) {
            break;
        }

        int running = 0;
        curl_multi_perform(_multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(_multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                finish(message->easy_handle, message->data.result);
            }
        }
        // Cancellations asked for while a transfer waits for data take effect here.
        std::vector<CURL*> cancelled;
        for (const auto& entry : _active) {
            if (entry.second->impl().cancelRequested()) {
                cancelled.push_back(entry.first);
            }
        }
        for (CURL* easy : cancelled) {
            finish(easy, CURLE_ABORTED_BY_CALLBACK);
        }

        curl_multi_poll(_multi, nullptr, 0, _active.empty() ? kIdleWaitMs : kCancelCheckIntervalMs,
                        nullptr);
    }
    // The process is ending: what still runs is answered as broken off.
    while (!_active.empty()) {
        CURL* easy = _active.begin()->first;
        _active.begin()->second->impl().requestCancel();
        finish(easy, CURLE_ABORTED_BY_CALLBACK);
    }
}

}  // namespace ZT
