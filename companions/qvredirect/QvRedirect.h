#pragma once

#include <sys/types.h>

#include <cstddef>

#include <string>
#include <vector>

namespace ZT {

class RedirectPlatform;

// One run of the legacy URL redirector. It does exactly one thing: hands the URLs it was started
// for to the running legacy application, checks that nothing else holds the legacy identifier and
// scheme ("-maintenance"), or opens the desktop application with the remaining arguments.
// Lines go to the log4cpp category "qvredirect" (INFO; failures at WARN).
class QvRedirect {
  public:
    static constexpr const char* kLegacyScheme = "tarnby";
    static constexpr const char* kLegacyIdentifier = "com.tarnby.application-manager";
    static constexpr const char* kLegacyDisplayName = "Tarnby Application Manager";
    static constexpr const char* kAppIdentifier = "net.veltro.app-manager";
    static constexpr const char* kOwnCopyMarker = "qvredirect.app";
    static constexpr const char* kMaintenanceArgument = "-maintenance";
    // How the desktop entry hands a URL over: "--url <URL>".
    static constexpr const char* kUrlArgument = "--url";
    static constexpr const char* kLogCategory = "qvredirect";
    // Where the lines go when there is no logging configuration: the user's log folder.
    static constexpr const char* kDefaultLogFolder = "/Veltro";
    static constexpr const char* kDefaultLogFileName = "qvredirect.log";

    explicit QvRedirect(RedirectPlatform& platform);

    // Runs the action for the program's arguments (its own path first); the exit status: 0, or 1
    // when the action failed.
    int run(std::vector<std::string> arguments);

    // How the desktop application is asked to show one product ("<prefix><identifier>").
    static constexpr const char* kAppProductAddress = "qvapp://localhost/product?id=";
    // The longest product identifier an address may name.
    static constexpr size_t kMaxProductIdentifier = 200;

    // The application's address for a "tarnby://products/<identifier>" address; empty for any
    // other address, or an identifier of other than letters, digits, '.', '-' and '_'.
    static std::string appAddressFor(const std::string& url);
    // Removes every "--url <URL>" pair from the arguments and answers the URLs in order.
    static std::vector<std::string> takeUrlArguments(std::vector<std::string>& arguments);
    // Exactly the program's path and "-maintenance".
    static bool shouldPerformMaintenanceCheck(const std::vector<std::string>& arguments);

    void handleGetURLEvent(const std::string& url);
    // Hands the URL to the legacy application; true when it took it (and it is recorded).
    bool forwardUrlEventToZTA(const std::string& url);
    pid_t getProcessIdOfZTA();
    bool performMaintenanceCheck();
    int deregisterApp(const std::string& program);
    bool performQvRedirect(const std::vector<std::string>& arguments);
    // Reads the logging configuration, or without one logs into the user's log folder; when the
    // configuration cannot be read says why on standard error and answers false.
    static bool configureLogging();

    // The redirector's own copy and its logging configuration, under the root.
    static std::string ownBundlePath();
    static std::string ownProgramPath();
    static std::string loggingConfigurationPath();

    pid_t forwardedPid() const { return _forwardedPid; }

  private:
    RedirectPlatform& _platform;
    pid_t _forwardedPid = 0;
    std::string _forwardedUrl;
};

}  // namespace ZT
