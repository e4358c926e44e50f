/*
 * Tests copying a product database to another file and putting such a copy back in place of the
 * live one. The cases write rows through a temporary database, call Backup, StepBackup or Restore,
 * then judge the outcome by opening the resulting file on a connection of its own and by checking
 * which files remain in the folder. Codes are compared as numbers: 0 is success, 26 is SQLite's
 * "not a database", 101 is its "done", and -1 is the wrapper's own. The message argument carries
 * the text of a failure and comes back empty on success.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "model/FileUtils.h"
#include "service/database/Database.h"
#include "testing/TestDatabase.h"

using ZT::test::TestDatabase;
using ZTL::Database;
using ZTL::QueryResults;
using Rows = std::vector<std::vector<std::string>>;

namespace {

Rows rowsIn(Database& db, const std::string& sql) {
    QueryResults results;
    // A non-fatal check, because ASSERT_EQ cannot be used in a function that returns a value.
    // After a failure the caller's comparison still runs on whatever rows came back.
    EXPECT_EQ(db.Query(sql, &results), 0) << sql;
    return results.rows;
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, which then fails against the names the
    // caller expects.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    // readdir promises no order, so the names are sorted and the expected lists are written
    // alphabetically.
    std::sort(names.begin(), names.end());
    return names;
}

void writeFile(const std::string& path, const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

std::string headerOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(16, '\0');
    in.read(&head[0], 16);
    return head;
}

const char* const kSelectKeys = "SELECT key_, value_ FROM ZTL_Properties ORDER BY key_;";

}  // namespace

TEST(DatabaseBackup, KeyedCopyOpensWithTheSameKey) {
    TestDatabase t;
    ASSERT_EQ(t.db().Exec("INSERT INTO ZTL_Properties VALUES ('a', '1');"
                          "INSERT INTO ZTL_Properties VALUES ('b', 'it''s');"),
              0);
    const std::string folder = ZTL::FileUtils::Dirname(t.path());
    const std::string target = folder + "/products.db.bak";
    std::string message = "stale";
    EXPECT_EQ(t.db().Backup(target, message), 0);
    EXPECT_EQ(message, "");
    // Nothing is left beside the target but the target itself.
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"products.db", "products.db.bak"}));
    // An unencrypted SQLite file starts with these 15 characters and a NUL. The explicit length of
    // 16 keeps the NUL in the comparison.
    EXPECT_NE(headerOf(target), std::string("SQLite format 3\0", 16));

    const ZT::MaskedString key = TestDatabase::key();
    Database copy(target, true, &key);
    EXPECT_EQ(rowsIn(copy, kSelectKeys), (Rows{{"a", "1"}, {"b", "it's"}}));
    // The copy has to carry the schema as well as the rows: the two named indexes are counted,
    // with SQLite's automatic ones filtered out.
    EXPECT_EQ(rowsIn(copy,
                     "SELECT count(*) FROM sqlite_master WHERE type='index' AND name "
                     "NOT LIKE 'sqlite_%';"),
              (Rows{{"2"}}));
    Database other(target, true, nullptr);
    EXPECT_EQ(other.Open(), 26);

    // A second backup replaces the first.
    ASSERT_EQ(t.db().Exec("DELETE FROM ZTL_Properties WHERE key_ = 'a';"), 0);
    // Key 'a' is gone from the source by now, so finding only 'b' in the copy shows that the old
    // target was replaced and not merged into.
    EXPECT_EQ(t.db().Backup(target, message), 0);
    Database replaced(target, true, &key);
    EXPECT_EQ(rowsIn(replaced, kSelectKeys), (Rows{{"b", "it's"}}));
}

TEST(DatabaseBackup, PlainDatabaseAndFailures) {
    TestDatabase keyed("keyed.db", false);
    const std::string folder = ZTL::FileUtils::Dirname(keyed.path());
    Database plain(folder + "/plain.db", false);
    ASSERT_EQ(plain.Exec("CREATE TABLE t (x); INSERT INTO t VALUES (42);"), 0);
    std::string message;
    EXPECT_EQ(plain.Backup(folder + "/plain.bak", message), 0);
    EXPECT_EQ(headerOf(folder + "/plain.bak"), std::string("SQLite format 3\0", 16));
    Database copy(folder + "/plain.bak", false);
    EXPECT_EQ(rowsIn(copy, "SELECT x FROM t;"), (Rows{{"42"}}));

    EXPECT_NE(plain.Backup(folder + "/missing/folder/plain.bak", message), 0);
    EXPECT_NE(message, "");
    // The source stays usable.
    EXPECT_EQ(rowsIn(plain, "SELECT x FROM t;"), (Rows{{"42"}}));
}

// A stepped backup holds the library's copy open on the connection between its steps; the
// connection must still close then (a deleted database file is re-created that way).
TEST(DatabaseBackup, TheConnectionClosesWhileASteppedBackupIsUnderWay) {
    TestDatabase t;
    // 200 rows of 1,000 random bytes take about 200,000 bytes, so the single step of 1 below
    // cannot finish the copy and returns 0 instead of 101.
    ASSERT_EQ(t.db().Exec("CREATE TABLE filler (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                          "SELECT i + 1 FROM n WHERE i < 200) "
                          "INSERT INTO filler SELECT randomblob(1000) FROM n;"),
              0);
    const std::string folder = ZTL::FileUtils::Dirname(t.path());
    std::string message;
    {
        SCOPED_TRACE("between two steps");
        ZTL::SteppedBackup copy(folder + "/between.bak", true, TestDatabase::key());
        ASSERT_EQ(copy.Prepare(message), 0) << message;
        ASSERT_EQ(t.db().StepBackup(copy, 1), 0);
        // sqlite3_close answers "busy" while a backup on the connection is unfinished, so a 0 here
        // means the library's copy was released first.
        EXPECT_EQ(t.db().Close(), 0);
        EXPECT_FALSE(t.db().IsOpen());
        // The copy is abandoned, not carried on from another connection.
        EXPECT_NE(t.db().StepBackup(copy, -1), 101);
        EXPECT_NE(copy.Finish(message), 0);
        EXPECT_EQ(message, "The backup copy was not finished");
    }
    {
        SCOPED_TRACE("after the last step, before Finish");
        ASSERT_EQ(t.db().Open(), 0);
        ZTL::SteppedBackup copy(folder + "/whole.bak", true, TestDatabase::key());
        ASSERT_EQ(copy.Prepare(message), 0) << message;
        // A step of -1 copies all the remaining pages at once. From then on the copy no longer
        // needs the source connection, and Finish succeeds after Close.
        ASSERT_EQ(t.db().StepBackup(copy, -1), 101);
        EXPECT_EQ(t.db().Close(), 0);
        EXPECT_EQ(copy.Finish(message), 0) << message;
        const ZT::MaskedString key = TestDatabase::key();
        Database whole(folder + "/whole.bak", true, &key);
        EXPECT_EQ(rowsIn(whole, "SELECT count(*) FROM filler;"), (Rows{{"200"}}));
    }
    // Nothing of the abandoned copy is left; the database opens again on its next use.
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"products.db", "whole.bak"}));
    EXPECT_EQ(rowsIn(t.db(), "SELECT count(*) FROM filler;"), (Rows{{"200"}}));
}

TEST(DatabaseRestore, MovesTheFileAsideToTheFirstFreeName) {
    TestDatabase t;
    ASSERT_EQ(t.db().Exec("INSERT INTO ZTL_Properties VALUES ('from', 'backup');"), 0);
    const std::string backup = t.path() + ".bak";
    std::string message;
    ASSERT_EQ(t.db().Backup(backup, message), 0);
    // From here the live file says 'current' and the backup says 'backup', which tells the two
    // files apart after the restore.
    ASSERT_EQ(t.db().Exec("UPDATE ZTL_Properties SET value_ = 'current';"), 0);

    writeFile(t.path() + "-bad", "older");
    writeFile(t.path() + "-bad000", "older");
    // SQLite may roll back a journal it finds beside a database. Left under its old name, this one
    // would be taken for the restored file's, so it must move along with the old file.
    writeFile(t.path() + "-journal", "a journal of the old file");
    EXPECT_EQ(t.db().Restore(backup, message), 0);
    EXPECT_EQ(message, "");
    EXPECT_FALSE(t.db().IsOpen());
    // The backup is moved into place, not copied. With "-bad" and "-bad000" taken, the old file
    // goes to "-bad001".
    EXPECT_FALSE(ZTL::FileUtils::FileExists(backup));
    EXPECT_FALSE(ZTL::FileUtils::FileExists(t.path() + "-journal"));
    EXPECT_TRUE(ZTL::FileUtils::FileExists(t.path() + "-bad001-journal"));

    // The restored file reopens on the next use; the old one is kept aside.
    EXPECT_EQ(rowsIn(t.db(), kSelectKeys), (Rows{{"from", "backup"}}));
    const ZT::MaskedString key = TestDatabase::key();
    Database aside(t.path() + "-bad001", true, &key);
    EXPECT_EQ(rowsIn(aside, kSelectKeys), (Rows{{"from", "current"}}));
}

TEST(DatabaseRestore, MissingDatabaseIsRestoredWithoutAside) {
    TestDatabase t;
    ASSERT_EQ(t.db().Exec("INSERT INTO ZTL_Properties VALUES ('k', 'v');"), 0);
    const std::string backup = t.path() + ".bak";
    std::string message;
    ASSERT_EQ(t.db().Backup(backup, message), 0);
    ASSERT_EQ(t.db().Close(), 0);
    ASSERT_EQ(::unlink(t.path().c_str()), 0);

    EXPECT_EQ(t.db().Restore(backup, message), 0);
    EXPECT_EQ(message, "");
    EXPECT_FALSE(ZTL::FileUtils::FileOrDirectoryExists(t.path() + "-bad"));
    EXPECT_EQ(rowsIn(t.db(), kSelectKeys), (Rows{{"k", "v"}}));
}

TEST(DatabaseRestore, FailedSecondMoveLeavesTheOldFileAside) {
    TestDatabase t;
    const std::string backup = t.path() + ".missing";
    std::string message;
    // The backup never existed, so the first move succeeds and the second fails. The old file is
    // not moved back: the live path stays empty and the data is found under "-bad".
    EXPECT_EQ(t.db().Restore(backup, message), -1);
    EXPECT_EQ(message, "Could not restore db from '" + backup + "'");
    EXPECT_FALSE(t.db().IsOpen());
    EXPECT_TRUE(ZTL::FileUtils::FileExists(t.path() + "-bad"));
    EXPECT_FALSE(ZTL::FileUtils::FileExists(t.path()));
}
