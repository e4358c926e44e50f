/*
 * Starts the service on a test root and checks what becomes of its encrypted product database:
 * creation, schema upgrade, move to another key, backup, restore and recovery from damage. A
 * typical test prepares files at the database's or the backup's path, calls start on the
 * DatabaseStartup fixture, and judges the outcome from the log, the files with their modes, and
 * the rows read through a second keyed connection. Files must be in place before start, because it
 * reads them and then makes its first backup. Backup tasks run as jobs on the kx.s.db strand, as
 * in the service.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FileActionHelper.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/LoggingComponent.h"
#include "foundation/MachineIDs.h"
#include "foundation/MaskedString.h"
#include "foundation/ScheduledTaskManager.h"
#include "foundation/ServiceFolders.h"
#include "foundation/json/GetJsonType.h"
#include "messaging/client/ProductAPI.h"
#include "model/FileUtils.h"
#include "model/QueryResults.h"
#include "service/database/Database.h"
#include "service/database/DbReader.h"
#include "service/database/DbWriter.h"
#include "service/database/SystemData.h"
#include "service/host/DatabaseSecret.h"
#include "service/host/ProductMaintenanceTasks.h"
#include "service/host/ServiceComposition.h"
#include "service/host/ServiceFileModes.h"
#include "service/host/SessionKey.h"
#include "service/host/TesselServer.h"
#include "testing/ExecedChild.h"
#include "testing/LegacyProductSchema.h"
#include "testing/Log4CppCapture.h"
#include "testing/RecordingLogger.h"
#include "testing/ServiceHarness.h"
#include "testing/StrandJobs.h"
#include "testing/TestRoot.h"

using ZT::ProductMaintenanceTasks;
using ZT::TesselServer;
using ZT::test::RecordingLogger;
using ZT::test::ServiceHarness;
using ZTL::Database;
using ZTL::SystemData;

namespace {

// Used both in the prepared system rows and as the answer of the fixture's hardware source, so a
// prepared database looks like one of this machine.
const char* const kHardwareId = "hw-0123456789abcdef";

// The pass phrase of the built-in session key, derived here from the key itself (not through the
// session controller, which a test may want to create later with another key file).
std::string builtInPassphrase() {
    std::string keyText;
    std::string error;
    EXPECT_TRUE(ZT::LoadSessionKeyText(keyText, error)) << error;
    std::unique_ptr<char[]> signature =
        ZT::signWithPrivateKey(keyText.c_str(), TesselServer::kDatabasePassphraseText);
    EXPECT_TRUE(signature);
    // The pass phrase is the first 32 characters of the signature. A failed signature has already
    // been reported by the check above and gives an empty phrase.
    return signature ? std::string(signature.get()).substr(0, 32) : std::string();
}

// The service's pass phrase: without a session key file, the machine's own secret (made now when
// the service has not made it yet).
std::string passphrase() {
    // The file is looked for on each call, so the answer changes once a test creates a session key
    // file. Databases that need the machine's secret must be written before that.
    if (ZT::HasSessionKeyFile()) {
        return builtInPassphrase();
    }
    std::string secret;
    std::string error;
    bool created = false;
    // Calling this before the start creates the secret that the service then finds, so databases
    // written by the test open with the service's own key.
    EXPECT_TRUE(ZT::LoadOrCreateDatabaseSecret(secret, created, error)) << error;
    return secret;
}

// Builds the object without calling Open. Callers query it directly, or call Open themselves when
// its result code matters.
std::unique_ptr<Database> openKeyed(const std::string& path) {
    const ZT::MaskedString key(passphrase().c_str());
    return std::make_unique<Database>(path, true, &key);
}

std::string databasePath() {
    return TesselServer::getProductDatabasePath();
}

std::string backupFile() {
    return ProductMaintenanceTasks().defaultBackupFile();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Returns an empty string for a file that cannot be opened, so tests that compare two contents
    // should also know that the file exists.
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

unsigned modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type.
    // If stat fails, the zeroed struct gives 0.
    return info.st_mode & 07777;
}

// The names in the folder, sorted.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> paths;
    ZT::FileActionHelper::GetDirectoryItems(folder, paths);
    std::vector<std::string> names;
    for (const std::string& path : paths) {
        names.push_back(ZTL::FileUtils::Basename(path));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Returns all rows rather than the first, so that tests can check that a start did not add a
// second system row.
std::vector<SystemData> systemRows(Database& db) {
    ZTL::QueryResults results;
    EXPECT_EQ(db.Query("SELECT * FROM ZTL_System;", &results), 0);
    std::vector<SystemData> rows(results.rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].SetFromSqlResults(results, i);
    }
    return rows;
}

// A keyed database at the path, as the service writes one, with a system row and one product.
void writeDatabase(const std::string& path, const std::string& instanceUuid,
                   const std::string& schemaVersion = "2026.12.15") {
    // A failed ASSERT in a void helper leaves just the helper: the calling test goes on with a
    // half-made database, and its later failures follow from this one.
    ASSERT_EQ(ZTL::FileUtils::MakedirsNoFollow(ZTL::FileUtils::Dirname(path), 0700), 0);
    std::unique_ptr<Database> db = openKeyed(path);
    // An empty schema text asks CreateTables for the current tables. For an older version the
    // legacy SQL is passed instead, and the same version goes into the system row, which is what
    // makes the start see an upgrade to do.
    const std::string schema = schemaVersion == "2026.12.15"
                                   ? std::string()
                                   : ZT::test::LegacyProductSchemaSql(schemaVersion);
    ASSERT_EQ(db->CreateTables(schema), 0);
    SystemData system;
    system.instanceUuid = instanceUuid;
    system.machineUuid = "machine";
    system.hardwareIdentifier = kHardwareId;
    system.schemaVersion = schemaVersion;
    ASSERT_TRUE(ZTL::DbWriter::Create(system, *db));
    // This product is the witness: tests count it afterwards to tell a database that was kept or
    // restored from a new one.
    ASSERT_EQ(db->Exec("INSERT INTO ZTL_Product (product_type, identifier, version, version_maj, "
                       "version_min, display_name) VALUES (1, 'com.tarnby.kept', '1.0', 1, 0, "
                       "'Kept');"),
              0);
}

size_t productCount(Database& db, const std::string& identifier) {
    ZTL::QueryResults results;
    // The identifier is pasted into the SQL text, so it must not contain a quote.
    EXPECT_EQ(db.Query("SELECT count(*) FROM ZTL_Product WHERE identifier = '" + identifier + "';",
                       &results),
              0);
    return results.rows.empty() ? 0 : std::stoul(results.rows[0][0]);
}

// Records the steps that follow each database start-up, in order.
class RecordingComposition : public ZT::ServiceComposition {
  public:
    void checkIdentityContext(TesselServer&) override { record("identity"); }
    void primeMasterProductSet(TesselServer&) override { record("prime"); }

    std::vector<std::string> calls() {
        // The steps may be recorded on the database strand while the test reads them, so calls
        // returns a copy made under the lock.
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }

  private:
    void record(const std::string& call) {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.push_back(call);
    }
    std::mutex _mutex;
    std::vector<std::string> _calls;
};

// Runs the task as the service does (a job on the database strand) and waits for its outcome.
bool runOnDatabaseStrand(const RefPtr<ZT::ScheduledTask>& task) {
    bool result = false;
    // The lambda writes to a local by reference, which works because RunOnStrand returns after the
    // job is done. An empty text from it means that the job ran without an error; result starts as
    // false, so a task that did not run counts as failed.
    EXPECT_EQ(ZT::test::RunOnStrand("kx.p.db", "kx.s.db", [&] { task->call(result); }), "");
    return result;
}

std::string reasonOf(ZT::ScheduledTask& task) {
    std::string reason;
    // The task leaves its reason in its data. When there is none, the text stays empty.
    GetJsonType<json::String, std::string>("reason", reason, task.data);
    return reason;
}

// Owns a service that is built but not yet started, so a test can lay out files and change sources
// first. start then runs it and waits until the work that follows a start is over; before that,
// the backup file and the log are still changing.
class DatabaseStartup : public ::testing::Test {
  protected:
    void SetUp() override {
        // The logger goes in before the harness is built, so that lines from the first moments of
        // the service are recorded too.
        log = &RecordingLogger::install();
        composition = std::make_shared<RecordingComposition>();
        harness.reset(new ServiceHarness(composition));
        // Replaces the real lookup, whose answer would depend on the machine running the test. The
        // start reads it, so it has to be set before; a test may replace it once more.
        harness->server().setHardwareIdentifierSource([](std::string& out) {
            out = kHardwareId;
            return true;
        });
    }
    // The service is taken down here, while the fixture's other members still exist.
    void TearDown() override { harness.reset(); }

    // Starts the service and waits for the database strand to finish the start's own work (its
    // first backup).
    bool start() {
        if (!harness->start()) {
            return false;
        }
        // Shared with the job, because after a timeout this function returns while the job may
        // still be waiting to run and set the promise.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> drained = done->get_future();
        // A strand runs its jobs one after another, so once this empty job has run, the jobs
        // submitted to the strand before it are finished.
        RefPtr<ZT::Job> job(new ZT::_LambdaJob([done]() {
            done->set_value();
            return ZT::eJobSuccess;
        }));
        ZT::JobManager::getInstance().submitJob(job, "kx.p.db", "kx.s.db", 0);
        if (drained.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            return false;
        }
        // The drained strand alone does not prove that the backup is over, so its busy flag is
        // polled as well: 6000 rounds of 10 ms, about a minute.
        for (int i = 0; i < 6000 && harness->server().isDatabaseBackupBusy(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Read again after the loop, so that a backup still busy after the last round makes start
        // return false.
        return !harness->server().isDatabaseBackupBusy();
    }

    std::vector<std::string> mainLines() { return log->texts("main"); }
    size_t countLines(const std::string& text) {
        const auto lines = mainLines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
    }
    bool logged(const std::string& text) { return countLines(text) > 0; }
    bool loggedAt(int level, const std::string& text) {
        // Unlike logged, this also compares the level, for messages whose severity is part of what
        // is promised.
        for (const auto& line : log->lines()) {
            if (line.component == "main" && line.level == level && line.text == text) {
                return true;
            }
        }
        return false;
    }
    // The names beside the database, other than the database itself.
    std::vector<std::string> asideFiles() {
        std::vector<std::string> names;
        for (const auto& name : filesIn(ZTL::FileUtils::Dirname(databasePath()))) {
            // The dash matters: "products.db-bad" and "products.db-repair-1" count as moved aside,
            // while an unfinished copy such as "products.db.3FTLOU" does not.
            if (name.rfind("products.db-", 0) == 0) {
                names.push_back(name);
            }
        }
        return names;
    }

    RecordingLogger* log = nullptr;
    std::shared_ptr<RecordingComposition> composition;
    std::unique_ptr<ServiceHarness> harness;
};

// ---- Start-up ----

TEST_F(DatabaseStartup, AnEmptyRootGetsAKeyedDatabaseInOneAttempt) {
    ASSERT_TRUE(start());

    std::unique_ptr<Database> db = openKeyed(databasePath());
    const std::vector<SystemData> rows = systemRows(*db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].schemaVersion, "2026.12.15");
    EXPECT_EQ(rows[0].creatorVersion, "2024.0.0");
    EXPECT_EQ(rows[0].updatedVersion, "2024.0.0");
    EXPECT_EQ(rows[0].platformOs, "linux");
    EXPECT_EQ(rows[0].hardwareIdentifier, kHardwareId);
    EXPECT_EQ(rows[0].machineUuid, ZT::MachineIDs::GetMachineUUID());
    EXPECT_EQ(rows[0].instanceUuid.size(), 36u);
    EXPECT_FALSE(rows[0].creationDateTime.empty());
    // The copy of the system row that the server keeps in memory must agree with the one in the
    // file.
    EXPECT_EQ(harness->server().getSystemData().instanceUuid, rows[0].instanceUuid);
    EXPECT_EQ(harness->server().getDatabaseVersion(), "2026.12.15");

    EXPECT_FALSE(logged("Restored backup of product DB"));
    EXPECT_FALSE(logged("Error initializing database"));
    // One pair of steps shows that the start-up completed once, without a second round.
    EXPECT_EQ(composition->calls(), (std::vector<std::string>{"identity", "prime"}));

    // Keyed: another key does not read it. Private to the service.
    const ZT::MaskedString otherKey("0123456789abcdef0123456789abcdef");
    Database other(databasePath(), true, &otherKey);
    // 26 is SQLite's SQLITE_NOTADB, the code for a file whose header cannot be read, which is how
    // a wrong key shows itself.
    EXPECT_EQ(other.Open(), 26);
    EXPECT_EQ(modeOf(databasePath()), 0600u);
    EXPECT_EQ(modeOf(ZTL::FileUtils::Dirname(databasePath())), 0700u);
}

TEST_F(DatabaseStartup, AMissingDatabaseIsRestoredFromTheBackup) {
    // Nothing is written at the database's own path, so the start finds a backup and no database.
    writeDatabase(backupFile(), "from-backup");
    ASSERT_TRUE(start());

    EXPECT_TRUE(logged("Restored backup of product DB"));
    std::unique_ptr<Database> db = openKeyed(databasePath());
    const std::vector<SystemData> rows = systemRows(*db);
    ASSERT_EQ(rows.size(), 1u);  // no new system row
    EXPECT_EQ(rows[0].instanceUuid, "from-backup");
    EXPECT_EQ(productCount(*db, "com.tarnby.kept"), 1u);
    // The restored file went into place; the start's own backup is a copy of it.
    EXPECT_EQ(systemRows(*openKeyed(backupFile())).at(0).instanceUuid, "from-backup");
}

TEST_F(DatabaseStartup, AnOlderSchemaIsUpgradedOnce) {
    writeDatabase(databasePath(), "old", "1.0.5");
    ASSERT_TRUE(start());

    // Counted rather than just looked for, so an upgrade that ran again in the same start would
    // fail the test.
    EXPECT_EQ(countLines("Database update needed - old version 1.0.5 to new version 2026.12.15"),
              1u);
    EXPECT_EQ(countLines("Database update success."), 1u);
    std::unique_ptr<Database> db = openKeyed(databasePath());
    const std::vector<SystemData> rows = systemRows(*db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].instanceUuid, "old");
    EXPECT_EQ(rows[0].schemaVersion, "2026.12.15");
    EXPECT_EQ(harness->server().getSystemData().schemaVersion, "2026.12.15");
    EXPECT_EQ(productCount(*db, "com.tarnby.kept"), 1u);
}

TEST_F(DatabaseStartup, AFailedUpgradeChangesNothingAndTheFileGoesAside) {
    writeDatabase(databasePath(), "old", "1.0.5");
    {
        std::unique_ptr<Database> db = openKeyed(databasePath());
        // The last step's index name is taken.
        ASSERT_EQ(db->Exec("CREATE INDEX idx_agreement_type ON ZTL_Product (identifier);"), 0);
    }
    // The start still succeeds: the first attempt fails in the upgrade, the old file is set aside,
    // and with no backup to restore the next attempt creates a new database.
    ASSERT_TRUE(start());

    EXPECT_TRUE(logged("Database update failed - old version 1.0.5 to new version 2026.12.15"));
    EXPECT_TRUE(logged("reason: Database schema update failed."));
    const std::vector<std::string> aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u);
    std::unique_ptr<Database> old =
        openKeyed(ZTL::FileUtils::Dirname(databasePath()) + "/" + aside[0]);
    const std::vector<SystemData> oldRows = systemRows(*old);
    ASSERT_EQ(oldRows.size(), 1u);
    EXPECT_EQ(oldRows[0].schemaVersion, "1.0.5");
    ZTL::QueryResults tables;
    // Asks SQLite's own catalogue whether the old file gained a table from the upgrade. Together
    // with the unchanged version 1.0.5 this shows that the steps before the failing one did not
    // stay.
    ASSERT_EQ(old->Query("SELECT name FROM sqlite_master WHERE name = 'ZTL_Properties';", &tables),
              0);
    EXPECT_TRUE(tables.rows.empty());
    // The second attempt made a new database.
    std::unique_ptr<Database> fresh = openKeyed(databasePath());
    EXPECT_EQ(systemRows(*fresh).at(0).schemaVersion, "2026.12.15");
}

// ---- Recovery ----

struct RecoveryCase {
    // Becomes the suffix of the test's name, so it must be unique in the list and made of letters
    // and digits.
    const char* name;
    bool withBackup;
    // What is at the database's place before the start.
    enum { kNoSystemRow, kNotADatabase, kOtherKey } damage;
    // The text expected after "reason: " in the log of the failed attempt.
    const char* reason;
};

class DatabaseRecovery : public DatabaseStartup,
                         public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(DatabaseRecovery, TheFirstAttemptFailsAndTheSecondStartsAfresh) {
    const RecoveryCase& c = GetParam();
    ASSERT_EQ(ZTL::FileUtils::MakedirsNoFollow(ZTL::FileUtils::Dirname(databasePath()), 0700), 0);
    switch (c.damage) {
        case RecoveryCase::kNoSystemRow: {
            // The tables exist but no system row is written. The file opens with the right key and
            // fails later, when the system data is read.
            std::unique_ptr<Database> db = openKeyed(databasePath());
            ASSERT_EQ(db->CreateTables(""), 0);
            break;
        }
        case RecoveryCase::kNotADatabase:
            writeFile(databasePath(), std::string(4096, 'x'));
            break;
        case RecoveryCase::kOtherKey: {
            // A sound database under a foreign key. To the service it looks the same as a file of
            // garbage, hence the same reason text in both cases.
            const ZT::MaskedString key("another key of thirty-two chars!");
            Database db(databasePath(), true, &key);
            ASSERT_EQ(db.CreateTables(""), 0);
            break;
        }
    }
    // The connections above are closed at the end of their blocks, so these are the final bytes.
    // They are compared later with the file that was set aside.
    const std::string damaged = readFile(databasePath());
    if (c.withBackup) {
        writeDatabase(backupFile(), "from-backup");
    }
    ASSERT_TRUE(start());

    // Exactly one failure: the second attempt must work, from the backup if there is one and
    // otherwise with a new database.
    EXPECT_EQ(countLines("Error initializing database"), 1u);
    EXPECT_TRUE(logged(std::string("reason: ") + c.reason))
        << ::testing::PrintToString(mainLines());
    std::unique_ptr<Database> db = openKeyed(databasePath());
    const std::vector<SystemData> rows = systemRows(*db);
    ASSERT_EQ(rows.size(), 1u);
    const std::string folder = ZTL::FileUtils::Dirname(databasePath());
    if (c.withBackup) {
        EXPECT_EQ(rows[0].instanceUuid, "from-backup");
        // The restore set the damaged file aside under its own name.
        EXPECT_EQ(readFile(databasePath() + "-bad"), damaged);
        EXPECT_TRUE(asideFiles() == std::vector<std::string>{"products.db-bad"});
    } else {
        // Without a backup the single system row belongs to a newly made instance.
        EXPECT_NE(rows[0].instanceUuid, "from-backup");
        EXPECT_TRUE(logged("Failed to restore the database: " + backupFile() + " does not exist"));
        EXPECT_TRUE(logged("Moving corrupt db out of the way so we can recover"));
        const std::vector<std::string> aside = asideFiles();
        ASSERT_EQ(aside.size(), 1u);
        // "products.db-<seconds>-db.bak"
        const std::string seconds = aside[0].substr(12, aside[0].size() - 12 - 7);
        // The prefix "products.db-" has 12 characters and the suffix 7. In
        // "products.db-1700000000-db.bak", 29 characters long, that leaves 29 - 12 - 7 = 10 digits
        // for the seconds.
        EXPECT_EQ(aside[0].substr(aside[0].size() - 7), "-db.bak");
        EXPECT_FALSE(seconds.empty());
        EXPECT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << aside[0];
        EXPECT_EQ(readFile(folder + "/" + aside[0]), damaged);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DatabaseRecovery,
    ::testing::Values(
        RecoveryCase{"NoSystemRow", false, RecoveryCase::kNoSystemRow,
                     "CorruptDB: [System data could not be retreived]"},
        RecoveryCase{"NoSystemRowWithBackup", true, RecoveryCase::kNoSystemRow,
                     "CorruptDB: [System data could not be retreived]"},
        // A file that does not open is no longer left closed for the service to run on.
        RecoveryCase{"NotADatabase", false, RecoveryCase::kNotADatabase,
                     "Database Init Error: file is encrypted or is not a database"},
        RecoveryCase{"OtherKeyWithBackup", true, RecoveryCase::kOtherKey,
                     "Database Init Error: file is encrypted or is not a database"}),
    [](const ::testing::TestParamInfo<RecoveryCase>& info) { return info.param.name; });

// ---- Giving up ----

enum class Unreachable { kNoHardwareIdentifier, kNoPassphrase };

// Both cases fail for a reason outside the database file, so a failed attempt says nothing about
// the file, and moving or replacing it would lose good data.
class DatabaseGivesUp : public DatabaseStartup,
                        public ::testing::WithParamInterface<Unreachable> {};

TEST_P(DatabaseGivesUp, ThreeAttemptsLeaveASoundDatabaseAloneAndAskForAReset) {
    writeDatabase(databasePath(), "sound");
    writeDatabase(backupFile(), "from-backup");
    // The bytes are kept for a comparison after the three attempts, which would reveal even a
    // write that left the database readable.
    const std::string before = readFile(databasePath());
    if (GetParam() == Unreachable::kNoHardwareIdentifier) {
        harness->server().setHardwareIdentifierSource([](std::string&) { return false; });
    } else {
        // A session key file that holds no key: no pass phrase can be derived.
        const std::string keyFile = ZT::ServiceSupportFolder() + "/" + ZT::kSessionKeyFileName;
        ASSERT_EQ(ZTL::FileUtils::MakedirsNoFollow(ZTL::FileUtils::Dirname(keyFile), 0755), 0);
        // Written after both databases on purpose: once this file exists, passphrase would sign
        // with it and fail, and the helpers could no longer write a database with the right key.
        ASSERT_EQ(ZTL::FileUtils::ReplaceFileNoFollow(keyFile, "not a key", 0600), 0);
    }

    try {
        harness->start();
        ADD_FAILURE() << "the start-up went on";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid database");
    }

    // Each attempt logs one such line, so three of them mean that the start gave up after the
    // third.
    EXPECT_EQ(countLines("Error initializing database"), 3u);
    EXPECT_TRUE(loggedAt(ZT::kLogCritical, "Invalid database."));
    EXPECT_FALSE(logged("Moving corrupt db out of the way so we can recover"));
    EXPECT_EQ(readFile(databasePath()), before);
    EXPECT_TRUE(asideFiles().empty());
    EXPECT_TRUE(ZTL::FileUtils::FileExists(backupFile()));  // not restored over the sound file

    const std::string request = TesselServer::getResetRequestPath();
    // The request is compared to the character, tab and line break included, so a change of its
    // layout fails here.
    EXPECT_EQ(readFile(request), "{\n\t\"resetDatabase\" : true\n}");
    // Unlike the database, the request may be read by other users.
    EXPECT_EQ(modeOf(request), 0644u);
}

INSTANTIATE_TEST_SUITE_P(Before, DatabaseGivesUp,
                         ::testing::Values(Unreachable::kNoHardwareIdentifier,
                                           Unreachable::kNoPassphrase));

// A request left from an earlier failure must not outlive a good start, or it would still ask for
// a reset of a database that works.
TEST_F(DatabaseStartup, AGoodStartRemovesTheResetRequest) {
    const std::string request = TesselServer::getResetRequestPath();
    ASSERT_EQ(ZTL::FileUtils::MakedirsNoFollow(ZTL::FileUtils::Dirname(request), 0700), 0);
    writeFile(request, "{\"resetDatabase\" : true}");
    ASSERT_TRUE(start());
    EXPECT_FALSE(ZTL::FileUtils::FileOrDirectoryExists(request));
}

// ---- Backup and restore ----

TEST_F(DatabaseStartup, BackupWritesAKeyedCopyInAPrivateFolder) {
    ASSERT_TRUE(start());
    const std::string instance = harness->server().getSystemData().instanceUuid;
    RefPtr<ZT::ScheduledTask> task = ProductMaintenanceTasks().createProductDbBackupTask();
    EXPECT_EQ(task->getName(), "dbBackup");
    EXPECT_EQ(task->getPoolName(), "kx.p.db");
    EXPECT_EQ(task->getStrandName(), "kx.s.db");
    // On failure the task's own reason is printed, which tells more than the bare false.
    ASSERT_TRUE(runOnDatabaseStrand(task)) << reasonOf(*task);

    const std::string folder = ZTL::FileUtils::Dirname(backupFile());
    // The complete listing is compared, so a leftover working file of the copy would fail the
    // test.
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"products.db.bak"});
    EXPECT_EQ(modeOf(folder), 0700u);
    // The private mode belongs to the backup's own folder; the folder above it stays open to
    // others.
    EXPECT_EQ(modeOf(ZTL::FileUtils::Dirname(folder)), 0755u);
    EXPECT_EQ(modeOf(backupFile()), 0600u);
    std::unique_ptr<Database> copy = openKeyed(backupFile());
    const std::vector<SystemData> rows = systemRows(*copy);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].instanceUuid, instance);
}

TEST_F(DatabaseStartup, AFailedBackupTouchesNoEarlierBackupAndLeavesNoFile) {
    ASSERT_TRUE(start());
    const std::string folder = ZTL::FileUtils::Dirname(backupFile());
    const std::string sound = readFile(databasePath());
    // The shared connection is closed first, so that the next use has to open the file again and
    // meets the garbage instead of going on with what it had open.
    const auto breakDatabase = [&] {
        Database::GetSharedInstance().Close();
        writeFile(databasePath(), std::string(4096, 'x'));
    };

    // No earlier backup (the start's own one removed): nothing is left behind.
    ASSERT_EQ(::unlink(backupFile().c_str()), 0);
    breakDatabase();
    RefPtr<ZT::ScheduledTask> failing = ProductMaintenanceTasks().createProductDbBackupTask();
    EXPECT_FALSE(runOnDatabaseStrand(failing));
    EXPECT_EQ(reasonOf(*failing), "DB Error");
    EXPECT_TRUE(filesIn(folder).empty());

    // An earlier backup stays as it was.
    writeFile(databasePath(), sound);
    // With the sound bytes back in place the same kind of task succeeds, which leaves a real
    // backup for the second failure to endanger.
    ASSERT_TRUE(runOnDatabaseStrand(ProductMaintenanceTasks().createProductDbBackupTask()));
    const std::string earlier = readFile(backupFile());
    ASSERT_FALSE(earlier.empty());
    breakDatabase();
    // A new task is made for each run because the reason is stored in the task's data; reusing one
    // could show the reason of the run before.
    failing = ProductMaintenanceTasks().createProductDbBackupTask();
    EXPECT_FALSE(runOnDatabaseStrand(failing));
    EXPECT_EQ(reasonOf(*failing), "DB Error");
    EXPECT_EQ(readFile(backupFile()), earlier);
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"products.db.bak"});
}

TEST_F(DatabaseStartup, BackingUpADatabaseThatWentMissingReinitializesIt) {
    ASSERT_TRUE(start());
    const std::string first = harness->server().getSystemData().instanceUuid;
    // Removing the name does not close a connection that is already open: on Linux it goes on
    // working on the nameless file. The backup must therefore notice that the path is gone.
    ASSERT_EQ(::unlink(databasePath().c_str()), 0);

    ASSERT_TRUE(runOnDatabaseStrand(ProductMaintenanceTasks().createProductDbBackupTask()));
    EXPECT_TRUE(loggedAt(ZT::kLogWarning, "Database went missing. Attempting to reinitialize"));
    EXPECT_TRUE(loggedAt(ZT::kLogInfo, "Database reinitialized"));
    // A backup from the start exists at this point, yet the database is made anew and not
    // restored, so its instance differs from the first.
    EXPECT_FALSE(logged("Restored backup of product DB"));
    std::unique_ptr<Database> db = openKeyed(databasePath());
    const std::vector<SystemData> rows = systemRows(*db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].instanceUuid, first);
    EXPECT_EQ(openKeyed(backupFile())->Open(), 0);
    // The reinitialization repeats the same two steps that follow a start, in the same order.
    EXPECT_EQ(composition->calls(),
              (std::vector<std::string>{"identity", "prime", "identity", "prime"}));
}

TEST_F(DatabaseStartup, RestoreTakesOnlyARegularFileOfTheServicesUser) {
    ASSERT_TRUE(start());
    const std::string folder = ZTL::FileUtils::Dirname(backupFile());
    ASSERT_EQ(ZTL::FileUtils::MakedirsNoFollow(folder, 0700), 0);
    // Runs the restore job directly on the test's thread and hands its error text back through the
    // shared holder. The text is copied out in each call, so one message does not carry over to
    // the next check.
    const auto restore = [](const std::string& path, std::string& error) {
        RefPtr<std::string> holder(new std::string());
        const ZT::eJobResult result =
            ProductMaintenanceTasks().createRestoreDatabaseJob(path, holder)->executeJob();
        error = *holder;
        return result;
    };
    std::string error;
    EXPECT_EQ(restore(folder + "/missing.db", error), ZT::eJobFailed);
    EXPECT_EQ(error, folder + "/missing.db does not exist");

    writeDatabase(folder + "/elsewhere.db", "planted");
    // The link points to a sound database with the right key, so the refusal can come only from
    // the link itself and not from what it leads to.
    ASSERT_EQ(::symlink((folder + "/elsewhere.db").c_str(), (folder + "/link.db").c_str()), 0);
    EXPECT_EQ(restore(folder + "/link.db", error), ZT::eJobFailed);
    EXPECT_EQ(error, folder + "/link.db is not a regular file");

    // Giving a file to another user needs root, so this part is left out for an ordinary user.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((folder + "/elsewhere.db").c_str(), 65534, 65534), 0);
        EXPECT_EQ(restore(folder + "/elsewhere.db", error), ZT::eJobFailed);
        EXPECT_EQ(error, folder + "/elsewhere.db does not belong to the service's user");
    }
    // The database was never touched.
    EXPECT_TRUE(asideFiles().empty());
    // The live connection is asked as well as the folder, since a restore could also have replaced
    // the open database.
    EXPECT_EQ(systemRows(Database::GetSharedInstance()).at(0).instanceUuid,
              harness->server().getSystemData().instanceUuid);
}

// ---- The backup resource ----

// Waits for the backup job to leave a file at the path.
bool appears(const std::string& path) {
    for (int i = 0; i < 6000; ++i) {
        if (ZTL::FileUtils::FileExists(path)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(DatabaseStartup, BackupProductDbStartsABackupAndRefusesPathsOutsideItsFolder) {
    ASSERT_TRUE(start());
    const std::string part = "/tessel/v1/maintenance/product/backupProductDb";

    // No output path: the default file.
    ServiceHarness::Reply reply = harness->send(part, ZT::eServerRequestPost, "{}");
    ASSERT_TRUE(reply.received);
    EXPECT_EQ(reply.status, 0);
    EXPECT_TRUE(reply.body.empty()) << reply.body;
    EXPECT_TRUE(appears(backupFile()));

    const std::string folder = ZTL::FileUtils::Dirname(backupFile());
    // The folder "named" does not exist. The path is accepted because "named/.." cancels out, and
    // the file appears directly in the backup folder as mine.db.
    reply = harness->send(part, ZT::eServerRequestPost,
                          "{\"outputPath\": \"" + folder + "/named/../mine.db\"}");
    EXPECT_EQ(reply.status, 0) << reply.body;
    EXPECT_TRUE(appears(folder + "/mine.db"));

    // One level above the backup folder: the closest place that the request must refuse.
    const std::string outside = ZTL::FileUtils::Dirname(folder) + "/outside.db";
    reply = harness->send(part, ZT::eServerRequestPost, "{\"outputPath\": \"" + outside + "\"}");
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.find("outputPath must name a file inside"), std::string::npos)
        << reply.body;
    EXPECT_FALSE(ZTL::FileUtils::FileOrDirectoryExists(outside));

    // Only POST: the part's 501 goes on the wire as 404.
    for (auto action :
         {ZT::eServerRequestGet, ZT::eServerRequestUpdate, ZT::eServerRequestDelete}) {
        EXPECT_EQ(harness->send(part, action).status, 404) << action;
    }
}

}  // namespace

namespace database_startup_test {

using ZT::MaskedString;

// A keyed database with a system row and `products` rows of a few hundred bytes each, so that the
// file has many pages.
void writeLargeDatabase(const std::string& path, const std::string& key,
                        const std::string& instanceUuid, int products) {
    ASSERT_EQ(ZTL::FileUtils::MakedirsNoFollow(ZTL::FileUtils::Dirname(path), 0700), 0);
    const MaskedString masked(key.c_str());
    Database db(path, true, &masked);
    ASSERT_EQ(db.CreateTables(""), 0);
    SystemData system;
    system.instanceUuid = instanceUuid;
    system.machineUuid = "machine";
    system.hardwareIdentifier = kHardwareId;
    system.schemaVersion = "2022.6.7";
    ASSERT_TRUE(ZTL::DbWriter::Create(system, db));
    // One transaction around the inserts, because SQLite would otherwise commit and sync the file
    // for each row, which is slow with hundreds of them.
    ASSERT_EQ(db.BeginTransaction(), 0);
    for (int i = 0; i < products; ++i) {
        ASSERT_EQ(
            db.Exec("INSERT INTO ZTL_Product (product_type, identifier, version, version_maj, "
                    "version_min, display_name) VALUES (1, 'com.tarnby.kept" +
                    std::to_string(i) + "', '1.0', 1, 0, '" + std::string(300, 'k') + "');"),
            0);
    }
    ASSERT_EQ(db.CommitTransaction(), 0);
}

// A failed query also gives 0, so a caller cannot tell it from an empty table.
size_t productRows(Database& db) {
    ZTL::QueryResults results;
    if (db.Query("SELECT count(*) FROM ZTL_Product;", &results) != 0 || results.rows.empty()) {
        return 0;
    }
    return std::stoul(results.rows[0][0]);
}

// The rows of the file when it opens with the key; 0 when it does not.
size_t rowsWithKey(const std::string& path, const std::string& key) {
    const MaskedString masked(key.c_str());
    Database db(path, true, &masked);
    // A wrong key and a readable database without products both give 0. To show that a key no
    // longer works, the database must therefore hold rows.
    return db.Open() == 0 ? productRows(db) : 0;
}

// ---- File modes ----

// The files an earlier build left readable by everyone: the database, its moved-aside copies,
// the backup, the analytics store, the key and "endpoint.config".
std::vector<std::string> laxFiles() {
    const std::string service = ZTL::FileUtils::Dirname(databasePath());
    const std::string support = ZT::ServiceSupportFolder();
    return {databasePath(),
            databasePath() + "-1700000000-db.bak",
            databasePath() + "-bad",
            backupFile(),
            TesselServer::getAnalyticsDatabasePath(),
            support + "/" + ZT::kDatabaseSecretFileName,
            support + "/endpoint.config"};
}

// As another user: how many of the paths it could open for reading.
TARNBY_EXECED_CHILD(CountReadableFiles) {
    // Run in a process of its own under another user id. It tries a real open, so the modes of the
    // folders on the way count as much as the mode of the file. The returned count is what the
    // test compares with 0; paths that do not exist count as not readable.
    int readable = 0;
    for (const std::string& path : arguments) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            std::fprintf(stderr, "another user read %s\n", path.c_str());
            ++readable;
            ::close(fd);
        }
    }
    return readable;
}

TEST_F(DatabaseStartup, AnEarlierBuildsModesAreRepairedAndNoOtherUserReadsASecret) {
    // The database as it stood: keyed, but 0644 in 0755 folders.
    writeDatabase(databasePath(), "earlier");
    const std::string secret = passphrase();  // the machine secret, written 0600 ...
    const std::vector<std::string> files = laxFiles();
    for (const std::string& path : files) {
        ASSERT_EQ(ZTL::FileUtils::MakedirsNoFollow(ZTL::FileUtils::Dirname(path), 0755), 0);
        // The database and the secret exist already and keep their contents, since an "x" in their
        // place would break the start. A missing backup becomes a copy of the real database, and
        // the other files get a single byte.
        if (!ZTL::FileUtils::FileExists(path)) {
            writeFile(path, path == backupFile() ? readFile(databasePath()) : "x");
        }
        // Set with chmod after the file is made, because the mode given at creation depends on the
        // umask of whoever runs the test.
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0) << path;  // ... and left readable since
        ASSERT_EQ(::chmod(ZTL::FileUtils::Dirname(path).c_str(), 0755), 0);
    }

    ASSERT_TRUE(start());

    for (const std::string& path : files) {
        // The mask 077 covers the rights of group and others. What the owner may do is left open
        // here, since it can differ between the files.
        EXPECT_EQ(modeOf(path) & 077, 0u) << path;
    }
    for (const std::string& folder :
         {ZTL::FileUtils::Dirname(databasePath()), ZTL::FileUtils::Dirname(backupFile()),
          ZTL::FileUtils::Dirname(TesselServer::getAnalyticsDatabasePath())}) {
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
    // Each change is logged with the path and both modes.
    const std::vector<std::string> lines = mainLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Repaired the mode of " + databasePath() + ": 0644 -> 0600"),
              lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_EQ(systemRows(*openKeyed(databasePath())).at(0).instanceUuid, "earlier");

    // Opening a file as a second user needs the right to change the user id. The checks of the
    // modes above have already run when the test is skipped.
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    // Every folder above the private ones is open to all, as on a real system.
    for (std::string folder = ZTL::FileUtils::Dirname(ZT::test::TestRoot::path());
         folder.size() > 1; folder = ZTL::FileUtils::Dirname(folder)) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        ASSERT_NE(info.st_mode & S_IXOTH, 0u) << folder << " is not open to all";
    }
    ::chmod(ZT::test::TestRoot::path().c_str(), 0755);
    // 65534 is the usual id of "nobody" on Linux, a user that owns none of these files.
    constexpr int kNobody = 65534;
    std::vector<std::string> secrets = files;
    secrets.push_back(ZT::ServiceSupportFolder() + "/" + ZT::kSessionKeyFileName);
    EXPECT_EQ(ZT::test::RunExecedChild("CountReadableFiles", secrets, kNobody), 0);
}

// ---- The machine's own secret ----

TEST_F(DatabaseStartup, ADatabaseOfTheBuiltInKeyMovesToTheMachineSecretOnce) {
    // Written with the pass phrase of the built-in key before any machine secret is asked for,
    // which is the state the start has to convert.
    writeLargeDatabase(databasePath(), builtInPassphrase(), "built-in", 50);
    ASSERT_FALSE(ZT::HasSessionKeyFile());

    ASSERT_TRUE(start());

    EXPECT_EQ(countLines("Moved the product database to this machine's secret"), 1u);
    const std::string secret = passphrase();
    // 64 characters, against 32 of the built-in pass phrase, so the two cannot be mistaken for
    // each other.
    ASSERT_EQ(secret.size(), 64u);
    EXPECT_EQ(modeOf(ZT::ServiceSupportFolder() + "/" + ZT::kDatabaseSecretFileName), 0600u);
    // Opening is not enough: the 50 products must have come along with the new key.
    EXPECT_EQ(rowsWithKey(databasePath(), secret), 50u);
    EXPECT_EQ(rowsWithKey(databasePath(), builtInPassphrase()), 0u);  // the old key is of no use
    EXPECT_EQ(harness->server().getSystemData().instanceUuid, "built-in");
    EXPECT_EQ(modeOf(databasePath()), 0600u);
    // Once: a database already moved is left as it is.
    Database::GetSharedInstance().Close();
    const std::string moved = readFile(databasePath());
    // Called directly a second time with the machine's key first and the old key after it. It
    // reports success, and the comparison of the whole file below shows that nothing was written.
    EXPECT_TRUE(harness->server().moveToMachineKey(Database::GetSharedInstance(),
                                                   MaskedString(secret.c_str()),
                                                   MaskedString(builtInPassphrase().c_str())));
    EXPECT_EQ(readFile(databasePath()), moved);
    EXPECT_EQ(countLines("Moved the product database to this machine's secret"), 1u);
}

// Moves the database at the path from the first key to the second, as the service does.
TARNBY_EXECED_CHILD(MoveDatabaseKey) {
    // The arguments are the path, the present key and the new key, in this order. The result is 0
    // when the move is complete, 1 when the export fails and 2 when the file does not open with
    // the present key.
    const MaskedString from(arguments.at(1).c_str());
    const MaskedString to(arguments.at(2).c_str());
    Database old(arguments.at(0), true, &from);
    if (old.Open() != 0) {
        return 2;
    }
    std::string message;
    // The copy is exported to the very path the source was opened from, so after a success that
    // path holds the database under the new key.
    return old.ExportKeyedCopy(arguments.at(0), to, message) == 0 ? 0 : 1;
}

TEST_F(DatabaseStartup, AKillWhileTheKeyMovesLosesNothing) {
    // With names of 300 characters the rows hold about 450,000 bytes, so a move takes long enough
    // for a kill to land inside it.
    constexpr int kRows = 1500;
    const std::string builtIn = builtInPassphrase();
    const std::string secret = passphrase();
    writeLargeDatabase(databasePath(), builtIn, "built-in", kRows);
    char exe[4096] = {};
    // The path of the running test program, which the child executes again. readlink adds no
    // terminator, so one zeroed byte is kept free at the end.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);

    // One move of the database (either way round), in a child started afresh: its pid.
    auto startMove = [&]() {
        // The strings are built before the fork. In the child of a threaded process another thread
        // may have held the allocator's lock at the fork, so the child must not allocate memory.
        // They are not const because execv takes plain char pointers.
        std::string flag = "--tarnby_execed_child=MoveDatabaseKey";
        std::string path = databasePath();
        std::string from = builtIn;
        std::string to = secret;
        // A kill can leave the file under either key, so each round asks the file which one it
        // has. The built-in key counts as absent when it reads 0 rows.
        if (rowsWithKey(path, builtIn) == 0) {
            std::swap(from, to);  // already moved: move it back, so every round moves
        }
        const pid_t child = ::fork();
        if (child == 0) {
            // Only exec after a fork of a threaded process.
            char* argv[] = {exe, &flag[0], &path[0], &from[0], &to[0], nullptr};
            ::execv(exe, argv);
            ::_exit(127);
        }
        return child;
    };
    // A whole move first: the kills below land at moments spread over a move's own length,
    // whatever the build's speed.
    const pid_t whole = startMove();
    // A failed fork gives -1, which must stop the test here, because waitpid would take it to mean
    // "whichever child ends first".
    ASSERT_GT(whole, 0);
    const auto wholeStart = std::chrono::steady_clock::now();
    int wholeStatus = 0;
    // Waiting also measures: the time includes starting the program and deriving the keys, just as
    // it will for the children that are killed.
    ASSERT_EQ(::waitpid(whole, &wholeStatus, 0), whole);
    ASSERT_TRUE(WIFEXITED(wholeStatus) && WEXITSTATUS(wholeStatus) == 0);
    const auto moveTime = std::chrono::steady_clock::now() - wholeStart;

    // Kill the move at those moments; the file always opens with one of the keys and holds
    // every row. The delays are where the kill lands, not waits for a condition.
    constexpr int kKills = 7;
    int movedBeforeKill = 0;
    for (int attempt = 0; attempt < kKills; ++attempt) {
        const pid_t child = startMove();
        // Checked before the kill below, since kill with -1 would signal every process this user
        // may signal.
        ASSERT_GT(child, 0);
        // Seven moments at 1/8 to 7/8 of a whole move: with a move of 800 ms the kills come after
        // 100, 200 and so on up to 700 ms.
        std::this_thread::sleep_for(moveTime * (attempt + 1) / (kKills + 1));
        ::kill(child, SIGKILL);
        int status = 0;
        // kill returns before the process is gone. The wait makes sure that nothing writes to the
        // file any more when it is examined. A child that had already finished keeps its pid until
        // this wait, so the signal could not hit a stranger.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Adds 1 when the child exited normally with 0, which means that it finished its move
        // before the signal came.
        movedBeforeKill += WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const size_t withBuiltIn = rowsWithKey(databasePath(), builtIn);
        const size_t withSecret = rowsWithKey(databasePath(), secret);
        // A key that does not open the file contributes 0, so the sum is 1500 when one key reads
        // the whole database. A lost row or a file that neither key opens makes it smaller; a
        // half-written file must not show up at all.
        EXPECT_EQ(withBuiltIn + withSecret, static_cast<size_t>(kRows)) << "attempt " << attempt;
    }
    // Then the service starts on whichever it finds, and moves it when it is still the old one.
    ASSERT_TRUE(start());
    EXPECT_EQ(rowsWithKey(databasePath(), secret), static_cast<size_t>(kRows));
    EXPECT_EQ(harness->server().getSystemData().instanceUuid, "built-in");
    // Left-over copies of killed moves are swept at start.
    for (const std::string& name : filesIn(ZTL::FileUtils::Dirname(databasePath()))) {
        // Copies in progress have a dot after the database's name, so this prefix finds them
        // without matching the database itself.
        EXPECT_EQ(name.rfind("products.db.", 0), std::string::npos) << name;
    }
    // Recorded for whoever reads the results; the test does not depend on it, since the timing
    // differs from run to run.
    RecordProperty("moves finished before the kill", movedBeforeKill);
}

// What a killed copy leaves (the copy and the library's files beside it) goes at start, in the
// database's folder and the backup's; the database's own files and other names stay.
TEST_F(DatabaseStartup, TheStartSweepsEveryFileOfAKilledCopyAndNothingElse) {
    writeDatabase(databasePath(), "kept");
    ASSERT_EQ(ZTL::FileUtils::MakedirsNoFollow(ZTL::FileUtils::Dirname(backupFile()), 0700), 0);
    struct Litter {
        std::string path;
        // Whether the start is expected to remove the file.
        bool swept;
    };
    const std::string db = databasePath();
    const std::string bak = backupFile();
    // A swept name is the database's or the backup's name, a dot, six letters or digits, and then
    // nothing or "-journal", "-wal" or "-shm". The entries marked false each miss this by one
    // detail: a foreign ending, three or seven characters instead of six, a dash among the six, a
    // dot before "journal", or something between the name and the dot.
    const std::vector<Litter> litter = {
        {db + ".3FTLOU", true},
        {db + ".3FTLOU-journal", true},
        {db + ".jF90Ee-journal", true},
        {db + ".Zq81xP-wal", true},
        {db + ".Zq81xP-shm", true},
        {bak + ".eHfKFv", true},
        {bak + ".eHfKFv-journal", true},
        {bak + ".aB3dE9-wal", true},
        {bak + ".aB3dE9-shm", true},
        {db + ".3FTLOU-other", false},
        {db + ".3FT", false},
        {db + ".3F-LOU-journal", false},
        {db + ".3FTLOU7", false},
        {bak + ".eHfKFv.journal", false},
        {db + "-journal.3FTLOU", false},
    };
    for (const Litter& item : litter) {
        writeFile(item.path, "x");
    }

    ASSERT_TRUE(start());

    for (const Litter& item : litter) {
        // Present must be the opposite of swept, so the loop catches both a leftover and a file
        // removed by mistake.
        EXPECT_EQ(ZTL::FileUtils::FileExists(item.path), !item.swept) << item.path;
    }
    EXPECT_EQ(harness->server().getSystemData().instanceUuid, "kept");
}

// ---- Corrupt databases ----

enum class Damage { kOverwritten, kTruncated, kEmpty, kWrongKey };

// One kind of damage, with or without a backup to return to. The number of failed opens is part of
// the case because it shows how early the damage is noticed.
struct CorruptCase {
    const char* name;
    Damage damage;
    bool withBackup;
    // Opens of the damaged file that fail: each costs a key derivation, the start's dearest step.
    // A damaged file of this machine's key is tried once; a file of another key once with each.
    size_t failedOpens;
};

class CorruptDatabase : public DatabaseStartup,
                        public ::testing::WithParamInterface<CorruptCase> {};

void damage(Damage how) {
    const std::string path = databasePath();
    std::string bytes = readFile(path);
    // The damage goes to the middle of the file, which must lie well behind its first page. The
    // 400 rows of 300 characters, about 120,000 bytes, keep the file above this limit.
    ASSERT_GT(bytes.size(), 64u * 1024);
    switch (how) {
        case Damage::kOverwritten:
            // Replaces 256 bytes from the middle on. The first page stays whole, so the database
            // still opens and the damage shows only when its pages are checked or read.
            for (size_t i = 0; i < 256; ++i) {
                bytes[bytes.size() / 2 + i] = static_cast<char>(0x5a ^ i);
            }
            break;
        case Damage::kTruncated:
            // SQLite's page size is a power of two of at least 512 bytes, so half the file and 100
            // bytes more always ends inside a page.
            bytes.resize(bytes.size() / 2 + 100);
            break;
        case Damage::kEmpty:
            bytes.clear();
            break;
        case Damage::kWrongKey:
            ::unlink(path.c_str());
            // The sound file is removed first, because opening it with this other key would fail
            // instead of making a new database.
            writeLargeDatabase(path, "a key that is not the service's!", "other", 200);
            // Returns early: the write after the switch would put the sound bytes back over the
            // new file.
            return;
    }
    writeFile(path, bytes);
}

TEST_P(CorruptDatabase, TheBackupComesBackOrTheResetIsNeverSilent) {
    const CorruptCase& c = GetParam();
    const std::string key = passphrase();
    writeLargeDatabase(databasePath(), key, "sound", 400);
    if (c.withBackup) {
        writeLargeDatabase(backupFile(), key, "from-backup", 400);
    }
    damage(c.damage);

    // Created before the start, because the failed opens are logged while it runs.
    ZT::test::Log4CppCapture database("ztl");
    ASSERT_TRUE(start());
    size_t failedOpens = 0;
    for (const std::string& line : database.lines()) {
        // Counts the lines that begin with this text, one for each failed open.
        failedOpens += line.rfind("Open() could not read the database", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(failedOpens, c.failedOpens) << ::testing::PrintToString(database.lines());

    // With a backup, the old contents return and no file is reported as set aside by a reset.
    // Without one, the new database is empty and the server must say where the damaged file went.
    if (c.withBackup) {
        EXPECT_EQ(harness->server().getSystemData().instanceUuid, "from-backup");
        EXPECT_EQ(rowsWithKey(databasePath(), key), 400u);
        EXPECT_TRUE(logged("Restored the product database from its backup"));
        EXPECT_TRUE(harness->server().getDatabaseResetAside().empty());
        // The backup may predate the last installs: the restore is told as a reset is.
        ZTL::SessionInfo info;
        // Asked through the client's own call, so the notice is checked along its whole way to a
        // user and not just inside the server.
        ASSERT_EQ(ZTL::ProductAPI::Handshake(info), 0);
        EXPECT_NE(info.dbResetNotice.find("restored from its backup"), std::string::npos)
            << info.dbResetNotice;
    } else {
        // The new database has no products. The 400 rows would be counted here if the damaged file
        // were still in use.
        EXPECT_EQ(rowsWithKey(databasePath(), key), 0u);
        const std::string aside = harness->server().getDatabaseResetAside();
        ASSERT_FALSE(aside.empty());
        EXPECT_TRUE(ZTL::FileUtils::FileExists(aside));
        // The damaged file may still hold readable data, so it stays private in its new place.
        EXPECT_EQ(modeOf(aside), 0600u);
        // The log names the file the damaged database went to.
        bool named = false;
        for (const auto& line : log->lines()) {
            // The line must be critical as well as name the file, since this is the message that
            // tells an administrator where the data went.
            named |= line.level == ZT::kLogCritical && line.text.find(aside) != std::string::npos;
        }
        EXPECT_TRUE(named) << ::testing::PrintToString(mainLines());
        // A client's handshake ("qv1 service info") carries the notice.
        ZTL::SessionInfo info;
        ASSERT_EQ(ZTL::ProductAPI::Handshake(info), 0);
        EXPECT_NE(info.dbResetNotice.find(aside), std::string::npos) << info.dbResetNotice;
    }
}

// The last number is the count of failed opens. An overwritten middle passes the open, and SQLite
// takes an empty file for a new database, so both give 0.
INSTANTIATE_TEST_SUITE_P(
    Damage, CorruptDatabase,
    ::testing::Values(CorruptCase{"OverwrittenWithBackup", Damage::kOverwritten, true, 0},
                      CorruptCase{"Overwritten", Damage::kOverwritten, false, 0},
                      CorruptCase{"TruncatedWithBackup", Damage::kTruncated, true, 1},
                      CorruptCase{"Truncated", Damage::kTruncated, false, 1},
                      CorruptCase{"EmptyWithBackup", Damage::kEmpty, true, 0},
                      CorruptCase{"Empty", Damage::kEmpty, false, 0},
                      CorruptCase{"WrongKeyWithBackup", Damage::kWrongKey, true, 2},
                      CorruptCase{"WrongKey", Damage::kWrongKey, false, 2}),
    [](const ::testing::TestParamInfo<CorruptCase>& info) { return info.param.name; });

// ---- Accounts through a reset ----

// A reset ("qv1 service repair --force") moves the database aside as "<database>-repair-<seconds>"
// and the start finds none: it restores the backup or makes a new one. The accounts signed in at
// the reset stay signed in when the moved-aside copy still reads and is newer than the backup.
enum class Reset { kNoBackup, kCopyNewer, kCopyOlder, kCopyDamaged };

struct ResetCase {
    const char* name;
    Reset reset;
    // The addresses expected in the database the service uses, in sorted order.
    std::vector<std::string> accounts;  // after the start
};

class AccountsThroughAReset : public DatabaseStartup,
                              public ::testing::WithParamInterface<ResetCase> {};

// The account is added through a connection of its own, which is closed on return, so the file is
// complete before the service or a later change of its time touches it.
void addAccount(const std::string& path, const std::string& email) {
    std::unique_ptr<Database> db = openKeyed(path);
    ASSERT_EQ(db->Open(), 0);
    ASSERT_EQ(db->Exec("INSERT INTO ZTL_UserAccount (useracct_email, useracct_cid, "
                       "useracct_machineUSER, useracct_servertoken) VALUES ('" +
                       email + "', 'cid', 'root', 'token');"),
              0);
}

std::vector<std::string> accountsIn(const std::string& path) {
    std::unique_ptr<Database> db = openKeyed(path);
    EXPECT_EQ(db->Open(), 0);
    ZTL::QueryResults results;
    // The sorting in the query makes the list comparable as a whole, whatever the order of the
    // inserts.
    EXPECT_EQ(
        db->Query("SELECT useracct_email FROM ZTL_UserAccount ORDER BY useracct_email;", &results),
        0);
    std::vector<std::string> emails;
    for (const auto& row : results.rows) {
        emails.push_back(row.at(0));
    }
    return emails;
}

void setModified(const std::string& path, time_t when) {
    // Sets the times of access and modification to the same whole second.
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST_P(AccountsThroughAReset, TheAccountsOfAReadableCopyStaySignedIn) {
    const ResetCase& c = GetParam();
    const time_t now = ::time(nullptr);
    constexpr time_t kEarlier = 1000;
    // The age of the copy is given by the seconds in its name; its modification time is left as
    // written. With now at 1700000000, the older copy is named "-repair-1699999000".
    const time_t resetAt = c.reset == Reset::kCopyOlder ? now - kEarlier : now;
    const std::string copy = databasePath() + "-repair-" + std::to_string(resetAt);
    writeDatabase(copy, "reset");
    addAccount(copy, "at-the-reset@example.invalid");
    if (c.reset != Reset::kNoBackup) {
        writeDatabase(backupFile(), "from-backup");
        addAccount(backupFile(), "in-the-backup@example.invalid");
        // Must come after addAccount, since writing the account would renew the time. The backup
        // is dated 1000 seconds to the other side of the copy, far more than the whole seconds in
        // the name can blur.
        setModified(backupFile(), c.reset == Reset::kCopyOlder ? now : now - kEarlier);
    }
    // The name, and with it the newer date, stays as it was, so this case differs from the newer
    // copy only in being unreadable, and the backup's accounts must win.
    if (c.reset == Reset::kCopyDamaged) {
        writeFile(copy, std::string(64 * 1024, 'x'));
    }

    ASSERT_TRUE(start());
    EXPECT_EQ(accountsIn(databasePath()), c.accounts);
    if (c.reset != Reset::kNoBackup) {
        // Only the accounts are taken from the copy; the rest of the database still comes from the
        // backup.
        EXPECT_EQ(harness->server().getSystemData().instanceUuid, "from-backup");
    }
    if (c.reset != Reset::kCopyDamaged) {
        // The accounts are copied and not moved: the file set aside keeps its own.
        EXPECT_EQ(accountsIn(copy), std::vector<std::string>{"at-the-reset@example.invalid"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reset, AccountsThroughAReset,
    ::testing::Values(
        ResetCase{"NoBackup", Reset::kNoBackup, {"at-the-reset@example.invalid"}},
        ResetCase{"CopyNewerThanTheBackup", Reset::kCopyNewer, {"at-the-reset@example.invalid"}},
        ResetCase{"CopyOlderThanTheBackup", Reset::kCopyOlder, {"in-the-backup@example.invalid"}},
        ResetCase{"DamagedCopy", Reset::kCopyDamaged, {"in-the-backup@example.invalid"}}),
    [](const ::testing::TestParamInfo<ResetCase>& info) { return info.param.name; });

// ---- The safety net ----

TEST_F(DatabaseStartup, TheSafetyNetBacksUpAtStartAndAfterChangesSettle) {
    ASSERT_TRUE(start());
    // At start, once the database was known good.
    ASSERT_TRUE(ZTL::FileUtils::FileExists(backupFile()));
    EXPECT_EQ(modeOf(backupFile()), 0600u);
    EXPECT_EQ(modeOf(ZTL::FileUtils::Dirname(backupFile())), 0700u);
    EXPECT_EQ(rowsWithKey(backupFile(), passphrase()), 0u);

    // Checks each second, with no time to settle and no pause between backups, so that the test
    // sees a backup within seconds of the change.
    ProductMaintenanceTasks::SafetyNetTiming quick;
    quick.checkSeconds = 1;
    quick.settleSeconds = 0;
    quick.minIntervalSeconds = 0;
    auto net = ProductMaintenanceTasks().createSafetyNet(quick);
    ZT::JobManager::getInstance().scheduleTask(net.task);
    // The change runs on the same strand as the backups, so the two cannot overlap on the shared
    // database.
    RefPtr<ZT::Job> change(new ZT::_LambdaJob([]() {
        Database::GetSharedInstance().Exec(
            "INSERT INTO ZTL_Product (product_type, identifier, version, version_maj, "
            "version_min, display_name) VALUES (1, 'com.tarnby.new', '1.0', 1, 0, 'New');");
        return ZT::eJobSuccess;
    }));
    ZT::JobManager::getInstance().submitJob(change, "kx.p.db", "kx.s.db", 0);
    bool backedUp = false;
    for (int i = 0; i < 3000 && !backedUp; ++i) {
        // The first backup was made without products, so a count of 1 proves that a later backup
        // has picked up the change. The file is opened anew in each round because a backup may
        // replace it at any time.
        backedUp = rowsWithKey(backupFile(), passphrase()) == 1u;
        if (!backedUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Takes the repeating task off the schedule before the results are judged, so that it does not
    // go on checking once this test is over.
    net.task->markForRemoval();
    EXPECT_TRUE(backedUp);
    EXPECT_EQ(modeOf(backupFile()), 0600u);
}

}  // namespace database_startup_test
