/*
 * Guards a job's state and byte counts with one mutex and reports changes to an observer. The
 * setters store under the lock, release it and then call notify, since the mutex is not recursive
 * and an observer that reads the record locks it again.
 */
#include "foundation/Activity.h"

#include <utility>

namespace ZT {

int Activity::state() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _state;
}

int64_t Activity::done() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _done;
}

int64_t Activity::total() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _total;
}

void Activity::setObserver(Observer observer) {
    std::lock_guard<std::mutex> lock(_mutex);
    _observer = std::move(observer);
}

void Activity::setProgress(int64_t done, int64_t total) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _done = done;
        _total = total;
    }
    notify();
}

void Activity::setState(int state) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _state = state;
    }
    notify();
}

void Activity::finish() {
    if (state() != kStateFinished) {
        setState(kStateFinished);
        return;
    }
    notify();
}

void Activity::notify() {
    Observer observer;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The observer is called through a copy, so it may replace itself with setObserver during
        // the call.
        observer = _observer;
    }
    if (observer) {
        observer(*this);
    }
}

}  // namespace ZT
