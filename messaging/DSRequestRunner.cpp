#include "messaging/DSRequestRunner.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace ZT {

namespace {
const char kThreadName[] = "DSServer";

void drain(int fd) {
    uint64_t value = 0;
    while (::read(fd, &value, sizeof(value)) < 0 && errno == EINTR) {
    }
}

void signal(int fd) {
    const uint64_t one = 1;
    while (::write(fd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}
}  // namespace

DSRequestRunner::DSRequestRunner(const DomainSocketServer::Limits& limits)
    : _workers(std::max<size_t>(limits.requestWorkers, 1)),
      _maxActivePerUid(std::max<size_t>(limits.maxActiveRequestsPerUid, 1)),
      _unprivilegedWorkers(
          std::max<size_t>(limits.requestWorkers, 1) > limits.privilegedRequestWorkers
              ? std::max<size_t>(limits.requestWorkers, 1) - limits.privilegedRequestWorkers
              : 1) {
    _epoll = ::epoll_create1(EPOLL_CLOEXEC);
    _kick = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    _stopEvent = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    _timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    // The runner's own descriptors come back tagged with their own addresses.
    armTagged(_kick, &_kick, EPOLLIN, false);
    armTagged(_timer, &_timer, EPOLLIN, false);
    epoll_event stopEvent{};
    stopEvent.events = EPOLLIN;
    stopEvent.data.ptr = &_stopEvent;
    ::epoll_ctl(_epoll, EPOLL_CTL_ADD, _stopEvent, &stopEvent);

    // As many requests as the limits allow may run at once, and one thread more waits on the
    // sockets meanwhile.
    const size_t count = _workers + 1;
    for (size_t i = 0; i < count; ++i) {
        _threads.emplace_back([this] {
            ::pthread_setname_np(::pthread_self(), kThreadName);
            run();
        });
    }
}

DSRequestRunner::~DSRequestRunner() {
    stop();
    for (int fd : {_epoll, _kick, _stopEvent, _timer}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool DSRequestRunner::watch(int fd, Watched* watched, uint32_t events, bool added) {
    return armTagged(fd, watched, events, added);
}

bool DSRequestRunner::armTagged(int fd, void* tag, uint32_t events, bool added) {
    epoll_event event{};
    event.events = events | EPOLLONESHOT;
    event.data.ptr = tag;
    return ::epoll_ctl(_epoll, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) == 0;
}

void DSRequestRunner::unwatch(int fd) {
    ::epoll_ctl(_epoll, EPOLL_CTL_DEL, fd, nullptr);
}

void DSRequestRunner::run() {
    for (;;) {
        epoll_event event{};
        const int n = ::epoll_wait(_epoll, &event, 1, -1);
        if (n < 0 && errno != EINTR) {
            return;
        }
        if (_stopping.load()) {
            return;
        }
        if (n != 1 || event.data.ptr == &_stopEvent) {
            continue;
        }
        // Not through a virtual call: the timer may first fire when descriptors have run out, and
        // a sanitizer then cannot check a type it meets for the first time.
        if (event.data.ptr == &_timer) {
            onTimer();
            continue;
        }
        if (event.data.ptr == &_kick) {
            onKick();
            continue;
        }
        try {
            static_cast<Watched*>(event.data.ptr)->onReady(event.events);
        } catch (...) {
            // A handler that throws must not end a thread that serves every connection.
        }
    }
}

bool DSRequestRunner::mayStart(uint32_t uid, bool privileged) const {
    if (_active >= _workers) {
        return false;  // privileged users too: the thread left over serves the sockets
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

void DSRequestRunner::markFinished(const Item& item) {
    --_active;
    auto active = _activeByUid.find(item.uid);
    if (--active->second == 0) {
        _activeByUid.erase(active);
    }
    if (!item.privileged) {
        --_activeUnprivileged;
    }
}

bool DSRequestRunner::takeRunnable(std::unique_lock<std::mutex>& lock, Item& taken) {
    if (_stopping.load()) {
        return false;
    }
    auto next = nextRunnable();
    if (next == _queue.end()) {
        return false;
    }
    taken = std::move(*next);
    _queue.erase(next);
    markStarted(taken);
    // If more may start, one other thread is woken for them.
    const bool more = nextRunnable() != _queue.end();
    lock.unlock();
    if (more) {
        signal(_kick);
    }
    return true;
}

void DSRequestRunner::markStarted(const Item& item) {
    ++_active;
    ++_activeByUid[item.uid];
    if (!item.privileged) {
        ++_activeUnprivileged;
    }
}

bool DSRequestRunner::submit(uint32_t uid, bool privileged, Work work) {
    std::unique_lock<std::mutex> lock(_mutex);
    if (_stopping.load()) {
        return false;
    }
    // Behind any queued work of the same user, so that its requests keep their order.
    const bool userQueued = std::any_of(_queue.begin(), _queue.end(),
                                        [uid](const Item& item) { return item.uid == uid; });
    Item item{uid, privileged, std::move(work)};
    if (userQueued || !mayStart(uid, privileged)) {
        _queue.push_back(std::move(item));
        return true;
    }
    markStarted(item);
    lock.unlock();
    runFrom(std::move(item));
    return true;
}

void DSRequestRunner::runFrom(Item item) {
    for (;;) {
        try {
            item.work();
        } catch (...) {
            // The work answers for itself; the thread outlives whatever escapes it.
        }
        item.work = nullptr;  // its captures go before the next piece of this user may start
        std::unique_lock<std::mutex> lock(_mutex);
        markFinished(item);
        // This thread takes the first item its finish let start.
        if (!takeRunnable(lock, item)) {
            return;
        }
    }
}

void DSRequestRunner::onKick() {
    drain(_kick);
    armTagged(_kick, &_kick, EPOLLIN, true);
    std::unique_lock<std::mutex> lock(_mutex);
    Item taken{};
    if (takeRunnable(lock, taken)) {
        runFrom(std::move(taken));
    }
}

void DSRequestRunner::schedule(Clock::time_point when, const Timed* timed,
                               std::weak_ptr<Timed> hold) {
    std::lock_guard<std::mutex> lock(_timerMutex);
    const auto entry = _deadlines.emplace(when, Deadline{timed, std::move(hold)});
    if (entry == _deadlines.begin()) {
        programTimer();
    }
}

void DSRequestRunner::cancel(Clock::time_point when, const Timed* timed) {
    std::lock_guard<std::mutex> lock(_timerMutex);
    const auto range = _deadlines.equal_range(when);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.key == timed) {
            // The timer stays set: firing early for nothing costs less than setting it again.
            _deadlines.erase(it);
            return;
        }
    }
}

size_t DSRequestRunner::scheduledDeadlines() {
    std::lock_guard<std::mutex> lock(_timerMutex);
    return _deadlines.size();
}

void DSRequestRunner::watchAt(Clock::time_point when, int fd, Watched* watched, uint32_t events) {
    std::lock_guard<std::mutex> lock(_timerMutex);
    const auto entry = _rearms.emplace(when, Rearm{fd, watched, events});
    if (entry == _rearms.begin()) {
        programTimer();
    }
}

void DSRequestRunner::programTimer() {
    itimerspec spec{};
    int flags = 0;
    if (!_deadlines.empty() || !_rearms.empty()) {
        Clock::time_point earliest = Clock::time_point::max();
        if (!_deadlines.empty()) {
            earliest = _deadlines.begin()->first;
        }
        if (!_rearms.empty()) {
            earliest = std::min(earliest, _rearms.begin()->first);
        }
        // The steady clock is the monotonic one; an absolute time of 0 would disarm.
        const auto since = earliest.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
        spec.it_value.tv_sec = seconds.count();
        spec.it_value.tv_nsec = std::max<long>(nanos.count(), seconds.count() == 0 ? 1 : 0);
        flags = TFD_TIMER_ABSTIME;
    }
    ::timerfd_settime(_timer, flags, &spec, nullptr);
}

void DSRequestRunner::onTimer() {
    drain(_timer);
    std::vector<std::pair<Clock::time_point, std::weak_ptr<Timed>>> due;
    {
        std::lock_guard<std::mutex> lock(_timerMutex);
        const auto now = Clock::now();
        auto end = _deadlines.upper_bound(now);
        for (auto it = _deadlines.begin(); it != end; ++it) {
            due.emplace_back(it->first, std::move(it->second.timed));
        }
        _deadlines.erase(_deadlines.begin(), end);
        const auto rearmsEnd = _rearms.upper_bound(now);
        for (auto it = _rearms.begin(); it != rearmsEnd; ++it) {
            if (!_stopping.load()) {
                watch(it->second.fd, it->second.watched, it->second.events, true);
            }
        }
        _rearms.erase(_rearms.begin(), rearmsEnd);
        programTimer();
        armTagged(_timer, &_timer, EPOLLIN, true);
    }
    for (const auto& entry : due) {
        if (auto timed = entry.second.lock()) {
            timed->onDeadline(entry.first);
        }
    }
}

void DSRequestRunner::stop() {
    std::deque<Item> dropped;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
        dropped.swap(_queue);
    }
    if (_stopEvent >= 0) {
        signal(_stopEvent);
    }
    // Dropped outside the lock: their captures (connections) may do work as they go.
    dropped.clear();
    for (std::thread& thread : _threads) {
        if (!thread.joinable()) {
            continue;
        }
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();  // stopped from its own work: it ends when that returns
        } else {
            thread.join();
        }
    }
    _threads.clear();
    std::lock_guard<std::mutex> lock(_timerMutex);
    _deadlines.clear();
    _rearms.clear();
}

}  // namespace ZT
