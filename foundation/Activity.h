#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace ZT {

// The progress record a job's creator may attach to a job (JobBase::setActivity): a state, the
// bytes done and the bytes in all, and an observer told after every change. The job system only
// stores it; the job that does the work fills it in. Safe to use from any thread; the observer
// runs on the thread that made the change, outside the record's lock.
class Activity {
  public:
    static constexpr int kStateNew = 0;
    static constexpr int kStateFinished = 5;

    using Observer = std::function<void(const Activity&)>;

    int state() const;
    int64_t done() const;
    int64_t total() const;

    void setObserver(Observer observer);
    // Stores the counts and tells the observer.
    void setProgress(int64_t done, int64_t total);
    // The state-change operation: stores the state and tells the observer.
    void setState(int state);
    // Finished (state 5): a record not finished yet changes state first; the observer is told.
    void finish();

  private:
    void notify();

    mutable std::mutex _mutex;
    int _state = kStateNew;
    int64_t _done = 0;
    int64_t _total = 0;
    Observer _observer;
};

}  // namespace ZT
