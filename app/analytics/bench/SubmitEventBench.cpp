// Submitting an event of five details while the worker is parked in a delivery the service
// holds, against copying the same pairs into a mutex-guarded deque and signalling a condition
// variable, measured in the same run. Both keep the newest kMaxStagedEvents. The figure that
// counts is the ratio of the medians, printed after the table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/analytics/QvAnalyticsEvent.h"
#include "app/analytics/QvAnalyticsImpl_VeltroApp.h"
#include "messaging/client/Analytics.h"
#include "testing/FakeService.h"
#include "testing/MedianRatioReporter.h"

namespace {

using QvAnalytics::QvAnalyticsQvoClient;
using Pairs = std::vector<std::pair<std::string, std::string>>;

const char kEventName[] = "net.veltro.app-manager.apprequest.showlogin";

void addDetails(QvAnalytics::QvAnalyticsEvent& event) {
    event.detail("action", "showlogin")
        .detail("source", "menu")
        .detail("window", "main")
        .detail("locale", "en_US")
        .detail("build", "2024.0.0.21");
}

void BM_SubmitEvent(benchmark::State& state) {
    QvAnalytics::QvAnalyticsImpl_VeltroApp* analytics =
        QvAnalytics::QvAnalyticsFactory::getQvAnalyticsImpl();
    for (auto _ : state) {
        QvAnalytics::QvAnalyticsEvent event(kEventName);
        addDetails(event);
        benchmark::DoNotOptimize(analytics->submitQvAnalyticsEvent(event));
    }
}

// The least a queue for another thread does: copy the pairs in under a lock, signal.
struct BaselineQueue {
    struct Staged {
        std::string sessionId;
        std::string name;
        Pairs details;
    };
    std::mutex queueMutex;
    std::deque<std::unique_ptr<Staged>> queue;
    std::mutex signalMutex;
    bool signalled = false;
    std::condition_variable condition;
};

void BM_MutexDequeBaseline(benchmark::State& state) {
    BaselineQueue baseline;
    const std::string sessionId = "s-1";
    for (auto _ : state) {
        Pairs details;
        details.emplace_back("action", "showlogin");
        details.emplace_back("source", "menu");
        details.emplace_back("window", "main");
        details.emplace_back("locale", "en_US");
        details.emplace_back("build", "2024.0.0.21");
        {
            std::lock_guard<std::mutex> lock(baseline.queueMutex);
            baseline.queue.push_back(std::unique_ptr<BaselineQueue::Staged>(
                new BaselineQueue::Staged{sessionId, kEventName, details}));
            while (baseline.queue.size() > QvAnalyticsQvoClient::kMaxStagedEvents) {
                baseline.queue.pop_front();
            }
        }
        {
            std::lock_guard<std::mutex> lock(baseline.signalMutex);
            baseline.signalled = true;
        }
        baseline.condition.notify_all();
    }
}

BENCHMARK(BM_SubmitEvent)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_MutexDequeBaseline)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    const std::string root = ZT::test::MakeMemoryRoot("analytics-bench");
    const char* ok = R"({"sessionId":"s-1","statusCode":0,"statusDescription":""})";
    ZT::test::FakeService service(
        {{Plenora::Analytics::kStartSessionPath, ZT::eServerRequestUpdate, 0, ok},
         {Plenora::Analytics::kStoreEventPath, ZT::eServerRequestUpdate, 0, ok},
         {Plenora::Analytics::kEndSessionPath, ZT::eServerRequestUpdate, 0, ok}});
    service.setRecordsRequests(false);
    if (!service.start()) {
        return 1;
    }
    // The worker's first delivery waits for ever: it stays parked while the figures are taken.
    service.holdReplies(Plenora::Analytics::kStoreEventPath, true);
    if (QvAnalytics::INIT_QVANALYTICS("net.veltro.app-manager", QvAnalytics::kBuildProduction,
                                      {2024, 0, 0, 21}, "Veltro Application Manager", nullptr, "",
                                      "en") != 0) {
        return 1;
    }
    {
        QvAnalytics::QvAnalyticsEvent first("park");
    }
    service.waitForHeld(1, std::chrono::seconds(10));

    benchmark::Initialize(&argc, argv);
    ZT::test::MedianRatioReporter reporter({{"BM_SubmitEvent", "BM_MutexDequeBaseline"}}, 2.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    service.holdReplies(Plenora::Analytics::kStoreEventPath, false);
    service.releaseHeld();
    QvAnalytics::END_QVANALYTICS();
    service.stop();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
