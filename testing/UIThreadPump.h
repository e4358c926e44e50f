#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/JobManager.h"
#include "foundation/UIJobHelper.h"

namespace ZT {
namespace test {

// Serves "pool.ui" on the test's main thread, as a program's main loop would. The job manager
// must have its default helper (an EventQueueUIJobHelper).
inline size_t PumpUIThread() {
    auto* helper = static_cast<EventQueueUIJobHelper*>(JobManager::getInstance().getUIJobHelper());
    return helper->pump();
}

// Serves the UI thread until the condition holds; false when the limit ran out first.
template <typename Condition>
bool ServeUIThreadUntil(Condition done,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (PumpUIThread() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

// A main loop that is always idle: a request for "pool.ui" from another thread returns only once
// the main thread has served it, so work that reaches the main thread does so before the asking
// thread takes another step. It holds open the moment a race with the main loop turns on.
// Installed with JobManager::setUIJobHelper; the test's main thread calls serveUntil().
class ImmediateUIJobHelper : public UIJobHelper {
  public:
    // A request that the main thread does not serve in this long is given up.
    static constexpr std::chrono::seconds kServeLimit{30};

    void requestUIWork() override {
        std::unique_lock<std::mutex> lock(_mutex);
        const size_t ticket = ++_requested;
        _changed.notify_all();
        if (isCallerOnMainThread()) {
            return;  // served at the main thread's next turn: work never runs inside a submit
        }
        _changed.wait_for(lock, kServeLimit, [&] { return _served >= ticket; });
    }

    // On the main thread: serves requests as they come until the condition holds; false when
    // the limit ran out first.
    bool serveUntil(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = kServeLimit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> lock(_mutex);
        while (true) {
            while (_served < _requested) {
                lock.unlock();
                processUIWork();
                lock.lock();
                ++_served;
                _changed.notify_all();
            }
            lock.unlock();
            const bool finished = done();
            lock.lock();
            if (finished) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            // The condition may turn on other threads' work: look again now and then.
            _changed.wait_for(lock, std::chrono::milliseconds(5),
                              [&] { return _served < _requested; });
        }
    }

  private:
    std::mutex _mutex;
    std::condition_variable _changed;
    size_t _requested = 0;
    size_t _served = 0;
};

}  // namespace test
}  // namespace ZT
