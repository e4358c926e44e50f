#include "sorrel/api/SxUIThread.h"

#include "foundation/Job.h"
#include "foundation/JobManager.h"

namespace SX_2_3 {

ZT::JobManager& GetJobManager() {
    return ZT::JobManager::getInstance();
}

bool IsCurrentThreadUIThread() {
    return GetJobManager().isCallerOnUIThread();
}

bool PostToUIThread(std::function<void()> work, int64_t delayMS) {
    ZT::JobManager& manager = GetJobManager();
    RefPtr<ZT::Job> job = ZT::makeLambdaJob([work]() {
        work();
        return ZT::eJobSuccess;
    });
    if (delayMS <= 0) {
        return manager.submitJob(job, ZT::JobManager::kUIPool, 0);
    }
    // The UI pool takes no delays: wait on the default pool, then hop over, through the manager
    // that runs the wait (its pools stop before it goes). Looking the manager up again from the
    // pool thread would wait for one being destroyed, which waits for this thread.
    RefPtr<ZT::Job> wait = ZT::makeLambdaJob([job, &manager]() {
        manager.submitJob(job, ZT::JobManager::kUIPool, 0);
        return ZT::eJobSuccess;
    });
    return manager.submitJob(wait, ZT::JobManager::kDefaultPool, delayMS);
}

void CurrentThreadIsUIThread() {}

}  // namespace SX_2_3
