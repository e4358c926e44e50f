#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "foundation/Mutex.h"
#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "foundation/ResourceHolder.h"
#include "foundation/json/Serializable.h"

namespace ZT {

enum eTrackedStatus : int32_t {
    kTrackedStatusUnknown = 0,       // not measured yet
    kTrackedStatusAvailable = 1,     // the condition holds
    kTrackedStatusNotAvailable = 2,  // the condition does not hold
    kTrackedStatusError = 3,         // cannot be measured, or the name is not tracked
};

class StatusTrackingStrategy;

// Anything strategies report to. Strategies keep the listener's holder, never the listener, so
// a listener may go away while strategies still run: its destruction waits until no strategy is
// inside a call to it.
class TrackedStatusListener {
  public:
    TrackedStatusListener();
    virtual ~TrackedStatusListener();
    TrackedStatusListener(const TrackedStatusListener&) = delete;
    TrackedStatusListener& operator=(const TrackedStatusListener&) = delete;

    virtual void onStatusUpdated(StatusTrackingStrategy* strategy, eTrackedStatus status,
                                 const SerializableJsonObject& context) {}

    RefPtr<ResourceHolder<TrackedStatusListener>> getListenerHolder() const {
        return _listenerHolder;
    }

  protected:
    // Revokes the holder and waits for calls in progress; afterwards no strategy reaches this
    // listener. A derived class calls it first thing in its destructor.
    void _statusListenerDispose();

  private:
    RefPtr<ResourceHolder<TrackedStatusListener>> _listenerHolder;
};

// Measures one condition and reports each new status to its listener.
class StatusTrackingStrategy {
  public:
    explicit StatusTrackingStrategy(TrackedStatusListener* listener = nullptr);
    virtual ~StatusTrackingStrategy();
    StatusTrackingStrategy(const StatusTrackingStrategy&) = delete;
    StatusTrackingStrategy& operator=(const StatusTrackingStrategy&) = delete;

    virtual bool startTracking() = 0;
    virtual void stopTracking() = 0;
    virtual eTrackedStatus getStatus();
    virtual SerializableJsonObject getContext();
    // Reports only a change, with an empty context.
    virtual void setStatus(eTrackedStatus status);
    // Always reports.
    virtual void setStatus(eTrackedStatus status, const SerializableJsonObject& context);

    // Null clears the listener.
    void setTrackingListener(TrackedStatusListener* listener);

  protected:
    Mutex _mutex;

  private:
    eTrackedStatus _status;
    RefPtr<ResourceHolder<TrackedStatusListener>> _listenerHolder;
    SerializableJsonObject _context;
};

// Named statuses, each measured by a strategy: the cached status, a promise of the next known
// status, and callbacks on every change. Strategies report on their own threads; promises are
// settled and callbacks called there, with no tracker lock held.
class StatusTracker : public TrackedStatusListener {
  public:
    using Callback =
        std::function<void(StatusTracker* tracker, const std::string& name, eTrackedStatus status,
                           const SerializableJsonObject& context)>;
    using StatusPromise = Promise<eTrackedStatus>;

    static constexpr const char* kStrategyRemovedMessage = "Strategy removed";
    static constexpr const char* kTrackerNotFoundMessage = "Tracker not found";
    static constexpr const char* kShuttingDownMessage = "Status tracker shutting down";

    StatusTracker();
    ~StatusTracker() override;

    void onStatusUpdated(StatusTrackingStrategy* strategy, eTrackedStatus status,
                         const SerializableJsonObject& context) override;

    // Ids start at 1.
    virtual long registerForNotifications(const Callback& callback);
    virtual void deregisterForNotifications(long id);

    // Replaces any strategy of the name and starts the new one; false for an empty name.
    virtual bool addStrategy(const std::string& name,
                             const RefPtr<StatusTrackingStrategy>& strategy);
    virtual void removeStrategy(const std::string& name);
    virtual void getInstalledStratgies(std::set<std::string>& names);
    virtual RefPtr<StatusTrackingStrategy> getStrategy(const std::string& name);
    // Resolved with the last known status, or pending until the next status other than unknown.
    virtual RefPtr<StatusPromise> getStatus(const std::string& name);
    virtual eTrackedStatus getCachedStatus(const std::string& name);
    virtual eTrackedStatus getCachedStatusAndContext(const std::string& name,
                                                     json::Object& context);

    static std::string ToTextStatus(eTrackedStatus status);

  protected:
    virtual void _notify(const std::string& name, eTrackedStatus status,
                         const SerializableJsonObject& context);

  private:
    std::map<std::string, RefPtr<StatusTrackingStrategy>> _strategies;
    std::map<std::string, RefPtr<StatusPromise>> _promises;
    Mutex _tableMutex;
    Mutex _listenerMutex;
    std::map<int64_t, Callback> _listeners;
    int64_t _lastListenerId;
};

}  // namespace ZT
