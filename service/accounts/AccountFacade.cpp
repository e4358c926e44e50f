/*
 * Offers account work as promises. Listing and removal run as database jobs, while a refresh
 * chains the account's own refresh and that of its agreements. The lambdas hold the result by
 * RefPtr, so it lives on after the method has returned. A job reports success even when its work
 * failed: the caller learns of the failure from the promise alone.
 */
#include "service/accounts/AccountFacade.h"

#include <vector>

#include "service/accounts/AccountsLog.h"
#include "service/accounts/DatabaseStrand.h"
#include "service/accounts/UserAgreement.h"
#include "service/accounts/UserAgreementIO.h"
#include "service/accounts/VeltroAccount.h"
#include "service/database/Database.h"
#include "service/database/DatabaseTransaction.h"
#include "service/database/DbReader.h"
#include "service/database/DbWriter.h"

namespace ZTL {

AccountFacade& AccountFacade::GetSharedInstance() {
    // Built on the first call; the language makes this initialisation safe when several threads
    // arrive together.
    static AccountFacade facade;
    return facade;
}

RefPtr<ZT::Promise<std::list<UserAccount>>> AccountFacade::GetAllUserAccounts() {
    RefPtr<ZT::Promise<std::list<UserAccount>>> result(new ZT::Promise<std::list<UserAccount>>());
    Database::GetSharedInstance().RunJob([result]() {
        try {
            ZT::AssertOnDatabaseStrand();
            std::vector<UserAccount> rows;
            DbReader::GetAllUserAccounts(rows, Database::GetSharedInstance(), true);
            // The reader fills a vector but the promise carries a list, so the rows are copied
            // over in the same order.
            result->resolve(std::list<UserAccount>(rows.begin(), rows.end()));
        } catch (const std::exception& error) {
            ZT::logTo(ZT::ZtlLog(), ZT::kLogError, error.what());
            result->reject(error.what());
        }
        return ZT::eJobSuccess;
    });
    return result;
}

RefPtr<ZT::Promise<UserAccount>> AccountFacade::RefreshUserAccountData(
    const RefreshUserAccountOptions&, const UserAccount& account) {
    RefPtr<ZT::Promise<UserAccount>> result(new ZT::Promise<UserAccount>());
    if (!account.IsVeltroBasedAccount()) {
        ZT::logTo(ZT::ZtlLog(), ZT::kLogInfo,
                  "Veltro services skipped - since not using a Veltro account");
        result->resolve(account);
        return result;
    }
    ZT::logTo(ZT::ZtlLog(), ZT::kLogInfo, "Using Veltro Services");
    try {
        RefPtr<ZT::Promise<UserAccount>> refreshed = VeltroAccount(account).refresh();
        // The handler below runs only on success, so without this line a failed refresh would
        // leave the caller's promise unsettled.
        refreshed->forwardFailure(result);
        refreshed->then([result](const UserAccount& current) {
            // The agreements follow the refreshed account; their failure never fails the refresh.
            RefPtr<ZT::Promise<std::vector<UserAgreement>>> agreements;
            // This runs in a promise handler, where the outer catch may be long gone. Turning an
            // exception into a rejected promise sends both kinds of failure through the one
            // failure handler below.
            try {
                agreements = VeltroAccount(current).refreshUserAgreements();
            } catch (const std::exception& error) {
                agreements = ZT::Promise<std::vector<UserAgreement>>::Rejected(error.what());
            }
            agreements->then([result, current](const std::vector<UserAgreement>&) {
                // The agreements are not passed on; the caller gets the refreshed account, the
                // same value as after a failure.
                result->resolve(current);
            });
            agreements->failure([result, current](const ZT::PromiseError& error) {
                ZT::logTo(ZT::ZtlLog(), ZT::kLogInfo,
                          "Error refreshing user agreements: " + error.message);
                result->resolve(current);
            });
        });
    } catch (const std::exception& error) {
        // Reached only by what is thrown while the refresh is being set up, such as an account
        // that cannot be built; later errors come through forwardFailure.
        result->reject(error.what());
    }
    return result;
}

RefPtr<ZT::Promise<std::string>> AccountFacade::RemoveUser(const UserAccount& account) {
    RefPtr<ZT::Promise<std::string>> result(new ZT::Promise<std::string>());
    Database::GetSharedInstance().RunJob([account, result]() {
        if (!account.HasDatabaseID()) {
            ZT::logTo(ZT::ZtlLog(), ZT::kLogError, "RemoveUserAccount: not a database object");
            result->reject("Not a database object");
            return ZT::eJobSuccess;
        }
        try {
            ZT::AssertOnDatabaseStrand();
            Database& db = Database::GetSharedInstance();
            DatabaseTransaction transaction(db);
            // The table declares the cascade, but the connection does not enforce foreign keys.
            UserAgreementIO::removeAllAgreementsForUser(db, account);
            // The order counts: the row is deleted only in an active transaction, and the commit
            // is tried only after the delete succeeded. The promise resolves only once the commit
            // has returned 0.
            if (transaction.IsActive() && DbWriter::Delete(account, db) &&
                transaction.Commit() == 0) {
                result->resolve(account.machineUser);
                return ZT::eJobSuccess;
            }
        } catch (const std::exception& error) {
            ZT::logTo(ZT::ZtlLog(), ZT::kLogError, error.what());
        }
        // A failed step and an exception both end here. The caller gets this fixed text, while an
        // exception's own text goes only to the log.
        result->reject("could not remove account");
        return ZT::eJobSuccess;
    });
    return result;
}

}  // namespace ZTL
