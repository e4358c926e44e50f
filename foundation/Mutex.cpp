/*
 * Maps each Mutex operation onto its pthread call, with the kind of mutex fixed at construction.
 */
#include "foundation/Mutex.h"

namespace ZT {

Mutex::Mutex(bool recursive) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A recursive mutex lets its owner lock again, needing one unlock per lock; a normal one would
    // deadlock.
    pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
    pthread_mutex_init(&_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex() { pthread_mutex_destroy(&_mutex); }

void Mutex::lock() { pthread_mutex_lock(&_mutex); }

void Mutex::unlock() { pthread_mutex_unlock(&_mutex); }

bool Mutex::tryLock() { return pthread_mutex_trylock(&_mutex) == 0; }

}  // namespace ZT
