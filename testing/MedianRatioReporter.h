#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testing/BenchRatio.h"

namespace ZT {
namespace test {

// One comparison: the names of the measured and the baseline benchmark (the function's name, or
// the full name of one variant, "BM_Request/idle:1000/threads:8/real_time"), the goal at most
// measured / baseline, and what is compared: the real time per iteration, or a counter (a p50)
// in the given unit.
struct RatioPair {
    std::string measured;
    std::string baseline;
    double goal;
    std::string counter;  // empty: the time
    std::string unit;     // the counter's
};

// Prints the usual table, then each measured benchmark's median over its repetitions (or its
// single run) against its baseline's, for benchmarks that run a baseline in the same process, as
// the summary's rows (testing/BenchRatio.h).
class MedianRatioReporter : public benchmark::ConsoleReporter {
  public:
    // Pairs of (measured, baseline) benchmark names, times compared; the goal is at most this.
    MedianRatioReporter(const std::vector<std::pair<std::string, std::string>>& pairs,
                        double goal) {
        for (const auto& pair : pairs) {
            _pairs.push_back({pair.first, pair.second, goal, "", ""});
        }
    }
    explicit MedianRatioReporter(std::vector<RatioPair> pairs) : _pairs(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // The median is taken here, over the repetitions; the library's own median counts
            // only where it reports nothing else (ReportAggregatesOnly).
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) {
                continue;
            }
            for (const std::string& name : {run.run_name.function_name, run.benchmark_name()}) {
                Figures& figures = median ? _medians[name] : _figures[name];
                if (figures.time.empty()) {
                    figures.unit = run.time_unit;
                }
                // Every repetition in the unit of the first, so that they compare.
                figures.time.push_back(run.GetAdjustedRealTime() *
                                       benchmark::GetTimeUnitMultiplier(figures.unit) /
                                       benchmark::GetTimeUnitMultiplier(run.time_unit));
                for (const auto& counter : run.counters) {
                    figures.counters[counter.first].push_back(counter.second.value);
                }
                if (name == run.benchmark_name()) {
                    break;  // one name only: a benchmark without arguments
                }
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n");
        for (const auto& entry : _medians) {
            _figures.emplace(entry.first, entry.second);  // where no repetition was reported
        }
        for (const auto& pair : _pairs) {
            const auto measured = _figures.find(pair.measured);
            const auto baseline = _figures.find(pair.baseline);
            if (measured == _figures.end()) {
                continue;
            }
            std::vector<double> ours = measured->second.time;
            std::vector<double> theirs;
            std::string unit = benchmark::GetTimeUnitString(measured->second.unit);
            if (!pair.counter.empty()) {
                ours = measured->second.counters[pair.counter];
                unit = pair.unit;
                if (baseline != _figures.end()) {
                    theirs = baseline->second.counters[pair.counter];
                }
            } else if (baseline != _figures.end()) {
                // Both in the measured one's unit.
                const double scale = benchmark::GetTimeUnitMultiplier(measured->second.unit) /
                                     benchmark::GetTimeUnitMultiplier(baseline->second.unit);
                for (double value : baseline->second.time) {
                    theirs.push_back(value * scale);
                }
            }
            PrintRatio(pair.measured + " / " + pair.baseline, Median(ours), Median(theirs), unit,
                       RatioGoal::AtMost(pair.goal), std::max(Spread(ours), Spread(theirs)));
        }
    }

  private:
    struct Figures {
        benchmark::TimeUnit unit = benchmark::kNanosecond;
        std::vector<double> time;
        std::map<std::string, std::vector<double>> counters;
    };
    std::vector<RatioPair> _pairs;
    std::map<std::string, Figures> _figures;
    std::map<std::string, Figures> _medians;
};

// A fresh TARNBY_ROOT on a memory file system where there is one, so that database figures are
// the library's work and not the disk's syncs.
inline std::string MakeMemoryRoot(const char* prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : base ? base : "/tmp";
    std::string pattern = folder + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
        std::abort();
    }
    ::setenv("TARNBY_ROOT", pattern.c_str(), 1);
    return pattern;
}

}  // namespace test
}  // namespace ZT
