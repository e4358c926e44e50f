#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace ZT {

class QvTapRelay;

// Every connected tap's relay by registration id, and the watcher thread that checks them.
// The watcher copies the entries under the lock and validates them outside it, so a slow
// service blocks no other tap and a lost callback may destroy its own tap; removing the last
// entry wakes it at once.
class QvTapRegistry {
  public:
    static constexpr std::chrono::milliseconds kWatchInterval{30000};

    static QvTapRegistry& getInstance();

    // Enters the relay under its registration id (dropping any older entry of the same relay)
    // and starts the watcher when none runs.
    void add(const std::shared_ptr<QvTapRelay>& relay);
    // Removes the entry; the last removal ends the watcher and waits for it, unless called
    // from the watcher's own thread.
    void remove(uint64_t id);
    // Removes every entry of the relay, likewise.
    void remove(const QvTapRelay* relay);
    size_t size();
    bool watching();

    // Tests shorten the interval.
    static void setWatchInterval(std::chrono::milliseconds interval);

  private:
    QvTapRegistry() = default;
    void watchConnections();
    void stopWhenEmpty(std::unique_lock<std::mutex>& lock);

    std::mutex _mutex;
    std::condition_variable _changed;
    std::map<uint64_t, std::shared_ptr<QvTapRelay>> _relays;
    bool _running = false;
    bool _alive = false;
    std::thread::id _watcher;
};

}  // namespace ZT
