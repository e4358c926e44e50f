/*
 * Answers the POST actions on a machine user's account. A handler takes the request's message
 * writer, runs its checks inside guarded, which turns a failed check into a 400 or 403 return
 * value, then starts the work and returns 0. The reply follows later through the writer, from a
 * job, a promise callback or the controller, so the lambdas hold the writer by value. Account
 * replies written here go through replyAccount, which strips the session tokens. The opt-out query
 * is the state kept here, behind its own mutex.
 */
#include "service/accounts/UserAccountResource.h"

#include <stdexcept>
#include <string>

#include "foundation/JobManager.h"
#include "foundation/Mutex.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Serializable.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/MessageWriter.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServicePaths.h"
#include "model/TesselUserAccount.h"
#include "service/accounts/AccountsLog.h"
#include "service/accounts/DatabaseStrand.h"
#include "service/accounts/OAuth2LoginCredentials.h"
#include "service/accounts/UserController.h"
#include "service/host/RequestPeer.h"
#include "service/host/SessionController.h"

namespace ZT {

namespace {

constexpr const char* kMachineUserMissing = "Required useracct_machineUSER value not provided.";
// The prefixes end in a colon and a space because guarded joins the reason straight onto them.
constexpr const char* kRefreshFailedPrefix = "Refresh user account failed: ";
constexpr const char* kLoginFailedPrefix = "User account login failed: ";
constexpr const char* kNoOptOutQuery = "optin: this service has no analytics opt-out query";

// A failed input check: the handler answers 400 (403 when `forbidden`) with an empty body.
struct CheckFailed : std::runtime_error {
    // The message is meant for the log: guarded writes it when it has a prefix, and hands only the
    // status back.
    explicit CheckFailed(const std::string& message, bool forbiddenPeer = false)
        : std::runtime_error(message), forbidden(forbiddenPeer) {}
    bool forbidden;
};

struct OptOutSource {
    Mutex mutex{true};
    UserAccountResource::OptOutQuery query;
};

// The static is built on first use, once even when threads race for it, so setOptOutQuery may run
// before any request. As it is never destroyed, a job still running at exit can lock the mutex.
OptOutSource& optOutSource() {
    static OptOutSource* source = new OptOutSource();  // lives with the process
    return *source;
}

// The machine user named by the content, which the peer must be allowed to act for.
std::string machineUserOf(const json::Object& content, const ServerRequest& request) {
    std::string machineUser;
    // An empty name counts as missing and gives the same 400 as an absent or non-string one.
    if (!GetJsonType<json::String, std::string>(ZTL::UserAcctBase::kMachineUSERKey, machineUser,
                                                content) ||
        machineUser.empty()) {
        throw CheckFailed(kMachineUserMissing);
    }
    // The peer is asked only about a name that is present, so a missing name answers 400 and
    // somebody else's name 403.
    if (!RequestPeer(request).mayActFor(machineUser)) {
        throw CheckFailed("request for another machine user", true);
    }
    return machineUser;
}

// Absent, non-string and empty members fail alike, with the caller's message. The value itself is
// not part of that message, which matters because a password is read this way too.
std::string requiredText(const json::Object& content, const char* key, const char* message) {
    std::string value;
    if (!GetJsonType<json::String, std::string>(key, value, content) || value.empty()) {
        throw CheckFailed(message);
    }
    return value;
}

// The id is optional: it starts at 0 and the result of the lookup is ignored, so a sign-in without
// one goes on with 0.
int64_t eventStreamRequestIdOf(const json::Object& content) {
    int64_t id = 0;
    GetJsonType<json::Number, int64_t>("eventStreamRequestId", id, content);
    return id;
}

// The content of a sign-in: only within a signed session.
json::Object signInContent(const RefPtr<ServerRequest>& request) {
    // The session is checked before the content is parsed, so an unsigned request is refused
    // whatever it carries. The refusal is a 400, since CheckFailed is thrown without its forbidden
    // flag.
    if (!SessionController::getInstance().authenticateRequest(request)) {
        throw CheckFailed("non-authorized request");
    }
    json::Object content;
    if (!request->getJsonContent(content)) {
        throw CheckFailed("Payload missing");
    }
    return content;
}

// Runs the checks and the start of an action; a failed check becomes its status.
int16_t guarded(const char* logPrefix, const std::function<void()>& action) {
    // A sign-in without a password, for example, logs "User account login failed: Required
    // password value not provided." and returns 400. Only CheckFailed is handled here; another
    // exception passes on to the handler's caller. A null prefix means that the failure is not
    // logged.
    try {
        action();
        return 0;
    } catch (const CheckFailed& failed) {
        if (logPrefix != nullptr) {
            logTo(UserLog(), kLogError, logPrefix + std::string(failed.what()));
        }
        return failed.forbidden ? UserAccountResource::kForbidden
                                : UserAccountResource::kBadRequest;
    }
}

// Strips a copy, so the caller's account keeps its tokens.
TesselUserAccount withoutTokens(const ZTL::UserAccount& account) {
    TesselUserAccount reply(account);
    reply.StripSessionTokens();
    return reply;
}

void replyAccount(const RefPtr<MessageWriter>& writer, const ZTL::UserAccount& account) {
    writer->addToMessage(withoutTokens(account));
}

// Used once the handler has returned 0: the status can then no longer be a return value and has to
// be set on the writer.
void replyError(const RefPtr<MessageWriter>& writer, int16_t status) {
    writer->setError(status);
}

// The machine user of a lookup action: an unreadable content looks up the empty name.
std::string lookupMachineUser(const RefPtr<ServerRequest>& request) {
    json::Object content;
    if (!request->getJsonContent(content)) {
        return std::string();
    }
    // Readable content takes the strict path: an empty object reaches machineUserOf and ends as a
    // 400.
    return machineUserOf(content, *request);
}

int16_t handleGet(const RefPtr<ServerRequest>& request) {
    const RefPtr<MessageWriter> writer = request->getMessageWriter();
    // Without a writer there is nothing to reply on, so no work is started. The other handlers do
    // the same.
    if (!writer) {
        return 0;
    }
    // guarded runs this lambda before it returns, so capturing by reference is fine here. The job
    // inside outlives the handler and therefore copies the writer and the name.
    return guarded(nullptr, [&] {
        const std::string machineUser = lookupMachineUser(request);
        JobManager::getInstance().submitJob(
            makeLambdaJob([writer, machineUser]() {
                // The guarded call around the submit is over when the job runs and catches nothing
                // thrown here, so the job turns exceptions into a logged 500 itself. A machine
                // user without an account is an ordinary outcome and answers 404.
                try {
                    TesselUserAccount account;
                    if (UserController::getInstance().findAccountForMachineUser(machineUser,
                                                                                account)) {
                        replyAccount(writer, account);
                    } else {
                        replyError(writer, UserAccountResource::kNotFound);
                    }
                } catch (const std::exception& error) {
                    logTo(UserLog(), kLogError, error.what());
                    replyError(writer, UserAccountResource::kInternalError);
                }
                return eJobSuccess;
            }),
            kAccountsDatabasePool, kAccountsDatabaseStrand, 0);
    });
}

// Submits no job of its own: refreshAccount hands back a promise, and the reply is written when
// that settles. Only failed input checks use the log prefix; a rejected refresh is reported to the
// client alone.
int16_t handleRefresh(const RefPtr<ServerRequest>& request) {
    const RefPtr<MessageWriter> writer = request->getMessageWriter();
    if (!writer) {
        return 0;
    }
    return guarded(kRefreshFailedPrefix, [&] {
        const std::string machineUser = lookupMachineUser(request);
        ZTL::RefreshUserAccountOptions options;
        options.failWhenSkipped = true;
        RefPtr<Promise<TesselUserAccount>> refreshed =
            UserController::getInstance().refreshAccount(machineUser, options);
        refreshed->then([writer](const TesselUserAccount& account) { replyAccount(writer, account); });
        // The reason goes with the 404 so that the client can say why (no account, identity
        // service unreachable, ...); it holds no secret.
        refreshed->failure([writer](const PromiseError& error) {
            replyError(writer, UserAccountResource::kNotFound);
            writer->addToMessage(error.message);
        });
    });
}

// Serves both logout routes; the flag only selects the controller call. Success answers an object
// whose "machineUser" is the name the promise delivers, and failure answers 500 with the reason.
int16_t handleLogout(const RefPtr<ServerRequest>& request, bool legacy) {
    const RefPtr<MessageWriter> writer = request->getMessageWriter();
    if (!writer) {
        return 0;
    }
    return guarded(nullptr, [&] {
        const std::string machineUser = lookupMachineUser(request);
        UserController& controller = UserController::getInstance();
        RefPtr<Promise<std::string>> signedOut =
            legacy ? controller.legacyLogout(machineUser) : controller.logout(machineUser);
        signedOut->then([writer](const std::string& removed) {
            writer->addToMessage(_JSON_BUILDER().string("machineUser", removed));
        });
        // The reason (no account for the user, ...) goes with the failure, as for a refresh.
        signedOut->failure([writer](const PromiseError& error) {
            replyError(writer, UserAccountResource::kInternalError);
            writer->addToMessage(error.message);
        });
    });
}

// The checks run in the order session, content, credentials, machine user, and the first to fail
// decides the status. Credentials that cannot be read thus answer 400 even when the name would
// have been refused with 403.
int16_t handleO2Login(const RefPtr<ServerRequest>& request) {
    const RefPtr<MessageWriter> writer = request->getMessageWriter();
    if (!writer) {
        return 0;
    }
    return guarded(kLoginFailedPrefix, [&] {
        const json::Object content = signInContent(request);
        OAuth2LoginCredentials credentials;
        if (!credentials.initWithJsonObject(content)) {
            throw CheckFailed("Invalid credentials payload");
        }
        const std::string machineUser = machineUserOf(content, *request);
        const int64_t requestId = eventStreamRequestIdOf(content);
        RefPtr<Promise<TesselUserAccount>> signedIn =
            UserController::getInstance().loginUser(credentials, machineUser, requestId);
        signedIn->then([writer](const TesselUserAccount& account) { replyAccount(writer, account); });
        // The reason is left out here, unlike for a refresh or a password sign-in: the client gets
        // a bare 404.
        signedIn->failure(
            [writer](const PromiseError&) { replyError(writer, UserAccountResource::kNotFound); });
    });
}

// What a sign-in by user name and password names, read in the order of its checks.
struct PasswordSignIn {
    std::string machineUser;
    std::string username;
    std::string password;
    int64_t requestId = 0;
};

// Throws CheckFailed at the first failing check, so it must be called inside guarded. A request
// lacking both user name and password is reported for the user name only. Both password handlers
// read their input here and so accept the same payload.
PasswordSignIn readPasswordSignIn(const RefPtr<ServerRequest>& request) {
    const json::Object content = signInContent(request);
    PasswordSignIn signIn;
    signIn.machineUser = machineUserOf(content, *request);
    signIn.username = requiredText(content, "username", "Required username value not provided.");
    signIn.password = requiredText(content, "password", "Required password value not provided.");
    signIn.requestId = eventStreamRequestIdOf(content);
    return signIn;
}

int16_t handlePasswordLogin(const RefPtr<ServerRequest>& request) {
    const RefPtr<MessageWriter> writer = request->getMessageWriter();
    if (!writer) {
        return 0;
    }
    return guarded(kLoginFailedPrefix, [&] {
        const PasswordSignIn signIn = readPasswordSignIn(request);
        // This job names no pool or strand, unlike the database jobs, so the call does not itself
        // occupy the strand on which account lookups wait.
        JobManager::getInstance().submitJob(
            makeLambdaJob([writer, signIn]() {
                RefPtr<Promise<TesselUserAccount>> signedIn =
                    UserController::getInstance().loginUserWithPasswordGrant(
                        signIn.username, signIn.password, signIn.machineUser, signIn.requestId);
                signedIn->then(
                    [writer](const TesselUserAccount& account) { replyAccount(writer, account); });
                signedIn->failure([writer](const PromiseError& error) {
                    // A refused sign-in answers 400 with the reason under "msg", where the refresh
                    // sends its reason as plain text with a 404.
                    replyError(writer, UserAccountResource::kBadRequest);
                    writer->addToMessage(_JSON_BUILDER().string("msg", error.message));
                });
                return eJobSuccess;
            }),
            0);
    });
}

int16_t handleLegacyLogin(const RefPtr<ServerRequest>& request) {
    const RefPtr<MessageWriter> writer = request->getMessageWriter();
    if (!writer) {
        return 0;
    }
    return guarded(kLoginFailedPrefix, [&] {
        const PasswordSignIn signIn = readPasswordSignIn(request);
        JobManager::getInstance().submitJob(
            makeLambdaJob([writer, signIn]() {
                // Signing in at the legacy store belongs to the extended controller type, hence
                // the cast. The writer is handed to addTarnbyAccount, and this handler writes no
                // reply of its own.
                auto* legacy = dynamic_cast<UserControllerLegacyExtended*>(
                    &UserController::getInstance());
                if (legacy != nullptr) {
                    legacy->addTarnbyAccount({signIn.username, signIn.password},
                                             signIn.machineUser, signIn.requestId, writer);
                }
                return eJobSuccess;
            }),
            kAccountsDatabasePool, kAccountsDatabaseStrand, 0);
    });
}

int16_t handleOptIn(const RefPtr<ServerRequest>& request) {
    json::Object content;
    if (!request->getJsonContent(content)) {
        return 0;  // an empty reply
    }
    const RefPtr<MessageWriter> writer = request->getMessageWriter();
    if (!writer) {
        return 0;
    }
    // The query is copied under the lock and called later without it. A slow query, or one that
    // calls setOptOutQuery itself, therefore cannot block on this mutex, and replacing the query
    // does not affect a request already under way.
    UserAccountResource::OptOutQuery query;
    {
        ScopedLock lock(optOutSource().mutex);
        query = optOutSource().query;
    }
    return guarded(nullptr, [&] {
        const std::string machineUser = machineUserOf(content, *request);
        // The product database is used on its strand only.
        JobManager::getInstance().submitJob(
            makeLambdaJob([writer, machineUser, query]() {
                try {
                    TesselUserAccount account;
                    // The account is looked up before the query is tested, so an unknown user gets
                    // 404 even when no query is set.
                    if (!UserController::getInstance().findAccountForMachineUser(machineUser,
                                                                                 account)) {
                        replyError(writer, UserAccountResource::kNotFound);
                        return eJobSuccess;
                    }
                    if (!query) {
                        // A service built without analytics cannot tell the user's choices.
                        logTo(UserLog(), kLogError, kNoOptOutQuery);
                        replyError(writer, UserAccountResource::kInternalError);
                        return eJobSuccess;
                    }
                    query(account)->then([writer](const UserAccountResource::OptOut& state) {
                        // The state says what was refused and the reply says what was agreed, so
                        // both values are inverted. The defaults of OptOut, 0 and 1, become
                        // "analyticsOptIn" true and "userTrialCommConsent" false.
                        writer->addToMessage(_JSON_BUILDER()
                                                 .boolean("analyticsOptIn", state.optedOut == 0)
                                                 .boolean("userTrialCommConsent",
                                                          state.commOptedOut == 0));
                    });
                } catch (const std::exception& error) {
                    logTo(UserLog(), kLogError, error.what());
                    replyError(writer, UserAccountResource::kInternalError);
                }
                return eJobSuccess;
            }),
            kAccountsDatabasePool, kAccountsDatabaseStrand, 0);
    });
}

// Fills only the POST handler; the other two stay empty.
RefPtr<ServerResourceHandlerBase> postPart(const char* name, BasicServerHandlerPart::Handler post) {
    return RefPtr<ServerResourceHandlerBase>(new BasicServerHandlerPart(
        name, BasicServerHandlerPart::Handler(), BasicServerHandlerPart::Handler(),
        std::move(post)));
}

}  // namespace

// Takes effect for requests that copy the query afterwards; those holding the old copy finish with
// it.
void UserAccountResource::setOptOutQuery(OptOutQuery query) {
    ScopedLock lock(optOutSource().mutex);
    optOutSource().query = std::move(query);
}

// Calls the copied query outside the lock, as "optin" does. Callers must test the returned promise
// for null before chaining on it.
RefPtr<Promise<UserAccountResource::OptOut>> UserAccountResource::queryOptOut(
    const ZTL::UserAccount& account) {
    OptOutQuery query;
    {
        ScopedLock lock(optOutSource().mutex);
        query = optOutSource().query;
    }
    return query ? query(account) : RefPtr<Promise<OptOut>>();
}

UserAccountResource::UserAccountResource() {
    addHandler(postPart(ServicePaths::Tessel::UserAccount::kGet, handleGet));
    addHandler(postPart(ServicePaths::Tessel::UserAccount::kRefresh, handleRefresh));
    // The handler type passes only the request, so a lambda supplies the legacy flag for each of
    // the two logout routes.
    addHandler(postPart(ServicePaths::Tessel::UserAccount::kLogout,
                        [](const RefPtr<ServerRequest>& r) { return handleLogout(r, false); }));
    addHandler(postPart(ServicePaths::Tessel::UserAccount::kLogoutLegacy,
                        [](const RefPtr<ServerRequest>& r) { return handleLogout(r, true); }));
    addHandler(postPart(ServicePaths::Tessel::UserAccount::kO2Login, handleO2Login));
    // The names are easily confused: kLogin goes to the legacy store, while kPasswordLogin runs
    // the password grant.
    addHandler(postPart(ServicePaths::Tessel::UserAccount::kLogin, handleLegacyLogin));
    addHandler(postPart(ServicePaths::Tessel::UserAccount::kPasswordLogin, handlePasswordLogin));
    addHandler(postPart(ServicePaths::Tessel::UserAccount::kOptIn, handleOptIn));
}

}  // namespace ZT
