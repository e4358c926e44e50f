// Job overhead against a bare Asio thread pool, in the same run: throughput of batches of small
// jobs, and the submit-to-run latency (p50 and p99) of single jobs, each on a pool and on a
// strand.
//
// A strand's throughput depends on whether its posts pile up: a post that finds the strand idle
// wakes a thread for that one item, posts that find it busy run later in one go. Which of the two
// a batch meets was a race between the submitting thread and the strand's, and the bare strand
// alone swung between about 1 and 3.5 M/s with the same code. So each strand batch starts with an
// item that holds the strand until the whole batch is queued: both sides meet the busy strand,
// and the figure is the cost of the items, not of the race. The idle strand's wake-up is what the
// latency rows measure.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "testing/BenchRatio.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kThreads = 4;
constexpr int kBatch = 2000;
constexpr const char* kPool = "bench.p.jobs";
constexpr const char* kStrand = "bench.s.jobs";

std::atomic<int64_t> g_done{0};
std::atomic<int64_t> g_startedAt{0};
std::atomic<bool> g_gateOpen{true};

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

void spinUntil(int64_t target) {
    while (g_done.load(std::memory_order_acquire) < target) {
        std::this_thread::yield();
    }
}

// What an item does before it is counted: nothing, stamp its start (latency), or hold its strand
// until the batch is queued (throughput on a strand).
enum class Item { kPlain, kStampStart, kGate };

void runItem(Item item) {
    if (item == Item::kStampStart) {
        g_startedAt.store(nowNs(), std::memory_order_release);
    } else if (item == Item::kGate) {
        while (!g_gateOpen.load(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }
}

// A job counted once it has gone all the way through, post-processing included.
class CountedJob : public ZT::Job {
  public:
    explicit CountedJob(Item item) : _item(item) {}
    const char* getJobIdentifier() const override { return "bench.job"; }
    ZT::eJobResult executeJob() override {
        runItem(_item);
        return ZT::eJobSuccess;
    }
    void onJobFinalized(ZT::eJobResult) override { g_done.fetch_add(1, std::memory_order_acq_rel); }

  private:
    Item _item;
};

ZT::JobManager& manager() {
    static bool ready = false;
    ZT::JobManager& jobs = ZT::JobManager::getInstance();
    if (!ready) {
        jobs.addStrandToPool(kPool, kStrand, kThreads);
        ready = true;
    }
    return jobs;
}

boost::asio::thread_pool& barePool() {
    static boost::asio::thread_pool pool(kThreads);
    return pool;
}

void submitJob(bool onStrand, Item item) {
    RefPtr<ZT::Job> job(new CountedJob(item));
    if (onStrand) {
        manager().submitJob(job, kPool, kStrand, 0);
    } else {
        manager().submitJob(job, kPool, 0);
    }
}

template <class Executor>
void postBare(Executor& executor, Item item) {
    boost::asio::post(executor, [item] {
        runItem(item);
        g_done.fetch_add(1, std::memory_order_acq_rel);
    });
}

// One batch of kBatch items through `submit(Item)`, waited for. On a strand the first item is
// the gate (see the top of the file), opened once the last item is queued.
template <class Submit>
void runBatch(bool onStrand, Submit submit) {
    const int64_t target = g_done.load() + kBatch;
    int queued = 0;
    if (onStrand) {
        g_gateOpen.store(false, std::memory_order_relaxed);
        submit(Item::kGate);
        ++queued;
    }
    for (; queued < kBatch; ++queued) {
        submit(Item::kPlain);
    }
    g_gateOpen.store(true, std::memory_order_release);
    spinUntil(target);
}

// ---- throughput -----------------------------------------------------------------------------

void BM_Throughput_BarePool(benchmark::State& state) {
    auto& pool = barePool();
    for (auto _ : state) {
        runBatch(false, [&pool](Item item) { postBare(pool, item); });
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Throughput_BareStrand(benchmark::State& state) {
    auto strand = boost::asio::make_strand(barePool());
    for (auto _ : state) {
        runBatch(true, [&strand](Item item) { postBare(strand, item); });
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Throughput_JobPool(benchmark::State& state) {
    manager();
    for (auto _ : state) {
        runBatch(false, [](Item item) { submitJob(false, item); });
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Throughput_JobStrand(benchmark::State& state) {
    manager();
    for (auto _ : state) {
        runBatch(true, [](Item item) { submitJob(true, item); });
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// ---- latency: submit to start of the body, p50 over the run ---------------------------------

template <class Submit>
void measureLatency(benchmark::State& state, Submit submit) {
    std::vector<int64_t> samples;
    samples.reserve(100000);
    for (auto _ : state) {
        const int64_t target = g_done.load() + 1;
        g_startedAt.store(0);
        const int64_t submitted = nowNs();
        submit();
        spinUntil(target);
        samples.push_back(g_startedAt.load(std::memory_order_acquire) - submitted);
    }
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ns"] =
        samples.empty() ? 0.0 : static_cast<double>(samples[samples.size() / 2]);
    state.counters["p99_ns"] =
        samples.empty() ? 0.0 : static_cast<double>(samples[samples.size() * 99 / 100]);
}

void BM_Latency_BarePool(benchmark::State& state) {
    auto& pool = barePool();
    measureLatency(state, [&pool] { postBare(pool, Item::kStampStart); });
}

void BM_Latency_BareStrand(benchmark::State& state) {
    auto strand = boost::asio::make_strand(barePool());
    measureLatency(state, [&strand] { postBare(strand, Item::kStampStart); });
}

void BM_Latency_JobPool(benchmark::State& state) {
    manager();
    measureLatency(state, [] { submitJob(false, Item::kStampStart); });
}

void BM_Latency_JobStrand(benchmark::State& state) {
    manager();
    measureLatency(state, [] { submitJob(true, Item::kStampStart); });
}

BENCHMARK(BM_Throughput_BarePool)->UseRealTime();
BENCHMARK(BM_Throughput_JobPool)->UseRealTime();
BENCHMARK(BM_Throughput_BareStrand)->UseRealTime();
BENCHMARK(BM_Throughput_JobStrand)->UseRealTime();
BENCHMARK(BM_Latency_BarePool)->UseRealTime()->Iterations(20000);
BENCHMARK(BM_Latency_JobPool)->UseRealTime()->Iterations(20000);
BENCHMARK(BM_Latency_BareStrand)->UseRealTime()->Iterations(20000);
BENCHMARK(BM_Latency_JobStrand)->UseRealTime()->Iterations(20000);

// Keeps the figures of each run so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            auto items = run.counters.find("items_per_second");
            if (items != run.counters.end()) {
                throughput[name] = items->second.value;
            }
            auto p50 = run.counters.find("p50_ns");
            if (p50 != run.counters.end()) {
                latency[name] = p50->second.value;
            }
            auto p99 = run.counters.find("p99_ns");
            if (p99 != run.counters.end()) {
                tail[name] = p99->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> throughput;
    std::map<std::string, double> latency;
    std::map<std::string, double> tail;
};

double find(const std::map<std::string, double>& figures, const std::string& prefix) {
    for (const auto& entry : figures) {
        if (entry.first.rfind(prefix, 0) == 0) {
            return entry.second;
        }
    }
    return 0.0;
}

// The p50 latencies again, in alternated rounds of bare and job submissions: a single run's p50
// swings with the machine's load.
constexpr int kLatencySamplesPerRound = 2000;
constexpr int kLatencyRounds = 15;

template <class Submit>
double latencyRoundP50(Submit submit) {
    std::vector<double> samples;
    samples.reserve(kLatencySamplesPerRound);
    for (int i = 0; i < kLatencySamplesPerRound; ++i) {
        const int64_t target = g_done.load() + 1;
        g_startedAt.store(0);
        const int64_t submitted = nowNs();
        submit();
        spinUntil(target);
        samples.push_back(
            static_cast<double>(g_startedAt.load(std::memory_order_acquire) - submitted));
    }
    return ZT::test::Median(samples);
}

void printAlternatedLatency(bool onStrand) {
    manager();
    auto strand = boost::asio::make_strand(barePool());
    const ZT::test::Alternated figures = ZT::test::AlternateRounds(
        kLatencyRounds,
        [onStrand] {
            return latencyRoundP50([onStrand] { submitJob(onStrand, Item::kStampStart); });
        },
        [onStrand, &strand] {
            return onStrand ? latencyRoundP50([&strand] { postBare(strand, Item::kStampStart); })
                            : latencyRoundP50([] { postBare(barePool(), Item::kStampStart); });
        });
    ZT::test::PrintRatio(
        onStrand ? "jobs / bare strand, p50 latency" : "jobs / bare pool, p50 latency",
        figures.measured, figures.baseline, "ns", ZT::test::RatioGoal::AtMost(2.0), figures.spread);
}

// The throughputs again in alternated rounds of bare and job batches, for the same reason.
constexpr int kBatchesPerRound = 25;
constexpr int kThroughputRounds = 15;

template <class Submit>
double throughputRound(bool onStrand, Submit submit) {
    const auto start = Clock::now();
    for (int batch = 0; batch < kBatchesPerRound; ++batch) {
        runBatch(onStrand, submit);
    }
    const std::chrono::duration<double> seconds = Clock::now() - start;
    return kBatchesPerRound * kBatch / seconds.count();
}

void printAlternatedThroughput(bool onStrand) {
    manager();
    auto strand = boost::asio::make_strand(barePool());
    const ZT::test::Alternated figures = ZT::test::AlternateRounds(
        kThroughputRounds,
        [onStrand] {
            return throughputRound(onStrand, [onStrand](Item item) { submitJob(onStrand, item); });
        },
        [onStrand, &strand] {
            return onStrand
                       ? throughputRound(true, [&strand](Item item) { postBare(strand, item); })
                       : throughputRound(false, [](Item item) { postBare(barePool(), item); });
        });
    ZT::test::PrintRatio(
        onStrand ? "jobs / bare strand, throughput" : "jobs / bare pool, throughput",
        figures.measured, figures.baseline, "/s", ZT::test::RatioGoal::AtLeast(0.5),
        figures.spread);
}

// The goal is an overhead of at most 2: half the bare throughput, twice its latency.
void printRatio(const char* what, const char* unit, double bare, double jobs, bool higherIsBetter) {
    if (jobs <= 0.0) {
        return;
    }
    ZT::test::PrintRatio(
        what, jobs, bare, unit,
        higherIsBetter ? ZT::test::RatioGoal::AtLeast(0.5) : ZT::test::RatioGoal::AtMost(2.0));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    printAlternatedThroughput(false);
    printAlternatedThroughput(true);
    printAlternatedLatency(false);
    printAlternatedLatency(true);
    printRatio("jobs / bare pool, p99 latency", "ns", find(reporter.tail, "BM_Latency_BarePool"),
               find(reporter.tail, "BM_Latency_JobPool"), false);
    printRatio("jobs / bare strand, p99 latency", "ns",
               find(reporter.tail, "BM_Latency_BareStrand"),
               find(reporter.tail, "BM_Latency_JobStrand"), false);
    if (ZT::JobManager::hasInstance()) {
        ZT::JobManager::getInstance().shutDownAndDestroy();
    }
    barePool().join();
    return 0;
}
