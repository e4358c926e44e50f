#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
#include "model/FileUtils.h"
#include "model/QueryResults.h"
#include "service/database/Database.h"
#include "service/database/DbReader.h"
#include "service/database/DbWriter.h"
#include "service/database/SystemData.h"
#include "service/host/ProductMaintenanceTasks.h"
#include "service/host/ServiceComposition.h"
#include "service/host/SessionKey.h"
#include "service/host/TesselServer.h"
#include "testing/LegacyProductSchema.h"
#include "testing/RecordingLogger.h"
#include "testing/ServiceHarness.h"

using ZT::ProductMaintenanceTasks;
using ZT::TesselServer;
using ZT::test::RecordingLogger;
using ZT::test::ServiceHarness;
using ZTL::Database;
using ZTL::SystemData;

namespace {

const char* const kHardwareId = "hw-0123456789abcdef";

// The service's pass phrase, derived here from the session key itself (not through the session
// controller, which a test may want to create later with another key file).
std::string passphrase() {
    std::string keyText;
    std::string error;
    EXPECT_TRUE(ZT::LoadSessionKeyText(keyText, error)) << error;
    std::unique_ptr<char[]> signature =
        ZT::signWithPrivateKey(keyText.c_str(), TesselServer::kDatabasePassphraseText);
    EXPECT_TRUE(signature);
    return signature ? std::string(signature.get()).substr(0, 32) : std::string();
}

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
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

unsigned modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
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
    ASSERT_EQ(ZTL::FileUtils::MakedirsNoFollow(ZTL::FileUtils::Dirname(path), 0700), 0);
    std::unique_ptr<Database> db = openKeyed(path);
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
    ASSERT_EQ(db->Exec("INSERT INTO ZTL_Product (product_type, identifier, version, version_maj, "
                       "version_min, display_name) VALUES (1, 'com.tarnby.kept', '1.0', 1, 0, "
                       "'Kept');"),
              0);
}

size_t productCount(Database& db, const std::string& identifier) {
    ZTL::QueryResults results;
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
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> outcome = done->get_future();
    RefPtr<ZT::Job> job(new ZT::_LambdaJob([task, done]() {
        bool result = false;
        task->call(result);
        done->set_value(result);
        return ZT::eJobSuccess;
    }));
    EXPECT_TRUE(ZT::JobManager::getInstance().submitJob(job, "kx.p.db", "kx.s.db", 0));
    EXPECT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return outcome.get();
}

std::string reasonOf(ZT::ScheduledTask& task) {
    std::string reason;
    GetJsonType<json::String, std::string>("reason", reason, task.data);
    return reason;
}

class DatabaseStartup : public ::testing::Test {
  protected:
    void SetUp() override {
        log = &RecordingLogger::install();
        composition = std::make_shared<RecordingComposition>();
        harness.reset(new ServiceHarness(composition));
        harness->server().setHardwareIdentifierSource([](std::string& out) {
            out = kHardwareId;
            return true;
        });
    }
    void TearDown() override { harness.reset(); }

    std::vector<std::string> mainLines() { return log->texts("main"); }
    size_t countLines(const std::string& text) {
        const auto lines = mainLines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
    }
    bool logged(const std::string& text) { return countLines(text) > 0; }
    bool loggedAt(int level, const std::string& text) {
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
    ASSERT_TRUE(harness->start());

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
    EXPECT_EQ(harness->server().getSystemData().instanceUuid, rows[0].instanceUuid);
    EXPECT_EQ(harness->server().getDatabaseVersion(), "2026.12.15");

    EXPECT_FALSE(logged("Restored backup of product DB"));
    EXPECT_FALSE(logged("Error initializing database"));
    EXPECT_EQ(composition->calls(), (std::vector<std::string>{"identity", "prime"}));

    // Keyed: another key does not read it. Private to the service.
    const ZT::MaskedString otherKey("0123456789abcdef0123456789abcdef");
    Database other(databasePath(), true, &otherKey);
    EXPECT_EQ(other.Open(), 26);
    EXPECT_EQ(modeOf(databasePath()), 0600u);
    EXPECT_EQ(modeOf(ZTL::FileUtils::Dirname(databasePath())), 0700u);
}

TEST_F(DatabaseStartup, AMissingDatabaseIsRestoredFromTheBackup) {
    writeDatabase(backupFile(), "from-backup");
    ASSERT_TRUE(harness->start());

    EXPECT_TRUE(logged("Restored backup of product DB"));
    std::unique_ptr<Database> db = openKeyed(databasePath());
    const std::vector<SystemData> rows = systemRows(*db);
    ASSERT_EQ(rows.size(), 1u);  // no new system row
    EXPECT_EQ(rows[0].instanceUuid, "from-backup");
    EXPECT_EQ(productCount(*db, "com.tarnby.kept"), 1u);
    EXPECT_FALSE(ZTL::FileUtils::FileExists(backupFile()));
}

TEST_F(DatabaseStartup, AnOlderSchemaIsUpgradedOnce) {
    writeDatabase(databasePath(), "old", "1.0.5");
    ASSERT_TRUE(harness->start());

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
    ASSERT_TRUE(harness->start());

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
    ASSERT_EQ(old->Query("SELECT name FROM sqlite_master WHERE name = 'ZTL_Properties';", &tables),
              0);
    EXPECT_TRUE(tables.rows.empty());
    // The second attempt made a new database.
    std::unique_ptr<Database> fresh = openKeyed(databasePath());
    EXPECT_EQ(systemRows(*fresh).at(0).schemaVersion, "2026.12.15");
}

// ---- Recovery ----

struct RecoveryCase {
    const char* name;
    bool withBackup;
    // What is at the database's place before the start.
    enum { kNoSystemRow, kNotADatabase, kOtherKey } damage;
    const char* reason;
};

class DatabaseRecovery : public DatabaseStartup,
                         public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(DatabaseRecovery, TheFirstAttemptFailsAndTheSecondStartsAfresh) {
    const RecoveryCase& c = GetParam();
    ASSERT_EQ(ZTL::FileUtils::MakedirsNoFollow(ZTL::FileUtils::Dirname(databasePath()), 0700), 0);
    switch (c.damage) {
        case RecoveryCase::kNoSystemRow: {
            std::unique_ptr<Database> db = openKeyed(databasePath());
            ASSERT_EQ(db->CreateTables(""), 0);
            break;
        }
        case RecoveryCase::kNotADatabase:
            writeFile(databasePath(), std::string(4096, 'x'));
            break;
        case RecoveryCase::kOtherKey: {
            const ZT::MaskedString key("another key of thirty-two chars!");
            Database db(databasePath(), true, &key);
            ASSERT_EQ(db.CreateTables(""), 0);
            break;
        }
    }
    const std::string damaged = readFile(databasePath());
    if (c.withBackup) {
        writeDatabase(backupFile(), "from-backup");
    }
    ASSERT_TRUE(harness->start());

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
        EXPECT_NE(rows[0].instanceUuid, "from-backup");
        EXPECT_TRUE(logged("Failed to restore the database: " + backupFile() + " does not exist"));
        EXPECT_TRUE(logged("Moving corrupt db out of the way so we can recover"));
        const std::vector<std::string> aside = asideFiles();
        ASSERT_EQ(aside.size(), 1u);
        // "products.db-<seconds>-db.bak"
        const std::string seconds = aside[0].substr(12, aside[0].size() - 12 - 7);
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

class DatabaseGivesUp : public DatabaseStartup,
                        public ::testing::WithParamInterface<Unreachable> {};

TEST_P(DatabaseGivesUp, ThreeAttemptsLeaveASoundDatabaseAloneAndAskForAReset) {
    writeDatabase(databasePath(), "sound");
    writeDatabase(backupFile(), "from-backup");
    const std::string before = readFile(databasePath());
    if (GetParam() == Unreachable::kNoHardwareIdentifier) {
        harness->server().setHardwareIdentifierSource([](std::string&) { return false; });
    } else {
        // A session key file that holds no key: no pass phrase can be derived.
        const std::string keyFile = ZT::ServiceSupportFolder() + "/" + ZT::kSessionKeyFileName;
        ASSERT_EQ(ZTL::FileUtils::MakedirsNoFollow(ZTL::FileUtils::Dirname(keyFile), 0755), 0);
        ASSERT_EQ(ZTL::FileUtils::ReplaceFileNoFollow(keyFile, "not a key", 0600), 0);
    }

    try {
        harness->start();
        ADD_FAILURE() << "the start-up went on";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid database");
    }

    EXPECT_EQ(countLines("Error initializing database"), 3u);
    EXPECT_TRUE(loggedAt(ZT::kLogCritical, "Invalid database."));
    EXPECT_FALSE(logged("Moving corrupt db out of the way so we can recover"));
    EXPECT_EQ(readFile(databasePath()), before);
    EXPECT_TRUE(asideFiles().empty());
    EXPECT_TRUE(ZTL::FileUtils::FileExists(backupFile()));  // not restored over the sound file

    const std::string request = TesselServer::getResetRequestPath();
    EXPECT_EQ(readFile(request), "{\n\t\"resetDatabase\" : true\n}");
    EXPECT_EQ(modeOf(request), 0644u);
}

INSTANTIATE_TEST_SUITE_P(Before, DatabaseGivesUp,
                         ::testing::Values(Unreachable::kNoHardwareIdentifier,
                                           Unreachable::kNoPassphrase));

TEST_F(DatabaseStartup, AGoodStartRemovesTheResetRequest) {
    const std::string request = TesselServer::getResetRequestPath();
    ASSERT_EQ(ZTL::FileUtils::MakedirsNoFollow(ZTL::FileUtils::Dirname(request), 0700), 0);
    writeFile(request, "{\"resetDatabase\" : true}");
    ASSERT_TRUE(harness->start());
    EXPECT_FALSE(ZTL::FileUtils::FileOrDirectoryExists(request));
}

// ---- Backup and restore ----

TEST_F(DatabaseStartup, BackupWritesAKeyedCopyInAPrivateFolder) {
    ASSERT_TRUE(harness->start());
    const std::string instance = harness->server().getSystemData().instanceUuid;
    RefPtr<ZT::ScheduledTask> task = ProductMaintenanceTasks().createProductDbBackupTask();
    EXPECT_EQ(task->getName(), "dbBackup");
    EXPECT_EQ(task->getPoolName(), "kx.p.db");
    EXPECT_EQ(task->getStrandName(), "kx.s.db");
    ASSERT_TRUE(runOnDatabaseStrand(task)) << reasonOf(*task);

    const std::string folder = ZTL::FileUtils::Dirname(backupFile());
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"products.db.bak"});
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(ZTL::FileUtils::Dirname(folder)), 0755u);
    EXPECT_EQ(modeOf(backupFile()), 0600u);
    std::unique_ptr<Database> copy = openKeyed(backupFile());
    const std::vector<SystemData> rows = systemRows(*copy);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].instanceUuid, instance);
}

TEST_F(DatabaseStartup, AFailedBackupTouchesNoEarlierBackupAndLeavesNoFile) {
    ASSERT_TRUE(harness->start());
    const std::string folder = ZTL::FileUtils::Dirname(backupFile());
    const std::string sound = readFile(databasePath());
    const auto breakDatabase = [&] {
        Database::GetSharedInstance().Close();
        writeFile(databasePath(), std::string(4096, 'x'));
    };

    // No earlier backup: nothing is left behind.
    breakDatabase();
    RefPtr<ZT::ScheduledTask> failing = ProductMaintenanceTasks().createProductDbBackupTask();
    EXPECT_FALSE(runOnDatabaseStrand(failing));
    EXPECT_EQ(reasonOf(*failing), "DB Error");
    EXPECT_TRUE(filesIn(folder).empty());

    // An earlier backup stays as it was.
    writeFile(databasePath(), sound);
    ASSERT_TRUE(runOnDatabaseStrand(ProductMaintenanceTasks().createProductDbBackupTask()));
    const std::string earlier = readFile(backupFile());
    ASSERT_FALSE(earlier.empty());
    breakDatabase();
    failing = ProductMaintenanceTasks().createProductDbBackupTask();
    EXPECT_FALSE(runOnDatabaseStrand(failing));
    EXPECT_EQ(reasonOf(*failing), "DB Error");
    EXPECT_EQ(readFile(backupFile()), earlier);
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"products.db.bak"});
}

TEST_F(DatabaseStartup, BackingUpADatabaseThatWentMissingReinitializesIt) {
    ASSERT_TRUE(harness->start());
    const std::string first = harness->server().getSystemData().instanceUuid;
    ASSERT_EQ(::unlink(databasePath().c_str()), 0);

    ASSERT_TRUE(runOnDatabaseStrand(ProductMaintenanceTasks().createProductDbBackupTask()));
    EXPECT_TRUE(loggedAt(ZT::kLogWarning, "Database went missing. Attempting to reinitialize"));
    EXPECT_TRUE(loggedAt(ZT::kLogInfo, "Database reinitialized"));
    EXPECT_FALSE(logged("Restored backup of product DB"));
    std::unique_ptr<Database> db = openKeyed(databasePath());
    const std::vector<SystemData> rows = systemRows(*db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].instanceUuid, first);
    EXPECT_EQ(openKeyed(backupFile())->Open(), 0);
    EXPECT_EQ(composition->calls(),
              (std::vector<std::string>{"identity", "prime", "identity", "prime"}));
}

TEST_F(DatabaseStartup, RestoreTakesOnlyARegularFileOfTheServicesUser) {
    ASSERT_TRUE(harness->start());
    const std::string folder = ZTL::FileUtils::Dirname(backupFile());
    ASSERT_EQ(ZTL::FileUtils::MakedirsNoFollow(folder, 0700), 0);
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
    ASSERT_EQ(::symlink((folder + "/elsewhere.db").c_str(), (folder + "/link.db").c_str()), 0);
    EXPECT_EQ(restore(folder + "/link.db", error), ZT::eJobFailed);
    EXPECT_EQ(error, folder + "/link.db is not a regular file");

    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((folder + "/elsewhere.db").c_str(), 65534, 65534), 0);
        EXPECT_EQ(restore(folder + "/elsewhere.db", error), ZT::eJobFailed);
        EXPECT_EQ(error, folder + "/elsewhere.db does not belong to the service's user");
    }
    // The database was never touched.
    EXPECT_TRUE(asideFiles().empty());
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
    ASSERT_TRUE(harness->start());
    const std::string part = "/tessel/v1/maintenance/product/backupProductDb";

    // No output path: the default file.
    ServiceHarness::Reply reply = harness->send(part, ZT::eServerRequestPost, "{}");
    ASSERT_TRUE(reply.received);
    EXPECT_EQ(reply.status, 0);
    EXPECT_TRUE(reply.body.empty()) << reply.body;
    EXPECT_TRUE(appears(backupFile()));

    const std::string folder = ZTL::FileUtils::Dirname(backupFile());
    reply = harness->send(part, ZT::eServerRequestPost,
                          "{\"outputPath\": \"" + folder + "/named/../mine.db\"}");
    EXPECT_EQ(reply.status, 0) << reply.body;
    EXPECT_TRUE(appears(folder + "/mine.db"));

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
