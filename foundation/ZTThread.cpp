/*
 * Hands a heap copy of the function to a new thread, which runs it and then deletes it. The
 * started flag means that the thread still has to be joined or detached, so whichever of the two
 * comes first clears it and later calls do nothing.
 */
#include "foundation/ZTThread.h"

ZTThread::ZTThread(const std::function<void()>& function) : _thread(), _started(false) {
    // The thread may outlive the caller's function object, so it needs its own copy.
    auto* copy = new std::function<void()>(function);
    if (pthread_create(&_thread, nullptr, &ZTThread::run, copy) == 0) {
        _started = true;
    } else {
        // No thread took ownership, so the copy is freed here.
        delete copy;
    }
}

// Neither joins nor detaches a thread that is still running.
ZTThread::~ZTThread() = default;

void ZTThread::join() {
    if (_started) {
        pthread_join(_thread, nullptr);
        _started = false;
    }
}

void ZTThread::detach() {
    if (_started) {
        pthread_detach(_thread);
        _started = false;
    }
}

void* ZTThread::run(void* argument) {
    if (argument == nullptr) {
        return nullptr;
    }
    auto* function = static_cast<std::function<void()>*>(argument);
    (*function)();
    delete function;
    return nullptr;
}
