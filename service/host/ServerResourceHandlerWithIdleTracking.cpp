/*
 * Swaps in the time of each tracked request and, when the gap before it exceeds the threshold,
 * runs a copy of the callback outside the lock, so the callback may itself call setIdleCallback().
 */
#include "service/host/ServerResourceHandlerWithIdleTracking.h"

namespace ZT {

void ServerResourceHandlerWithIdleTracking::setIdleCallback(IdleCallback callback) {
    ScopedLock lock(_callbackMutex);
    _idleCallback = std::move(callback);
}

void ServerResourceHandlerWithIdleTracking::trackRequest(int64_t now) {
    // With a threshold of 900 and a previous time of 1000, a request at 1900 stays quiet and one
    // at 1901 calls back. Of two requests ending the same silence, the second gets the first one's
    // time.
    const int64_t previous = _lastRequestTime.exchange(now);
    if (previous <= 0 || now - previous <= getResourceHandlerIdleThreshold()) {
        return;
    }
    IdleCallback callback;
    {
        ScopedLock lock(_callbackMutex);
        callback = _idleCallback;
    }
    if (callback) {
        callback();
    }
}

}  // namespace ZT
