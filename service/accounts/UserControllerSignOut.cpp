/*
 * Signs machine users out. logout looks up the active account, removes it, and then tells event
 * listeners and visitors before it answers the caller. legacyLogout takes the same route for an
 * identity-service account, but leaves an account of another kind in place and just reports
 * success.
 */
#include "foundation/json/Serializable.h"
#include "service/accounts/AccountsLog.h"
#include "service/accounts/UserController.h"
#include "service/database/Database.h"
#include "service/host/TesselEventStream.h"

namespace ZT {

namespace {

constexpr const char* kLogoutEvent = "tessel.accounts.logout";

}  // namespace

RefPtr<Promise<std::string>> UserController::logout(const std::string& machineUser) {
    RefPtr<Promise<std::string>> result(new Promise<std::string>());
    // A failed lookup rejects the result, so a sign-out with no account to be found is an error to
    // the caller.
    RefPtr<Promise<TesselUserAccount>> query = queryActiveUserAccount(machineUser);
    query->forwardFailure(result);
    query->then([this, result](const TesselUserAccount& account) {
        RefPtr<Promise<std::string>> removal = removeUserAccount(account);
        // The event and the notification go out before the caller hears of the sign-out.
        removal->then([this, account](const std::string&) {
            TesselEventStream::getInstance().broadcast(
                kLogoutEvent, _JSON_BUILDER()
                                  .string("machineUser", account.machineUser)
                                  .string("email", account.email));
            notifyService(RefPtr<UserNotification>(new UserNotifications::Logout(account)));
        });
        removal->then([result](const std::string& removed) { result->resolve(removed); });
        removal->forwardFailure(result);
    });
    return result;
}

RefPtr<Promise<std::string>> UserController::legacyLogout(const std::string& machineUser) {
    RefPtr<Promise<std::string>> result(new Promise<std::string>());
    RefPtr<Promise<TesselUserAccount>> query = queryActiveUserAccount(machineUser);
    query->forwardFailure(result);
    query->then([this, machineUser, result](const TesselUserAccount& account) {
        if (account.IsVeltroBasedAccount()) {
            logTo(UserLog(), kLogInfo, "legacyLogout - redirecting to veltro logout");
            RefPtr<Promise<std::string>> signedOut = logout(machineUser);
            signedOut->then([result](const std::string& removed) { result->resolve(removed); });
            signedOut->forwardFailure(result);
            return;
        }
        // A legacy account stays: legacy clients sign out of their own store only.
        ZTL::Database::GetSharedInstance().RunJob([machineUser, result]() {
            result->resolve(machineUser);
            return eJobSuccess;
        });
    });
    return result;
}

}  // namespace ZT
