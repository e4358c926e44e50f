#pragma once

// The threads of a DomainSocketServer. They all wait on one epoll set; the kernel wakes one of
// them per ready socket, and that thread reads the frame, runs its request (when the caps let it
// start now), writes the reply and waits again: a request of a lone client costs no hand-off
// between threads. Every socket is armed one-shot, so only one thread serves it at a time.
// There is one thread more than requests may run at once, so that one always waits on the
// sockets: no peer's request (a huge body to parse, a slow handler) holds up another peer's
// connection. Internal to the server.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "messaging/DomainSocketServer.h"

namespace ZT {

// Runs each user's work one piece at a time (at most the per-user cap at once) in the order it
// came, while other users' work goes on beside it. Users that are not privileged share all
// request slots but the privileged ones, so root and the server's own user always find one free.
class DSRequestRunner {
  public:
    using Work = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    // Something in the epoll set. Its events come one at a time, on any of the threads, until it
    // is armed again.
    class Watched {
      public:
        virtual ~Watched() = default;
        virtual void onReady(uint32_t events) = 0;
    };
    // Something with a deadline; told on one of the threads once a time it was scheduled for
    // (`when`) has passed. It checks its own deadline then: one that moved later is scheduled
    // again.
    class Timed {
      public:
        virtual ~Timed() = default;
        virtual void onDeadline(Clock::time_point when) = 0;
    };

    // Starts requestWorkers + 1 threads.
    explicit DSRequestRunner(const DomainSocketServer::Limits& limits);
    // Stops.
    ~DSRequestRunner();
    DSRequestRunner(const DSRequestRunner&) = delete;
    DSRequestRunner& operator=(const DSRequestRunner&) = delete;

    // Adds `fd` to the set (first time) or arms it again, for one event of `events`.
    bool watch(int fd, Watched* watched, uint32_t events, bool added);
    void unwatch(int fd);

    // Runs the work of a peer of `uid` on the calling thread, one of the runner's, when it may
    // start now; queues it otherwise. False once stopped (the work is dropped).
    bool submit(uint32_t uid, bool privileged, Work work);

    // `timed` (which `hold` refers to) is told once `when` has passed, unless it is gone by then.
    void schedule(Clock::time_point when, const Timed* timed, std::weak_ptr<Timed> hold);
    // Forgets what `timed` was scheduled for at `when`: an object that goes first calls it, so
    // that no entry holds its memory (or the table grows) until the time comes.
    void cancel(Clock::time_point when, const Timed* timed);
    // Deadlines scheduled and not yet passed, cancelled or dropped by stop.
    size_t scheduledDeadlines();
    // Arms `fd` again, as watch does, once `when` has passed (unless stopped by then).
    void watchAt(Clock::time_point when, int fd, Watched* watched, uint32_t events);

    bool stopping() const { return _stopping.load(); }
    // Drops the work not yet started, waits for the work under way and joins the threads. No
    // event or deadline is handled after it returns.
    void stop();

  private:
    struct Deadline {
        const Timed* key;
        std::weak_ptr<Timed> timed;
    };
    struct Rearm {
        int fd;
        Watched* watched;
        uint32_t events;
    };
    struct Item {
        uint32_t uid;
        bool privileged;
        Work work;
    };
    // Adds or arms `fd` for one event; `tag` comes back with it.
    bool armTagged(int fd, void* tag, uint32_t events, bool added);
    void run();
    // The first queued item that may start now, or end(). Under the mutex.
    std::deque<Item>::iterator nextRunnable();
    bool mayStart(uint32_t uid, bool privileged) const;
    void markStarted(const Item& item);
    void markFinished(const Item& item);
    // Under `lock`: takes the first queued item that may start now into `taken`, marks it
    // started, lets go of the lock and wakes another thread if more may start. False (the lock
    // still held) when stopping or none may start.
    bool takeRunnable(std::unique_lock<std::mutex>& lock, Item& taken);
    // Runs `item`, then whatever queued work may start once it is done.
    void runFrom(Item item);
    void onKick();
    void onTimer();
    // Sets the timer descriptor to the earliest deadline. Under the timer mutex.
    void programTimer();

    // How many requests may run at once, whoever's; the threads are one more.
    const size_t _workers;
    const size_t _maxActivePerUid;
    // How many requests of users that are not privileged may run at once.
    const size_t _unprivilegedWorkers;
    int _epoll = -1;
    // Wakes one thread to start queued work that another's finish let start.
    int _kick = -1;
    // Wakes every thread to stop (level-triggered: each woken thread passes it on).
    int _stopEvent = -1;
    int _timer = -1;

    std::mutex _mutex;
    std::deque<Item> _queue;
    size_t _active = 0;
    std::unordered_map<uint32_t, size_t> _activeByUid;
    size_t _activeUnprivileged = 0;
    std::atomic<bool> _stopping{false};
    std::vector<std::thread> _threads;

    std::mutex _timerMutex;
    std::multimap<Clock::time_point, Deadline> _deadlines;
    std::multimap<Clock::time_point, Rearm> _rearms;
};

}  // namespace ZT
