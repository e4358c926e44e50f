#pragma once

#include <vector>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "model/UserAccount.h"
#include "service/accounts/UserAgreement.h"

namespace ZTL {

class Database;

// The stored agreements of accounts, in the table "UserAgreements" of the product database. Each
// operation runs as one database job and settles its promise there; a database error rejects
// with "db err: [<code>]: <text>".
class UserAgreementIO {
  public:
    explicit UserAgreementIO(Database& database) : _database(&database) {}

    // Replaces the account's agreements with the list, in one transaction; resolves with the
    // list once committed.
    RefPtr<ZT::Promise<UserAgreementList>> storeAgreementsForUser(const UserAccount& account,
                                                                  const UserAgreementList& list);
    // The stored agreements in row order; an unreadable row is logged and left out.
    RefPtr<ZT::Promise<UserAgreementList>> queryAgreementsForUser(const UserAccount& account);
    RefPtr<ZT::Promise<UserAccount>> removeAllAgreements(const UserAccount& account);

    // On the database strand: deletes the account's rows, within the caller's transaction.
    static void removeAllAgreementsForUser(Database& database, const UserAccount& account);
    // Throws the "db err" error for a code other than 0 and 101.
    static void checkDbResult(int code);

  private:
    static void storeAgreementForUser(Database& database, const UserAccount& account,
                                      const UserAgreement& agreement);

    Database* _database;
};

}  // namespace ZTL
