#pragma once

#include <cstdint>
#include <functional>

namespace ZT {
class JobManager;
}

namespace SX_2_3 {

// The process's job manager.
ZT::JobManager& GetJobManager();
// Whether the caller runs on the UI thread (the one that serves "pool.ui").
bool IsCurrentThreadUIThread();
// Runs the work as a job on "pool.ui", after the delay; a delayed job waits on "pool.dflt" and
// then goes to the UI thread. False when the job manager refused it.
bool PostToUIThread(std::function<void()> work, int64_t delayMS = 0);
// Kept for callers that announce the UI thread; the job manager already knows it.
void CurrentThreadIsUIThread();

}  // namespace SX_2_3
