#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// Flushes a downloaded file to the disk, as the client does before it puts a download in place:
// a baseline that leaves its bytes in the page cache does less than the measured side must.
inline bool SyncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Seconds of one download by `download` (0: it failed or `bytes` did not land at `file`); the
// file is removed afterwards, outside the timing.
inline double TimeDownload(const std::function<bool()>& download, const std::string& file,
                           uint64_t bytes) {
    const auto start = std::chrono::steady_clock::now();
    const bool ran = download();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    const bool ok = ran && LandedWhole(file, bytes);
    ::unlink(file.c_str());
    return ok ? seconds.count() : 0;
}

// The throughput of the measured download against its baseline in alternated rounds, one download
// of each side per round (the side going first swapping every round), so that both see the same
// load of the machine and of its disk; prints every round and the summary row (goal: at least
// `goal` of the baseline's throughput). False when a download failed.
inline bool PrintAlternatedDownloads(const std::string& figure, const std::string& file,
                                     uint64_t bytes, double goal, int rounds,
                                     const std::function<bool()>& measured,
                                     const std::function<bool()>& baseline) {
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    bool failed = false;
    int downloads = 0;
    auto side = [&](const std::function<bool()>& download, const char* name) {
        const int round = downloads++ / 2;
        const double seconds = TimeDownload(download, file, bytes);
        if (seconds <= 0) {
            std::printf("round %d: %s failed\n", round, name);
            failed = true;
            return 0.0;
        }
        std::printf("round %d: %-8s %8.1f MiB/s\n", round, name, mib / seconds);
        std::fflush(stdout);
        return mib / seconds;
    };
    const Alternated figures = AlternateRounds(
        rounds,
        [&] { return side(measured, "measured"); }, [&] { return side(baseline, "baseline"); });
    std::printf("\n");
    PrintRatio(figure, figures.measured, figures.baseline, "MiB/s", RatioGoal::AtLeast(goal),
               figures.spread);
    return !failed;
}

// The baseline of download benchmarks: "curl -s -o <file> <url>" as a child process, then the file
// flushed to the disk; true when both succeeded.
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
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && SyncFile(file);
}

// The baseline of a download that also digests the body and reports progress, as a payload
// download does: curl (its progress meter on, to /dev/null) into tee into md5sum, in one sh, then
// the file flushed to the disk; true when the digest is `md5`.
inline bool RunCurlMd5Download(const std::string& url, const std::string& file,
                               const std::string& md5) {
    const std::string script =
        "[ \"$(curl \"$1\" 2>/dev/null | tee \"$2\" | md5sum)\" = \"$3  -\" ]";
    std::vector<std::string> args = {"sh", "-c", script, "sh", url, file, md5};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && SyncFile(file);
}

}  // namespace test
}  // namespace ZT
