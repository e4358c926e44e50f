/*
 * Carries out one run of the redirector: URLs are pulled out of the arguments and offered to a
 * running legacy application, and if none was delivered the rest of the arguments decide between
 * the maintenance check and opening the desktop application. Desktop access goes through the
 * RedirectPlatform passed in, while paths, argument parsing and address translation are handled
 * here. The forwarded process id and URL are the state that links forwarding to run(), which reads
 * them to decide whether to stop. Logging has to be configured before anything else, since the
 * later steps report through the one category.
 */
#include "companions/qvredirect/QvRedirect.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <filesystem>

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include "companions/qvredirect/RedirectPlatform.h"
#include "foundation/Log4Cpp.h"
#include "foundation/PlatformLocations.h"
#include "foundation/StringUtils.h"

namespace ZT {
namespace {

// log4cpp answers the same category object for the same name, so these lines reach the appender
// that configureLogging() attaches.
log4cpp::Category& logger() { return log4cpp::Category::getInstance(QvRedirect::kLogCategory); }

void logInfo(const std::string& line) { logger().info(line); }
void logWarn(const std::string& line) { logger().warn(line); }

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// For log lines only: words are not quoted, so {"a b"} and {"a", "b"} give the same text. Programs
// are started from the vector itself.
std::string joinWords(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) {
            text += ' ';
        }
        text += word;
    }
    return text;
}

std::string appSupportPath(const std::string& tail) {
    std::string folder;
    PlatformLocations::getSystemAppSupportDir(folder);
    return folder + tail;
}

}  // namespace

// The platform is kept by reference and must outlive this object.
QvRedirect::QvRedirect(RedirectPlatform& platform) : _platform(platform) {}

std::string QvRedirect::ownBundlePath() { return appSupportPath("/Veltro/Tools/qvredirect.app"); }

std::string QvRedirect::ownProgramPath() { return ownBundlePath() + "/qvredirect"; }

std::string QvRedirect::loggingConfigurationPath() {
    return appSupportPath("/Veltro/Service/qvredirect.log.config");
}

std::vector<std::string> QvRedirect::takeUrlArguments(std::vector<std::string>& arguments) {
    std::vector<std::string> urls;
    std::vector<std::string> rest;
    for (size_t i = 0; i < arguments.size(); ++i) {
        // Index 0 is the program's own path and is kept whatever it says. The word after the flag
        // is taken unexamined: {"p", "--url", "u", "x"} answers {"u"} and leaves {"p", "x"}. A
        // flag at the very end has no URL and is dropped.
        if (i > 0 && arguments[i] == kUrlArgument) {
            if (i + 1 < arguments.size()) {
                urls.push_back(arguments[++i]);
            }
            continue;
        }
        rest.push_back(arguments[i]);
    }
    arguments = std::move(rest);
    return urls;
}

bool QvRedirect::shouldPerformMaintenanceCheck(const std::vector<std::string>& arguments) {
    return arguments.size() == 2 && arguments[1] == kMaintenanceArgument;
}

bool QvRedirect::configureLogging() {
    const std::string configuration = loggingConfigurationPath();
    struct stat info {};
    // Only a file that does not exist leads to the default log. Any other stat failure, such as a
    // denied folder, still goes to the reader, so that a configuration that is present but
    // unreachable is not passed over.
    if (::stat(configuration.c_str(), &info) == 0 || errno != ENOENT) {
        return ZTL::Log4Cpp::ReadLoggingConfiguration(configuration);
    }
    // No configuration is the usual case for a user's run: log into the user's own log folder
    // rather than greet every address with an error.
    std::string folder;
    if (!PlatformLocations::getUserLogDir(folder)) {
        return false;
    }
    folder += kDefaultLogFolder;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    ZTL::Log4Cpp::AddFileAppenderToCategory(kLogCategory, folder + "/" + kDefaultLogFileName,
                                            kLogCategory);
    ZTL::Log4Cpp::SetCategoryPriority(kLogCategory, log4cpp::Priority::INFO);
    return true;
}

std::string QvRedirect::appAddressFor(const std::string& url) {
    const std::string prefix = std::string(kLegacyScheme) + "://products/";
    // The prefix is compared without regard to case, but the identifier keeps its own. An address
    // that ends right after the prefix is refused here.
    if (url.size() <= prefix.size() || LowerAscii(url.substr(0, prefix.size())) != prefix) {
        return "";
    }
    const std::string rest = url.substr(prefix.size());
    const std::string identifier = rest.substr(0, rest.find_first_of("/?#"));
    if (identifier.empty() || identifier.size() > kMaxProductIdentifier) {
        return "";
    }
    // The identifier goes into the query unescaped, so a character such as '&' or '%' would change
    // the meaning of the address.
    for (const char c : identifier) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') {
            return "";
        }
    }
    return kAppProductAddress + identifier;
}

int QvRedirect::run(std::vector<std::string> arguments) {
    // The result is not checked: a run without a log still performs its action.
    configureLogging();
    const std::vector<std::string> urls = takeUrlArguments(arguments);
    for (const std::string& url : urls) {
        handleGetURLEvent(url);
    }
    if (_forwardedPid != 0) {
        logInfo("Forwarded " + _forwardedUrl + " to process " + std::to_string(_forwardedPid));
        return 0;
    }
    // With no legacy application to take it, an address that names a product is still followed:
    // the application opens on that product.
    for (const std::string& url : urls) {
        const std::string address = appAddressFor(url);
        if (!address.empty()) {
            arguments.push_back(address);
        }
    }
    // Tested after the URLs were taken out and product addresses appended, so an appended address
    // counts as an argument and rules out maintenance.
    const bool done = shouldPerformMaintenanceCheck(arguments) ? performMaintenanceCheck()
                                                               : performQvRedirect(arguments);
    return done ? 0 : 1;
}

void QvRedirect::handleGetURLEvent(const std::string& url) { forwardUrlEventToZTA(url); }

pid_t QvRedirect::getProcessIdOfZTA() { return _platform.findRunningApplication(kLegacyDisplayName); }

bool QvRedirect::forwardUrlEventToZTA(const std::string& url) {
    const pid_t processId = getProcessIdOfZTA();
    if (processId <= 0) {
        return false;
    }
    // Only a delivered URL counts as forwarded: otherwise the desktop application opens instead
    // of the URL silently going nowhere.
    if (!_platform.sendUrl(processId, url)) {
        logWarn("Could not forward " + url + " to process " + std::to_string(processId));
        return false;
    }
    _forwardedPid = processId;
    _forwardedUrl = url;
    return true;
}

bool QvRedirect::performQvRedirect(const std::vector<std::string>& arguments) {
    // Drops the program's own path; an empty vector has no element to step over, so it yields an
    // empty range.
    const std::vector<std::string> passed(
        arguments.size() > 1 ? arguments.begin() + 1 : arguments.end(), arguments.end());
    const std::vector<std::vector<std::string>> commands =
        _platform.commandsForIdentifier(kAppIdentifier, passed);
    if (commands.empty()) {
        logWarn(std::string("No application is registered as ") + kAppIdentifier);
        return false;
    }
    bool started = true;
    // There can be several commands, one per argument, when the entry takes a single URL. A failed
    // start does not stop the others, but it makes the whole run fail.
    for (const std::vector<std::string>& command : commands) {
        logInfo("Running system command: " + joinWords(command));
        if (!_platform.startProgram(command)) {
            logWarn("Could not start " + command.front());
            started = false;
        }
    }
    return started;
}

int QvRedirect::deregisterApp(const std::string& program) {
    return _platform.unregisterApplication(kLegacyIdentifier, program);
}

bool QvRedirect::performMaintenanceCheck() {
    logInfo("Running periodic maintenance check for qvredirect...");
    // Without an installed copy there is nothing to claim the identifier for, so other programs'
    // registrations stay untouched and the run succeeds.
    if (!isDirectory(ownBundlePath())) {
        return true;
    }
    bool succeeded = true;
    std::vector<std::string> programs;
    std::string error;
    if (_platform.applicationsForIdentifier(kLegacyIdentifier, programs, error)) {
        for (const std::string& program : programs) {
            logInfo("Checking bundle-id ownership for: " + program);
            // The marker may stand anywhere in the path; a program that has it counts as the
            // redirector's own and keeps its registration.
            if (program.find(kOwnCopyMarker) != std::string::npos) {
                continue;
            }
            logInfo("Revoking bundle-id assignment to " + program);
            if (deregisterApp(program) != 0) {
                logWarn("Could not revoke bundle-id assignment to " + program);
                // The loop goes on after a failure, so one stubborn entry does not keep the rest
                // from being revoked; the failure shows in the exit status.
                succeeded = false;
            }
        }
    } else {
        // Having no registered program is not a failure: the scheme is still checked below.
        logInfo("Empty array returned by LSCopyApplicationURLsForBundleIdentifier");
        if (!error.empty()) {
            logInfo(error);
        }
    }

    // Comes after the revocations because the platform accepts the default only when the
    // identifier leads to the redirector's own entry. An existing handler, whoever it is, is left
    // in place. The folder is looked up again since it may have gone during the loop.
    if (isDirectory(ownBundlePath()) && _platform.handlersForScheme(kLegacyScheme).empty()) {
        if (_platform.setDefaultHandlerForScheme(kLegacyScheme, kLegacyIdentifier)) {
            logInfo("Reassigning ownership of tarnby:// to qvredirect");
        } else {
            logWarn("Could not make qvredirect the handler of tarnby://");
            succeeded = false;
        }
    }
    return succeeded;
}

}  // namespace ZT
