#pragma once

#include <spawn.h>
#include <sys/wait.h>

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

}  // namespace test
}  // namespace ZT
