/*
 * Keeps connected relays in a map and runs one detached thread that checks them at intervals and
 * drops the lost ones. Two flags under the mutex steer it: _running says that a watcher is wanted,
 * _alive that its thread has not ended. The one condition variable serves both directions: it
 * wakes the watcher to stop and tells a waiting remover that it has.
 */
#include "messaging/tap/QvTapRegistry.h"

#include <atomic>
#include <vector>

#include "messaging/tap/QvTapRelay.h"

namespace ZT {

namespace {
// Read afresh before each wait, so a change does not shorten a wait already begun.
std::atomic<int64_t> gWatchIntervalMs{QvTapRegistry::kWatchInterval.count()};
}  // namespace

QvTapRegistry& QvTapRegistry::getInstance() {
    // Never destroyed: a watcher may still be finishing while the process exits.
    static QvTapRegistry* registry = new QvTapRegistry();
    return *registry;
}

void QvTapRegistry::setWatchInterval(std::chrono::milliseconds interval) {
    gWatchIntervalMs = interval.count();
}

void QvTapRegistry::add(const std::shared_ptr<QvTapRelay>& relay) {
    std::unique_lock<std::mutex> lock(_mutex);
    // A relay that reconnects has a new id, so its entry under the old one must go first.
    for (auto it = _relays.begin(); it != _relays.end();) {
        it = it->second == relay ? _relays.erase(it) : std::next(it);
    }
    _relays[static_cast<uint64_t>(relay->getRequestId())] = relay;
    if (!_running) {
        _running = true;
        // A watcher told to stop but not yet ended sees _running set again and carries on, so no
        // second thread is started.
        if (!_alive) {
            _alive = true;
            std::thread([this] { watchConnections(); }).detach();
        }
    }
}

void QvTapRegistry::remove(uint64_t id) {
    std::unique_lock<std::mutex> lock(_mutex);
    _relays.erase(id);
    stopWhenEmpty(lock);
}

void QvTapRegistry::remove(const QvTapRelay* relay) {
    std::unique_lock<std::mutex> lock(_mutex);
    for (auto it = _relays.begin(); it != _relays.end();) {
        it = it->second.get() == relay ? _relays.erase(it) : std::next(it);
    }
    stopWhenEmpty(lock);
}

size_t QvTapRegistry::size() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _relays.size();
}

bool QvTapRegistry::watching() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _alive;
}

void QvTapRegistry::stopWhenEmpty(std::unique_lock<std::mutex>& lock) {
    if (!_relays.empty() || !_running) {
        return;
    }
    _running = false;
    _changed.notify_all();
    if (std::this_thread::get_id() == _watcher) {
        // A lost callback destroyed its tap: the watcher ends once the callback returns.
        return;
    }
    // Also returns when add() has asked for the watcher again, since it may then never end.
    _changed.wait(lock, [this] { return !_alive || _running; });
}

void QvTapRegistry::watchConnections() {
    std::unique_lock<std::mutex> lock(_mutex);
    _watcher = std::this_thread::get_id();
    while (_running && !_relays.empty()) {
        _changed.wait_for(lock, std::chrono::milliseconds(gWatchIntervalMs.load()),
                          [this] { return !_running || _relays.empty(); });
        if (!_running || _relays.empty()) {
            break;
        }
        // The copied pointers keep each relay alive while it is checked without the lock.
        auto snapshot = _relays;
        lock.unlock();
        std::vector<std::pair<uint64_t, const QvTapRelay*>> lost;
        for (const auto& entry : snapshot) {
            if (!entry.second->verifyActiveConnection()) {
                lost.emplace_back(entry.first, entry.second.get());
            }
        }
        // Relays are released outside the lock: the last owner stops its server.
        snapshot.clear();
        std::vector<std::shared_ptr<QvTapRelay>> released;
        lock.lock();
        for (const auto& entry : lost) {
            // The map may have changed meanwhile. If relay A was lost as 5 and has already
            // reconnected as 9, 5 is no longer found and the new entry stays.
            const auto found = _relays.find(entry.first);
            if (found != _relays.end() && found->second.get() == entry.second) {
                released.push_back(std::move(found->second));
                _relays.erase(found);
            }
        }
        lock.unlock();
        released.clear();
        lock.lock();
    }
    // Cleared under the same lock as the loop's last test, so add() either finds a watcher that
    // will go on or starts a new one.
    _running = false;
    _alive = false;
    _watcher = std::thread::id();
    _changed.notify_all();
}

}  // namespace ZT
