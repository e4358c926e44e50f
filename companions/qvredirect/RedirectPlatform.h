#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ZT {

// What the redirector needs of the desktop: running applications, handing them a URL, the
// applications registered under an identifier or for a scheme, and starting programs. The Linux
// form lives in LinuxRedirectPlatform; tests use a fake.
class RedirectPlatform {
  public:
    virtual ~RedirectPlatform() = default;

    // A process of the current user whose program carries the display name; 0 when none runs.
    virtual pid_t findRunningApplication(const std::string& displayName) = 0;
    // Hands the URL to the running process; false when it could not be delivered.
    virtual bool sendUrl(pid_t processId, const std::string& url) = 0;

    // The programs registered under the application identifier, in the order the desktop
    // consults them. False (with `error` set when there is a reason) when none is registered.
    virtual bool applicationsForIdentifier(const std::string& identifier,
                                           std::vector<std::string>& programs,
                                           std::string& error) = 0;
    // Makes sure the program no longer answers for the identifier; 0 on success.
    virtual int unregisterApplication(const std::string& identifier,
                                      const std::string& program) = 0;

    // The identifiers of the applications that open addresses of the scheme (no "://").
    virtual std::vector<std::string> handlersForScheme(const std::string& scheme) = 0;
    virtual bool setDefaultHandlerForScheme(const std::string& scheme,
                                            const std::string& identifier) = 0;

    // The commands (argument vectors) that open the application registered under the
    // identifier with the arguments, as its registration says to start it; empty when none is.
    virtual std::vector<std::vector<std::string>> commandsForIdentifier(
        const std::string& identifier, const std::vector<std::string>& arguments) = 0;
    // Starts the argument vector detached, without a shell; false when it could not start.
    virtual bool startProgram(const std::vector<std::string>& command) = 0;
};

}  // namespace ZT
