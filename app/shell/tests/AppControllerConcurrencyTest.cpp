#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/shell/AppController.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "testing/AppHarness.h"
#include "testing/FakeEventStream.h"
#include "testing/RecordingLogger.h"

using ZT::AppController;
using ZT::test::AppHarness;

namespace {

// Health checks on "pool.dflt" run while the page starts again and again: the relay is touched
// only on the tessel strand, so under ThreadSanitizer this stays quiet, and the relay ends
// registered once the service knows it again.
TEST(ControllerConcurrency, HealthChecksAndClientStartupsShareTheRelaySafely) {
    ZT::test::RecordingLogger::install();
    AppHarness harness;
    harness.clientStartup();
    constexpr int kRounds = 20;

    std::atomic<bool> stop{false};
    std::vector<std::thread> checkers;
    for (int t = 0; t < 2; ++t) {
        checkers.emplace_back([&harness, &stop] {
            while (!stop.load()) {
                harness.controller().runTesselHealthCheck();
            }
        });
    }
    ZT::JobManager& jobs = ZT::JobManager::getInstance();
    for (int round = 0; round < kRounds; ++round) {
        if (round % 4 == 0) {
            harness.eventStream().forgetAll();
        }
        jobs.submitJob(ZT::makeLambdaJob([&harness] {
                           harness.controller().handleClientStartup();
                           return ZT::eJobSuccess;
                       }),
                       AppController::kTesselPool, AppController::kTesselStrand, 0);
        harness.controller().hasValidTesselEventStreamConnection();
    }
    stop = true;
    for (std::thread& checker : checkers) {
        checker.join();
    }
    harness.onTesselStrand([] {});
    harness.clientStartup();
    EXPECT_TRUE(harness.controller().hasValidTesselEventStreamConnection());
    EXPECT_EQ(harness.scheduledTasks().size(), 1u);
}

}  // namespace
