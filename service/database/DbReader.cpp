#include "service/database/DbReader.h"

#include <stdexcept>

#include <log4cpp/Category.hh>

#include "model/ClientSession.h"
#include "model/UserAccount.h"
#include "model/Utils.h"
#include "service/database/Database.h"
#include "service/database/SystemData.h"

namespace ZTL {
namespace DbReader {

namespace {

const char* const kLogCategory = "ztl";

log4cpp::Category& logger() {
    return log4cpp::Category::getInstance(kLogCategory);
}

void logDebug(const char* line) {
    log4cpp::Category& log = logger();
    if (log.isDebugEnabled()) {
        log.debug(line);
    }
}

std::string selectAllFrom(const char* table) {
    return std::string("SELECT * FROM ") + table;
}

std::string machineUserColumn() {
    return UserAccount::kMachineUSERKey;
}

// A machine-user name in UTF-8. Names that are not UTF-8 come from the legacy 8-bit encoding,
// Latin-1 here (the library's autodetection answers such text with an empty string).
std::string legacyToUtf8(const std::string& name) {
    return Utils::IsUtf8(name) ? name : Utils::WideToUtf8(Utils::Latin1ToWide(name));
}

// One row into a record; a stored value the record refuses counts as a row that does not map.
bool mapRow(Persistable& record, const QueryResults& results, unsigned row) {
    try {
        return record.SetFromSqlResults(results, row);
    } catch (const std::invalid_argument&) {
        return false;
    }
}

}  // namespace

int PerformQuery(Database& db, bool usePrepared, QueryResults& results, const std::string& sql,
                 const QueryParams& params) {
    logDebug("PerformQuery");
    logDebug(usePrepared ? "...using prepared statement" : "...not using prepared statement");
    PreparedStatement statement(sql, 1, static_cast<uint32_t>(params.size()));
    if (db.Prepare(statement) != 0 || !statement.IsPrepared()) {
        logger().error("db.Prepare() failed.");
        return -1;
    }
    for (const auto& param : params) {
        statement.AddParam(param);
    }
    return db.Query(statement, &results);
}

int PerformPreparedQuery(Database& db, PreparedStatement& statement, QueryResults& results) {
    logDebug("PerformPreparedQuery");
    if (statement.GetParams().size() != statement.GetRequiredParamCount()) {
        logger().alert("Prepared statement does not have required params set.");
        return -1;
    }
    if (!statement.IsPrepared()) {
        db.Prepare(statement);
    }
    if (!statement.IsPrepared()) {
        logger().error("Error creating prepared statement.");
        return -1;
    }
    return db.Query(statement, &results);
}

bool GetSystemData(SystemData& data, Database& db, bool usePrepared) {
    logDebug("GetSystemData");
    QueryResults results;
    const int rc = PerformQuery(db, usePrepared, results, selectAllFrom(SystemData::kTableName));
    if (rc != 0) {
        logger().error("PerformPreparedQuery returned " + std::to_string(rc));
        return false;
    }
    if (results.rows.empty()) {
        return false;
    }
    if (results.rows.size() > 1) {
        logger().fatal("multiple rows in system table! Throwing runtime_error...");
        throw std::runtime_error("multiple rows in system table.");
    }
    if (!mapRow(data, results, 0)) {
        logger().alert("SystemData SetFromSqlResults failed!");
        return false;
    }
    return true;
}

bool GetClientSession(const std::string& cookie, ClientSession& session, Database& db,
                      bool usePrepared) {
    logDebug("GetClientSession");
    QueryResults results;
    const int rc =
        PerformQuery(db, usePrepared, results,
                     selectAllFrom(ClientSession::kTableName) + " WHERE session_cookie = ?",
                     {PreparedStatement::Param::Text(cookie)});
    if (rc != 0) {
        logger().error("PerformQuery returned " + std::to_string(rc));
        return false;
    }
    if (results.rows.empty()) {
        return false;
    }
    if (results.rows.size() > 1) {
        logger().fatal(
            "Got more than one client session row result for the same cookie! Throwing "
            "runtime_error.");
        throw std::runtime_error("Client session cookie not unique in table.");
    }
    return mapRow(session, results, 0);
}

namespace {

// Every row into a fresh record appended to the list; stops at the first row that does not map.
template <class Record>
bool readAll(std::vector<Record>& records, Database& db, bool usePrepared, const char* queryFailure,
             void (*mapFailure)()) {
    records.clear();
    QueryResults results;
    const int rc = PerformQuery(db, usePrepared, results, selectAllFrom(Record::kTableName));
    if (rc != 0) {
        logger().error(queryFailure + std::to_string(rc));
        return false;
    }
    if (results.rows.empty()) {
        return false;
    }
    for (unsigned row = 0; row < results.rows.size(); ++row) {
        Record record;
        if (!mapRow(record, results, row)) {
            mapFailure();
            return false;
        }
        records.push_back(std::move(record));
    }
    return true;
}

}  // namespace

bool GetAllClientSessions(std::vector<ClientSession>& sessions, Database& db, bool usePrepared) {
    logDebug("GetAllClientSessions");
    return readAll(sessions, db, usePrepared, "PerformPreparedQuery returned ",
                   [] { logger().warn("ClientSession SetFromSQlResults failed."); });
}

bool GetAllUserAccounts(std::vector<UserAccount>& accounts, Database& db, bool usePrepared) {
    logDebug("GetAllUserAccounts");
    return readAll(accounts, db, usePrepared, "PerformQuery returned ",
                   [] { logger().error("UserAccount SetFromSqlResults failed."); });
}

bool GetUserAccountById(int64_t id, UserAccount& account, Database& db, bool usePrepared) {
    QueryResults results;
    const int rc = PerformQuery(db, usePrepared, results,
                                selectAllFrom(UserAccount::kTableName) + " WHERE useracct_id = ?",
                                {PreparedStatement::Param::Integer(id)});
    if (rc != 0) {
        logger().error("PerformQuery returned " + std::to_string(rc));
        return false;
    }
    if (results.rows.empty()) {
        logger().info("Query empty");
        return false;
    }
    return mapRow(account, results, 0);
}

std::string ResolveMachineUser(const std::string& machineUser, Database& db) {
    const std::string utf8 = legacyToUtf8(machineUser);
    if (utf8 == machineUser) {
        std::vector<std::string> stored;
        if (!ListUserAccountMachineUser(stored, db)) {
            return machineUser;
        }
        for (const auto& name : stored) {
            if (name == machineUser || legacyToUtf8(name) == machineUser) {
                return name;
            }
        }
        return machineUser;
    }
    // The name arrived in a legacy encoding: rows stored under its UTF-8 form take it.
    UpdateUserAccountMachineUser(utf8, machineUser, db);
    const std::string latin1 = Utils::WideToLatin1(Utils::Utf8ToWide(utf8), '?');
    if (latin1.find('?') == std::string::npos) {
        const std::string roundTrip = Utils::WideToUtf8(Utils::Latin1ToWide(latin1));
        if (roundTrip != machineUser && roundTrip != utf8) {
            UpdateUserAccountMachineUser(roundTrip, machineUser, db);
        }
    }
    return machineUser;
}

bool GetUserAccountForMachineUser(const std::string& machineUser, UserAccount& account,
                                  Database& db) {
    logDebug("GetUserAccountForMachineUser");
    const std::string resolved = ResolveMachineUser(machineUser, db);
    QueryResults results;
    const int rc = PerformQuery(
        db, true, results,
        selectAllFrom(UserAccount::kTableName) + " WHERE " + machineUserColumn() + " = ?",
        {PreparedStatement::Param::Text(resolved)});
    if (rc != 0) {
        logger().error("GetUserAccountForMachineUser returned " + std::to_string(rc));
        return false;
    }
    if (results.rows.empty()) {
        return false;
    }
    if (results.rows.size() > 1) {
        logger().fatal(
            "GetUserAccountForMachineUser got more than one UserAccount row result for the same "
            "machineUSER value! Throwing runtime_error.");
        // The next sign-in starts from a clean state.
        DeleteUserAccountMachineUser(machineUser, db);
        DeleteUserAccountMachineUser(resolved, db);
        throw std::runtime_error("More than one user account.");
    }
    return mapRow(account, results, 0);
}

bool GetUserForCIDAndMachineUSER(const std::string& cid, const std::string& machineUser,
                                 UserAccount& account, Database& db) {
    logDebug("GetUserForCIDAndMachineUSER");
    const std::string resolved = ResolveMachineUser(machineUser, db);
    QueryResults results;
    const int rc = PerformQuery(
        db, true, results,
        selectAllFrom(UserAccount::kTableName) + " WHERE " + machineUserColumn() +
            " = ? AND useracct_cid = ?",
        {PreparedStatement::Param::Text(resolved), PreparedStatement::Param::Text(cid)});
    if (rc != 0) {
        logger().error("GetUserForCIDAndMachineUSER query returned " + std::to_string(rc));
        return false;
    }
    if (results.rows.size() != 1) {
        logger().error("GetUserForCIDAndMachineUSER query did not return exactly one result");
        return false;
    }
    return mapRow(account, results, 0);
}

bool ListUserAccountMachineUser(std::vector<std::string>& names, Database& db) {
    logDebug("ListUserAccountMachineUser");
    QueryResults results;
    const int rc = PerformQuery(
        db, true, results,
        "SELECT " + machineUserColumn() + " FROM " + std::string(UserAccount::kTableName));
    if (rc != 0) {
        logger().error("ListUserAccountMachineUser returned " + std::to_string(rc));
        return false;
    }
    bool complete = true;
    for (size_t row = 0; row < results.rows.size(); ++row) {
        std::string name;
        if (results.GetValue(machineUserColumn(), row, name)) {
            names.push_back(name);
        } else {
            complete = false;
        }
    }
    return complete;
}

bool UpdateUserAccountMachineUser(const std::string& nameToFind, const std::string& nameToSet,
                                  Database& db) {
    logDebug("UpdateUserAccountMachineUser");
    QueryResults results;
    const int rc = PerformQuery(
        db, true, results,
        "UPDATE " + std::string(UserAccount::kTableName) + " SET " + machineUserColumn() +
            " = ? WHERE " + machineUserColumn() + " = ?",
        {PreparedStatement::Param::Text(nameToSet), PreparedStatement::Param::Text(nameToFind)});
    if (rc != 0) {
        logger().error("UpdateUserAccountMachineUser returned " + std::to_string(rc));
        return false;
    }
    return true;
}

void DeleteUserAccountMachineUser(const std::string& machineUser, Database& db) {
    logger().info("Clearing machineUser entry " + machineUser);
    try {
        auto statement = db.NewPreparedStatement(
            "DELETE FROM ZTL_UserAccount WHERE useracct_machineUSER = ?", 1, 1);
        statement->AddText(machineUser);
        db.Exec(*statement);
    } catch (const std::runtime_error& e) {
        logger().error(std::string("DeleteUserAccountMachineUser: ") + e.what());
    }
}

}  // namespace DbReader
}  // namespace ZTL
