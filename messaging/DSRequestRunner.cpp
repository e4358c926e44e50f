#include "messaging/DSRequestRunner.h"

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace ZT {

namespace {
const char kWorkerName[] = "DSRequest";

// The runner whose work this thread is running, if any: stop then leaves that work out of what
// it waits for.
thread_local const DSRequestRunner* t_runningFor = nullptr;

class RunningFor {
  public:
    explicit RunningFor(const DSRequestRunner* runner) : _previous(t_runningFor) {
        t_runningFor = runner;
    }
    ~RunningFor() { t_runningFor = _previous; }

  private:
    const DSRequestRunner* _previous;
};
}  // namespace

DSRequestRunner::DSRequestRunner(const DomainSocketServer::Limits& limits, HandOff handOff)
    : _handOff(std::move(handOff)),
      _maxActivePerUid(std::max<size_t>(limits.maxActiveRequestsPerUid, 1)),
      _maxActive(std::max<size_t>(limits.requestWorkers, 1)),
      _unprivilegedWorkers(
          std::max<size_t>(limits.requestWorkers, 1) > limits.privilegedRequestWorkers
              ? std::max<size_t>(limits.requestWorkers, 1) - limits.privilegedRequestWorkers
              : 1) {
    if (_handOff) {
        return;  // the submitting threads run the work
    }
    for (size_t i = 0; i < _maxActive; ++i) {
        _workers.emplace_back([this] {
            ::pthread_setname_np(::pthread_self(), kWorkerName);
            run();
        });
    }
}

DSRequestRunner::~DSRequestRunner() {
    stop();
}

bool DSRequestRunner::submit(uint32_t uid, bool privileged, Work work) {
    Item item{uid, privileged, std::move(work)};
    bool runHere = false;
    std::vector<Item> started;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_stopping) {
            return false;
        }
        if (_handOff && mayStart(uid, privileged) && nextRunnable() == _queue.end()) {
            // Nothing queued may start now (it would have started as soon as it could), so this
            // overtakes nothing: a worker too would take the first item that may start.
            begin(item);
            runHere = true;
        } else {
            _queue.push_back(std::move(item));
            if (_handOff) {
                started = startRunnable();
            }
        }
    }
    if (!_handOff) {
        // One worker is enough: whichever wakes takes the item, or passes the turn on (run).
        _changed.notify_one();
        return true;
    }
    handOff(std::move(started));
    if (runHere) {
        // On this thread: a thread wake-up less in the request's round trip.
        runStarted(std::move(item));
    }
    return true;
}

void DSRequestRunner::stop() {
    std::deque<Item> dropped;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
        dropped.swap(_queue);
    }
    _changed.notify_all();
    // Dropped outside the lock: their captures (connections) may do work as they go.
    dropped.clear();
    if (_handOff) {
        std::unique_lock<std::mutex> lock(_mutex);
        const size_t own = t_runningFor == this ? 1 : 0;
        _idle.wait(lock, [&] { return _active <= own; });
        return;
    }
    for (std::thread& worker : _workers) {
        if (!worker.joinable()) {
            continue;
        }
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();  // stopped from its own work: it ends when that returns
        } else {
            worker.join();
        }
    }
    _workers.clear();
}

bool DSRequestRunner::mayStart(uint32_t uid, bool privileged) const {
    if (_active >= _maxActive) {
        return false;
    }
    const auto active = _activeByUid.find(uid);
    if (active != _activeByUid.end() && active->second >= _maxActivePerUid) {
        return false;
    }
    return privileged || _activeUnprivileged < _unprivilegedWorkers;
}

std::deque<DSRequestRunner::Item>::iterator DSRequestRunner::nextRunnable() {
    return std::find_if(_queue.begin(), _queue.end(),
                        [this](const Item& item) { return mayStart(item.uid, item.privileged); });
}

void DSRequestRunner::begin(const Item& item) {
    ++_active;
    ++_activeByUid[item.uid];
    if (!item.privileged) {
        ++_activeUnprivileged;
    }
}

void DSRequestRunner::end(const Item& item) {
    --_active;
    auto active = _activeByUid.find(item.uid);
    if (--active->second == 0) {
        _activeByUid.erase(active);
    }
    if (!item.privileged) {
        --_activeUnprivileged;
    }
}

void DSRequestRunner::runStarted(Item item) {
    {
        RunningFor running(this);
        try {
            if (item.work) {
                item.work();
            }
        } catch (...) {
            // The work answers for itself; the thread outlives whatever escapes it.
        }
        item.work = nullptr;  // its captures go before the next piece of this user may start
    }
    std::vector<Item> started;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        end(item);
        started = startRunnable();
        if (_stopping) {
            _idle.notify_all();
        }
    }
    handOff(std::move(started));
}

std::vector<DSRequestRunner::Item> DSRequestRunner::startRunnable() {
    std::vector<Item> started;
    // Started here, under the lock, so that nothing submitted meanwhile overtakes them.
    for (auto runnable = nextRunnable(); runnable != _queue.end(); runnable = nextRunnable()) {
        begin(*runnable);
        started.push_back(std::move(*runnable));
        _queue.erase(runnable);
    }
    return started;
}

void DSRequestRunner::handOff(std::vector<Item> started) {
    for (Item& item : started) {
        auto shared = std::make_shared<Item>(std::move(item));
        _handOff([this, shared] {
            bool stopping = false;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                stopping = _stopping;
            }
            if (stopping) {
                shared->work = nullptr;  // dropped, as stop drops what has not started
            }
            runStarted(std::move(*shared));
        });
    }
}

void DSRequestRunner::run() {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        auto next = _queue.end();
        _changed.wait(lock, [&] {
            if (_stopping) {
                return true;
            }
            next = nextRunnable();
            return next != _queue.end();
        });
        if (_stopping) {
            return;
        }
        Item item = std::move(*next);
        _queue.erase(next);
        begin(item);
        // Waking every worker for each item had them all fight for the lock; instead the one
        // that took an item wakes one more while another item could start now.
        const bool more = nextRunnable() != _queue.end();
        lock.unlock();
        if (more) {
            _changed.notify_one();
        }
        {
            RunningFor running(this);
            try {
                item.work();
            } catch (...) {
                // The work answers for itself; a worker outlives whatever escapes it.
            }
            item.work = nullptr;  // its captures go before the next piece of this user may start
        }
        lock.lock();
        end(item);
        // This worker looks for the next item itself before it waits; if what it freed lets more
        // than one start, the worker taking the first wakes another.
    }
}

}  // namespace ZT
