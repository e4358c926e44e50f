#include "foundation/JobPool.h"

#include <chrono>
#include <map>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "foundation/JobManager.h"
#include "foundation/Mutex.h"
#include "foundation/RuntimeAssert.h"
#include "foundation/ThreadUtils.h"
#include "foundation/UIJobHelper.h"
#include "foundation/ZTThread.h"

namespace ZT {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

namespace {

thread_local std::unique_ptr<JobThreadIdentifier> g_ThreadIdentifierPtr;

// The service strand and its pool. Guarded: pool threads post to it while shutdown clears it.
Mutex& serviceStrandMutex() {
    // Never destroyed: a detached shutdown thread may still release it while the process exits.
    static Mutex* mutex = new Mutex(true);
    return *mutex;
}
JobPool* s_servicePool = nullptr;
std::unique_ptr<Strand> s_serviceStrand;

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
    Mutex strandMutex{true};
    std::map<std::string, Strand> strands;
    Mutex countMutex{true};
    int64_t threadsInQueue = 0;
    int64_t threadsStarted = 0;
    std::vector<std::unique_ptr<ZTThread>> threads;
    std::atomic<bool> stopped{false};

    Strand& strandNamed(const std::string& name) {
        ScopedLock lock(strandMutex);
        auto found = strands.find(name);
        if (found == strands.end()) {
            found = strands.emplace(name, Strand(context.get_executor())).first;
        }
        return found->second;
    }
};

namespace {

// Runs one job on a pool thread with the thread's strand name set for the job's duration.
void runJobHandler(JobPool* pool, const RefPtr<Job>& job, const std::string* strandName) {
    // A strand drains the handlers queued behind a running one even after the queue stopped;
    // those are discarded like every other handler that had not started.
    if (pool->isStopped()) {
        return;
    }
    pool->setActiveStrandName(strandName);
    pool->runJob(job);
    pool->setActiveStrandName(nullptr);
}

void serviceJobHandler(JobPool* pool, const RefPtr<Job>& job, eJobResult result) {
    const std::string serviceStrand(JobPool::kServiceStrandName);
    pool->setActiveStrandName(&serviceStrand);
    pool->serviceJob(job, result);
    pool->setActiveStrandName(nullptr);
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
    _impl->strandNamed(strandName);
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
    s_serviceStrand.reset(new Strand(_impl->context.get_executor()));
}

void JobPool::submitJob(const RefPtr<Job>& job, int64_t delayMS) {
    if (delayMS == 0) {
        boost::asio::post(_impl->context, [this, job] { runJobHandler(this, job, nullptr); });
        return;
    }
    auto timer = std::make_shared<boost::asio::steady_timer>(_impl->context,
                                                             std::chrono::milliseconds(delayMS));
    // The wait's outcome is not looked at: a delayed job is cancelled by aborting it.
    timer->async_wait([this, job, timer](const boost::system::error_code&) {
        runJobHandler(this, job, nullptr);
    });
}

void JobPool::submitJobOnStrand(const RefPtr<Job>& job, const std::string& strandName,
                                int64_t delayMS) {
    auto name = std::make_shared<const std::string>(strandName);
    Strand& strand = _impl->strandNamed(strandName);
    if (delayMS == 0) {
        // Posting through the strand itself keeps submission order on pools of any size.
        boost::asio::post(strand, [this, job, name] { runJobHandler(this, job, name.get()); });
        return;
    }
    auto timer = std::make_shared<boost::asio::steady_timer>(_impl->context,
                                                             std::chrono::milliseconds(delayMS));
    timer->async_wait(boost::asio::bind_executor(
        strand, [this, job, name, timer](const boost::system::error_code&) {
            runJobHandler(this, job, name.get());
        }));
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
    if (s_servicePool == nullptr || !s_serviceStrand) {
        return;
    }
    JobPool* pool = s_servicePool;
    boost::asio::post(*s_serviceStrand,
                      [pool, job, result] { serviceJobHandler(pool, job, result); });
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
    : JobPool(manager, name, 0), _helper(nullptr) {}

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
