#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "foundation/RefPtr.h"
#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"

namespace ZT {

class Job;
class ScheduledTask;

// Settings of the maintenance tasks: the backup period and the backup folder, optionally read
// from a JSON options file ("databaseBackupPeriod", "databaseBackupFolder").
class ProductMaintenanceTasksOptions : public Serializable, public Deserializable {
  public:
    static constexpr int64_t kDefaultBackupPeriodSeconds = 1500;

    // The defaults, then the file's values when a path is given; a file that does not read
    // leaves the defaults, and a folder that cannot be written falls back to the default one.
    explicit ProductMaintenanceTasksOptions(const char* optionsFilePath = nullptr);

    // $TARNBY_ROOT/var/opt/Veltro/Service/dbBackup
    static std::string defaultBackupFolder();

    bool initWithJsonObject(const json::Object& object) override;
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new ProductMaintenanceTasksOptions(*this); }

    int64_t databaseBackupPeriod;
    std::string databaseBackupFolder;
};

// Makes the service's product maintenance work: the periodic update check, the product
// database backup and the job that restores the database from a backup.
class ProductMaintenanceTasks {
  public:
    static constexpr const char* kCheckForUpdatesTaskName = "checkForUpdates";
    static constexpr const char* kBackupTaskName = "dbBackup";
    static constexpr const char* kBackupFileName = "products.db.bak";
    // The backup folder is private to the service; the folders above it are not.
    static constexpr unsigned kBackupFolderMode = 0700;
    static constexpr unsigned kBackupParentMode = 0755;

    explicit ProductMaintenanceTasks(const char* optionsFilePath = nullptr);

    const ProductMaintenanceTasksOptions& options() const { return _options; }
    // The options' folder with "products.db.bak".
    std::string defaultBackupFile() const;

    // "checkForUpdates": every `periodSeconds`, on the scheduler thread, starts the product
    // update check of the catalogue (the ProductUpdateCheck of the interface store) without
    // waiting for it. The first run comes one full period after scheduling.
    RefPtr<ScheduledTask> createCheckForUpdatesTask(int64_t periodSeconds) const;

    // "dbBackup" on the database strand: re-creates a database that went missing, then copies
    // the open product database into the file (the default one for an empty path). The copy is
    // written beside the file and replaces it only once it is known to be good, so a failed run
    // leaves an earlier backup as it was. Failures are written into the task's data ("reason"
    // and more). The service runs it on request, never periodically.
    RefPtr<ScheduledTask> createProductDbBackupTask(const std::string& outputPath = "") const;

    // When the safety net backs up: it looks every `checkSeconds`; a change is backed up once
    // no further change came for `settleSeconds`, and at most once every `minIntervalSeconds`.
    struct SafetyNetTiming {
        int64_t checkSeconds = 30;
        int64_t settleSeconds = 30;
        int64_t minIntervalSeconds = 300;
    };
    static constexpr const char* kSafetyNetTaskName = "dbSafetyNet";

    // The service's own backups of the open product database into the default backup file:
    // `first` (a job for the database strand) backs up at once (at start, once the database is
    // known good); `task` then backs up what changed, as the timing says. A backup holds the
    // database strand only for short steps of a few pages; preparing, checking and renaming the
    // copy run on another thread. `busy` tells whether a backup is under way. Failures are
    // logged; an earlier backup then stays as it was.
    struct SafetyNet {
        RefPtr<Job> first;
        RefPtr<ScheduledTask> task;
        std::function<bool()> busy;
    };
    SafetyNet createSafetyNet(const SafetyNetTiming& timing) const;

    // A job, not submitted, that replaces the product database with the backup file (the
    // default one for an empty path). It takes only a regular file of the service's own user,
    // never through a symbolic link. On failure the reason goes into `error` when given.
    RefPtr<Job> createRestoreDatabaseJob(const std::string& backupPath = "",
                                         RefPtr<std::string> error = RefPtr<std::string>()) const;

  private:
    ProductMaintenanceTasksOptions _options;
};

}  // namespace ZT
