#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include <unistd.h>

namespace ZT {

// Ends the polling thread of a watcher: raise the stop flag, wake the thread through its eventfd,
// and join it. Called from the thread itself (a callback stopping its own watcher), the thread is
// detached instead and ends as soon as that callback returns.
inline void StopWatcherThread(std::atomic<bool>& stopping, int wakeFd, std::thread& thread) {
    stopping.store(true);
    if (wakeFd >= 0) {
        const uint64_t one = 1;
        ssize_t ignored = write(wakeFd, &one, sizeof(one));
        (void)ignored;
    }
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

}  // namespace ZT
