#pragma once

#include <chrono>
#include <string>

namespace ZT {

// The hardware report of a support package. It comes from `lshw -xml -sanitize` when that tool is
// installed (started with an argument vector, its output written straight into the file, and
// stopped after a time limit); otherwise it is our own XML report made from uname, os-release,
// /proc/cpuinfo and /proc/meminfo.
class MachineProfile {
  public:
    static constexpr const char* kDefaultProfiler = "lshw";
    // Folders searched for the profiler, in order.
    static constexpr const char* kProfilerFolders[] = {"/usr/bin", "/usr/sbin", "/bin", "/sbin"};
    static constexpr std::chrono::seconds kProfilerTimeLimit{60};

    // Writes the report into the file (created or truncated, mode 0644). `profiler` is a program
    // path or a name searched in kProfilerFolders. False only when the file cannot be written.
    static bool write(const std::string& path, const std::string& profiler = kDefaultProfiler,
                      std::chrono::milliseconds timeLimit = kProfilerTimeLimit);

    // Our own report, used when the profiler is missing or fails.
    static std::string fallbackReport();
};

}  // namespace ZT
