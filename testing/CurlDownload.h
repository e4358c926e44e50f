#pragma once

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "testing/BenchRatio.h"

extern char** environ;

namespace ZT {
namespace test {

// Fixed bytes for a generated body, so that producing them costs the server next to nothing for
// either client (an HttpTestResponse generator).
inline void FillFixedBytes(uint64_t, char* data, size_t size) {
    static const std::string block(256 * 1024, 'x');
    for (size_t done = 0; done < size; done += block.size()) {
        const size_t length = std::min(block.size(), size - done);
        std::copy(block.data(), block.data() + length, data + done);
    }
}

// Whether a download of `bytes` landed whole at the path.
inline bool LandedWhole(const std::string& path, uint64_t bytes) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) == bytes;
}

// A fresh temporary folder for the downloaded files, removed (when empty) at the end.
class BenchFolder {
  public:
    BenchFolder() {
        char pattern[] = "/tmp/tarnby-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        _path = pattern;
    }
    ~BenchFolder() { ::rmdir(_path.c_str()); }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    const std::string& path() const { return _path; }

  private:
    std::string _path;
};

// Keeps each benchmark's seconds per download (every repetition), then prints the throughput of
// the measured one against the curl baseline as a summary row (goal: at least that share of it).
class DownloadRatioReporter : public benchmark::ConsoleReporter {
  public:
    DownloadRatioReporter(std::string measured, uint64_t bytes, double goal,
                          std::string baseline = "BM_CurlCommandLine")
        : _measured(std::move(measured)),
          _baseline(std::move(baseline)),
          _bytes(bytes),
          _goal(goal) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                _seconds[run.run_name.function_name].push_back(
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double curl = Median(_seconds[_baseline]);
        const double ours = Median(_seconds["BM_" + _measured]);
        if (ours > 0) {
            const double mib = static_cast<double>(_bytes) / (1024.0 * 1024.0);
            std::printf("\n");
            PrintRatio(_measured + " / " + _baseline.substr(3), mib / ours,
                       curl > 0 ? mib / curl : 0, "MiB/s", RatioGoal::AtLeast(_goal),
                       std::max(Spread(_seconds["BM_" + _measured]), Spread(_seconds[_baseline])));
        }
    }

  private:
    std::string _measured;
    std::string _baseline;
    uint64_t _bytes;
    double _goal;
    std::map<std::string, std::vector<double>> _seconds;
};

// The baseline of download benchmarks: "curl -s -o <file> <url>" as a child process; true when
// it exited with 0.
inline bool RunCurlDownload(const std::string& url, const std::string& file) {
    std::vector<std::string> args = {"curl", "-s", "-o", file, url};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The baseline loop itself: each iteration downloads the url to `file` with curl, checks that
// `bytes` landed and removes the file outside the timing.
inline void RunCurlBaseline(benchmark::State& state, const std::string& url,
                            const std::string& file, uint64_t bytes) {
    for (auto _ : state) {
        const bool ran = RunCurlDownload(url, file);
        state.PauseTiming();
        const bool ok = ran && LandedWhole(file, bytes);
        ::unlink(file.c_str());
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The baseline of a download that also digests the body and reports progress, as a payload
// download does: curl (its progress meter on, to /dev/null) into tee into md5sum, in one sh; each
// iteration checks that the digest is `md5` and that `bytes` landed at `file`.
inline void RunCurlMd5Baseline(benchmark::State& state, const std::string& url,
                               const std::string& file, uint64_t bytes, const std::string& md5) {
    const std::string script =
        "[ \"$(curl \"$1\" 2>/dev/null | tee \"$2\" | md5sum)\" = \"$3  -\" ]";
    std::vector<std::string> args = {"sh", "-c", script, "sh", url, file, md5};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = -1;
        if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv.data(), environ) == 0) {
            ::waitpid(pid, &status, 0);
        }
        state.PauseTiming();
        const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && LandedWhole(file, bytes);
        ::unlink(file.c_str());
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("curl | md5sum failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace test
}  // namespace ZT
