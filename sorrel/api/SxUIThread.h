#pragma once

namespace ZT {
class JobManager;
}

namespace SX_2_3 {

// The process's job manager.
ZT::JobManager& GetJobManager();
// Whether the caller runs on the UI thread (the one that serves "pool.ui").
bool IsCurrentThreadUIThread();
// Kept for callers that announce the UI thread; the job manager already knows it.
void CurrentThreadIsUIThread();

}  // namespace SX_2_3
