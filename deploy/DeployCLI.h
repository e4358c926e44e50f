#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deploy/DeployResult.h"
#include "foundation/LocalSocket.h"

namespace ZT {

class ProgressListenerInterface;

// The number in "ERROR(<n>)" inside an exception's text, or -1 when there is none. An exception
// never means success, so a number that would read as success (0 or 1) gives -1 as well.
int ErrorCodeOfException(const std::string& text);

// The deploy command runner: turns a line of the deploy language into arguments, sets up the
// log files, and runs the command the line names on a thread of its own, reporting a failure to
// its progress listener. One runner serves every line of the helper's process, one run at a time.
//
// What each command does is given by a table (Commands), so the runner knows only how commands
// are chosen, run, cancelled and reported.
class DeployCLI : public std::enable_shared_from_this<DeployCLI> {
  public:
    static constexpr const char* kZTDeployToolVersion = "2.1-d1";
    // A "log=" value longer than this fails the parse.
    static constexpr size_t kMaxArgValueBytes = 16383;
    // In root's own log folder: a fixed name in a folder everyone may write would be another
    // user's to take first.
    static constexpr const char* kDefaultLogFile = "/var/log/Tarnby/zt-deployment-service.log";
    static constexpr const char* kFailurePrefix =
        "The following error occured during installation: ";
    static constexpr const char* kValueTooLongError =
        "Arg value cannot be greater than 16k in length!";
    static constexpr const char* kUnbalancedQuotesMessage =
        "Line parsing error: unbalanced double quotes.";

    // Accepted keys (with their "=") and options, in the order they are looked up.
    static const std::vector<std::string>& AcceptedKeys();
    static const std::vector<std::string>& AcceptedOptions();

    struct Commands {
        // A command chosen by a key present in the line; the first entry whose key is present
        // wins. Its result alone is reported (0 and 1 mean success).
        struct Keyed {
            std::string key;
            std::function<int(DeployCLI&)> run;
        };
        std::vector<Keyed> keyed;
        // The command when no key of `keyed` is present.
        std::function<DeployResult(DeployCLI&)> deploy;
        // Asks the command that runs to stop; may come from any thread, also when none runs.
        std::function<void()> cancel;
    };

    // What a runner does unless a line says otherwise, all off unless named at the call:
    // `DeployCLI cli(DeployCLI::Options().callingService(), listener, commands)`.
    struct Options {
        bool verbose = false;
        // Registers what it deploys with the service.
        bool callService = false;

        Options& beingVerbose() {
            verbose = true;
            return *this;
        }
        Options& callingService() {
            callService = true;
            return *this;
        }
    };

    // `listener` (not owned, may be null) receives failure reports; it must outlive the runner.
    DeployCLI(bool verbose, bool callService, ProgressListenerInterface* listener,
              Commands commands);
    DeployCLI(const Options& options, ProgressListenerInterface* listener, Commands commands)
        : DeployCLI(options.verbose, options.callService, listener, std::move(commands)) {}
    // Waits for the last run.
    virtual ~DeployCLI();
    DeployCLI(const DeployCLI&) = delete;
    DeployCLI& operator=(const DeployCLI&) = delete;

    // Tokenises, sets up logging and parses: 0, -1 for a blank line, unbalanced double quotes or
    // a "log=" value over kMaxArgValueBytes, or the code of the first failing entry.
    int ParseLine(const std::string& line);
    int ParseArgs(int argc, const char* const* argv);
    int ParseArg(const char* entry);
    // The log set-up of a parse: console and file appenders of "main", "deploy" and
    // "Diagnostics", replacing those of the parse before, and their priorities. Throws
    // std::length_error for a "log=" value over kMaxArgValueBytes, before changing anything.
    static void InitLogging(int argc, const char* const* argv);

    // Runs the parsed command on the calling thread: its result, 0 and 1 meaning success.
    int Run();
    int Run(int argc, const char* const* argv);
    int Run(const std::string& line);
    // Starts Run on a thread of its own: 0.
    int RunAsync();

    // The check, the parse and the start of a run as one step, so that of two lines arriving
    // together only one can start: `busy` when a run is going (nothing parsed), else the parse
    // result, and when that is 0 the run has started.
    struct StartOutcome {
        bool busy = false;
        int result = 0;
    };
    StartOutcome ParseAndRunAsync(const std::string& line, const SocketPeer& caller);

    // What a line answers when its caller may not use one of its keys or options.
    static constexpr int kRefusedForCaller = 403;
    // Root or the user this program runs as: such a caller may name anything to deploy. Any
    // other caller gets only the keys and options that HelperAccess allows it (deploy a packages
    // folder or an archive, which must then prove genuine; list; logging), never the ones that
    // act on what it names or change the machine for everyone without an administrator's grant.
    static bool IsTrustedCaller(const SocketPeer& caller);

    bool IsRunning() const;
    // Passes the request to the running command; the run goes on until the command stops.
    void Cancel();
    // Waits for the thread of the last run to end.
    void Join();

    bool HasArg(const std::string& key) const;
    std::string GetArgValue(const std::string& key) const;
    bool IsOptionPresent(const std::string& option) const;
    bool IsInstallingViaTarnbyApp() const { return installingViaApp; }
    std::string GetHostedSxVersion() const { return hostedSxVersion; }
    // The "skip=" value without one leading and one trailing quote, split at commas.
    std::vector<std::string> GetSkipArgValues() const;

    bool IsVerbose() const { return verbose; }
    bool CallsService() const { return callService; }
    bool HasErrorFlag() const { return errorFlag; }
    const std::string& GetExePath() const { return exePath; }
    const std::string& GetExeDir() const { return exeDir; }
    const std::string& GetCwd() const { return cwd; }
    ProgressListenerInterface* GetProgressListener() const { return progressListener; }
    const std::string& GetLastError() const { return lastError; }
    void SetLastError(const std::string& text) { lastError = text; }

    // The client that sent the line (see CLIBase::SetCaller).
    void SetCaller(const SocketPeer& peer) { caller = peer; }
    const SocketPeer& GetCaller() const { return caller; }
    // The caller of the run started last, read from any thread.
    SocketPeer RunCaller() const;

  private:
    std::map<std::string, std::string> args;
    std::vector<std::string> options;
    bool verbose;
    bool callService;
    bool errorFlag = false;
    bool installingViaApp = false;
    std::string hostedSxVersion;
    std::string exePath;
    std::string cwd;
    std::string exeDir;
    ProgressListenerInterface* progressListener;
    Commands commands;
    SocketPeer caller;

    mutable std::mutex mutex;  // running and the thread handle
    bool running = false;
    std::thread m_pAsyncThread;
    mutable std::mutex startMutex;  // one check-parse-start at a time; the run's caller
    std::string lastError;
};

}  // namespace ZT
