/*
 * Drives the start-up of an encrypted SQLite store and checks what becomes of the file found on
 * disk: used as it is, upgraded in place, or deleted and made anew. The upgrade and rebuild cases
 * write a store by hand over a connection of their own, call startStore, then read a marker row,
 * the version record and the log to tell which path was taken. The order matters, because the
 * reading helpers go through the service's own instance. Loops over several cases remove the store
 * at the start of each round.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "model/FileUtils.h"
#include "testing/TestRoot.h"
#include "service/analytics/AnalyticsDbReader.h"
#include "service/analytics/tests/AnalyticsStoreFixture.h"

namespace ZT {
namespace test {
namespace {

// The 2022.03.29 schema: the current one without the host signature column.
std::string oldCreateScript() {
    std::string script = AnalyticsDb::getCreateScript();
    const std::string column = ", host_signature VARCHAR";
    // A missing column text is only recorded by EXPECT_NE; erase then throws std::out_of_range for
    // npos, so no test goes on with an unshortened script.
    const size_t at = script.find(column);
    EXPECT_NE(at, std::string::npos);
    return script.erase(at, column.size());
}

// The mask keeps the set-id and sticky bits beside the nine permission bits, so a comparison with
// 0600 also fails on a stray special bit. A failed stat leaves the zeroed struct and yields 0.
unsigned modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class AnalyticsDbTest : public AnalyticsStoreFixture {
  protected:
    // A store file written by another service: the script, then an optional version row and a
    // marker session that tells whether the file survived the start-up.
    void writeStore(const std::string& script, const char* version, const char* criterion,
                    const char* phrase = kPassPhrase) {
        // The connection is local, so it is closed before the caller starts the service on the
        // same file. A failed ASSERT leaves only this helper, not the calling test.
        auto db = connect(phrase);
        ASSERT_EQ(db->Exec(script), 0);
        if (version) {
            ASSERT_EQ(db->Exec(std::string("INSERT INTO QVAX_CoreInfo VALUES ('") + version +
                               "', '" + criterion + "', 'OldService', '1.0', 1)"),
                      0);
        }
        // Naming the columns lets one insert fit both the old and the current table layout.
        ASSERT_EQ(db->Exec("INSERT INTO QVAX_Session (session_id, session_start_time, product_id, "
                           "product_build_type) VALUES ('MARKER', 1, 'p', 'b')"),
                  0);
    }
    // Counts through the service's connection, so it tells something only after startStore.
    bool markerSurvived() { return count("QVAX_Session", "session_id = 'MARKER'") == 1; }
    AnalyticsDbInfo info() { return AnalyticsDbReader::getDbInfo(store()); }
    bool logged(const std::string& text) { return _log->contains(text); }
};

TEST_F(AnalyticsDbTest, NewStoreHasItsTablesIndexVersionRowAndWal) {
    startStore();
    // The list is exact: an AUTOINCREMENT column, for one, would make SQLite add its
    // sqlite_sequence table and fail this.
    EXPECT_EQ(value("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE "
                    "type = 'table' ORDER BY name)"),
              "QVAX_CoreInfo,QVAX_Event,QVAX_EventKV,QVAX_Session");
    // SQLite keeps the statement as text, so a mere change of spacing in the create script shows
    // up here.
    EXPECT_EQ(value("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = 'i1'"),
              "CREATE UNIQUE INDEX i1 ON QVAX_Session(session_id)");
    EXPECT_EQ(count("QVAX_CoreInfo"), 1);
    const AnalyticsDbInfo stored = info();
    EXPECT_EQ(stored.schema_version, "2023.03.15");
    EXPECT_EQ(stored.schema_compatibility, "2023.03.15");
    EXPECT_EQ(stored.created_by, "QvAppService");
    EXPECT_EQ(stored.creator_version, kCreatorVersion);
    EXPECT_EQ(stored.created_on, kNow);
    EXPECT_EQ(value("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(value("PRAGMA synchronous"), "1");  // NORMAL
    EXPECT_TRUE(logged("db loaded using schema v2023.03.15"));
    EXPECT_TRUE(logged("setting PRAGMA journal_mode=WAL"));

    // The folder is the owner's alone, and so are the store and its companions.
    EXPECT_EQ(path(), TestRoot::path() + "/var/opt/Veltro/.service/analytics.db");
    EXPECT_EQ(modeOf(ZTL::FileUtils::Dirname(path())), 0700u);
    // The two companions exist while a WAL store is in use, so their modes are read with the
    // service's connection still open.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_EQ(modeOf(path() + suffix), 0600u) << suffix;
    }
    // The file is encrypted: nothing reads it without the pass phrase.
    auto stranger = connect("not the pass phrase of the store!");
    ZTL::QueryResults results;
    // The wrong phrase shows as an error code from the first read, not while the connection object
    // is made.
    EXPECT_NE(stranger->Query("SELECT * FROM QVAX_CoreInfo", &results), 0);
}

TEST_F(AnalyticsDbTest, StoreOf20220329GainsTheHostSignatureColumn) {
    writeStore(oldCreateScript(), "2022.03.29", "2022.03.29");
    startStore();
    EXPECT_TRUE(markerSurvived());
    // Each row of table_info describes one column and has its name at index 1. ADD COLUMN appends,
    // so the 25 old columns are followed by the new one in the last row.
    const ZTL::QueryResults columns = rows("PRAGMA table_info(QVAX_Session)");
    ASSERT_EQ(columns.rows.size(), 26u);
    EXPECT_EQ(columns.rows.back()[1], "host_signature");
    EXPECT_EQ(info().schema_version, "2023.03.15");
    EXPECT_EQ(info().schema_compatibility, "2023.03.15");
    // The old creator shows that the version row was updated and not replaced.
    EXPECT_EQ(info().created_by, "OldService");
    EXPECT_TRUE(logged("db version is out-of-date 2022.03.29"));
    EXPECT_TRUE(logged("Database successfully updated to 2023.03.15"));
    EXPECT_TRUE(logged("db loaded using schema v2023.03.15"));
    EXPECT_EQ(value("PRAGMA journal_mode"), "wal");
}

TEST_F(AnalyticsDbTest, StoreWhoseUpgradeFailsIsRebuilt) {
    // The column exists already, so the ALTER fails: rolled back, deleted, made anew.
    writeStore(AnalyticsDb::getCreateScript(), "2022.03.29", "2022.03.29");
    startStore();
    EXPECT_FALSE(markerSurvived());
    EXPECT_EQ(info().schema_version, "2023.03.15");
    // The creator is now the service itself, which sets a rebuilt store apart from an upgraded one
    // that still names OldService.
    EXPECT_EQ(info().created_by, "QvAppService");
    EXPECT_TRUE(logged("Database update failed - old version 2022.03.29 to new version 2023.03.15"));
    EXPECT_TRUE(logged("rebuilding db"));
    EXPECT_EQ(value("PRAGMA journal_mode"), "wal");
}

// The file's criterion decides, not its version alone: 2024.01.01 with ">=2023.03.15" is kept,
// while the same version listing just itself is rebuilt. An empty criterion admits no other
// version.
TEST_F(AnalyticsDbTest, NewerStoreIsUsedOnlyWhenItsCriterionAdmitsThisSchema) {
    struct Case {
        const char* version;
        const char* criterion;
        bool kept;
    } cases[] = {
        {"2024.01.01", "*", true},
        {"2024.01.01", ">=2023.03.15", true},
        {"2024.01.01", "2023.03.15 || 2024.01.01", true},
        {"2024.01.01", "2024.01.01", false},
        {"2024.01.01", "", false},
        {"2023.03.15", "", true},  // the same version needs no criterion
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " admitting '" + c.criterion + "'");
        // Clears what the previous round left, so that the script runs on a new file.
        AnalyticsDb::removeDatabase();
        writeStore(AnalyticsDb::getCreateScript(), c.version, c.criterion);
        startStore();
        EXPECT_EQ(markerSurvived(), c.kept);
        // An admitted store keeps its newer version number; it is not marked down to the current
        // schema.
        EXPECT_EQ(info().schema_version, c.kept ? c.version : "2023.03.15");
        EXPECT_EQ(value("PRAGMA journal_mode"), "wal");
    }
}

TEST_F(AnalyticsDbTest, AdmittedStoreWithoutTheHostSignatureColumnIsUpgradedOrRebuilt) {
    // "*" admits every schema, but a store of 2022.03.29 or older still lacks the column that
    // every session insert names; a newer one without it cannot be upgraded.
    struct Case {
        const char* version;
        bool kept;
    } cases[] = {
        {"2021.06.01", true},
        {"2022.03.29", true},
        {"2023.01.01", false},
        {"2024.01.01", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        AnalyticsDb::removeDatabase();
        writeStore(oldCreateScript(), c.version, "*");
        startStore();
        // The version reads 2023.03.15 after an upgrade and after a rebuild alike, so the marker
        // is what tells the two apart.
        EXPECT_EQ(markerSurvived(), c.kept);
        EXPECT_TRUE(AnalyticsDb::hasHostSignatureColumn(store()));
        EXPECT_EQ(info().schema_version, "2023.03.15");
        EXPECT_EQ(value("PRAGMA journal_mode"), "wal");
    }
}

TEST_F(AnalyticsDbTest, UnreadableStoreIsRebuilt) {
    struct Case {
        const char* name;
        // The foreign phrase has 32 characters like kPassPhrase, so the two differ in content and
        // not in length.
        const char* phrase;
        bool versionRow;
    } cases[] = {
        {"wrong pass phrase", "another service's pass phrase 32", true},
        {"empty version table", kPassPhrase, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyticsDb::removeDatabase();
        // Both cases expect the same messages, so lines left from the first round would let the
        // second pass unearned.
        _log->clear();
        // A null version makes writeStore leave out the version row, which gives tables that can
        // be read but no record of their schema.
        writeStore(AnalyticsDb::getCreateScript(), c.versionRow ? "2023.03.15" : nullptr,
                   "2023.03.15", c.phrase);
        startStore();
        EXPECT_TRUE(logged("Error querying db for info: invalid or missing core info"));
        EXPECT_TRUE(logged("rebuilding db due to open failure"));
        EXPECT_FALSE(markerSurvived());
        EXPECT_EQ(info().schema_version, "2023.03.15");
    }
}

TEST_F(AnalyticsDbTest, RemovalTakesTheWriteAheadLogWithTheStore) {
    startStore();
    // Gives the first store a row that would turn up again if its log were replayed.
    const std::string sessionId = createSession();
    // A log left beside a removed store must not be replayed into the next one.
    auto other = connect();
    ZTL::QueryResults results;
    // SQLite itself deletes the log when the last connection closes. This read makes the second
    // connection really open the file, so the log stays on disk and removeDatabase has to delete
    // it.
    ASSERT_EQ(other->Query("SELECT COUNT(*) FROM QVAX_Session", &results), 0);
    ASSERT_TRUE(ZTL::FileUtils::FileExists(path() + "-wal"));
    AnalyticsDb::removeDatabase();
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_FALSE(ZTL::FileUtils::FileOrDirectoryExists(path() + suffix)) << suffix;
    }
    // Closed before the next start, so that no connection to the old files is left beside new ones
    // of the same names.
    other.reset();
    startStore();
    EXPECT_EQ(count("QVAX_Session"), 0);
    EXPECT_EQ(count("QVAX_CoreInfo"), 1);
}

TEST_F(AnalyticsDbTest, VersionRecordWritesItsJson) {
    // A default record admits every schema with "*", whereas a store made by startStore names its
    // own version as criterion.
    AnalyticsDbInfo record;
    EXPECT_EQ(record.toJson(),
              "{\n\t\"schema_version\" : \"\",\n\t\"schema_compatibility\" : \"*\",\n"
              "\t\"created_by\" : \"QvAppService\",\n\t\"creator_version\" : \"\",\n"
              "\t\"created_on\" : 0\n}");
}

TEST_F(AnalyticsDbTest, StoreWithoutPathThrows) {
    // Stands outside EXPECT_THROW: taking the empty path must succeed, and the exception is due
    // when the instance is first asked for.
    AnalyticsDb::configure("", true, passPhrase());
    EXPECT_THROW(AnalyticsDb::getInstance(), std::exception);
}

}  // namespace
}  // namespace test
}  // namespace ZT
