#pragma once

#include <functional>

#include <pthread.h>

// Starts one joinable platform thread running a copy of the given function. The object and the
// thread are independent afterwards: the owner detaches or joins the thread. A thread that cannot
// be created leaves no trace and the function never runs.
class ZTThread {
public:
    explicit ZTThread(const std::function<void()>& function);
    virtual ~ZTThread();

    // Whether the platform thread was created.
    bool started() const { return _started; }
    void join();
    void detach();

    static void* run(void* argument);

private:
    pthread_t _thread;
    bool _started;
};
