/*
 * Keeps track of one prepared self-update and carries out the user's answer to it. The task side
 * reports through onUpdateRequested and onUpdatePrepared; the handler's GET, POST and DELETE read,
 * accept or reject what was reported. Accepting queues a database backup followed by a shutdown
 * request, and rejecting empties the download folder. These actions go through GetSelfUpdateTasks,
 * which prefers registered tasks over the host's own. A clean-up job submitted at start-up empties
 * the folder as well, unless a request aborts it first.
 */
#include "service/catalogue/SelfUpdateController.h"

#include <sys/stat.h>

#include <vector>

#include "foundation/FileActionHelper.h"
#include "foundation/InterfaceStore.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/PlatformLocations.h"
#include "foundation/ScheduledTaskManager.h"
#include "foundation/json/Elements.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequest.h"
#include "service/catalogue/ProductController.h"
#include "service/host/ProductMaintenanceTasks.h"
#include "service/host/TesselEventStream.h"

namespace ZT {

namespace {

// The host's own means, while no task controller has registered its own.
class HostSelfUpdateTasks : public SelfUpdateTasks {
  public:
    bool backUpProductDatabase() override {
        RefPtr<ScheduledTask> backup =
            ProductMaintenanceTasks(nullptr).createProductDbBackupTask();
        // Starts as false, so a call that leaves it alone counts as not written.
        bool written = false;
        backup->call(written);
        return written;
    }

    void sendClientShutdownRequests(const std::string& reason) override {
        SerializableJsonObject content;
        content.string("reason", reason);
        TesselEventStream::getInstance().broadcast(SelfUpdateController::kShutdownEvent, content);
    }

    // Returns once the job is submitted; the folder may still hold its items at that point.
    void emptySelfUpdateDirectory() override {
        JobManager::getInstance().submitJob(makeLambdaJob([] {
            const std::string folder = SelfUpdateController::getDownloadFolder();
            std::vector<std::string> items;
            FileActionHelper::GetDirectoryItems(folder, items);
            // Remembers a failure without ending the loop, so one stubborn item does not keep the
            // others from being deleted.
            bool emptied = true;
            for (const std::string& item : items) {
                struct stat info {};
                try {
                    // A link is removed itself, never followed.
                    if (::lstat(item.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                        FileActionHelper::DeleteDirectory(item);
                    } else {
                        // The deletion stands left of the && on purpose: the other way round, one
                        // earlier failure would skip every later file.
                        emptied = FileActionHelper::DeleteFile(item) && emptied;
                    }
                } catch (const std::exception&) {
                    emptied = false;
                }
            }
            return emptied ? eJobSuccess : eJobFailed;
        }),
                                            0);
    }
};

}  // namespace

// The store is asked on each call, so tasks registered later take over from the next call on;
// callers should not hold on to the reference.
SelfUpdateTasks& GetSelfUpdateTasks() {
    auto* registered = static_cast<SelfUpdateTasks*>(
        GetInterfaceStore().getInterface(InterfaceIdOf<SelfUpdateTasks>()));
    if (registered != nullptr) {
        return *registered;
    }
    static HostSelfUpdateTasks* const host = new HostSelfUpdateTasks();
    return *host;
}

bool SelfUpdateController::UpdateInfo::populateJsonObject(json::Object& object) const {
    object["installer"] = json::String(installer);
    return true;
}

SelfUpdateController& SelfUpdateController::getInstance() {
    static SelfUpdateController* const instance = new SelfUpdateController();
    return *instance;
}

SelfUpdateController::SelfUpdateController()
    : _mutex(true), _log(Logger::getSharedInstance()->getLoggingComponent(kLogComponent)) {}

// The logging component is shared by name with every other controller: it stays.
SelfUpdateController::~SelfUpdateController() = default;

void SelfUpdateController::log(const std::string& text) {
    logTo(_log, kLogInfo, text);
}

std::string SelfUpdateController::getDownloadFolder() {
    std::string folder;
    PlatformLocations::getSharedDir(folder);
    for (const char* component : {"Veltro", "Service", "Downloads", "self-update"}) {
        FileActionHelper::AppendPathComponent(folder, component);
    }
    return folder;
}

// The handlers capture the controller by plain pointer, so it must outlive the part. The one from
// getInstance does, as it is never freed.
RefPtr<BasicServerHandlerPart> SelfUpdateController::createHandler() {
    RefPtr<BasicServerHandlerPart> part(new BasicServerHandlerPart(kResourceName));
    part->setGetHandler([this](const RefPtr<ServerRequest>& request) -> int16_t {
        UpdateInfo info;
        SerializableJsonObject reply;
        // Flag and installer are copied under one lock, and the reply is built from the copy after
        // the lock is released.
        if (getUpdateInfo(info)) {
            reply.boolean("updatePrepared", true);
            reply.object("info", info);
        } else {
            reply.boolean("updatePrepared", false);
        }
        if (request->getMessageWriter()) {
            request->respond(reply);
        }
        return 0;
    });
    // Answers 0 even when nothing is prepared; onUserAcceptsUpdate then simply does nothing.
    part->setPostHandler([this](const RefPtr<ServerRequest>&) -> int16_t {
        onUserAcceptsUpdate();
        return 0;
    });
    part->setDeleteHandler([this](const RefPtr<ServerRequest>&) -> int16_t {
        onUserRejectsUpdate();
        return 0;
    });
    return part;
}

void SelfUpdateController::onUpdateRequested() {
    log("Self-update requested");
    ScopedLock lock(_mutex);
    // Empty until afterTesselLaunched has stored the job.
    if (_pendingJob) {
        _pendingJob->abort();
    }
}

void SelfUpdateController::onUpdatePrepared(const UpdateInfo& info) {
    log("Self-update prepared to apply");
    ScopedLock lock(_mutex);
    // A later preparation replaces the installer of an earlier one; only one is remembered.
    _updateInfo.installer = info.installer;
    _prepared = true;
}

bool SelfUpdateController::getUpdateInfo(UpdateInfo& info) {
    ScopedLock lock(_mutex);
    // When nothing is prepared the caller's info is left untouched, so the result must be checked
    // before using it.
    if (_prepared) {
        info.installer = _updateInfo.installer;
    }
    return _prepared;
}

void SelfUpdateController::onUserAcceptsUpdate() {
    {
        ScopedLock lock(_mutex);
        if (!_prepared) {
            return;
        }
        // Tested and cleared under the same lock, so an update is answered once: of two accepts,
        // or an accept and a reject arriving together, the second finds the flag false and
        // returns.
        _prepared = false;
    }
    log("Proceeding with self-update");
    // The backup first; the shutdown request follows whether or not it was written.
    RefPtr<Job> backup(makeLambdaJob(
        [] { return GetSelfUpdateTasks().backUpProductDatabase() ? eJobSuccess : eJobFailed; }));
    // Both jobs ask for the tasks when they run, not here, so tasks registered in between are the
    // ones used.
    RefPtr<Job> shutdown(makeLambdaJob([] {
        GetSelfUpdateTasks().sendClientShutdownRequests(std::string());
        return eJobSuccess;
    }));
    backup->setDescedantContinueConditions(
        JobBase::ContinueConditions().afterAbort().afterFailure());
    // Attached before the backup is submitted; otherwise the backup could finish before it had a
    // descendant to start.
    backup->addDescendant(shutdown, 0);
    JobManager::getInstance().submitJob(backup, ProductController::kDatabasePool,
                                        ProductController::kDatabaseStrand, 0);
}

void SelfUpdateController::onUserRejectsUpdate() {
    {
        ScopedLock lock(_mutex);
        if (!_prepared) {
            return;
        }
        // Claims the update just as accepting does, so a rejected one can no longer be accepted.
        _prepared = false;
    }
    log("User rejected self-update");
    cleanUpDownloadFolder();
}

void SelfUpdateController::cleanUpDownloadFolder() {
    cleanUp(_log);
}

// Static and given its log, so the start-up job can call it without a controller.
void SelfUpdateController::cleanUp(LoggingComponent* log) {
    logTo(log, kLogInfo, "Cleaning up self-updater download folder");
    GetSelfUpdateTasks().emptySelfUpdateDirectory();
}

void SelfUpdateController::afterTesselLaunched() {
    // The job may outlive a controller of a test: it keeps only the shared log component.
    LoggingComponent* const log = _log;
    // The local job hides the method of the same name, hence the qualified call inside it.
    RefPtr<Job> cleanUp(makeLambdaJob([log] {
        SelfUpdateController::cleanUp(log);
        return eJobSuccess;
    }));
    JobManager::getInstance().submitJob(cleanUp, _startupCleanUpDelayMs);
    ScopedLock lock(_mutex);
    // Kept so that onUpdateRequested can abort the clean-up before it deletes a download in
    // progress.
    _pendingJob = cleanUp;
}

RefPtr<Job> SelfUpdateController::getPendingJob() {
    ScopedLock lock(_mutex);
    // The returned reference keeps the job alive for the caller after the lock is released.
    return _pendingJob;
}

}  // namespace ZT
