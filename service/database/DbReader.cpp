/*
 * Reads system, session, account and product rows from the SQLite database into records, and keeps
 * the machine-user names of accounts findable across two text encodings. Most readers build a
 * fixed SQL text, pass their values as bound parameters through PerformQuery, and hand each row to
 * mapRow, which turns a refused value into false. Account lookups by machine user first go through
 * ResolveMachineUser, which may itself rewrite stored names. The readers differ in what they do
 * with an empty result, a duplicate or a row that does not map, so check that before swapping one
 * for another.
 */
#include "service/database/DbReader.h"

#include <cstddef>
#include <stdexcept>

#include "model/ClientSession.h"
#include "model/LibraryVersion.h"
#include "model/UserAccount.h"
#include "model/Utils.h"
#include "service/database/Database.h"
#include "service/database/DatabaseLog.h"
#include "service/database/Product.h"
#include "service/database/SystemData.h"

namespace ZTL {
namespace DbReader {

namespace {

// Table and column names cannot be bound as SQL parameters, so they are joined into the text;
// callers here pass only constants and bind the values.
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
    // With both kinds of refusal folded into one false, a loop over rows can skip or stop without
    // its own try block. Other exceptions pass through.
    try {
        return record.SetFromSqlResults(results, row);
    } catch (const std::invalid_argument&) {
        return false;
    }
}

}  // namespace

// Values belong in params and never in sql: the statement is kept by its text, so a value written
// into the text would make a new kept statement for each value. Returns 0 on success, -1 when no
// statement could be had, and otherwise the code of the query itself.
int PerformQuery(Database& db, bool usePrepared, QueryResults& results, const std::string& sql,
                 const QueryParams& params) {
    logDatabaseDebug("PerformQuery");
    logDatabaseDebug(usePrepared ? "...using prepared statement"
                                 : "...not using prepared statement");
    // The readers' texts are few and fixed: each is compiled once per connection.
    PreparedStatement* statement = db.KeptStatement(sql, static_cast<uint32_t>(params.size()));
    if (statement == nullptr) {
        databaseLog().error("db.Prepare() failed.");
        return -1;
    }
    // Binding goes by position, so the order of params must be the order of the "?" marks in the
    // text.
    for (const auto& param : params) {
        statement->AddParam(param);
    }
    return db.Query(*statement, &results);
}

// For a statement the caller has built and filled. The parameter count is checked before anything
// is compiled, and a statement not yet prepared is prepared here on first use. Both refusals
// return -1, like a failed preparation in PerformQuery.
int PerformPreparedQuery(Database& db, PreparedStatement& statement, QueryResults& results) {
    logDatabaseDebug("PerformPreparedQuery");
    if (statement.GetParams().size() != statement.GetRequiredParamCount()) {
        databaseLog().alert("Prepared statement does not have required params set.");
        return -1;
    }
    if (!statement.IsPrepared()) {
        db.Prepare(statement);
    }
    // Asks the statement again instead of reading a result code: its own state decides whether it
    // may run.
    if (!statement.IsPrepared()) {
        databaseLog().error("Error creating prepared statement.");
        return -1;
    }
    return db.Query(statement, &results);
}

// The system table is expected to hold one row. An empty table gives false without a log entry, a
// failed query or an unmappable row gives false with one, and several rows throw, so callers must
// be ready for std::runtime_error.
bool GetSystemData(SystemData& data, Database& db, bool usePrepared) {
    logDatabaseDebug("GetSystemData");
    QueryResults results;
    const int rc = PerformQuery(db, usePrepared, results, selectAllFrom(SystemData::kTableName));
    if (rc != 0) {
        databaseLog().error("PerformPreparedQuery returned " + std::to_string(rc));
        return false;
    }
    if (results.rows.empty()) {
        return false;
    }
    // Checked before mapping, so data is still untouched when the exception leaves.
    if (results.rows.size() > 1) {
        databaseLog().fatal("multiple rows in system table! Throwing runtime_error...");
        throw std::runtime_error("multiple rows in system table.");
    }
    if (!mapRow(data, results, 0)) {
        databaseLog().alert("SystemData SetFromSqlResults failed!");
        return false;
    }
    return true;
}

// An unknown cookie is an ordinary false and is not logged. A cookie found on two rows throws,
// because choosing either row could hand the caller somebody else's session.
bool GetClientSession(const std::string& cookie, ClientSession& session, Database& db,
                      bool usePrepared) {
    logDatabaseDebug("GetClientSession");
    QueryResults results;
    const int rc =
        PerformQuery(db, usePrepared, results,
                     selectAllFrom(ClientSession::kTableName) + " WHERE session_cookie = ?",
                     {PreparedStatement::Param::Text(cookie)});
    if (rc != 0) {
        databaseLog().error("PerformQuery returned " + std::to_string(rc));
        return false;
    }
    if (results.rows.empty()) {
        return false;
    }
    if (results.rows.size() > 1) {
        databaseLog().fatal(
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
    // The list is emptied before the query runs, so after a failure it never shows records of an
    // earlier call.
    records.clear();
    QueryResults results;
    const int rc = PerformQuery(db, usePrepared, results, selectAllFrom(Record::kTableName));
    if (rc != 0) {
        databaseLog().error(queryFailure + std::to_string(rc));
        return false;
    }
    // An empty table gives the same false as a failed query; only the log entry tells the two
    // apart.
    if (results.rows.empty()) {
        return false;
    }
    for (unsigned row = 0; row < results.rows.size(); ++row) {
        Record record;
        // Records read before the bad row stay in the list. With three rows of which the second
        // does not map, the caller gets false and a list of one.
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
    logDatabaseDebug("GetAllClientSessions");
    // A lambda without captures converts to the plain function pointer readAll takes. That lets
    // each list log a bad row at its own level: a warning for sessions, an error for accounts.
    return readAll(sessions, db, usePrepared, "PerformPreparedQuery returned ",
                   [] { databaseLog().warn("ClientSession SetFromSQlResults failed."); });
}

bool GetAllUserAccounts(std::vector<UserAccount>& accounts, Database& db, bool usePrepared) {
    logDatabaseDebug("GetAllUserAccounts");
    return readAll(accounts, db, usePrepared, "PerformQuery returned ",
                   [] { databaseLog().error("UserAccount SetFromSqlResults failed."); });
}

// Uses the first row and does not check for more, unlike the lookup by machine user. The account
// is only written to once a row was found.
bool GetUserAccountById(int64_t id, UserAccount& account, Database& db, bool usePrepared) {
    QueryResults results;
    const int rc = PerformQuery(db, usePrepared, results,
                                selectAllFrom(UserAccount::kTableName) + " WHERE useracct_id = ?",
                                {PreparedStatement::Param::Integer(id)});
    if (rc != 0) {
        databaseLog().error("PerformQuery returned " + std::to_string(rc));
        return false;
    }
    if (results.rows.empty()) {
        databaseLog().info("Query empty");
        return false;
    }
    return mapRow(account, results, 0);
}

// Returns the spelling under which an account row can be found by an exact SQL comparison. A name
// that is already UTF-8 is looked up among the stored names and nothing is changed. A name in the
// legacy encoding is returned as given, after rows holding its UTF-8 form have been rewritten to
// match it. Call it before each query by machine user.
std::string ResolveMachineUser(const std::string& machineUser, Database& db) {
    const std::string utf8 = legacyToUtf8(machineUser);
    // Equal texts mean the name arrived as valid UTF-8. A legacy name always differs, since each
    // of its non-ASCII bytes becomes two: "ü" is the byte FC in Latin-1 and C3 BC in UTF-8.
    if (utf8 == machineUser) {
        std::vector<std::string> stored;
        // False also covers a list with gaps, so a single row without a readable name makes the
        // search fall back to the name as given.
        if (!ListUserAccountMachineUser(stored, db)) {
            return machineUser;
        }
        for (const auto& name : stored) {
            // A row stored with the byte FC matches an argument with C3 BC through its converted
            // form. The stored spelling is returned, because the caller compares with "=" and the
            // argument's own bytes would miss that row.
            if (name == machineUser || legacyToUtf8(name) == machineUser) {
                return name;
            }
        }
        return machineUser;
    }
    // The name arrived in a legacy encoding: rows stored under its UTF-8 form take it.
    UpdateUserAccountMachineUser(utf8, machineUser, db);
    // Characters outside Latin-1 become "?", which marks the conversion as lossy, and a lossy form
    // must not be used to find rows. A name with a real "?" in it skips this step too.
    const std::string latin1 = Utils::WideToLatin1(Utils::Utf8ToWide(utf8), '?');
    if (latin1.find('?') == std::string::npos) {
        const std::string roundTrip = Utils::WideToUtf8(Utils::Latin1ToWide(latin1));
        // Only a third spelling is worth another update: rows under utf8 were handled above, and
        // rows under machineUser need no change.
        if (roundTrip != machineUser && roundTrip != utf8) {
            UpdateUserAccountMachineUser(roundTrip, machineUser, db);
        }
    }
    return machineUser;
}

// No match gives false without a log entry. Several matches are treated as corrupt data: the rows
// are deleted and std::runtime_error is thrown, so this lookup can remove accounts.
bool GetUserAccountForMachineUser(const std::string& machineUser, UserAccount& account,
                                  Database& db) {
    logDatabaseDebug("GetUserAccountForMachineUser");
    const std::string resolved = ResolveMachineUser(machineUser, db);
    QueryResults results;
    const int rc = PerformQuery(
        db, true, results,
        selectAllFrom(UserAccount::kTableName) + " WHERE " + machineUserColumn() + " = ?",
        {PreparedStatement::Param::Text(resolved)});
    if (rc != 0) {
        databaseLog().error("GetUserAccountForMachineUser returned " + std::to_string(rc));
        return false;
    }
    if (results.rows.empty()) {
        return false;
    }
    if (results.rows.size() > 1) {
        databaseLog().fatal(
            "GetUserAccountForMachineUser got more than one UserAccount row result for the same "
            "machineUSER value! Throwing runtime_error.");
        // The next sign-in starts from a clean state.
        DeleteUserAccountMachineUser(machineUser, db);
        // The query matched the resolved spelling, which may differ from the argument. Deleting by
        // the argument alone would leave those rows and the next call would throw again. When both
        // are equal this finds nothing more to delete.
        DeleteUserAccountMachineUser(resolved, db);
        throw std::runtime_error("More than one user account.");
    }
    return mapRow(account, results, 0);
}

// Narrower than GetUserAccountForMachineUser: the row must also carry the given cid. Nothing is
// deleted or thrown here; zero rows and several rows both end in a logged false.
bool GetUserForCIDAndMachineUSER(const std::string& cid, const std::string& machineUser,
                                 UserAccount& account, Database& db) {
    logDatabaseDebug("GetUserForCIDAndMachineUSER");
    const std::string resolved = ResolveMachineUser(machineUser, db);
    QueryResults results;
    const int rc = PerformQuery(
        db, true, results,
        selectAllFrom(UserAccount::kTableName) + " WHERE " + machineUserColumn() +
            " = ? AND useracct_cid = ?",
        {PreparedStatement::Param::Text(resolved), PreparedStatement::Param::Text(cid)});
    if (rc != 0) {
        databaseLog().error("GetUserForCIDAndMachineUSER query returned " + std::to_string(rc));
        return false;
    }
    if (results.rows.size() != 1) {
        databaseLog().error("GetUserForCIDAndMachineUSER query did not return exactly one result");
        return false;
    }
    return mapRow(account, results, 0);
}

// Appends to names without clearing it, so pass an empty list to get only the stored names.
bool ListUserAccountMachineUser(std::vector<std::string>& names, Database& db) {
    logDatabaseDebug("ListUserAccountMachineUser");
    QueryResults results;
    const int rc = PerformQuery(
        db, true, results,
        "SELECT " + machineUserColumn() + " FROM " + std::string(UserAccount::kTableName));
    if (rc != 0) {
        databaseLog().error("ListUserAccountMachineUser returned " + std::to_string(rc));
        return false;
    }
    // A row without a readable name does not end the loop. The other names are still collected,
    // and the false at the end tells the caller that the list has gaps.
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

// Renames each row that holds exactly nameToFind. True means that the statement ran, not that a
// row matched: an update that finds nothing is still a success.
bool UpdateUserAccountMachineUser(const std::string& nameToFind, const std::string& nameToSet,
                                  Database& db) {
    logDatabaseDebug("UpdateUserAccountMachineUser");
    QueryResults results;
    const int rc = PerformQuery(
        db, true, results,
        "UPDATE " + std::string(UserAccount::kTableName) + " SET " + machineUserColumn() +
            " = ? WHERE " + machineUserColumn() + " = ?",
        {PreparedStatement::Param::Text(nameToSet), PreparedStatement::Param::Text(nameToFind)});
    if (rc != 0) {
        databaseLog().error("UpdateUserAccountMachineUser returned " + std::to_string(rc));
        return false;
    }
    return true;
}

// Removes the whole account row, not just its machine-user value. A std::runtime_error is logged
// and goes no further, so that the caller can finish its own clean-up and report its own error.
void DeleteUserAccountMachineUser(const std::string& machineUser, Database& db) {
    databaseLog().info("Clearing machineUser entry " + machineUser);
    try {
        auto statement = db.NewPreparedStatement(
            "DELETE FROM ZTL_UserAccount WHERE useracct_machineUSER = ?", 1, 1);
        statement->AddText(machineUser);
        db.Exec(*statement);
    } catch (const std::runtime_error& e) {
        databaseLog().error(std::string("DeleteUserAccountMachineUser: ") + e.what());
    }
}

// ---- Products ----

namespace {

const char* const kSelectProductsSql = "SELECT * FROM ZTL_Product";
// HasProductsInstalled and GetProductsWithSuiteLinks write the same condition out in their own
// SQL, so a change of what counts as installed has to be made there too.
const char* const kInstalledCondition = "install_state > 0";
// Installed products and suite members: the product types HasProductsInstalled counts.
const int32_t kInstalledProductTypes[] = {2, 1};
// Must stay the character named in the ESCAPE clause of HasProductsInstalled; otherwise the
// escapes made by likeLiteral would be read as ordinary text.
const char kLikeEscape = '\\';

// Runs a product query; a failure is logged with its code and answered false.
bool queryProducts(Database& db, bool usePrepared, QueryResults& results, const std::string& sql,
                   const QueryParams& params = {}) {
    const int rc = PerformQuery(db, usePrepared, results, sql, params);
    if (rc != 0) {
        databaseLog().error("PerformQuery returned an error: " + std::to_string(rc));
        return false;
    }
    return true;
}

// False means either a failed query or no usable product. After a failed query the list keeps its
// former content, because it is only cleared once there are results to convert.
bool readProducts(std::vector<Product>& products, Database& db, bool usePrepared,
                  const std::string& sql, const QueryParams& params) {
    QueryResults results;
    if (!queryProducts(db, usePrepared, results, sql, params)) {
        return false;
    }
    GetProductsFromQueryResults(results, products);
    return !products.empty();
}

// Keeps the order of the values, so the first value goes to the first "?" of the statement built
// with them.
QueryParams textParams(const std::vector<std::string>& values) {
    QueryParams params;
    params.reserve(values.size());
    for (const auto& value : values) {
        params.push_back(PreparedStatement::Param::Text(value));
    }
    return params;
}

// A LIKE pattern that matches only the text itself.
std::string likeLiteral(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        // The escape character has to be escaped as well, or it would swallow the meaning of the
        // character after it. For example, "a_b%" becomes "a\_b\%".
        if (c == '%' || c == '_' || c == kLikeEscape) {
            escaped += kLikeEscape;
        }
        escaped += c;
    }
    return escaped;
}

int64_t idOf(const Persistable& record) {
    return static_cast<int64_t>(record.GetDatabaseID());
}

// Text that is not a decimal number gives -1 instead of an error, so one odd id does not stop a
// whole listing.
int64_t parseId(const std::string& text) {
    long long id = -1;
    return Utils::TryStringToNumber(text, id, nullptr, 10) ? id : -1;
}

}  // namespace

// Replaces the content of the list. Rows that do not map are logged and left out, so the list can
// be shorter than the result and its positions need not match the row numbers.
void GetProductsFromQueryResults(const QueryResults& results, std::vector<Product>& products) {
    products.clear();
    products.reserve(results.rows.size());
    for (unsigned row = 0; row < results.rows.size(); ++row) {
        Product product;
        if (mapRow(product, results, row)) {
            products.push_back(std::move(product));
        } else {
            databaseLog().warn(
                "product.SetFromSqlResults() returned false in GetProductsFromQueryResults");
        }
    }
}

bool GetAllProducts(std::vector<Product>& products, Database& db, bool installedOnly,
                    bool usePrepared) {
    logDatabaseDebug("GetAllProducts");
    // Cleared before the query, so a failure leaves an empty list here, whereas the readers built
    // on readProducts leave the old one.
    products.clear();
    const std::string sql =
        installedOnly ? std::string(kSelectProductsSql) + " WHERE (" + kInstalledCondition + ");"
                      : std::string(kSelectProductsSql) + ";";
    QueryResults results;
    const int rc = PerformQuery(db, usePrepared, results, sql);
    if (rc != 0) {
        databaseLog().error("PerformQuery returned an error.");
        return false;
    }
    GetProductsFromQueryResults(results, products);
    return !products.empty();
}

// The installed filter is part of the text and the type is bound, so all types share two kept
// statements, one for each value of installedOnly.
bool GetAllProductsOfType(int32_t productType, std::vector<Product>& products, Database& db,
                          bool installedOnly, bool usePrepared) {
    logDatabaseDebug("GetAllProductsOfType");
    const std::string sql = std::string(kSelectProductsSql) + " WHERE " +
                            (installedOnly ? std::string(kInstalledCondition) + " AND " : "") +
                            "product_type = ?";
    return readProducts(products, db, usePrepared, sql,
                        {PreparedStatement::Param::Integer(productType)});
}

bool GetAllProductsOfSuite(int64_t suiteId, std::vector<Product>& products, Database& db,
                           bool usePrepared) {
    logDatabaseDebug("GetAllProductsOfSuite");
    // The joined rows carry "suite_id" and a second "product_id"; the record takes both.
    return readProducts(products, db, usePrepared,
                        std::string(kSelectProductsSql) +
                            " JOIN ZTL_ProductSuite"
                            " ON ZTL_Product.product_id = ZTL_ProductSuite.product_id"
                            " WHERE ZTL_ProductSuite.suite_id = ?",
                        {PreparedStatement::Param::Integer(suiteId)});
}

// For a product linked to several suites this takes the first row, and the query sets no order.
// GetProductsWithSuiteLinks does settle that case, by the last stored link. The suite argument is
// only written on success.
bool GetSuiteForProduct(int64_t productId, Product& suite, Database& db, bool usePrepared) {
    logDatabaseDebug("GetSuiteForProduct");
    std::vector<Product> suites;
    if (!readProducts(suites, db, usePrepared,
                      "SELECT p.* FROM ZTL_Product as p, ZTL_ProductSuite as s"
                      " WHERE s.product_id = ? AND p.product_id = s.suite_id;",
                      {PreparedStatement::Param::Integer(productId)})) {
        return false;
    }
    suite = suites.front();
    return true;
}

// Maps each product id to its suite id, not the other way round. A product has one entry, so of
// several links the last row read wins. An empty map gives false, just as a failed query does.
bool GetSuiteRelations(std::map<int64_t, int64_t>& relations, Database& db, bool usePrepared) {
    logDatabaseDebug("GetSuiteRelations");
    relations.clear();
    QueryResults results;
    if (!queryProducts(db, usePrepared, results,
                       "SELECT suite_id, product_id FROM ZTL_ProductSuite")) {
        return false;
    }
    for (size_t row = 0; row < results.rows.size(); ++row) {
        std::string suiteId;
        std::string productId;
        if (results.GetValue(Product::kSuiteIdKey, row, suiteId) &&
            results.GetValue(Product::kProductIdKey, row, productId) && !suiteId.empty() &&
            !productId.empty()) {
            // With rows (suite 3, product 10) and then (suite 4, product 10), relations[10] ends
            // as 4.
            relations[parseId(productId)] = parseId(suiteId);
        }
    }
    return !relations.empty();
}

namespace {

// The link a product's suite comes from is its last stored one; links without both ids do not
// count. Product ids are the rowids, so "by id" is the order of a plain read of the table.
const char* const kLinkedSuiteColumn = "linked_suite_id";
// The inner query relies on a rule of SQLite: beside a single MAX(), the plain columns of a group
// come from the row that holds the maximum. So suite_id is the one of the link with the highest
// rowid. The LEFT JOIN keeps products without a link and gives them NULL there.
const char* const kProductsWithSuiteLinksSql =
    "SELECT p.*, l.suite_id AS linked_suite_id FROM ZTL_Product AS p"
    " LEFT JOIN (SELECT product_id, suite_id, MAX(rowid) FROM ZTL_ProductSuite"
    " WHERE length(product_id) > 0 AND length(suite_id) > 0 GROUP BY product_id) AS l"
    " ON l.product_id = p.product_id";

}  // namespace

// Fills two lists in step: suiteIds[i] is the suite of products[i], or kNoSuiteLink. An empty
// identifier means no filter by identifier. Unlike most product readers it returns true for an
// empty result, so false always means a failure, and then both lists are empty.
bool GetProductsWithSuiteLinks(const std::string& identifier, bool installedOnly,
                               std::deque<Product>& products, std::vector<int64_t>& suiteIds,
                               Database& db) {
    logDatabaseDebug("GetProductsWithSuiteLinks");
    suiteIds.clear();
    std::string sql = kProductsWithSuiteLinksSql;
    // The two filters give four possible texts, each kept as its own statement. With only an
    // identifier the text gains " WHERE p.identifier = ?"; with both, " AND " joins the
    // conditions.
    if (installedOnly || !identifier.empty()) {
        sql += " WHERE ";
        sql += installedOnly ? "(p.install_state > 0)" : "";
        sql += installedOnly && !identifier.empty() ? " AND " : "";
        sql += identifier.empty() ? "" : "p.identifier = ?";
    }
    sql += " ORDER BY p.product_id";
    // The parameter count must follow the same test as the "?" added above, and so must the
    // AddText call below.
    PreparedStatement* statement = db.KeptStatement(sql, identifier.empty() ? 0 : 1);
    if (statement == nullptr) {
        databaseLog().error("GetProductsWithSuiteLinks: the statement could not be prepared.");
        products.clear();
        return false;
    }
    if (!identifier.empty()) {
        statement->AddText(identifier);
    }
    // Column positions are found on the first row; values go through one reused text.
    std::vector<size_t> columns;
    int linkColumn = -1;
    std::string value;
    // A listing reads the same rows again and again: the products of the last one are reset
    // and filled in place rather than allocated afresh, text by text.
    static const Product kBlank;
    size_t filled = 0;
    const int rc = db.QueryRows(*statement, [&](const StatementRow& row) {
        const int count = row.ColumnCount();
        // An empty list marks the first row. The link column gets an entry as well, although it is
        // never used, so that columns[i] always belongs to column i of the row.
        if (columns.empty()) {
            for (int column = 0; column < count; ++column) {
                const std::string name = row.ColumnName(column);
                if (name == kLinkedSuiteColumn) {
                    linkColumn = column;
                }
                columns.push_back(Product::ColumnOf(name));
            }
        }
        if (filled == products.size()) {
            products.emplace_back();
        } else {
            // Without the reset, a field that the new row does not set would keep its value from
            // an earlier listing or from a row that failed to load.
            products[filled] = kBlank;
        }
        Product& product = products[filled];
        bool loaded = true;
        for (int column = 0; column < count && loaded; ++column) {
            // The link column is an addition of this query and not a field of the product; it is
            // read separately once the product has loaded.
            if (column == linkColumn) {
                continue;
            }
            row.TextInto(column, value);
            try {
                loaded = product.SetColumnValue(columns[column], value);
            } catch (const std::invalid_argument&) {
                loaded = false;
            }
        }
        // Because filled does not advance, the next row resets and reuses this slot, and no suite
        // id is added, so the two lists stay in step. One bad row does not end the listing.
        if (!loaded) {
            databaseLog().warn("A stored row does not load as a product in GetProductsWithSuiteLinks");
            return true;
        }
        int64_t suiteId = kNoSuiteLink;
        // NULL is what the LEFT JOIN gives a product without a counted link; it keeps kNoSuiteLink
        // and is not parsed.
        if (linkColumn >= 0 && !row.IsNull(linkColumn)) {
            suiteId = parseId(std::string(row.Text(linkColumn)));
        }
        suiteIds.push_back(suiteId);
        ++filled;
        return true;
    });
    // Cuts off products left from a longer earlier listing and a last slot that failed to load. If
    // the deque held five and three rows loaded, the entries at 3 and 4 go.
    products.erase(products.begin() + static_cast<std::ptrdiff_t>(filled), products.end());
    // The query can fail after some rows were delivered, so the partial lists are dropped and not
    // passed off as a full listing.
    if (rc != 0) {
        databaseLog().error("GetProductsWithSuiteLinks: the query failed: " + std::to_string(rc));
        products.clear();
        suiteIds.clear();
        return false;
    }
    return true;
}

bool GetProductsByIdentifier(const std::string& identifier, std::vector<Product>& products,
                             Database& db, bool installedOnly, bool usePrepared) {
    logDatabaseDebug("GetProductsByIdentifier");
    const std::string sql =
        std::string(kSelectProductsSql) + " WHERE " +
        (installedOnly ? "(" + std::string(kInstalledCondition) + ") AND " : "") + "identifier = ?";
    return readProducts(products, db, usePrepared, sql,
                        {PreparedStatement::Param::Text(identifier)});
}

// SQL selects by identifier only, and the version is compared here through Version objects, so the
// match does not depend on how the database compares version texts. The order of the rows only
// decides which of several equal versions is taken; among installed ones with the same version
// text, the highest product_id comes first.
bool GetProductByIdAndVersion(const std::string& identifier, const std::string& version,
                              Product& product, Database& db, bool installedOnly,
                              bool usePrepared) {
    logDatabaseDebug("GetProductByIdAndVersion");
    const std::string sql =
        installedOnly
            ? std::string(kSelectProductsSql) + " WHERE " + kInstalledCondition +
                  " AND identifier = ? ORDER BY version DESC, product_id DESC"
            : std::string(kSelectProductsSql) + " WHERE identifier = ? ORDER BY version DESC";
    QueryResults results;
    if (!queryProducts(db, usePrepared, results, sql,
                       {PreparedStatement::Param::Text(identifier)})) {
        return false;
    }
    const Version wanted(version);
    for (unsigned row = 0; row < results.rows.size(); ++row) {
        Product candidate;
        // A row that does not map is passed over silently, and the search goes on with the next
        // one.
        if (mapRow(candidate, results, row) && Version(candidate.GetVersion()) == wanted) {
            product = candidate;
            return true;
        }
    }
    return false;
}

// Answers whether at least one installed product of the two counted types has an identifier
// starting with the prefix; LIMIT 1 ends the search at the first hit. The prefix "com.tarnby"
// becomes the pattern "com.tarnby%", and an empty prefix becomes "%", which accepts each stored
// identifier. SQLite's LIKE ignores the case of ASCII letters by default.
bool HasProductsInstalled(Database& db, const std::string& identifierPrefix) {
    logDatabaseDebug("HasProductsInstalled");
    QueryResults results;
    const int rc = PerformQuery(
        db, true, results,
        "SELECT identifier FROM ZTL_Product WHERE (install_state > 0 AND identifier LIKE ? "
        "ESCAPE '\\' AND (product_type=? OR product_type=?) ) LIMIT 1",
        {PreparedStatement::Param::Text(likeLiteral(identifierPrefix) + "%"),
         PreparedStatement::Param::Integer(kInstalledProductTypes[0]),
         PreparedStatement::Param::Integer(kInstalledProductTypes[1])});
    // A failed query looks the same as no installed product, and it is not logged here.
    return rc == 0 && !results.rows.empty();
}

// Appends the product's own file paths and, for a suite, those of its members at any depth. Since
// paths is not cleared, the result tells whether it holds anything at the end, including what the
// caller had put there.
bool GetProductFilePaths(const Product& product, std::vector<std::string>& paths, Database& db,
                         bool usePrepared, std::set<int64_t>* visited) {
    logDatabaseDebug("GetProductFilePaths");
    std::set<int64_t> ownVisited;
    // The outermost call may pass no set and uses its own; the recursive calls get that same set,
    // so a product reached by two routes in the walk is read once.
    std::set<int64_t>& seen = visited ? *visited : ownVisited;
    const int64_t id = idOf(product);
    // A suite listed among its own members is read once.
    seen.insert(id);

    QueryResults results;
    const int rc = PerformQuery(db, usePrepared, results,
                                "SELECT filepath FROM ZTL_ProductFile WHERE product_id = ?",
                                {PreparedStatement::Param::Integer(id)});
    // A failure here is logged but does not end the call: the members of a suite can still add
    // their paths.
    if (rc != 0) {
        databaseLog().error("PerformPreparedQuery returned " + std::to_string(rc));
    } else {
        const int column = results.GetColumnIndex("filepath");
        for (const auto& row : results.rows) {
            if (column >= 0 && !row[column].empty()) {
                paths.push_back(row[column]);
            }
        }
    }

    if (product.productType == Product::kSuiteType) {
        std::vector<Product> members;
        GetAllProductsOfSuite(id, members, db, usePrepared);
        for (const auto& member : members) {
            // The id is recorded before going deeper, which also ends cycles. If suite 5 contains
            // suite 8 and 8 contains 5, the walk reads 5, then 8, finds 5 already seen and stops.
            if (seen.insert(idOf(member)).second) {
                GetProductFilePaths(member, paths, db, usePrepared, &seen);
            }
        }
    }
    return !paths.empty();
}

// ---- Any record ----

bool Read(Persistable& record, Database& db) {
    logDatabaseDebug("Read");
    if (!record.HasDatabaseID()) {
        return false;
    }
    const SqlStatement select = record.GetSqlSELECT(true, kQueryAnd);
    QueryResults results;
    if (PerformQuery(db, true, results, select.text, textParams(select.values)) != 0 ||
        results.rows.empty()) {
        return false;
    }
    return mapRow(record, results, 0);
}

// Finds rows matching the example and appends one new record for each. The list is not cleared,
// and the result tells whether it holds anything at the end, so start with an empty list if true
// is to mean that something was found.
bool QueryByExample(const Persistable& example, std::vector<std::shared_ptr<Persistable>>& records,
                    bool combineWithOr, Database& db) {
    logDatabaseDebug("QueryByExample");
    const SqlStatement select = example.GetSqlSELECT(false, combineWithOr ? kQueryOr : kQueryAnd);
    QueryResults results;
    const int rc = PerformQuery(db, true, results, select.text, textParams(select.values));
    if (rc != 0) {
        logDatabaseDebug("db.Query failed: " + std::to_string(rc));
        return !records.empty();
    }
    for (unsigned row = 0; row < results.rows.size(); ++row) {
        // Cloning gives each row its own object of the example's kind, so this function needs no
        // knowledge of the concrete record type.
        std::shared_ptr<Persistable> record(example.Clone());
        if (mapRow(*record, results, row)) {
            records.push_back(std::move(record));
        } else {
            databaseLog().warn(
                "Failed to convert data row to Persistable - SetFromSqlResults() returned false "
                "for row " +
                std::to_string(row));
        }
    }
    return !records.empty();
}

}  // namespace DbReader
}  // namespace ZTL
