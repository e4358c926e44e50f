/*
 * Sends native requests to the page and matches each reply to its request by tag. prepare gives
 * the message a fresh tag and this part's path, then the request is recorded under that tag before
 * it is sent. handlePostRequest looks for a waiting thread first and wakes it; otherwise the reply
 * goes to _handleReply on the UI thread, which runs the stored callback. Callbacks and waiters
 * live in separate maps with separate locks, and a tag is entered in one of them only.
 */
#include "sorrel/api/SxRouter.h"

#include <chrono>
#include <iostream>

#include "foundation/CondVar.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "messaging/ServerRequest.h"
#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/api/SxUIThread.h"

namespace SX_2_3 {

namespace {

constexpr const char* kRouterLogComponent = "SxRouter";

// One whole line at a time, so lines of different threads do not interleave.
void printRouterLine(const std::string& text, const std::string& token) {
    std::cout << (text + token + "\n") << std::flush;
}

}  // namespace

SxRouter::SxRouter() : _selfHolder(new SelfHolder(this)), _tokenCounter(0) {}

SxRouter::~SxRouter() {
    // Comes first in destruction, while the maps and mutexes that a running reply job uses still
    // exist.
    _selfHolder->remove();
}

void SxRouter::_makeToken(std::string& token) {
    ZT::ScopedLock lock(_callbacksMutex);
    ++_tokenCounter;  // wraps as the page's counter does: tokens repeat only after 2^32
    // The signed cast shapes the upper half of the range: after "tag_2147483647" comes
    // "tag_-2147483648", and the counter's wrap to zero gives "tag_0".
    token = "tag_" + std::to_string(static_cast<int32_t>(_tokenCounter));
}

bool SxRouter::prepare(const RefPtr<SxApiMessage>& message, std::string& token) {
    SxApiRoot* root = getApiRoot();
    if (root == nullptr || message.isNull()) {
        return false;
    }
    std::string path;
    root->getPathForApiPart(this, path);
    _makeToken(token);
    message->setTag(token);
    message->setResponsePath(path);
    return true;
}

std::string SxRouter::makeRequest(const RefPtr<SxApiMessage>& message, Callback callback) {
    std::string token;
    if (!prepare(message, token)) {
        return std::string();
    }
    {
        // Stored before the message leaves, so that an immediate reply finds it.
        ZT::ScopedLock lock(_callbacksMutex);
        _callbacks[token] = std::move(callback);
    }
    getApiRoot()->sendMessage(message);
    return token;
}

size_t SxRouter::cancelRequest(const std::string& token) {
    ZT::ScopedLock lock(_callbacksMutex);
    // Once _handleReply has taken the callback out of the map, this returns 0 and the callback
    // still runs.
    return _callbacks.erase(token);
}

bool SxRouter::makeRequestSync(const RefPtr<SxApiMessage>& message, std::string& reply,
                               int timeoutMS) {
    if (getApiRoot() == nullptr) {
        return false;
    }
    if (IsCurrentThreadUIThread()) {
        // The reply could only arrive on this very thread, after the wait.
        ZT::Logger::getSharedInstance()
            ->getLoggingComponent(kRouterLogComponent)
            ->log(ZT::kLogError, "makeRequestSync called on the UI thread; the page's reply "
                                 "could never arrive: request refused");
        return false;
    }
    std::string token;
    if (!prepare(message, token)) {
        return false;
    }
    std::shared_ptr<ZT::CondVar> waiter(new ZT::CondVar());
    {
        ZT::ScopedLock lock(_waitMutex);
        // Registered before sending, because a reply that finds no waiter is treated as one for a
        // callback and would be lost to this thread. The map and this call share the condition
        // variable, so it outlives the erase below.
        _waiters[token] = waiter;
    }
    getApiRoot()->sendMessage(message);

    // Zero and negative values both take the unlimited wait.
    if (timeoutMS > 0) {
        // A fixed deadline keeps early wake-ups from stretching the total: with 100 ms allowed and
        // a wake-up after 30, the next round has about 70 left.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMS);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Tested before each wait, so a reply that arrived during the send ends the loop at
            // once.
            if (waiter->isSignalled() || left.count() <= 0) {
                break;
            }
            // The cast above drops fractions, so 4.6 ms left reads as 4; adding one waits 5 and
            // avoids waking just short of the deadline.
            waiter->wait(static_cast<int>(left.count()) + 1);
        }
    } else {
        waiter->wait();
    }

    bool answered = false;
    {
        ZT::ScopedLock lock(_waitMutex);
        // Removing the waiter and looking for the reply under one lock settles the race with the
        // time-out: a reply stored just before counts as answered, and a later one finds no waiter
        // and leaves nothing behind in the replies map.
        _waiters.erase(token);
        const auto found = _replies.find(token);
        if (found != _replies.end()) {
            reply = found->second;
            _replies.erase(found);
            answered = true;
        }
    }
    printRouterLine(answered ? "handled " : "request timed out ", token);
    return answered;
}

int16_t SxRouter::handlePostRequest(const RefPtr<ZT::ServerRequest>& request) {
    SxApiRoot* root = getApiRoot();
    std::string tag;
    if (root == nullptr || !root->getTagForRequest(request, tag) || tag.empty()) {
        return 0;
    }
    const std::string& reply = request->getContent();
    {
        ZT::ScopedLock lock(_waitMutex);
        const auto waiter = _waiters.find(tag);
        if (waiter != _waiters.end()) {
            // Stored before the signal, so the woken thread finds it.
            _replies[tag] = reply;
            printRouterLine("got response for request ", tag);
            waiter->second->signal();
            return 0;
        }
    }
    if (IsCurrentThreadUIThread()) {
        _handleReply(tag, reply);
    } else {
        // The job holds the holder and copies of the strings, not this router or the request, as
        // either may be gone when it runs.
        RefPtr<SelfHolder> holder = _selfHolder;
        PostToUIThread([holder, tag, reply]() {
            RefPtr<SelfHolder::ResourceWrapper> router = holder->getResource();
            if (router->get() != nullptr) {
                router->get()->_handleReply(tag, reply);
            }
        });
    }
    return 0;
}

void SxRouter::_handleReply(const std::string& token, const std::string& reply) {
    Callback callback;
    {
        ZT::ScopedLock lock(_callbacksMutex);
        const auto found = _callbacks.find(token);
        if (found == _callbacks.end()) {
            return;
        }
        // Taken out and erased before it runs, so a second reply with the same tag finds nothing,
        // and the callback can make or cancel requests without meeting a held lock.
        callback = std::move(found->second);
        _callbacks.erase(found);
    }
    if (!callback) {
        return;
    }
    try {
        callback(reply);
    } catch (...) {
        // A callback's failure is its own; the reply has been delivered.
    }
}

}  // namespace SX_2_3
