/*
 * Backs up the product database, restores it and starts the update check, all as jobs or tasks
 * that other code schedules. A backup on request runs from start to end in one task, while the
 * safety net passes one copy between threads: runSafetyNet decides on the database strand, the
 * folder and copy are prepared elsewhere, stepBackup copies on the strand, finishBackup completes
 * it elsewhere and endBackup records the result on the strand. These steps share one
 * SafetyNetState, and each posts the next, so only one of them works on the copy at a time.
 */
#include "service/host/ProductMaintenanceTasks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

#include "foundation/FileActionHelper.h"
#include "foundation/InterfaceStore.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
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
// submitJob takes the pool before the strand and RepeatBySeconds the strand before the pool; both
// are text, so a swap still compiles.
constexpr const char* kDatabasePool = "kx.p.db";
constexpr const char* kDatabaseStrand = "kx.s.db";
constexpr const char* kPeriodKey = "databaseBackupPeriod";
constexpr const char* kFolderKey = "databaseBackupFolder";

// A comparison of text only: "/a/bc" is not inside "/a/b", as index 4 holds 'c' and no separator,
// and the folder is not inside itself. The length test keeps that index in range.
bool isInsideFolder(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// The folder of a backup file: private to the service, and so is the backup folder when the
// file lies below it; the folders above them are not.
bool createBackupFolder(const std::string& folder, const std::string& backupFolder) {
    const std::string& privateTop =
        folder == backupFolder || isInsideFolder(folder, backupFolder) ? backupFolder : folder;
    // Parents come first with the wider mode, or the second call would have to make them private.
    // For folder "/v/b/x" and backup folder "/v/b", "/v" gets 0755 where it is missing, then
    // "/v/b" and "/v/b/x" get 0700.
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
    // Reinitializing comes before the copy so that there is a database to copy; without a server
    // instance the step is skipped. An exception ends here as a failed run with its reason in the
    // task's data.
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

// Pages copied per step of the safety net's backup: a step must stay far below the 50 ms that
// a request may wait for the database strand.
constexpr int kBackupPagesPerStep = 64;

// What the safety net backed up last; touched only on the database strand, except `busy`.
struct SafetyNetState {
    using Clock = std::chrono::steady_clock;
    // While this is false runSafetyNet skips its waiting rules, so a failed first backup is tried
    // again at the next check.
    bool backedUp = false;
    // The count read before the copy began, so a write during the copy still counts as not backed
    // up.
    int64_t backedUpChanges = 0;
    int64_t seenChanges = -1;
    // The time of the check that noticed a new count, not of the write itself.
    Clock::time_point lastChange;
    Clock::time_point lastBackup;
    // Set from the start of a backup until endBackup, which is what keeps a second one from
    // starting. The off-strand steps use it as well; meanwhile the strand only tests it, and
    // resets it after they have posted their result.
    std::shared_ptr<ZTL::SteppedBackup> inFlight;
    std::atomic<bool> busy{false};
};

// Copied into the lambdas of each step, so the shared pointer keeps the state alive between them.
// The log is a bare pointer and must outlast the steps.
struct SafetyNetContext {
    std::shared_ptr<SafetyNetState> state;
    std::string backupFile;
    std::string backupFolder;
    LoggingComponent* log;
};

void submitToDatabaseStrand(std::function<void()> body) {
    JobManager::getInstance().submitJob(makeLambdaJob([body]() {
                                            body();
                                            return eJobSuccess;
                                        }),
                                        kDatabasePool, kDatabaseStrand, 0);
}

// Off the strand: the slow parts of a backup.
void submitOffStrand(std::function<void()> body) {
    JobManager::getInstance().submitJob(makeLambdaJob([body]() {
                                            body();
                                            return eJobSuccess;
                                        }),
                                        0);
}

// On the strand: the backup ends, well or not.
void endBackup(const SafetyNetContext& context, bool succeeded, int64_t changes,
               SafetyNetState::Clock::time_point started) {
    SafetyNetState& state = *context.state;
    state.inFlight.reset();
    // A failure leaves the last good count and time alone, so the next check finds the change
    // still waiting, and the interval, counted from the last success, does not start anew.
    if (succeeded) {
        state.backedUp = true;
        state.backedUpChanges = changes;
        state.lastBackup = started;
        logTo(context.log, kLogDebug, "Backed up the product database to " + context.backupFile);
    }
    // Cleared last, so whoever sees false finds the backup over and its copy object released.
    state.busy = false;
}

void finishBackup(const SafetyNetContext& context, int64_t changes,
                  SafetyNetState::Clock::time_point started) {
    submitOffStrand([context, changes, started]() {
        std::string message;
        // Finish runs here so the strand stays free; the result goes back there because endBackup
        // changes state that runSafetyNet reads.
        const bool finished = context.state->inFlight->Finish(message) == 0;
        if (!finished) {
            logTo(context.log, kLogError, "Could not back up the product database: " + message);
        }
        submitToDatabaseStrand(
            [context, finished, changes, started]() { endBackup(context, finished, changes, started); });
    });
}

// On the strand: a few pages, then the strand's other work, then the next few.
void stepBackup(const SafetyNetContext& context, int64_t changes,
                SafetyNetState::Clock::time_point started) {
    ZTL::Database& db = ZTL::Database::GetSharedInstance();
    if (!db.IsOpen()) {
        endBackup(context, false, changes, started);
        return;
    }
    const int rc = db.StepBackup(*context.state->inFlight, kBackupPagesPerStep);
    // Zero asks for another step. It is posted as a new job and not looped, so waiting requests
    // get their turn: 200 pages at 64 a step need at least four jobs.
    if (rc == 0) {
        submitToDatabaseStrand([context, changes, started]() { stepBackup(context, changes, started); });
    } else if (rc == 101) {
        finishBackup(context, changes, started);
    } else {
        logTo(context.log, kLogError,
              "Could not back up the product database: [rc: " + std::to_string(rc) + "] " +
                  db.GetLastErrorMessage());
        endBackup(context, false, changes, started);
    }
}

void runSafetyNet(const SafetyNetContext& context,
                  const ProductMaintenanceTasks::SafetyNetTiming& timing) {
    SafetyNetState& state = *context.state;
    ZTL::Database& db = ZTL::Database::GetSharedInstance();
    if (!db.IsOpen() || state.inFlight) {
        return;
    }
    const int64_t changes = db.GetTotalChanges();
    const auto now = SafetyNetState::Clock::now();
    if (changes != state.seenChanges) {
        state.seenChanges = changes;
        state.lastChange = now;
    }
    if (state.backedUp) {
        // With the default 30 and 300 seconds, take a backup started at 0 and a check at 60 that
        // sees a new count. At 60 it has not settled; at 90 it has, but 90 is below 300; at 300,
        // with no further change, the backup starts. Another write first noticed at 300 would
        // restart the settling and delay it to 330.
        if (changes == state.backedUpChanges ||
            now - state.lastChange < std::chrono::seconds(timing.settleSeconds) ||
            now - state.lastBackup < std::chrono::seconds(timing.minIntervalSeconds)) {
            return;
        }
    }
    // Set before anything is posted, so busy already tells true when the first job returns.
    state.busy = true;
    state.inFlight =
        std::make_shared<ZTL::SteppedBackup>(context.backupFile, db.UsesKey(), db.GetKey());
    submitOffStrand([context, changes, now]() {
        std::string parent;
        FileActionHelper::GetParentFolderPath(context.backupFile, parent);
        // The preset text serves a failed createBackupFolder, which gives none; Prepare is then
        // not called.
        std::string message = "Could not create the backup folder: " + parent;
        const bool prepared = createBackupFolder(parent, context.backupFolder) &&
                              context.state->inFlight->Prepare(message) == 0;
        if (!prepared) {
            logTo(context.log, kLogError, "Could not back up the product database: " + message);
            // Even this failure goes through endBackup: with inFlight left set, no later check
            // would start a backup.
            submitToDatabaseStrand([context, changes, now]() { endBackup(context, false, changes, now); });
            return;
        }
        submitToDatabaseStrand([context, changes, now]() { stepBackup(context, changes, now); });
    });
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
    // Runs after the file, so it covers a missing path, a missing member and a folder that
    // initWithJsonObject cleared.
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
    // Only cleared here; the constructor puts the default in. After a direct call the folder can
    // be empty.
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
        // Looked up on each run, so a catalogue registered later is found by the next one; finding
        // none is no failure.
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

ProductMaintenanceTasks::SafetyNet ProductMaintenanceTasks::createSafetyNet(
    const SafetyNetTiming& timing) const {
    auto state = std::make_shared<SafetyNetState>();
    RefPtr<ScheduledTask> task(PeriodicTask::RepeatBySeconds(
        static_cast<float>(timing.checkSeconds), kDatabaseStrand, kDatabasePool,
        kSafetyNetTaskName));
    // The log comes from the task, so the task is made first. Only the log pointer goes into the
    // context: a RefPtr to the task inside its own function would make the task hold itself.
    const SafetyNetContext context{state, defaultBackupFile(), _options.databaseBackupFolder,
                                   task->getLog()};
    task->runFunction = [context, timing](ScheduledTask*) {
        runSafetyNet(context, timing);
        return true;
    };
    SafetyNet net;
    // It shares the state with the task, so its backup counts for the task's interval. Its success
    // means only that the check ran; busy tells when the backup is over.
    net.first = RefPtr<Job>(new _LambdaJob([context, timing]() {
        runSafetyNet(context, timing);
        return eJobSuccess;
    }));
    net.task = task;
    net.busy = [state]() { return state->busy.load(); };
    return net;
}

RefPtr<Job> ProductMaintenanceTasks::createRestoreDatabaseJob(const std::string& backupPath,
                                                              RefPtr<std::string> error) const {
    const std::string backupFile = backupPath.empty() ? defaultBackupFile() : backupPath;
    return RefPtr<Job>(new _LambdaJob([backupFile, error]() {
        // Checked when the job runs, not when it is made, so the file is judged as it is then.
        std::string message = restoreRefusal(backupFile);
        bool restored = false;
        if (message.empty()) {
            restored = ZTL::Database::GetSharedInstance().Restore(backupFile, message) == 0;
        }
        // Written after success too, so whether a text was stored does not tell failure; the job's
        // result does.
        if (error) {
            *error = message;
        }
        return restored ? eJobSuccess : eJobFailed;
    }));
}

}  // namespace ZT
