/*
 * Checks the read functions against a new database in each test, so row ids start at 1 and can be
 * asserted as numbers. Rows are mostly written through the records' own INSERT statements and read
 * back into other objects, which exercises both directions of the column mapping. A missing row
 * gives false, whereas a doubled row that should be unique throws a runtime_error. Several tests
 * use both the prepared and the unprepared mode, which must agree. Looking up an account by
 * machine user can also change the table, so the order of calls matters there.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "model/ClientSession.h"
#include "model/UserAccount.h"
#include "service/database/Database.h"
#include "service/database/DbReader.h"
#include "service/database/SystemData.h"
#include "testing/Log4CppCapture.h"
#include "testing/TestDatabase.h"

using ZT::test::Log4CppCapture;
using ZT::test::TestDatabase;
using ZTL::ClientSession;
using ZTL::Database;
using ZTL::QueryResults;
using ZTL::SystemData;
using ZTL::UserAccount;
using Param = ZTL::PreparedStatement::Param;
namespace DbReader = ZTL::DbReader;

namespace {

// Leaves is_backup and instance_uuid unset, so the test can check that their defaults read back as
// "0" and "".
SystemData sampleSystem() {
    SystemData data;
    data.machineUuid = "machine";
    data.networkIdentifier = "net";
    data.hardwareIdentifier = "hw";
    data.creationDateTime = "2024-01-02T03:04:05.000Z";
    data.creatorVersion = "2.1.0";
    data.schemaVersion = "2022.6.7";
    data.platformOs = "linux";
    return data;
}

// Success is 101, SQLite's "done" code, not 0. A failed ASSERT leaves only this helper, and the
// calling test carries on.
void insert(Database& db, const ZTL::Persistable& record) {
    ASSERT_EQ(db.Exec(record.GetSqlINSERT()), 101);
}

// Two calls with the same name and cid give identical records, which is how the tests produce
// doubled rows.
UserAccount account(const std::string& machineUser, const std::string& cid = "cid") {
    UserAccount a;
    a.email = machineUser + "@example.com";
    a.cid = cid;
    a.machineUser = machineUser;
    a.serverToken = "token";
    return a;
}

size_t accountRows(Database& db) {
    QueryResults results;
    EXPECT_EQ(db.Query("SELECT count(*) FROM ZTL_UserAccount;", &results), 0);
    // The checked at() throws if the query returned nothing, instead of reading past the end.
    return std::stoul(results.rows.at(0).at(0));
}

}  // namespace

TEST(DbReaderRunners, ValuesAreBoundInBothModes) {
    TestDatabase t;
    Database& db = t.db();
    ASSERT_EQ(db.Exec("CREATE TABLE names (a, b);"), 0);
    // The value holds both a quote and a question mark, the two characters that would upset a
    // statement if values were put into its text carelessly.
    ASSERT_EQ(db.Exec(ZTL::SqlStatement{"INSERT INTO names VALUES (?, ?)", {"o'ne ?", "two"}}),
              101);
    for (bool prepared : {true, false}) {
        SCOPED_TRACE(prepared);
        QueryResults results;
        // A "?" inside the first value never takes the second parameter.
        EXPECT_EQ(DbReader::PerformQuery(db, prepared, results,
                                         "SELECT b FROM names WHERE a = ? AND b = ?",
                                         {Param::Text("o'ne ?"), Param::Text("two")}),
                  0);
        EXPECT_EQ(results.rows, (std::vector<std::vector<std::string>>{{"two"}}));
        // An unknown table is reported as -1 in both modes rather than by an exception.
        EXPECT_EQ(DbReader::PerformQuery(db, prepared, results, "SELECT * FROM nowhere"), -1);
    }

    ZTL::PreparedStatement statement("SELECT a FROM names WHERE b = ?", 1, 1);
    QueryResults results;
    EXPECT_EQ(DbReader::PerformPreparedQuery(db, statement, results), -1);  // no parameter yet
    statement.AddText("two");
    EXPECT_EQ(DbReader::PerformPreparedQuery(db, statement, results), 0);
    EXPECT_EQ(results.rows.size(), 1u);
    // The bound value survives the first run, so the statement can be run again as it is. The
    // count stays at 1 because the rows replace the earlier ones and are not appended.
    EXPECT_EQ(DbReader::PerformPreparedQuery(db, statement, results), 0);  // runs again
    EXPECT_EQ(results.rows.size(), 1u);
    // Text that is not SQL is accepted by the constructor; the error appears only when the
    // statement is run.
    ZTL::PreparedStatement broken("SELEKT", 1, 0);
    EXPECT_EQ(DbReader::PerformPreparedQuery(db, broken, results), -1);
}

TEST(DbReaderSystem, MissingSingleOrDoubled) {
    TestDatabase t;
    Database& db = t.db();
    SystemData read;
    // An empty table is an ordinary outcome, reported as false.
    EXPECT_FALSE(DbReader::GetSystemData(read, db, true));

    SystemData written = sampleSystem();
    insert(db, written);
    for (bool prepared : {true, false}) {
        ASSERT_TRUE(DbReader::GetSystemData(read, db, prepared));
        EXPECT_EQ(read.GetDatabaseID(), 1u);
        EXPECT_EQ(read.GetValue("platform_os"), "linux");
        EXPECT_EQ(read.GetValue("schema_version"), "2022.6.7");
        EXPECT_EQ(read.GetValue("is_backup"), "0");
        EXPECT_EQ(read.GetValue("instance_uuid"), "");
    }

    // The table accepts a second system row, so it is the reader that has to detect it.
    insert(db, written);
    Log4CppCapture log("ztl");
    // Written out with try and catch because EXPECT_THROW would not check the message.
    try {
        DbReader::GetSystemData(read, db, true);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "multiple rows in system table.");
    }
    EXPECT_TRUE(log.contains("multiple rows in system table! Throwing runtime_error..."));
}

TEST(DbReaderSessions, ByCookieAndAll) {
    TestDatabase t;
    Database& db = t.db();
    ClientSession session(4242);
    session.username = "ann";
    session.appName = "qv";
    insert(db, session);
    ClientSession other(77);
    insert(db, other);

    ClientSession read;
    EXPECT_FALSE(DbReader::GetClientSession("no such cookie", read, db, true));
    ASSERT_TRUE(DbReader::GetClientSession(session.sessionCookie, read, db, false));
    EXPECT_EQ(read.GetDatabaseID(), 1u);
    EXPECT_EQ(read.username, "ann");
    EXPECT_EQ(read.clientPid, 4242);
    // The test never sets this time; it is the one the session object already carried, and it must
    // come back unchanged.
    EXPECT_EQ(read.sessionDateTime, session.sessionDateTime);

    std::vector<ClientSession> all;
    EXPECT_TRUE(DbReader::GetAllClientSessions(all, db, true));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].clientPid, 77);

    // Adds a third row with the same cookie as the first.
    insert(db, session);
    try {
        DbReader::GetClientSession(session.sessionCookie, read, db, true);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Client session cookie not unique in table.");
    }

    // A stored date-time the record refuses makes the row one that does not map.
    ASSERT_EQ(db.Exec("UPDATE ZTL_ClientSession SET session_datetime = 'never' WHERE "
                      "session_id = 2;"),
              0);
    EXPECT_FALSE(DbReader::GetAllClientSessions(all, db, true));
    // Row 1 maps, row 2 is refused, and reading stops there, so row 3 is not reached: skipping the
    // bad row would have given 2. The two entries from the earlier call are gone as well, so the
    // list is cleared before it is filled.
    EXPECT_EQ(all.size(), 1u);
}

TEST(DbReaderAccounts, ByIdAllAndCid) {
    TestDatabase t;
    Database& db = t.db();
    std::vector<UserAccount> all;
    EXPECT_FALSE(DbReader::GetAllUserAccounts(all, db, true));
    insert(db, account("ann", "c1"));
    insert(db, account("bob", "c2"));

    UserAccount read;
    EXPECT_TRUE(DbReader::GetUserAccountById(2, read, db, true));
    EXPECT_EQ(read.machineUser, "bob");
    // The id is larger than 32 bits can hold and must simply find no row.
    EXPECT_FALSE(DbReader::GetUserAccountById(5000000000, read, db, false));
    EXPECT_TRUE(DbReader::GetAllUserAccounts(all, db, false));
    EXPECT_EQ(all.size(), 2u);

    EXPECT_TRUE(DbReader::GetUserForCIDAndMachineUSER("c1", "ann", read, db));
    EXPECT_EQ(read.email, "ann@example.com");
    // Both values exist, but in different rows: "c2" belongs to "bob". They have to match within
    // one row.
    EXPECT_FALSE(DbReader::GetUserForCIDAndMachineUSER("c2", "ann", read, db));

    std::vector<std::string> names;
    EXPECT_TRUE(DbReader::ListUserAccountMachineUser(names, db));
    EXPECT_EQ(names, (std::vector<std::string>{"ann", "bob"}));
    EXPECT_TRUE(DbReader::UpdateUserAccountMachineUser("bob", "rob", db));
    EXPECT_TRUE(DbReader::GetUserAccountForMachineUser("rob", read, db));
    DbReader::DeleteUserAccountMachineUser("rob", db);
    EXPECT_FALSE(DbReader::GetUserAccountForMachineUser("rob", read, db));
    // Of the two accounts "bob" was renamed and then deleted, which leaves "ann".
    EXPECT_EQ(accountRows(db), 1u);
}

TEST(DbReaderAccounts, MachineUserStoredTwiceLosesBothRows) {
    TestDatabase t;
    Database& db = t.db();
    insert(db, account("ann"));
    insert(db, account("ann"));
    insert(db, account("bob"));
    UserAccount read;
    try {
        // The lookup removes both rows before it throws, as it cannot tell which one is right.
        // Three rows become one, and the same lookup afterwards returns false instead of throwing
        // again.
        DbReader::GetUserAccountForMachineUser("ann", read, db);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "More than one user account.");
    }
    EXPECT_FALSE(DbReader::GetUserAccountForMachineUser("ann", read, db));
    EXPECT_EQ(accountRows(db), 1u);
}

TEST(DbReaderAccounts, NameFoundWhateverItsEncoding) {
    TestDatabase t;
    Database& db = t.db();
    // The same name in two encodings: the o with umlaut is one byte in Latin-1 and two in UTF-8. A
    // hex escape runs on for as long as hex digits follow, so it ends here only because "r" is not
    // one.
    const std::string latin1 = "J\xF6rg";
    const std::string utf8 = "J\xC3\xB6rg";
    insert(db, account(latin1));
    UserAccount read;
    ASSERT_TRUE(DbReader::GetUserAccountForMachineUser(utf8, read, db));
    // Here the row keeps the bytes it was stored with, although it was found through the UTF-8
    // form.
    EXPECT_EQ(read.machineUser, latin1);
    EXPECT_TRUE(DbReader::GetUserForCIDAndMachineUSER("cid", utf8, read, db));

    // A name that arrives in the legacy encoding takes over the rows of its UTF-8 form.
    insert(db, account("M\xC3\xBCller"));
    ASSERT_TRUE(DbReader::GetUserAccountForMachineUser("M\xFCller", read, db));
    EXPECT_EQ(read.machineUser, "M\xFCller");
    // Still two rows: the stored UTF-8 name was changed in place and no second account was added.
    EXPECT_EQ(accountRows(db), 2u);
}
