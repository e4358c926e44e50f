/*
 * Signs a machine user in to the identity service, either with OAuth2 tokens already at hand or
 * with a user name and password that are first exchanged for such tokens. The password path posts
 * a form to the token URL, turns the reply into credentials and joins the token path. That path
 * asks the profile endpoint whose tokens they are, signs out an earlier identity-service account
 * of the same machine user, stores the new account and then announces it. The steps are chained by
 * promises, and the caller's promise settles at the end or at the first failure that stops the
 * chain.
 */
#include <limits>

#include "foundation/InterfaceStore.h"
#include "foundation/TaskClock.h"
#include "foundation/Url.h"
#include "foundation/json/Serializable.h"
#include "messaging/HttpRequestParams.h"
#include "messaging/HttpResponse.h"
#include "messaging/IHttpRequest.h"
#include "model/DateTime.h"
#include "model/QVErrorResponse.h"
#include "service/accounts/AccountsLog.h"
#include "service/accounts/AccountsSettings.h"
#include "service/accounts/IdentityEndpoint.h"
#include "service/accounts/OAuth2LoginCredentials.h"
#include "service/accounts/QuillonPasswordGrantResponse.h"
#include "service/accounts/QuillonUserInfo.h"
#include "service/accounts/UserController.h"
#include "service/accounts/VeltroAccount.h"
#include "service/host/TesselEventStream.h"

namespace ZT {

namespace {

constexpr const char* kSignInSucceededEvent = "zta.user.login.succeeded";
constexpr const char* kLoginEvent = "tessel.accounts.login";

// Returns what Url::encode writes to its out parameter, so that a form body can be put together in
// one expression.
std::string encoded(const std::string& text) {
    std::string out;
    Url::encode(text, out);
    return out;
}

// The account a sign-in hands to the store, before its profile is known.
ZTL::UserAccount signInAccount(const OAuth2LoginCredentials& credentials,
                               const std::string& machineUser) {
    // No database id is set here. VeltroAccount treats an account without one as not stored yet
    // and works with these tokens instead of looking for a row.
    ZTL::UserAccount account;
    account.machineUser = machineUser;
    account.serverToken = credentials.accessToken;
    account.refreshToken = credentials.refreshToken;
    account.server = credentials.serviceName;
    // The expiry is kept as ISO 8601 text; VeltroAccount parses it back to epoch seconds when it
    // needs credentials.
    account.serverTokenExpiration = ZTL::DateTime::EpochTimeToISO8601String(credentials.expiryTime);
    return account;
}

// Adds and stops at the int64_t limits, since signed overflow is undefined in C++. A sum can
// overflow only when both operands have the same sign, so the sign of b tells which limit was
// passed: max + 1 gives max, min + (-1) gives min.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

}  // namespace

// The arguments are references that may be gone when the replies arrive, so the callbacks work on
// copies. The earlier account is signed out and the new one stored only after the profile endpoint
// has answered 200 to the new tokens.
RefPtr<Promise<TesselUserAccount>> UserController::loginUser(
    const OAuth2LoginCredentials& credentials, const std::string& machineUser,
    const int64_t& eventStreamRequestId) {
    RefPtr<Promise<TesselUserAccount>> result(new Promise<TesselUserAccount>());
    const ZTL::UserAccount account = signInAccount(credentials, machineUser);
    const int64_t requestId = eventStreamRequestId;
    RefPtr<Promise<HttpResponse>> query;
    // The VeltroAccount constructor throws when no token URL is configured. The caller expects a
    // promise, so the exception becomes a rejection.
    try {
        query = ZTL::VeltroAccount(account).protectedQuillonQuery(
            IdentityBaseUrl() + ZTL::VeltroAccount::kProfilePath, "get");
    } catch (const std::exception& error) {
        result->reject(error.what());
        return result;
    }
    // A query that fails outright ends here. An HTTP error status still arrives as a response,
    // which is why the handler below checks it.
    query->forwardFailure(result);
    query->then([this, account, requestId, result](const HttpResponse& response) {
        if (response.statusCode != 200) {
            PromiseError error("rc: " + std::to_string(response.statusCode) +
                               " error occured querying  quillon: userinfo");
            // Lets the caller tell a 401 from a 500 without parsing the message.
            error.code = static_cast<int32_t>(response.statusCode);
            result->reject(error);
            return;
        }
        QuillonUserInfo profile;
        if (QuillonUserInfo::readReply(response.body, profile) ==
            QuillonUserInfo::Reply::Unreadable) {
            logTo(UserLog(), kLogError, "Could not deserialize user payload");
        }
        TesselUserAccount signedIn(account);
        signedIn.email = profile.email;
        signedIn.fullname = profile.fullName();
        signedIn.cid = profile.id;

        // An earlier identity-service account of the machine user is signed out first.
        RefPtr<Promise<TesselUserAccount>> ready(new Promise<TesselUserAccount>());
        // A failed lookup and a failed sign-out both let the new sign-in go on. ready is therefore
        // resolved on each path and never rejected, and needs no failure handler.
        RefPtr<Promise<TesselUserAccount>> earlier = queryActiveUserAccount(signedIn.machineUser);
        earlier->then([this, signedIn, ready](const TesselUserAccount& stored) {
            if (!stored.IsVeltroBasedAccount()) {
                ready->resolve(signedIn);
                return;
            }
            // logout sends its own event and notification, so listeners hear that the old account
            // has ended before they hear of the new one.
            RefPtr<Promise<std::string>> signedOut = logout(stored.machineUser);
            signedOut->then([signedIn, ready](const std::string&) { ready->resolve(signedIn); });
            signedOut->failure(
                [signedIn, ready](const PromiseError&) { ready->resolve(signedIn); });
        });
        earlier->failure([signedIn, ready](const PromiseError&) { ready->resolve(signedIn); });

        ready->then([this, requestId, result](const TesselUserAccount& toStore) {
            // The announcements wait for the store, so a listener that reacts to them can find the
            // account. A failed store rejects the caller's promise and announces nothing.
            RefPtr<Promise<TesselUserAccount>> stored = storeAccount(toStore);
            stored->forwardFailure(result);
            stored->then([this, requestId, result](const TesselUserAccount& account) {
                TesselEventStream& events = TesselEventStream::getInstance();
                events.postEvent(kSignInSucceededEvent,
                                 _JSON_BUILDER().string("accountType", "veltro"), requestId);
                events.broadcast(kLoginEvent, _JSON_BUILDER()
                                                  .string("machineUser", account.machineUser)
                                                  .string("email", account.email));
                notifyService(RefPtr<UserNotification>(new UserNotifications::Login(account)));
                result->resolve(account);
            });
        });
    });
    return result;
}

// username is the name known to the identity service; machineUser is the local user the account
// gets stored for.
RefPtr<Promise<TesselUserAccount>> UserController::loginUserWithPasswordGrant(
    const std::string& username, const std::string& password, const std::string& machineUser,
    const int64_t& eventStreamRequestId) {
    RefPtr<Promise<TesselUserAccount>> result(new Promise<TesselUserAccount>());
    const OAuth2config config = makeOAuth2Config();
    HttpRequestParams params(config.tokenUrl, "post");
    // The body is a form, so the values from outside are encoded: a bare "&" in a password would
    // end that field and start another.
    params.contentType = "application/x-www-form-urlencoded";
    // The scope keeps its literal "+" separators.
    params.body = "grant_type=password&username=" + encoded(username) +
                  "&password=" + encoded(password) + "&scope=" + kScope +
                  "&client_id=" + encoded(config.clientId) +
                  "&client_secret=" + encoded(config.clientSecret);
    RefPtr<Promise<HttpResponse>> reply;
    try {
        reply = GetInterface<IHttpRequest>().Query(params);
    } catch (const std::exception& error) {
        result->reject(error.what());
        return result;
    }
    const int64_t requestId = eventStreamRequestId;
    reply->forwardFailure(result);
    reply->then([this, machineUser, requestId, result](const HttpResponse& response) {
        if (response.statusCode != 200) {
            Plenora::QVErrorResponse error("user", "user.login-failed", "Could not log user in");
            error.context = response.body;
            // A query that got no answer says why (refused, too slow, ...).
            error.details = response.error;
            error.errorCode = response.statusCode;
            // The rejection carries the whole error as JSON text, and UserResource writes that
            // text to its client as it is.
            result->reject(error.toJson());
            return;
        }
        Plenora::QuillonPasswordGrantResponse tokens;
        if (!tokens.initWithJson(response.body)) {
            result->reject("Could not log user in: the token reply is not a JSON object");
            return;
        }
        OAuth2LoginCredentials credentials;
        credentials.accessToken = tokens.accessToken;
        credentials.refreshToken = tokens.refreshToken;
        // The reply gives a lifetime, the account needs a point in time: at 1700000000 a lifetime
        // of 3600 expires at 1700003600. Saturating keeps a huge lifetime from wrapping round to a
        // date in the past.
        credentials.expiryTime =
            saturatingAdd(TaskClock::current()->nowSeconds(), tokens.expiresIn);
        credentials.serviceName = AccountsSettings::get().passwordGrantServiceName;
        RefPtr<Promise<TesselUserAccount>> signedIn =
            loginUser(credentials, machineUser, requestId);
        signedIn->then([result](const TesselUserAccount& account) { result->resolve(account); });
        signedIn->forwardFailure(result);
    });
    return result;
}

}  // namespace ZT
