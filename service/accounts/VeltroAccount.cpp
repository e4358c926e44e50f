/*
 * Runs identity-service requests for an account and keeps its OAuth2 tokens current in the token
 * cache and in the database. A query carries an authoriser that fetches credentials through
 * provideCredentials and reports refreshes to onRefresh, which saves the new tokens or removes an
 * account whose grant has ended. Queries run as pool jobs, on a common strand while a refresh may
 * be near; rows are read and written on the database strand. Closures hold copies of the account,
 * so each write first checks that the row still belongs to it. The shared OAuth2 configuration
 * must be set before an account object is made.
 */
#include "service/accounts/VeltroAccount.h"

#include <stdexcept>

#include "foundation/InterfaceStore.h"
#include "foundation/JobManager.h"
#include "foundation/Mutex.h"
#include "foundation/TaskClock.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "messaging/HttpResponse.h"
#include "messaging/IHttpRequest.h"
#include "model/DateTime.h"
#include "service/accounts/AccountFacade.h"
#include "service/accounts/AccountsLog.h"
#include "service/accounts/Agreements.h"
#include "service/accounts/DatabaseStrand.h"
#include "service/accounts/IdentityEndpoint.h"
#include "service/accounts/OAuth2TokenCache.h"
#include "service/accounts/QuillonUserInfo.h"
#include "service/accounts/UserAgreementIO.h"
#include "service/database/Database.h"
#include "service/database/DbReader.h"
#include "service/database/DbWriter.h"
#include "service/host/OAuth2RequestAuth.h"

namespace ZTL {

using ZT::HttpResponse;
using ZT::OAuth2Credentials;
using ZT::Promise;
using ZT::PromiseError;

namespace {

constexpr int64_t kOkStatus = 200;
constexpr int64_t kUnauthorizedStatus = 401;
constexpr int64_t kForbiddenStatus = 403;
constexpr int64_t kTimeoutStatus = 408;
// These codes go into PromiseError::code when refresh() fails for a reason other than 401 or 403,
// which pass on their HTTP status instead.
constexpr int32_t kAccountOtherStatusCode = 2;
constexpr int32_t kUnreadableProfileCode = 4;
constexpr int32_t kAccountOfflineCode = 5;

struct SharedConfig {
    ZT::Mutex mutex{true};
    ZT::OAuth2config config;
};

// Created on first use, which C++ makes thread-safe, and never destroyed, so a thread still
// running at process exit can lock the mutex.
SharedConfig& sharedConfig() {
    static SharedConfig* shared = new SharedConfig();  // lives with the process
    return *shared;
}

PromiseError keyedError(const char* key, const std::string& message, int32_t code) {
    PromiseError error(message);
    error.key = key;
    error.code = code;
    return error;
}

// Expiry checks and sync times in this code take the time from here, so they agree with the task
// clock.
int64_t accountNow() {
    return ZT::TaskClock::current()->nowSeconds();
}

// The row is still the account a closure captured: the same row, or the same identity-service
// user before the account had a row.
bool isSameAccount(const UserAccount& captured, const UserAccount& row) {
    // With an id, the id alone decides: captured row 7 does not match a new row 9, even for the
    // same identity-service user. Without one the cid decides, and an empty cid matches nothing,
    // or two accounts with unknown profiles would pass for the same.
    if (captured.HasDatabaseID()) {
        return row.GetDatabaseID() == captured.GetDatabaseID();
    }
    return !captured.cid.empty() && row.cid == captured.cid;
}

bool hasAllTokens(const UserAccount& account) {
    return !account.serverToken.empty() && !account.refreshToken.empty() &&
           !account.serverTokenExpiration.empty();
}

// The account's tokens; false when its expiry is not a date.
bool credentialsOf(const UserAccount& account, OAuth2Credentials& credentials) {
    int64_t expiry = 0;
    if (!DateTime::TryISO8601StringToEpochTime(account.serverTokenExpiration, expiry)) {
        return false;
    }
    // Starts from a fresh object, so nothing the caller's variable held before survives in the
    // fields not set below.
    credentials = OAuth2Credentials();
    credentials.access_token = account.serverToken;
    credentials.refresh_token = account.refreshToken;
    credentials.expiry = expiry;
    return true;
}

// Drops the cached tokens before the row, because provideCredentials looks in the cache first and
// would go on handing them out while the removal is under way. The removal itself finishes later.
void removeAccount(const UserAccount& captured, const std::string& why) {
    ZT::logTo(ZT::QvsubLog(), ZT::kLogError, why);
    OAuth2TokenCache::getInstance().removeFor(captured);
    AccountFacade::GetSharedInstance().RemoveUser(captured)->then([](const std::string& name) {
        ZT::logTo(ZT::QvsubLog(), ZT::kLogInfo, "Removed expired credentials for '" + name + "'");
    });
}

// Reads the machine user's row on the database strand for an account that has one.
void provideFromDatabase(const UserAccount& captured,
                         const RefPtr<Promise<OAuth2Credentials>>& result) {
    Database::GetSharedInstance().RunJob([captured, result]() {
        try {
            ZT::AssertOnDatabaseStrand();
            UserAccount row;
            const bool found = DbReader::GetUserAccountForMachineUser(
                captured.machineUser, row, Database::GetSharedInstance());
            // The machine user may have signed in again since the capture. A row with another id
            // holds someone else's tokens for this request, so it counts as not found.
            if (!found || row.GetDatabaseID() != captured.GetDatabaseID()) {
                result->reject("could not find user");
                return ZT::eJobSuccess;
            }
            OAuth2Credentials credentials;
            // A row with a missing token or an unparsable expiry can never authorise a request, so
            // the account is removed. The result is rejected after the removal has ended, with the
            // same message whether or not it worked.
            if (!hasAllTokens(row) || !credentialsOf(row, credentials)) {
                ZT::logTo(ZT::QvsubLog(), ZT::kLogCritical,
                          "Corrupted Tokens in database, remove user ' " + row.machineUser + "'");
                auto removal = AccountFacade::GetSharedInstance().RemoveUser(row);
                removal->then([result](const std::string&) { result->reject("no credentials"); });
                removal->failure([result](const PromiseError&) {
                    ZT::logTo(ZT::QvsubLog(), ZT::kLogCritical, "Removing user impossible");
                    result->reject("no credentials");
                });
                return ZT::eJobSuccess;
            }
            ZT::logTo(ZT::QvsubLog(), ZT::kLogInfo,
                      "Update Tokens cache for user: " + row.machineUser);
            // The next request finds the tokens in the cache and needs no database job.
            OAuth2TokenCache::getInstance().storeFor(row, credentials);
            result->resolve(credentials);
        } catch (const std::exception& error) {
            result->reject(error.what());
        }
        return ZT::eJobSuccess;
    });
}

// Tries three sources in order: the cache, which has the newest tokens; the database row, for an
// account with an id; and the captured tokens, for a sign-in under way. An account with an id
// never falls back to its captured tokens, as a refresh may have replaced them since.
RefPtr<Promise<OAuth2Credentials>> provideCredentials(const UserAccount& captured) {
    RefPtr<Promise<OAuth2Credentials>> result(new Promise<OAuth2Credentials>());
    if (captured.machineUser.empty()) {
        result->reject("empty user name");
        return result;
    }
    OAuth2Credentials cached;
    if (OAuth2TokenCache::getInstance().findFor(captured, cached)) {
        result->resolve(cached);  // even when expired: the authoriser refreshes it
        return result;
    }
    if (captured.HasDatabaseID()) {
        provideFromDatabase(captured, result);
        return result;
    }
    // Not stored yet: a sign-in, whose tokens are its own, whatever row the user has now.
    OAuth2Credentials credentials;
    if (!hasAllTokens(captured) || !credentialsOf(captured, credentials)) {
        result->reject("could not find user");
        return result;
    }
    ZT::logTo(ZT::QvsubLog(), ZT::kLogInfo, "Login: " + captured.machineUser);
    // Cached even though there is no row: if the tokens are refreshed before the account is
    // stored, the cache is where the store finds the new ones.
    OAuth2TokenCache::getInstance().storeFor(captured, credentials);
    result->resolve(credentials);
    return result;
}

// Handles the outcome of a token refresh. New usable tokens are cached and stored; new but
// unusable ones remove the account, and so does a refusal with invalid_grant. Other failures, such
// as a lost connection or a server error, are just logged, so a passing fault does not sign the
// user out.
void onRefresh(const UserAccount& captured, const OAuth2Credentials& received, bool refreshed,
               bool refreshRejected, const HttpResponse* response) {
    OAuth2Credentials credentials = received;
    if (refreshed && credentials.refresh_token.empty()) {
        // OAuth2 lets a server keep the refresh token as it is: keep the one held.
        OAuth2Credentials held;
        // The cache comes before the captured account, whose refresh token may date from before an
        // earlier refresh.
        credentials.refresh_token = OAuth2TokenCache::getInstance().findFor(captured, held)
                                        ? held.refresh_token
                                        : captured.refreshToken;
    }
    // The comparison is strict: at time 1000 a token that expires at 1000 is already invalid.
    const bool valid = !credentials.access_token.empty() && !credentials.refresh_token.empty() &&
                       accountNow() < credentials.expiry;
    if (refreshed && valid) {
        // The cache is written first, so other requests get the new tokens while the database job
        // still waits. For an account not stored yet, the job writes no row and the cache is the
        // one place that keeps them.
        OAuth2TokenCache::getInstance().storeFor(captured, credentials);
        VeltroAccount(captured)
            .storeUpdatedCredentialsForAccount(credentials)
            ->then([](const UserAccount& stored) {
                ZT::logTo(ZT::QvsubLog(), ZT::kLogInfo,
                          "Refreshed expired credentials for '" + stored.machineUser + "'");
            });
        return;
    }
    if (refreshed) {
        removeAccount(captured, "Refresh token received but invalid");
        return;
    }
    // The status alone is not enough to give up an account; the body must name the grant as
    // invalid too.
    if (response != nullptr && refreshRejected &&
        VeltroAccount::isInvalidGrantError(response->statusCode, response->body)) {
        removeAccount(captured, "The access/refresh token is no longer valid");
        return;
    }
    ZT::logTo(ZT::QvsubLog(), ZT::kLogError,
              "There was trouble updating the refresh/access tokens");
    if (response != nullptr) {
        ZT::logTo(ZT::QvsubLog(), ZT::kLogError,
                  "Error code: " + std::to_string(response->statusCode));
        ZT::logTo(ZT::QvsubLog(), ZT::kLogError, "Error body: " + response->body);
    }
}

}  // namespace

// Throws when no token URL has been configured, so setSharedOAuth2Config must run before the first
// account object is made, and code that builds one must expect the exception.
VeltroAccount::VeltroAccount(const UserAccount& account) : UserAccount(account) {
    if (sharedOAuth2Config().tokenUrl.empty()) {
        throw std::runtime_error("missing oauth2 info");
    }
}

// Returns a copy taken under the lock, so callers can read it at leisure while another thread sets
// a new one.
ZT::OAuth2config VeltroAccount::sharedOAuth2Config() {
    SharedConfig& shared = sharedConfig();
    ZT::ScopedLock lock(shared.mutex);
    return shared.config;
}

void VeltroAccount::setSharedOAuth2Config(const ZT::OAuth2config& config) {
    SharedConfig& shared = sharedConfig();
    ZT::ScopedLock lock(shared.mutex);
    shared.config = config;
}

std::string VeltroAccount::identityServiceUrl() {
    return sharedOAuth2Config().identityApiUrl;
}

// Status 400 with {"error":"invalid_grant"} is true; the same body with 401, a body that is not a
// JSON object, or an "error" that is not a string is false. The code is searched for within the
// text, so extra words around it do not matter.
bool VeltroAccount::isInvalidGrantError(int64_t status, const std::string& body) {
    if (status != 400) {
        return false;
    }
    json::Object object;
    if (!ZT::ParseJsonObject(body, object)) {
        return false;
    }
    std::string error;
    return GetJsonType<json::String, std::string>("error", error, object) &&
           error.find("invalid_grant") != std::string::npos;
}

// Both callbacks get their own copy of the account, since the request may run after this object is
// gone. The first supplies credentials and the second is told how a refresh went.
RefPtr<ZT::HttpRequestAuth> VeltroAccount::getOauth2Authorizer() const {
    const UserAccount forProvider(*this);
    const UserAccount forObserver(*this);
    return RefPtr<ZT::HttpRequestAuth>(new ZT::OAuth2RequestAuth(
        sharedOAuth2Config(), [forProvider]() { return provideCredentials(forProvider); },
        [forObserver](const OAuth2Credentials& credentials, bool refreshed, bool rejected, void*,
                      const HttpResponse* response) {
            onRefresh(forObserver, credentials, refreshed, rejected, response);
        }));
}

// Picks where a query runs. A cached token that outlasts the threshold needs no refresh soon, so
// the query may run beside others. Otherwise queries queue on one strand: the first refreshes the
// token, and those behind it find the new one in the cache instead of spending the same refresh
// token again. An expiry of exactly now plus the threshold still goes to the strand.
std::string VeltroAccount::queryStrand() const {
    OAuth2Credentials cached;
    if (OAuth2TokenCache::getInstance().findFor(*this, cached) &&
        cached.expiry > accountNow() + kStrandThresholdSeconds) {
        return ZT::kNoStrandName;
    }
    return kQueryStrand;
}

// Sends a request without a body on a pool thread, with this account's authoriser attached. HTTP
// error statuses resolve the promise like any other reply, so callers must check statusCode.
RefPtr<Promise<HttpResponse>> VeltroAccount::protectedQuillonQuery(
    const std::string& url, const std::string& method) const {
    ZT::HttpRequestParams params(url, method);
    params.contentType.clear();
    params.authProvider = getOauth2Authorizer();
    RefPtr<Promise<HttpResponse>> result(new Promise<HttpResponse>());
    RefPtr<ZT::Job> job = ZT::makeLambdaJob([params, result]() {
        try {
            RefPtr<Promise<HttpResponse>> response =
                ZT::GetInterface<ZT::IHttpRequest>().Query(params);
            response->then([result](const HttpResponse& reply) { result->resolve(reply); });
            response->forwardFailure(result);
        } catch (const std::exception& error) {
            result->reject(error.what());
        }
        // The job holds its thread, and its strand, until the request (and any token refresh
        // in it) is over.
        result->wait();
        return ZT::eJobSuccess;
    });
    // A refused job never runs and so could not settle the result; without this rejection the
    // caller would wait for ever. The strand is chosen now, at submission, from the tokens cached
    // at this moment.
    if (!ZT::JobManager::getInstance().submitJob(job, kQueryPool, queryStrand(), 0)) {
        result->reject("identity-service request refused: the job system is shutting down");
    }
    return result;
}

// Writes refreshed tokens to the account's row. The row is read anew within the database job,
// because the account may have been removed, replaced or changed since it was captured.
RefPtr<Promise<UserAccount>> VeltroAccount::storeUpdatedCredentialsForAccount(
    const OAuth2Credentials& credentials) const {
    RefPtr<Promise<UserAccount>> result(new Promise<UserAccount>());
    const UserAccount account(*this);
    Database::GetSharedInstance().RunJob([account, credentials, result]() {
        try {
            ZT::AssertOnDatabaseStrand();
            Database& db = Database::GetSharedInstance();
            UserAccount row;
            const bool found = DbReader::GetUserAccountForMachineUser(account.machineUser, row, db);
            if (!found || !isSameAccount(account, row)) {
                if (!account.HasDatabaseID()) {
                    // A sign-in not stored yet: the store takes the tokens from the cache.
                    ZT::logTo(ZT::QvsubLog(), ZT::kLogInfo,
                              "Refreshed tokens of '" + account.machineUser +
                                  "' are kept until the account is stored");
                    result->reject("account not stored yet");
                    return ZT::eJobSuccess;
                }
                ZT::logTo(ZT::QvsubLog(), ZT::kLogWarning,
                          "Dropping refreshed tokens of '" + account.machineUser +
                              "': the account was removed or replaced meanwhile");
                // The cached tokens go too, as no stored account stands behind them any more.
                OAuth2TokenCache::getInstance().removeFor(account);
                result->reject("account not found");
                return ZT::eJobSuccess;
            }
            // Just the token fields are replaced; the others keep what was read a moment ago, so a
            // profile update made meanwhile is not undone.
            row.refreshToken = credentials.refresh_token;
            row.serverToken = credentials.access_token;
            row.serverTokenExpiration = DateTime(credentials.expiry).GetISO8601String();
            if (!DbWriter::Update(row, db)) {
                // Caught just below, so a failed write and a database exception are logged and
                // rejected in the same way.
                throw std::runtime_error("db update failed: " + db.GetLastErrorMessage());
            }
            result->resolve(row);
        } catch (const std::exception& error) {
            ZT::logTo(ZT::QvsubLog(), ZT::kLogCritical,
                      "Error persisting account tokens for: " + account.machineUser);
            ZT::logTo(ZT::QvsubLog(), ZT::kLogError, error.what());
            result->reject(std::string("Credential update failed in db: ") + error.what());
        }
        return ZT::eJobSuccess;
    });
    return result;
}

// Makes the next query of a stored account read its tokens from the database row again.
void VeltroAccount::removeCachedTokens() const {
    OAuth2TokenCache::getInstance().removeFor(*this);
}

// Fetches the profile and writes it to the stored row. The query may refresh the tokens on its
// way. Failures of the reply are sorted by key and code, so the caller can tell expired
// credentials from being offline or from an unusable answer.
RefPtr<Promise<UserAccount>> VeltroAccount::refresh() const {
    RefPtr<Promise<UserAccount>> result(new Promise<UserAccount>());
    const UserAccount account(*this);
    RefPtr<Promise<HttpResponse>> query =
        protectedQuillonQuery(ZT::IdentityBaseUrl() + kProfilePath, "get");
    query->forwardFailure(result);
    query->then([account, result](const HttpResponse& response) {
        // Has a key of its own, because a new sign-in may be needed here, whereas the failures
        // below may pass by themselves.
        if (response.statusCode == kUnauthorizedStatus || response.statusCode == kForbiddenStatus) {
            result->reject(keyedError(kExpiredCredentialsKey, "Not Authorized",
                                      static_cast<int32_t>(response.statusCode)));
            return;
        }
        if (response.statusCode == kTimeoutStatus || response.offline) {
            result->reject(
                keyedError(kQueryForUserKey, "No internet connection", kAccountOfflineCode));
            return;
        }
        if (response.statusCode != kOkStatus) {
            result->reject(keyedError(kQueryForUserKey, ZT::FailedQueryText(response),
                                      kAccountOtherStatusCode));
            return;
        }
        ZT::QuillonUserInfo profile;
        // Anything but a full profile ends here, before the database job, so a bad reply cannot
        // blank the stored name and email.
        if (ZT::QuillonUserInfo::readReply(response.body, profile) !=
            ZT::QuillonUserInfo::Reply::Profile) {
            result->reject(
                keyedError(kQueryForUserKey, "unreadable user data reply", kUnreadableProfileCode));
            return;
        }
        // The row is read again: tokens refreshed during the request stay as they are now.
        Database::GetSharedInstance().RunJob([account, profile, result]() {
            try {
                ZT::AssertOnDatabaseStrand();
                Database& db = Database::GetSharedInstance();
                UserAccount row;
                // The id check keeps this profile out of a row that a new sign-in of the same
                // machine user has created meanwhile.
                if (!DbReader::GetUserAccountForMachineUser(account.machineUser, row, db) ||
                    row.GetDatabaseID() != account.GetDatabaseID()) {
                    result->reject("account not found");
                    return ZT::eJobSuccess;
                }
                row.email = profile.email;
                row.fullname = profile.fullName();
                row.cid = profile.id;
                // Set together with the profile fields, so it tells when a profile was last
                // received and not when one was last asked for.
                row.lastServerSync = DateTime(accountNow()).GetISO8601String();
                if (!DbWriter::Update(row, db)) {
                    // The database's words (a full disk, ...) tell the client why.
                    result->reject("db update failed: " + db.GetLastErrorMessage());
                    return ZT::eJobSuccess;
                }
                result->resolve(row);
            } catch (const std::exception& error) {
                result->reject(error.what());
            }
            return ZT::eJobSuccess;
        });
    });
    return result;
}

// Fetches the user's agreements and stores them before answering. The caller gets the list the
// store returns, and a failure of either step rejects the result.
RefPtr<Promise<std::vector<UserAgreement>>> VeltroAccount::refreshUserAgreements() const {
    RefPtr<Promise<std::vector<UserAgreement>>> result(new Promise<std::vector<UserAgreement>>());
    const UserAccount account(*this);
    RefPtr<Promise<std::vector<UserAgreement>>> query =
        Quillon::Agreements::queryUserAgreements(*this);
    query->forwardFailure(result);
    query->then([account, result](const std::vector<UserAgreement>& agreements) {
        auto stored = UserAgreementIO(Database::GetSharedInstance())
                          .storeAgreementsForUser(account, agreements);
        stored->forwardFailure(result);
        stored->then([result](const std::vector<UserAgreement>& list) {
            ZT::logTo(ZT::QvsubLog(), ZT::kLogInfo, "synced user agreements");
            result->resolve(list);
        });
    });
    return result;
}

}  // namespace ZTL
