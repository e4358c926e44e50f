#include "foundation/ConnectivityTracker.h"

#include "foundation/DefaultRouteWatcher.h"

namespace ZT {

// The tracking thread of one strategy: the route watcher, whose callback reports to the
// strategy.
class ConnectivityTrackingStrategyMacPvt {
  public:
    explicit ConnectivityTrackingStrategyMacPvt(ConnectivityTrackingStrategyMac* strategy)
        : _watcher([strategy](bool available) {
              strategy->setStatus(ConnectivityTrackingStrategyMac::StatusForRoute(available));
          }) {}

    bool start() { return _watcher.start(); }

  private:
    DefaultRouteWatcher _watcher;
};

ConnectivityTrackingStrategyMac::ConnectivityTrackingStrategyMac(TrackedStatusListener* listener)
    : StatusTrackingStrategy(listener), _trackingMutex(true) {}

ConnectivityTrackingStrategyMac::~ConnectivityTrackingStrategyMac() {
    _stop();
}

bool ConnectivityTrackingStrategyMac::startTracking() {
    std::unique_ptr<ConnectivityTrackingStrategyMacPvt> failed;
    {
        ScopedLock lock(_trackingMutex);
        if (_pvt) {
            return true;
        }
        _pvt.reset(new ConnectivityTrackingStrategyMacPvt(this));
        if (_pvt->start()) {
            return true;
        }
        failed = std::move(_pvt);
    }
    // Stays an error until tracking is started again.
    setStatus(kTrackedStatusError);
    return false;
}

void ConnectivityTrackingStrategyMac::stopTracking() {
    _stop();
}

void ConnectivityTrackingStrategyMac::_stop() {
    std::unique_ptr<ConnectivityTrackingStrategyMacPvt> pvt;
    {
        ScopedLock lock(_trackingMutex);
        pvt = std::move(_pvt);
    }
    // Destroying the private part joins the thread, outside the lock: its callback may be
    // waiting for a lock of ours.
    pvt.reset();
}

RefPtr<StatusTracker> ConnectivityTracker::CreateTracker() {
    RefPtr<StatusTracker> tracker(new StatusTracker());
    tracker->addStrategy(kInternetStatusName,
                         RefPtr<StatusTrackingStrategy>(new ConnectivityTrackingStrategyMac()));
    return tracker;
}

}  // namespace ZT
