#pragma once

#include <pthread.h>

#include "foundation/Mutex.h"

namespace ZT {

// A manual-reset event: once signalled it stays signalled until reset, and every waiter passes.
class CondVar {
public:
    explicit CondVar(bool signalled = false);
    ~CondVar();
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    void signal();
    void reset();
    bool isSignalled();

    // Waits until signalled.
    void wait();
    // Returns at once when signalled; otherwise waits once, until a wake-up or the time-out.
    // Timing uses the monotonic clock, so a change of the wall clock cannot stall the wait.
    // The caller re-checks its own state.
    void wait(int milliseconds);

private:
    bool _signalled;
    Mutex _mutex;
    pthread_cond_t _cond;
};

}  // namespace ZT
