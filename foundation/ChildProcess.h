#pragma once

#include <sys/types.h>
#include <memory>
#include <string>
#include <vector>

namespace ZT {

// Programs are always started from an argument vector, never through a shell; the environment
// and working folder are the caller's. Failures are logged and give -1; nothing throws.

// Runs the program to its end and puts its standard output into `output`. 0 only when the program
// exited with status 0, wrote nothing to standard error and wrote valid UTF-8 to standard output;
// otherwise -1 (output left as it was, or emptied when it was not UTF-8). Output on standard error
// ends the program at once. The last flag has no effect.
int LaunchProcess(const std::string& executablePath, const std::vector<std::string>& arguments,
                  std::string& output, bool unused = false);

// Starts the program and returns at once; it runs on its own and is reaped in the background when
// it ends. With `silenceOutput` its standard output goes to the null device. The last flag has no
// effect.
int LaunchProcessAsync(const std::string& executablePath, const std::vector<std::string>& arguments,
                       bool silenceOutput, bool unused = false);

// Where a started program's standard output goes, named at the call.
enum class ChildOutput { kInherited, kSilenced };
inline int LaunchProcessAsync(const std::string& executablePath,
                              const std::vector<std::string>& arguments, ChildOutput output) {
    return LaunchProcessAsync(executablePath, arguments, output == ChildOutput::kSilenced);
}

class ChildProcessImpl;

// One started program that the caller keeps an eye on. Destroying the object neither stops nor
// waits for the program; it is reaped in the background when it ends. Not locked.
class ChildProcess {
  public:
    explicit ChildProcess(const std::string& executablePath);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // -1 when an earlier launch succeeded; otherwise starts the program (output not silenced):
    // 0, or -1 on failure, after which a later call may try again.
    int launch(const std::vector<std::string>& arguments);
    bool getIsRunning();
    // 0 before a successful launch.
    pid_t getProcessId() const;

  private:
    std::unique_ptr<ChildProcessImpl> _impl;
};

}  // namespace ZT
