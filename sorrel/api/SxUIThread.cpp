#include "sorrel/api/SxUIThread.h"

#include "foundation/JobManager.h"

namespace SX_2_3 {

ZT::JobManager& GetJobManager() {
    return ZT::JobManager::getInstance();
}

bool IsCurrentThreadUIThread() {
    return GetJobManager().isCallerOnUIThread();
}

void CurrentThreadIsUIThread() {}

}  // namespace SX_2_3
