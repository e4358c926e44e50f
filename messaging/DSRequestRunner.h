#pragma once

// Where a DomainSocketServer turns frames into requests and hands them to its listener: worker
// threads of the server's own, never its I/O thread, so that one peer's request (a huge body to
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
class DSRequestRunner {
  public:
    using Work = std::function<void()>;

    explicit DSRequestRunner(const DomainSocketServer::Limits& limits);
    // Stops.
    ~DSRequestRunner();
    DSRequestRunner(const DSRequestRunner&) = delete;
    DSRequestRunner& operator=(const DSRequestRunner&) = delete;

    // Queues the work of a peer of `uid`; false once stopped (the work is dropped).
    bool submit(uint32_t uid, bool privileged, Work work);
    // Drops the work not yet started, waits for the work under way and joins the workers.
    void stop();

  private:
    struct Item {
        uint32_t uid;
        bool privileged;
        Work work;
    };

    void run();
    // The first queued item that may start now, or end(). Under the mutex.
    std::deque<Item>::iterator nextRunnable();

    const size_t _maxActivePerUid;
    // How many workers the users that are not privileged may hold at once.
    const size_t _unprivilegedWorkers;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<Item> _queue;
    std::unordered_map<uint32_t, size_t> _activeByUid;
    size_t _activeUnprivileged = 0;
    bool _stopping = false;
    std::vector<std::thread> _workers;
};

}  // namespace ZT
