/*
 * Carries out the actions of the "user" keyword against the Veltro service. An action first
 * answers the word "help", then reads its own words, makes a ZTL::TesselClient for this one call
 * and prints the outcome. After a failed request the client's last failure goes to
 * PrintFailureCause, so it has to be read while that client still exists. Zero is returned for
 * success alone; help and failures return another number, from which the exit status is made.
 */
#include "cli/UserCommands.h"

#include <cstring>
#include <iostream>

#include "cli/ActionOptions.h"
#include "cli/PasswordPrompt.h"
#include "cli/WaitNotice.h"
#include "foundation/json/picojson.h"
#include "messaging/KXSerializable.h"
#include "messaging/client/TesselClient.h"
#include "model/UserAccount.h"
#include "model/Utils.h"

namespace qv1 {

namespace {

const char kUserNameHelp[] = "an account at veltro.net (its e-mail address)";
const char kPasswordHelp[] = "password for the account referenced by username";
const char kNotLoggedIn[] = "Error: user not logged in or service is not available.";
const char kPasswordOnCommandLine[] =
    "Warning: a password given with -p can be read by other users of this computer while qv1 "
    "runs; leave it out to be asked for it.";

// Prints the option help for the keyword "help"; true when it did.
bool printedHelp(const std::vector<std::string>& args, const ActionOptions& own) {
    // Help counts only as the first word. The handlers return 1 when this is true, before they
    // read options, ask for a password or send a request.
    if (FirstWord(args) != "help") {
        return false;
    }
    std::cout << own.help() << std::endl;
    return true;
}

// Blanks the password wherever the command line holds it, so that the process list no longer
// shows it.
void wipeFromCommandLine(int argc, char** argv, const std::string& password) {
    // An empty password would match the end of every word, and there would be nothing to blank.
    if (password.empty()) {
        return;
    }
    for (int i = 1; i < argc; ++i) {
        char* word = argv[i];
        const size_t length = std::strlen(word);
        // A shorter word cannot hold the password, and `tail` below would point in front of its
        // first character.
        if (length < password.size()) {
            continue;
        }
        // Where the password begins if the word ends with it: for "-psecret" and "secret" that is
        // 8 - 6 = 2, right behind "-p".
        char* tail = word + length - password.size();
        // Three shapes count: the word itself, the part after '=' in a word that starts with '-',
        // and the part right after "-p". A word that merely ends in the same letters, such as
        // "-ubob" for the password "bob", stays as it is.
        const bool wholeWord = tail == word;
        const bool attached = (word[0] == '-' && tail > word && tail[-1] == '=') ||
                              (std::strncmp(word, "-p", 2) == 0 && tail == word + 2);
        if ((wholeWord || attached) && std::memcmp(tail, password.data(), password.size()) == 0) {
            // Overwrites the bytes of argv in place, because a changed copy would leave the
            // process list as it was. "-psecret" then reads as "-p".
            std::memset(tail, 0, password.size());
        }
    }
}

}  // namespace

// The group shares ownership of one object for each action, and an action class joins the group
// through its line here.
UsersCommandGroup::UsersCommandGroup() {
    registerCommand(std::make_shared<UserLoginCommand>());
    registerCommand(std::make_shared<UserLogoutCommand>());
    registerCommand(std::make_shared<UserQueryCommand>());
    registerCommand(std::make_shared<UserRefreshCommand>());
    registerCommand(std::make_shared<UserLegacyLogoutCommand>());
    registerCommand(std::make_shared<UserQueryOptInCommand>());
}

// Takes the password from -p when that is given, even if it is empty, and asks for it otherwise. A
// missing user name is noticed only in loginUser, so the prompt comes first. argv is needed next
// to args because args holds copies, which the wipe could not use.
int UserLoginCommand::dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                                      const CommonRuntimeOptions& options) {
    ActionOptions own("");
    own.add()("u,username", kUserNameHelp, cxxopts::value<std::string>())(
        "p,password", kPasswordHelp, cxxopts::value<std::string>());
    if (printedHelp(args, own)) {
        return 1;
    }
    const cxxopts::ParseResult parsed = own.parse(args);
    // Copied before the wipe, which also blanks a user name on the command line that equals the
    // password.
    const std::string userName =
        parsed.count("username") > 0 ? parsed["username"].as<std::string>() : "";
    std::string password;
    if (parsed.count("password") > 0) {
        password = parsed["password"].as<std::string>();
        // Done before the request, which may take long, so that the password does not stay in the
        // process list while the service is awaited.
        wipeFromCommandLine(argc, argv, password);
        std::cerr << kPasswordOnCommandLine << std::endl;
    } else {
        getPasswordSilently(password);
    }
    const int result = loginUser(options, userName, password);
    // Comes after the request because loginUser reads this same string by reference.
    WipeSecret(password);
    return result;
}

// The result is true whatever was entered; an empty password is turned down later by loginUser.
bool UserLoginCommand::getPasswordSilently(std::string& password) {
    password = ReadPassword("Enter password: ");
    return true;
}

int UserLoginCommand::loginUser(const CommonRuntimeOptions& options, const std::string& userName,
                                const std::string& password) {
    // Starts as a failure, so that an incomplete pair takes the same error path as a refused
    // login, with an untouched `failure` and no client made.
    int result = 1;
    ZTL::RequestFailure failure;
    if (userName.empty() || password.empty()) {
        std::cerr << "A username and password pair must be provided." << std::endl;
    } else {
        ZTL::TesselClient client;
        // Lives to the end of this block, so its thread has been joined before the outcome is
        // printed.
        const WaitNotice notice;
        result = client.loginUserWithPasswordGrant(userName, password, std::string());
        // Copied out because the client ends with this block, while the cause is printed after it.
        failure = client.LastFailure();
    }
    if (result != 0) {
        std::cerr << "Error logging in" << std::endl;
        PrintFailureCause(failure);
    } else {
        options.out() << "Successfully logged in" << std::endl;
    }
    return result;
}

int UserLogoutCommand::dispatchCommand(const std::vector<std::string>& args, int, char**,
                                       const CommonRuntimeOptions& options) {
    ActionOptions own("");
    if (printedHelp(args, own)) {
        return 1;
    }
    // "user logout bob" asks for bob; without a name the request is made for the machine user of
    // the environment.
    return logoutUser(options, FirstWord(args));
}

int UserLogoutCommand::logoutUser(const CommonRuntimeOptions& options,
                                  const std::string& machineUser) {
    ZTL::TesselClient client;
    const int32_t result = client.LogOutUser(machineUser);
    if (result != 0) {
        std::cerr << "Error: logout request failed. Service might be unavailable." << std::endl;
        PrintFailureCause(client.LastFailure());
    } else {
        options.out() << "user logged out" << std::endl;
    }
    // The client's own number is passed on, so different failures can give different exit
    // statuses, unlike queryUser, which turns them all into 1.
    return result;
}

int UserQueryCommand::dispatchCommand(const std::vector<std::string>& args, int, char**,
                                      const CommonRuntimeOptions& options) {
    ActionOptions own("");
    if (printedHelp(args, own)) {
        return 1;
    }
    return queryUser(options);
}

int UserQueryCommand::queryUser(const CommonRuntimeOptions& options) {
    ZTL::UserAcctBase account;
    ZTL::TesselClient client;
    if (client.GetUserSession(account, std::string()) != 0) {
        std::cerr << kNotLoggedIn << std::endl;
        PrintFailureCause(client.LastFailure());
        return 1;
    }
    // Flushed explicitly because the JSON form ends without a line feed.
    options.out() << getFormattedUserAccount(account, options.json) << std::flush;
    return 0;
}

std::string UserQueryCommand::getFormattedUserAccount(const ZTL::UserAcctBase& account,
                                                      bool json) {
    // picojson keeps an object's members in a sorted map, so the output is in alphabetical order
    // whatever the order of these lines. It also writes "/" as "\/".
    if (json) {
        picojson::object object;
        object["machineUser"] = picojson::value(account.machineUser);
        object["name"] = picojson::value(account.fullname);
        object["organization"] = picojson::value(account.companyName);
        object["username"] = picojson::value(account.email);
        return picojson::value(object).serialize();
    }
    std::string text = "user:\t\t" + account.email + "\n" + "name:\t\t" + account.fullname +
                       "\n" + "organization:\t" + account.companyName + "\n" +
                       "machineUser:\t" + account.machineUser + "\n";
    // One filled field is enough to print both lines, so the other may stand there empty. The JSON
    // form leaves these two out.
    if (!account.tarnby.email.empty() || !account.tarnby.fullname.empty()) {
        text += "ZT email:\t" + account.tarnby.email + "\n" + "ZT name:\t" +
                account.tarnby.fullname + "\n";
    }
    return text;
}

int UserRefreshCommand::dispatchCommand(const std::vector<std::string>& args, int, char**,
                                        const CommonRuntimeOptions& options) {
    ActionOptions own("");
    if (printedHelp(args, own)) {
        return 1;
    }
    ZTL::UserAcctBase account;
    ZTL::TesselClient client;
    // Fills `account`, which the refresh request below takes; the outcome reported is that of the
    // refresh alone.
    client.GetUserSession(account, std::string());
    int32_t result = 0;
    {
        // The inner block ends the notice before the result is printed.
        const WaitNotice notice;
        result = client.RefreshUserSession(account, ZTL::Utils::GetUser());
    }
    if (result != 0) {
        options.out() << "Request not completed" << std::endl;
        PrintFailureCause(client.LastFailure());
        // As an exit status, -1 becomes 255.
        return -1;
    }
    options.out() << "Refreshed" << std::endl;
    return 0;
}

int UserLegacyLogoutCommand::dispatchCommand(const std::vector<std::string>& args, int, char**,
                                             const CommonRuntimeOptions& options) {
    ActionOptions own("");
    // The extra sentence follows the option help, and no request is sent.
    if (printedHelp(args, own)) {
        std::cout << "Will logout from the legacy portion of an active user session (an active "
                     "Veltro account remains active)."
                  << std::endl;
        return 1;
    }
    return logoutLegacy(options, FirstWord(args));
}

int UserLegacyLogoutCommand::logoutLegacy(const CommonRuntimeOptions& options,
                                          const std::string& machineUser) {
    ZTL::TesselClient client;
    const int32_t result = client.LegacyLogOut(machineUser);
    if (result != 0) {
        std::cerr << "Error: legacy logout request failed. Service might be unavailable."
                  << std::endl;
        PrintFailureCause(client.LastFailure());
    } else {
        options.out() << "legacy user logged out" << std::endl;
    }
    return result;
}

int UserQueryOptInCommand::dispatchCommand(const std::vector<std::string>& args, int, char**,
                                           const CommonRuntimeOptions& options) {
    // Unknown options are refused here, so "--bogus" ends in a parsing error.
    ActionOptions own("", "", ActionOptions::Unknown::kRefused);
    if (printedHelp(args, own)) {
        return 1;
    }
    // Called for its refusal of bad options, not for its result, and placed ahead of the request
    // so that a mistyped command sends nothing.
    own.parse(args);
    KXSerializableObj payload;
    payload.string("useracct_machineUSER", ZTL::Utils::GetUser());
    // These defaults stand when the answer lacks a choice: a reply with analyticsOptIn alone
    // prints the consent as "opt-out".
    bool analytics = false;
    bool consent = false;
    ZTL::TesselClient client;
    if (client.QueryUserOptIn(payload, analytics, consent) != 0) {
        std::cerr << kNotLoggedIn << std::endl;
        PrintFailureCause(client.LastFailure());
        return 1;
    }
    options.out() << "analytics:\t" << (analytics ? "opt-in" : "opt-out") << std::endl
                  << "trialCommConsent:\t" << (consent ? "opt-in" : "opt-out") << std::endl;
    return 0;
}

}  // namespace qv1
