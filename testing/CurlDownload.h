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

// Keeps each benchmark's seconds per download, then prints the throughput of the measured one
// against the curl baseline and their ratio (goal: at least 0.9).
class DownloadRatioReporter : public benchmark::ConsoleReporter {
  public:
    DownloadRatioReporter(std::string measured, uint64_t bytes)
        : _measured(std::move(measured)), _bytes(bytes) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                _seconds[run.run_name.function_name] = run.GetAdjustedRealTime() / 1000.0;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double curl = _seconds["BM_CurlCommandLine"];
        const double ours = _seconds["BM_" + _measured];
        if (curl > 0 && ours > 0) {
            const double mib = static_cast<double>(_bytes) / (1024.0 * 1024.0);
            std::printf("curl: %.0f MiB/s, %s: %.0f MiB/s, ratio %.2f (goal >= 0.90)\n",
                        mib / curl, _measured.c_str(), mib / ours, curl / ours);
        }
    }

  private:
    std::string _measured;
    uint64_t _bytes;
    std::map<std::string, double> _seconds;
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

}  // namespace test
}  // namespace ZT
