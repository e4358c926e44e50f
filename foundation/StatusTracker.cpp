#include "foundation/StatusTracker.h"

#include <utility>
#include <vector>

namespace ZT {

TrackedStatusListener::TrackedStatusListener()
    : _listenerHolder(new ResourceHolder<TrackedStatusListener>(this)) {}

TrackedStatusListener::~TrackedStatusListener() {
    _statusListenerDispose();
}

void TrackedStatusListener::_statusListenerDispose() {
    if (_listenerHolder) {
        _listenerHolder->remove();
    }
    _listenerHolder = RefPtr<ResourceHolder<TrackedStatusListener>>();
}

StatusTrackingStrategy::StatusTrackingStrategy(TrackedStatusListener* listener)
    : _mutex(true), _status(kTrackedStatusUnknown) {
    setTrackingListener(listener);
}

StatusTrackingStrategy::~StatusTrackingStrategy() = default;

void StatusTrackingStrategy::setTrackingListener(TrackedStatusListener* listener) {
    ScopedLock lock(_mutex);
    _listenerHolder = listener != nullptr ? listener->getListenerHolder()
                                          : RefPtr<ResourceHolder<TrackedStatusListener>>();
}

eTrackedStatus StatusTrackingStrategy::getStatus() {
    ScopedLock lock(_mutex);
    return _status;
}

SerializableJsonObject StatusTrackingStrategy::getContext() {
    ScopedLock lock(_mutex);
    return _context;
}

void StatusTrackingStrategy::setStatus(eTrackedStatus status) {
    if (getStatus() == status) {
        return;
    }
    setStatus(status, SerializableJsonObject());
}

void StatusTrackingStrategy::setStatus(eTrackedStatus status,
                                       const SerializableJsonObject& context) {
    RefPtr<ResourceHolder<TrackedStatusListener>> holder;
    {
        ScopedLock lock(_mutex);
        _status = status;
        _context = context;
        holder = _listenerHolder;
    }
    if (!holder) {
        return;
    }
    // The wrapper keeps the listener's destruction waiting until this call has returned.
    RefPtr<ResourceHolder<TrackedStatusListener>::ResourceWrapper> wrapper = holder->getResource();
    if (TrackedStatusListener* listener = wrapper->get()) {
        listener->onStatusUpdated(this, status, context);
    }
}

StatusTracker::StatusTracker() : _tableMutex(true), _listenerMutex(true), _lastListenerId(0) {}

StatusTracker::~StatusTracker() {
    _statusListenerDispose();
    std::map<std::string, RefPtr<StatusTrackingStrategy>> strategies;
    std::map<std::string, RefPtr<StatusPromise>> promises;
    {
        ScopedLock lock(_tableMutex);
        strategies.swap(_strategies);
        promises.swap(_promises);
    }
    for (auto& entry : strategies) {
        entry.second->setTrackingListener(nullptr);
        entry.second->stopTracking();
    }
    for (auto& entry : promises) {
        entry.second->reject(kShuttingDownMessage);
    }
}

long StatusTracker::registerForNotifications(const Callback& callback) {
    ScopedLock lock(_listenerMutex);
    const int64_t id = ++_lastListenerId;
    _listeners[id] = callback;
    return static_cast<long>(id);
}

void StatusTracker::deregisterForNotifications(long id) {
    ScopedLock lock(_listenerMutex);
    _listeners.erase(id);
}

bool StatusTracker::addStrategy(const std::string& name,
                                const RefPtr<StatusTrackingStrategy>& strategy) {
    if (name.empty() || !strategy) {
        return false;
    }
    removeStrategy(name);
    {
        ScopedLock lock(_tableMutex);
        _strategies[name] = strategy;
        _promises[name] = StatusPromise::Create();
    }
    strategy->setTrackingListener(this);
    return strategy->startTracking();
}

void StatusTracker::removeStrategy(const std::string& name) {
    RefPtr<StatusTrackingStrategy> strategy;
    RefPtr<StatusPromise> promise;
    {
        ScopedLock lock(_tableMutex);
        auto s = _strategies.find(name);
        if (s != _strategies.end()) {
            strategy = s->second;
            _strategies.erase(s);
        }
        auto p = _promises.find(name);
        if (p != _promises.end()) {
            promise = p->second;
            _promises.erase(p);
        }
    }
    if (strategy) {
        strategy->setTrackingListener(nullptr);
        strategy->stopTracking();
    }
    if (promise) {
        promise->reject(kStrategyRemovedMessage);
    }
}

void StatusTracker::getInstalledStratgies(std::set<std::string>& names) {
    names.clear();
    ScopedLock lock(_tableMutex);
    for (const auto& entry : _strategies) {
        names.insert(entry.first);
    }
}

RefPtr<StatusTrackingStrategy> StatusTracker::getStrategy(const std::string& name) {
    ScopedLock lock(_tableMutex);
    auto it = _strategies.find(name);
    return it != _strategies.end() ? it->second : RefPtr<StatusTrackingStrategy>();
}

RefPtr<StatusTracker::StatusPromise> StatusTracker::getStatus(const std::string& name) {
    {
        ScopedLock lock(_tableMutex);
        auto it = _promises.find(name);
        if (it != _promises.end()) {
            return it->second;
        }
    }
    return StatusPromise::Rejected(kTrackerNotFoundMessage);
}

eTrackedStatus StatusTracker::getCachedStatus(const std::string& name) {
    RefPtr<StatusTrackingStrategy> strategy = getStrategy(name);
    return strategy ? strategy->getStatus() : kTrackedStatusError;
}

eTrackedStatus StatusTracker::getCachedStatusAndContext(const std::string& name,
                                                        json::Object& context) {
    RefPtr<StatusTrackingStrategy> strategy = getStrategy(name);
    if (!strategy) {
        return kTrackedStatusError;
    }
    context = strategy->getContext();
    return strategy->getStatus();
}

void StatusTracker::onStatusUpdated(StatusTrackingStrategy* strategy, eTrackedStatus status,
                                    const SerializableJsonObject& context) {
    std::string name;
    bool found = false;
    RefPtr<StatusPromise> toResolve;
    {
        ScopedLock lock(_tableMutex);
        for (const auto& entry : _strategies) {
            if (entry.second.get() == strategy) {
                name = entry.first;
                found = true;
                break;
            }
        }
        if (found) {
            // A settled promise gives way to a new one, which a known status settles at once.
            RefPtr<StatusPromise>& stored = _promises[name];
            if (!stored || !stored->pending()) {
                stored = StatusPromise::Create();
            }
            if (status != kTrackedStatusUnknown) {
                toResolve = stored;
            }
        }
    }
    if (toResolve) {
        toResolve->resolve(status);
    }
    if (found) {
        _notify(name, status, context);
    }
}

void StatusTracker::_notify(const std::string& name, eTrackedStatus status,
                            const SerializableJsonObject& context) {
    std::map<int64_t, Callback> listeners;
    {
        ScopedLock lock(_listenerMutex);
        listeners = _listeners;
    }
    for (const auto& entry : listeners) {
        entry.second(this, name, status, context);
    }
}

std::string StatusTracker::ToTextStatus(eTrackedStatus status) {
    switch (status) {
        case kTrackedStatusAvailable:
            return "available";
        case kTrackedStatusNotAvailable:
            return "notAvailable";
        case kTrackedStatusError:
            return "error";
        default:
            return "unknown";
    }
}

}  // namespace ZT
