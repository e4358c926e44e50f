/*
 * Tests the database wrapper from opening a file to reporting errors: schema, keys, file modes,
 * statements, queries, transactions, jobs, the shared instance and the change stamp. The cases
 * work on real temporary files, often with a second connection to the same file to see what was
 * really stored or to change it from outside. Connections open on first use, so many cases never
 * call Open. Codes are compared as numbers: executing plain SQL text succeeds with 0, executing a
 * prepared statement succeeds with 101, and -1 is the wrapper's own code for a call it cannot
 * carry out. Where a failure should reach the log, a capture is set up before the call and
 * searched after it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/PlatformLocations.h"
#include "service/database/Database.h"
#include "service/database/DatabaseTransaction.h"
#include "service/database/PreparedStatement.h"
#include "testing/Log4CppCapture.h"
#include "testing/TestDatabase.h"

using ZT::test::Log4CppCapture;
using ZT::test::TestDatabase;
using ZTL::Database;
using ZTL::DatabaseTransaction;
using ZTL::PreparedStatement;
using ZTL::QueryResults;
using Rows = std::vector<std::vector<std::string>>;
using Param = PreparedStatement::Param;

namespace {

// Lists the names of one kind of schema object in alphabetical order. SQLite's own objects, such
// as automatic indexes, start with "sqlite_" and are left out, so the expected lists hold only
// what the schema script makes.
std::vector<std::string> schemaNames(Database& db, const std::string& type) {
    QueryResults results;
    EXPECT_EQ(db.Query("SELECT name FROM sqlite_master WHERE type='" + type +
                           "' AND name NOT LIKE 'sqlite_%' ORDER BY name;",
                       &results),
              0);
    std::vector<std::string> names;
    for (const auto& row : results.rows) {
        // A row without columns makes at(0) throw, where an index would read past the end.
        names.push_back(row.at(0));
    }
    return names;
}

Rows rowsOf(Database& db, const std::string& sql) {
    QueryResults results;
    EXPECT_EQ(db.Query(sql, &results), 0) << sql;
    return results.rows;
}

std::string fileHead(const std::string& path, size_t length) {
    std::ifstream in(path, std::ios::binary);
    std::string head(length, '\0');
    in.read(&head[0], static_cast<std::streamsize>(length));
    // Cut to the bytes really read, so a short file gives a short string instead of one padded
    // with NULs.
    head.resize(static_cast<size_t>(in.gcount()));
    return head;
}

unsigned modeOf(const std::string& path) {
    // The zeroed struct makes a failed stat return mode 0 after the failure is recorded, instead
    // of leftover memory.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Keeps the permission bits along with setuid, setgid and sticky, and drops the file type, so
    // the result compares directly with values such as 0600.
    return st.st_mode & 07777;
}

// The length is given because the header ends in a NUL, which the one-argument constructor would
// drop.
const std::string kPlainHeader("SQLite format 3\0", 16);

}  // namespace

TEST(DatabaseSchema, NewKeyedFileGetsTheWholeSchema) {
    TestDatabase t;
    EXPECT_EQ(t.path(), Database::ProductDatabasePath());
    const std::vector<std::string> tables = {
        "ReleaseNotes",       "UserAgreements",  "ZTL_ClientSession", "ZTL_Product",
        "ZTL_ProductFile",    "ZTL_ProductSuite", "ZTL_Properties",   "ZTL_PropertyOwners",
        "ZTL_Subproducts",    "ZTL_System",       "ZTL_UserAccount"};
    const std::vector<std::string> indexes = {"idx_agreement_type", "idx_kvp_key"};
    EXPECT_EQ(schemaNames(t.db(), "table"), tables);
    EXPECT_EQ(schemaNames(t.db(), "index"), indexes);
    ASSERT_EQ(t.db().Exec("INSERT INTO ZTL_Properties (key_, value_) VALUES ('k', 'v');"), 0);
    ASSERT_EQ(t.db().Close(), 0);

    const std::string head = fileHead(t.path(), kPlainHeader.size());
    // The length is checked first: a short read would differ from the plain header too, and the
    // next check would then pass without proving that the file is encrypted.
    EXPECT_EQ(head.size(), kPlainHeader.size());
    EXPECT_NE(head, kPlainHeader);

    auto again = t.openAnother();
    EXPECT_EQ(rowsOf(*again, "SELECT key_, value_ FROM ZTL_Properties;"), (Rows{{"k", "v"}}));

    // The script run twice fails at its first index and changes nothing.
    Log4CppCapture log("ztl");
    EXPECT_NE(again->Exec(again->GetCreateTablesSql()), 0);
    EXPECT_TRUE(log.contains("index idx_kvp_key already exists")) << log.lines().size();
    EXPECT_EQ(schemaNames(*again, "table"), tables);
    EXPECT_EQ(rowsOf(*again, "SELECT key_, value_ FROM ZTL_Properties;"), (Rows{{"k", "v"}}));

    // A database that has tables runs no script.
    EXPECT_EQ(again->CreateTables("CREATE TABLE extra (x);"), 0);
    EXPECT_EQ(schemaNames(*again, "table"), tables);
}

TEST(DatabaseSchema, TableRules) {
    TestDatabase t;
    Database& db = t.db();
    EXPECT_EQ(db.Exec("INSERT INTO ZTL_Properties VALUES ('k', 'a');"), 0);
    // 19 is SQLite's constraint error. The unique index on key_ is what turns a second insert of
    // the same key away.
    EXPECT_EQ(db.Exec("INSERT INTO ZTL_Properties VALUES ('k', 'b');"), 19);  // idx_kvp_key
    // REPLACE removes the row that conflicts on the unique index and inserts the new one, so a
    // single row with 'b' remains.
    EXPECT_EQ(db.Exec("REPLACE INTO ZTL_Properties VALUES ('k', 'b');"), 0);
    EXPECT_EQ(rowsOf(db, "SELECT value_ FROM ZTL_Properties;"), (Rows{{"b"}}));

    EXPECT_EQ(db.Exec("INSERT INTO ZTL_Product (product_type, identifier, version, version_maj) "
                      "VALUES (1, 'a', '1.0', 1);"),
              19);  // version_min and display_name are required
    // With the two missing columns supplied the same insert passes. The flags it does not mention
    // must then read 0, their default.
    EXPECT_EQ(db.Exec("INSERT INTO ZTL_Product (product_type, identifier, version, version_maj, "
                      "version_min, display_name) VALUES (1, 'a', '1.0', 1, 0, 'A');"),
              0);
    EXPECT_EQ(rowsOf(db,
                     "SELECT product_visibility, upgrade_available_flag, "
                     "update_available_flag FROM ZTL_Product;"),
              (Rows{{"0", "0", "0"}}));
}

TEST(DatabaseOpen, AnotherKeyIsRefusedAtOpen) {
    TestDatabase t;
    ASSERT_EQ(t.db().Close(), 0);
    Log4CppCapture log("ztl");

    // The key cannot be judged when the object is made. SQLCipher accepts any key and fails only
    // when a page is first read, so Open must read from the file to return 26 here instead of
    // leaving it to a later query.
    auto wrong = t.openAnother("not the key");
    EXPECT_EQ(wrong->Open(), 26);
    EXPECT_FALSE(wrong->IsOpen());
    QueryResults results;
    // The query tries to open the database again and hands back the code of that failed open.
    EXPECT_EQ(wrong->Query("SELECT * FROM ZTL_System;", &results), 26);

    // Without a key the encrypted first page is read as it stands and has no SQLite header, so the
    // code is the same 26.
    Database unkeyed(t.path(), false);
    EXPECT_EQ(unkeyed.Open(), 26);

    // Keys never reach the log; the library's text does.
    EXPECT_TRUE(log.contains("is not a database"));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("not the key"), std::string::npos) << line;
        EXPECT_EQ(line.find(TestDatabase::kKey), std::string::npos) << line;
    }
    // The refused attempts must leave the file unharmed: the right key still opens it.
    EXPECT_EQ(t.openAnother()->Open(), 0);
}

TEST(DatabaseOpen, MakesPrivateFolderAndFile) {
    std::string shared;
    ZT::PlatformLocations::getSharedDir(shared);
    const std::string folder = shared + "/Tarnby/.nested";
    const std::string path = folder + "/data/products.db";
    const ZT::MaskedString key("k");
    Database db(path, true, &key);
    // Constructing the object creates nothing on disk. The folders and the file appear with the
    // first Open.
    EXPECT_FALSE(db.Exists());
    EXPECT_EQ(db.Open(), 0);
    EXPECT_EQ(db.Open(), 0);  // already open
    EXPECT_TRUE(db.Exists());
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(folder + "/data"), 0700u);
    // The folders above the last one are held to a looser rule: the owner has full access and
    // nobody else may write. Group and others may still have read access there.
    EXPECT_EQ(modeOf(folder) & 0700u, 0700u);
    EXPECT_EQ(modeOf(folder) & 022u, 0u);

    // SQLite takes an empty name as a request for a temporary database that vanishes on close, so
    // an empty path is refused at construction.
    EXPECT_THROW(Database("", false), std::invalid_argument);
}

TEST(DatabaseExec, ExecutionCases) {
    // One call of Exec on the table t and what it must leave behind. When prepared is false, sql
    // goes in as plain text, and params and required are not used.
    struct Case {
        const char* name;
        const char* sql;
        bool prepared;
        std::vector<Param> params;
        // How many values the statement needs. With two required and one supplied, binding fails
        // with code 1 and nothing is executed.
        uint32_t required;
        // A prepared insert that works returns 101, the code of its last step. The text case fails
        // at its second statement and returns that statement's 1.
        int code;
        // What t holds afterwards, also after a failure. In the first case row 1 stays, because
        // without a transaction each statement commits by itself, and row 3 is missing because
        // execution stops at the error.
        Rows rows;
        // Text the log must contain, or null where the log is not checked.
        const char* logged;
    } cases[] = {
        {"second of three fails",
         "INSERT INTO t VALUES (1, 'x'); INSERT INTO missing VALUES (2); "
         "INSERT INTO t VALUES (3, 'z');",
         false,
         {},
         0,
         1,
         Rows{{"1", "x"}},
         "Exec() failed, error 1, message: no such table: missing"},
        {"one of two required parameters",
         "INSERT INTO t VALUES (?, ?)",
         true,
         {Param::Text("only")},
         2,
         1,
         Rows{},
         "Bind() failed in Exec(PreparedStatement), error 1"},
        {"64-bit integer and a text with quote and ?",
         "INSERT INTO t VALUES (?, ?)",
         true,
         {Param::Integer(5000000000), Param::Text("it's ? here")},
         2,
         101,
         Rows{{"5000000000", "it's ? here"}},
         nullptr},
        {"boolean and empty text",
         "INSERT INTO t VALUES (?, ?)",
         true,
         {Param::Boolean(true), Param::Text("")},
         2,
         101,
         Rows{{"1", ""}},
         nullptr},
        {"text in parentheses",
         "(INSERT INTO t VALUES (?, 'p'))",
         true,
         {Param::Integer(-7)},
         1,
         101,
         Rows{{"-7", "p"}},
         nullptr},
        {"constraint",
         "INSERT INTO t VALUES (NULL, ?)",
         true,
         {Param::Text("n")},
         1,
         19,
         Rows{},
         "Step() failed in Exec(PreparedStatement), error 19"},
        {"empty text never compiles", "", true, {}, 0, -1, Rows{}, nullptr},
    };
    TestDatabase t("exec.db", false);
    Database& db = t.db();
    // NOT NULL on the first column gives the constraint case its error 19. The columns have no
    // declared type, so a bound integer or text is stored as it is.
    ASSERT_EQ(db.Exec("CREATE TABLE t (a NOT NULL, b);"), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one table, so it is emptied before each. The capture starts after that
        // and sees only the case's own messages.
        ASSERT_EQ(db.Exec("DELETE FROM t;"), 0);
        Log4CppCapture log("ztl");
        int code = 0;
        if (c.prepared) {
            PreparedStatement statement(c.sql, 0, c.required);
            // The result of Prepare is not checked here: the empty text cannot compile, and that
            // has to show as -1 from Exec below.
            db.Prepare(statement);
            for (const auto& p : c.params) {
                statement.AddParam(p);
            }
            code = db.Exec(statement);
        } else {
            code = db.Exec(c.sql);
        }
        EXPECT_EQ(code, c.code);
        // Ordering by rowid gives insertion order, since the rows are only ever added to an
        // emptied table.
        EXPECT_EQ(rowsOf(db, "SELECT a, b FROM t ORDER BY rowid;"), c.rows);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
    }
}

TEST(DatabaseQuery, EveryValueComesBackAsTextInFullRows) {
    TestDatabase t("values.db", false);
    Database& db = t.db();
    // One column for each kind of value: real, integer beyond 32 bits, NULL, blob, text and a
    // negative number. X'4142' holds the bytes of "AB".
    ASSERT_EQ(db.Exec("CREATE TABLE v (r, i, n, b, s, neg);"
                      "INSERT INTO v VALUES (1.5, 5000000000, NULL, X'4142', 'text', -7);"
                      "INSERT INTO v VALUES (0.1, 9223372036854775807, 'x', X'', '', 0);"),
              0);
    // NULL, an empty blob and an empty text all come back as the empty string, so callers cannot
    // tell them apart in these results.
    const Rows expected = {{"1.5", "5000000000", "", "AB", "text", "-7"},
                           {"0.1", "9223372036854775807", "x", "", "", "0"}};
    const std::vector<std::string> columns = {"r", "i", "n", "b", "s", "neg"};

    PreparedStatement statement("SELECT * FROM v ORDER BY rowid", 1, 0);
    ASSERT_EQ(db.Prepare(statement), 0);
    QueryResults prepared;
    EXPECT_EQ(db.Query(statement, &prepared), 0);
    EXPECT_EQ(prepared.columns, columns);
    EXPECT_EQ(prepared.rows, expected);

    QueryResults text;
    EXPECT_EQ(db.Query("SELECT * FROM v ORDER BY rowid;", &text), 0);
    EXPECT_EQ(text.columns, columns);
    EXPECT_EQ(text.rows, expected);

    // A statement runs again: its earlier run does not block the new binding.
    EXPECT_EQ(db.Query(statement, &prepared), 0);
    EXPECT_EQ(prepared.rows, expected);

    // With nowhere to put the rows, both forms of Query return -1.
    EXPECT_EQ(db.Query("SELECT 1;", nullptr), -1);
    EXPECT_EQ(db.Query(statement, nullptr), -1);

    // Row by row, both readings of a value give the library's text of it, the extremes of the
    // integers and a text holding a NUL byte included.
    ASSERT_EQ(db.Exec("INSERT INTO v VALUES (-2.5e-7, -9223372036854775808, CAST(X'610062' AS TEXT),"
                      " X'00', 'caf\xc3\xa9', -1);"),
              0);
    // The third row is expected only here, as it was inserted after the checks above. Its strings
    // with a NUL are built with a length, because a plain literal would end at that byte.
    Rows all = expected;
    all.push_back({"-2.5e-07", "-9223372036854775808", std::string("a\0b", 3),
                   std::string(1, '\0'), "caf\xc3\xa9", "-1"});
    Rows viewed;
    Rows filled;
    // One string serves every column and starts out filled, so TextInto has to overwrite it
    // completely, also when the column is NULL or empty.
    std::string value = "left over";
    EXPECT_EQ(db.QueryRows(statement,
                           [&](const ZTL::StatementRow& row) {
                               viewed.emplace_back();
                               filled.emplace_back();
                               for (int column = 0; column < row.ColumnCount(); ++column) {
                                   // The text is copied into a string of its own at once, so the
                                   // later comparison does not depend on how long the row keeps
                                   // its data.
                                   viewed.back().emplace_back(row.Text(column));
                                   row.TextInto(column, value);
                                   filled.back().push_back(value);
                               }
                               // True lets the query go on to the next row; all three rows are
                               // needed for the comparison.
                               return true;
                           }),
              0);
    EXPECT_EQ(viewed, all);
    EXPECT_EQ(filled, all);
}

TEST(DatabaseQuery, ColumnsAndLookups) {
    TestDatabase t("columns.db", false);
    Database& db = t.db();
    ASSERT_EQ(db.Exec("CREATE TABLE e (x);"), 0);

    QueryResults results;
    EXPECT_EQ(db.Query("SELECT * FROM e;", &results), 0);
    // Column names arrive only together with rows. A caller cannot learn the columns of a table
    // from a query that finds nothing.
    EXPECT_TRUE(results.columns.empty());
    EXPECT_TRUE(results.rows.empty());

    // Both ways of querying must give the same lookups. They fill the same results object, so a
    // row left over from the first pass would make the lookup of row 1 succeed in the second.
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared);
        const std::string sql = "SELECT 1 AS v, 'true' AS flag, 2 AS v";
        if (prepared) {
            PreparedStatement statement(sql, 1, 0);
            db.Prepare(statement);
            ASSERT_EQ(db.Query(statement, &results), 0);
        } else {
            ASSERT_EQ(db.Query(sql, &results), 0);
        }
        std::string value;
        EXPECT_TRUE(results.GetValue("v", 0, value));
        EXPECT_EQ(value, "2");  // the last column of the name
        // The two lookups treat a repeated name differently: GetColumnIndex gives the first
        // column, whose value is 1, while GetValue gave the 2 of the last. They cannot be swapped
        // for each other when names repeat.
        EXPECT_EQ(results.GetColumnIndex("v"), 0);
        EXPECT_EQ(results.GetColumnIndex("w"), -1);
        EXPECT_FALSE(results.GetValue("w", 0, value));
        EXPECT_FALSE(results.GetValue("v", 1, value));
        EXPECT_TRUE(results.GetValueAt(0, 0, value));
        EXPECT_EQ(value, "1");
        EXPECT_FALSE(results.GetValueAt(3, 0, value));
        bool flag = false;
        EXPECT_TRUE(results.GetBoolValue("flag", 0, flag));
        EXPECT_TRUE(flag);
    }
}

TEST(DatabaseStatement, RunsAgainWithNewValues) {
    TestDatabase t("again.db", false);
    Database& db = t.db();
    ASSERT_EQ(db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name);"), 0);
    auto insert = db.NewPreparedStatement("INSERT INTO t (name) VALUES (?)", 0, 1);
    for (const char* name : {"a", "b", "c"}) {
        // The statement is compiled once and run three times. ClearParams drops the value of the
        // run before, so that each run binds just the one value its placeholder takes.
        insert->ClearParams();
        insert->AddText(name);
        EXPECT_EQ(db.Exec(*insert), 101);
    }
    // An INTEGER PRIMARY KEY is the rowid itself, so three inserts into an empty table are
    // numbered 1 to 3.
    EXPECT_EQ(db.GetLastInsertRowId(), 3);
    EXPECT_EQ(rowsOf(db, "SELECT id, name FROM t;"), (Rows{{"1", "a"}, {"2", "b"}, {"3", "c"}}));

    // Values go to the placeholders from left to right: the row named 'b', which is row 2, becomes
    // 'z', and the query below finds it by that name.
    EXPECT_EQ(db.Exec(ZTL::SqlStatement{"UPDATE t SET name = ? WHERE name = ?", {"z", "b"}}), 101);
    QueryResults results;
    EXPECT_EQ(db.Query(ZTL::SqlStatement{"SELECT id FROM t WHERE name = ?", {"z"}}, &results), 0);
    EXPECT_EQ(results.rows, (Rows{{"2"}}));

    // NewPreparedStatement throws when the text does not compile, so a caller never receives a
    // statement it cannot run.
    try {
        db.NewPreparedStatement("SELEKT 1", 0, 0);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error preparing statement");
    }
    // This statement is never compiled. It needs no values, so Bind gets as far as finding nothing
    // to bind to and returns -1.
    PreparedStatement never("SELECT 1", 0, 0);
    EXPECT_EQ(db.Bind(never), -1);
    never.Reset("SELECT ?", 0, 1);
    // Still not compiled, but now one value is required and none was given. The 1 instead of -1
    // shows that the number of values is checked first.
    EXPECT_EQ(db.Bind(never), 1);
}

TEST(DatabaseTransactions, UncommittedScopeRollsBackOnce) {
    TestDatabase t("tx.db", false);
    Database& db = t.db();
    ASSERT_EQ(db.Exec("CREATE TABLE t (x);"), 0);
    Log4CppCapture log("ztl");
    {
        // The scope ends without Commit or Rollback, so the destructor has to roll back, and
        // exactly once.
        DatabaseTransaction tx(db);
        EXPECT_TRUE(tx.IsActive());
        EXPECT_EQ(db.Exec("INSERT INTO t VALUES (1);"), 0);
    }
    EXPECT_EQ(log.count("BeginTransaction"), 1u);
    EXPECT_EQ(log.count("RollbackTransaction"), 1u);
    EXPECT_TRUE(rowsOf(db, "SELECT x FROM t;").empty());

    // The counts are per scope, so the messages of the one before are dropped.
    log.clear();
    {
        DatabaseTransaction tx(db);
        EXPECT_EQ(db.Exec("INSERT INTO t VALUES (2);"), 0);
        EXPECT_EQ(tx.Rollback(), 0);
    }
    EXPECT_EQ(log.count("RollbackTransaction"), 1u);  // not again at the end of the scope

    log.clear();
    {
        DatabaseTransaction tx(db);
        EXPECT_EQ(db.Exec("INSERT INTO t VALUES (3);"), 0);
        // Commit ends the scope's part in the transaction: it is no longer active, and the
        // destructor must not try to roll back.
        EXPECT_EQ(tx.Commit(), 0);
        EXPECT_FALSE(tx.IsActive());
    }
    EXPECT_EQ(log.count("CommitTransaction"), 1u);
    EXPECT_EQ(log.count("RollbackTransaction"), 0u);
    EXPECT_EQ(rowsOf(db, "SELECT x FROM t;"), (Rows{{"3"}}));
}

TEST(DatabaseTransactions, FailedBeginShowsInCommit) {
    TestDatabase t("txfail.db", false);
    Database& db = t.db();
    ASSERT_EQ(db.BeginTransaction(), 0);
    Log4CppCapture log("ztl");
    {
        DatabaseTransaction tx(db);  // inside another transaction: BEGIN fails
        EXPECT_TRUE(tx.BeginFailed());
        EXPECT_FALSE(tx.IsActive());
        // SQLite does not nest BEGIN, so the constructor's failed with code 1. Commit returns that
        // code and leaves the outer transaction open, since committing here would end a
        // transaction this scope did not start.
        EXPECT_EQ(tx.Commit(), 1);
    }
    EXPECT_TRUE(log.contains("BeginTransaction db error: 1"));
    EXPECT_EQ(log.count("RollbackTransaction"), 0u);  // the outer transaction is not touched
    {
        // With false as the second argument a failed BEGIN is tolerated: the scope counts as
        // active and Commit returns 0, though no transaction of its own exists.
        DatabaseTransaction optional(db, false);
        EXPECT_TRUE(optional.BeginFailed());
        EXPECT_TRUE(optional.IsActive());
        EXPECT_EQ(optional.Commit(), 0);
    }
    // SQLite refuses a rollback when no transaction is open, so the 0 shows that neither scope
    // above ended the outer one.
    EXPECT_EQ(db.RollbackTransaction(), 0);
    EXPECT_NE(db.CommitTransaction(), 0);  // nothing left to commit
}

TEST(DatabaseJobs, InlineOrThroughTheDispatcher) {
    TestDatabase t("jobs.db", false);
    Database& db = t.db();
    Log4CppCapture log("ztl");
    int runs = 0;
    // With no dispatcher set, the job runs inside the call, so the counter has already moved when
    // RunJob returns.
    db.RunJob([&runs] {
        ++runs;
        return ZT::eJobSuccess;
    });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(log.contains("Running DB job inline."));
    // An exception from a job is caught and logged and does not reach the caller of RunJob.
    db.RunJob([]() -> ZT::eJobResult { throw std::runtime_error("boom"); });
    EXPECT_TRUE(log.contains("DB Job error: boom"));
    // An empty function must be accepted without an exception.
    db.RunJob(nullptr);

    std::vector<RefPtr<ZT::Job>> dispatched;
    // The dispatcher here only stores the jobs. The counter therefore stays at 1 after RunJob and
    // moves to 2 when the test executes the stored job itself.
    db.SetJobDispatcher([&dispatched](const RefPtr<ZT::Job>& job) { dispatched.push_back(job); });
    db.RunJob([&runs] {
        ++runs;
        return ZT::eJobSuccess;
    });
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0]->executeJob(), ZT::eJobSuccess);
    EXPECT_EQ(runs, 2);
}

TEST(DatabaseShared, ConfiguredInstanceOpensKeyed) {
    TestDatabase t("shared.db");
    // The shared instance is configured before it is first fetched here, so that it works on the
    // test's file.
    t.configureSharedInstance();
    Database& shared = Database::GetSharedInstance();
    EXPECT_EQ(&shared, &Database::GetSharedInstance());
    EXPECT_EQ(shared.GetPath(), t.path());
    // The query opens the instance; finding both indexes shows that the whole schema is there.
    EXPECT_EQ(schemaNames(shared, "index").size(), 2u);

    std::string shareDir;
    ZT::PlatformLocations::getSharedDir(shareDir);
    EXPECT_EQ(Database::DefaultSharedPath(), shareDir + "/Tarnby/.test/products.db");
}

// The stamp moves with every commit that could change what a read sees, whoever made it, and
// with a new connection; reads leave it where it is.
TEST(DatabaseChangeStamp, MovesWithEveryCommitAndOnlyThen) {
    struct Case {
        const char* name;
        // own is the connection whose stamp is compared, and other is a second connection to the
        // same file. The change runs between two readings of the stamp.
        std::function<void(Database& own, Database& other)> change;
        bool moves;
    };
    // ASSERT_EQ leaves only this lambda, so after a failed change the stamp checks of the case
    // still run.
    const auto exec = [](Database& db, const char* sql) { ASSERT_EQ(db.Exec(sql), 0) << sql; };
    const char* const kInsert = "INSERT INTO ZTL_Properties VALUES ('k', 'v');";
    const Case cases[] = {
        {"a read on this connection",
         [](Database& own, Database&) { rowsOf(own, "SELECT * FROM ZTL_Properties;"); }, false},
        {"a read on another connection",
         [](Database&, Database& other) { rowsOf(other, "SELECT * FROM ZTL_Properties;"); },
         false},
        {"a row written on this connection", [&](Database& own, Database&) { exec(own, kInsert); },
         true},
        {"a row written by another connection",
         [&](Database&, Database& other) { exec(other, kInsert); }, true},
        {"a table made by another connection, no row changed",
         [&](Database&, Database& other) { exec(other, "CREATE TABLE extra (x);"); }, true},
        {"a row written by another connection in another journal mode",
         [&](Database&, Database& other) {
             exec(other, "PRAGMA journal_mode = WAL;");
             exec(other, kInsert);
         },
         true},
        {"this connection closed and opened again",
         [](Database& own, Database&) {
             // No data changes here. But counters that SQLite keeps for a connection start afresh
             // when it is reopened, so they cannot vouch for what happened in between, and a new
             // connection has to count as a change.
             ASSERT_EQ(own.Close(), 0);
             ASSERT_EQ(own.Open(), 0);
         },
         true},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A new file for each case, so that neither rows nor a switched journal mode carry over to
        // the next one.
        TestDatabase t("stamp" + std::to_string(++index) + ".db");
        std::unique_ptr<Database> other = t.openAnother();
        // Opened before the first stamp is taken, so that only the case's own change lies between
        // the two readings.
        ASSERT_EQ(other->Open(), 0);
        const std::string before = t.db().ChangeStamp();
        // Two empty stamps would compare equal and look like "nothing changed", so an empty one is
        // ruled out on both sides.
        ASSERT_FALSE(before.empty()) << c.name;
        // Taking the stamp must not move it.
        EXPECT_EQ(t.db().ChangeStamp(), before) << c.name;
        c.change(t.db(), *other);
        const std::string after = t.db().ChangeStamp();
        EXPECT_FALSE(after.empty()) << c.name;
        EXPECT_EQ(after != before, c.moves) << c.name;
    }
}

// Once another connection has moved the file to write-ahead logging, its commits leave the
// database file as it was: each still moves the stamp, whether or not this connection has read
// since the switch.
TEST(DatabaseChangeStamp, CommitsAfterASwitchToWriteAheadLoggingMoveIt) {
    for (const bool readBetween : {false, true}) {
        TestDatabase t(readBetween ? "wal-read.db" : "wal.db");
        std::unique_ptr<Database> other = t.openAnother();
        ASSERT_EQ(other->Open(), 0);
        std::string stamp = t.db().ChangeStamp();
        ASSERT_EQ(other->Exec("PRAGMA journal_mode = WAL;"), 0);
        // Each pass checks the commit made before it. Pass 0 sees the switch of the journal mode,
        // pass 1 the row 'k0' and pass 2 the row 'k1'; 'k2' is left for the check after the loop.
        for (int i = 0; i < 3; ++i) {
            if (readBetween) {
                rowsOf(t.db(), "SELECT * FROM ZTL_Properties;");
            }
            const std::string next = t.db().ChangeStamp();
            EXPECT_NE(next, stamp) << "commit " << i << (readBetween ? ", read between" : "");
            EXPECT_EQ(t.db().ChangeStamp(), next);
            // The new stamp becomes the baseline, so every commit has to move it again and not
            // merely differ from the first.
            stamp = next;
            ASSERT_EQ(other->Exec("INSERT INTO ZTL_Properties VALUES ('k" + std::to_string(i) +
                                  "', 'v');"),
                      0);
        }
        EXPECT_NE(t.db().ChangeStamp(), stamp);
    }
}

TEST(DatabaseErrors, CodesAndTexts) {
    std::string text;
    EXPECT_EQ(Database::GetErrorString(26, text), "file is encrypted or is not a database");
    // 100 and 101 are SQLite's "row" and "done", which report progress and not failure. The
    // wrapper's own -1 does count as an error.
    EXPECT_FALSE(Database::IsError(0));
    EXPECT_FALSE(Database::IsError(100));
    EXPECT_FALSE(Database::IsError(101));
    EXPECT_TRUE(Database::IsError(1));
    EXPECT_TRUE(Database::IsError(-1));

    TestDatabase t("errors.db", false);
    // Closing a database that was not opened succeeds, and with no connection to ask, the error
    // text is the fixed word "none".
    EXPECT_EQ(t.db().Close(), 0);
    EXPECT_EQ(t.db().GetLastErrorMessage(), "none");
    EXPECT_EQ(t.db().Exec("NOT SQL;"), 1);  // opens lazily
    // The failure's own text went to the log; the connection still reports it.
    EXPECT_NE(t.db().GetLastErrorMessage().find("syntax error"), std::string::npos);
}
