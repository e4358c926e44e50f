#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/JobManager.h"
#include "sorrel/api/SxUIThread.h"

namespace {

// A delayed post waits on the default pool and then hops to the main thread's pool. The job
// manager may be destroyed just as such a wait ends (a test's tear-down, the end of the process):
// the hop must not wait for the manager being destroyed, which waits for the hop's thread.
TEST(UIThreadPost, TheManagerMayEndWhileDelayedPostsWait) {
    for (int round = 0; round < 200; ++round) {
        ZT::JobManager::getInstance();
        for (int post = 0; post < 8; ++post) {
            SX_2_3::PostToUIThread([] {}, 1);
        }
        // Around the posts' delay, so that some waits end while the manager goes.
        std::this_thread::sleep_for(std::chrono::microseconds(800 + 50 * (round % 8)));
        ZT::JobManager::destroyInstance();
    }
}

}  // namespace
