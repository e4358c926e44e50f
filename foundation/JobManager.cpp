/*
 * Carries a job from submission to its final release. submitJob queues it on a pool or strand,
 * runJob executes the body and its end hook and passes the result to the service strand, and
 * postProcessJob then submits descendants with no parents left and tells the syncs. A sync keeps a
 * handle on each of its jobs until that last step, so waiting means waiting for its map to empty.
 * Shutdown goes in a fixed order: scheduler, critical jobs, main-thread pool, remaining pools,
 * syncs. Where locks nest here, the user-interface lock comes before the pools lock, and the
 * manager's sync-set lock before a sync's own.
 */
#include "foundation/JobManager.h"

#include <chrono>
#include <exception>

#include "foundation/JobPool.h"
#include "foundation/Logger.h"
#include "foundation/RuntimeAssert.h"
#include "foundation/ThreadUtils.h"
#include "foundation/UIJobHelper.h"
#include "foundation/ZTThread.h"

namespace ZT {

namespace {

// Written only under instanceMutex(), but read without it, so lookups of a living manager take no
// lock.
std::atomic<JobManager*> s_instance{nullptr};
// Set while the live manager shuts down; read by every job's isAborted without touching the
// manager, which may be going away.
std::atomic<bool> s_shutdownInProgress{false};

Mutex& instanceMutex() {
    // Never destroyed: a detached shutdown thread may still release it while the process exits.
    static Mutex* mutex = new Mutex(true);
    return *mutex;
}

constexpr const char* kJobLogName = "Job";

// Messages of the "Job" component, fetched per message: syncs and detached shutdown threads may
// log after the manager is gone, and the logger keeps the component.
void logJob(int level, const std::string& message) {
    logTo(Logger::getSharedInstance()->getLoggingComponent(kJobLogName), level, message);
}

}  // namespace

// ---- JobSync ----------------------------------------------------------------------------------

JobSync::JobSync() : JobSync(JobManager::getInstance()) {}

// Registration comes last, once the members are built, because from then on a service strand may
// call into this sync.
JobSync::JobSync(JobManager& manager)
    : _manager(&manager), _mutex(true), _closed(false), _released(false) {
    manager.addJobSync(this);
}

// Deregistering has to follow the wait: postProcessJob finds syncs through the manager's set, so a
// sync removed earlier would not hear that its jobs ended. The wait has no limit, and held jobs
// are aborted to shorten it. After detachFromManager the map is empty and the manager null, so
// both steps fall through.
JobSync::~JobSync() {
    close();
    waitForJobs(true, 0);
    if (JobManager* owner = manager()) {
        owner->removeJobSync(this);
    }
}

// Returns a copy and lets go of the lock, so callers enter the manager without holding this sync's
// mutex. forEachSync locks the other way round, set first and sync second.
JobManager* JobSync::manager() {
    ScopedLock lock(_mutex);
    return _manager;
}

void JobSync::detachFromManager() {
    // Declared before the lock and therefore destroyed after it: job destructors run by the last
    // handle do not execute under this sync's mutex.
    HeldJobs released;
    ScopedLock lock(_mutex);
    _manager = nullptr;
    _closed = true;
    released.swap(_jobs);
    _released.signal();
}

void JobSync::close() {
    ScopedLock lock(_mutex);
    _closed = true;
}

// Answers false for a closed sync, a missing manager, an empty handle or a job the manager
// refuses. In the first two cases the job is left untouched and gets no hook call.
bool JobSync::submitJob(const RefPtr<Job>& job, int64_t delayMS) {
    {
        ScopedLock lock(_mutex);
        if (_closed) {
            return false;
        }
    }
    JobManager* owner = manager();
    if (owner == nullptr) {
        return false;
    }
    // The job joins before it is submitted for two reasons. It could otherwise finish first, and
    // the entry added afterwards would have no release coming. The manager also asks the critical
    // sync whether it holds the job when deciding to admit it.
    addJobToSync(job);
    const bool submitted = owner->submitJob(job, delayMS);
    if (!submitted) {
        // Takes back the entry added above. A rejected job has usually been released by
        // postProcessJob already, in which case this finds nothing and returns.
        onJobClearedSystem(job);
    }
    return submitted;
}

bool JobSync::submitJob(const RefPtr<Job>& job, const std::string& poolName, int64_t delayMS) {
    placeJob(job, poolName);
    return submitJob(job, delayMS);
}

bool JobSync::submitJob(const RefPtr<Job>& job, const std::string& poolName,
                        const std::string& strandName, int64_t delayMS) {
    placeJob(job, poolName, strandName);
    return submitJob(job, delayMS);
}

// The parent must not be null, while an empty child is ignored by both calls. Only the child joins
// the sync; the parent is waited for only if it is added separately.
void JobSync::addDescendantToJob(const RefPtr<Job>& parent, const RefPtr<Job>& child,
                                 int64_t delayMS) {
    parent->addDescendant(child, delayMS);
    addJobToSync(child);
}

void JobSync::addDescendantToJob(const RefPtr<Job>& parent, const RefPtr<Job>& child,
                                 const std::string& poolName, int64_t delayMS) {
    parent->addDescendant(child, poolName, delayMS);
    addJobToSync(child);
}

void JobSync::addDescendantToJob(const RefPtr<Job>& parent, const RefPtr<Job>& child,
                                 const std::string& poolName, const std::string& strandName,
                                 int64_t delayMS) {
    parent->addDescendant(child, poolName, strandName, delayMS);
    addJobToSync(child);
}

// A closed sync ignores the job without telling the caller. Adding a job twice keeps one entry, so
// a single release clears it.
void JobSync::addJobToSync(const RefPtr<Job>& job) {
    if (job.get() == nullptr) {
        return;
    }
    ScopedLock lock(_mutex);
    if (!_closed) {
        // Without this mark postProcessJob skips the syncs altogether, and the entry made on the
        // next line would stay.
        job->_joinedSync = true;
        _jobs.emplace(job.get(), job);  // no empty handle made first
    }
}

void JobSync::onJobClearedSystem(const RefPtr<Job>& job) {
    HeldJobs::node_type released;  // the last handle may go here; let it go outside the lock
    {
        ScopedLock lock(_mutex);
        auto found = _jobs.find(job.get());
        if (found == _jobs.end()) {
            return;
        }
        released = _jobs.extract(found);
        // Only the release of the last job signals; waiters have no interest in a map that is
        // still partly filled.
        if (_jobs.empty()) {
            _released.signal();
        }
    }
}

bool JobSync::isWaitingForJob(const Job* job) {
    ScopedLock lock(_mutex);
    return _jobs.count(job) != 0;
}

size_t JobSync::getHeldJobCount() {
    ScopedLock lock(_mutex);
    return _jobs.size();
}

// The abort request reaches the jobs held at this moment; those added during the wait are waited
// for but not aborted.
bool JobSync::waitForJobs(bool abortJobs, int64_t limitMS) {
    if (abortJobs) {
        ScopedLock lock(_mutex);
        for (auto& entry : _jobs) {
            entry.second->abort();
        }
    }
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        {
            ScopedLock lock(_mutex);
            if (_jobs.empty()) {
                return true;
            }
            // Reset under the same lock as the emptiness check. Whoever empties the map needs this
            // lock and signals while holding it, so that signal comes after the reset and is not
            // wiped out.
            _released.reset();
        }
        int step = kWaitStepMilliseconds;
        if (limitMS > 0) {
            const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count();
            const int64_t remaining = limitMS - elapsed;
            if (remaining <= 0) {
                logJob(kLogError, "JobSync::waitForJobs(), shutdown timeout reached");
                return false;
            }
            // The last step is cut to fit the limit. With a limit of 60 and no early wake-up, the
            // steps are 25, 25 and 10, and the next round finds nothing remaining and answers
            // false.
            if (remaining < step) {
                step = static_cast<int>(remaining);
            }
        }
        _released.wait(step);
    }
}

// Lets go of jobs still assigned to the stopped pool, which will no longer run them. A waiter can
// therefore return although these jobs were not post-processed.
void JobSync::onJobPoolShutDown(const std::string& poolName) {
    std::vector<RefPtr<Job>> released;
    ScopedLock lock(_mutex);
    for (auto it = _jobs.begin(); it != _jobs.end();) {
        if (it->second->getPoolName() == poolName) {
            // The handle is copied out before the entry is erased, so a job that dies here does so
            // after the lock is released.
            released.push_back(it->second);
            it = _jobs.erase(it);
        } else {
            ++it;
        }
    }
    if (_jobs.empty()) {
        _released.signal();
    }
}

// Unlike detachFromManager this keeps the manager pointer, so the sync's destructor can still
// deregister itself.
void JobSync::onSystemCompetedShutDown() {
    HeldJobs released;
    ScopedLock lock(_mutex);
    released.swap(_jobs);
    _closed = true;
    _released.signal();
}

UIJobSync::UIJobSync() = default;

// Empties the map itself, because the base destructor runs next and waits without limit: with
// nothing held, that wait returns at once. Jobs that outlast the short wait have been told to
// abort and merely lose this sync's handle.
UIJobSync::~UIJobSync() {
    ZT_RUNTIME_ASSERT(JobManager::getInstance().isCallerOnUIThread());
    close();
    // The main thread cannot run its own jobs while it waits, so it waits only briefly.
    waitForJobs(true, 1);
    HeldJobs dropped;
    ScopedLock lock(_mutex);
    dropped.swap(_jobs);
}

bool UIJobSync::submitUIJob(const RefPtr<Job>& job, int64_t delayMS) {
    // The main-thread pool is used without delays, so a caller must pass 0.
    ZT_RUNTIME_ASSERT(delayMS == 0);
    return submitJob(job, JobManager::kUIPool, delayMS);
}

// ---- JobManager -------------------------------------------------------------------------------

JobManager& JobManager::getInstance() {
    JobManager* manager = s_instance.load();
    if (manager != nullptr) {
        return *manager;
    }
    ScopedLock lock(instanceMutex());
    // Looked up again under the lock: of two threads that both saw null above, the second finds
    // the manager the first one made.
    manager = s_instance.load();
    if (manager == nullptr) {
        manager = new JobManager();
        s_instance = manager;
    }
    return *manager;
}

// The pointer is cleared before the deletion, so hasInstance() answers false while the destructor
// runs. The lock is kept throughout, so a getInstance() that sees null meanwhile waits and then
// builds a new manager.
void JobManager::destroyInstance() {
    ScopedLock lock(instanceMutex());
    JobManager* manager = s_instance.exchange(nullptr);
    delete manager;
}

bool JobManager::hasInstance() {
    return s_instance.load() != nullptr;
}

bool JobManager::isShutdownInProgress() {
    return s_shutdownInProgress.load();
}

void JobManager::processMainThreadWorkIfAlive() {
    JobManager* manager = s_instance.load();
    if (manager != nullptr) {
        manager->processMainThreadWork();
    }
}

JobManager::JobManager()
    : _poolsMutex(true),
      _syncsMutex(true),
      _triggersMutex(true),
      _uiMutex(true),
      _uiPool(nullptr),
      _helperMutex(true),
      _waitingForCriticalJobs(false),
      _shuttingDown(false),
      _shutdownLimitMS(0) {
    // A manager built after an earlier one was shut down starts with the flag cleared; otherwise
    // its jobs would see themselves as aborted.
    s_shutdownInProgress = false;
    JobThreadIdentifier::init();
    logJob(kLogInfo, "JobManager initializing...");
    {
        ScopedLock lock(_poolsMutex);
        _pools[kDefaultPool].reset(new JobPool(*this, kDefaultPool, kDefaultPoolThreads));
        _pools[kPriorityPool].reset(new JobPool(*this, kPriorityPool, 1));
        // The service strand is added to this pool only, which starts with a single thread.
        _pools[kPriorityPool]->addServiceStrand();
        // A second, non-owning pointer to the pool stored in the map below; stopAllPools clears it
        // when it takes the pool out.
        _uiPool = new UIJobPool(*this, kUIPool);
        _pools[kUIPool].reset(_uiPool);
    }
    _uiHelper.reset(new EventQueueUIJobHelper());
    _uiPool->setHelper(_uiHelper.get());
    // Built before the manager is published, so nobody sees it without its critical sync.
    _criticalJobSync.reset(new JobSync(*this));
    logJob(kLogInfo, "JobManager initialized");
}

// Also works after shutDown(), when the pool map is already empty and stopping does nothing.
JobManager::~JobManager() {
    shutdownScheduler();
    // Pools still running (destroyInstance without shutDown) would otherwise call into a
    // deleted manager.
    stopAllPools();
    // Comes before the critical sync is deleted: that sync is then closed, empty and without a
    // manager, so its destructor neither waits nor calls back into this half-destroyed object.
    forEachSync([](JobSync* sync) { sync->detachFromManager(); });
    _criticalJobSync.reset();
    s_shutdownInProgress = false;
    _uiHelper.reset();
}

bool JobManager::hasNamedPool(const std::string& poolName) {
    ScopedLock lock(_poolsMutex);
    return _pools.count(poolName) != 0;
}

std::vector<std::string> JobManager::getPoolNames() {
    ScopedLock lock(_poolsMutex);
    std::vector<std::string> names;
    for (const auto& entry : _pools) {
        names.push_back(entry.first);
    }
    return names;
}

// Creates the pool when the name is new, otherwise adds the threads to the existing one.
void JobManager::addPoolThreads(const std::string& poolName, int threadCount) {
    ScopedLock lock(_poolsMutex);
    auto found = _pools.find(poolName);
    if (found == _pools.end()) {
        _pools[poolName].reset(new JobPool(*this, poolName, threadCount));
    } else {
        found->second->addThreads(threadCount);
    }
}

void JobManager::addStrandToPool(const std::string& poolName, const std::string& strandName,
                                 int threadCount) {
    ScopedLock lock(_poolsMutex);
    auto found = _pools.find(poolName);
    if (found == _pools.end()) {
        // A new pool gets at least one thread, so a count of 0 still yields a pool that can serve
        // the strand.
        JobPool* pool = new JobPool(*this, poolName, threadCount > 0 ? threadCount : 1);
        _pools[poolName].reset(pool);
        pool->addStrandWithName(strandName);
    } else {
        found->second->addStrandWithName(strandName);
        found->second->addThreads(threadCount);
    }
}

// Runs the post-processing directly on the submitting thread. A rejection does not abort
// descendants: each one whose last parent this was is submitted in turn and meets the same
// admission test, so a descendant held by the critical sync can still run while critical jobs are
// awaited.
void JobManager::rejectJob(const RefPtr<Job>& job) {
    postProcessJob(job, eJobRejected);
}

bool JobManager::submitJob(const RefPtr<Job>& job, int64_t delayMS) {
    // Two stages of refusal: during the wait for critical jobs only those held by the critical
    // sync are admitted, and once shutdown proper begins none are.
    if (_shuttingDown ||
        (_waitingForCriticalJobs && !_criticalJobSync->isWaitingForJob(job.get()))) {
        if (job.get() != nullptr) {
            rejectJob(job);
        }
        return false;
    }
    if (job.get() == nullptr) {
        return false;
    }
    if (job->isSubmitted()) {
        logJob(kLogError, std::string("JobManager rejecing already-submitted job: ") +
                              job->getJobIdentifier());
        ZT_RUNTIME_ASSERT(!job->isSubmitted());
    }
    // Held until the job is queued, so stopAllPools cannot take the pool away between the look-up
    // and its use.
    ScopedLock lock(_poolsMutex);
    auto found = _pools.find(job->getPoolName());
    if (found == _pools.end()) {
        // An unknown pool name is not a rejection: the job is not post-processed, and
        // onJobFinalized is not called.
        return false;
    }
    // Set before queueing, since a pool thread may finish the job at once; a later write would
    // mark it submitted after postProcessJob had cleared the flag.
    job->_submitted = true;
    job->_delayMS = delayMS;
    if (job->hasStrand()) {
        found->second->submitJobOnStrand(job, job->getStrandName(), delayMS);
    } else {
        found->second->submitJob(job, delayMS);
    }
    return true;
}

bool JobManager::submitJob(const RefPtr<Job>& job, const std::string& poolName, int64_t delayMS) {
    placeJob(job, poolName);
    return submitJob(job, delayMS);
}

bool JobManager::submitJob(const RefPtr<Job>& job, const std::string& poolName,
                           const std::string& strandName, int64_t delayMS) {
    placeJob(job, poolName, strandName);
    return submitJob(job, delayMS);
}

bool JobManager::_submitTaskJob(const RefPtr<Job>& job, const std::string& poolName,
                                const std::string& strandName) {
    return submitJob(job, poolName, strandName, 0);
}

bool JobManager::submitTaskAsImmediateJob(const RefPtr<ScheduledTask>& task) {
    return task.get() != nullptr && _submitTask(task);
}

void JobManager::runJob(const RefPtr<Job>& job) {
    // Starting from aborted means that a job whose own or shared flag is set, or that is reached
    // during shutdown, skips its body and goes straight to onAbort().
    eJobResult result = eJobAborted;
    if (!job->_aborted && !job->isCommonAbortFlagSet() && !_shuttingDown) {
        try {
            result = job->executeJob();
        } catch (const std::exception& error) {
            logJob(kLogInfo, std::string("JobManager aborted job ") + job->getJobIdentifier() +
                                 " with exception " + error.what());
            result = eJobFailed;
        }
    }
    // Stored before the hooks run, so a hook can read the result through getCompletionResult().
    job->_completionResult = result;
    try {
        switch (result) {
            case eJobSuccess:
                job->onComplete();
                break;
            case eJobAborted:
                job->onAbort();
                break;
            case eJobFailed:
                job->onFailed();
                break;
            default:
                break;
        }
    } catch (const std::exception& error) {
        logJob(kLogInfo, std::string("JobManager job ") + job->getJobIdentifier() +
                             " had exception on end: " + error.what());
        // A throwing hook turns any result into a failure. If the body succeeded but onComplete()
        // throws, descendants are treated as following a failed job and are aborted unless they
        // continue on failure; onFailed() is not called as well.
        result = eJobFailed;
        job->_completionResult = eJobFailed;
    }
    JobPool::addJobToServiceStrand(job, result);
}

// Success and rejection do not cancel descendants; abort and failure do, unless the job was
// configured to continue.
void JobManager::postProcessJob(const RefPtr<Job>& job, eJobResult result) {
    const bool cancel = (result == eJobFailed && !job->getDescendantsContinueOnFail()) ||
                        (result == eJobAborted && !job->getDescendantsContinueOnAbort());
    std::vector<RefPtr<Job>> descendants;
    // Moving the list out leaves the job without descendants, so a second submission does not
    // release them again.
    descendants.swap(job->_descendants);
    for (const RefPtr<Job>& descendant : descendants) {
        if (cancel) {
            // An aborted descendant is still counted down and submitted below. That way it passes
            // through runJob, gets its onAbort(), and its own descendants are dealt with too. One
            // cancelling parent is enough, even if the others succeed.
            descendant->abort();
        }
        // fetch_sub returns the count before the subtraction. With two parents the first sees 2
        // and does nothing, the second sees 1 and submits, so exactly one parent does it.
        if (descendant->_pendingParents.fetch_sub(1) == 1) {
            submitJob(descendant, descendant->getDelay());
        }
    }
    // Assigned from kept strings: every finished job passes here, and building the names anew
    // each time cost a measurable share of a strand's throughput.
    static const std::string defaultPool(kDefaultPoolName);
    static const std::string noStrand(kNoStrandName);
    // These resets come before onJobFinalized(), so the hook sees a job that can be configured and
    // submitted again.
    job->setPoolName(defaultPool);
    job->setStrandName(noStrand);
    job->_submitted = false;
    job->_aborted = false;
    try {
        job->onJobFinalized(result);
    } catch (const std::exception& error) {
        logJob(kLogInfo, std::string("JobManager job ") + job->getJobIdentifier() +
                             " had exception on post-processing: " + error.what());
    }
    // Last step on purpose: a thread released from waitForJobs() can rely on onJobFinalized()
    // having returned.
    if (job->_joinedSync) {
        forEachSync([&job](JobSync* sync) { sync->onJobClearedSystem(job); });
    }
}

// Holding the set's lock during the visits keeps each sync alive, as its destructor has to pass
// removeJobSync() first.
void JobManager::forEachSync(const std::function<void(JobSync*)>& visit) {
    ScopedLock lock(_syncsMutex);
    for (JobSync* sync : _syncs) {
        visit(sync);
    }
}

void JobManager::addJobSync(JobSync* sync) {
    ScopedLock lock(_syncsMutex);
    _syncs.insert(sync);
}

void JobManager::removeJobSync(JobSync* sync) {
    ScopedLock lock(_syncsMutex);
    _syncs.erase(sync);
}

bool JobManager::isCallerOnUIThread() {
    ScopedLock lock(_helperMutex);
    // The helper may be null, since setUIJobHelper accepts an empty pointer; the process-wide test
    // then answers instead.
    if (_uiHelper) {
        return _uiHelper->isCallerOnMainThread();
    }
    return UIJobHelper::IsProcessMainThread();
}

bool JobManager::isCallerOnPool(const std::string& poolName) {
    return JobThreadIdentifier::getIdentifierForCurrentThread()->getPoolName() == poolName;
}

bool JobManager::isCallerOnStrand(const std::string& strandName) {
    return JobThreadIdentifier::getIdentifierForCurrentThread()->getStrandName() == strandName;
}

bool JobManager::isCallerOnPoolAndStrand(const std::string& poolName,
                                         const std::string& strandName) {
    return isCallerOnPool(poolName) && isCallerOnStrand(strandName);
}

std::string JobManager::getThisPool() {
    return JobThreadIdentifier::getIdentifierForCurrentThread()->getPoolName();
}

std::string JobManager::getThisStrand() {
    return JobThreadIdentifier::getIdentifierForCurrentThread()->getStrandName();
}

bool JobManager::isJobTargetStrand(const RefPtr<Job>& job, const std::string& strandName) {
    return job.get() != nullptr && job->getStrandName() == strandName;
}

void JobManager::processMainThreadWork() {
    ScopedLock lock(_uiMutex);
    if (_uiPool != nullptr) {
        _uiPool->onMainThreadReadyForJob();
    }
}

void JobManager::setUIJobHelper(std::unique_ptr<UIJobHelper> helper) {
    // Outlives the three locks, so the old helper is destroyed after they are released and after
    // the pool has been pointed at the new one.
    std::unique_ptr<UIJobHelper> previous;
    ScopedLock lock(_uiMutex);
    ScopedLock poolsLock(_poolsMutex);  // submissions reach the helper under this lock
    ScopedLock helperLock(_helperMutex);
    previous = std::move(_uiHelper);
    _uiHelper = std::move(helper);
    if (_uiPool != nullptr) {
        _uiPool->setHelper(_uiHelper.get());
    }
}

void JobManager::logJobChain(const RefPtr<Job>& job, LoggingComponent* log, int unused) {
    if (job.get() == nullptr) {
        return;
    }
    job->logJobChain(
        log != nullptr ? log : Logger::getSharedInstance()->getLoggingComponent(kJobLogName), 0);
}

void JobManager::registerShutdownTrigger(CondVar* trigger) {
    if (trigger == nullptr) {
        return;
    }
    ScopedLock lock(_triggersMutex);
    // shutDown() sets the flag and signals under this same lock. A trigger is thus either in the
    // set at that moment or signalled here, and none is missed. The set holds bare pointers, so a
    // trigger must be deregistered before it is destroyed.
    if (_shuttingDown) {
        trigger->signal();
        return;
    }
    _triggers.insert(trigger);
}

void JobManager::deregisterShutdownTrigger(CondVar* trigger) {
    if (trigger == nullptr) {
        return;
    }
    ScopedLock lock(_triggersMutex);
    _triggers.erase(trigger);
}

void JobManager::stopPool(std::unique_ptr<JobPool> pool) {
    if (!pool) {
        return;
    }
    // Copied because the syncs are told after the pool is gone.
    const std::string name = pool->getName();
    pool->stopService();
    pool.reset();
    forEachSync([&name](JobSync* sync) { sync->onJobPoolShutDown(name); });
}

void JobManager::stopAllPools() {
    {
        // The main-thread pool first, taken under the lock that the main thread holds while it
        // runs one of its jobs (always before the pools lock, as everywhere): this waits for
        // such a job instead of deadlocking with a submission it makes.
        std::unique_ptr<JobPool> uiPool;
        {
            ScopedLock uiLock(_uiMutex);
            ScopedLock lock(_poolsMutex);
            auto found = _pools.find(kUIPool);
            if (found != _pools.end()) {
                uiPool = std::move(found->second);
                _pools.erase(found);
            }
            _uiPool = nullptr;
        }
        stopPool(std::move(uiPool));
    }
    for (;;) {
        std::unique_ptr<JobPool> pool;
        {
            // Only the removal is locked; the stop happens outside, since a job still running may
            // submit another and need this lock. The map is sorted by name, so "pool.dflt" stops
            // before "pool.prio" with its service strand.
            ScopedLock lock(_poolsMutex);
            if (_pools.empty()) {
                break;
            }
            pool = std::move(_pools.begin()->second);
            _pools.erase(_pools.begin());
        }
        stopPool(std::move(pool));
    }
}

void JobManager::shutDown() {
    logJob(kLogInfo, "JobManager shutting down...");
    logJob(kLogInfo, "JobManager waiting for critical jobs...");
    // The scheduler stops first, so periodic tasks do not add work while critical jobs drain.
    shutdownScheduler();
    _waitingForCriticalJobs = true;
    // The answer is not used: when the limit runs out, shutdown goes on regardless. The limit is
    // 0, meaning none, unless shutDownAndDestroyWithTimeout() set one.
    _criticalJobSync->waitForJobs(false, _shutdownLimitMS.load());
    logJob(kLogInfo, "JobManager shutting down all pools...");
    {
        ScopedLock lock(_triggersMutex);
        _shuttingDown = true;
        s_shutdownInProgress = true;
        for (CondVar* trigger : _triggers) {
            trigger->signal();
        }
        _triggers.clear();
    }
    stopAllPools();
    // Comes after the pools have stopped; it drops whatever the syncs still hold and wakes threads
    // waiting on them.
    forEachSync([](JobSync* sync) { sync->onSystemCompetedShutDown(); });
    JobThreadIdentifier::cleanUp();
    logJob(kLogInfo, "JobManager shut down.");
}

void JobManager::shutDownAndDestroy() {
    ThreadUtils::SetThreadName("JobManagerDestroyer");
    shutDown();
    // Deletes this object, so no member may be touched afterwards.
    destroyInstance();
}

// Returns at once while the detached thread deletes the manager, so the caller must not use it any
// more.
void JobManager::shutDownAndDestroyAsync() {
    ZTThread thread([this] { shutDownAndDestroy(); });
    thread.detach();
}

void JobManager::shutDownAndDestroyWithTimeout(int64_t limitMS) {
    // Must be set before shutDown(), which reads it when it starts waiting. It bounds only the
    // wait for critical jobs, not the stopping of the pools.
    _shutdownLimitMS = limitMS;
    shutDown();
    destroyInstance();
}

}  // namespace ZT
