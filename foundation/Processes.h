#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string>
#include <vector>

namespace ZT {

// One running process as the kernel's process table shows it.
struct ProcessInfo {
    int32_t processId = 0;
    uint32_t userId = 0;  // effective user id
    std::string name;     // the kernel's name, or the last component of the path
    std::string path;     // the executable; empty when it cannot be read

    ProcessInfo() = default;
    ProcessInfo(int32_t pid, uint32_t uid, std::string processName, std::string executablePath)
        : processId(pid),
          userId(uid),
          name(std::move(processName)),
          path(std::move(executablePath)) {}

    bool operator==(const ProcessInfo& other) const;
    bool operator!=(const ProcessInfo& other) const { return !(*this == other); }

    // The name without a final ".exe" (any letter case); names shorter than four characters as
    // they are.
    std::string GetDisplayName() const;
};

// A snapshot of the running processes and queries on it. Not locked: one thread at a time.
class Processes {
  public:
    // Takes a snapshot of the system (Reload).
    Processes();
    // Uses the given list as the snapshot, for callers that already hold one.
    explicit Processes(std::vector<ProcessInfo> snapshot);
    virtual ~Processes();

    // Fills the vector with every process of the system; 0, or the error number when the process
    // table cannot be read (the vector is then empty).
    static int GetAllProcesses(std::vector<ProcessInfo>& processes);
    // The processes of this installation. Under a root other than "/" (TARNBY_ROOT: tests, a
    // development install) the machine's table also lists other installations' programs, so only
    // those whose executable lies under the root are kept; one whose executable cannot be read
    // (ended, another user's) cannot be placed there and is dropped. Under "/" all are kept.
    static std::vector<ProcessInfo> OfThisRoot(std::vector<ProcessInfo> processes);
    static bool IsProcessRunning(pid_t processId);
    static pid_t GetCurrentPID();

    int Reload();
    void Clear();
    const std::vector<ProcessInfo>& GetSnapshot() const { return _processes; }

    bool GetProcessWithPID(pid_t processId, ProcessInfo& process) const;
    bool GetProcessesWithName(const std::string& name, std::vector<ProcessInfo>& out) const;
    bool GetProcessesWithLikeNameSubstring(const std::string& text,
                                           std::vector<ProcessInfo>& out) const;
    bool GetProcessesWithPathSubstring(const std::string& text,
                                       std::vector<ProcessInfo>& out) const;
    bool HasProcessWithName(const std::string& name) const;
    bool HasProcessWithPathSubstring(const std::string& text) const;

  private:
    std::vector<ProcessInfo> _processes;
};

}  // namespace ZT
