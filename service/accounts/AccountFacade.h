#pragma once

#include <list>
#include <string>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "model/UserAccount.h"
#include "service/accounts/RefreshUserAccountOptions.h"

namespace ZTL {

// The narrow way of the user controller and the identity-service account to the stored
// accounts: list them, bring one up to date with the identity service (its profile, then its
// agreements), delete one. Database work runs as database jobs; no state of its own.
class AccountFacade {
  public:
    static AccountFacade& GetSharedInstance();

    // Every account row in the database's order; an empty list when the query fails; rejected
    // only when reading raises an error.
    RefPtr<ZT::Promise<std::list<UserAccount>>> GetAllUserAccounts();
    // An identity-service account refreshed (then its agreements synchronised, which never fails
    // the refresh); any other account unchanged, at once and without network traffic. Rejected
    // with the refresh's error, or with the text of an account that cannot be built.
    RefPtr<ZT::Promise<UserAccount>> RefreshUserAccountData(
        const RefreshUserAccountOptions& options, const UserAccount& account);
    // Deletes the row (and its agreements) in one transaction; resolves with the machine user.
    // Rejected with "Not a database object" or "could not remove account".
    RefPtr<ZT::Promise<std::string>> RemoveUser(const UserAccount& account);

  private:
    AccountFacade() = default;
};

}  // namespace ZTL
