#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "messaging/ServerResourceHandlerBase.h"

class Serializable;

namespace ZT {

class StatusTracker;

// "status": the statuses a tracker follows, all at once as {name: {"status", "context"}} in
// name order, or one by one below it. Replies are written when the tracker's status queries
// settle, on the thread that settles them; a query still unsettled after the time-out counts
// as failed, so that no request waits for ever on a strategy that never reports.
class StatusTrackerResource : public ServerResourceHandlerBase {
  public:
    using Dispatcher = std::function<void(const std::string& event, const Serializable& content)>;

    static constexpr std::chrono::milliseconds kStatusQueryTimeout{5000};
    static constexpr int16_t kNotFound = 404;

    // One child per strategy the tracker has now; strategies added later get none.
    StatusTrackerResource(const std::string& name, const RefPtr<StatusTracker>& tracker,
                          std::chrono::milliseconds queryTimeout = kStatusQueryTimeout);

    int16_t handleGetRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override { return _name.c_str(); }

    // Sends {"identifier", "status", "context"} as `event` through the dispatcher on every change
    // of a tracked status; the tracker's registration id, or -1 (and nothing registered) without
    // a dispatcher or a tracker.
    static long InstallEventDispatcher(const Dispatcher& dispatcher,
                                       const RefPtr<StatusTracker>& tracker,
                                       const std::string& event);

  private:
    std::string _name;
    RefPtr<StatusTracker> _tracker;
    std::chrono::milliseconds _queryTimeout;
};

// One strategy's status below the resource: {"status", "context"}.
class StatusTrackerResourcePart : public ServerResourceHandlerBase {
  public:
    StatusTrackerResourcePart(const std::string& strategy, const RefPtr<StatusTracker>& tracker,
                              std::chrono::milliseconds queryTimeout);

    int16_t handleGetRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override { return _strategy.c_str(); }

  private:
    std::string _strategy;
    RefPtr<StatusTracker> _tracker;
    std::chrono::milliseconds _queryTimeout;
};

}  // namespace ZT
