#pragma once

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace ZT {
namespace test {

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
        struct stat info {};
        const bool ok = ran && ::stat(file.c_str(), &info) == 0 &&
                        static_cast<uint64_t>(info.st_size) == bytes;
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
