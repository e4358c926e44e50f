#include "service/host/ProductMaintenanceTasks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "foundation/FileActionHelper.h"
#include "foundation/InterfaceStore.h"
#include "foundation/Job.h"
#include "foundation/Logger.h"
#include "foundation/PlatformLocations.h"
#include "foundation/ScheduledTaskManager.h"
#include "foundation/json/GetJsonType.h"
#include "model/FileUtils.h"
#include "service/database/Database.h"
#include "service/host/ProductUpdateCheck.h"
#include "service/host/TesselServer.h"

namespace ZT {

namespace {

constexpr const char* kNoPoolOrStrand = "none";
constexpr const char* kDatabasePool = "kx.p.db";
constexpr const char* kDatabaseStrand = "kx.s.db";
constexpr const char* kPeriodKey = "databaseBackupPeriod";
constexpr const char* kFolderKey = "databaseBackupFolder";

bool isInsideFolder(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// The folder of a backup file: private to the service, and so is the backup folder when the
// file lies below it; the folders above them are not.
bool createBackupFolder(const std::string& folder, const std::string& backupFolder) {
    const std::string& privateTop =
        folder == backupFolder || isInsideFolder(folder, backupFolder) ? backupFolder : folder;
    const std::string parent = ZTL::FileUtils::Dirname(privateTop);
    if (ZTL::FileUtils::MakedirsNoFollow(parent, ProductMaintenanceTasks::kBackupParentMode) != 0) {
        return false;
    }
    return ZTL::FileUtils::MakedirsNoFollow(folder, ProductMaintenanceTasks::kBackupFolderMode) ==
           0;
}

// Why the file is not one the service restores from; empty when it is.
std::string restoreRefusal(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return path + " does not exist";
    }
    if (!S_ISREG(info.st_mode)) {
        return path + " is not a regular file";
    }
    if (info.st_uid != ::geteuid()) {
        return path + " does not belong to the service's user";
    }
    return std::string();
}

bool runBackup(ScheduledTask& task, const std::string& backupFile,
               const std::string& backupFolder) {
    LoggingComponent* log = task.getLog();
    if (TesselServer* server = TesselServer::getInstance()) {
        try {
            server->reinitializeDatabaseIfMissing();
        } catch (const std::exception& error) {
            logTo(log, kLogCritical,
                  std::string("Could not reinitialize the database: ") + error.what());
            task.data.string("reason", "Reinitialize failed");
            return false;
        }
    }

    std::string parent;
    FileActionHelper::GetParentFolderPath(backupFile, parent);
    if (!createBackupFolder(parent, backupFolder)) {
        logTo(log, kLogCritical, "Could not create parent folder: " + parent);
        task.data.string("reason", "Folder creation failed").string("path", backupFile);
        return false;
    }

    logTo(log, kLogInfo, "Creating database backup");
    std::string message;
    const int rc = ZTL::Database::GetSharedInstance().Backup(backupFile, message);
    if (rc != 0) {
        logTo(log, kLogCritical,
              "Error backuping the database: [rc: " + std::to_string(rc) + "] : " + message);
        task.data.string("reason", "DB Error").int32("sqlite_rc", rc).string("sqlite_err", message);
        return false;
    }
    if (FileActionHelper::GetFileSize(backupFile) == 0) {
        logTo(log, kLogCritical, "Empty database at : '" + backupFile + "'");
        task.data.string("reason", "Zero Bytes Error");
        return false;
    }
    return true;
}

// What the safety net backed up last; touched only on the database strand.
struct SafetyNetState {
    using Clock = std::chrono::steady_clock;
    bool backedUp = false;
    int64_t backedUpChanges = 0;
    int64_t seenChanges = -1;
    Clock::time_point lastChange;
    Clock::time_point lastBackup;
};

void runSafetyNet(SafetyNetState& state, const ProductMaintenanceTasks::SafetyNetTiming& timing,
                  const std::string& backupFile, const std::string& backupFolder,
                  LoggingComponent* log) {
    ZTL::Database& db = ZTL::Database::GetSharedInstance();
    if (!db.IsOpen()) {
        return;
    }
    const int64_t changes = db.GetTotalChanges();
    const auto now = SafetyNetState::Clock::now();
    if (changes != state.seenChanges) {
        state.seenChanges = changes;
        state.lastChange = now;
    }
    if (state.backedUp) {
        if (changes == state.backedUpChanges ||
            now - state.lastChange < std::chrono::seconds(timing.settleSeconds) ||
            now - state.lastBackup < std::chrono::seconds(timing.minIntervalSeconds)) {
            return;
        }
    }
    std::string parent;
    FileActionHelper::GetParentFolderPath(backupFile, parent);
    if (!createBackupFolder(parent, backupFolder)) {
        logTo(log, kLogError, "Could not create the backup folder: " + parent);
        return;
    }
    std::string message;
    const int rc = db.Backup(backupFile, message);
    if (rc != 0) {
        logTo(log, kLogError,
              "Could not back up the product database: [rc: " + std::to_string(rc) + "] " +
                  message);
        return;
    }
    state.backedUp = true;
    state.backedUpChanges = changes;
    state.lastBackup = now;
    logTo(log, kLogDebug, "Backed up the product database to " + backupFile);
}

}  // namespace

// ---- Options ----

ProductMaintenanceTasksOptions::ProductMaintenanceTasksOptions(const char* optionsFilePath)
    : databaseBackupPeriod(kDefaultBackupPeriodSeconds) {
    if (optionsFilePath != nullptr) {
        try {
            initWithContentsOfFile(optionsFilePath);
        } catch (const std::exception&) {
            // The defaults stay.
        }
    }
    if (databaseBackupFolder.empty()) {
        databaseBackupFolder = defaultBackupFolder();
    }
}

std::string ProductMaintenanceTasksOptions::defaultBackupFolder() {
    std::string shared;
    PlatformLocations::getSharedDir(shared);
    return shared + "/Veltro/Service/dbBackup";
}

bool ProductMaintenanceTasksOptions::initWithJsonObject(const json::Object& object) {
    if (object.Find(kPeriodKey) != object.End()) {
        GetJsonType<json::Number, int64_t>(kPeriodKey, databaseBackupPeriod, object);
    }
    if (object.Find(kFolderKey) != object.End()) {
        GetJsonType<json::String, std::string>(kFolderKey, databaseBackupFolder, object);
    }
    if (!databaseBackupFolder.empty() && !FileActionHelper::CanWriteToPath(databaseBackupFolder)) {
        databaseBackupFolder.clear();
    }
    return true;
}

bool ProductMaintenanceTasksOptions::populateJsonObject(json::Object& object) const {
    object[kPeriodKey] = json::Number(static_cast<double>(databaseBackupPeriod));
    object[kFolderKey] = json::String(databaseBackupFolder);
    return true;
}

// ---- Tasks ----

ProductMaintenanceTasks::ProductMaintenanceTasks(const char* optionsFilePath)
    : _options(optionsFilePath) {}

std::string ProductMaintenanceTasks::defaultBackupFile() const {
    std::string path = _options.databaseBackupFolder;
    return FileActionHelper::AppendPathComponent(path, kBackupFileName);
}

RefPtr<ScheduledTask> ProductMaintenanceTasks::createCheckForUpdatesTask(
    int64_t periodSeconds) const {
    RefPtr<ScheduledTask> task(PeriodicTask::RepeatBySeconds(static_cast<float>(periodSeconds),
                                                             kNoPoolOrStrand, kNoPoolOrStrand,
                                                             kCheckForUpdatesTaskName));
    task->callOnSchedulerThread = true;
    task->runFunction = [](ScheduledTask* self) {
        auto* check = static_cast<ProductUpdateCheck*>(
            GetInterfaceStore().getInterface(InterfaceIdOf<ProductUpdateCheck>()));
        if (check == nullptr) {
            logTo(self->getLog(), kLogDebug, "No product catalogue: update check skipped");
            return true;
        }
        check->checkForProductUpdates();
        return true;
    };
    return task;
}

RefPtr<ScheduledTask> ProductMaintenanceTasks::createProductDbBackupTask(
    const std::string& outputPath) const {
    RefPtr<ScheduledTask> task(
        PeriodicTask::RepeatBySeconds(static_cast<float>(_options.databaseBackupPeriod),
                                      kDatabaseStrand, kDatabasePool, kBackupTaskName));
    const std::string backupFile = outputPath.empty() ? defaultBackupFile() : outputPath;
    const std::string backupFolder = _options.databaseBackupFolder;
    task->runFunction = [backupFile, backupFolder](ScheduledTask* self) {
        return runBackup(*self, backupFile, backupFolder);
    };
    task->failureFunction = [](ScheduledTask*) { return false; };
    return task;
}

std::pair<RefPtr<Job>, RefPtr<ScheduledTask>> ProductMaintenanceTasks::createSafetyNet(
    const SafetyNetTiming& timing) const {
    auto state = std::make_shared<SafetyNetState>();
    const std::string backupFile = defaultBackupFile();
    const std::string backupFolder = _options.databaseBackupFolder;
    RefPtr<ScheduledTask> task(PeriodicTask::RepeatBySeconds(
        static_cast<float>(timing.checkSeconds), kDatabaseStrand, kDatabasePool,
        kSafetyNetTaskName));
    LoggingComponent* log = task->getLog();
    task->runFunction = [state, timing, backupFile, backupFolder](ScheduledTask* self) {
        runSafetyNet(*state, timing, backupFile, backupFolder, self->getLog());
        return true;
    };
    RefPtr<Job> first(new _LambdaJob([state, timing, backupFile, backupFolder, log]() {
        runSafetyNet(*state, timing, backupFile, backupFolder, log);
        return eJobSuccess;
    }));
    return {first, task};
}

RefPtr<Job> ProductMaintenanceTasks::createRestoreDatabaseJob(const std::string& backupPath,
                                                              RefPtr<std::string> error) const {
    const std::string backupFile = backupPath.empty() ? defaultBackupFile() : backupPath;
    return RefPtr<Job>(new _LambdaJob([backupFile, error]() {
        std::string message = restoreRefusal(backupFile);
        bool restored = false;
        if (message.empty()) {
            restored = ZTL::Database::GetSharedInstance().Restore(backupFile, message) == 0;
        }
        if (error) {
            *error = message;
        }
        return restored ? eJobSuccess : eJobFailed;
    }));
}

}  // namespace ZT
