#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/QueryResults.h"
#include "service/database/PreparedStatement.h"

namespace ZTL {

class ClientSession;
class Database;
class Persistable;
class Product;
class SystemData;
class UserAccount;

// Typed readers of the product database, and the two query runners every reader goes through.
// They run on the database strand; failures are logged and answered false, except the
// uniqueness violations named below, which throw std::runtime_error. Ids are 64-bit throughout.
//
// Product readers: "installedOnly" selects rows whose install state is above 0. A row that does
// not load as a product (an unknown column, a type or install state out of range) is left out
// with a WARN line. A failed query leaves the output as it was, except in GetAllProducts and
// GetSuiteRelations, which empty theirs first.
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

// ---- Products ----

// Which product rows a reader returns and how it runs its statement, named at the call:
// `GetAllProducts(products, db, ProductRead().installedOnly().prepared())`.
struct ProductRead {
    bool installed = false;
    bool usePrepared = false;

    ProductRead& installedOnly() {
        installed = true;
        return *this;
    }
    ProductRead& prepared() {
        usePrepared = true;
        return *this;
    }
};

// One product per row that loads; the list is emptied first.
void GetProductsFromQueryResults(const QueryResults& results, std::vector<Product>& products);
// The list is emptied first, so a failed query leaves it empty.
bool GetAllProducts(std::vector<Product>& products, Database& db, bool installedOnly,
                    bool usePrepared);
inline bool GetAllProducts(std::vector<Product>& products, Database& db, const ProductRead& read) {
    return GetAllProducts(products, db, read.installed, read.usePrepared);
}
bool GetAllProductsOfType(int32_t productType, std::vector<Product>& products, Database& db,
                          bool installedOnly, bool usePrepared);
inline bool GetAllProductsOfType(int32_t productType, std::vector<Product>& products, Database& db,
                                 const ProductRead& read) {
    return GetAllProductsOfType(productType, products, db, read.installed, read.usePrepared);
}
// The members of the suite whose product row has the id.
bool GetAllProductsOfSuite(int64_t suiteId, std::vector<Product>& products, Database& db,
                           bool usePrepared);
// The first suite the product is a member of; the record is left as it was when there is none.
bool GetSuiteForProduct(int64_t productId, Product& suite, Database& db, bool usePrepared);
// Member product id to suite id; for a product in two suites, the link read last.
bool GetSuiteRelations(std::map<int64_t, int64_t>& relations, Database& db, bool usePrepared);
bool GetProductsByIdentifier(const std::string& identifier, std::vector<Product>& products,
                             Database& db, bool installedOnly, bool usePrepared);
inline bool GetProductsByIdentifier(const std::string& identifier, std::vector<Product>& products,
                                    Database& db, const ProductRead& read) {
    return GetProductsByIdentifier(identifier, products, db, read.installed, read.usePrepared);
}
// The rows of GetAllProducts (an empty identifier) or GetProductsByIdentifier, by id, each with
// the suite id that GetSuiteRelations gives it (kNoSuiteLink: none), read with one statement compiled once
// per connection. Both lists end up holding exactly the rows read (none when the query fails).
// The rows go into a deque: thousands of them grow it without moving the rows read before, and
// the products already in it are written over, keeping their texts' room for the next listing.
constexpr int64_t kNoSuiteLink = INT64_MIN;
bool GetProductsWithSuiteLinks(const std::string& identifier, bool installedOnly,
                               std::deque<Product>& products, std::vector<int64_t>& suiteIds,
                               Database& db);
// The row of the identifier whose display version equals the version numerically ("1.2" finds
// "1.2.0"), the highest version first and, among installed rows, the larger id first.
bool GetProductByIdAndVersion(const std::string& identifier, const std::string& version,
                              Product& product, Database& db, bool installedOnly, bool usePrepared);
inline bool GetProductByIdAndVersion(const std::string& identifier, const std::string& version,
                                     Product& product, Database& db, const ProductRead& read) {
    return GetProductByIdAndVersion(identifier, version, product, db, read.installed,
                                    read.usePrepared);
}
// Whether an installed product or suite member (type 1 or 2) has an identifier that starts with
// the prefix; "%" and "_" in the prefix match only themselves.
bool HasProductsInstalled(Database& db, const std::string& identifierPrefix);
// Appends the product's non-empty installed file paths in stored order and, for a suite, those of
// each member once (recursively). True when the list is not empty afterwards.
bool GetProductFilePaths(const Product& product, std::vector<std::string>& paths, Database& db,
                         bool usePrepared, std::set<int64_t>* visited = nullptr);

// ---- Any record ----

// Loads the row with the record's database id into it.
bool Read(Persistable& record, Database& db);
// Appends a clone of the example per matching row (columns the example has a value for, joined
// by OR or AND). True when the list is not empty afterwards.
bool QueryByExample(const Persistable& example, std::vector<std::shared_ptr<Persistable>>& records,
                    bool combineWithOr, Database& db);

// The machine-user name to query with: a stored name of another encoding that reads as the
// given one, else the given one (renaming rows stored under its other encodings to it).
std::string ResolveMachineUser(const std::string& machineUser, Database& db);

}  // namespace DbReader
}  // namespace ZTL
