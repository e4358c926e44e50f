#include "foundation/JobPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/defer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sched.h>

#include "foundation/JobManager.h"
#include "foundation/Mutex.h"
#include "foundation/RuntimeAssert.h"
#include "foundation/ThreadUtils.h"
#include "foundation/UIJobHelper.h"
#include "foundation/ZTThread.h"

namespace ZT {

using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

namespace {

thread_local std::unique_ptr<JobThreadIdentifier> g_ThreadIdentifierPtr;

// Guards a strand's queue, where a submitter and the thread running the strand meet for a few
// instructions. A futex sleep and wake-up there costs far more than the work it guards, so a
// waiter spins briefly and only then yields its core (the holder may have been preempted).
class QueueLock {
  public:
    void lock() {
        for (int spins = 0; _locked.exchange(true, std::memory_order_acquire); ++spins) {
            while (_locked.load(std::memory_order_relaxed)) {
                if (++spins < kSpinsBeforeYield) {
                    relax();
                } else {
                    sched_yield();
                }
            }
        }
    }
    void unlock() { _locked.store(false, std::memory_order_release); }

  private:
    static constexpr int kSpinsBeforeYield = 128;
    static void relax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    std::atomic<bool> _locked{false};
};

// A serial lane of a pool. Jobs wait here in submission order, and at most one drain handler is
// queued on the pool at a time; it runs a turn of them back to back. Compared with posting each
// job through an Asio strand, a job costs one queue slot instead of a handler allocation, and a
// busy strand hands its jobs over without waking a thread per job.
class JobStrand : public std::enable_shared_from_this<JobStrand> {
  public:
    // `service`: the strand post-processes finished jobs instead of running them.
    JobStrand(JobPool& pool, boost::asio::io_context& context, std::string name, bool service,
              size_t jobsPerTurn)
        : _pool(pool),
          _context(context),
          _name(std::move(name)),
          _service(service),
          _jobsPerTurn(jobsPerTurn) {}

    // Queues the job and, when the strand is idle, a drain handler on the pool.
    void enqueue(const RefPtr<Job>& job, eJobResult result) {
        {
            std::lock_guard<QueueLock> lock(_mutex);
            _waiting.emplace_back(job, result);
            if (_scheduled) {
                return;
            }
            _scheduled = true;
        }
        queueTurn(false);
    }

  private:
    struct Entry {
        Entry(const RefPtr<Job>& job, eJobResult result) : job(job), result(result) {}
        std::optional<RefPtr<Job>> job;  // let go of once the job has run
        eJobResult result;               // for post-processing
    };
    // Both queues keep their storage: a busy strand queues and drains without allocating, where
    // a deque would allocate a block on one thread and free it on another every few jobs.
    using Entries = std::vector<Entry>;

    // Ends a turn, also when a job throws past the job manager, so the strand never stalls.
    class TurnEnd {
      public:
        explicit TurnEnd(JobStrand& strand) : _strand(strand) {}
        TurnEnd(const TurnEnd&) = delete;
        TurnEnd& operator=(const TurnEnd&) = delete;
        ~TurnEnd() { _strand.endTurn(); }

      private:
        JobStrand& _strand;
    };

    // The next turn queued from the strand's own turn is deferred: it waits in this thread's
    // queue instead of waking another thread to pick it up.
    void queueTurn(bool fromOwnTurn) {
        auto self = shared_from_this();
        auto turn = [self] { self->runTurn(); };
        if (fromOwnTurn) {
            boost::asio::defer(_context, std::move(turn));
        } else {
            boost::asio::post(_context, std::move(turn));
        }
    }

    // Runs up to a turn's worth of jobs in submission order. Once every job taken has run, the
    // whole waiting queue is taken at once: a swap under the lock, where taking a turn's worth
    // copied every job's handle there (handles have no move) and shifted the rest now and then.
    void runTurn() {
        if (_taken.empty()) {
            std::lock_guard<QueueLock> lock(_mutex);
            _taken.swap(_waiting);
        }
        TurnEnd end(*this);
        _pool.setActiveStrandName(&_name);
        const size_t last = std::min(_taken.size(), _next + _jobsPerTurn);
        while (_next < last) {
            Entry& entry = _taken[_next++];
            if (_service) {
                _pool.serviceJob(*entry.job, entry.result);
            } else if (!_pool.isStopped()) {
                // Jobs still waiting when the pool stopped are discarded like every handler.
                _pool.runJob(*entry.job);
            }
            entry.job.reset();
        }
    }

    // Goes idle, or queues the next turn behind the pool's other work.
    void endTurn() {
        _pool.setActiveStrandName(nullptr);
        // Only the turn's thread touches the taken jobs; those discarded are released outside
        // the lock.
        Entries discardedTaken;
        Entries discardedWaiting;
        if (_pool.isStopped()) {
            discardedTaken.swap(_taken);
            _next = 0;
        } else if (_next == _taken.size()) {
            _taken.clear();
            _next = 0;
        }
        {
            std::lock_guard<QueueLock> lock(_mutex);
            if (_pool.isStopped()) {
                discardedWaiting.swap(_waiting);
            }
            if (_taken.empty() && _waiting.empty()) {
                _scheduled = false;
                return;
            }
        }
        queueTurn(true);
    }

    JobPool& _pool;
    boost::asio::io_context& _context;
    const std::string _name;
    const bool _service;
    const size_t _jobsPerTurn;
    QueueLock _mutex;
    Entries _waiting;         // guarded by _mutex
    bool _scheduled = false;  // a turn is queued or running; guarded by _mutex
    Entries _taken;  // taken from _waiting by a turn, run from _next on over the next turns
    size_t _next = 0;
};

// Jobs a strand runs in one turn before it lets the pool's other work in; the main-thread pool
// runs one job per turn, since each pump of the main loop runs exactly one.
constexpr size_t kStrandJobsPerTurn = 32;

// The service strand and its pool. Guarded: pool threads post to it while shutdown clears it.
Mutex& serviceStrandMutex() {
    // Never destroyed: a detached shutdown thread may still release it while the process exits.
    static Mutex* mutex = new Mutex(true);
    return *mutex;
}
JobPool* s_servicePool = nullptr;
std::shared_ptr<JobStrand> s_serviceStrand;

}  // namespace

JobThreadIdentifier::~JobThreadIdentifier() = default;

const std::string& JobThreadIdentifier::getNoPoolName() {
    static const std::string none;
    return none;
}

const std::string& JobThreadIdentifier::getNoStrandName() {
    static const std::string none;
    return none;
}

JobThreadIdentifier* JobThreadIdentifier::getIdentifierForCurrentThread() {
    if (!g_ThreadIdentifierPtr) {
        g_ThreadIdentifierPtr.reset(new JobThreadIdentifier());
    }
    return g_ThreadIdentifierPtr.get();
}

struct JobPool::Impl {
    Impl() : context(), guard(new WorkGuard(context.get_executor())) {}

    boost::asio::io_context context;
    std::unique_ptr<WorkGuard> guard;
    size_t strandJobsPerTurn = kStrandJobsPerTurn;
    Mutex strandMutex{true};
    std::map<std::string, std::shared_ptr<JobStrand>> strands;
    Mutex countMutex{true};
    int64_t threadsInQueue = 0;
    int64_t threadsStarted = 0;
    std::vector<std::unique_ptr<ZTThread>> threads;
    std::atomic<bool> stopped{false};

    // The strand of that name, made on first use; under strandMutex.
    const std::shared_ptr<JobStrand>& strandNamedLocked(JobPool& pool, const std::string& name) {
        auto found = strands.find(name);
        if (found == strands.end()) {
            auto strand =
                std::make_shared<JobStrand>(pool, context, name, false, strandJobsPerTurn);
            found = strands.emplace(name, std::move(strand)).first;
        }
        return found->second;
    }

    std::shared_ptr<JobStrand> strandNamed(JobPool& pool, const std::string& name) {
        ScopedLock lock(strandMutex);
        return strandNamedLocked(pool, name);
    }
};

namespace {

// Runs one job that has no strand on a pool thread.
void runJobHandler(JobPool* pool, const RefPtr<Job>& job) {
    // Handlers still queued when the pool stopped are discarded.
    if (pool->isStopped()) {
        return;
    }
    pool->runJob(job);
}

}  // namespace

JobPool::JobPool(JobManager& manager, const std::string& name, int threadCount)
    : _impl(new Impl()), _manager(manager), _name(name) {
    addThreads(threadCount);
}

JobPool::~JobPool() {
    stopService();
}

void JobPool::addThreads(int count) {
    ScopedLock lock(_impl->countMutex);
    if (_impl->stopped) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<ZTThread> thread(new ZTThread([this] { serviceThreadFunc(); }));
        if (thread->started()) {
            _impl->threads.push_back(std::move(thread));
        }
    }
}

void JobPool::serviceThreadFunc() {
    int64_t ordinal = 0;
    {
        ScopedLock lock(_impl->countMutex);
        _impl->threadsInQueue += 1;
        // Ordinals count every thread the pool started, so names stay unique.
        ordinal = ++_impl->threadsStarted;
    }
    JobThreadIdentifier::getIdentifierForCurrentThread()->setPoolName(_name);
    ThreadUtils::SetThreadName("js" + _name + std::to_string(ordinal));
    _impl->context.run();
    ScopedLock lock(_impl->countMutex);
    _impl->threadsInQueue -= 1;
}

void JobPool::addStrandWithName(const std::string& strandName) {
    _impl->strandNamed(*this, strandName);
}

bool JobPool::hasStrand(const std::string& strandName) {
    ScopedLock lock(_impl->strandMutex);
    return _impl->strands.count(strandName) != 0;
}

int64_t JobPool::getThreadsInQueue() {
    ScopedLock lock(_impl->countMutex);
    return _impl->threadsInQueue;
}

bool JobPool::isStopped() {
    return _impl->stopped.load();
}

void JobPool::addServiceStrand() {
    ScopedLock lock(serviceStrandMutex());
    ZT_RUNTIME_ASSERT(s_serviceStrand == NULL);
    ZT_RUNTIME_ASSERT(s_servicePool == NULL);
    s_servicePool = this;
    s_serviceStrand = std::make_shared<JobStrand>(*this, _impl->context, kServiceStrandName, true,
                                                  _impl->strandJobsPerTurn);
}

void JobPool::submitJob(const RefPtr<Job>& job, int64_t delayMS) {
    if (delayMS == 0) {
        boost::asio::post(_impl->context, [this, job] { runJobHandler(this, job); });
        return;
    }
    auto timer = std::make_shared<boost::asio::steady_timer>(_impl->context,
                                                             std::chrono::milliseconds(delayMS));
    // The wait's outcome is not looked at: a delayed job is cancelled by aborting it.
    timer->async_wait(
        [this, job, timer](const boost::system::error_code&) { runJobHandler(this, job); });
}

void JobPool::submitJobOnStrand(const RefPtr<Job>& job, const std::string& strandName,
                                int64_t delayMS) {
    if (delayMS == 0) {
        // Queued under the lock that keeps the strand in the pool, so no handle on the strand is
        // copied for it. Submissions through the manager are one at a time anyway, under its
        // pools lock.
        ScopedLock lock(_impl->strandMutex);
        _impl->strandNamedLocked(*this, strandName)->enqueue(job, eJobSuccess);
        return;
    }
    // The job joins its strand's queue when the delay is over.
    std::shared_ptr<JobStrand> strand = _impl->strandNamed(*this, strandName);
    auto timer = std::make_shared<boost::asio::steady_timer>(_impl->context,
                                                             std::chrono::milliseconds(delayMS));
    timer->async_wait([strand, job, timer](const boost::system::error_code&) {
        strand->enqueue(job, eJobSuccess);
    });
}

void JobPool::runJob(const RefPtr<Job>& job) {
    _manager.runJob(job);
}

void JobPool::serviceJob(const RefPtr<Job>& job, eJobResult result) {
    _manager.postProcessJob(job, result);
}

void JobPool::setActiveStrandName(const std::string* strandName) {
    JobThreadIdentifier::getIdentifierForCurrentThread()->setStrandName(
        strandName != nullptr ? *strandName : JobThreadIdentifier::getNoStrandName());
}

void JobPool::addJobToServiceStrand(const RefPtr<Job>& job, eJobResult result) {
    ScopedLock lock(serviceStrandMutex());
    if (!s_serviceStrand) {
        return;
    }
    s_serviceStrand->enqueue(job, result);
}

void JobPool::stopService() {
    std::vector<std::unique_ptr<ZTThread>> threads;
    {
        ScopedLock lock(_impl->countMutex);
        if (_impl->stopped) {
            return;
        }
        _impl->stopped = true;
        threads.swap(_impl->threads);
    }
    _impl->guard.reset();
    _impl->context.stop();

    // Running jobs finish; queued ones are discarded. A pool thread cannot wait for itself.
    const bool onOwnThread =
        JobThreadIdentifier::getIdentifierForCurrentThread()->getPoolName() == _name &&
        getThreadsInQueue() > 0;
    for (auto& thread : threads) {
        if (onOwnThread) {
            thread->detach();
        } else {
            thread->join();
        }
    }

    {
        ScopedLock lock(serviceStrandMutex());
        if (s_servicePool == this) {
            s_serviceStrand.reset();
            s_servicePool = nullptr;
        }
    }
    {
        ScopedLock lock(_impl->strandMutex);
        _impl->strands.clear();
    }
    // The handlers that never ran, and their jobs' handles, go with the queue when the pool is
    // deleted.
}

UIJobPool::UIJobPool(JobManager& manager, const std::string& name)
    : JobPool(manager, name, 0), _helper(nullptr) {
    _impl->strandJobsPerTurn = 1;
}

void UIJobPool::submitJob(const RefPtr<Job>& job, int64_t delayMS) {
    ZT_RUNTIME_ASSERT(delayMS == 0);
    JobPool::submitJob(job, 0);
    if (UIJobHelper* helper = _helper.load()) {
        helper->requestUIWork();
    }
}

void UIJobPool::submitJobOnStrand(const RefPtr<Job>& job, const std::string& strandName,
                                  int64_t delayMS) {
    ZT_RUNTIME_ASSERT(delayMS == 0);
    JobPool::submitJobOnStrand(job, strandName, 0);
    if (UIJobHelper* helper = _helper.load()) {
        helper->requestUIWork();
    }
}

size_t UIJobPool::onMainThreadReadyForJob() {
    if (isStopped()) {
        return 0;
    }
    return _impl->context.poll_one();
}

void UIJobPool::setHelper(UIJobHelper* helper) {
    _helper = helper;
}

}  // namespace ZT
