/*
 * Holds the state of a job and links jobs into a graph in which each one knows its descendants and
 * counts the parents it was added to. The graph, the continue conditions and the shared abort flag
 * are set up before submission, and assertions enforce that. A running job can then ask whether to
 * stop, which depends on its own flag, the shared flag and the shutdown state.
 */
#include "foundation/Job.h"

#include "foundation/JobManager.h"
#include "foundation/LoggingComponent.h"
#include "foundation/RecyclingPool.h"
#include "foundation/RuntimeAssert.h"

namespace ZT {

// The result starts as failed and stays so until something sets another.
JobBase::JobBase()
    : _poolName(kDefaultPoolName),
      _strandName(kNoStrandName),
      _delayMS(0),
      _pendingParents(0),
      _continueOnAbort(false),
      _continueOnFail(false),
      _submitted(false),
      _aborted(false),
      _commonAbortFlag(nullptr),
      _completionResult(eJobFailed),
      _joinedSync(false) {}

// The job owns the heap-allocated handle; deleting it gives up this job's reference to the flag.
JobBase::~JobBase() {
    delete _commonAbortFlag.load();
}

// Expects a job that is not null. A job added under two parents gets a count of 2, but it has a
// single delay, so the last call decides it.
void JobBase::configureDescendant(const RefPtr<Job>& job, int64_t delayMS) {
    ZT_RUNTIME_ASSERT(!_submitted);
    ZT_RUNTIME_ASSERT(!job->_submitted);
    _descendants.push_back(job);
    job->_pendingParents.fetch_add(1);
    job->_delayMS = delayMS;
}

void JobBase::addDescendant(const RefPtr<Job>& job, int64_t delayMS) {
    if (job.get() == nullptr) {
        return;
    }
    configureDescendant(job, delayMS);
}

void JobBase::addDescendant(const RefPtr<Job>& job, const std::string& poolName, int64_t delayMS) {
    placeJob(job, poolName);
    addDescendant(job, delayMS);
}

void JobBase::addDescendant(const RefPtr<Job>& job, const std::string& poolName,
                            const std::string& strandName, int64_t delayMS) {
    placeJob(job, poolName, strandName);
    addDescendant(job, delayMS);
}

// Walks down to the leaves and hangs the job under each: with two leaves its parent count grows by
// 2. The test against `this` ends the walk when a path arrives at the job itself, as happens when
// a leaf that already got it is reached again.
void JobBase::addFinalDescendant(const RefPtr<Job>& job, int64_t delayMS) {
    if (job.get() == nullptr || job.get() == this) {
        return;
    }
    ZT_RUNTIME_ASSERT(!_submitted);
    if (_descendants.empty()) {
        addDescendant(job, delayMS);
        return;
    }
    // A copy: a leaf reached along two paths adds the job twice, keeping counts consistent.
    std::vector<RefPtr<Job>> descendants = _descendants;
    for (const RefPtr<Job>& descendant : descendants) {
        descendant->addFinalDescendant(job, delayMS);
    }
}

void JobBase::addFinalDescendant(const RefPtr<Job>& job, const std::string& poolName,
                                 int64_t delayMS) {
    placeJob(job, poolName);
    addFinalDescendant(job, delayMS);
}

void JobBase::addFinalDescendant(const RefPtr<Job>& job, const std::string& poolName,
                                 const std::string& strandName, int64_t delayMS) {
    placeJob(job, poolName, strandName);
    addFinalDescendant(job, delayMS);
}

// Decides whether descendants are submitted or cancelled after an abort or a failure; both start
// as cancel.
void JobBase::setDescedantContinueConditions(bool continueOnAbort, bool continueOnFail) {
    ZT_RUNTIME_ASSERT(!_submitted);
    _continueOnAbort = continueOnAbort;
    _continueOnFail = continueOnFail;
}

void JobBase::setCommonAbortFlag(const RefPtr<SharedState<bool>>& flag) {
    ZT_RUNTIME_ASSERT(!_submitted);
    // Before submission only the configuring thread sees the job, so the old flag can go.
    delete _commonAbortFlag.exchange(flag.get() != nullptr ? new RefPtr<SharedState<bool>>(flag)
                                                           : nullptr);
}

// Makes the flag on first request. Concurrent callers may each build one, but the exchange lets a
// single one in, so they all end up sharing the same flag.
RefPtr<SharedState<bool>> JobBase::getCommonAbortFlag() const {
    RefPtr<SharedState<bool>>* flag = _commonAbortFlag.load(std::memory_order_acquire);
    if (flag == nullptr) {
        auto* fresh = new RefPtr<SharedState<bool>>(new SharedState<bool>(false));
        if (_commonAbortFlag.compare_exchange_strong(flag, fresh, std::memory_order_acq_rel)) {
            flag = fresh;
        } else {
            delete fresh;  // another thread made it first; `flag` is now theirs
        }
    }
    return *flag;
}

// Does not create the flag: a job without one has not been aborted through it.
bool JobBase::isCommonAbortFlagSet() const {
    RefPtr<SharedState<bool>>* flag = _commonAbortFlag.load(std::memory_order_acquire);
    return flag != nullptr && (*flag)->get();
}

// Marks this job alone; the shared flag is left as it is, so other jobs carry on.
void JobBase::abort() {
    _aborted = true;
    _completionResult = eJobAborted;
}

bool JobBase::isAborted() const {
    return _aborted || isCommonAbortFlagSet() || JobManager::isShutdownInProgress();
}

// Null becomes an empty string, since a std::string must not be assigned from a null pointer.
void JobBase::setErrorString(const char* error) {
    _errorString = error != nullptr ? error : "";
}

// The output is overwritten even when the answer is false; it is then null.
bool JobBase::getActivity(std::shared_ptr<Activity>& activity) const {
    activity = _activity;
    return activity != nullptr;
}

std::string JobBase::describeForLog(int depth) const {
    const auto* job = dynamic_cast<const Job*>(this);
    const char* identifier = job != nullptr ? job->getJobIdentifier() : "Unknown";
    auto condition = [](bool submit) { return submit ? "submit children" : "cancel children"; };
    // Two spaces per level, so depth 2 indents by four; a negative depth gives no indent.
    std::string line(static_cast<size_t>(depth > 0 ? depth : 0) * 2, ' ');
    line += "-(" + std::to_string(depth) + ") ";
    line += identifier != nullptr ? identifier : "Unknown";
    line += " [" + _poolName + "|" + _strandName + "] ";
    line += std::string(" (") + condition(_continueOnAbort) + " on abort, " +
            condition(_continueOnFail) + " on failure) ";
    line += "descendants: " + std::to_string(_descendants.size());
    return line;
}

// Goes depth first, so a job with two parents is logged once under each.
void JobBase::logJobChain(LoggingComponent* log, int depth) {
    if (log == nullptr) {
        return;
    }
    log->log(kLogInfo, describeForLog(depth));
    for (const RefPtr<Job>& descendant : _descendants) {
        descendant->logJobChain(log, depth + 1);
    }
}

Job::~Job() = default;

// Derived jobs inherit this pair of operators, so the size can exceed that of Job and has to be
// passed on.
void* Job::operator new(std::size_t size) {
    return RecycledBlocks<JobMemoryPool>::allocate(size);
}

void Job::operator delete(void* block, std::size_t size) noexcept {
    RecycledBlocks<JobMemoryPool>::deallocate(block, size);
}

// Leaves the strand name as it was; a null job is ignored, so the overloads above can call this
// before their own null check.
void placeJob(const RefPtr<Job>& job, const std::string& poolName) {
    if (job.get() != nullptr) {
        job->setPoolName(poolName);
    }
}

void placeJob(const RefPtr<Job>& job, const std::string& poolName, const std::string& strandName) {
    if (job.get() != nullptr) {
        job->setPoolName(poolName);
        job->setStrandName(strandName);
    }
}

}  // namespace ZT
