#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Job.h"
#include "foundation/MaskedString.h"
#include "foundation/RefPtr.h"
#include "model/Persistable.h"
#include "model/QueryResults.h"

struct sqlite3;
struct sqlite3_backup;

namespace ZTL {

class PreparedStatement;
class SteppedBackup;

// One row of a statement being stepped, read in place: valid only inside the visit it is given to.
class StatementRow {
  public:
    int ColumnCount() const;
    // The column's name in the statement's result.
    const char* ColumnName(int column) const;
    bool IsNull(int column) const;
    // The library's text of the value (integers, reals and blobs alike); empty for NULL.
    std::string_view Text(int column) const;
    // The same text written into `out`. An integer is written here: the library would allocate
    // and format a text of it for each row.
    void TextInto(int column, std::string& out) const;

  private:
    friend class Database;
    explicit StatementRow(void* statement) : _statement(statement) {}
    void* _statement;
};

// One connection to an SQLCipher database file: lazy opening with the key applied, SQL text and
// prepared statements with bound parameters, rows collected as text, cached transaction
// statements, backup and restore of the file, the schema, and the hook through which database
// jobs reach the service's database strand.
//
// Results are SQLite result codes (0 success, 100 row, 101 done); -1 marks a missing results
// object or a statement that was never compiled. The connection has no lock of its own: all work
// on one database runs on one strand. Only opening and keying are serialised, process-wide, by
// the shared configuration mutex (the product database and the analytics store share it).
class Database {
  public:
    using JobDispatcher = std::function<void(const RefPtr<ZT::Job>&)>;
    using JobBody = std::function<ZT::eJobResult()>;

    // Aside names of Restore: path + "-bad", then path + "-bad000" to "-bad099".
    static constexpr int kMaxAsideNames = 100;
    // Folder modes of Open: missing parents, then the database's own folder; the file itself.
    static constexpr unsigned kParentFolderMode = 0755;
    static constexpr unsigned kDatabaseFolderMode = 0700;
    static constexpr unsigned kDatabaseFileMode = 0600;
    // The schema version this build creates.
    static constexpr const char* kCurrentSchemaVersion = "2026.12.15";

    static std::string GetCurrentSchemaVersion() { return kCurrentSchemaVersion; }

    // The product database of the service: $TARNBY_ROOT/var/opt/Tarnby/.service/products.db.
    static std::string ProductDatabasePath();
    // The shared instance's path when nothing configured one: .../Tarnby/.test/products.db.
    static std::string DefaultSharedPath();

    // Keys the file with the key when useKey is set and a key is given. Throws
    // std::invalid_argument for an empty path.
    Database(const std::string& path, bool useKey, const ZT::MaskedString* key = nullptr);
    virtual ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // ---- The process-wide instance ----

    // Takes effect only for an instance not built yet. An empty path keeps the configured one.
    static void ConfigureSharedInstance(const std::string& path, bool useKey,
                                        const ZT::MaskedString& key);
    // Built on first use from the configuration, kept for the life of the process.
    static Database& GetSharedInstance();

    // ---- Connection ----

    const std::string& GetPath() const { return _path; }
    bool Exists() const;
    bool IsOpen() const { return _db != nullptr; }
    // Opens and keys the file (creating it, and its folder, when missing) and checks the key
    // with one read of the schema: a wrong key closes the file again and gives kWrongKey.
    static constexpr int kWrongKey = 26;
    int Open();
    int Close();
    // The message of the last failed SQL text (and clears it), else the library's message for
    // the connection; "none" without a connection.
    std::string GetLastErrorMessage();
    static std::string& GetErrorString(int code, std::string& out);
    static bool IsError(int code) { return code != 0 && code != 100 && code != 101; }
    int64_t GetLastInsertRowId() const;

    // ---- Execution ----

    // Our own fixed SQL texts (one or more statements; stops at the first failure). Values
    // never go into such a text: use a statement with bound parameters.
    int Exec(const std::string& sql);
    // Every row of every statement of the text, NULL as empty text.
    int Query(const std::string& sql, QueryResults* results);
    // Compiles the statement on this connection, opening it when needed. A text in
    // parentheses is compiled without them.
    int Prepare(PreparedStatement& statement);
    // Binds the statement's parameters after resetting it, so a statement runs any number of
    // times. 1 when the parameter count is not the required one, -1 when it was never compiled.
    int Bind(PreparedStatement& statement);
    // Binds and steps once; 0 or 101 on success.
    int Exec(PreparedStatement& statement);
    // Binds and collects every row; each non-NULL value as the library's text of it, so every
    // row has one value per column.
    int Query(PreparedStatement& statement, QueryResults* results);
    // Binds and steps the statement, handing each row to the visitor in turn without copying
    // it; a visitor that answers false stops the stepping (0 then too). The connection stays
    // locked while it steps: a visitor must not wait for another thread that uses it.
    int QueryRows(PreparedStatement& statement,
                  const std::function<bool(const StatementRow&)>& visit);
    // The statement of the text compiled once for this connection and kept until it closes
    // (or until more than kMaxKeptStatements texts were kept), its parameters cleared; null when
    // it cannot be compiled. Our own fixed texts only; a kept statement is not run again while
    // its rows are being stepped.
    static constexpr size_t kMaxKeptStatements = 64;
    PreparedStatement* KeptStatement(const std::string& sql, uint32_t requiredParams);
    // A new compiled statement; throws std::runtime_error "Error preparing statement".
    std::unique_ptr<PreparedStatement> NewPreparedStatement(const std::string& sql, int option,
                                                            uint32_t requiredParams);
    // A statement text with its values, bound in order (the statements of Persistable).
    int Exec(const SqlStatement& statement);
    int Query(const SqlStatement& statement, QueryResults* results);

    // ---- Transactions (see DatabaseTransaction) ----

    int BeginTransaction();
    int CommitTransaction();
    int RollbackTransaction();

    // ---- Files and schema ----

    // Copies the open database into the file at the path, keyed like this one: written beside
    // it under a temporary name, checked (not empty, opens with the key, holds tables), synced,
    // then renamed over it; a failed copy leaves the file as it was and nothing beside it. The
    // message holds the library's text on failure and is cleared on success.
    int Backup(const std::string& destinationPath, std::string& message);
    // The same copy keyed with another key (the database keeps its own): the way a database
    // moves to a new key, since a rename of the finished copy over the file cannot be half done.
    int ExportKeyedCopy(const std::string& destinationPath, const ZT::MaskedString& newKey,
                        std::string& message);
    // A copy of the key, for a SteppedBackup keyed like this database.
    ZT::MaskedString GetKey() const { return _key; }
    bool UsesKey() const { return _useKey; }
    // Copies up to `pages` more pages of this database into the prepared copy: 0 when pages
    // remain, 101 when the copy is whole, else the failure (the copy is then of no use).
    // Changes made through this connection between steps reach the copy too. Closing the
    // connection between steps abandons the copy: its next step fails.
    int StepBackup(SteppedBackup& copy, int pages);
    // Replaces the key of a keyed database that is not open; false otherwise.
    bool SetKey(const ZT::MaskedString& key);
    // Reads every page ("PRAGMA quick_check"): 0 when the file is whole, else the failure with
    // the library's text in the message.
    int QuickCheck(std::string& message);
    // Rows changed through this connection since it was opened; 0 when closed.
    int64_t GetTotalChanges() const;
    // Differs from an earlier stamp whenever the database may have changed in between: a write
    // on this connection or another, or any connection opened since. Empty while closed.
    std::string ChangeStamp();
    // Closes the database, moves its file (and journal) aside to path + "-bad..." when there is
    // one, and moves the backup file into its place. 0 or -1 with the message set.
    int Restore(const std::string& backupPath, std::string& message);
    // Runs the text (the schema of GetCreateTablesSql when empty) unless the database has tables.
    int CreateTables(const std::string& sql);
    bool HasTables();
    int GetTableNames(std::vector<std::string>& names);
    // The schema script of this kind of database.
    virtual std::string GetCreateTablesSql() const;
    // The schema version that the upgrades reach, as a process-wide text.
    static const std::string& CurrentSchemaVersion();

    // ---- Jobs ----

    void SetJobDispatcher(JobDispatcher dispatcher);
    // Hands the body, as a job, to the dispatcher; without one it runs at once on this thread.
    void RunJob(JobBody body);

  private:
    friend class SteppedBackup;
    // The library's connection, opaque here.
    struct Connection;
    enum CachedStatement { kBegin = 0, kCommit = 1, kRollback = 2, kCachedCount = 3 };

    int openAndKey();
    int ensureOpen(const char* caller);
    // SQL text through the library's one-shot runner; rows go to the results when given.
    int runText(const std::string& sql, QueryResults* results, const char* caller);
    void prepareCachedStatements();
    void discardCachedStatements();
    int runCached(CachedStatement which, const char* name);
    // Ends the library's copy of every stepped backup still under way on this connection.
    void abandonSteppedBackups();
    int exportTo(const std::string& destinationPath, ZT::MaskedString& key);
    int copyPlainTo(const std::string& destinationPath);
    // Whether a fresh copy is whole: not empty, and it opens with the key.
    int checkCopy(const std::string& copyPath, const ZT::MaskedString& key,
                  std::string& message) const;
    // Backup and ExportKeyedCopy: the copy keyed with `key`, checked, synced, renamed in place.
    int writeCopy(const std::string& destinationPath, ZT::MaskedString& key, const char* caller,
                  std::string& message);

    const std::string _path;
    Connection* _db = nullptr;
    std::string _pendingError;
    bool _useKey;
    ZT::MaskedString _key;
    bool _statementsReady = false;
    std::unique_ptr<PreparedStatement> _cached[kCachedCount];
    // KeptStatement's, by text.
    std::map<std::string, std::unique_ptr<PreparedStatement>, std::less<>> _textCache;
    JobDispatcher _dispatcher;
    // Stepped backups between two steps: each holds the connection open until it ends.
    std::vector<SteppedBackup*> _steppedBackups;
    // The file's change counter as ChangeStamp last read it, once a read transaction after that
    // read found the connection on a rollback journal; empty until then.
    std::string _checkedCounter;
};

// A backup made a few pages at a time, so that the database's strand is never held for long:
// Prepare and Finish (the slow parts: the key derivations, the check, the sync) run on another
// thread; Database::StepBackup runs on the database's strand. One thread at a time uses it.
class SteppedBackup {
  public:
    SteppedBackup(const std::string& destinationPath, bool useKey, const ZT::MaskedString& key);
    ~SteppedBackup();  // removes an unfinished copy
    SteppedBackup(const SteppedBackup&) = delete;
    SteppedBackup& operator=(const SteppedBackup&) = delete;

    // Makes the temporary file beside the destination and opens it keyed, its key derived.
    int Prepare(std::string& message);
    // After the last step: closes the copy, checks that it opens with the key and holds tables,
    // syncs it and renames it over the destination. A failure leaves the destination as it was.
    int Finish(std::string& message);
    const std::string& GetDestination() const { return _destination; }

  private:
    friend class Database;
    // Lets go of the source: ends the library's copy (a copy whose end fails is not whole).
    void endSteps();
    void closeCopy();

    std::string _destination;
    std::string _temporary;
    bool _useKey;
    ZT::MaskedString _key;
    sqlite3* _copy = nullptr;
    sqlite3_backup* _backup = nullptr;
    // The connection the copy reads while `_backup` is under way.
    Database* _source = nullptr;
    bool _whole = false;
    bool _abandoned = false;
};

}  // namespace ZTL
