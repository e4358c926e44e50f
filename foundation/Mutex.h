#pragma once

#include <pthread.h>

namespace ZT {

// One platform mutex. Every mutex of the system is made recursive (true).
class Mutex {
public:
    explicit Mutex(bool recursive = true);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();
    bool tryLock();

    pthread_mutex_t* native() { return &_mutex; }

private:
    pthread_mutex_t _mutex;
};

// Holds a mutex for one scope, released on every exit, exceptions included.
class ScopedLock {
public:
    explicit ScopedLock(Mutex& mutex) : _mutex(mutex) { _mutex.lock(); }
    ~ScopedLock() { _mutex.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Mutex& _mutex;
};

}  // namespace ZT
