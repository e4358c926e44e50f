#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/CondVar.h"
#include "foundation/Job.h"
#include "foundation/Mutex.h"
#include "foundation/RecyclingPool.h"
#include "foundation/RefPtr.h"
#include "foundation/ScheduledTaskManager.h"

namespace ZT {

class JobPool;
class JobSync;
class LoggingComponent;
class UIJobHelper;
class UIJobPool;

// Waits for a group of jobs, with an optional time limit.
class JobSync {
  public:
    // Polling step of waitForJobs; a release wakes it sooner.
    static constexpr int kWaitStepMilliseconds = 25;

    JobSync();
    explicit JobSync(class JobManager& manager);
    virtual ~JobSync();
    JobSync(const JobSync&) = delete;
    JobSync& operator=(const JobSync&) = delete;

    bool submitJob(const RefPtr<Job>& job, int64_t delayMS);
    bool submitJob(const RefPtr<Job>& job, const std::string& poolName, int64_t delayMS);
    bool submitJob(const RefPtr<Job>& job, const std::string& poolName,
                   const std::string& strandName, int64_t delayMS);

    // Makes the child a descendant of the parent and waits for it too.
    void addDescendantToJob(const RefPtr<Job>& parent, const RefPtr<Job>& child, int64_t delayMS);
    void addDescendantToJob(const RefPtr<Job>& parent, const RefPtr<Job>& child,
                            const std::string& poolName, int64_t delayMS);
    void addDescendantToJob(const RefPtr<Job>& parent, const RefPtr<Job>& child,
                            const std::string& poolName, const std::string& strandName,
                            int64_t delayMS);

    void addJobToSync(const RefPtr<Job>& job);
    void onJobClearedSystem(const RefPtr<Job>& job);
    bool isWaitingForJob(const Job* job);
    size_t getHeldJobCount();

    // Waits until every held job has been post-processed; a limit of 0 or less waits without
    // limit. Answers false when the limit ran out (the jobs stay held).
    bool waitForJobs(bool abortJobs, int64_t limitMS);

    void onJobPoolShutDown(const std::string& poolName);
    void onSystemCompetedShutDown();

  protected:
    friend class JobManager;
    void close();
    // The manager is going away: a sync that outlives it stays closed and empty.
    void detachFromManager();
    class JobManager* manager();

    class JobManager* _manager;  // guarded by _mutex
    Mutex _mutex;
    // Entries are added by the submitting thread and removed by a pool thread.
    using HeldJobs =
        std::map<const Job*, RefPtr<Job>, std::less<const Job*>,
                 RecyclingAllocator<std::pair<const Job* const, RefPtr<Job>>, JobMemoryPool>>;
    HeldJobs _jobs;
    bool _closed;
    CondVar _released;
};

// A job sync for jobs of the main-thread pool; it must be destroyed on the main thread.
class UIJobSync : public JobSync {
  public:
    UIJobSync();
    ~UIJobSync() override;
    bool submitUIJob(const RefPtr<Job>& job, int64_t delayMS);
};

// The process-wide owner of the job pools: submission, running, post-processing on the service
// strand, job syncs and the ordered shutdown. It is also the scheduler of periodic tasks.
class JobManager : public ScheduledTaskManager {
  public:
    static constexpr const char* kDefaultPool = kDefaultPoolName;
    static constexpr const char* kPriorityPool = "pool.prio";
    static constexpr const char* kUIPool = "pool.ui";
    static constexpr int kDefaultPoolThreads = 4;

    static JobManager& getInstance();
    // Deletes the manager; its pools are stopped on the way, as their threads would otherwise
    // run on against a deleted manager.
    static void destroyInstance();
    // Whether a manager exists now; never creates one.
    static bool hasInstance();
    // True while the live manager, if any, shuts down; never creates one.
    static bool isShutdownInProgress();
    // Lets the user-interface pool run one job, if a manager is alive; never creates one.
    static void processMainThreadWorkIfAlive();

    bool hasNamedPool(const std::string& poolName);
    std::vector<std::string> getPoolNames();
    void addPoolThreads(const std::string& poolName, int threadCount);
    void addStrandToPool(const std::string& poolName, const std::string& strandName,
                         int threadCount);

    bool submitJob(const RefPtr<Job>& job, int64_t delayMS);
    bool submitJob(const RefPtr<Job>& job, const std::string& poolName, int64_t delayMS);
    bool submitJob(const RefPtr<Job>& job, const std::string& poolName,
                   const std::string& strandName, int64_t delayMS);
    // Runs the task once, now, as a job on its pool and strand; false when it was refused.
    bool submitTaskAsImmediateJob(const RefPtr<ScheduledTask>& task);

    void runJob(const RefPtr<Job>& job);
    void postProcessJob(const RefPtr<Job>& job, eJobResult result);

    void addJobSync(JobSync* sync);
    void removeJobSync(JobSync* sync);
    JobSync& getCriticalJobSync() { return *_criticalJobSync; }

    bool isCallerOnUIThread();
    bool isCallerOnPool(const std::string& poolName);
    bool isCallerOnStrand(const std::string& strandName);
    bool isCallerOnPoolAndStrand(const std::string& poolName, const std::string& strandName);
    std::string getThisPool();
    std::string getThisStrand();
    bool isJobTargetStrand(const RefPtr<Job>& job, const std::string& strandName);
    void processMainThreadWork();

    // Installs the main loop's pump for "pool.ui" (the default is an EventQueueUIJobHelper).
    void setUIJobHelper(std::unique_ptr<UIJobHelper> helper);
    UIJobHelper* getUIJobHelper() { return _uiHelper.get(); }

    void logJobChain(const RefPtr<Job>& job, LoggingComponent* log, int unused);

    void registerShutdownTrigger(CondVar* trigger);
    void deregisterShutdownTrigger(CondVar* trigger);
    bool isShuttingDown() const { return _shuttingDown.load(); }
    bool isWaitingForCriticalJobs() const { return _waitingForCriticalJobs.load(); }
    // Stops the scheduler, waits for critical jobs within the limit, then stops every pool.
    // Never from a pool thread.
    void shutDown();
    void shutDownAndDestroy();
    void shutDownAndDestroyAsync();
    void shutDownAndDestroyWithTimeout(int64_t limitMS);

  protected:
    JobManager();
    ~JobManager() override;

    bool _submitTaskJob(const RefPtr<Job>& job, const std::string& poolName,
                        const std::string& strandName) override;

  private:
    void rejectJob(const RefPtr<Job>& job);
    void stopPool(std::unique_ptr<JobPool> pool);
    // Stops and removes every pool, the main-thread pool first.
    void stopAllPools();
    void forEachSync(const std::function<void(JobSync*)>& visit);

    Mutex _poolsMutex;
    std::map<std::string, std::unique_ptr<JobPool>> _pools;
    Mutex _syncsMutex;
    std::set<JobSync*> _syncs;
    Mutex _triggersMutex;
    std::set<CondVar*> _triggers;
    // Held while the main thread runs a job, so that shutdown does not remove the pool under it.
    Mutex _uiMutex;
    UIJobPool* _uiPool;
    // Guards only the helper pointer: "am I on the main thread" must not wait for a running
    // user-interface job, which may itself be waiting for the asker.
    Mutex _helperMutex;
    std::unique_ptr<UIJobHelper> _uiHelper;
    std::unique_ptr<JobSync> _criticalJobSync;
    std::atomic<bool> _waitingForCriticalJobs;
    std::atomic<bool> _shuttingDown;
    std::atomic<int64_t> _shutdownLimitMS;
};

}  // namespace ZT
