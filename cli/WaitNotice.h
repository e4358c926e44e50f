#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qv1 {

// Tells the user, once, on the standard error, that a request is still under way when its
// answer takes longer than `delay`: the service may itself be waiting for the web services, and a
// silent terminal looks hung. Ends with the scope.
class WaitNotice {
  public:
    static constexpr std::chrono::seconds kDefaultDelay{3};

    explicit WaitNotice(std::chrono::milliseconds delay = kDefaultDelay);
    ~WaitNotice();
    WaitNotice(const WaitNotice&) = delete;
    WaitNotice& operator=(const WaitNotice&) = delete;

  private:
    std::mutex _mutex;
    std::condition_variable _condition;
    bool _done = false;
    std::thread _thread;
};

}  // namespace qv1
