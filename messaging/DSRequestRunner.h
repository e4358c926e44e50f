#pragma once

// Where a DomainSocketServer turns frames into requests and hands them to its listener: never on
// a thread that the other peers' connections wait for, so that one peer's request (a huge body to
// parse, a slow handler) holds up no other peer's connection. Internal to the server.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "messaging/DomainSocketServer.h"

namespace ZT {

// Runs each user's work one piece at a time (at most the per-user cap at once) in the order it
// came, while other users' work goes on beside it. Users that are not privileged share all
// workers but the privileged ones, so root and the server's own user always find one free.
//
// Without a hand-off the runner has worker threads of its own. With one, the threads that submit
// (the server's I/O threads, one more than there are workers' places) run the work themselves
// when it may start at once, and work that had to wait is handed off to them once it may: a
// request is then read, handled and answered on one thread, and the caps still leave a thread
// free for everyone else's I/O.
class DSRequestRunner {
  public:
    using Work = std::function<void()>;
    // Runs a piece of work soon on another thread.
    using HandOff = std::function<void(Work)>;

    explicit DSRequestRunner(const DomainSocketServer::Limits& limits, HandOff handOff = nullptr);
    // Stops.
    ~DSRequestRunner();
    DSRequestRunner(const DSRequestRunner&) = delete;
    DSRequestRunner& operator=(const DSRequestRunner&) = delete;

    // Queues the work of a peer of `uid`, or with a hand-off runs it before returning when it
    // may start now; false once stopped (the work is dropped).
    bool submit(uint32_t uid, bool privileged, Work work);
    // Drops the work not yet started, waits for the work under way (but the caller's own) and
    // joins the workers.
    void stop();

  private:
    struct Item {
        uint32_t uid;
        bool privileged;
        Work work;
    };

    void run();
    // Whether work of this user may start now. Under the mutex.
    bool mayStart(uint32_t uid, bool privileged) const;
    // The first queued item that may start now, or end(). Under the mutex.
    std::deque<Item>::iterator nextRunnable();
    // Counts the item as started, or as finished. Under the mutex.
    void begin(const Item& item);
    void end(const Item& item);
    // With a hand-off: runs a started item on this thread, ends it and hands off what may start.
    void runStarted(Item item);
    // Takes every queued item that may start now out of the queue, counted as started. Under
    // the mutex.
    std::vector<Item> startRunnable();
    // Hands started items off to run elsewhere.
    void handOff(std::vector<Item> started);

    const HandOff _handOff;
    const size_t _maxActivePerUid;
    // How much work may be under way at once: the number of workers.
    const size_t _maxActive;
    // How many workers the users that are not privileged may hold at once.
    const size_t _unprivilegedWorkers;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<Item> _queue;
    std::unordered_map<uint32_t, size_t> _activeByUid;
    size_t _activeUnprivileged = 0;
    size_t _active = 0;
    std::condition_variable _idle;
    bool _stopping = false;
    std::vector<std::thread> _workers;
};

}  // namespace ZT
