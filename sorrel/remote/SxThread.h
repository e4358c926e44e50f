#pragma once

#include <pthread.h>

#include <functional>

// One POSIX thread that runs a function once and ends. It starts in the constructor; the owner
// joins (or detaches) it through its handle before deleting the object.
class SxThread {
  public:
    explicit SxThread(std::function<void()> function);
    ~SxThread() = default;
    SxThread(const SxThread&) = delete;
    SxThread& operator=(const SxThread&) = delete;

    // False when the thread could not be created; the function then never runs.
    bool isStarted() const { return _started; }
    pthread_t handle() const { return _thread; }
    bool isCurrent() const { return _started && pthread_equal(pthread_self(), _thread) != 0; }
    // Joins once; later calls and calls from the thread itself do nothing.
    void join();
    // Lets the thread end on its own (used when its owner dies on the thread itself).
    void detach();

  private:
    static void* run(void* self);

    std::function<void()> _function;
    pthread_t _thread{};
    bool _started = false;
    bool _finished = false;  // joined or detached
};
