/*
 * Carries out the actions of the "service" keyword: asking the service for its information,
 * stopping, starting, restarting and repairing it, and opening its user interface. The larger
 * actions are built from the smaller ones: a start ends by showing the information, a restart
 * unloads before it starts, and a repair runs stop, moves the database, then runs start. They
 * share no state in memory; what links them is outside the process, namely the launch job, the
 * root's lock, the socket and the database. Order therefore matters: the lock holder is stopped
 * before a database is renamed, and a stale socket goes before a restart polls the new service.
 */
#include "cli/ServiceCommands.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "cli/ActionOptions.h"
#include "foundation/FileActionHelper.h"
#include "foundation/InstanceLock.h"
#include "foundation/json/picojson.h"
#include "messaging/ServiceSocket.h"
#include "messaging/client/ProductAPI.h"
#include "messaging/client/TesselClient.h"
#include "platform/launchd/ServiceLaunchControl.h"

namespace qv1 {

using ZT::ServiceLaunchControl;

// moveDatabaseAside uses this list to test a backup name, to move the files and to delete old
// copies, so a suffix added here takes part in all three. The array size is also written in the
// header.
const char* const ServiceRepairCommand::kCompanionSuffixes[3] = {"-wal", "-shm", "-journal"};

namespace {

const char kSudoNote[] = "(note: always run this command with sudo)";
const char kServiceUiUrl[] = "qvapp://";
// Wider than the longest label, "Buildstamp:" with 11 characters, so the values line up.
constexpr int kInfoLabelWidth = 15;
constexpr int kInfoRuleWidth = 30;

// Each call uses a client of its own, so a failed attempt hands nothing on to the next poll.
// Callers use `info` only after true.
bool handshake(ZTL::SessionInfo& info) {
    ZTL::TesselClient client;
    return client.Handshake(info) == 0;
}

// Prints what the launch layer said about a failure, as the launch tool would.
int reportLaunchStatus(int status, const std::string& output) {
    if (status != 0 && !output.empty()) {
        std::cerr << output << std::endl;
    }
    return status;
}

// The condition is tested before the deadline, so it runs at least once, and once more after the
// last sleep. The steady clock keeps the wait right when the system time is changed.
bool waitUntil(int milliseconds, const std::function<bool()>& condition) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(ServiceLoadCommand::kStartPollMilliseconds));
    }
    return true;
}

// Ends the service that holds the root's lock, as its keeper would: SIGTERM, then SIGKILL.
// False with a message when it could not be signalled (not an administrator).
bool stopLockHolder(pid_t holder, std::string& output) {
    const std::string lock = ZT::ServiceLockPath();
    if (::kill(holder, SIGTERM) != 0) {
        output = "could not stop the service that holds " + lock + " (pid " +
                 std::to_string(holder) + "): " + std::strerror(errno);
        return false;
    }
    // A different pid counts as released too: another service may have taken the lock meanwhile,
    // and it must not be hit by the SIGKILL below.
    const auto released = [&] { return ZT::InstanceLock::holder(lock) != holder; };
    // SIGKILL follows only after the full 7 seconds, so a service that ignores SIGTERM makes the
    // stop last up to about 14 seconds.
    if (!waitUntil(ServiceUnloadCommand::kStopWaitMilliseconds, released)) {
        ::kill(holder, SIGKILL);
        waitUntil(ServiceUnloadCommand::kStopWaitMilliseconds, released);
    }
    return true;
}

// Unloads the service's job, then stops whatever service still holds the root's lock: one
// started by hand, or one whose keeper lost its records.
int unloadService() {
    std::string output;
    const std::shared_ptr<ServiceLaunchControl> control = ServiceLaunchControl::Get();
    int status = control->Unload(ZT::ServicePlistPath(), output);
    // Read after the unload, so that a service the unload has already ended no longer shows up as
    // holder; 0 means that nobody holds the lock.
    const pid_t holder = ZT::InstanceLock::holder(ZT::ServiceLockPath());
    // A service that a start loaded since is its job's, not one to stop here.
    std::string listing;
    // The text around the pid makes the match exact: for pid 123, the quote and equals sign before
    // it rule out 4123, and the semicolon after it rules out 1234.
    const bool loadedSince =
        holder != 0 && control->List(ServiceLaunchControl::kServiceLabel, listing) == 0 &&
        listing.find("\"PID\" = " + std::to_string(holder) + ";") != std::string::npos;
    if (holder != 0 && !loadedSince) {
        std::string stopError;
        if (stopLockHolder(holder, stopError)) {
            // With the holder signalled, the stop has done its work even if the unload failed, as
            // it may for a service started by hand that has no job. The launch layer's message
            // would then only mislead.
            if (status != 0) {
                status = 0;
                output.clear();
            }
        } else {
            // Overrides even a successful unload, since a service is still holding the lock. Both
            // messages are kept, with a line break only when there are two.
            status = 1;
            output += (output.empty() ? "" : "\n") + stopError;
        }
    }
    return reportLaunchStatus(status, output);
}

// Loads the service's job; a job that is loaded but not running (it crashed, or was given up
// after crashing again and again) is started instead.
int loadService() {
    const std::shared_ptr<ServiceLaunchControl> control = ServiceLaunchControl::Get();
    std::string output;
    int status = control->Load(ZT::ServicePlistPath(), false, output);
    std::string listing;
    // The listing is asked for only after an "already loaded" failure. A "PID" entry in it means
    // the job is running; then nothing is started and the load's own status and message are
    // reported.
    if (status != 0 && output.find("already loaded") != std::string::npos &&
        control->List(ServiceLaunchControl::kServiceLabel, listing) == 0 &&
        listing.find("\"PID\"") == std::string::npos) {
        output.clear();
        status = control->Start(ServiceLaunchControl::kServiceLabel, output);
    }
    return reportLaunchStatus(status, output);
}

// A stale socket of a stopped service; anything else at that path is left alone.
void removeServiceSocket() {
    const std::string path = ZT::ServiceSocketPath();
    struct stat info {};
    // lstat does not follow a symbolic link, so a link at this path is no socket here and stays,
    // whatever it points to.
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        ::unlink(path.c_str());
    }
}

// Gives a freshly loaded service time to come up before its information is asked for.
void waitForService() {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(ServiceLoadCommand::kStartWaitMilliseconds);
    ZTL::SessionInfo info;
    // A timeout is not reported from here: the information action that follows makes its own
    // handshake and prints the error.
    while (!handshake(info) && Clock::now() < deadline) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(ServiceLoadCommand::kStartPollMilliseconds));
    }
}

// The word "help" after an action without options of its own: the (empty) option help, and
// nothing else is done.
bool printedPlainHelp(const std::vector<std::string>& args) {
    if (FirstWord(args) != "help") {
        return false;
    }
    std::cout << ActionOptions("").help() << std::endl;
    return true;
}

// The information is shown even when the load failed, because a service may be running already.
// Its result is dropped: the status tells of the load alone.
int startAndReport(const std::vector<std::string>& args, int argc, char** argv,
                   const CommonRuntimeOptions& options) {
    const int status = loadService();
    if (status == 0) {
        waitForService();
    }
    ServiceInfoCommand().dispatchCommand(args, argc, argv, options);
    return status;
}

// Errs toward "exists": a dangling link counts, and so does a path that cannot be examined, for
// instance for lack of permission. A backup name in doubt is thus passed over rather than used.
bool pathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// rename(2) that fails with EEXIST instead of replacing the target.
bool moveWithoutReplacing(const std::string& from, const std::string& to) {
    // The kernel checks and renames in one step, so no other process can create the target in
    // between. On failure errno is left for the caller, which treats EEXIST differently from the
    // rest.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the flag: a hard link cannot replace either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    // Until this unlink succeeds the file has both names. If it fails, the new name is taken back
    // so that the move has no effect, and errno is saved because that second unlink may change it.
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        errno = error;
        return false;
    }
    return true;
}

}  // namespace

// The action classes add no data members of their own, which is why one action can run another
// through a temporary instead of looking up the instance registered here.
ServiceCommandGroup::ServiceCommandGroup() {
    registerCommand(std::make_shared<ServiceInfoCommand>());
    registerCommand(std::make_shared<ServiceRepairCommand>());
    registerCommand(std::make_shared<ServiceLoadCommand>());
    registerCommand(std::make_shared<ServiceUnloadCommand>());
    registerCommand(std::make_shared<ServiceRestartCommand>());
    registerCommand(std::make_shared<ServiceUICommand>());
}

int ServiceInfoCommand::dispatchCommand(const std::vector<std::string>& args, int, char**,
                                        const CommonRuntimeOptions& options) {
    ActionOptions own("");
    own.add()("isrunning",
              "prints 'true' when the service is running; returns a nonzero exit code for false");
    if (FirstWord(args) == "help") {
        std::cout << own.help() << std::endl;
        return 1;
    }
    const cxxopts::ParseResult parsed = own.parse(args);
    return queryServiceInfo(parsed.count("isrunning") > 0, options);
}

int ServiceInfoCommand::queryServiceInfo(bool isRunning, const CommonRuntimeOptions& options) {
    ZTL::TesselClient client;
    ZTL::SessionInfo info;
    const int32_t result = client.Handshake(info);
    // For scripts: a failed handshake is an answer here, not an error, so it gives "false" and 1
    // with nothing on the error stream. The JSON option has no effect on this output.
    if (isRunning) {
        options.out() << (result == 0 ? "true" : "false") << std::endl;
        return result == 0 ? 0 : 1;
    }
    if (result != 0) {
        std::cerr << "Error: Request failed. Service might be unavailable." << std::endl;
        PrintFailureCause(client.LastFailure());
        return result;
    }
    options.out() << formatServerInfo(info, options.json) << std::endl;
    return 0;
}

std::string ServiceInfoCommand::formatServerInfo(const ZTL::SessionInfo& info, bool json) {
    if (json) {
        // picojson keeps an object in a sorted map, so the keys come out alphabetically, "api"
        // first, whatever the order of these lines. "databaseReset" is present only when there is
        // a notice.
        picojson::object object;
        object["version"] = picojson::value(info.serviceVersion);
        object["api"] = picojson::value(info.apiVersion);
        object["buildstamp"] = picojson::value(info.buildStamp);
        object["schema"] = picojson::value(info.dbVersion);
        object["class"] = picojson::value(info.serviceVariation);
        if (!info.dbResetNotice.empty()) {
            object["databaseReset"] = picojson::value(info.dbResetNotice);
        }
        return picojson::value(object).serialize();
    }
    std::ostringstream text;
    // The rule is a single space right-aligned in 30 columns filled with '-': 29 dashes and the
    // space. Fill and alignment stay set on the stream, so they are put back for the rows; setw
    // lasts for one output and is repeated in each row.
    text << "Veltro Service" << std::endl
         << std::setfill('-') << std::setw(kInfoRuleWidth) << std::right << " " << std::endl
         << std::setfill(' ') << std::left;
    const std::pair<const char*, const std::string*> rows[] = {
        {"Version:", &info.serviceVersion}, {"API:", &info.apiVersion},
        {"Buildstamp:", &info.buildStamp},  {"Schema:", &info.dbVersion},
        {"Class:", &info.serviceVariation},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        text << std::setw(kInfoLabelWidth) << rows[i].first << *rows[i].second;
        if (i + 1 < sizeof(rows) / sizeof(rows[0])) {
            text << std::endl;
        }
    }
    // The last row wrote no line end, so the notice begins with one. It makes an eighth line, and
    // the text still ends without a line break.
    if (!info.dbResetNotice.empty()) {
        text << std::endl << std::setw(kInfoLabelWidth) << "Database:" << info.dbResetNotice;
    }
    return text.str();
}

int ServiceUnloadCommand::dispatchCommand(const std::vector<std::string>& args, int, char**,
                                          const CommonRuntimeOptions&) {
    if (printedPlainHelp(args)) {
        return 1;
    }
    std::cerr << kSudoNote << std::endl;
    const int status = unloadService();
    removeServiceSocket();
    return status;
}

int ServiceLoadCommand::dispatchCommand(const std::vector<std::string>& args, int argc,
                                        char** argv, const CommonRuntimeOptions& options) {
    // Start hands its words to the information it shows, so its help is that action's.
    if (FirstWord(args) == "help") {
        return ServiceInfoCommand().dispatchCommand(args, argc, argv, options);
    }
    std::cerr << kSudoNote << std::endl;
    return startAndReport(args, argc, argv, options);
}

int ServiceRestartCommand::dispatchCommand(const std::vector<std::string>& args, int argc,
                                           char** argv, const CommonRuntimeOptions& options) {
    if (FirstWord(args) == "help") {
        return ServiceInfoCommand().dispatchCommand(args, argc, argv, options);
    }
    std::cerr << kSudoNote << std::endl;
    // The result is ignored so that a restart also works when nothing was running; the load that
    // follows decides the status.
    unloadService();
    removeServiceSocket();
    return startAndReport(args, argc, argv, options);
}

int ServiceRepairCommand::dispatchCommand(const std::vector<std::string>& args, int argc,
                                          char** argv, const CommonRuntimeOptions& options) {
    ActionOptions own("");
    own.add()("f,force", "force reset the Veltro service setup");
    if (FirstWord(args) == "help") {
        std::cout << own.help() << std::endl;
        return 1;
    }
    const cxxopts::ParseResult parsed = own.parse(args);
    if (parsed.count("force") == 0) {
        std::cerr << "The repair command requires the --force flag as a safety measure"
                  << std::endl;
        return -1;
    }

    // A hung service does not answer, yet holds the database open: stop it when it is loaded.
    ZTL::SessionInfo info;
    const bool wasRunning =
        handshake(info) || ServiceLaunchControl::IsLoaded(ServiceLaunchControl::kServiceLabel);
    // Must succeed before the files are touched: a rename does not close open files, so a service
    // still running would go on writing to the moved database.
    if (wasRunning && ServiceUnloadCommand().dispatchCommand(args, argc, argv, options) != 0) {
        std::cerr << "Warning: could not stop Veltro Service. It's possible that you're not "
                     "running as an administrator."
                  << std::endl;
        return -1;
    }

    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    std::string backup;
    const bool moved = moveDatabaseAside(ZT::ServiceDatabasePath(), seconds, backup);
    // A service that ran before is started again even when the move failed, so a failed repair
    // does not leave it stopped. If it was not running and nothing was moved, nothing is started.
    if ((moved || wasRunning) &&
        ServiceLoadCommand().dispatchCommand(args, argc, argv, options) != 0) {
        return -1;
    }
    if (moved) {
        options.out() << "The Veltro Service has been reset." << std::endl;
        return 0;
    }
    options.out() << "Error repairing the service. You might need to run this command as an "
                     "administrator."
                  << std::endl;
    return -1;
}

bool ServiceRepairCommand::moveDatabaseAside(const std::string& database, long long seconds,
                                             std::string& backup) {
    backup.clear();
    struct stat info {};
    if (::lstat(database.c_str(), &info) != 0) {
        return false;
    }
    const std::string base = database + "-repair-" + std::to_string(seconds);
    // Attempt 0 is the plain name and 1 to 1000 add a number, 1001 names in all. If
    // "x-repair-1700000000" is taken, "x-repair-1700000000-1" is next. A filled `backup` ends the
    // loop.
    for (int attempt = 0; attempt <= kMaxBackupSuffix && backup.empty(); ++attempt) {
        const std::string stem = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        bool taken = pathExists(stem);
        // A name is free only if its companion names are free too; otherwise the copy could end up
        // beside journal files of another database.
        for (const char* suffix : kCompanionSuffixes) {
            taken = taken || pathExists(stem + suffix);
        }
        if (taken) {
            continue;
        }
        // EEXIST means that someone took the name since the check, so the next number is tried.
        // Another name would not cure other errors, so they end the repair.
        if (moveWithoutReplacing(database, stem)) {
            backup = stem;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    if (backup.empty()) {
        return false;
    }
    // The database itself has moved by now, so a companion that stays behind only causes a warning
    // and the result remains true.
    for (const char* suffix : kCompanionSuffixes) {
        const std::string companion = database + suffix;
        if (pathExists(companion) && !moveWithoutReplacing(companion, backup + suffix)) {
            std::cerr << "Warning: could not move " << companion << " to " << backup << suffix
                      << std::endl;
        }
    }
    const std::vector<ZT::MovedAsideDatabase> copies = ZT::MovedAsideDatabases(database);
    // Relies on the list having the oldest copy first. With 5 copies, indexes 0 and 1 are deleted.
    // Adding on the left avoids `size() - 3`, which would wrap to a huge unsigned number for fewer
    // than 3 copies.
    for (size_t i = 0; i + kMaxKeptCopies < copies.size(); ++i) {
        ::unlink(copies[i].path.c_str());
        for (const char* suffix : kCompanionSuffixes) {
            ::unlink((copies[i].path + suffix).c_str());
        }
    }
    return true;
}

int ServiceUICommand::dispatchCommand(const std::vector<std::string>& args, int, char**,
                                      const CommonRuntimeOptions&) {
    if (printedPlainHelp(args)) {
        return 1;
    }
    if (!ZT::FileActionHelper::OpenUrl(kServiceUiUrl)) {
        std::cerr << "Error: could not open the Veltro graphical user interface." << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace qv1
