#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>

#include "foundation/Mutex.h"
#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "foundation/SharedState.h"
#include "model/PackageManifest.h"
#include "model/Version.h"
#include "service/host/BaseServiceController.h"
#include "service/tasks/TesselTaskRecord.h"

namespace Plenora {
class QvPushMessages;
}

namespace ZTL {
class UserAccount;
}

namespace ZT {

class DeployContentActivityProgress;
class DeploymentRequest;
class Job;
class LoggingComponent;
class Preferences;
class RequestPeer;
class TesselActivityProgress;
class TesselClientSession;
class TaskActivityProgress;
class UninstallRequest;
class UploadSupportPackageRequest;

class TaskNotificationVisitor;

// The task controller sends no notifications; the pair only completes its controller base.
class TaskNotification {
  public:
    virtual ~TaskNotification() = default;
    virtual void accept(TaskNotificationVisitor&) {}
};

class TaskNotificationVisitor {
  public:
    virtual ~TaskNotificationVisitor() = default;
};

// Where the push-message query looks: two configuration roots of the maker's package service,
// each followed by the document's name. Only https, or plain http to a loopback address (tests).
// Read and replaced whole, so any thread may take a copy.
struct TaskControllerSettings {
    static constexpr const char* kDefaultPushMessagesProductionBase =
        "https://packages.veltro.com/qv-config-production/";
    static constexpr const char* kDefaultPushMessagesQaBase =
        "https://packages-staging.veltro.com/qv-config-qa/";

    std::string pushMessagesProductionBase = kDefaultPushMessagesProductionBase;
    std::string pushMessagesQaBase = kDefaultPushMessagesQaBase;

    static TaskControllerSettings get();
    static void set(const TaskControllerSettings& settings);
};

// The service's owner of the work clients ask for that outlives one request: deployments
// (install, update, download only), uninstalls and support-package uploads. Each becomes a task:
// a record with an id in the registry (from which a client may cancel it), an activity that
// reports on the event stream and a tree of jobs. Every task leaves the registry once its last
// job has run. It also owns the downloads folder and the two deployment pools.
//
// The registry and the id counter are guarded by the recursive mutex; nothing else is called
// under it.
class TaskController
    : public BaseServiceController<TaskNotification, TaskNotificationVisitor> {
  public:
    static constexpr const char* kLogComponent = "TaskController";
    static constexpr const char* kTasksLogCategory = "tasks";
    static constexpr const char* kMainLogCategory = "main";
    static constexpr const char* kDownloadPool = "kx.p.download";
    static constexpr const char* kDeployPool = "kx.p.deploy";
    static constexpr int kDeployPoolThreads = 4;
    static constexpr const char* kDatabasePool = "kx.p.db";
    static constexpr const char* kDatabaseStrand = "kx.s.db";
    static constexpr const char* kDownloadsFolderKey = "downloadsFolder";
    static constexpr const char* kSelfUpdateIdentifier = "net.veltro.veltroapp-installer";

    static constexpr const char* kDeploymentDescription = "Deployment";
    static constexpr const char* kUninstallDescription = "Uninstall content";
    static constexpr const char* kUploadDescription = "Upload support package";

    static constexpr const char* kNoManifests = "No manifests to process";
    static constexpr const char* kUnsupportedType = "unsupported request type";
    static constexpr const char* kCannotWritePath = "error writing to path";
    static constexpr const char* kCannotCreatePath = "cannot create download path";
    static constexpr const char* kTooManyDownloads =
        "too many downloads at once for this user; try again when one has ended";
    // Download folders one user that is not privileged may hold at once: places are kept for
    // root and the service's user, who are not counted.
    static constexpr size_t kMaxDownloadFoldersPerUser = 8;
    static constexpr uid_t kNoFolderOwner = static_cast<uid_t>(-1);
    // Names beside a product's folder that are something else than a folder (left alone) that
    // the search for a free numbered folder steps over before it gives up.
    static constexpr int kMaxSkippedNumberedNames = 16;
    static constexpr const char* kTooManyTasks =
        "too many tasks at once for this user; try again when one has ended";
    // Tasks of any kind one user that is not privileged holds at once (root and the service's
    // user are not counted). Above the download folders' bound, so downloads meet that first.
    static constexpr size_t kMaxTasksPerUser = 16;
    static constexpr const char* kDownloadOnlyEvent = "tessel.deploy.download_only.complete";
    static constexpr const char* kShutdownEvent = "sys.tessel.request-shutdown";
    static constexpr const char* kFolderEmptiedEvent = "tessel.download.self_update_folder_emptied";
    static constexpr const char* kPushMessagesFile = "qva_push_messages.json";

    // The process-wide controller, made on first use (safe from any thread) and never freed. It
    // reads the running service's client preferences and registers itself as the catalogue's
    // task folders and self-update tasks, and as the resources' upload and push-message query.
    static TaskController& getInstance();

    // A controller of its own over these client preferences (none: the defaults); it registers
    // nothing. The service has only the one of getInstance; tests make their own.
    explicit TaskController(Preferences* clientPrefs = nullptr);
    virtual ~TaskController();
    TaskController(const TaskController&) = delete;
    TaskController& operator=(const TaskController&) = delete;

    // Sets up the downloads folder and the two deployment pools; run once by the constructor.
    virtual void init();

    // The folder deployments download under, made when missing.
    std::string getDownloadsFolder();
    // The default downloads folder: $TARNBY_ROOT/var/opt/Veltro/Service/Downloads.
    static std::string defaultDownloadsFolder();

    // 2 for the first task after start-up, then 3, ...
    int64_t nextTaskId();
    // Registers a task under the id (a new id when it is 0 or less), replacing any entry there.
    // The owner is the peer that asked for the task; only it (or a privileged peer) may cancel.
    // Throws std::runtime_error kTooManyTasks, registering nothing, when an owner that is not
    // privileged already holds kMaxTasksPerUser tasks.
    RefPtr<TesselTaskRecord> createTask(const RefPtr<Job>& job, const std::string& description,
                                        int64_t taskId, const RequestPeer& owner = RequestPeer());
    // True when there was an entry.
    bool removeTask(int64_t taskId);
    // Raises the task's cancel flag when it has one; true when the id is registered. The entry
    // stays: the task's jobs see the flag at their next check point.
    bool cancelTask(int64_t taskId);
    // cancelTask on behalf of a peer: the task's owner, root or the service's user. Ids count up
    // and are easy to guess; the owner check is what keeps one user's tasks from another.
    enum class CancelOutcome { kStopping, kUnknown, kNotPermitted };
    CancelOutcome cancelTaskFor(int64_t taskId, const RequestPeer& peer);
    // Whether the peer may cancel the registered task; kUnknown when there is none.
    CancelOutcome checkCancel(int64_t taskId, const RequestPeer& peer);
    bool hasTask(int64_t taskId);
    // A job (on "pool.dflt") that lets the activity, when given, report completion and then
    // removes the task.
    RefPtr<Job> makeCleanupJob(int64_t taskId, const RefPtr<TaskActivityProgress>& activity);

    // Queries the best release for the request and submits its payload downloads, then the
    // installer preparation (install, update) or the download-only announcement (download).
    // Resolves with the task's record once the jobs are submitted; rejects with the release
    // query's failure, kNoManifests, kUnsupportedType or kCannotWritePath without a task.
    RefPtr<Promise<RefPtr<TesselTaskRecord>>> deployContent(
        const RefPtr<DeploymentRequest>& request, const ZTL::UserAccount& account);

    // Removes the product or suite the request names on the database strand. A request that
    // describes a test case is reported aborted and removes nothing.
    RefPtr<TesselTaskRecord> uninstallContent(const RefPtr<UninstallRequest>& request,
                                              const TesselClientSession& clientSession);
    // Finds the account of the request's machine user, then uploads the package with it. A
    // machine user other than the peer's own counts only from a privileged peer.
    RefPtr<TesselTaskRecord> uploadSupportPackage(
        const RefPtr<UploadSupportPackageRequest>& request);
    // Broadcasts kShutdownEvent {"reason", "time" ("%x %X", local)}.
    void sendClientShutdownRequests(const std::string& reason);
    // Deletes the self-update download folder in a job, then broadcasts kFolderEmptiedEvent.
    void emptySelfUpdateDirectory();
    // The signed push messages for the desktop application, from the production root when the
    // service variation is empty or "production" (any letter case), else from the QA root.
    RefPtr<Promise<RefPtr<Plenora::QvPushMessages>>> queryPushMessages();
    // The query's URL for the variation and service version (sent in its four-part form).
    static std::string pushMessagesUrl(const std::string& serviceVariation,
                                       const Version& serviceVersion);

    // The folder the request's payloads go to, made and held for the task: the product's folder
    // under the downloads folder (the self-update folder for the desktop application's
    // installer), or while another task holds that the first numbered one beside it that no task
    // holds, emptied of what an earlier task left there; or, for a privileged peer, the download's own
    // package_content_folder, not held (another peer's download is made in a folder of root's
    // and handed over into its own folder at the end). Throws std::runtime_error
    // kUnsupportedType.
    std::string getDownloadPath(const RefPtr<DeploymentRequest>& request);
    // getDownloadPath, made; else a fresh private folder in the temporary folder; else the path
    // unmade (the caller's write test then fails it). Empty when the request's
    // package_content_folder may not be written for its peer.
    std::string makeDownloadPath(const RefPtr<DeploymentRequest>& request);
    // Submits the preparation job that fits the package identifier to kDeployPool; it removes
    // the task once it has run.
    void startPreparationJob(const RefPtr<DeploymentRequest>& request, const std::string& path,
                             const RefPtr<DeployContentActivityProgress>& activity,
                             int64_t taskId);

    // At a task's end: lets the folder go, removing the partial downloads in it, and the folder
    // itself when that leaves it empty. Folders the controller did not hand out are not touched.
    void releaseDownloadFolder(const std::string& folder);
    // Removes partial downloads (".<name>.part-*" files) from the folder, then the folder when
    // it is empty; a link is neither followed nor removed.
    static void tidyDownloadFolder(const std::string& folder);
    // Raises the cancel flag of every registered task (at the service's stop); how many.
    size_t cancelAllTasks();

  private:
    // At start-up no task runs: what killed tasks left in the downloads folder goes.
    void sweepDownloadsFolder();
    // Where the markers of held folders live, and the marker of one folder (empty for a folder
    // outside the downloads and self-update folders).
    static std::string heldMarkersFolder();
    std::string heldMarkerPath(const std::string& folder) const;
    // Removes the folders whose tasks were interrupted, with all they hold, and their markers.
    void removeInterruptedFolders();
    // The deployment step, once the manifests are known.
    void deployManifests(const RefPtr<DeploymentRequest>& request,
                         const std::list<PackageManifest>& manifests,
                         const RefPtr<Promise<RefPtr<TesselTaskRecord>>>& result);
    // The follow-up of a payload download job: prepares or announces only when it succeeded.
    eJobResult followPayloads(const RefPtr<DeploymentRequest>& request, const std::string& path,
                              const RefPtr<DeployContentActivityProgress>& activity,
                              const std::list<PackageManifest>& manifests, int64_t taskId);
    // The result of the task's root job; eJobFailed when the task is gone.
    eJobResult rootJobResult(int64_t taskId);
    // The first numbered folder beside the held one that no task holds, whether an ended task
    // left it or it does not exist yet; empty when none is found.
    std::string firstFreeNumberedFolder(const std::string& folder);
    // The configured downloads folder when it is safe to use, else the default.
    std::string chooseDownloadsFolder(Preferences* clientPrefs, const std::string& fallback);

    std::string _downloadsFolder;
    Mutex _mutex;
    LoggingComponent* _log;
    int64_t _lastTaskId = 1;
    std::map<int64_t, RefPtr<TesselTaskRecord>> _tasks;
    // Download folders held by running tasks, with the user each was made for (kNoFolderOwner
    // for a privileged or unknown peer, whose folders are not counted).
    std::map<std::string, uid_t> _foldersInUse;
    Preferences* _clientPrefs;
};

}  // namespace ZT
