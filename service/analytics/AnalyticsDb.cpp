/*
 * Brings the analytics store to a usable schema at start-up and hands out the shared object
 * through which it is used. initAnalyticsDatabase saves the path and pass phrase in a process-wide
 * configuration, then loops: a pass creates, upgrades, removes or accepts the store, and the next
 * pass reads back what the last one left. getInstance builds the object on demand from that
 * configuration and removeDatabase destroys it, so a reference to the store is dead after a
 * removal. The schema decision rests on the stored version record and on whether the session table
 * really has the host_signature column.
 */
#include "service/analytics/AnalyticsDb.h"

#include <memory>
#include <stdexcept>

#include "foundation/FileActionHelper.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/Mutex.h"
#include "foundation/TaskClock.h"
#include "model/Version.h"
#include "model/VersionCriteria.h"
#include "service/analytics/AnalyticsDbReader.h"
#include "service/analytics/AnalyticsWriter.h"
#include "service/database/DatabaseTransaction.h"
#include "service/host/TesselServer.h"

namespace ZT {

namespace {

const char* const kDbLogComponent = "ZT::AnalyticsDb";

// The files SQLite may keep beside a store in WAL mode (and in rollback mode, before the switch).
const char* const kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

// QVAX_Session declares no primary key, so the unique index i1 is what makes session_id a valid
// foreign key target for SQLite. The ON DELETE CASCADE clauses act only on a connection with
// foreign_keys switched on; deleting a session then removes its events, and with them their
// QVAX_EventKV rows. The index has no IF NOT EXISTS, so the script suits a new store, not a second
// run.
const char* const kCreateScript =
    "CREATE TABLE IF NOT EXISTS QVAX_CoreInfo ("
    "schema_version VARCHAR NOT NULL, "
    "schema_compatibility VARCHAR NOT NULL, "
    "created_by VARCHAR NOT NULL, "
    "creator_version VARCHAR NOT NULL, "
    "created_on INTEGER);"
    "CREATE TABLE IF NOT EXISTS QVAX_Event ("
    "event_id INTEGER PRIMARY KEY, "
    "event_name VARCHAR NOT NULL, "
    "event_timestamp INTEGER, "
    "is_submitted INTEGER NOT NULL DEFAULT 0, "
    "session_id VARCHAR, "
    "FOREIGN KEY(session_id) REFERENCES QVAX_Session(session_id) ON DELETE CASCADE);"
    "CREATE TABLE IF NOT EXISTS QVAX_EventKV ("
    "eventkv_id INTEGER PRIMARY KEY, "
    "event_id INTEGER, "
    "key VARCHAR NOT NULL, "
    "value VARCHAR, "
    "FOREIGN KEY(event_id) REFERENCES QVAX_Event(event_id) ON DELETE CASCADE);"
    "CREATE TABLE IF NOT EXISTS QVAX_Session ("
    "session_id VARCHAR NOT NULL, "
    "session_start_time INTEGER NOT NULL, "
    "session_end_time INTEGER, "
    "user_id VARCHAR, "
    "product_id VARCHAR NOT NULL, "
    "product_build_type VARCHAR NOT NULL, "
    "version_major INTEGER, "
    "version_minor INTEGER, "
    "version_bug INTEGER, "
    "version_build INTEGER, "
    "machine_id VARCHAR, "
    "machine_os_name VARCHAR, "
    "machine_os_language VARCHAR, "
    "machine_ram INTEGER, "
    "network_id VARCHAR, "
    "cpu_name VARCHAR, "
    "cpu_cores INTEGER, "
    "cpu_speed INTEGER, "
    "gpu_name VARCHAR, "
    "gpu_vram INTEGER, "
    "display_count INTEGER, "
    "resolution1 VARCHAR, "
    "resolution2 VARCHAR, "
    "resolution3 VARCHAR, "
    "resolution4 VARCHAR, "
    "host_signature VARCHAR);"
    "CREATE UNIQUE INDEX i1 ON QVAX_Session(session_id);";

// ADD puts host_signature last, where the create script has it too, and existing rows get NULL
// there. The update also replaces the old compatibility criterion, so a former "*" is gone
// afterwards. Its date must equal kSchemaVersion, or the next start-up pass would not find the
// versions equal.
const char* const kUpgradeStatements[] = {
    "ALTER TABLE QVAX_Session ADD host_signature VARCHAR;",
    "UPDATE QVAX_CoreInfo SET schema_version = '2023.03.15', schema_compatibility = '2023.03.15'",
};

// SQLite records WAL mode in the file, but synchronous belongs to the connection and must be set
// again for a new store object. Under WAL, NORMAL may lose the latest commits in a power cut but
// does not corrupt the file.
const char* const kPragmas[] = {"PRAGMA synchronous=NORMAL", "PRAGMA journal_mode=WAL"};

void logDb(int level, const std::string& text) {
    logTo(Logger::getSharedInstance()->getLoggingComponent(kDbLogComponent), level, text);
}

// The process-wide configuration and store object. The object is swapped whole under the
// mutex; its use is confined to the analytics strand.
struct StoreConfig {
    // Held while the fields are read or replaced, not while statements run: the reference from
    // getInstance outlives the lock.
    Mutex mutex;
    std::string path;
    bool useKey = true;
    MaskedString passPhrase;
    // Null until the first getInstance and again after removeDatabase.
    std::unique_ptr<AnalyticsDb> store;
};

StoreConfig& config() {
    // Allocated once and not deleted, so no static destructor takes the mutex or the store away
    // from threads still running at process exit.
    static StoreConfig* instance = new StoreConfig();
    return *instance;
}

// The version parts compared in order, each as an unsigned number.
int compareVersions(const Version& left, const Version& right) {
    return left < right ? -1 : (right < left ? 1 : 0);
}

// SQLite cannot enter WAL mode inside a transaction, so this has to run after upgradeSchema has
// committed.
void switchToWal(AnalyticsDb& store) {
    for (const char* pragma : kPragmas) {
        store.Exec(pragma);
        logDb(kLogInfo, std::string("setting ") + pragma);
    }
}

void createStore(AnalyticsDb& store, const std::string& creatorName,
                 const std::string& creatorVersion) {
    // A failure is logged and the version record is still attempted. If that record ends up
    // missing, the next start-up pass cannot read it and rebuilds the store.
    const int rc = store.CreateTables(AnalyticsDb::getCreateScript());
    if (rc != 0) {
        std::string text;
        logDb(kLogError, "createtables failed: " + ZTL::Database::GetErrorString(rc, text));
    }
    AnalyticsDbInfo info;
    // Both fields get the same date, so a new store names its own schema as the compatible one
    // instead of keeping the "*" default.
    info.schema_version = AnalyticsDb::kSchemaVersion;
    info.schema_compatibility = AnalyticsDb::kSchemaVersion;
    info.created_by = creatorName;
    info.creator_version = creatorVersion;
    info.created_on = TaskClock::current()->nowSeconds();
    AnalyticsDb::storeDbInfo(store, info);
}

}  // namespace

bool AnalyticsDbInfo::populateJsonObject(json::Object& object) const {
    object["schema_version"] = json::String(schema_version);
    object["schema_compatibility"] = json::String(schema_compatibility);
    object["created_by"] = json::String(created_by);
    object["creator_version"] = json::String(creator_version);
    object["created_on"] = json::Number(static_cast<double>(created_on));
    return true;
}

std::string AnalyticsDb::defaultPath() {
    return TesselServer::getAnalyticsDatabasePath();
}

AnalyticsDb::AnalyticsDb(const std::string& path, bool useKey, const MaskedString* passPhrase)
    : ZTL::Database(path, useKey, passPhrase) {}

AnalyticsDb::~AnalyticsDb() = default;

std::string AnalyticsDb::getCreateScript() {
    return kCreateScript;
}

// A store object that already exists keeps the path and key it was built with; new values count
// from the next time getInstance builds one.
void AnalyticsDb::configure(const std::string& path, bool useKey, const MaskedString& passPhrase) {
    StoreConfig& c = config();
    ScopedLock lock(c.mutex);
    c.path = path;
    c.useKey = useKey;
    c.passPhrase = passPhrase;
}

AnalyticsDb& AnalyticsDb::getInstance() {
    StoreConfig& c = config();
    ScopedLock lock(c.mutex);
    if (!c.store) {
        // The database keeps its own masked copy: no plain copy of the pass phrase is made here.
        try {
            // If the constructor throws, the pointer stays null and a later call tries again.
            c.store = std::make_unique<AnalyticsDb>(c.path, c.useKey, &c.passPhrase);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("analytics store: ") + e.what());
        }
    }
    return *c.store;
}

void AnalyticsDb::removeDatabase() {
    StoreConfig& c = config();
    std::string path;
    {
        ScopedLock lock(c.mutex);
        if (c.store) {
            // Read before the reset destroys the object. This is the path of the live store, which
            // differs from c.path if configure has run since it was built.
            path = c.store->GetPath();
            c.store.reset();
        } else {
            path = c.path;
        }
    }
    if (path.empty()) {
        return;
    }
    // The store object is gone by now, so its connection no longer holds the files. A failure is
    // logged rather than thrown, which lets initAnalyticsDatabase go on to its next pass.
    try {
        if (FileActionHelper::DoesPathExist(path)) {
            FileActionHelper::DeleteFile(path);
        }
        for (const char* suffix : kCompanionSuffixes) {
            if (FileActionHelper::DoesPathExist(path + suffix)) {
                FileActionHelper::DeleteFile(path + suffix);
            }
        }
    } catch (const std::exception& e) {
        logDb(kLogError, std::string("Error removing db: ") + e.what());
    }
}

bool AnalyticsDb::queryDbInfo(AnalyticsDbInfo& info) {
    try {
        // Calling getInstance inside the try turns a store that cannot be built into a false
        // result too.
        info = AnalyticsDbReader::getDbInfo(getInstance());
        return true;
    } catch (const std::exception& e) {
        logDb(kLogError, std::string("Error querying db for info: ") + e.what());
        return false;
    }
}

int AnalyticsDb::checkSchemaVersion(const AnalyticsDbInfo& info) {
    const Version stored(info.schema_version);
    const Version current(kSchemaVersion);
    // Equal versions are usable whatever the criterion says. Otherwise the criterion decides
    // first, and only then the order: a stored 2022.03.29 that does not admit 2023.03.15 is out of
    // date, while a stored 2024.01.01 that does not admit it is rebuilt, since there is no
    // downgrade.
    const int order = compareVersions(stored, current);
    if (order == 0) {
        return kSchemaUsable;
    }
    VersionCriteria criterion(info.schema_compatibility);
    if (criterion.matches(current)) {
        return kSchemaUsable;
    }
    return order < 0 ? kSchemaOutOfDate : kSchemaRebuild;
}

bool AnalyticsDb::hasHostSignatureColumn(AnalyticsDb& store) {
    ZTL::QueryResults columns;
    // A failed query gives the same answer as a missing column.
    if (store.Query("PRAGMA table_info(QVAX_Session)", &columns) != 0) {
        return false;
    }
    for (const auto& column : columns.rows) {
        // Each table_info row starts with the column's index, followed by its name.
        if (column.size() > 1 && column[1] == "host_signature") {
            return true;
        }
    }
    return false;
}

int AnalyticsDb::upgradeSchema(AnalyticsDb& store, const Version& storedVersion) {
    // One transaction covers the new column and the new version, so a store cannot keep one
    // without the other. Repeating the ALTER on a store that has the column would fail.
    ZTL::DatabaseTransaction transaction(store);
    if (!transaction.IsActive()) {
        return transaction.Commit();  // the begin's code
    }
    if (compareVersions(storedVersion, Version(kLastUpgradableSchemaVersion)) > 0) {
        return transaction.Commit();
    }
    for (const char* statement : kUpgradeStatements) {
        // The code is kept before the rollback, so the caller learns why the statement failed.
        const int rc = store.Exec(statement);
        if (rc != 0) {
            transaction.Rollback();
            return rc;
        }
    }
    return transaction.Commit();
}

bool AnalyticsDb::storeDbInfo(AnalyticsDb& store, const AnalyticsDbInfo& info) {
    try {
        AnalyticsWriter::insertDbInfo(info, store);
        return true;
    } catch (const std::exception& e) {
        logDb(kLogError, std::string("Error inserting db info: ") + e.what());
        return false;
    }
}

void AnalyticsDb::initAnalyticsDatabase(const std::string& path, const std::string& creatorName,
                                        const std::string& creatorVersion,
                                        const MaskedString& passPhrase) {
    logDb(kLogDebug, "initAnalyticsDatabase");
    configure(path, true, passPhrase);
    // A missing store takes two passes: create, then load. An unreadable one takes all three:
    // remove, create, load. An upgraded one takes two: upgrade, then load. The reference is
    // fetched anew in each pass because removeDatabase destroys the object behind it.
    for (int pass = 0; pass < kMaxStartPasses; ++pass) {
        AnalyticsDb& store = getInstance();
        if (!store.Exists()) {
            createStore(store, creatorName, creatorVersion);
            switchToWal(store);
            continue;
        }
        AnalyticsDbInfo info;
        if (!queryDbInfo(info)) {
            logDb(kLogInfo, "rebuilding db due to open failure");
            removeDatabase();
            continue;
        }
        int check = checkSchemaVersion(info);
        if (check == kSchemaUsable && !hasHostSignatureColumn(store)) {
            // A criterion such as "*" admits this schema, but the store predates the column that
            // every session insert names: decide by what the store really holds.
            logDb(kLogInfo, "db v" + info.schema_version + " lacks the host_signature column");
            // For example, 2022.03.29 compares equal to the last upgradable version and gets the
            // column by upgrade, while 2022.10.01 is newer and is rebuilt, because upgradeSchema
            // changes nothing for it.
            check = compareVersions(Version(info.schema_version),
                                    Version(kLastUpgradableSchemaVersion)) <= 0
                        ? kSchemaOutOfDate
                        : kSchemaRebuild;
        }
        switch (check) {
            case kSchemaUsable:
                logDb(kLogInfo, "db loaded using schema v" + info.schema_version);
                switchToWal(store);
                return;
            case kSchemaOutOfDate: {
                logDb(kLogInfo, "db version is out-of-date " + info.schema_version);
                if (upgradeSchema(store, Version(info.schema_version)) != 0) {
                    logDb(kLogError, "Database update failed - old version " + info.schema_version +
                                         " to new version " + kSchemaVersion);
                    store.Close();
                    logDb(kLogInfo, "rebuilding db");
                    removeDatabase();
                    continue;
                }
                logDb(kLogInfo, std::string("Database successfully updated to ") + kSchemaVersion);
                switchToWal(store);
                // Leaves the switch, not the loop: the next pass checks the upgraded store before
                // accepting it.
                break;
            }
            default:
                logDb(kLogInfo, "rebuilding db");
                removeDatabase();
                break;
        }
    }
}

}  // namespace ZT
