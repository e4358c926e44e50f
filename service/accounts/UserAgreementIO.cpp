/*
 * Keeps the agreements of each account in the table UserAgreements, under the account's database
 * id. The calls that return a promise do so at once and run their SQL in a job given to the
 * database, where a standard exception becomes a rejection. The helpers taking a Database
 * reference work inside such a job and pass each result code to checkDbResult. Storing replaces
 * the account's whole set and does not merge.
 */
#include "service/accounts/UserAgreementIO.h"

#include <stdexcept>

#include "service/accounts/AccountsLog.h"
#include "service/accounts/DatabaseStrand.h"
#include "service/database/Database.h"
#include "service/database/DatabaseTransaction.h"
#include "service/database/PreparedStatement.h"
#include "service/database/Properties.h"

namespace ZTL {

namespace {

constexpr const char* kQuerySql = "SELECT * FROM UserAgreements WHERE (useracct_id = ?)";
constexpr const char* kDeleteSql = "DELETE FROM UserAgreements WHERE ( useracct_id = ? )";
// Placeholders are filled by position, so the column list, kInsertParams and the order of the Add
// calls in storeAgreementForUser must change together.
constexpr const char* kInsertSql =
    "INSERT INTO UserAgreements (useracct_id, agreement_id, accepted, responded_at, "
    "is_required, agreement_type, valid_from, valid_until, agreement_url) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr uint32_t kInsertParams = 9;

int64_t accountId(const UserAccount& account) {
    return static_cast<int64_t>(account.GetDatabaseID());
}

// Dates are stored as decimal text in seconds, the form that the row constructor of UserAgreement
// parses back.
std::string seconds(const DateTime& date) {
    return std::to_string(date.GetRawGMTime());
}

}  // namespace

void UserAgreementIO::checkDbResult(int code) {
    Properties::checkResult(code);
}

void UserAgreementIO::storeAgreementForUser(Database& database, const UserAccount& account,
                                            const UserAgreement& agreement) {
    PreparedStatement insert(kInsertSql, 0, kInsertParams);
    checkDbResult(database.Prepare(insert));
    insert.AddInteger(accountId(account));
    insert.AddText(agreement.agreementId);
    insert.AddBoolean(agreement.accepted);
    insert.AddText(seconds(agreement.respondedAt));
    insert.AddBoolean(agreement.required);
    insert.AddText(agreement.agreementType);
    insert.AddText(seconds(agreement.validFrom));
    // An open end is stored as "0", which is read back as no date because only seconds above 0
    // count.
    insert.AddText(agreement.validUntil ? seconds(*agreement.validUntil) : "0");
    insert.AddText(agreement.linkTemplate);
    checkDbResult(database.Exec(insert));
}

void UserAgreementIO::removeAllAgreementsForUser(Database& database, const UserAccount& account) {
    PreparedStatement remove(kDeleteSql, 0, 1);
    checkDbResult(database.Prepare(remove));
    remove.AddInteger(accountId(account));
    checkDbResult(database.Exec(remove));
}

RefPtr<ZT::Promise<UserAgreementList>> UserAgreementIO::storeAgreementsForUser(
    const UserAccount& account, const UserAgreementList& list) {
    RefPtr<ZT::Promise<UserAgreementList>> result(new ZT::Promise<UserAgreementList>());
    // The job captures this pointer and not the UserAgreementIO object, so it does not need that
    // object to live until it runs. The database itself must.
    Database* database = _database;
    database->RunJob([database, account, list, result]() {
        try {
            ZT::AssertOnDatabaseStrand();
            DatabaseTransaction transaction(*database);
            if (!transaction.IsActive()) {
                checkDbResult(transaction.Commit());  // the begin's error
            }
            // The old rows go first, so an agreement missing from the new list disappears, and an
            // empty list leaves the account with none.
            removeAllAgreementsForUser(*database, account);
            for (const UserAgreement& agreement : list) {
                storeAgreementForUser(*database, account, agreement);
            }
            // Reached only after the delete and every insert have gone through; an exception
            // before this skips the commit and rejects the promise.
            checkDbResult(transaction.Commit());
            // Resolves with the list as passed in; nothing is read back from the table.
            result->resolve(list);
        } catch (const std::exception& error) {
            result->reject(error.what());
        }
        return ZT::eJobSuccess;
    });
    return result;
}

RefPtr<ZT::Promise<UserAgreementList>> UserAgreementIO::queryAgreementsForUser(
    const UserAccount& account) {
    RefPtr<ZT::Promise<UserAgreementList>> result(new ZT::Promise<UserAgreementList>());
    Database* database = _database;
    database->RunJob([database, account, result]() {
        try {
            ZT::AssertOnDatabaseStrand();
            PreparedStatement query(kQuerySql, 0, 1);
            checkDbResult(database->Prepare(query));
            query.AddInteger(accountId(account));
            QueryResults rows;
            checkDbResult(database->Query(query, &rows));
            UserAgreementList list;
            for (size_t row = 0; row < rows.rows.size(); ++row) {
                // A row that cannot be loaded is logged and skipped without costing the others:
                // three rows with a bad second one give two agreements. Errors of the query itself
                // reach the outer handler and reject the promise.
                try {
                    list.emplace_back(rows, row);
                } catch (const std::exception& error) {
                    ZT::logTo(ZT::ZtlLog(), ZT::kLogError, error.what());
                }
            }
            result->resolve(list);
        } catch (const std::exception& error) {
            result->reject(error.what());
        }
        return ZT::eJobSuccess;
    });
    return result;
}

// The delete is a single statement, so unlike storing it opens no transaction. It resolves with
// the account passed in, which lets a caller chain the next step on it.
RefPtr<ZT::Promise<UserAccount>> UserAgreementIO::removeAllAgreements(const UserAccount& account) {
    RefPtr<ZT::Promise<UserAccount>> result(new ZT::Promise<UserAccount>());
    Database* database = _database;
    database->RunJob([database, account, result]() {
        try {
            ZT::AssertOnDatabaseStrand();
            removeAllAgreementsForUser(*database, account);
            result->resolve(account);
        } catch (const std::exception& error) {
            result->reject(error.what());
        }
        return ZT::eJobSuccess;
    });
    return result;
}

}  // namespace ZTL
