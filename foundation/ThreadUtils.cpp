/*
 * Wraps pthreads, nanosleep and the compiler's atomic builtins in static calls. StartThread packs
 * a function and its argument into a heap record, which Proc unpacks and frees on the new thread.
 * A thread's full name lives in a thread-local string, and a shortened copy goes to the kernel.
 */
#include "foundation/ThreadUtils.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace ZT {
namespace {

struct StartRecord {
    int (*function)(void*);
    void* argument;
};

thread_local std::string t_threadName;

}  // namespace

int ThreadUtils::GetProcessorCount() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

bool ThreadUtils::StartThread(int (*function)(void*), void* argument) {
    auto* record = new StartRecord{function, argument};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &ThreadUtils::Proc, record) != 0) {
        // Proc never runs when creation fails, so the record is still owned here.
        delete record;
        return false;
    }
    pthread_detach(thread);
    return true;
}

void* ThreadUtils::Proc(void* startRecord) {
    if (startRecord == nullptr) {
        return nullptr;
    }
    auto* record = static_cast<StartRecord*>(startRecord);
    // The function's int result is dropped, since nobody can join a detached thread.
    record->function(record->argument);
    delete record;
    return nullptr;
}

void ThreadUtils::Sleep(int milliseconds) {
    if (milliseconds <= 0) {
        return;
    }
    struct timespec duration;
    duration.tv_sec = milliseconds / 1000;
    // tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    duration.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    nanosleep(&duration, nullptr);
}

int ThreadUtils::ThreadSafeIncrement(int volatile& value) {
    return __atomic_add_fetch(&value, 1, __ATOMIC_SEQ_CST);
}

int ThreadUtils::ThreadSafeDecrement(int volatile& value) {
    return __atomic_sub_fetch(&value, 1, __ATOMIC_SEQ_CST);
}

bool ThreadUtils::ThreadSafeCompareExchange(int volatile& value, int expected, int desired) {
    // On a mismatch the builtin writes the current value into `expected`, which is a local copy
    // here, so the caller only sees false.
    return __atomic_compare_exchange_n(&value, &expected, desired, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

void ThreadUtils::SetThreadName(const std::string& name) {
    t_threadName = name;
    pthread_setname_np(pthread_self(), name.substr(0, kMaxPlatformThreadNameLength).c_str());
}

std::string ThreadUtils::GetThreadName() { return t_threadName; }

}  // namespace ZT
