#pragma once

#include <memory>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/StatusTracker.h"

namespace ZT {

class ConnectivityTrackingStrategyMacPvt;

// Tracks whether the internet can be reached: "available" while some default route leaves
// through an interface that is up, "notAvailable" otherwise, "error" when the routing tables
// cannot be watched. Reports from a thread of its own, only on change.
class ConnectivityTrackingStrategyMac : public StatusTrackingStrategy {
  public:
    explicit ConnectivityTrackingStrategyMac(TrackedStatusListener* listener = nullptr);
    // Stops tracking; the thread is gone (or, inside its own callback, ends at once) before the
    // strategy is.
    ~ConnectivityTrackingStrategyMac() override;

    // Idempotent; false when the routing tables cannot be watched (the status is then error).
    bool startTracking() override;
    // Idempotent.
    void stopTracking() override;

    static eTrackedStatus StatusForRoute(bool defaultRouteUsable) {
        return defaultRouteUsable ? kTrackedStatusAvailable : kTrackedStatusNotAvailable;
    }

  private:
    void _stop();

    Mutex _trackingMutex;  // guards _pvt only; never held while the thread is joined
    std::unique_ptr<ConnectivityTrackingStrategyMacPvt> _pvt;
};

class ConnectivityTracker {
  public:
    static constexpr const char* kInternetStatusName = "internet";

    // A tracker with the connectivity strategy under "internet", already tracking.
    static RefPtr<StatusTracker> CreateTracker();
};

}  // namespace ZT
