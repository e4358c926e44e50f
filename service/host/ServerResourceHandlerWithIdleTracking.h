#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "foundation/Mutex.h"
#include "messaging/ServerResourceHandlerBase.h"

namespace ZT {

// The root of a server's resource tree. It notes the time of every request and calls an idle
// callback when a request ends a silence longer than the idle threshold. Periodic work that
// should run only while the service is in use compares the last request time with the
// threshold.
class ServerResourceHandlerWithIdleTracking : public ServerResourceHandlerBase {
  public:
    static constexpr int64_t kIdleTimeoutSeconds = 900;

    using IdleCallback = std::function<void()>;

    ServerResourceHandlerWithIdleTracking() = default;

    const char* getResourceName() const override { return "/"; }

    void setIdleCallback(IdleCallback callback);
    // Seconds since the epoch of the last request; 0 before the first.
    int64_t getLastRequestTime() const { return _lastRequestTime.load(); }
    // Seconds without a request after which the server counts as idle (kIdleTimeoutSeconds
    // unless set).
    int64_t getResourceHandlerIdleThreshold() const { return _idleThreshold.load(); }
    void setResourceHandlerIdleThreshold(int64_t seconds) { _idleThreshold.store(seconds); }

  protected:
    // Records the request at `now` (seconds since the epoch); calls the idle callback when a
    // request was seen before and more than the time-out has passed since it.
    void trackRequest(int64_t now);

  private:
    // Requests arrive on several listener threads: the time is swapped whole.
    std::atomic<int64_t> _lastRequestTime{0};
    std::atomic<int64_t> _idleThreshold{kIdleTimeoutSeconds};
    Mutex _callbackMutex;
    IdleCallback _idleCallback;
};

}  // namespace ZT
