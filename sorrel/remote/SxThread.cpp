#include "sorrel/remote/SxThread.h"

SxThread::SxThread(std::function<void()> function) : _function(std::move(function)) {
    _started = pthread_create(&_thread, nullptr, &SxThread::run, this) == 0;
}

void* SxThread::run(void* self) {
    // The owner may delete this object while the function runs (a channel released by its own
    // handler), so the thread keeps the function itself.
    std::function<void()> function = std::move(static_cast<SxThread*>(self)->_function);
    function();
    return nullptr;
}

void SxThread::join() {
    if (!_started || _finished || isCurrent()) {
        return;
    }
    pthread_join(_thread, nullptr);
    _finished = true;
}

void SxThread::detach() {
    if (!_started || _finished) {
        return;
    }
    pthread_detach(_thread);
    _finished = true;
}
