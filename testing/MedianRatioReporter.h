#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ZT {
namespace test {

// Prints the usual table, then each measured benchmark's median (or single run) over its
// baseline's, for benchmarks that run a baseline in the same process.
class MedianRatioReporter : public benchmark::ConsoleReporter {
  public:
    // Pairs of (measured, baseline) benchmark names; the goal is printed with the ratios.
    MedianRatioReporter(std::vector<std::pair<std::string, std::string>> pairs, double goal)
        : _pairs(std::move(pairs)), _goal(goal) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration || median)) {
                _perIteration[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nratio measured/baseline of the medians (goal <= %.2f)\n", _goal);
        for (const auto& pair : _pairs) {
            const auto measured = _perIteration.find(pair.first);
            const auto baseline = _perIteration.find(pair.second);
            if (measured == _perIteration.end() || baseline == _perIteration.end() ||
                baseline->second <= 0) {
                continue;
            }
            std::printf("%-22s %8.3f ms  %-18s %8.3f ms  ratio %.2f\n", pair.first.c_str(),
                        measured->second, pair.second.c_str(), baseline->second,
                        measured->second / baseline->second);
        }
    }

  private:
    std::vector<std::pair<std::string, std::string>> _pairs;
    double _goal;
    std::map<std::string, double> _perIteration;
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
