/*
 * Turns a command line into one run of a command handed to the constructor, either on the calling
 * thread or on a background thread. A line is split into words, the words set up the logging, and
 * ParseArgs then sorts them into `args` and `options`, from which Run picks the command to call.
 * ParseAndRunAsync does the same for a socket peer, checking the words against the peer before it
 * starts the thread. `mutex` guards the thread handle and `running`, while `startMutex` is held
 * for a whole start. The parsed state has no lock of its own, so a line must not be parsed while a
 * run is still reading it.
 */
#include "deploy/DeployCLI.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include "deploy/CLIBase.h"
#include "deploy/CommandLineTokenizer.h"
#include "deploy/HelperAccess.h"
#include "deploy/protocol/StagehandProtocol.h"
#include "foundation/Log4Cpp.h"
#include "foundation/PlatformLocations.h"
#include "model/FileUtils.h"
#include "model/ProgressListenerInterface.h"
#include "model/Utils.h"

namespace ZT {

namespace {

constexpr const char* kDiagnosticsCategory = "Diagnostics";
// Not "console": the helper's property file names its own console appender so.
constexpr const char* kConsoleAppender = "deploy.console";
constexpr const char* kFileAppender = "deploy.logfile";
// The "=" keeps "loglevel=..." from being taken for a log path, since the prefix test would
// otherwise match both.
constexpr const char* kLogKey = "log=";
constexpr const char* kLogLevelKey = "loglevel";
constexpr mode_t kLogFileMode = 0644;
constexpr mode_t kLogFolderMode = 0755;

log4cpp::Category& deployLog() {
    return log4cpp::Category::getInstance(ZTL::kLogCategory_ztdeploy_detail);
}

const char* const kLogCategories[] = {ZTL::kLogCategory_tarnby, ZTL::kLogCategory_ztdeploy_detail,
                                      kDiagnosticsCategory};

// Strips white space first and then at most one double quote from each end, so `  "/logs/a b.log"
// ` gives `/logs/a b.log`. White space inside the quotes stays. A value that is a single quote
// becomes empty, which the caller treats as no path given.
std::string trimmedLogPath(std::string value) {
    size_t begin = 0;
    size_t end = value.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(value[begin]))) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(value[end - 1]))) {
        --end;
    }
    value = value.substr(begin, end - begin);
    if (!value.empty() && value.front() == '"') {
        value.erase(0, 1);
    }
    if (!value.empty() && value.back() == '"') {
        value.pop_back();
    }
    return value;
}

// Opens a log file for appending without following a link at its name, and only when it is a
// regular file (a FIFO would block the helper, a device would be written into).
int openLogFile(const std::string& path) {
    // O_NONBLOCK makes opening a FIFO for writing fail at once when it has no reader, where a
    // plain open would wait. O_CLOEXEC keeps the log from being inherited by programs the process
    // executes.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
               kLogFileMode);
    if (fd < 0) {
        return -1;
    }
    // The type is read from the open descriptor, not from the path, so the file checked is the
    // file written even if the name changes meanwhile. F_SETFL then drops O_NONBLOCK, which was
    // needed only for the open. It replaces the status flags as a set, so O_APPEND has to be named
    // again.
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A client-named log file: only inside the system log folder, where root's writing harms no one.
int openClientLogFile(const std::string& value, std::string& why) {
    namespace fs = std::filesystem;
    // Both paths are normalised before they are compared, so doubled slashes and "." parts make no
    // difference.
    const fs::path folder =
        fs::path(ZTL::Log4Cpp::OSGetSystemLogRootDirectory()).lexically_normal();
    const fs::path path(value);
    if (!path.is_absolute()) {
        why = "not an absolute path";
        return -1;
    }
    // Refused before normalising, because lexically_normal would fold ".." away and hide it:
    // "/logs/x/../a.log" would become "/logs/a.log".
    for (const fs::path& part : path) {
        if (part == "..") {
            why = "a path that climbs with \"..\"";
            return -1;
        }
    }
    const fs::path normal = path.lexically_normal();
    // The comparison goes by whole path parts, not by string prefix. With the folder "/logs",
    // "/logs/run/a.log" gives "run/a.log" and passes, while "/logs2/a.log" gives "../logs2/a.log"
    // and is refused. The folder itself gives ".", and a path ending in a slash has no file name.
    const fs::path inside = normal.lexically_relative(folder);
    if (inside.empty() || *inside.begin() == ".." || inside == "." || !normal.has_filename()) {
        why = "not a file inside " + folder.string();
        return -1;
    }
    // A folder that already exists is no error here. The file's immediate parent, new or old, is
    // then given kLogFolderMode whatever the umask.
    std::error_code error;
    fs::create_directories(normal.parent_path(), error);
    if (error) {
        why = "its folder cannot be created: " + error.message();
        return -1;
    }
    ::chmod(normal.parent_path().c_str(), kLogFolderMode);
    const int fd = openLogFile(normal.string());
    if (fd < 0) {
        why = "it cannot be opened as a regular file: " + std::string(std::strerror(errno));
    }
    return fd;
}

// The default log, in root's log folder (made when missing): used only when it is a regular file
// of our own with a single name, so that nobody can aim it elsewhere.
int openDefaultLogFile() {
    const std::string path = PlatformLocations::getSystemPath(DeployCLI::kDefaultLogFile);
    ZTL::FileUtils::MakedirsNoFollow(std::filesystem::path(path).parent_path().string(),
                                     kLogFolderMode);
    const int fd = openLogFile(path);
    if (fd < 0) {
        return -1;
    }
    // Owner and link count are also read from the descriptor, so they describe the file that will
    // be written. A second hard link would mean the same file is reachable under another name.
    struct stat status;
    if (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid() || status.st_nlink != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Finds the number in the first "ERROR(...)" of an exception text, so "ERROR(11005): copy failed"
// yields 11005 if IsErrorResult accepts it. Everything else yields -1: no marker, no closing
// bracket, an empty number, a lone sign, a non-digit as in "ERROR(12x)", or a value outside 32
// bits. A caught exception therefore cannot pass on a number that IsErrorResult would not count as
// a failure.
int ErrorCodeOfException(const std::string& text) {
    const size_t open = text.find("ERROR(");
    if (open == std::string::npos) {
        return -1;
    }
    const size_t begin = open + std::strlen("ERROR(");
    const size_t close = text.find(')', begin);
    if (close == std::string::npos) {
        return -1;
    }
    const std::string number = text.substr(begin, close - begin);
    // Index of the first digit, after an optional sign. When it equals the length, as for "" or
    // "+", there are no digits at all.
    size_t digits = !number.empty() && (number[0] == '-' || number[0] == '+') ? 1 : 0;
    if (digits == number.size()) {
        return -1;
    }
    for (size_t i = digits; i < number.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(number[i]))) {
            return -1;
        }
    }
    // strtol reports overflow only through errno, which it does not reset on success, so errno has
    // to be cleared first.
    errno = 0;
    char* end = nullptr;
    const long code = std::strtol(number.c_str(), &end, 10);
    if (errno != 0 || code < INT32_MIN || code > INT32_MAX) {
        return -1;
    }
    return IsErrorResult(static_cast<int>(code)) ? static_cast<int>(code) : -1;
}

// The "=" is part of each key here, in `args` and in the commands' keys, so lookups need it too:
// HasArg("file="), not HasArg("file").
const std::vector<std::string>& DeployCLI::AcceptedKeys() {
    static const std::vector<std::string> keys = {
        "file=",   "dir=",          "rollback=",    "skip=",          "manifest=", "uninstall=",
        "repair=", "fetchinstall=", "downloaddir=", "version=",       "taskid=",   "eventstreamid=",
        "list=",   "update=",       "tesseldata=",  "registersuite=", "log=",      "loglevel="};
    return keys;
}

const std::vector<std::string>& DeployCLI::AcceptedOptions() {
    static const std::vector<std::string> options = {"--about",         "--verbose",
                                                     "--version",       "--legacyuninstall",
                                                     "--notesselcalls", "--installing-via-zta",
                                                     "--error",         "--skipVeltroAppGui"};
    return options;
}

DeployCLI::DeployCLI(bool verbose, bool callService, ProgressListenerInterface* listener,
                     Commands commands)
    : verbose(verbose),
      callService(callService),
      progressListener(listener),
      commands(std::move(commands)) {}

// The background thread works on this object, so it has to end before the members go. Nothing is
// cancelled here: destruction waits as long as the run takes.
DeployCLI::~DeployCLI() {
    Join();
}

// The first word is the program name and is never parsed as an argument, so "ztdeploy file=a"
// carries one argument. Logging is set up before parsing so that a refused argument already
// reaches the chosen log. Blank lines, unbalanced quotes and an overlong log value all return -1
// before ParseArgs is reached.
int DeployCLI::ParseLine(const std::string& line) {
    std::vector<std::string> arguments;
    switch (CommandLineTokenizer::ToArgumentVector(line, arguments)) {
        case CommandLineTokenizer::Result::kBlank:
            return -1;
        case CommandLineTokenizer::Result::kUnbalancedDoubleQuotes:
            std::cerr << kUnbalancedQuotesMessage << std::endl;
            return -1;
        case CommandLineTokenizer::Result::kOk:
            break;
    }
    // These pointers lead into the strings of `arguments`, which must stay unchanged until
    // ParseArgs returns. ParseArg copies what it keeps.
    std::vector<const char*> argv;
    argv.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    try {
        InitLogging(static_cast<int>(argv.size()), argv.data());
    } catch (const std::length_error& error) {
        deployLog().error(error.what());
        return -1;
    }
    return ParseArgs(static_cast<int>(argv.size()), argv.data());
}

// Chooses where the log goes: the client's file if it is accepted, else the default file, else the
// console alone. Only an overlong "log=" value throws; a refused or unopenable file is logged and
// the next choice is tried. It may run once per line, so it also has to undo the file choice of an
// earlier call.
void DeployCLI::InitLogging(int argc, const char* const* argv) {
    // Every "log=" entry is checked, whichever one is used.
    std::string logValue;
    // With several "log=" entries the last one wins, as it does in `args`.
    bool hasLogValue = false;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && ZTL::Utils::StringStartsWith(argv[i], kLogKey)) {
            logValue = argv[i] + std::strlen(kLogKey);
            hasLogValue = true;
            if (logValue.size() > kMaxArgValueBytes) {
                throw std::length_error(kValueTooLongError);
            }
        }
    }

    for (const char* category : kLogCategories) {
        ZTL::Log4Cpp::AddStdCoutAppenderToCategory(category, kConsoleAppender);
    }
    if (argc <= 0) {
        for (const char* category : kLogCategories) {
            ZTL::Log4Cpp::SetCategoryPriority(category, log4cpp::Priority::INFO);
        }
        return;
    }

    int fd = -1;
    // A value that is empty once trimmed goes to the default log without an error message.
    const std::string requested = hasLogValue ? trimmedLogPath(logValue) : std::string();
    if (!requested.empty()) {
        std::string why;
        fd = openClientLogFile(requested, why);
        if (fd < 0) {
            deployLog().error("log file '" + requested + "' refused (" + why +
                              "); using the default log");
        }
    }
    if (fd < 0) {
        fd = openDefaultLogFile();
        if (fd < 0) {
            deployLog().warn(std::string("the default log ") + kDefaultLogFile +
                             " is not a regular file of this program's own; logging to the "
                             "console only");
        }
    }
    for (const char* category : kLogCategories) {
        if (fd >= 0) {
            ZTL::Log4Cpp::AddFileDescriptorAppenderToCategory(category, fd, kFileAppender);
        } else {
            // Without this, a file appender added for an earlier line would go on writing to that
            // line's file.
            ZTL::Log4Cpp::RemoveAppenderFromCategory(category, kFileAppender);
        }
        if (!ZTL::Log4Cpp::SetCategoryPriorityFromCLIArgs(ZTL::kLogCategory_tarnby, argc, argv,
                                                          kLogLevelKey)) {
            ZTL::Log4Cpp::SetCategoryPriority(category, log4cpp::Priority::DEBUG);
        }
    }
    // All categories were given the same descriptor, so this relies on every appender holding a
    // duplicate of its own.
    if (fd >= 0) {
        ::close(fd);
    }
}

// Starts from empty arguments, options and error text, so nothing parsed for an earlier line
// carries over. It stops at the first argument ParseArg refuses and returns its result; the
// arguments before that one stay stored, so a caller must not run after a nonzero result.
int DeployCLI::ParseArgs(int argc, const char* const* argv) {
    deployLog().info("Parsing command-line ztdeploy args.");
    args.clear();
    options.clear();
    lastError.clear();
    if (argc > 0 && argv[0] != nullptr) {
        const ProgramPaths paths = ProgramPaths::FromArgument(argv[0]);
        exePath = paths.exePath;
        exeDir = paths.exeDir;
        cwd = paths.cwd;
    }
    for (int i = 1; i < argc; ++i) {
        const int result = ParseArg(argv[i]);
        if (result != 0) {
            deployLog().error("ParseArg() failed with error " + std::to_string(result) +
                              " for arg: " + (argv[i] != nullptr ? argv[i] : "(null)"));
            deployLog().debug("ParseArgs() is returning false.");
            return result;
        }
    }
    // Set only once the whole line is accepted, and they replace the values given to the
    // constructor: without "--notesselcalls", `callService` becomes true whatever it was.
    verbose = IsOptionPresent("--verbose");
    callService = !IsOptionPresent("--notesselcalls");
    // The environment can stand in for the option, but only with the exact value "1".
    const char* viaApp = std::getenv("installing-via-zta");
    installingViaApp = IsOptionPresent("--installing-via-zta") ||
                       (viaApp != nullptr && std::strcmp(viaApp, "1") == 0);
    if (const char* sxVersion = std::getenv("sx-version")) {
        hostedSxVersion = sxVersion;
    }
    errorFlag = IsOptionPresent("--error");
    return 0;
}

int DeployCLI::ParseArg(const char* entry) {
    if (entry == nullptr) {
        deployLog().error("NULL arg passed to ParseArg");
        return -1;
    }
    const std::string text = entry;
    for (const std::string& option : AcceptedOptions()) {
        if (text == option) {
            options.push_back(text);
            return 0;
        }
    }
    // Splits at the first "=", so "file=/tmp/a=b.zip" stores "/tmp/a=b.zip" under "file=". Options
    // match only as whole words, so "--verbose=1" ends up unsupported. A key given twice keeps its
    // last value.
    const size_t equals = text.find('=');
    if (equals != std::string::npos) {
        const std::string key = text.substr(0, equals + 1);
        for (const std::string& accepted : AcceptedKeys()) {
            if (key == accepted) {
                args[key] = text.substr(equals + 1);
                return 0;
            }
        }
    }
    deployLog().error("unsupported argument: " + text);
    return -1;
}

// Carries out the parsed line on the calling thread and turns every outcome, exceptions included,
// into a result code, so nothing thrown by a command can escape and end the process from the
// background thread.
int DeployCLI::Run() {
    deployLog().info("ZT::DeployCLI::Run");
    int result = 0;
    int reportedCode = 0;
    try {
        const std::string versionLine = std::string("ztdeploy version ") + kZTDeployToolVersion;
        if (IsOptionPresent("--version") || IsOptionPresent("--about") ||
            IsOptionPresent("--verbose")) {
            std::cout << versionLine << " (full)" << std::endl;
        } else {
            deployLog().info(versionLine);
        }
        verbose = IsOptionPresent("--verbose");

        // The order of `commands.keyed` decides, not the order on the command line: when several
        // keys are given, the first listed command runs and the others are passed over. The deploy
        // command runs only when no key matched, and with no command at all the result stays 0.
        const Commands::Keyed* chosen = nullptr;
        for (const Commands::Keyed& command : commands.keyed) {
            if (HasArg(command.key)) {
                chosen = &command;
                break;
            }
        }
        if (chosen != nullptr) {
            result = chosen->run(*this);
        } else if (commands.deploy) {
            const DeployResult outcome = commands.deploy(*this);
            result = outcome.result;
            if (IsErrorResult(result)) {
                deployLog().error("DEPLOY_ERROR: " + std::to_string(outcome.code) + ": " +
                                  outcome.message);
                // Kept apart from `result` because the listener is told the more specific code: a
                // failure with result -1 and code 11005 is reported as 11005. A code of 0 falls
                // back to the result, as do failures of keyed commands and exceptions.
                reportedCode = outcome.code;
                if (!outcome.message.empty()) {
                    lastError = outcome.message;
                }
            }
        }
    } catch (const std::exception& error) {
        result = ErrorCodeOfException(error.what());
        deployLog().error(std::string("exception caught in ZT::DeployCLI::Run(): \n") +
                          error.what());
        lastError = error.what();
    } catch (...) {
        result = -1;
        lastError = "unknown exception caught in ZT::DeployCLI::Run()";
        deployLog().error(lastError);
    }
    // The run ends before its failure is shown, so that a caller who sees the failure can start
    // the next one at once. That one waits in RunAsync for this thread to return, so this report
    // cannot overwrite its progress.
    {
        std::lock_guard<std::mutex> lock(mutex);
        running = false;
    }
    if (IsErrorResult(result) && progressListener != nullptr) {
        const std::string text = kFailurePrefix + lastError;
        progressListener->UpdateProgress(-1, text.c_str(),
                                         reportedCode != 0 ? reportedCode : result);
    }
    return result;
}

// Blocks until the command is done. Unlike the overload taking a line, it leaves the logging as it
// is. Neither overload sets `running`, so IsRunning does not show these runs.
int DeployCLI::Run(int argc, const char* const* argv) {
    const int result = ParseArgs(argc, argv);
    return result == 0 ? Run() : result;
}

int DeployCLI::Run(const std::string& line) {
    const int result = ParseLine(line);
    return result == 0 ? Run() : result;
}

// The 0 returned means only that the thread was started. The run's own result is dropped by the
// thread; a failure reaches the caller through the listener and the last error.
int DeployCLI::RunAsync() {
    std::thread earlier;
    {
        std::lock_guard<std::mutex> lock(mutex);
        earlier = std::move(m_pAsyncThread);
    }
    // The earlier run has ended (a run is started only when none is going); its thread may
    // still be returning.
    if (earlier.joinable()) {
        earlier.join();
    }
    // `running` is set before the thread exists and under the lock, so IsRunning is true from the
    // moment this returns, and even a very short run clears the flag only after it was set.
    std::lock_guard<std::mutex> lock(mutex);
    running = true;
    m_pAsyncThread = std::thread([this] { Run(); });
    return 0;
}

// Holding `startMutex` from the check to the start keeps two clients from both finding the helper
// idle. The busy check comes before the parse, which would otherwise clear the arguments of the
// run in progress. A listener must not call this or RunCaller from the failure report: a start may
// by then hold `startMutex` while it waits for that very thread.
DeployCLI::StartOutcome DeployCLI::ParseAndRunAsync(const std::string& line,
                                                    const SocketPeer& peer) {
    std::lock_guard<std::mutex> start(startMutex);
    StartOutcome outcome;
    if (IsRunning()) {
        outcome.busy = true;
        return outcome;
    }
    // Stored before parsing, so RunCaller names the peer of the last line that was not turned away
    // as busy, even if that line was malformed or refused.
    caller = peer;
    outcome.result = ParseLine(line);
    if (outcome.result == 0 && !IsTrustedCaller(peer)) {
        // Options and keys are checked alike, keys with their "=" but without their values. A
        // single word that is not allowed refuses the whole line.
        std::vector<std::string> used = options;
        for (const auto& arg : args) {
            used.push_back(arg.first);
        }
        for (const std::string& word : used) {
            if (!HelperAccess::Allows(word, peer, StagehandProtocol::kServiceName)) {
                const std::string message = HelperAccess::RefusalFor(word) + " (uid " +
                                            std::to_string(peer.uid) + ")";
                deployLog().error(message);
                // Has to follow the parse, which clears the last error.
                SetLastError(message);
                outcome.result = kRefusedForCaller;
                return outcome;
            }
        }
    }
    if (outcome.result == 0) {
        outcome.result = RunAsync();
    }
    return outcome;
}

SocketPeer DeployCLI::RunCaller() const {
    std::lock_guard<std::mutex> start(startMutex);
    return caller;
}

// Besides root, the user the process itself runs as passes. A helper running as root checks the
// words of uid 501, while one started by uid 501 does not.
bool DeployCLI::IsTrustedCaller(const SocketPeer& caller) {
    return caller.uid == 0 || caller.uid == ::geteuid();
}

bool DeployCLI::IsRunning() const {
    std::lock_guard<std::mutex> lock(mutex);
    return running;
}

// Only passes the request on and returns without waiting; `running` stays true until the run
// itself comes to its end.
void DeployCLI::Cancel() {
    deployLog().crit("Cancel invoked");
    if (commands.cancel) {
        commands.cancel();
    }
}

// The handle is taken under the lock but joined outside it, because the run needs the same mutex
// to clear `running` and would otherwise never finish. A second call finds an empty handle and
// returns at once.
void DeployCLI::Join() {
    std::thread last;
    {
        std::lock_guard<std::mutex> lock(mutex);
        last = std::move(m_pAsyncThread);
    }
    if (last.joinable()) {
        last.join();
    }
}

bool DeployCLI::HasArg(const std::string& key) const {
    return args.count(key) != 0;
}

// An absent key and a key given with no value both yield an empty string; HasArg tells them apart.
std::string DeployCLI::GetArgValue(const std::string& key) const {
    const auto found = args.find(key);
    return found == args.end() ? std::string() : found->second;
}

bool DeployCLI::IsOptionPresent(const std::string& option) const {
    for (const std::string& given : options) {
        if (given == option) {
            return true;
        }
    }
    return false;
}

// Splits the value at commas after dropping one quote of either kind from each end, so `'a,b'`
// gives "a" and "b". Names are neither trimmed nor filtered: "a,,b" gives an empty name in the
// middle, a trailing comma gives one at the end, and "skip=" alone gives a list holding one empty
// name, whereas a missing key gives an empty list.
std::vector<std::string> DeployCLI::GetSkipArgValues() const {
    std::vector<std::string> names;
    if (!HasArg("skip=")) {
        return names;
    }
    std::string value = GetArgValue("skip=");
    auto isQuote = [](char c) { return c == '"' || c == '\''; };
    if (!value.empty() && isQuote(value.front())) {
        value.erase(0, 1);
    }
    if (!value.empty() && isQuote(value.back())) {
        value.pop_back();
    }
    size_t begin = 0;
    while (true) {
        const size_t comma = value.find(',', begin);
        names.push_back(
            value.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
        if (comma == std::string::npos) {
            break;
        }
        begin = comma + 1;
    }
    return names;
}

}  // namespace ZT
