#include "messaging/DSRequestRunner.h"

#include <pthread.h>

#include <algorithm>

namespace ZT {

namespace {
const char kWorkerName[] = "DSRequest";
}  // namespace

DSRequestRunner::DSRequestRunner(const DomainSocketServer::Limits& limits)
    : _maxActivePerUid(std::max<size_t>(limits.maxActiveRequestsPerUid, 1)),
      _unprivilegedWorkers(std::max<size_t>(limits.requestWorkers, 1) >
                                   limits.privilegedRequestWorkers
                               ? std::max<size_t>(limits.requestWorkers, 1) -
                                     limits.privilegedRequestWorkers
                               : 1) {
    const size_t count = std::max<size_t>(limits.requestWorkers, 1);
    for (size_t i = 0; i < count; ++i) {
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
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_stopping) {
            return false;
        }
        _queue.push_back(Item{uid, privileged, std::move(work)});
    }
    // One worker is enough: whichever wakes takes the item, or passes the turn on (run).
    _changed.notify_one();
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

std::deque<DSRequestRunner::Item>::iterator DSRequestRunner::nextRunnable() {
    return std::find_if(_queue.begin(), _queue.end(), [this](const Item& item) {
        const auto active = _activeByUid.find(item.uid);
        if (active != _activeByUid.end() && active->second >= _maxActivePerUid) {
            return false;
        }
        return item.privileged || _activeUnprivileged < _unprivilegedWorkers;
    });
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
        ++_activeByUid[item.uid];
        if (!item.privileged) {
            ++_activeUnprivileged;
        }
        // Waking every worker for each item had them all fight for the lock; instead the one
        // that took an item wakes one more while another item could start now.
        const bool more = nextRunnable() != _queue.end();
        lock.unlock();
        if (more) {
            _changed.notify_one();
        }
        try {
            item.work();
        } catch (...) {
            // The work answers for itself; a worker outlives whatever escapes it.
        }
        item.work = nullptr;  // its captures go before the next piece of this user may start
        lock.lock();
        auto active = _activeByUid.find(item.uid);
        if (--active->second == 0) {
            _activeByUid.erase(active);
        }
        if (!item.privileged) {
            --_activeUnprivileged;
        }
        // This worker looks for the next item itself before it waits; if what it freed lets more
        // than one start, the worker taking the first wakes another.
    }
}

}  // namespace ZT
