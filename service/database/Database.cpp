/*
 * Wraps one SQLite connection, keyed or plain, and offers text and prepared statements,
 * transactions, change detection, backup and restore on top of it. Text queries and the preparing
 * of statements open the file on first use; outcomes come back as codes, with the message fetched
 * separately. Backups are written to a temporary file beside the destination, opened as a check,
 * synced and then renamed, so an earlier backup stays until the new one has proved readable. A
 * backup made in steps is listed with its source connection, which gives it up when it closes.
 */
#include "service/database/Database.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>
#include <log4cpp/Category.hh>

#include "foundation/Mutex.h"
#include "foundation/PlatformLocations.h"
#include "model/FileUtils.h"
#include "service/database/PreparedStatement.h"

namespace ZTL {

namespace {

const char* const kLogCategory = "ztl";
// The schema name under which Backup attaches its destination.
const char* const kBackupSchema = "ztl_backup";
// One read of the schema: fails with 26 when the key does not fit the file.
const char* const kKeyCheckSql = "SELECT count(*) FROM sqlite_master;";
// Sorted by name, so the answer does not depend on the order in which the tables were made.
const char* const kTableNamesSql =
    "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;";
// Indexed by CachedStatement: prepareCachedStatements compiles entry i into _cached[i], so the
// order here has to match kBegin, kCommit and kRollback.
const char* const kCachedSql[] = {"BEGIN TRANSACTION", "COMMIT TRANSACTION",
                                  "ROLLBACK TRANSACTION"};

log4cpp::Category& logger() {
    return log4cpp::Category::getInstance(kLogCategory);
}

// The library's types behind the opaque handles of the headers.
template <class Handle>
inline sqlite3* native(Handle* connection) {
    return reinterpret_cast<sqlite3*>(connection);
}
template <class Handle>
inline sqlite3_stmt* compiledOf(Handle* statement) {
    return reinterpret_cast<sqlite3_stmt*>(statement);
}

// Process-wide configuration of the shared instance; its mutex also serialises every
// open-and-key of any database of the process.
struct SharedConfig {
    ZT::Mutex mutex{true};
    std::string path;
    bool useKey = false;
    ZT::MaskedString key;
};

// Allocated once and not freed, so a database opened or closed while static objects are being
// destroyed at exit still finds its mutex. The function-local static makes the first creation
// thread-safe.
SharedConfig& sharedConfig() {
    static SharedConfig* config = new SharedConfig();
    return *config;
}

std::atomic<Database*> gSharedInstance{nullptr};

// Gives, for example, "Prepare() failed, error 1, message: ..." from its three parts.
std::string failureLine(const std::string& what, int code, const std::string& message) {
    return what + ", error " + std::to_string(code) + ", message: " + message;
}

// Best effort: a path that cannot be opened is passed over. It takes folders as well as files;
// syncing the folder is what makes a rename in it last through a power loss.
void syncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The folders of the database: missing parents 0755, the database's own folder 0700.
int makeDatabaseFolder(const std::string& folder) {
    // An existing folder is left with the mode it has; the private mode goes only to a folder made
    // below.
    if (folder.empty() || folder == "." || FileUtils::DirectoryExists(folder)) {
        return 0;
    }
    const std::string parent = FileUtils::Dirname(folder);
    if (!parent.empty() && parent != "." && FileUtils::Makedirs(parent) != 0) {
        return -1;
    }
    // EEXIST counts as success, because another process may have made the folder since the check
    // above.
    if (::mkdir(folder.c_str(), Database::kDatabaseFolderMode) != 0 && errno != EEXIST) {
        return -1;
    }
    return 0;
}

}  // namespace

// ---- Shared instance ----

std::string Database::ProductDatabasePath() {
    std::string shared;
    ZT::PlatformLocations::getSharedDir(shared);
    return shared + "/Tarnby/.service/products.db";
}

// Used when no path was configured. It lies under .test, so a process that skipped
// ConfigureSharedInstance does not touch the product database under .service.
std::string Database::DefaultSharedPath() {
    std::string shared;
    ZT::PlatformLocations::getSharedDir(shared);
    return shared + "/Tarnby/.test/products.db";
}

// An empty path keeps the one set earlier, while useKey and key are overwritten each time. The
// values are read once, when the first GetSharedInstance builds the instance, so a later call has
// no effect on it.
void Database::ConfigureSharedInstance(const std::string& path, bool useKey,
                                       const ZT::MaskedString& key) {
    SharedConfig& config = sharedConfig();
    ZT::ScopedLock lock(config.mutex);
    if (!path.empty()) {
        config.path = path;
    }
    config.useKey = useKey;
    config.key = key;
}

// Later calls find the instance with one atomic load and skip the lock. The acquire load pairs
// with the release store below, so another thread sees a fully built object. The second load, made
// under the lock, keeps two first callers from building one each.
Database& Database::GetSharedInstance() {
    Database* instance = gSharedInstance.load(std::memory_order_acquire);
    if (instance) {
        return *instance;
    }
    SharedConfig& config = sharedConfig();
    ZT::ScopedLock lock(config.mutex);
    instance = gSharedInstance.load(std::memory_order_relaxed);
    if (!instance) {
        const std::string path = config.path.empty() ? DefaultSharedPath() : config.path;
        instance = new Database(path, config.useKey, config.useKey ? &config.key : nullptr);
        gSharedInstance.store(instance, std::memory_order_release);
    }
    return *instance;
}

// ---- Connection ----

Database::Database(const std::string& path, bool useKey, const ZT::MaskedString* key)
    : _path(path), _useKey(useKey && key) {
    if (_path.empty()) {
        throw std::invalid_argument("database path is empty");
    }
    // _useKey is already false when no key pointer was given, so the pointer is followed only when
    // there is one.
    if (_useKey) {
        _key = *key;
    }
}

// Backups under way and cached statements go first, because they belong to the connection being
// closed.
Database::~Database() {
    abandonSteppedBackups();
    discardCachedStatements();
    if (_db) {
        // Statements the caller still holds keep the connection until they are finalised.
        sqlite3_close_v2(native(_db));
        _db = nullptr;
    }
}

bool Database::Exists() const {
    return FileUtils::FileOrDirectoryExists(_path);
}

// Works in a fixed order: folder, file mode, open and key, a trial read, cached statements.
// Returns 0 at once when already open, -1 when the folder cannot be made, and otherwise the
// library's code. After a failure _db is null, so a later call can try again.
int Database::Open() {
    if (_db) {
        return 0;
    }
    if (makeDatabaseFolder(FileUtils::Dirname(_path)) != 0) {
        logger().error("Could not create the folder of the database " + _path + ": " +
                       std::strerror(errno));
        return -1;
    }
    // The file holds account tokens: it is its owner's alone, also when an earlier build made it
    // readable by others. The library gives its journal the file's mode.
    const int fd = ::open(_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                          kDatabaseFileMode);
    // A failure to open here is not reported, because openAndKey tries the same path next and
    // provides the code and message.
    if (fd >= 0) {
        struct stat info {};
        // The mode is changed only on a regular file that this user owns. The mask 07777 removes
        // the file-type bits first, so a regular file's 0100644 is compared as 0644.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            (info.st_mode & 07777) != kDatabaseFileMode) {
            ::fchmod(fd, kDatabaseFileMode);
        }
        ::close(fd);
    }

    int rc = openAndKey();
    if (rc != SQLITE_OK) {
        return rc;
    }
    // Setting a key does not test it: a wrong one shows only when a page is read, which this query
    // forces.
    rc = sqlite3_exec(native(_db), kKeyCheckSql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // Copied before the close, because the text belongs to the connection.
        _pendingError = sqlite3_errmsg(native(_db));
        logger().error(failureLine("Open() could not read the database", rc, _pendingError));
        sqlite3_close_v2(native(_db));
        _db = nullptr;
        return rc;
    }
    prepareCachedStatements();
    return SQLITE_OK;
}

// Counts every connection opened, so that a change stamp never outlives its connection.
static std::atomic<uint64_t> connectionsOpened{0};

// How long a connection waits for another's lock (a backup step reads the file) before a
// statement fails as busy.
constexpr int kBusyTimeoutMs = 5000;

int Database::openAndKey() {
    // The umask belongs to the whole process. Without the lock, one thread could save 022 and set
    // 077, a second save that 077, the first restore 022 and the second restore 077, leaving every
    // later file of the process with the wrong mode.
    ZT::ScopedLock lock(sharedConfig().mutex);
    sqlite3* handle = nullptr;
    // Whatever the library creates itself starts private too.
    const mode_t previousMask = ::umask(077);
    int rc = sqlite3_open(_path.c_str(), &handle);
    ::umask(previousMask);
    if (rc == SQLITE_OK && _useKey) {
        // The readable form of the key exists only around the sqlite3_key call and is wiped
        // whether or not that succeeds. A null here is reported as misuse instead of being passed
        // on.
        const char* plain = _key.c_str();
        rc = plain ? sqlite3_key(handle, plain, static_cast<int>(_key.size())) : SQLITE_MISUSE;
        _key.wipePlain();
    }
    if (rc != SQLITE_OK) {
        // The library usually hands back a handle even when opening fails. It holds the error
        // message and has to be closed as well.
        if (handle) {
            _pendingError = sqlite3_errmsg(handle);
            sqlite3_close(handle);
        }
        logger().error(failureLine("Open() failed", rc, _pendingError));
        return rc;
    }
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    _db = reinterpret_cast<Connection*>(handle);
    // A counter accepted on an earlier connection says nothing about this one; emptying it makes
    // the next ChangeStamp do its full check.
    _checkedCounter.clear();
    ++connectionsOpened;
    return SQLITE_OK;
}

// Runs after _db is set; otherwise Prepare would call Open again and never end. If one statement
// fails, those already made are dropped and Open still succeeds, but the transaction calls then
// answer SQLITE_MISUSE.
void Database::prepareCachedStatements() {
    _statementsReady = false;
    try {
        for (int i = 0; i < kCachedCount; ++i) {
            _cached[i] = NewPreparedStatement(kCachedSql[i], 0, 0);
        }
        _statementsReady = true;
    } catch (const std::runtime_error&) {
        discardCachedStatements();
    }
}

// Also empties the cache behind KeptStatement, so pointers obtained from it end here.
void Database::discardCachedStatements() {
    _statementsReady = false;
    for (auto& statement : _cached) {
        statement.reset();
    }
    _textCache.clear();
}

// Unlike the destructor, this uses sqlite3_close, which refuses while a statement held by a caller
// is not finalised. _db then stays set and the code tells the caller, which Restore relies on
// before it moves the file.
int Database::Close() {
    if (!_db) {
        return SQLITE_OK;
    }
    abandonSteppedBackups();
    discardCachedStatements();
    const int rc = sqlite3_close(native(_db));
    if (rc == SQLITE_OK) {
        _db = nullptr;
    } else {
        logger().error(failureLine("Close() failed", rc, sqlite3_errmsg(native(_db))));
    }
    return rc;
}

// A saved message is handed out once and then emptied; after that the connection's own last error
// is given. Messages are saved where they come from another handle, or from one about to be
// closed.
std::string Database::GetLastErrorMessage() {
    if (!_pendingError.empty()) {
        std::string message;
        message.swap(_pendingError);
        return message;
    }
    return _db ? sqlite3_errmsg(native(_db)) : "none";
}

std::string& Database::GetErrorString(int code, std::string& out) {
    out = sqlite3_errstr(code);
    return out;
}

int64_t Database::GetLastInsertRowId() const {
    return _db ? sqlite3_last_insert_rowid(native(_db)) : 0;
}

// Makes an explicit Open optional. `caller` only names the operation in the log line.
int Database::ensureOpen(const char* caller) {
    if (_db) {
        return SQLITE_OK;
    }
    const int rc = Open();
    if (rc != SQLITE_OK) {
        logger().alert(std::string("ZTL::Database::") + caller + "() - could not open database");
    }
    return rc;
}

// ---- Execution ----

namespace {

// Called by the library once per row. The column names are taken with the first row, so a query
// without rows leaves `columns` empty. NULL becomes an empty string and cannot be told from one
// afterwards. Any return value other than 0 would stop the query.
int collectRow(void* context, int count, char** values, char** names) {
    auto* results = static_cast<QueryResults*>(context);
    if (results->columns.empty() && count > 0) {
        for (int i = 0; i < count; ++i) {
            results->AddColumn(names[i] ? names[i] : "");
        }
    }
    std::vector<std::string> row;
    row.reserve(count);
    for (int i = 0; i < count; ++i) {
        row.emplace_back(values[i] ? values[i] : "");
    }
    results->rows.push_back(std::move(row));
    return 0;
}

}  // namespace

int Database::runText(const std::string& sql, QueryResults* results, const char* caller) {
    int rc = ensureOpen(caller);
    if (rc != SQLITE_OK) {
        return rc;
    }
    char* error = nullptr;
    // Runs the statements in the text one after another and stops at the first error. What earlier
    // ones did stays, unless the text or the caller opened a transaction.
    rc = sqlite3_exec(native(_db), sql.c_str(), results ? collectRow : nullptr, results, &error);
    if (error) {
        _pendingError = error;
        sqlite3_free(error);
    }
    if (rc != SQLITE_OK) {
        // Logging uses up the saved message. A caller asking later gets the connection's own text,
        // which still describes this failure unless another call came between.
        logger().error(failureLine(std::string(caller) + "() failed", rc, GetLastErrorMessage()));
    }
    return rc;
}

int Database::Exec(const std::string& sql) {
    return runText(sql, nullptr, "Exec");
}

// Clears `results` before running, so rows of an earlier query do not mix with the new ones. A
// null pointer gives -1 without opening the database.
int Database::Query(const std::string& sql, QueryResults* results) {
    if (!results) {
        logger().error("Query() requires results output parameter.");
        return -1;
    }
    results->Clear();
    return runText(sql, results, "Query");
}

int Database::Prepare(PreparedStatement& statement) {
    // Drops the old compiled form first, so the same object can be prepared again, for instance
    // after the database was closed and reopened.
    statement.finalize();
    int rc = ensureOpen("Prepare");
    if (rc != SQLITE_OK) {
        return rc;
    }
    const std::string& sql = statement.GetSql();
    const char* text = sql.data();
    size_t length = sql.size();
    // Strips one pair of outer parentheses: of the 10 characters in "(SELECT 1)", the 8 from index
    // 1 are compiled.
    if (length >= 2 && sql.front() == '(' && sql.back() == ')') {
        ++text;
        length -= 2;
    }
    sqlite3_stmt* compiled = nullptr;
    // The length has to be passed, since the text may now end before a ')' instead of a
    // terminator. The library compiles the first statement only, and the tail is not asked for.
    rc = sqlite3_prepare_v2(native(_db), text, static_cast<int>(length), &compiled, nullptr);
    if (rc != SQLITE_OK) {
        logger().error(failureLine("Prepare() failed", rc, sqlite3_errmsg(native(_db))));
        return rc;
    }
    statement._compiled = reinterpret_cast<PreparedStatement::Compiled*>(compiled);
    return SQLITE_OK;
}

// Exec, Query and QueryRows all start here, so each run uses the values the statement object holds
// at that moment. A count that differs from the declared one gives 1 and an unprepared statement
// gives -1, both before anything is bound.
int Database::Bind(PreparedStatement& statement) {
    if (statement._params.size() != statement._requiredParams) {
        std::cerr << "ERROR in Bind - prepared statement does not have all required params set."
                  << std::endl;
        return 1;
    }
    sqlite3_stmt* compiled = compiledOf(statement._compiled);
    if (!compiled) {
        std::cerr << "ERROR: caller must use Prepare() method to prepare statement before "
                     "calling Exec"
                  << std::endl;
        return -1;
    }
    // A statement that ran before keeps its old values until it is reset.
    sqlite3_reset(compiled);
    // A reset alone keeps the old values; clearing sets every placeholder back to NULL.
    sqlite3_clear_bindings(compiled);
    // The library numbers placeholders from 1, not 0.
    int position = 1;
    for (const auto& param : statement._params) {
        int rc = SQLITE_OK;
        switch (param.kind) {
            case PreparedStatement::kText:
                // The library takes the length as an int, so a text above INT32_MAX bytes is
                // refused as too big instead of having its length cut by the cast.
                // SQLITE_TRANSIENT makes the library keep its own copy, so the parameter may
                // change after binding.
                rc = param.text.size() > static_cast<size_t>(INT32_MAX)
                         ? SQLITE_TOOBIG
                         : sqlite3_bind_text(compiled, position, param.text.data(),
                                             static_cast<int>(param.text.size()), SQLITE_TRANSIENT);
                break;
            case PreparedStatement::kInteger:
                rc = sqlite3_bind_int64(compiled, position, param.integer);
                break;
            case PreparedStatement::kBoolean:
                rc = sqlite3_bind_int(compiled, position, param.boolean ? 1 : 0);
                break;
            default:
                std::cerr << "ERROR in Bind - parameter does not support type " << param.kind
                          << std::endl;
                rc = 1;
        }
        if (rc != SQLITE_OK) {
            return rc;
        }
        ++position;
    }
    return SQLITE_OK;
}

// Takes a single step, enough for a statement that returns no rows. The step's code is passed on
// as it is, so success is normally SQLITE_DONE and not SQLITE_OK; callers have to accept both, as
// runCached does. A returned row is logged as a failure.
int Database::Exec(PreparedStatement& statement) {
    int rc = Bind(statement);
    if (rc != SQLITE_OK) {
        logger().error(
            failureLine("Bind() failed in Exec(PreparedStatement)", rc, GetLastErrorMessage()));
        return rc;
    }
    sqlite3_stmt* compiled = compiledOf(statement._compiled);
    rc = sqlite3_step(compiled);
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        logger().error(failureLine("Step() failed in Exec(PreparedStatement)", rc,
                                   sqlite3_errmsg(native(_db))));
    }
    // Ends the statement's read or write at once rather than at its next run.
    sqlite3_reset(compiled);
    return rc;
}

// Collects every row as text and, unlike Exec, turns the final SQLITE_DONE into SQLITE_OK. Column
// names are read with the first row, so an empty result has none. Rows read before a failure stay
// in `results`, so the code has to be looked at first.
int Database::Query(PreparedStatement& statement, QueryResults* results) {
    if (!results) {
        logger().error("Query(PreparedStatement) requires results output parameter.");
        return -1;
    }
    results->Clear();
    int rc = Bind(statement);
    if (rc != SQLITE_OK) {
        logger().error(
            failureLine("Bind() failed in Query(PreparedStatement)", rc, GetLastErrorMessage()));
        return rc;
    }
    sqlite3_stmt* compiled = compiledOf(statement._compiled);
    int columnCount = -1;
    while ((rc = sqlite3_step(compiled)) == SQLITE_ROW) {
        if (columnCount < 0) {
            columnCount = sqlite3_column_count(compiled);
            results->columns.reserve(columnCount);
            for (int i = 0; i < columnCount; ++i) {
                const char* name = sqlite3_column_name(compiled, i);
                results->AddColumn(name ? name : "");
            }
        }
        std::vector<std::string> row;
        row.reserve(columnCount);
        for (int i = 0; i < columnCount; ++i) {
            // Integers, reals and blobs alike become the library's text of the value.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(compiled, i));
            if (text) {
                // The size is asked after the text, so it counts the bytes of the converted value;
                // passing it keeps zero bytes inside the value.
                row.emplace_back(text, static_cast<size_t>(sqlite3_column_bytes(compiled, i)));
            } else {
                row.emplace_back();
            }
        }
        results->rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        logger().error(failureLine("Step() failed in Query(PreparedStatement) loop", rc,
                                   sqlite3_errmsg(native(_db))));
    } else {
        rc = SQLITE_OK;
    }
    sqlite3_reset(compiled);
    return rc;
}

int StatementRow::ColumnCount() const {
    return sqlite3_column_count(static_cast<sqlite3_stmt*>(_statement));
}

const char* StatementRow::ColumnName(int column) const {
    const char* name = sqlite3_column_name(static_cast<sqlite3_stmt*>(_statement), column);
    return name ? name : "";
}

bool StatementRow::IsNull(int column) const {
    return sqlite3_column_type(static_cast<sqlite3_stmt*>(_statement), column) == SQLITE_NULL;
}

// The view points into the library's memory and ends with the next step or reset of the statement,
// so a caller that keeps the value has to copy it. NULL gives an empty view; IsNull tells it from
// an empty text.
std::string_view StatementRow::Text(int column) const {
    auto* statement = static_cast<sqlite3_stmt*>(_statement);
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!text) {
        return {};
    }
    return {text, static_cast<size_t>(sqlite3_column_bytes(statement, column))};
}

// Writes into the caller's string so that its memory can be reused from row to row. Integers are
// formatted here, without asking the library to convert them to text; other types go through Text.
void StatementRow::TextInto(int column, std::string& out) const {
    auto* statement = static_cast<sqlite3_stmt*>(_statement);
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_NULL:
            out.clear();
            return;
        case SQLITE_INTEGER: {
            // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars has
            // room enough and its error field is not needed.
            char digits[24];  // "%lld", as the library writes it
            const auto end = std::to_chars(digits, digits + sizeof(digits),
                                           static_cast<long long>(sqlite3_column_int64(statement, column)))
                                 .ptr;
            out.assign(digits, end);
            return;
        }
        default: {
            const std::string_view text = Text(column);
            out.assign(text.data(), text.size());
            return;
        }
    }
}

// Hands rows to `visit` one at a time without collecting them. When `visit` returns false the
// reading stops and still counts as success, because rc is set to SQLITE_DONE. The same
// StatementRow serves every row, so a view taken from it must not outlive the visit.
int Database::QueryRows(PreparedStatement& statement,
                        const std::function<bool(const StatementRow&)>& visit) {
    int rc = Bind(statement);
    if (rc != SQLITE_OK) {
        logger().error(failureLine("Bind() failed in QueryRows", rc, GetLastErrorMessage()));
        return rc;
    }
    sqlite3_stmt* compiled = compiledOf(statement._compiled);
    const StatementRow row(compiled);
    // Every call of the library takes the connection's lock: held once for the whole read, the
    // value calls of a row (two per column) only re-enter it, which costs no atomic operation.
    struct Hold {
        sqlite3_mutex* connection;
        sqlite3_stmt* compiled;
        ~Hold() {
            sqlite3_reset(compiled);  // a visitor that throws leaves no read open either
            sqlite3_mutex_leave(connection);
        }
    } hold{sqlite3_db_mutex(native(_db)), compiled};
    // Follows directly after `hold` is built, since the destructor of `hold` leaves the mutex on
    // every way out and must find it entered.
    sqlite3_mutex_enter(hold.connection);
    while ((rc = sqlite3_step(compiled)) == SQLITE_ROW) {
        if (!visit(row)) {
            rc = SQLITE_DONE;
            break;
        }
    }
    if (rc != SQLITE_DONE) {
        // Still under the connection's lock, so the message belongs to this step and not to
        // another thread's call.
        logger().error(failureLine("Step() failed in QueryRows", rc, sqlite3_errmsg(native(_db))));
    } else {
        rc = SQLITE_OK;
    }
    return rc;
}

// Finds statements by their exact SQL text and returns a hit with its parameters cleared;
// requiredParams is used only when the text is new. The cache owns the statement, and the pointer
// may end with the next call that brings a new text or with Close. Null means that preparing
// failed.
PreparedStatement* Database::KeptStatement(const std::string& sql, uint32_t requiredParams) {
    const auto found = _textCache.find(sql);
    if (found != _textCache.end() && found->second->IsPrepared()) {
        found->second->ClearParams();
        return found->second.get();
    }
    auto statement = std::make_unique<PreparedStatement>(sql, 1, requiredParams);
    if (Prepare(*statement) != SQLITE_OK || !statement->IsPrepared()) {
        return nullptr;
    }
    // At the limit the whole cache is dropped rather than its oldest entry, so no record of use is
    // kept.
    if (_textCache.size() >= kMaxKeptStatements) {
        _textCache.clear();
    }
    PreparedStatement* kept = statement.get();
    _textCache[sql] = std::move(statement);
    return kept;
}

// Reports failure by throwing std::runtime_error, where the other calls return a code;
// prepareCachedStatements catches it.
std::unique_ptr<PreparedStatement> Database::NewPreparedStatement(const std::string& sql,
                                                                  int option,
                                                                  uint32_t requiredParams) {
    auto statement = std::make_unique<PreparedStatement>(sql, option, requiredParams);
    if (Prepare(*statement) != SQLITE_OK) {
        throw std::runtime_error("Error preparing statement");
    }
    return statement;
}

namespace {

void addTextValues(PreparedStatement& statement, const std::vector<std::string>& values) {
    for (const auto& value : values) {
        statement.AddText(value);
    }
}

}  // namespace

// Prepares, binds and runs once, then discards the statement. The values are bound as text in
// their order and are not spliced into the SQL. More values than placeholders makes the library
// refuse the bind. As with the other prepared Exec, success is normally SQLITE_DONE.
int Database::Exec(const SqlStatement& sql) {
    PreparedStatement statement(sql.text, 0, static_cast<uint32_t>(sql.values.size()));
    const int rc = Prepare(statement);
    if (rc != SQLITE_OK) {
        return rc;
    }
    addTextValues(statement, sql.values);
    return Exec(statement);
}

int Database::Query(const SqlStatement& sql, QueryResults* results) {
    PreparedStatement statement(sql.text, 1, static_cast<uint32_t>(sql.values.size()));
    const int rc = Prepare(statement);
    if (rc != SQLITE_OK) {
        return rc;
    }
    addTextValues(statement, sql.values);
    return Query(statement, results);
}

// ---- Transactions ----

int Database::runCached(CachedStatement which, const char* name) {
    log4cpp::Category& log = logger();
    if (log.isDebugEnabled()) {
        log.debug(name);
    }
    // The order matters: opening the database is what prepares the cached statements, so their
    // readiness is tested after it.
    if (ensureOpen(name) != SQLITE_OK || !_statementsReady) {
        return SQLITE_MISUSE;
    }
    const int rc = Exec(*_cached[which]);
    if (rc == SQLITE_DONE || rc == SQLITE_OK) {
        return SQLITE_OK;
    }
    log.warn(std::string(name) + " db error: " + std::to_string(rc));
    return rc;
}

int Database::BeginTransaction() {
    return runCached(kBegin, "BeginTransaction");
}

int Database::CommitTransaction() {
    return runCached(kCommit, "CommitTransaction");
}

int Database::RollbackTransaction() {
    return runCached(kRollback, "RollbackTransaction");
}

// ---- Files and schema ----

int Database::exportTo(const std::string& destinationPath, ZT::MaskedString& key) {
    if (!_useKey) {
        return copyPlainTo(destinationPath);
    }
    // The library's page copy cannot cross keys: attach the destination keyed like this
    // database and export schema and rows into it.
    sqlite3* db = native(_db);
    // Path and key are bound as values, so quotes in the path need no escaping and the key does
    // not become part of the SQL text.
    const std::string attachSql = std::string("ATTACH DATABASE ? AS ") + kBackupSchema + " KEY ?";
    sqlite3_stmt* attach = nullptr;
    int rc = sqlite3_prepare_v2(db, attachSql.c_str(), -1, &attach, nullptr);
    if (rc != SQLITE_OK) {
        _pendingError = sqlite3_errmsg(db);
        return rc;
    }
    sqlite3_bind_text(attach, 1, destinationPath.data(), static_cast<int>(destinationPath.size()),
                      SQLITE_TRANSIENT);
    {
        // Attaching opens and keys a second database, so it takes the same lock as openAndKey.
        ZT::ScopedLock lock(sharedConfig().mutex);
        const char* plain = key.c_str();
        if (plain) {
            // Bound without a copy, and unbound again before the plain copy is wiped.
            sqlite3_bind_text(attach, 2, plain, static_cast<int>(key.size()), SQLITE_STATIC);
            rc = sqlite3_step(attach);
            sqlite3_clear_bindings(attach);
            key.wipePlain();
        } else {
            rc = SQLITE_MISUSE;
        }
    }
    if (rc != SQLITE_DONE) {
        _pendingError = sqlite3_errmsg(db);
        sqlite3_finalize(attach);
        // ATTACH is expected to end with SQLITE_DONE. A row would be no error code, so it is
        // turned into one and the caller cannot take it for success.
        return rc == SQLITE_ROW ? SQLITE_ERROR : rc;
    }
    sqlite3_finalize(attach);

    const std::string exportSql = std::string("SELECT sqlcipher_export('") + kBackupSchema + "');";
    rc = sqlite3_exec(db, exportSql.c_str(), nullptr, nullptr, nullptr);
    // Keep the export's message; detaching must not replace it.
    const std::string message = rc == SQLITE_OK ? std::string() : sqlite3_errmsg(db);
    const std::string detachSql = std::string("DETACH DATABASE ") + kBackupSchema + ";";
    // Detached after a failed export too: otherwise the schema name would stay in use and the next
    // ATTACH under it would fail.
    const int detachRc = sqlite3_exec(db, detachSql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        _pendingError = message;
        return rc;
    }
    if (detachRc != SQLITE_OK) {
        _pendingError = sqlite3_errmsg(db);
    }
    return detachRc;
}

int Database::copyPlainTo(const std::string& destinationPath) {
    // An unkeyed database: the library's online page copy, all pages in one step.
    sqlite3* destination = nullptr;
    int rc = sqlite3_open(destinationPath.c_str(), &destination);
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(destination, "main", native(_db), "main");
        if (backup) {
            // A page count of -1 copies everything that is left in this one call.
            sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
        }
        // Failures in starting, stepping or finishing the copy are recorded on the destination's
        // handle, so this one query covers all three.
        rc = sqlite3_errcode(destination);
    }
    if (rc != SQLITE_OK && destination) {
        _pendingError = sqlite3_errmsg(destination);
    }
    // Needed after a failed open too; closing a null handle does nothing.
    sqlite3_close(destination);
    return rc;
}

int Database::checkCopy(const std::string& copyPath, const ZT::MaskedString& key,
                        std::string& message) const {
    struct stat info {};
    // The size is tested first, because SQLite opens an empty file without complaint as a new
    // database.
    if (::stat(copyPath.c_str(), &info) != 0 || info.st_size == 0) {
        message = "The backup copy is empty";
        return SQLITE_EMPTY;
    }
    Database copy(copyPath, _useKey, _useKey ? &key : nullptr);
    const int rc = copy.Open();
    // Opening proves that the key fits, and the tables prove that there is content. A copy of a
    // database without tables is therefore refused with SQLITE_NOTADB.
    if (rc != SQLITE_OK || !copy.HasTables()) {
        message = "The backup copy does not open with the key: " + copy.GetLastErrorMessage();
        return rc != SQLITE_OK ? rc : SQLITE_NOTADB;
    }
    return SQLITE_OK;
}

// The copy gets the same key as the database, or none if the database has none.
int Database::Backup(const std::string& destinationPath, std::string& message) {
    ZT::MaskedString key = _key;
    return writeCopy(destinationPath, key, "Backup", message);
}

int Database::ExportKeyedCopy(const std::string& destinationPath, const ZT::MaskedString& newKey,
                              std::string& message) {
    // Without this an unkeyed database would take the plain copy path, which ignores the new key,
    // and the result would be unencrypted.
    if (!_useKey) {
        message = "The database has no key";
        return SQLITE_MISUSE;
    }
    ZT::MaskedString key = newKey;
    return writeCopy(destinationPath, key, "ExportKeyedCopy", message);
}

// The key takes effect while opening, so it may be replaced only while the database is closed, and
// only if it is keyed at all. This changes the key held in memory; the file stays encrypted as it
// was.
bool Database::SetKey(const ZT::MaskedString& key) {
    if (_db || !_useKey) {
        return false;
    }
    _key = key;
    return true;
}

// A sound database answers with exactly one row, "ok". Anything else is a description of damage:
// its first row becomes the message and the code is SQLITE_CORRUPT.
int Database::QuickCheck(std::string& message) {
    QueryResults results;
    const int rc = Query("PRAGMA quick_check;", &results);
    if (rc != SQLITE_OK) {
        message = GetLastErrorMessage();
        return rc;
    }
    if (results.rows.size() != 1 || results.rows[0].empty() || results.rows[0][0] != "ok") {
        message = results.rows.empty() || results.rows[0].empty() ? std::string("no answer")
                                                                  : results.rows[0][0];
        return SQLITE_CORRUPT;
    }
    message.clear();
    return SQLITE_OK;
}

int64_t Database::GetTotalChanges() const {
    return _db ? sqlite3_total_changes(native(_db)) : 0;
}

namespace {

// Bytes 24-39 of the file: the change counter, which every commit with a rollback journal
// rewrites, then the page and free-list counts. The library's own test of whether another
// connection committed (and so its data version) compares these very bytes, read raw: with a key
// they are encrypted afresh at every write of the first page.
constexpr int kChangeCounterOffset = 24;
constexpr int kChangeCounterBytes = 16;

// True while the connection has a journal file open: during a write of its own, and for good once
// it logs ahead, where commits leave the database file as it was.
bool journalOpen(sqlite3* db) {
    // If the library does not answer, the journal counts as open, which sends ChangeStamp to the
    // data version instead of the counter.
    sqlite3_file* journal = nullptr;
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) != SQLITE_OK ||
           (journal != nullptr && journal->pMethods != nullptr);
}

// One read, with no lock: a commit under way reads as not made yet or as made, and one that has
// ended always reads as made; a full read after a change takes its locks as ever.
bool readChangeCounter(sqlite3* db, std::string& bytes) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr) {
        return false;
    }
    // The buffer needs its full size beforehand, because xRead writes straight into it. A file too
    // short for the 16 bytes gives a code other than SQLITE_OK, and so false.
    bytes.resize(kChangeCounterBytes);
    return file->pMethods->xRead(file, &bytes[0], kChangeCounterBytes, kChangeCounterOffset) ==
           SQLITE_OK;
}

}  // namespace

// On the third connection opened, after 12 changed rows, the stamp is "3/12/c" and the counter's
// bytes, or "3/12/v7" when data version 7 had to serve. An empty string means that the database is
// closed or the data version could not be read, so two empty answers do not show that nothing
// changed.
std::string Database::ChangeStamp() {
    if (!_db) {
        return std::string();
    }
    // Commits of this connection show in its count of changes, those of others in the file's
    // change counter. The data version tells the same, but its read transaction costs ten
    // system calls where the counter costs one read; it is asked only when the counter moved,
    // to bring the connection up to date with the file (a switch to write-ahead logging, which
    // stops the counter, shows only then), and while a journal is open. A stamp is only ever
    // compared: the counter's bytes go in as they are, marked apart from a data version's digits.
    const std::string prefix =
        std::to_string(connectionsOpened.load()) + "/" + std::to_string(GetTotalChanges()) + "/";
    sqlite3* db = native(_db);
    std::string counter;
    const bool counted = !journalOpen(db) && readChangeCounter(db, counter);
    // The file's counter has not moved since the last full check, so no statement has to run.
    if (counted && counter == _checkedCounter) {
        return prefix + "c" + counter;
    }
    // Cleared before the query, so that a failure below leaves no counter marked as checked.
    _checkedCounter.clear();
    std::string otherWrites;
    PreparedStatement* statement = KeptStatement("PRAGMA data_version;", 0);
    if (statement == nullptr ||
        IsError(QueryRows(*statement,
                          [&](const StatementRow& row) {
                              otherWrites = std::string(row.Text(0));
                              return false;
                          })) ||
        otherWrites.empty()) {
        return std::string();
    }
    // The journal is tested again, because the query may just have brought the connection over to
    // write-ahead logging, where the counter stands still. The counter kept is the one read before
    // the query: if a commit landed in between, the next call finds a different one and checks
    // again.
    if (counted && !journalOpen(db)) {
        _checkedCounter = counter;
        return prefix + "c" + counter;
    }
    return prefix + "v" + otherWrites;
}

int Database::writeCopy(const std::string& destinationPath, ZT::MaskedString& key,
                        const char* caller, std::string& message) {
    int rc = ensureOpen(caller);
    if (rc != SQLITE_OK) {
        message = GetLastErrorMessage();
        return rc;
    }
    std::string temporary = destinationPath + ".XXXXXX";
    // Creates the file and puts its real name in place of the X's. It lies in the destination's
    // folder because a rename cannot cross file systems.
    const int fd = ::mkstemp(&temporary[0]);
    if (fd < 0) {
        message = std::string("Unable to create a file beside '") + destinationPath +
                  "': " + std::strerror(errno);
        return SQLITE_CANTOPEN;
    }
    ::close(fd);

    rc = exportTo(temporary, key);
    if (rc == SQLITE_OK) {
        // Checked before the rename, so a copy that does not open never replaces the backup
        // already at the destination.
        rc = checkCopy(temporary, key, message);
        if (rc != SQLITE_OK) {
            ::unlink(temporary.c_str());
            return rc;
        }
        // The contents go to disk before the rename and the folder's entry after it. In another
        // order a power loss could leave the final name on an unfinished file.
        syncPath(temporary, O_RDONLY);
        if (::rename(temporary.c_str(), destinationPath.c_str()) != 0) {
            message = std::string("Unable to move the backup to '") + destinationPath +
                      "': " + std::strerror(errno);
            ::unlink(temporary.c_str());
            return SQLITE_IOERR;
        }
        syncPath(FileUtils::Dirname(destinationPath), O_RDONLY | O_DIRECTORY);
        message.clear();
        return SQLITE_OK;
    }
    message = GetLastErrorMessage();
    ::unlink(temporary.c_str());
    return rc;
}

// Sets the present database aside under a "-bad" name and moves the backup into its place, so the
// backup file is used up. The connection stays closed afterwards, and the next query opens the
// restored file. Returns 0, or -1 with a message.
int Database::Restore(const std::string& backupPath, std::string& message) {
    message.clear();
    // The file cannot be set aside while a statement still uses it.
    if (IsOpen() && Close() != SQLITE_OK) {
        message = "Unable to create backup";
        return -1;
    }
    // A missing database (the start-up restores exactly then) has nothing to set aside.
    if (FileUtils::FileOrDirectoryExists(_path)) {
        std::string aside = _path + "-bad";
        // With "products.db-bad" taken, the next names tried are "products.db-bad000",
        // "products.db-bad001" and so on.
        for (int i = 0; FileUtils::FileOrDirectoryExists(aside) && i < kMaxAsideNames; ++i) {
            char counter[8];
            std::snprintf(counter, sizeof(counter), "%03d", i);
            aside = _path + "-bad" + counter;
        }
        // A journal left beside the file belongs to the old file: the library would replay it
        // into the restored one. It goes aside with its database.
        const std::string journal = _path + "-journal";
        const bool hasJournal = FileUtils::FileExists(journal);
        if (hasJournal && !FileUtils::Move(journal, aside + "-journal")) {
            message = "Unable to create backup";
            return -1;
        }
        if (!FileUtils::Move(_path, aside)) {
            // The database stayed where it was, so its journal goes back beside it: the library
            // may need it to undo an interrupted write.
            if (hasJournal) {
                FileUtils::Move(aside + "-journal", journal);
            }
            message = "Unable to create backup";
            return -1;
        }
    }
    // A missing database may have lost its folder too.
    if (makeDatabaseFolder(FileUtils::Dirname(_path)) != 0 || !FileUtils::Move(backupPath, _path)) {
        message = "Could not restore db from '" + backupPath + "'";
        return -1;
    }
    return 0;
}

// ---- Stepped backup ----

SteppedBackup::SteppedBackup(const std::string& destinationPath, bool useKey,
                             const ZT::MaskedString& key)
    : _destination(destinationPath), _useKey(useKey), _key(key) {}

SteppedBackup::~SteppedBackup() {
    closeCopy();
    // Finish empties the name once the file has been renamed, so a copy given up at any earlier
    // point takes its temporary file with it.
    if (!_temporary.empty()) {
        ::unlink(_temporary.c_str());
    }
}

// Ends the library's backup and leaves the source's list; without a backup under way it does
// nothing. An error met while copying can surface only at this finish, in which case the copy no
// longer counts as whole. This works on the source connection, so it belongs on that connection's
// thread.
void SteppedBackup::endSteps() {
    if (_backup == nullptr) {
        return;
    }
    if (sqlite3_backup_finish(_backup) != SQLITE_OK) {
        _whole = false;
    }
    _backup = nullptr;
    auto& under = _source->_steppedBackups;
    under.erase(std::remove(under.begin(), under.end(), this), under.end());
    _source = nullptr;
}

// The backup has to end before its destination can be closed, hence the order.
void SteppedBackup::closeCopy() {
    endSteps();
    if (_copy) {
        sqlite3_close(_copy);
        _copy = nullptr;
    }
}

void Database::abandonSteppedBackups() {
    // A connection with a backup under way does not close: the copy is given up instead, and
    // the next backup starts over.
    while (!_steppedBackups.empty()) {
        SteppedBackup& copy = *_steppedBackups.back();
        // Remembered in the copy, so the next StepBackup answers SQLITE_ABORT instead of starting
        // again on a reopened connection.
        copy._abandoned = true;
        copy._whole = false;
        // Also removes the copy from _steppedBackups, which is what brings the loop to its end.
        copy.endSteps();
    }
}

// Makes, opens and keys the temporary file without using the source connection, so the slow part
// can be done away from that connection's thread. It has to succeed before the first StepBackup.
int SteppedBackup::Prepare(std::string& message) {
    std::string temporary = _destination + ".XXXXXX";
    const int fd = ::mkstemp(&temporary[0]);
    if (fd < 0) {
        message = std::string("Unable to create a file beside '") + _destination +
                  "': " + std::strerror(errno);
        return SQLITE_CANTOPEN;
    }
    ::close(fd);
    // Stored before the next step can fail, so the destructor removes the file in any case.
    _temporary = temporary;
    int rc = sqlite3_open(_temporary.c_str(), &_copy);
    if (rc == SQLITE_OK && _useKey) {
        const char* plain = _key.c_str();
        rc = plain ? sqlite3_key(_copy, plain, static_cast<int>(_key.size())) : SQLITE_MISUSE;
        _key.wipePlain();
    }
    // The key is derived on the first write: here, not in a step on the strand.
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(_copy, "CREATE TABLE ztl_backup_key(x); DROP TABLE ztl_backup_key;",
                          nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        message = _copy ? sqlite3_errmsg(_copy) : "cannot open the copy";
        closeCopy();
    }
    return rc;
}

// Called again and again, copying up to `pages` pages each time: SQLITE_OK means call again, and
// SQLITE_DONE means the copy is whole. A copy that is unprepared or already whole, or a closed
// database, gives SQLITE_MISUSE.
int Database::StepBackup(SteppedBackup& copy, int pages) {
    if (copy._abandoned) {
        _pendingError = "The backup was given up when the database closed";
        return SQLITE_ABORT;
    }
    if (!_db || !copy._copy || copy._whole) {
        return SQLITE_MISUSE;
    }
    if (!copy._backup) {
        // The backup starts with the first step, when the source connection is at hand. Listing
        // the copy below lets the database end it before closing.
        copy._backup = sqlite3_backup_init(copy._copy, "main", native(_db), "main");
        if (!copy._backup) {
            _pendingError = sqlite3_errmsg(copy._copy);
            return sqlite3_errcode(copy._copy);
        }
        copy._source = this;
        _steppedBackups.push_back(&copy);
    }
    const int rc = sqlite3_backup_step(copy._backup, pages);
    if (rc == SQLITE_DONE) {
        copy._whole = true;
        // Ended here, on the connection's thread: the copy no longer holds the connection.
        copy.endSteps();
        // Asked again because endSteps withdraws _whole when finishing the backup reports an
        // error.
        return copy._whole ? rc : SQLITE_ERROR;
    }
    // Busy or locked: the next step tries again.
    if (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        return SQLITE_OK;
    }
    // Any other code is final, so the backup ends here; the copy is not whole and Finish will
    // refuse it.
    copy.endSteps();
    return rc;
}

// Meant to follow a StepBackup that returned SQLITE_DONE; otherwise it answers SQLITE_ABORT. By
// then the source connection has been let go, so this works on the temporary file alone.
int SteppedBackup::Finish(std::string& message) {
    int rc = SQLITE_OK;
    if (!_whole) {
        message = "The backup copy was not finished";
        closeCopy();
        return SQLITE_ABORT;
    }
    // Closed before the check below opens the same file through a connection of its own.
    closeCopy();
    struct stat info {};
    if (::stat(_temporary.c_str(), &info) != 0 || info.st_size == 0) {
        message = "The backup copy is empty";
        return SQLITE_EMPTY;
    }
    {
        // The inner block ends this connection before the file is synced and renamed.
        Database check(_temporary, _useKey, _useKey ? &_key : nullptr);
        rc = check.Open();
        if (rc != SQLITE_OK || !check.HasTables()) {
            message = "The backup copy does not open with the key: " + check.GetLastErrorMessage();
            return rc != SQLITE_OK ? rc : SQLITE_NOTADB;
        }
    }
    syncPath(_temporary, O_RDONLY);
    if (::rename(_temporary.c_str(), _destination.c_str()) != 0) {
        message = std::string("Unable to move the backup to '") + _destination +
                  "': " + std::strerror(errno);
        return SQLITE_IOERR;
    }
    // The temporary name is no longer in use, so the destructor has nothing to remove.
    _temporary.clear();
    syncPath(FileUtils::Dirname(_destination), O_RDONLY | O_DIRECTORY);
    message.clear();
    return SQLITE_OK;
}

int Database::GetTableNames(std::vector<std::string>& names) {
    names.clear();
    QueryResults results;
    const int rc = Query(kTableNamesSql, &results);
    if (rc != SQLITE_OK) {
        logger().error(failureLine("Query for table names failed", rc, GetLastErrorMessage()));
        return rc;
    }
    for (const auto& row : results.rows) {
        names.push_back(row.empty() ? std::string() : row[0]);
    }
    return rc;
}

// Opens the database if needed. False covers both a database without tables and one that cannot be
// opened or read.
bool Database::HasTables() {
    if (!IsOpen() && Open() != SQLITE_OK) {
        return false;
    }
    std::vector<std::string> names;
    return GetTableNames(names) == SQLITE_OK && !names.empty();
}

// Any table at all counts as an existing schema, so a repeated call changes nothing and `sql` is
// not run against it. An empty `sql` selects the built-in schema. If the database cannot be
// opened, Exec tries again and returns that error.
int Database::CreateTables(const std::string& sql) {
    if (HasTables()) {
        return SQLITE_OK;
    }
    return Exec(sql.empty() ? GetCreateTablesSql() : sql);
}

// ---- Jobs ----

void Database::SetJobDispatcher(JobDispatcher dispatcher) {
    _dispatcher = std::move(dispatcher);
}

// An empty body is ignored. With a dispatcher set, the job is handed over and not run here.
// Without one it runs on the caller's thread before this returns, and an exception derived from
// std::exception is logged rather than passed to the caller.
void Database::RunJob(JobBody body) {
    if (!body) {
        return;
    }
    RefPtr<ZT::Job> job(new ZT::_LambdaJob(std::move(body)));
    if (_dispatcher) {
        _dispatcher(job);
        return;
    }
    logger().warn("Running DB job inline.");
    try {
        job->executeJob();
    } catch (const std::exception& e) {
        logger().error(std::string("DB Job error: ") + e.what());
    }
}

}  // namespace ZTL
