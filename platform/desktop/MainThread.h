#pragma once

#include <functional>

namespace ZT {

// Runs the work on the main thread (pool "pool.ui") and waits for it; in place when the caller
// is already there. The desktop's toolkit may only be called from that thread. False when the
// work could not run (the job manager is shutting down).
bool runOnMainThread(const std::function<void()>& work);

}  // namespace ZT
