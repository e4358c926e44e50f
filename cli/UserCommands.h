/*
 * Declares the group behind "qv1 user" and its six actions. An action is named by
 * getCommandIdentifier() and run by dispatchCommand(), which reads the words and, in four of the
 * classes, hands them to a static function that talks to the service. The action classes hold no
 * data of their own, so nothing carries over from one call to the next.
 */
#pragma once

#include <string>

#include "cli/Command.h"

namespace ZTL {
// A forward declaration is enough, since the account is only passed by reference here.
class UserAcctBase;
}

namespace qv1 {

// "user": sign in and out, show and refresh the account, and its opt-in choices.
class UsersCommandGroup : public CommandGroup {
  public:
    UsersCommandGroup();
    const char* getCommandIdentifier() const override { return "user"; }
    const char* getCommandOverview() const override { return "query, login, logout user"; }
};

// Takes -u and -p and asks for the password when -p is missing. dispatchCommand() needs the real
// argv to blank the password in it.
class UserLoginCommand : public Command {
  public:
    const char* getCommandIdentifier() const override { return "login"; }
    const char* getCommandOverview() const override { return "login user"; }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;

    static bool getPasswordSilently(std::string& password);
    static int loginUser(const CommonRuntimeOptions& options, const std::string& userName,
                         const std::string& password);
};

// An optional first word names the machine user to sign out. The result is the client's own
// number.
class UserLogoutCommand : public Command {
  public:
    const char* getCommandIdentifier() const override { return "logout"; }
    const char* getCommandOverview() const override {
        return "logout user associated with this session";
    }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;
    static int logoutUser(const CommonRuntimeOptions& options, const std::string& machineUser);
};

// Prints the account as text, or as JSON with the global -j. Failures of any kind give 1.
class UserQueryCommand : public Command {
  public:
    const char* getCommandIdentifier() const override { return "info"; }
    const char* getCommandOverview() const override { return "get user details"; }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;
    static int queryUser(const CommonRuntimeOptions& options);
    static std::string getFormattedUserAccount(const ZTL::UserAcctBase& account, bool json);
};

// Reads the session first and then has it refreshed; a failed refresh gives -1.
class UserRefreshCommand : public Command {
  public:
    const char* getCommandIdentifier() const override { return "refresh"; }
    const char* getCommandOverview() const override { return "refresh the user account"; }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;
};

// Works like UserLogoutCommand, but through the client's legacy request, which leaves the Veltro
// account signed in.
class UserLegacyLogoutCommand : public Command {
  public:
    const char* getCommandIdentifier() const override { return "logoutlegacy"; }
    const char* getCommandOverview() const override {
        return "logout legacy user associated with this session";
    }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;
    static int logoutLegacy(const CommonRuntimeOptions& options, const std::string& machineUser);
};

// Prints two choices as "opt-in" or "opt-out" and, unlike its siblings, refuses unknown options.
class UserQueryOptInCommand : public Command {
  public:
    const char* getCommandIdentifier() const override { return "queryOptin"; }
    const char* getCommandOverview() const override {
        return "get user analytics opt-in details";
    }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;
};

}  // namespace qv1
