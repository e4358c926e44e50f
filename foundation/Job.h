#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "foundation/SharedState.h"

namespace ZT {

class Activity;  // the progress record of a job's creator; the job system only stores it
class Job;
class LoggingComponent;

enum eJobResult : int32_t {
    eJobSuccess = 0,
    eJobAborted = 1,
    eJobFailed = 2,
    eJobRejected = 3,  // turned away at shutdown; the job never ran
};

constexpr const char* kDefaultPoolName = "pool.dflt";
constexpr const char* kNoStrandName = "strand.none";

// Tree, flags and bookkeeping of a job. A job is configured by one thread before submission;
// afterwards only its pool thread and the service strand touch the tree. Flags that other
// threads read (aborted, submitted, the completion result) are atomics.
class JobBase {
  public:
    JobBase();
    virtual ~JobBase();
    JobBase(const JobBase&) = delete;
    JobBase& operator=(const JobBase&) = delete;

    // Descendants are submitted after this job has been post-processed, once every parent of
    // theirs has been. An empty handle is ignored.
    void addDescendant(const RefPtr<Job>& job, int64_t delayMS);
    void addDescendant(const RefPtr<Job>& job, const std::string& poolName, int64_t delayMS);
    void addDescendant(const RefPtr<Job>& job, const std::string& poolName,
                       const std::string& strandName, int64_t delayMS);

    // Attaches the job below every leaf of this tree, so it runs after all of them.
    virtual void addFinalDescendant(const RefPtr<Job>& job, int64_t delayMS);
    void addFinalDescendant(const RefPtr<Job>& job, const std::string& poolName, int64_t delayMS);
    void addFinalDescendant(const RefPtr<Job>& job, const std::string& poolName,
                            const std::string& strandName, int64_t delayMS);

    // When descendants still run although this job did not succeed, named at the call:
    // `setDescedantContinueConditions(ContinueConditions().afterAbort().afterFailure())`.
    struct ContinueConditions {
        bool onAbort = false;
        bool onFail = false;

        ContinueConditions& afterAbort() {
            onAbort = true;
            return *this;
        }
        ContinueConditions& afterFailure() {
            onFail = true;
            return *this;
        }
    };

    // Whether descendants still run when this job ends aborted, or failed.
    void setDescedantContinueConditions(bool continueOnAbort, bool continueOnFail);
    void setDescedantContinueConditions(const ContinueConditions& conditions) {
        setDescedantContinueConditions(conditions.onAbort, conditions.onFail);
    }
    bool getDescendantsContinueOnAbort() const { return _continueOnAbort; }
    bool getDescendantsContinueOnFail() const { return _continueOnFail; }

    // Shares an abort flag with other jobs; an empty handle gives the job a fresh flag.
    void setCommonAbortFlag(const RefPtr<SharedState<bool>>& flag);
    // Safe from any thread. A job's own flag is made on first use: most jobs never share one.
    RefPtr<SharedState<bool>> getCommonAbortFlag() const;

    // Safe from any thread; a running body sees it only through isAborted().
    void abort();
    bool isAborted() const;

    eJobResult getCompletionResult() const { return _completionResult.load(); }

    void setErrorString(const char* error);
    std::string getErrorString() const { return _errorString; }

    void setActivity(const std::shared_ptr<Activity>& activity) { _activity = activity; }
    bool getActivity(std::shared_ptr<Activity>& activity) const;

    // Writes the tree, one info line per job; nothing when the component is null.
    virtual void logJobChain(LoggingComponent* log, int depth);
    // The line logJobChain writes for this job.
    std::string describeForLog(int depth) const;

    const std::string& getPoolName() const { return _poolName; }
    const std::string& getStrandName() const { return _strandName; }
    void setPoolName(const std::string& name) { _poolName = name; }
    void setStrandName(const std::string& name) { _strandName = name; }
    int64_t getDelay() const { return _delayMS; }
    int64_t getPendingParents() const { return _pendingParents.load(); }
    size_t getDescendantCount() const { return _descendants.size(); }
    bool isSubmitted() const { return _submitted.load(); }
    bool hasStrand() const { return !_strandName.empty() && _strandName != kNoStrandName; }

  private:
    friend class JobManager;
    friend class JobSync;

    void configureDescendant(const RefPtr<Job>& job, int64_t delayMS);
    bool isCommonAbortFlagSet() const;

    std::string _poolName;
    std::string _strandName;
    int64_t _delayMS;
    std::atomic<int64_t> _pendingParents;
    bool _continueOnAbort;
    bool _continueOnFail;
    std::vector<RefPtr<Job>> _descendants;
    std::atomic<bool> _submitted;
    std::atomic<bool> _aborted;
    // Null until the job is given a flag or one is asked for; published once, freed with the job.
    mutable std::atomic<RefPtr<SharedState<bool>>*> _commonAbortFlag;
    std::string _errorString;
    std::atomic<eJobResult> _completionResult;
    std::shared_ptr<Activity> _activity;
    // Set for good once a sync holds the job: only then does post-processing look for it in
    // every sync, which costs two locks and a look-up per finished job.
    std::atomic<bool> _joinedSync;
};

// The recycling pool of jobs and of the job manager's records of them.
struct JobMemoryPool;

// The abstract job: a body and its completion hooks, driven by the job manager.
class Job : public JobBase {
  public:
    ~Job() override;
    // Jobs are made on the submitting thread and freed on a pool thread: their memory comes
    // from a recycling pool, so the two do not meet at the system allocator's lock.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;
    virtual const char* getJobIdentifier() const = 0;
    virtual eJobResult executeJob() = 0;
    virtual void onComplete() {}
    virtual void onAbort() {}
    virtual void onFailed() {}
    // On the service strand after post-processing (on the submitting thread for a job turned
    // away at shutdown).
    virtual void onJobFinalized(eJobResult result) {}
};

// A job whose body is a function object; the usual way to run a piece of code on a pool or
// strand.
class _LambdaJob : public Job {
  public:
    using Body = std::function<eJobResult()>;

    explicit _LambdaJob(Body body) : _body(std::move(body)), identifier("zt.lambda.job") {}
    const char* getJobIdentifier() const override { return identifier.c_str(); }
    // An empty body throws std::bad_function_call, which fails the job.
    eJobResult executeJob() override { return _body(); }

  private:
    Body _body;

  public:
    // Overwritten by creators, for example with a scheduled task's name.
    std::string identifier;
};

using LambdaJob = _LambdaJob;

// Points a job that is about to be submitted or attached at a pool (and strand); an empty
// handle is left alone.
void placeJob(const RefPtr<Job>& job, const std::string& poolName);
void placeJob(const RefPtr<Job>& job, const std::string& poolName, const std::string& strandName);

// A counted lambda job, ready to submit.
inline RefPtr<Job> makeLambdaJob(_LambdaJob::Body body) {
    return RefPtr<Job>(new _LambdaJob(std::move(body)));
}

}  // namespace ZT
