/*
 * Signs a machine user in with a user name and password that the legacy HTTP store checks. The
 * credentials go out in a POST, the answer becomes a TarnbyAccountValues, an earlier legacy
 * account is signed out, and the new one goes through storeAccount, which merges, writes and
 * refreshes it. Promises chain the steps, so the entry method can return before the outcome is
 * known and reports it through the optional writer. The order matters: refused credentials must
 * leave the stored account as it was.
 */
#include "foundation/Base64.h"
#include "foundation/InterfaceStore.h"
#include "foundation/MachineIDs.h"
#include "foundation/TaskClock.h"
#include "foundation/json/Serializable.h"
#include "messaging/HttpRequestParams.h"
#include "messaging/HttpResponse.h"
#include "messaging/IHttpRequest.h"
#include "messaging/MessageWriter.h"
#include "model/DateTime.h"
#include "model/Utils.h"
#include "service/accounts/AccountsLog.h"
#include "service/accounts/AccountsSettings.h"
#include "service/accounts/IdentityEndpoint.h"
#include "service/accounts/TarnbyV2_AuthenticateResponse.h"
#include "service/accounts/UserController.h"
#include "service/host/TesselEventStream.h"

namespace ZT {

namespace {

constexpr int16_t kBadRequest = 400;
constexpr const char* kLoginSucceededEvent = "zta.user.login.succeeded";
constexpr const char* kLegacyServer = "qa";

LoggingComponent* legacyLog() {
    return Logger::getSharedInstance()->getLoggingComponent("LegacyUser");
}

// A null writer is allowed: the sign-in then runs without a reply, and a failure shows only in the
// log.
void replyFailure(const RefPtr<MessageWriter>& writer, const std::string& text) {
    if (writer) {
        writer->setError(kBadRequest);
        writer->addToMessage(text);
    }
}

// The tokens are set twice, on the account itself and inside tarnby. When the account is merged
// into a stored identity-service account only tarnby is taken over, so the values have to be
// complete there.
TesselUserAccount legacyAccountFor(const std::string& machineUser,
                                   const ZTL::TarnbyAccountValues& values) {
    TesselUserAccount account;
    account.machineUser = machineUser;
    account.email = values.email;
    account.serverToken = values.serverToken;
    account.serverTokenExpiration = values.serverTokenExpiration;
    account.refreshToken = values.refreshToken;
    account.tarnby = values;
    return account;
}

}  // namespace

void UserControllerLegacyExtended::addTarnbyAccount(const TarnbyLoginInfo& info,
                                                    const std::string& machineUser,
                                                    const int64_t& eventStreamRequestId,
                                                    const RefPtr<MessageWriter>& writer) {
    logTo(legacyLog(), kLogInfo, "Attempting to log in a user with Tarnby Server");
    // Copied by value for the handlers below, which can run after the referenced id is gone.
    const int64_t requestId = eventStreamRequestId;
    RefPtr<Promise<ZTL::TarnbyAccountValues>> authenticated = authenticateUser(info);
    // When this handler replies, the success handler below does not run, so the database is not
    // touched.
    authenticated->failure([writer](const PromiseError& error) {
        logTo(legacyLog(), kLogError, "Error authenticating account: " + error.message);
        replyFailure(writer, error.message);
    });
    authenticated->then([this, machineUser, requestId, writer](
                            const ZTL::TarnbyAccountValues& values) {
        // Only now that the store accepted the credentials may an earlier legacy account go.
        RefPtr<Promise<std::string>> ready(new Promise<std::string>());
        // The look-up can find no account, an identity-service account or a legacy one. ready
        // joins these paths into one continuation: it resolves with a machine user on each of them
        // and is never rejected, which is why it has no failure handler.
        RefPtr<Promise<TesselUserAccount>> earlier = queryActiveUserAccount(machineUser);
        earlier->then([this, machineUser, ready](const TesselUserAccount& stored) {
            if (stored.IsVeltroBasedAccount()) {
                ready->resolve(machineUser);  // the legacy values attach to it
                return;
            }
            // Signing out removes the row, so the store step inserts a fresh one instead of
            // merging with the old legacy values. The new sign-in goes on even when the sign-out
            // failed.
            RefPtr<Promise<std::string>> signedOut = logout(machineUser);
            signedOut->then([ready](const std::string& name) { ready->resolve(name); });
            signedOut->failure(
                [machineUser, ready](const PromiseError&) { ready->resolve(machineUser); });
        });
        // The not-found rejection lands here, and so does a failed read; both count as no earlier
        // account.
        earlier->failure(
            [machineUser, ready](const PromiseError&) { ready->resolve(machineUser); });

        ready->then([this, values, requestId, writer](const std::string& signingIn) {
            RefPtr<Promise<TesselUserAccount>> stored =
                storeTarnbyAccount(legacyAccountFor(signingIn, values), requestId);
            // A failed refresh arrives here as well, since storeAccount rejects for it after the
            // row was written. A 400 reply therefore does not prove that nothing was stored.
            stored->failure([writer](const PromiseError& error) {
                logTo(legacyLog(), kLogError, "Error storing account: " + error.message);
                replyFailure(writer, error.message);
            });
            stored->then([writer](const TesselUserAccount& account) {
                if (writer) {
                    // The handler gets a const account, so the session tokens are stripped from a
                    // copy before it goes into the reply.
                    TesselUserAccount reply(account);
                    reply.StripSessionTokens();
                    writer->addToMessage(reply);
                }
            });
        });
    });
}

RefPtr<Promise<ZTL::TarnbyAccountValues>> UserControllerLegacyExtended::authenticateUser(
    const TarnbyLoginInfo& info) {
    RefPtr<Promise<ZTL::TarnbyAccountValues>> result(new Promise<ZTL::TarnbyAccountValues>());
    const AccountsSettings settings = AccountsSettings::get();
    const std::string token = CurrentEndpointConfig().authToken;
    // The presence of a token picks the host: without one the request goes to legacyStoreUrl and
    // carries no authorisation, with one it goes to legacyBetaStoreUrl and does.
    HttpRequestParams params(
        (token.empty() ? settings.legacyStoreUrl : settings.legacyBetaStoreUrl) + kLoginPath,
        "post");
    if (!token.empty()) {
        // Basic authorisation encodes "user:password"; here the user part is empty and the token
        // is the password. A token abc gives ":abc", which encodes to OmFiYw==.
        params.authorization = MakeAuth(std::string(), Base64::encode(":" + token));
    }
    params.userAgent = kLegacyUserAgent;
    params.contentType = "application/json";
    params.body = _JSON_BUILDER()
                      .string("username", info.username)
                      .string("password", info.password)
                      .string("machine_id", MachineIDs::QVGetUniqueOSIdentifier())
                      .string("machine_name", MachineIDs::QVGetMachineDisplayName())
                      .toJson();
    RefPtr<Promise<HttpResponse>> reply;
    // Query can throw instead of returning a promise; turning that into a rejection gives callers
    // a single failure path.
    try {
        reply = GetInterface<IHttpRequest>().Query(params);
    } catch (const std::exception& error) {
        result->reject(error.what());
        return result;
    }
    const std::string username = info.username;
    const std::string domain = settings.legacyDomain;
    reply->forwardFailure(result);
    reply->then([result, username, domain](const HttpResponse& response) {
        // 403 has to be tested first, because the next check takes every other status except 200:
        // a 404 and a 500 both give the text with the domain.
        if (response.statusCode == 403) {
            result->reject(kWrongPassword);
            return;
        }
        if (response.statusCode != 200) {
            result->reject("The provided Tarnby ID does not exist on " + domain);
            return;
        }
        TarnbyV2_AuthenticateResponse answer;
        if (!answer.initWithJson(response.body)) {
            result->reject("The Tarnby ID service gave an unreadable answer");
            return;
        }
        ZTL::TarnbyAccountValues values;
        // The user name as typed serves as the e-mail; it is not read from the answer.
        values.email = username;
        values.cid = answer.accountId;
        values.fullname = answer.accountFullName;
        values.serverToken = answer.accessToken;
        // Times are kept as ISO 8601 text: the expiry is converted from the answer, and
        // lastServerSync below is the TaskClock's current time.
        values.serverTokenExpiration = ZTL::DateTime(answer.expiresAt).GetISO8601String();
        values.refreshToken = answer.refreshToken;
        values.server = kLegacyServer;
        values.lastServerSync =
            ZTL::DateTime(TaskClock::current()->nowSeconds()).GetISO8601String();
        result->resolve(values);
    });
    return result;
}

RefPtr<Promise<TesselUserAccount>> UserControllerLegacyExtended::storeTarnbyAccount(
    const TesselUserAccount& account, const int64_t& eventStreamRequestId) {
    logTo(UserLog(), kLogInfo, "Store Tarnby Account");
    RefPtr<Promise<TesselUserAccount>> result(new Promise<TesselUserAccount>());
    const int64_t requestId = eventStreamRequestId;
    RefPtr<Promise<TesselUserAccount>> stored = storeAccount(account);
    stored->forwardFailure(result);
    stored->then([requestId, result](const TesselUserAccount& written) {
        if (requestId > 0) {
            long long flag = 0;
            // Taken from the refreshed account, not the one passed in. "1" gives true; "0", a
            // negative number or text that is not a number gives false.
            const bool subscriber =
                ZTL::Utils::TryStringToNumber(written.legacySubscriber, flag) && flag > 0;
            // Posted before result resolves, so the event precedes the reply that addTarnbyAccount
            // writes.
            TesselEventStream::getInstance().postEvent(kLoginSucceededEvent,
                                                       _JSON_BUILDER()
                                                           .string("accountType", "tarnby")
                                                           .boolean("is_legacy_subscriber",
                                                                    subscriber),
                                                       requestId);
        }
        result->resolve(written);
    });
    return result;
}

}  // namespace ZT
