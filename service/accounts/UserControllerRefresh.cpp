/*
 * Brings stored accounts up to date with the identity service and decides what a failure means for
 * the sign-in. A refresh reads the machine user's row, passes it to AccountFacade and, on success,
 * announces the new account before it resolves. On failure, isInvalidAccountError picks between
 * two ends: keep the stored account, or remove it and reject. Refreshing all accounts runs this
 * same path once per listed account and joins the results.
 */
#include <list>
#include <vector>

#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"
#include "service/accounts/AccountFacade.h"
#include "service/accounts/AccountsLog.h"
#include "service/accounts/UserController.h"
#include "service/accounts/VeltroAccount.h"
#include "service/host/TesselEventStream.h"

namespace ZT {

namespace {

constexpr const char* kSynchronizedEvent = "tessel.accounts.synchronized";
constexpr const char* kSkippedEvent = "tessel.accounts.skipped";
constexpr const char* kRefreshErrorEvent = "tessel.accounts.refresh_error";
constexpr const char* kInvalidRefreshTokenKey = "oauth2.400.invalid-refresh-token";

SerializableJsonObject accountEvent(const ZTL::UserAccount& account) {
    SerializableJsonObject content;
    // The event carries the low 32 bits of the id, read as signed: 7 stays 7, while 3000000000
    // would appear as -1294967296.
    content.string("user", account.machineUser)
        .int32("acct_id", static_cast<int32_t>(static_cast<uint32_t>(account.GetDatabaseID())));
    return content;
}

}  // namespace

// A true result costs the user the sign-in, so the match is narrow. With the invalid-refresh-token
// key, code 500 is enough, but 400 also needs a context that isInvalidGrantError accepts; a 503
// with that key gives false and the account stays. The query-for-user key counts only with code 4.
bool UserController::isInvalidAccountError(const PromiseError& error) {
    if (error.key == ZTL::VeltroAccount::kExpiredCredentialsKey) {
        return true;
    }
    if (error.key == kInvalidRefreshTokenKey) {
        return error.code == 500 ||
               (error.code == 400 && ZTL::VeltroAccount::isInvalidGrantError(400, error.context));
    }
    return error.key == ZTL::VeltroAccount::kQueryForUserKey && error.code == 4;
}

RefPtr<Promise<TesselUserAccount>> UserController::refreshAccount(
    const std::string& machineUser, const ZTL::RefreshUserAccountOptions& options) {
    logTo(UserLog(), kLogDebug, "Refreshing user account");
    RefPtr<Promise<TesselUserAccount>> result(new Promise<TesselUserAccount>());
    RefPtr<Promise<TesselUserAccount>> query = queryActiveUserAccount(machineUser);
    // A machine user without an account ends here, with the not-found rejection and no event.
    query->forwardFailure(result);
    query->then([this, options, result](const TesselUserAccount& before) {
        RefPtr<Promise<ZTL::UserAccount>> refreshed =
            ZTL::AccountFacade::GetSharedInstance().RefreshUserAccountData(options, before);
        refreshed->then([this, result](const ZTL::UserAccount& after) {
            TesselEventStream::getInstance().broadcast(
                kSynchronizedEvent, _JSON_BUILDER().string("user", after.machineUser));
            notifyService(
                RefPtr<UserNotification>(new UserNotifications::Refreshed(after)));
            result->resolve(TesselUserAccount(after));
        });
        // before is the row as it was read. The handler keeps a copy because it is both the value
        // returned for a skipped refresh and the account to remove for an invalid one.
        refreshed->failure([this, options, result, before](const PromiseError& error) {
            logTo(UserLog(), kLogError,
                  "Can't refresh account: " + error.message + " with error code " +
                      std::to_string(error.code));
            if (!isInvalidAccountError(error)) {
                logTo(UserLog(), kLogWarning, "Skipped user account refresh");
                if (!options.suppressEvents) {
                    TesselEventStream::getInstance().broadcast(kSkippedEvent, accountEvent(before));
                }
                // This option changes only the promise; the account stays stored either way.
                // Without it, the resolved account alone does not show that the refresh was
                // skipped.
                if (options.failWhenSkipped) {
                    result->reject(error);
                    return;
                }
                result->resolve(before);
                return;
            }
            logTo(UserLog(), kLogWarning, "Logging user out since account is invalid.");
            if (!options.suppressEvents) {
                TesselEventStream::getInstance().broadcast(kRefreshErrorEvent,
                                                           accountEvent(before));
            }
            // Both outcomes of the removal reject with the refresh's error, so the caller learns
            // why the account was invalid; a failed removal is only logged.
            RefPtr<Promise<std::string>> removal = removeUserAccount(before);
            removal->then([result, error](const std::string&) { result->reject(error); });
            removal->failure([result, error](const PromiseError& removalError) {
                logTo(UserLog(), kLogError, "Error removing account: " + removalError.message);
                result->reject(error);
            });
        });
    });
    return result;
}

RefPtr<Promise<std::vector<TesselUserAccount>>> UserController::refreshAllAccounts() {
    using List = std::vector<TesselUserAccount>;
    RefPtr<Promise<List>> result(new Promise<List>());
    RefPtr<Promise<std::list<ZTL::UserAccount>>> all =
        ZTL::AccountFacade::GetSharedInstance().GetAllUserAccounts();
    all->forwardFailure(result);
    all->then([this, result](const std::list<ZTL::UserAccount>& accounts) {
        ZTL::RefreshUserAccountOptions options;
        // Silences the failure events only; a successful refresh still broadcasts and notifies for
        // its account.
        options.suppressEvents = true;
        std::vector<RefPtr<Promise<TesselUserAccount>>> refreshes;
        for (const ZTL::UserAccount& account : accounts) {
            // Goes by machine user, not by the account in hand, so the row is read again; if it
            // was removed since the list was made, this refresh rejects as not found.
            refreshes.push_back(refreshAccount(account.machineUser, options));
        }
        RefPtr<Promise<List>> joined = Promise<TesselUserAccount>::All(refreshes);
        joined->then([result](const List& refreshed) { result->resolve(refreshed); });
        joined->forwardFailure(result);
    });
    return result;
}

}  // namespace ZT
