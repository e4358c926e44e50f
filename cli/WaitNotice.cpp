/*
 * Waits out the delay on a thread of its own, which the destructor wakes through `_done` and
 * joins.
 */
#include "cli/WaitNotice.h"

#include <iostream>

namespace qv1 {

WaitNotice::WaitNotice(std::chrono::milliseconds delay) {
    _thread = std::thread([this, delay] {
        std::unique_lock<std::mutex> lock(_mutex);
        // The predicate covers false wakeups and a destructor that ran before this wait began;
        // both print nothing.
        if (!_condition.wait_for(lock, delay, [this] { return _done; })) {
            std::cerr << "Still waiting for the Veltro service to answer (it may be waiting for "
                         "the Veltro web services)..."
                      << std::endl;
        }
    });
}

WaitNotice::~WaitNotice() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _done = true;
    }
    _condition.notify_all();
    _thread.join();
}

}  // namespace qv1
