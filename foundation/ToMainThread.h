#pragma once

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Promise.h"
#include "foundation/RefPtr.h"

namespace ZT {

// A promise of `value` that settles on the main thread: already resolved when `runInline` is
// set and the caller is on the main thread, else resolved by a job on "pool.ui". Handlers added
// with then() before it settles run on the main thread; one added from another thread after the
// job ran runs at once on that thread, so a caller off the main thread that must reach it submits
// its work to "pool.ui" itself. `jobs` null means the process's manager.
// How ToMainThread settles its promise when the caller is already on the main thread.
enum class MainThreadDelivery { kQueued, kInlineOnMainThread };

template <class T>
RefPtr<Promise<T>> ToMainThread(const T& value, bool runInline, JobManager* jobs = nullptr) {
    JobManager& manager = jobs != nullptr ? *jobs : JobManager::getInstance();
    if (runInline && manager.isCallerOnUIThread()) {
        return Promise<T>::Resolved(value);
    }
    RefPtr<Promise<T>> promise = Promise<T>::Create();
    manager.submitJob(makeLambdaJob([promise, value] {
                          promise->resolve(value);
                          return eJobSuccess;
                      }),
                      JobManager::kUIPool, 0);
    return promise;
}

template <class T>
RefPtr<Promise<T>> ToMainThread(const T& value, MainThreadDelivery delivery,
                                JobManager* jobs = nullptr) {
    return ToMainThread(value, delivery == MainThreadDelivery::kInlineOnMainThread, jobs);
}

}  // namespace ZT
