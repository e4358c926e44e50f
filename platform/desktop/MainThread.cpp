/*
 * Runs work on the UI thread and blocks the caller until it is done.
 */
#include "platform/desktop/MainThread.h"

#include <atomic>

#include "foundation/Job.h"
#include "foundation/JobManager.h"

namespace ZT {

bool runOnMainThread(const std::function<void()>& work) {
    JobManager& manager = JobManager::getInstance();
    // Waiting for a queued job here would deadlock, since this thread is the one that has to run
    // it.
    if (manager.isCallerOnUIThread()) {
        work();
        return true;
    }
    // Shared by the job and the caller, so the flag outlives whichever ends first. It stays false
    // if the job is dropped without running.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    RefPtr<Job> job = makeLambdaJob([work, ran] {
        work();
        ran->store(true);
        return eJobSuccess;
    });
    JobSync sync;
    if (!sync.submitJob(job, JobManager::kUIPool, 0)) {
        return false;
    }
    sync.waitForJobs(false, 0);
    return ran->load();
}

}  // namespace ZT
