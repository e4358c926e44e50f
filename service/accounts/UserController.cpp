/*
 * Keeps a machine user's account row in the product database and answers for it through promises.
 * A store, a look-up or a removal is work for the database strand, and its outcome, failures
 * included, travels back through the promise rather than through the job's return code. Storing
 * merges the given account with the row inside a transaction, then lines the token cache up with
 * the row id, then asks AccountFacade to refresh the data. The start-up check differs: it uses the
 * connection directly on its own thread and leaves just the removals to the strand.
 */
#include "service/accounts/UserController.h"

#include <vector>

#include "foundation/Uuid.h"
#include "model/QVErrorResponse.h"
#include "service/accounts/AccountFacade.h"
#include "service/accounts/AccountsLog.h"
#include "service/accounts/DatabaseStrand.h"
#include "service/accounts/IdentityEndpoint.h"
#include "service/accounts/OAuth2TokenCache.h"
#include "service/accounts/UserException.h"
#include "service/accounts/VeltroAccount.h"
#include "service/database/Database.h"
#include "service/database/DatabaseTransaction.h"
#include "service/database/DbReader.h"
#include "service/database/DbWriter.h"
#include "service/database/Properties.h"

namespace ZT {

namespace {

ZTL::Database& database() {
    return ZTL::Database::GetSharedInstance();
}

std::string notFoundError() {
    Plenora::QVErrorResponse error("user", UserController::kNotFoundIdentifier,
                                   "User has not logged in");
    return error.toJson();
}

}  // namespace

UserController& UserController::getInstance() {
    // The static's initialiser runs once even when several threads make the first call. It
    // includes the base constructor, so the shared OAuth2 configuration is set before a caller
    // gets the reference.
    static UserController* controller = new UserControllerLegacyExtended();  // never freed
    return *controller;
}

UserController::UserController() {
    logTo(UserLog(), kLogInfo, "Controller initialized");
    ZTL::VeltroAccount::setSharedOAuth2Config(makeOAuth2Config());
}

OAuth2config UserController::makeOAuth2Config() {
    const Plenora::EndpointConfig endpoint = CurrentEndpointConfig();
    OAuth2config config;
    // The authorise URL keeps its placeholders such as $client_id; nothing is substituted here.
    config.authorizeUrl = endpoint.urlIdP + kAuthorizePath;
    config.identityApiUrl = endpoint.urlIdSc;
    config.tokenUrl = endpoint.urlIdP + kTokenPath;
    // A fresh UUID per call: two configurations made for the same endpoint differ in state, so one
    // built later does not match the state of the shared configuration set by the constructor.
    config.state = GenerateUUIDString();
    config.clientId = endpoint.o2ClientId;
    config.clientSecret = endpoint.o2ClientSec;
    config.redirectUri = kRedirectUri;
    config.scope = kScope;
    return config;
}

void UserController::checkIdentityContext() {
    try {
        ZTL::Properties properties(database());
        std::string stored;
        // With nothing recorded, the stored variation counts as "production": a current value of
        // "production" then removes nothing, while a different one is a mismatch.
        if (!properties.getValue(kIdentityContextProperty, stored)) {
            stored = kDefaultIdentityContext;
        }
        const std::string current = CurrentEndpointConfig().serviceVariation;
        std::vector<ZTL::UserAccount> accounts;
        if (stored != current) {
            logTo(UserLog(), kLogInfo,
                  "Server class mismatch: removing authenticated users. [" + stored + " -> " +
                      current + "]");
            ZTL::DbReader::GetAllUserAccounts(accounts, database(), true);
        }
        // Recorded before the removals start: they run on the database strand, and this thread
        // must be done with the connection by then.
        properties.setValue(kIdentityContextProperty, current);
        // The list is empty when the variations match. A removal can settle after this method has
        // returned, so the catch below does not see its rejection.
        for (const ZTL::UserAccount& account : accounts) {
            removeUserAccount(account);
        }
    } catch (const std::exception& error) {
        logTo(UserLog(), kLogCritical, error.what());
    }
}

RefPtr<Promise<TesselUserAccount>> UserController::storeAccount(const TesselUserAccount& account) {
    RefPtr<Promise<TesselUserAccount>> result(new Promise<TesselUserAccount>());
    // Two promises separate the steps: stored settles with the database job, result only after the
    // refresh that follows it.
    RefPtr<Promise<TesselUserAccount>> stored(new Promise<TesselUserAccount>());
    stored->then([result](const TesselUserAccount& written) {
        auto refreshed = ZTL::AccountFacade::GetSharedInstance().RefreshUserAccountData(
            ZTL::RefreshUserAccountOptions(), written);
        refreshed->then([result](const ZTL::UserAccount& current) {
            result->resolve(TesselUserAccount(current));
        });
        refreshed->forwardFailure(result);
    });
    stored->forwardFailure(result);
    // The job holds a copy of the account, since it can run after the caller's reference has gone.
    database().RunJob([this, account, stored]() {
        try {
            stored->resolve(storeAccountInDatabase(account));
        } catch (const std::exception& error) {
            logTo(UserLog(), kLogError, std::string("Error storing accounts: ") + error.what());
            stored->reject(error.what());
        }
        return eJobSuccess;
    });
    return result;
}

TesselUserAccount UserController::storeAccountInDatabase(const TesselUserAccount& account) {
    // The machine user is the key of the look-up and the merge below, so an empty one is refused
    // before the database is touched.
    if (account.machineUser.empty()) {
        throw UserException(UserException::kBadParamsKey,
                            "Parameter error: local login username is required for account "
                            "creation/update.");
    }
    AssertOnDatabaseStrand();
    TesselUserAccount written(account);
    TesselUserAccount stored;
    const bool hasRow = findAccountForMachineUser(account.machineUser, stored);
    // Which side is an identity-service account decides the merge. Say row 7 holds a legacy
    // account and an identity-service account without an id arrives: written is the new account
    // with id 7 and the row's legacy values, and the update overwrites row 7. If row 7 holds the
    // identity-service account and a legacy one arrives, written starts as the whole row and only
    // tarnby changes. Without a row, the account goes on as given.
    if (hasRow && !stored.IsVeltroBasedAccount()) {
        // An identity-service sign-in (or another legacy account) takes over the legacy row.
        written.tarnby = stored.tarnby;
        written.SetDatabaseID(stored.GetDatabaseID());
    } else if (hasRow && account.IsVeltroBasedAccount()) {
        // The machine user keeps one row, whatever id the given account carries.
        written.SetDatabaseID(stored.GetDatabaseID());
    } else if (hasRow) {
        // A legacy sign-in only attaches its values to the identity-service account.
        written = stored;
        written.tarnby = account.tarnby;
    }
    // Runs after the merge, which settles the tokens and row id that written carries, and before
    // the write, so that the row gets the result.
    if (written.IsVeltroBasedAccount()) {
        ZTL::OAuth2TokenCache::getInstance().takeNewerTokens(written);
    }

    ZTL::DatabaseTransaction transaction(database());
    bool ok = transaction.IsActive();
    if (ok && hasRow) {
        ok = ZTL::DbWriter::Update(written, database());
    } else if (ok) {
        ok = ZTL::DbWriter::Create(written, database());
    }
    // When the transaction did not start or the write failed, ok is false and the commit is
    // skipped. These cases and a failed commit all end in the rollback, and the exception keeps
    // the cache code below from running.
    if (!ok || transaction.Commit() != 0) {
        transaction.Rollback();
        throw UserException(UserException::kWriteErrorKey, hasRow ? "User account update failed."
                                                                  : "User account insert failed.");
    }

    // Done only after the commit, since a rolled-back insert would leave no row for the cached
    // tokens to belong to. An account that came with a database id leaves its cache entry as it
    // is.
    if (written.IsVeltroBasedAccount() && !account.HasDatabaseID()) {
        // A new sign-in: the tokens cached during it now belong to the row; tokens of the
        // machine user's earlier account must not serve this one.
        ZTL::OAuth2TokenCache& cache = ZTL::OAuth2TokenCache::getInstance();
        if (!cache.adoptRow(account, written.GetDatabaseID())) {
            cache.remove(account.machineUser);
        }
    }
    return written;
}

bool UserController::findAccountForMachineUser(const std::string& machineUser,
                                               TesselUserAccount& account) {
    AssertOnDatabaseStrand();
    ZTL::UserAccount row;
    if (!ZTL::DbReader::GetUserAccountForMachineUser(machineUser, row, database())) {
        return false;
    }
    // Assigned only when a row was found, so on false the caller's object keeps what it held.
    account = row;
    return true;
}

RefPtr<Promise<TesselUserAccount>> UserController::queryActiveUserAccount(
    const std::string& machineUser) {
    RefPtr<Promise<TesselUserAccount>> result(new Promise<TesselUserAccount>());
    database().RunJob([this, machineUser, result]() {
        try {
            TesselUserAccount account;
            if (findAccountForMachineUser(machineUser, account)) {
                logTo(UserLog(), kLogInfo, "Currently logged in");
                result->resolve(account);
            } else {
                logTo(UserLog(), kLogInfo, "Currently not logged in");
                // A missing account and a failed read both reject, so a caller that takes a
                // rejection as "no account" does so for database errors too.
                result->reject(notFoundError());
            }
        } catch (const std::exception& error) {
            result->reject(error.what());
        }
        return eJobSuccess;
    });
    return result;
}

RefPtr<Promise<std::string>> UserController::removeUserAccount(const ZTL::UserAccount& account) {
    RefPtr<Promise<std::string>> removal =
        ZTL::AccountFacade::GetSharedInstance().RemoveUser(account);
    // A copy, because the handler can run after the caller's reference is gone. The cached tokens
    // go only once the removal has succeeded; after a failed one they stay.
    const ZTL::UserAccount removed(account);
    removal->then([removed](const std::string&) {
        ZTL::OAuth2TokenCache::getInstance().removeFor(removed);
    });
    return removal;
}

RefPtr<Promise<ServiceChangeLog>> UserController::queryServiceChangeLog() {
    RefPtr<Promise<ServiceChangeLog>> result(new Promise<ServiceChangeLog>());
    result->reject("no implementation");
    return result;
}

}  // namespace ZT
