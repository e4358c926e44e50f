#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/controller/AppControllerApi.h"
#include "app/shell/AppController.h"
#include "foundation/AppPreferences.h"
#include "foundation/AppStrings.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/QVALocalization.h"
#include "testing/AppHarness.h"
#include "testing/FakeEventStream.h"
#include "testing/RecordingLogger.h"

using ZT::AppController;
using ZT::test::AppHarness;

namespace {

// Health checks on "pool.dflt" run while the page starts again and again: the relay is touched
// only on the tessel strand, so under ThreadSanitizer this stays quiet, and the relay ends
// registered once the service knows it again. Each checker waits for its check's strand work
// before the next, as the periodic check does: checks posted in a tight loop piled up on the
// strand faster than it answered them, and draining that pile outlasted the test on busy cores.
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
                harness.onTesselStrand([] {});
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
    // A check after the last forgetting: without it the relay could still hold the forgotten
    // registration, which a start of the page only announces again.
    harness.controller().runTesselHealthCheck();
    harness.onTesselStrand([] {});
    harness.clientStartup();
    EXPECT_TRUE(harness.controller().hasValidTesselEventStreamConnection());
    EXPECT_EQ(harness.scheduledTasks().size(), 1u);
}

// Strand work that took the controller from ZT::app (as the page's start-up does) still runs
// when the main thread destroys the controller: the destructor waits for it, so the work never
// touches a freed controller (AddressSanitizer would report it).
TEST(ControllerConcurrency, DestructionWaitsForStrandWorkThatTookTheController) {
    ZT::test::RecordingLogger::install();
    ZT::JobManager& jobs = ZT::JobManager::getInstance();
    jobs.addStrandToPool(AppController::kTesselPool, AppController::kTesselStrand, 1);
    RefPtr<ZT::AppStrings> strings(
        new ZT::AppStrings(AppController::getBrand(), AppController::getAppName(),
                           AppController::getInstallFolderName(), AppController::getDevProjName(),
                           AppController::getSubDevProjName()));
    auto controller = std::make_unique<AppController>(
        RefPtr<ZT::AppPreferences>(new ZT::AppPreferences(strings, false)),
        RefPtr<ZT::QVALocalization>(new ZT::QVALocalization(strings, "en_US")));

    std::atomic<bool> taken{false};
    std::atomic<bool> finished{false};
    jobs.submitJob(ZT::makeLambdaJob([&taken, &finished] {
                       ZT::AppControllerApi* running = ZT::app;
                       taken = true;
                       // The main thread is now inside the destructor.
                       std::this_thread::sleep_for(std::chrono::milliseconds(300));
                       if (running != nullptr) {
                           running->getWebConfig();
                       }
                       finished = true;
                       return ZT::eJobSuccess;
                   }),
                   AppController::kTesselPool, AppController::kTesselStrand, 0);
    while (!taken.load()) {
        std::this_thread::yield();
    }
    controller.reset();
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(ZT::app, nullptr);
    jobs.shutDown();
    ZT::JobManager::destroyInstance();
}

}  // namespace
