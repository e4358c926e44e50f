#pragma once

#include <chrono>
#include <cstddef>
#include <thread>

#include "foundation/JobManager.h"
#include "foundation/UIJobHelper.h"

namespace ZT {
namespace test {

// Serves "pool.ui" on the test's main thread, as a program's main loop would. The job manager
// must have its default helper (an EventQueueUIJobHelper).
inline size_t PumpUIThread() {
    auto* helper = static_cast<EventQueueUIJobHelper*>(JobManager::getInstance().getUIJobHelper());
    return helper->pump();
}

// Serves the UI thread until the condition holds; false when the limit ran out first.
template <typename Condition>
bool ServeUIThreadUntil(Condition done,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (PumpUIThread() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

}  // namespace test
}  // namespace ZT
