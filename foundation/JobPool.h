#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/Job.h"
#include "foundation/RefPtr.h"

namespace ZT {

class JobManager;
class UIJobHelper;

// Which pool a thread serves and which strand's job it runs, for "where am I" checks.
class JobThreadIdentifier {
  public:
    virtual ~JobThreadIdentifier();
    virtual void setPoolName(const std::string& name) { _poolName = name; }
    virtual void setStrandName(const std::string& name) { _strandName = name; }
    virtual const std::string& getPoolName() const { return _poolName; }
    virtual const std::string& getStrandName() const { return _strandName; }

    static const std::string& getNoPoolName();
    static const std::string& getNoStrandName();
    // Created on first use; ends with its thread.
    static JobThreadIdentifier* getIdentifierForCurrentThread();
    static void init() {}
    static void cleanUp() {}

  private:
    std::string _poolName;
    std::string _strandName;
};

// A named set of worker threads sharing one event queue. A strand is a serial lane inside the
// pool: its jobs run one at a time, in the order they were submitted, whatever the pool's size.
// Only the job manager submits to pools.
class JobPool {
  public:
    static constexpr const char* kServiceStrandName = "strand.job.service";

    JobPool(JobManager& manager, const std::string& name, int threadCount);
    virtual ~JobPool();
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    virtual void addThreads(int count);
    virtual void addStrandWithName(const std::string& strandName);
    // Makes this pool host the process's one service strand, on which every finished job is
    // post-processed.
    virtual void addServiceStrand();
    // Discards queued work, waits for running jobs to finish, then frees the queue. Idempotent.
    virtual void stopService();
    // A non-zero delay (negative included) arms a timer; the job does not start before it.
    virtual void submitJob(const RefPtr<Job>& job, int64_t delayMS);
    virtual void submitJobOnStrand(const RefPtr<Job>& job, const std::string& strandName,
                                   int64_t delayMS);
    virtual void runJob(const RefPtr<Job>& job);
    virtual void serviceJob(const RefPtr<Job>& job, eJobResult result);
    virtual void setActiveStrandName(const std::string* strandName);

    // Queues the job's post-processing on the service strand; dropped when there is none.
    static void addJobToServiceStrand(const RefPtr<Job>& job, eJobResult result);

    const std::string& getName() const { return _name; }
    bool hasStrand(const std::string& strandName);
    int64_t getThreadsInQueue();
    bool isStopped();

  protected:
    // The worker loop: names the thread "js" + pool name + ordinal and runs the queue.
    virtual void serviceThreadFunc();

    struct Impl;
    std::unique_ptr<Impl> _impl;
    JobManager& _manager;
    std::string _name;
};

// The main-thread pool "pool.ui": no threads of its own; each submission asks the program's
// main loop, through the helper, to run one job on the main thread.
class UIJobPool : public JobPool {
  public:
    UIJobPool(JobManager& manager, const std::string& name);

    // The delay must be 0.
    void submitJob(const RefPtr<Job>& job, int64_t delayMS) override;
    void submitJobOnStrand(const RefPtr<Job>& job, const std::string& strandName,
                           int64_t delayMS) override;
    // On the main thread: runs at most one ready job without blocking; returns how many ran.
    size_t onMainThreadReadyForJob();
    void setHelper(UIJobHelper* helper);

  private:
    std::atomic<UIJobHelper*> _helper;
};

}  // namespace ZT
