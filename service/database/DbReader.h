#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/QueryResults.h"
#include "service/database/PreparedStatement.h"

namespace ZTL {

class ClientSession;
class Database;
class SystemData;
class UserAccount;

// Typed readers of the product database, and the two query runners every reader goes through.
// They run on the database strand; failures are logged and answered false, except the
// uniqueness violations named below, which throw std::runtime_error.
namespace DbReader {

using QueryParams = std::vector<PreparedStatement::Param>;

// Runs the text with the parameters bound in order and fills the results; 0 on success, the
// database's code, or -1 when the text cannot be prepared. Values are bound in both modes; the
// flag is kept for callers.
int PerformQuery(Database& db, bool usePrepared, QueryResults& results, const std::string& sql,
                 const QueryParams& params = {});
// Runs a statement that carries its parameters, preparing it first when needed; -1 when its
// parameters are not the required count or it cannot be prepared.
int PerformPreparedQuery(Database& db, PreparedStatement& statement, QueryResults& results);

// True when exactly one row was read; throws "multiple rows in system table." for more.
bool GetSystemData(SystemData& data, Database& db, bool usePrepared);
// Throws "Client session cookie not unique in table." when the cookie is stored twice.
bool GetClientSession(const std::string& cookie, ClientSession& session, Database& db,
                      bool usePrepared);
bool GetAllClientSessions(std::vector<ClientSession>& sessions, Database& db, bool usePrepared);
bool GetAllUserAccounts(std::vector<UserAccount>& accounts, Database& db, bool usePrepared);
bool GetUserAccountById(int64_t id, UserAccount& account, Database& db, bool usePrepared);
// Finds the account of a machine user whatever 8-bit encoding stored its name. A name stored
// twice deletes both rows and throws "More than one user account.".
bool GetUserAccountForMachineUser(const std::string& machineUser, UserAccount& account,
                                  Database& db);
// True only for exactly one row.
bool GetUserForCIDAndMachineUSER(const std::string& cid, const std::string& machineUser,
                                 UserAccount& account, Database& db);
bool ListUserAccountMachineUser(std::vector<std::string>& names, Database& db);
bool UpdateUserAccountMachineUser(const std::string& nameToFind, const std::string& nameToSet,
                                  Database& db);
void DeleteUserAccountMachineUser(const std::string& machineUser, Database& db);

// The machine-user name to query with: a stored name of another encoding that reads as the
// given one, else the given one (renaming rows stored under its other encodings to it).
std::string ResolveMachineUser(const std::string& machineUser, Database& db);

}  // namespace DbReader
}  // namespace ZTL
