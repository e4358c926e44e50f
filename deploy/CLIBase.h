#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/LocalSocket.h"

namespace ZT {

// The base of small command-line front ends that share the deploy language's line syntax (see
// CommandLineTokenizer). Keys are stored without their "="; an entry the subclass does not accept
// is skipped without an error, and parsing sets up no logging.
class CLIBase {
  public:
    static constexpr const char* kOpt_verbose = "--verbose";
    static constexpr const char* kOpt_version = "--version";
    static constexpr const char* kOpt_about = "--about";
    static constexpr const char* kArg_log = "log";

    CLIBase();
    virtual ~CLIBase();

    virtual bool IsSupportedOption(const std::string& option) const;
    virtual bool IsSupportedArg(const std::string& key) const;
    virtual int Run();

    // 0, or -1 for a blank line or unbalanced double quotes (without a message).
    int ParseLine(const std::string& line);
    // The first entry is the program path; 0, or -1 for a null entry.
    int ParseArgs(int argc, const char* const* argv);
    int ParseArg(const char* entry);
    // Splits at the first "="; false when there is none.
    static bool GetArgKeyAndValue(const std::string& entry, std::string& key, std::string& value);
    // ParseArgs, then Run when it gave 0.
    int Run(int argc, const char* const* argv);

    bool HasArg(const std::string& key) const;
    std::string GetArgValue(const std::string& key) const;
    bool IsOptionPresent(const std::string& option) const;

    const std::vector<std::string>& GetOptions() const { return options; }
    const std::map<std::string, std::string>& GetArgs() const { return args; }
    const std::string& GetLogFile() const { return logFile; }
    const std::string& GetExeName() const { return exeName; }

    // Who asked for the command (the helper's client): commands that open paths the client named
    // do so with these rights. Left at root's when nobody set it.
    void SetCaller(const SocketPeer& peer) { caller = peer; }
    const SocketPeer& GetCaller() const { return caller; }

  protected:
    std::map<std::string, std::string> args;
    std::vector<std::string> options;
    bool verbose = false;
    std::string exePath;
    std::string cwd;
    std::string exeDir;
    std::string exeName;
    std::string logFile;
    SocketPeer caller;
};

// Where the program of an argument vector is: made absolute against the current folder.
struct ProgramPaths {
    std::string exePath;
    std::string exeDir;
    std::string exeName;
    std::string cwd;

    static ProgramPaths FromArgument(const std::string& program);
};

}  // namespace ZT
