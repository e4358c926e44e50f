#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CondVar.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/json/Serializable.h"

class ZTThread;

namespace ZT {

class Job;
class LoggingComponent;

// Recurring work run by the scheduler. Its times are seconds since the epoch on the task clock.
// Flags and times are written by the run (on the task's pool) and read by the scheduler thread,
// so they are atomics.
class ScheduledTask {
  public:
    using Function = std::function<bool(ScheduledTask*)>;

    static constexpr const char* kUntitledName = "untitled_task";

    ScheduledTask(const std::string& strandName, const std::string& poolName,
                  const std::string& name);
    virtual ~ScheduledTask();
    ScheduledTask(const ScheduledTask&) = delete;
    ScheduledTask& operator=(const ScheduledTask&) = delete;

    virtual bool shouldRun() = 0;
    virtual LoggingComponent* getLog();
    virtual int64_t getIdealTimeForNextRun() = 0;
    virtual void onTaskScheduled() {}
    virtual void onSubmittedToJobManager() { submitted = true; }
    virtual bool shouldCull() { return markedForRemoval.load(); }
    virtual void markForRemoval() { markedForRemoval = true; }
    // One run: the run function's result (an exception counts as false), the failure function
    // after a failed run, then the task is idle again.
    virtual void call(bool& outcome);

    const std::string& getName() const { return _name; }
    const std::string& getPoolName() const { return _poolName; }
    const std::string& getStrandName() const { return _strandName; }
    int64_t getLastRun() const { return lastRun.load(); }
    int64_t getRunCount() const { return runCount.load(); }
    bool isSubmitted() const { return submitted.load(); }

    // Filled in by the task's creator before scheduling.
    std::atomic<bool> callOnSchedulerThread;
    Function runFunction;
    Function failureFunction;
    // The task's own state, for its functions.
    SerializableJsonObject data;

  protected:
    int64_t now() const;

    std::string _strandName;
    std::string _poolName;
    std::string _name;
    std::atomic<bool> markedForRemoval;
    LoggingComponent* _log;
    std::atomic<int64_t> lastRun;
    std::atomic<bool> submitted;
    std::atomic<int64_t> runCount;

    friend class ScheduledTaskManager;
    friend class JobManager;
};

// Runs every `period` seconds, measured from the end of the previous run.
class PeriodicTask : public ScheduledTask {
  public:
    // The period is the seconds truncated towards zero. The caller wraps the task in a RefPtr.
    static PeriodicTask* RepeatBySeconds(float seconds, const std::string& strandName,
                                         const std::string& poolName, const std::string& name);

    PeriodicTask(int64_t periodSeconds, const std::string& strandName, const std::string& poolName,
                 const std::string& name);

    bool shouldRun() override;
    int64_t getIdealTimeForNextRun() override;
    void onTaskScheduled() override;

    int64_t getPeriod() const { return _period; }
    int64_t getNextRun() const { return _nextRun.load(); }

  private:
    const int64_t _period;
    std::atomic<int64_t> _nextRun;
};

// The scheduler: one thread, "TaskScheduler", that exists only while tasks are scheduled. Each
// pass hands due tasks to the job manager (or calls them inline) and sleeps until the earliest
// next run.
class ScheduledTaskManager {
  public:
    // A task whose next run is already due, or was never run, is looked at again after this.
    static constexpr int64_t kOverdueRecheckSeconds = 10;

    // Without autoStart no thread is started: the owner drives passes with runPass() (tests do,
    // with a ManualTaskClock).
    explicit ScheduledTaskManager(bool autoStart = true);
    virtual ~ScheduledTaskManager();
    ScheduledTaskManager(const ScheduledTaskManager&) = delete;
    ScheduledTaskManager& operator=(const ScheduledTaskManager&) = delete;

    void scheduleTask(const RefPtr<ScheduledTask>& task);
    void startScheduler();
    // Stops the thread and waits until it has left its loop (unless called on it).
    void shutdownScheduler();

    bool isSchedulerRunning() const { return _threadRunning.load(); }
    size_t getScheduledTaskCount();

    // One pass over the tasks: runs those due and culls those marked. Answers the seconds to
    // wait until the next pass, or -1 when no task is left.
    int64_t runPass();

  protected:
    virtual void _serviceThreadFunc();
    virtual bool _shouldServiceRun();
    void _callTask(const RefPtr<ScheduledTask>& task);
    // Marks the task submitted and hands one run of it to _submitTaskJob; false (and the task
    // idle again) when the run was refused.
    bool _submitTask(const RefPtr<ScheduledTask>& task);
    // Hands a task's run to the job manager; false when it was refused.
    virtual bool _submitTaskJob(const RefPtr<Job>& job, const std::string& poolName,
                                const std::string& strandName);
    static RefPtr<Job> makeTaskJob(const RefPtr<ScheduledTask>& task);

  private:
    Mutex _taskMutex;
    std::vector<RefPtr<ScheduledTask>> _tasks;
    std::atomic<bool> _threadRunning;
    std::atomic<bool> _enabled;
    std::atomic<bool> _stop;
    const bool _autoStart;
    LoggingComponent* _log;
    std::unique_ptr<ZTThread> _thread;
    CondVar _wake;
};

}  // namespace ZT
