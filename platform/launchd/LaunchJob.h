#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace ZT {

// One job of a launch property list: what to run and when.
struct LaunchJob {
    // Restart after an exit at most this often unless the list says otherwise.
    static constexpr int kDefaultThrottleSeconds = 10;

    std::string label;
    std::vector<std::string> programArguments;  // the first is the program (an absolute path)
    bool runAtLoad = false;
    // KeepAlive: true restarts after every exit; as a dictionary with SuccessfulExit it
    // restarts only after a successful (true) or a failed (false) exit.
    bool keepAlive = false;
    bool keepAliveOnSuccess = true;
    bool keepAliveOnFailure = true;
    bool disabled = false;
    std::vector<std::string> machServices;  // started on the first connection to one of them
    std::map<std::string, std::string> environment;
    std::string standardOutPath;
    std::string standardErrorPath;
    int throttleSeconds = kDefaultThrottleSeconds;

    // Whether an exit with this status (as from waitpid) is followed by a restart.
    bool restartsAfter(int waitStatus) const;
};

// Reads launch property lists (the XML form): Label, Program, ProgramArguments, RunAtLoad,
// KeepAlive, Disabled, MachServices, EnvironmentVariables, StandardOutPath, StandardErrorPath and
// ThrottleInterval; other keys are ignored.
class LaunchPlist {
  public:
    // Larger files are refused before they are parsed.
    static constexpr size_t kMaxFileBytes = 1024 * 1024;
    static constexpr size_t kMaxLabelLength = 200;
    // The XML reader recurses once per level; launch jobs nest a few levels at most.
    static constexpr int kMaxNestingDepth = 64;
    // Names become file names under the run folder: letters, digits, ".", "-" and "_".
    static bool IsSafeName(const std::string& name);

    // False with a reason when the text is no valid launch list.
    static bool Parse(const std::string& xml, LaunchJob& job, std::string& error);
    // Reads a file that root or the caller owns and that neither group nor others may write;
    // symbolic links are not followed.
    static bool ReadFile(const std::string& path, LaunchJob& job, std::string& error);
};

}  // namespace ZT
