/*
 * Runs recurring tasks from one background thread. scheduleTask() appends to the list and wakes or
 * starts the thread; each pass calls due tasks inline or submits them as jobs, culls the marked
 * ones and works out how long to sleep. A submitted task carries a flag that call() clears at the
 * end of the run, and a periodic task is not due while it is set. The list is guarded by the task
 * lock, which is held for a whole pass.
 */
#include "foundation/ScheduledTaskManager.h"

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/TaskClock.h"
#include "foundation/ThreadUtils.h"
#include "foundation/ZTThread.h"

namespace ZT {

namespace {

// The manager whose scheduler loop runs on this thread, so that stopping from inside a task
// does not wait for itself.
thread_local const ScheduledTaskManager* t_schedulerOf = nullptr;

}  // namespace

ScheduledTask::ScheduledTask(const std::string& strandName, const std::string& poolName,
                             const std::string& name)
    : callOnSchedulerThread(false),
      _strandName(strandName),
      _poolName(poolName),
      _name(name.empty() ? kUntitledName : name),
      markedForRemoval(false),
      _log(nullptr),
      lastRun(0),
      submitted(false),
      runCount(0) {}

ScheduledTask::~ScheduledTask() = default;

LoggingComponent* ScheduledTask::getLog() {
    return _log;
}

int64_t ScheduledTask::now() const {
    return TaskClock::current()->nowSeconds();
}

void ScheduledTask::call(bool& outcome) {
    if (runFunction) {
        try {
            outcome = runFunction(this);
        } catch (...) {
            outcome = false;
        }
        runCount.fetch_add(1);
    }
    // Without a run function the outcome keeps the value passed in; the callers in this file pass
    // false, so the failure function then runs.
    if (!outcome && failureFunction) {
        try {
            failureFunction(this);
        } catch (...) {
        }
    }
    // The end time is stored before the flag is cleared. In the other order the scheduler could
    // see an idle task with its old lastRun and start it again at once.
    lastRun = now();
    submitted = false;
}

PeriodicTask* PeriodicTask::RepeatBySeconds(float seconds, const std::string& strandName,
                                            const std::string& poolName, const std::string& name) {
    return new PeriodicTask(static_cast<int64_t>(seconds), strandName, poolName, name);
}

PeriodicTask::PeriodicTask(int64_t periodSeconds, const std::string& strandName,
                           const std::string& poolName, const std::string& name)
    : ScheduledTask(strandName, poolName, name), _period(periodSeconds), _nextRun(0) {}

// lastRun starts at 0, so this time alone holds back the first run; later runs are spaced by
// lastRun.
void PeriodicTask::onTaskScheduled() {
    _nextRun = now() + _period;
}

bool PeriodicTask::shouldRun() {
    if (submitted.load()) {
        return false;
    }
    const int64_t current = now();
    // With a period of 60, a task scheduled at 1000 gets _nextRun 1060 and is first due at 1061,
    // as the comparison is strict. If that run ends at 1065, the next is due at 1125.
    return current >= lastRun.load() + _period && current > _nextRun.load();
}

int64_t PeriodicTask::getIdealTimeForNextRun() {
    if (submitted.load()) {
        // The run in progress has no end time yet, so a full period from now stands in for it.
        return now() + _period;
    }
    return lastRun.load() + _period;
}

// The task mutex has to allow locking again by its holder: scheduleTask() calls startScheduler(),
// and the service thread calls runPass(), with it already held.
ScheduledTaskManager::ScheduledTaskManager(bool autoStart)
    : _taskMutex(true),
      _threadRunning(false),
      _enabled(true),
      _stop(false),
      _autoStart(autoStart),
      _log(Logger::getSharedInstance()->getLoggingComponent("TaskScheduler")),
      _wake(false) {}

ScheduledTaskManager::~ScheduledTaskManager() {
    shutdownScheduler();
}

size_t ScheduledTaskManager::getScheduledTaskCount() {
    ScopedLock lock(_taskMutex);
    return _tasks.size();
}

void ScheduledTaskManager::scheduleTask(const RefPtr<ScheduledTask>& task) {
    if (task.get() == nullptr) {
        logTo(_log, kLogError, "Cannot schedule a NULL task");
        return;
    }
    // Appending and deciding whether to start happen under the task lock, which the thread also
    // holds when it decides to end: a task added meanwhile is never left without a thread.
    ScopedLock lock(_taskMutex);
    _tasks.push_back(task);
    task->onTaskScheduled();
    logTo(_log, kLogDebug, "A new task has been scheduled:" + task->getName());
    if (_threadRunning) {
        _wake.signal();
    } else if (_autoStart) {
        startScheduler();
    }
}

void ScheduledTaskManager::startScheduler() {
    ScopedLock lock(_taskMutex);
    if (_threadRunning) {
        return;
    }
    // A thread that ended by itself has left its loop; reap it before starting the next.
    if (_thread && t_schedulerOf != this) {
        _thread->join();
    }
    logTo(_log, kLogInfo, "Starting task scheduler");
    // A thread that ran out of tasks cleared this flag, and the next one would leave its loop at
    // once if it stayed false.
    _enabled = true;
    // Set before the thread exists; set afterwards, it could overwrite the false stored by a
    // thread that has already finished.
    _threadRunning = true;
    _thread.reset(new ZTThread([this] { _serviceThreadFunc(); }));
    if (!_thread->started()) {
        _threadRunning = false;
    }
}

void ScheduledTaskManager::shutdownScheduler() {
    // Stop first: a thread woken by the signal re-checks the flag after clearing the signal, and
    // would otherwise go back to sleep for a whole wait.
    _stop = true;
    _wake.signal();
    std::unique_ptr<ZTThread> thread;
    {
        ScopedLock lock(_taskMutex);
        // The thread is taken out under the lock but joined outside it: it may need the lock to
        // finish its pass, and joining while holding it would deadlock. A second call finds no
        // thread and does nothing.
        thread.swap(_thread);
    }
    if (thread) {
        if (t_schedulerOf == this) {
            thread->detach();
        } else {
            thread->join();
        }
    }
}

bool ScheduledTaskManager::_shouldServiceRun() {
    return _enabled && !_stop;
}

int64_t ScheduledTaskManager::runPass() {
    ScopedLock lock(_taskMutex);
    int64_t wait = 0;
    bool cull = false;
    for (size_t i = 0; i < _tasks.size(); ++i) {
        if (!_shouldServiceRun()) {
            break;
        }
        // An inline task may schedule another and so reallocate the list. The index and this
        // separate reference stay valid where an iterator or a reference into the vector would
        // not.
        RefPtr<ScheduledTask> task = _tasks[i];
        if (task->shouldRun()) {
            _callTask(task);
        }
        if (task->shouldCull()) {
            cull = true;
            continue;
        }
        int64_t remaining = task->getIdealTimeForNextRun() - task->now();
        if (remaining <= 0) {
            remaining = kOverdueRecheckSeconds;
        }
        // The smallest wait wins: tasks due in 40 and 5 seconds and an overdue one, counted as 10,
        // give 5. Each candidate is at least 1, which leaves 0 free to mean that none was found.
        if (wait == 0 || remaining < wait) {
            wait = remaining;
        }
    }
    if (cull) {
        std::vector<RefPtr<ScheduledTask>> kept;
        for (const RefPtr<ScheduledTask>& task : _tasks) {
            if (!task->shouldCull()) {
                kept.push_back(task);
            }
        }
        _tasks.swap(kept);
    }
    return wait == 0 ? -1 : wait;
}

void ScheduledTaskManager::_serviceThreadFunc() {
    t_schedulerOf = this;
    ThreadUtils::SetThreadName("TaskScheduler");
    while (_shouldServiceRun()) {
        int64_t wait = 0;
        {
            ScopedLock lock(_taskMutex);
            wait = runPass();
            if (wait < 0 && _shouldServiceRun()) {
                // No task left: end here, under the lock that scheduleTask appends under.
                _enabled = false;
                _wake.reset();
                _threadRunning = false;
                return;
            }
        }
        if (wait < 0) {
            break;
        }
        if (!_wake.isSignalled()) {
            TaskClock::current()->waitFor(_wake, wait);
        }
        // No task is lost by this reset, because scheduleTask() appends before it signals and the
        // next pass goes through the whole list.
        _wake.reset();
    }
    _threadRunning = false;
}

RefPtr<Job> ScheduledTaskManager::makeTaskJob(const RefPtr<ScheduledTask>& task) {
    // The job captures its own reference, so a task culled while its run is pending lives until
    // the job lets go of it.
    auto* job = new _LambdaJob([task]() {
        bool outcome = false;
        task->call(outcome);
        return outcome ? eJobSuccess : eJobFailed;
    });
    job->identifier = task->getName();
    return RefPtr<Job>(job);
}

void ScheduledTaskManager::_callTask(const RefPtr<ScheduledTask>& task) {
    // This runs with the task lock held by runPass(), so a slow inline task also holds up
    // scheduleTask() on other threads.
    if (task->callOnSchedulerThread) {
        try {
            bool outcome = false;
            task->call(outcome);
        } catch (...) {
        }
        return;
    }
    _submitTask(task);
}

bool ScheduledTaskManager::_submitTask(const RefPtr<ScheduledTask>& task) {
    // Marking comes before submission, since the job may finish on another thread before the
    // submit call returns. Marking later would undo the clearing in call() and the task would
    // never be due again.
    task->onSubmittedToJobManager();
    if (!_submitTaskJob(makeTaskJob(task), task->getPoolName(), task->getStrandName())) {
        // A refused run never reaches call(): without this the task would stay submitted and
        // never be due again.
        task->submitted = false;
        return false;
    }
    return true;
}

bool ScheduledTaskManager::_submitTaskJob(const RefPtr<Job>& job, const std::string& poolName,
                                          const std::string& strandName) {
    return JobManager::getInstance().submitJob(job, poolName, strandName, 0);
}

}  // namespace ZT
