/*
 * Plays the desktop from public fields that a test fills beforehand and reads afterwards. Each
 * method answers from its own flag or list, so one operation can be made to fail while the others
 * go on working. The records do not feed back into the answers: after unregisterApplication or
 * setDefaultHandlerForScheme, the lookups still report what the test put in.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "companions/qvredirect/RedirectPlatform.h"

namespace ZT {
namespace test {

// The redirector's desktop as plain values: what runs, what is registered, and a record of
// every change and started program.
class FakeRedirectPlatform : public RedirectPlatform {
  public:
    pid_t runningPid = 0;  // the legacy application's process; 0: none runs
    bool deliverUrls = true;
    std::vector<std::pair<pid_t, std::string>> sentUrls;

    bool hasRegistrations = true;
    std::vector<std::string> registered;  // programs under the legacy identifier, in order
    std::string registrationError;
    int unregisterStatus = 0;
    std::vector<std::string> unregistered;

    std::map<std::string, std::vector<std::string>> schemeHandlers;
    bool canSetDefault = true;
    std::vector<std::pair<std::string, std::string>> defaultsSet;  // scheme, identifier

    std::map<std::string, std::string> programs;  // identifier -> program
    bool canStart = true;
    std::vector<std::vector<std::string>> started;

    pid_t findRunningApplication(const std::string&) override { return runningPid; }
    bool sendUrl(pid_t processId, const std::string& url) override {
        if (!deliverUrls) {
            return false;
        }
        sentUrls.emplace_back(processId, url);
        return true;
    }
    bool applicationsForIdentifier(const std::string&, std::vector<std::string>& out,
                                   std::string& error) override {
        // Both outputs are overwritten even when the answer is false, so a failure can carry an
        // error text.
        out = registered;
        error = registrationError;
        return hasRegistrations;
    }
    int unregisterApplication(const std::string&, const std::string& program) override {
        // Recorded whatever the status, unlike sendUrl, setDefaultHandlerForScheme and
        // startProgram, which record only on success.
        unregistered.push_back(program);
        return unregisterStatus;
    }
    std::vector<std::string> handlersForScheme(const std::string& scheme) override {
        // For an unknown scheme, operator[] adds an empty entry to schemeHandlers and the answer
        // is an empty list.
        return schemeHandlers[scheme];
    }
    bool setDefaultHandlerForScheme(const std::string& scheme,
                                    const std::string& identifier) override {
        if (canSetDefault) {
            defaultsSet.emplace_back(scheme, identifier);
        }
        return canSetDefault;
    }
    std::vector<std::vector<std::string>> commandsForIdentifier(
        const std::string& identifier, const std::vector<std::string>& arguments) override {
        auto found = programs.find(identifier);
        if (found == programs.end()) {
            return {};
        }
        // The program comes first, then the arguments: "/bin/a" with {"-x"} gives the single
        // command {"/bin/a", "-x"}.
        std::vector<std::string> command{found->second};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return {command};
    }
    bool startProgram(const std::vector<std::string>& command) override {
        if (canStart) {
            started.push_back(command);
        }
        return canStart;
    }
};

}  // namespace test
}  // namespace ZT
