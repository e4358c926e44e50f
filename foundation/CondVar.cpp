/*
 * Keeps an event as a flag behind a mutex: signal raises the flag and wakes all waiters under that
 * mutex, so a waiter cannot find the flag down and then miss the wake-up.
 */
#include "foundation/CondVar.h"

#include <time.h>

namespace ZT {

CondVar::CondVar(bool signalled) : _signalled(signalled), _mutex(true) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&_cond, &attr);
    pthread_condattr_destroy(&attr);
}

CondVar::~CondVar() { pthread_cond_destroy(&_cond); }

void CondVar::signal() {
    ScopedLock lock(_mutex);
    _signalled = true;
    pthread_cond_broadcast(&_cond);
}

void CondVar::reset() {
    ScopedLock lock(_mutex);
    _signalled = false;
}

bool CondVar::isSignalled() {
    ScopedLock lock(_mutex);
    return _signalled;
}

void CondVar::wait() {
    ScopedLock lock(_mutex);
    while (!_signalled) {
        pthread_cond_wait(&_cond, _mutex.native());
    }
}

void CondVar::wait(int milliseconds) {
    ScopedLock lock(_mutex);
    if (_signalled) {
        return;
    }
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // Zero or less leaves the deadline at now, so the wait times out at once. 1500 ms from 10.7 s
    // gives 11 s and 1200000000 ns, which the carry turns into 12.2 s.
    if (milliseconds > 0) {
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    pthread_cond_timedwait(&_cond, _mutex.native(), &deadline);
}

}  // namespace ZT
