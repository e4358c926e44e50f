#include "service/tasks/controller/TaskController.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <log4cpp/Category.hh>

#include "foundation/DirectoryHandle.h"
#include "foundation/FdIo.h"
#include "foundation/FileActionHelper.h"
#include "foundation/InterfaceStore.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/PlatformLocations.h"
#include "foundation/Preferences.h"
#include "foundation/json/Serializable.h"
#include "model/FileUtils.h"
#include "model/QvPushMessages.h"
#include "model/UniqueFd.h"
#include "service/catalogue/DownloadManifestPayloads.h"
#include "service/catalogue/ITaskFolders.h"
#include "service/catalogue/RecordedPathRemoval.h"
#include "service/catalogue/ReleasesController.h"
#include "service/catalogue/SelfUpdateController.h"
#include "service/host/ProductMaintenanceTasks.h"
#include "service/host/TesselAppPreferences.h"
#include "service/host/TesselEventStream.h"
#include "service/host/TesselServer.h"
#include "service/taskmodel/DeployContentActivityProgress.h"
#include "service/taskmodel/DeploymentRequest.h"
#include "service/taskmodel/TesselDeploymentError.h"
#include "service/taskmodel/TesselTaskActivityProgress.h"
#include "service/tasks/PushMessageQuery.h"
#include "service/tasks/SupportPackageTasks.h"
#include "service/tasks/controller/DeployPackageJob.h"

namespace ZT {

namespace {

// Folders the service makes for downloads: the desktop user reads and starts the installers,
// nobody but the service writes.
constexpr mode_t kFolderMode = 0755;
constexpr const char* kFallbackTemplate = "qvo_fallback_downloads.XXXXXX";
constexpr const char* kLumbraIdentifier = "com.lumbra3d.lumbra";
constexpr const char* kHalcyonIdentifier = "net.veltro.halcyon";
constexpr const char* kVexaIdentifier = "net.veltro.vexa";
// A payload handed over to its requester: theirs, readable by all as installers are.
constexpr mode_t kHandedOverMode = 0644;
// The buffer of a hand-over that crosses file systems.
constexpr size_t kHandOverCopyBytes = 64 * 1024;

log4cpp::Category& tasksLog() {
    return log4cpp::Category::getInstance(TaskController::kTasksLogCategory);
}

Mutex& settingsMutex() {
    static Mutex* const mutex = new Mutex();
    return *mutex;
}

TaskControllerSettings& storedSettings() {
    static TaskControllerSettings* const settings = new TaskControllerSettings();
    return *settings;
}

// Sets the folder's mode without following a link in its place; empty, or the reason.
std::string setFolderMode(const std::string& folder, mode_t mode) {
    ZTL::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() || ::fchmod(fd.get(), mode) != 0) {
        return std::strerror(errno);
    }
    return std::string();
}

bool makeFolder(const std::string& folder) {
    return ZTL::FileUtils::MakedirsNoFollow(folder, kFolderMode) == 0;
}

// The HTTP client writes a download beside its destination as ".<name>.part-XXXXXX" and renames
// it once whole: one still there belongs to a transfer that never finished.
bool isPartialDownloadName(const char* name) {
    return name[0] == '.' && std::strstr(name, ".part-") != nullptr;
}

// A folder that a task holds has a marker from the moment it is handed out until it is let go,
// in a folder of the service's own beside the default downloads folder (the downloads folder
// itself stays as tasks left it). No task outlives the service: a marker still there at start
// belonged to a task that a stop or a kill interrupted. Its name tells the folder (the parent by
// a letter, then the folder's name) and it holds the folder's path, so that a downloads folder
// configured otherwise since never has a folder of the same name removed.
constexpr const char* kHeldMarkersFolder = "HeldDownloads";
constexpr const char* kInDownloadsPrefix = "d-";
constexpr const char* kInSelfUpdatePrefix = "s-";
constexpr mode_t kHeldMarkersFolderMode = 0700;
constexpr mode_t kHeldMarkerMode = 0600;

// The names in the open folder, "." and ".." left out.
std::vector<std::string> namesIn(int folderFd) {
    std::vector<std::string> names;
    const int listingFd = ::dup(folderFd);
    if (listingFd < 0) {
        return names;
    }
    DIR* listing = ::fdopendir(listingFd);
    if (listing == nullptr) {
        ::close(listingFd);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(listing);
    return names;
}

// What an earlier task left in a product's download folder, which a new task takes over.
void emptyFolder(const std::string& folder) {
    ZTL::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        return;
    }
    for (const std::string& name : namesIn(dir.get())) {
        std::string reason;
        if (RecordedPathRemoval::remove(folder + "/" + name, reason) != 0) {
            tasksLog().warn("Failed to remove " + folder + "/" + name + " (" + reason + ")");
        }
    }
}

// Why root must not use the folder as a place for installers: empty when it is an absolute,
// normalised path of a real folder (no link) that the service's user owns and nobody else may
// write.
std::string unsafeFolderReason(const std::string& folder) {
    const std::filesystem::path path(folder);
    if (!path.is_absolute()) {
        return "not an absolute path";
    }
    std::string normal = path.lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    if (normal != folder) {
        return "not a normalised path";
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return "does not exist";
    }
    if (!S_ISDIR(info.st_mode)) {
        return "not a folder";
    }
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        return "not owned by the service's user";
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "writable by others";
    }
    return std::string();
}

// Whether a download goes into the requesting peer's own folder: it is then written and verified
// in a task folder of root's, and handed over through descriptors at the end, so that nothing
// the peer can change while it runs decides where root writes.
bool handsOverToPeer(const DeploymentRequest& request) {
    return request.getDeploymentType() == DeploymentRequest::kDownload &&
           !request.getPackageContentFolder().empty() && !request.getRequestPeer().isPrivileged();
}

// The peer's own folder, opened once without following a link anywhere in its path; not valid
// unless the peer owns the folder it reached.
DirectoryHandle openPeersFolder(const DeploymentRequest& request, struct stat& info) {
    const RequestPeer& peer = request.getRequestPeer();
    DirectoryHandle folder = DirectoryHandle::open(request.getPackageContentFolder());
    if (!peer.isKnown() || !folder.valid() || !folder.status(info) ||
        info.st_uid != peer.getUid()) {
        return DirectoryHandle();
    }
    return folder;
}

// Whether the request's own download folder may be written for its peer: any folder for a
// privileged peer (made when missing), else only an existing real folder the peer owns.
bool mayUseContentFolder(const DeploymentRequest& request, const std::string& folder) {
    if (!std::filesystem::path(folder).is_absolute()) {
        return false;
    }
    if (request.getRequestPeer().isPrivileged()) {
        makeFolder(folder);
        return true;
    }
    struct stat info {};
    return openPeersFolder(request, info).valid();
}

// Copies the whole of one descriptor's file to another's.
bool copyContent(int from, int to) {
    char buffer[kHandOverCopyBytes];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof(buffer));
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (!WriteFully(to, buffer, static_cast<size_t>(got))) {
            return false;
        }
    }
}

// Moves one verified payload from root's task folder into the peer's folder as the peer's file:
// into a fresh name of root's making there, then into its own name. Empty, or the reason.
std::string handOverOne(const DirectoryHandle& source, const DirectoryHandle& target,
                        const std::string& name, uid_t owner, gid_t group) {
    ZTL::UniqueFd file(source.openFile(name, O_RDONLY));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::string("cannot open the verified payload: ") + std::strerror(errno);
    }
    std::string temporary;
    ZTL::UniqueFd placed(target.createUniqueFile("." + name + ".part-", kHandedOverMode, temporary));
    if (!placed.valid()) {
        return std::string("cannot create a file in the folder: ") + std::strerror(errno);
    }
    int handedFd = file.get();
    if (!source.moveTo(name, target, temporary)) {
        // Another file system: the content is copied through the two descriptors.
        if (errno != EXDEV || !copyContent(file.get(), placed.get()) ||
            ::fsync(placed.get()) != 0) {
            const std::string reason = std::strerror(errno);
            target.remove(temporary);
            return "cannot move the payload: " + reason;
        }
        source.remove(name);
        handedFd = placed.get();
    }
    if (::fchown(handedFd, owner, group) != 0 || ::fchmod(handedFd, kHandedOverMode) != 0 ||
        !target.rename(temporary, name)) {
        const std::string reason = std::strerror(errno);
        target.remove(temporary);
        return "cannot hand the payload over: " + reason;
    }
    return std::string();
}

// The verified payloads in root's task folder become the peer's files in its own folder; none
// stays in root's folder, handed over or not. False (logged) when any did not arrive.
bool handOverPayloads(const DeploymentRequest& request, const std::string& folder,
                      const std::list<PackageManifest>& manifests) {
    const DirectoryHandle source = DirectoryHandle::open(folder);
    struct stat info {};
    const DirectoryHandle target = openPeersFolder(request, info);
    bool whole = source.valid() && target.valid();
    if (!whole) {
        tasksLog().warn("Cannot hand the download over: " + request.getPackageContentFolder() +
                        " is no longer a folder of the requester's own");
    }
    for (const PackageManifest& manifest : manifests) {
        const std::string& name = manifest.getPayloadFilename();
        if (!source.valid() || !DirectoryHandle::isPlainName(name)) {
            continue;
        }
        if (target.valid()) {
            const std::string failure =
                handOverOne(source, target, name, request.getRequestPeer().getUid(), info.st_gid);
            if (!failure.empty()) {
                tasksLog().warn("Failed to hand " + name + " over to its requester: " + failure);
                whole = false;
            }
        }
        source.remove(name);
    }
    return whole;
}

// "<parent>/<name>-<number>.<extension>" beside "<parent>/<name>.<extension>", as the numbered
// download folders have always been named.
std::string numberedFolder(const std::string& folder, int number) {
    std::string name;
    std::string extension;
    std::string numbered;
    FileActionHelper::GetFileNameFromPath(folder, name, true);
    FileActionHelper::GetFileExtension(folder, extension);
    FileActionHelper::GetParentFolderPath(folder, numbered);
    FileActionHelper::AppendPathComponent(
        numbered, name + "-" + std::to_string(number) + (extension.empty() ? "" : "." + extension));
    return numbered;
}

// ---- What the libraries below see of the controller ----

class ControllerTaskFolders : public ITaskFolders {
  public:
    explicit ControllerTaskFolders(TaskController& controller) : _controller(controller) {}
    std::string getDownloadsFolder() override { return _controller.getDownloadsFolder(); }

  private:
    TaskController& _controller;
};

class ControllerSelfUpdateTasks : public SelfUpdateTasks {
  public:
    explicit ControllerSelfUpdateTasks(TaskController& controller) : _controller(controller) {}
    bool backUpProductDatabase() override {
        RefPtr<ScheduledTask> backup = ProductMaintenanceTasks(nullptr).createProductDbBackupTask();
        bool written = false;
        backup->call(written);
        return written;
    }
    void sendClientShutdownRequests(const std::string& reason) override {
        _controller.sendClientShutdownRequests(reason);
    }
    void emptySelfUpdateDirectory() override { _controller.emptySelfUpdateDirectory(); }

  private:
    TaskController& _controller;
};

class ControllerSupportPackageTasks : public SupportPackageTasks {
  public:
    explicit ControllerSupportPackageTasks(TaskController& controller)
        : _controller(controller) {}
    RefPtr<TesselTaskRecord> uploadSupportPackage(
        const RefPtr<UploadSupportPackageRequest>& request) override {
        return _controller.uploadSupportPackage(request);
    }

  private:
    TaskController& _controller;
};

class ControllerPushMessageQuery : public PushMessageQuery {
  public:
    explicit ControllerPushMessageQuery(TaskController& controller) : _controller(controller) {}
    RefPtr<Promise<RefPtr<Plenora::QvPushMessages>>> queryPushMessages() override {
        return _controller.queryPushMessages();
    }

  private:
    TaskController& _controller;
};

Preferences* runningServiceClientPrefs() {
    TesselServer* server = TesselServer::getInstance();
    if (server == nullptr || server->getPreferences() == nullptr) {
        return nullptr;
    }
    return server->getPreferences()->getClientPrefs().get();
}

}  // namespace

TaskControllerSettings TaskControllerSettings::get() {
    ScopedLock lock(settingsMutex());
    return storedSettings();
}

void TaskControllerSettings::set(const TaskControllerSettings& settings) {
    ScopedLock lock(settingsMutex());
    storedSettings() = settings;
}

// ---- Construction, folders and pools ----

TaskController& TaskController::getInstance() {
    // A function-local static is made exactly once, whichever thread asks first.
    static TaskController* const instance = [] {
        auto* made = new TaskController(runningServiceClientPrefs());
        RegisterInterfaceLazy<ITaskFolders, ControllerTaskFolders>(
            [made] { return new ControllerTaskFolders(*made); });
        RegisterInterfaceLazy<SelfUpdateTasks, ControllerSelfUpdateTasks>(
            [made] { return new ControllerSelfUpdateTasks(*made); });
        RegisterInterfaceLazy<SupportPackageTasks, ControllerSupportPackageTasks>(
            [made] { return new ControllerSupportPackageTasks(*made); });
        RegisterInterfaceLazy<PushMessageQuery, ControllerPushMessageQuery>(
            [made] { return new ControllerPushMessageQuery(*made); });
        return made;
    }();
    return *instance;
}

TaskController::TaskController(Preferences* clientPrefs)
    : _mutex(true),
      _log(Logger::getSharedInstance()->getLoggingComponent(kLogComponent)),
      _clientPrefs(clientPrefs) {
    init();
}

// The logging component is shared by name with the rest of the process: it stays.
TaskController::~TaskController() = default;

std::string TaskController::defaultDownloadsFolder() {
    std::string folder;
    PlatformLocations::getSharedDir(folder);
    for (const char* component : {"Veltro", "Service", "Downloads"}) {
        FileActionHelper::AppendPathComponent(folder, component);
    }
    return folder;
}

void TaskController::init() {
    const std::string fallback = defaultDownloadsFolder();
    makeFolder(fallback);
    // Earlier releases left this folder writable by everyone; it is the service's alone.
    const std::string failure = setFolderMode(fallback, kFolderMode);
    if (!failure.empty()) {
        log4cpp::Category::getInstance(kMainLogCategory)
            .error("Error updating permissions for downloads: " + failure);
    }
    _downloadsFolder = chooseDownloadsFolder(_clientPrefs, fallback);
    _clientPrefs = nullptr;
    sweepDownloadsFolder();

    JobManager& jobs = JobManager::getInstance();
    for (const char* pool : {kDownloadPool, kDeployPool}) {
        if (!jobs.hasNamedPool(pool)) {
            jobs.addPoolThreads(pool, kDeployPoolThreads);
        }
    }
}

std::string TaskController::chooseDownloadsFolder(Preferences* clientPrefs,
                                                  const std::string& fallback) {
    RefPtr<Preference> stored;
    if (clientPrefs == nullptr || !clientPrefs->getPreferenceForKey(kDownloadsFolderKey, stored)) {
        return fallback;
    }
    std::string configured;
    try {
        configured = clientPrefs->getTextForKey(kDownloadsFolderKey, true, fallback);
    } catch (const std::exception&) {
        tasksLog().warn(std::string("The ") + kDownloadsFolderKey +
                        " preference is not a text; using " + fallback);
        return fallback;
    }
    if (configured.empty() || configured == fallback) {
        return fallback;
    }
    if (std::filesystem::path(configured).is_absolute()) {
        makeFolder(configured);
    }
    const std::string reason = unsafeFolderReason(configured);
    if (!reason.empty()) {
        tasksLog().warn(std::string("The ") + kDownloadsFolderKey + " preference " + configured +
                        " is ignored (" + reason + "); using " + fallback);
        return fallback;
    }
    return configured;
}

std::string TaskController::getDownloadsFolder() {
    makeFolder(_downloadsFolder);
    return _downloadsFolder;
}

std::string TaskController::heldMarkersFolder() {
    const std::string downloads = defaultDownloadsFolder();
    return downloads.substr(0, downloads.rfind('/') + 1) + kHeldMarkersFolder;
}

std::string TaskController::heldMarkerPath(const std::string& folder) const {
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    const std::string parent = folder.substr(0, slash);
    const char* prefix = nullptr;
    if (parent == _downloadsFolder) {
        prefix = kInDownloadsPrefix;
    } else if (parent == SelfUpdateController::getDownloadFolder()) {
        prefix = kInSelfUpdatePrefix;
    }
    return prefix == nullptr ? std::string()
                             : heldMarkersFolder() + "/" + prefix + folder.substr(slash + 1);
}

void TaskController::removeInterruptedFolders() {
    const std::string markers = heldMarkersFolder();
    ZTL::UniqueFd dir(::open(markers.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        return;
    }
    const size_t prefixLength = std::strlen(kInDownloadsPrefix);
    for (const std::string& name : namesIn(dir.get())) {
        const std::string prefix = name.substr(0, prefixLength);
        const std::string folderName = name.substr(std::min(prefixLength, name.size()));
        std::string parent;
        if (prefix == kInDownloadsPrefix) {
            parent = _downloadsFolder;
        } else if (prefix == kInSelfUpdatePrefix) {
            parent = SelfUpdateController::getDownloadFolder();
        }
        if (!parent.empty() && DownloadManifestPayloads::isPlainFileName(folderName)) {
            // Whole archives too: nothing resumes the task, and nobody else knows of them.
            const std::string folder = parent + "/" + folderName;
            struct stat info {};
            std::string reason;
            ZTL::UniqueFd marker(
                ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            std::string recorded(folder.size() + 1, '\0');
            const ssize_t got =
                marker.valid() ? ::read(marker.get(), &recorded[0], recorded.size()) : -1;
            recorded.resize(got > 0 ? static_cast<size_t>(got) : 0);
            if (recorded != folder || ::lstat(folder.c_str(), &info) != 0) {
                // Gone already, or the marker names another folder.
            } else if (RecordedPathRemoval::remove(folder, reason) == 0) {
                tasksLog().info("Removed what an interrupted task left in " + folder);
            } else {
                tasksLog().warn("Failed to remove " + folder + " (" + reason + ")");
                continue;
            }
        }
        ::unlinkat(dir.get(), name.c_str(), 0);
    }
}

void TaskController::sweepDownloadsFolder() {
    removeInterruptedFolders();
    ZTL::UniqueFd dir(
        ::open(_downloadsFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        return;
    }
    for (const std::string& name : namesIn(dir.get())) {
        struct stat info {};
        if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode)) {
            tidyDownloadFolder(_downloadsFolder + "/" + name);
        }
    }
}

void TaskController::tidyDownloadFolder(const std::string& folder) {
    ZTL::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        return;
    }
    for (const std::string& name : namesIn(dir.get())) {
        struct stat info {};
        if (!isPartialDownloadName(name.c_str()) ||
            ::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;
        }
        if (::unlinkat(dir.get(), name.c_str(), 0) == 0) {
            tasksLog().info("Removed partial download " + folder + "/" + name);
        }
    }
    // Only an empty folder goes: rmdir refuses any other, and a link in its place.
    if (::rmdir(folder.c_str()) == 0) {
        tasksLog().info("Removed empty download folder " + folder);
    }
}

void TaskController::releaseDownloadFolder(const std::string& folder) {
    {
        ScopedLock lock(_mutex);
        if (_foldersInUse.erase(folder) == 0) {
            return;
        }
    }
    ::unlink(heldMarkerPath(folder).c_str());
    tidyDownloadFolder(folder);
}

size_t TaskController::cancelAllTasks() {
    std::vector<RefPtr<TesselTaskRecord>> records;
    {
        ScopedLock lock(_mutex);
        for (const auto& entry : _tasks) {
            records.push_back(entry.second);
        }
    }
    size_t cancelled = 0;
    for (const RefPtr<TesselTaskRecord>& record : records) {
        if (const RefPtr<SharedState<bool>>& flag = record->getCancelFlag()) {
            flag->set(true);
            ++cancelled;
        }
    }
    return cancelled;
}

// ---- The registry ----

int64_t TaskController::nextTaskId() {
    ScopedLock lock(_mutex);
    return ++_lastTaskId;
}

RefPtr<TesselTaskRecord> TaskController::createTask(const RefPtr<Job>& job,
                                                    const std::string& description,
                                                    int64_t taskId, const RequestPeer& owner) {
    ScopedLock lock(_mutex);
    if (owner.isKnown() && !owner.isPrivileged()) {
        size_t held = 0;
        for (const auto& entry : _tasks) {
            const RequestPeer& holder = entry.second->getOwner();
            held += entry.first != taskId && holder.isKnown() && holder.getUid() == owner.getUid();
        }
        if (held >= kMaxTasksPerUser) {
            throw std::runtime_error(kTooManyTasks);
        }
    }
    if (taskId <= 0) {
        taskId = nextTaskId();
    }
    RefPtr<TesselTaskRecord> record(new TesselTaskRecord(taskId, description, job));
    record->setOwner(owner);
    _tasks[taskId] = record;
    return record;
}

bool TaskController::removeTask(int64_t taskId) {
    ScopedLock lock(_mutex);
    return _tasks.erase(taskId) > 0;
}

bool TaskController::hasTask(int64_t taskId) {
    ScopedLock lock(_mutex);
    return _tasks.count(taskId) > 0;
}

bool TaskController::cancelTask(int64_t taskId) {
    RefPtr<TesselTaskRecord> record;
    {
        ScopedLock lock(_mutex);
        const auto found = _tasks.find(taskId);
        if (found == _tasks.end()) {
            return false;
        }
        record = found->second;
    }
    if (const RefPtr<SharedState<bool>>& flag = record->getCancelFlag()) {
        flag->set(true);
    }
    return true;
}

TaskController::CancelOutcome TaskController::checkCancel(int64_t taskId,
                                                         const RequestPeer& peer) {
    ScopedLock lock(_mutex);
    const auto found = _tasks.find(taskId);
    if (found == _tasks.end()) {
        return CancelOutcome::kUnknown;
    }
    return found->second->mayBeChangedBy(peer) ? CancelOutcome::kStopping
                                               : CancelOutcome::kNotPermitted;
}

TaskController::CancelOutcome TaskController::cancelTaskFor(int64_t taskId,
                                                           const RequestPeer& peer) {
    RefPtr<TesselTaskRecord> record;
    {
        ScopedLock lock(_mutex);
        const auto found = _tasks.find(taskId);
        if (found == _tasks.end()) {
            return CancelOutcome::kUnknown;
        }
        if (!found->second->mayBeChangedBy(peer)) {
            return CancelOutcome::kNotPermitted;
        }
        record = found->second;
    }
    if (const RefPtr<SharedState<bool>>& flag = record->getCancelFlag()) {
        flag->set(true);
    }
    return CancelOutcome::kStopping;
}

RefPtr<Job> TaskController::makeCleanupJob(int64_t taskId,
                                           const RefPtr<TaskActivityProgress>& activity) {
    return makeLambdaJob([this, taskId, activity] {
        if (activity) {
            activity->emitCompleted();
        }
        removeTask(taskId);
        return eJobSuccess;
    });
}

eJobResult TaskController::rootJobResult(int64_t taskId) {
    ScopedLock lock(_mutex);
    const auto found = _tasks.find(taskId);
    if (found == _tasks.end() || !found->second->getJob()) {
        return eJobFailed;
    }
    return found->second->getJob()->getCompletionResult();
}

// ---- The deployment road ----

RefPtr<Promise<RefPtr<TesselTaskRecord>>> TaskController::deployContent(
    const RefPtr<DeploymentRequest>& request, const ZTL::UserAccount& account) {
    RefPtr<Promise<RefPtr<TesselTaskRecord>>> result = Promise<RefPtr<TesselTaskRecord>>::Create();
    const int32_t type = request->getDeploymentType();
    tasksLog().info(std::string(type == DeploymentRequest::kDownload ? "download content:"
                                                                       : "deploy content:") +
                    request->getIdentifier() + " vc: " + request->getVersionCriteria().getQuery());
    if (type != DeploymentRequest::kInstall && type != DeploymentRequest::kUpdate &&
        type != DeploymentRequest::kDownload) {
        result->reject(kUnsupportedType);
        return result;
    }

    RefPtr<Promise<std::list<PackageManifest>>> manifests =
        Promise<std::list<PackageManifest>>::Create();
    RefPtr<Promise<PackageManifest>> best = ReleasesController::getInstance().getBestReleaseForUser(
        request->getIdentifier(), account, request->getVersionCriteria(), request->getPlatform());
    best->then([manifests](const PackageManifest& manifest) {
        RefPtr<Promise<std::list<PackageManifest>>> collected =
            ReleasesController::getInstance().collectManifestsForDeployment(manifest);
        collected->then(
            [manifests](const std::list<PackageManifest>& list) { manifests->resolve(list); });
        collected->forwardFailure(manifests);
    });
    best->forwardFailure(manifests);
    manifests->then([this, request, result](const std::list<PackageManifest>& list) {
        try {
            deployManifests(request, list, result);
        } catch (const std::exception& error) {
            result->reject(error.what());
        }
    });
    manifests->forwardFailure(result);
    return result;
}

void TaskController::deployManifests(const RefPtr<DeploymentRequest>& request,
                                     const std::list<PackageManifest>& manifests,
                                     const RefPtr<Promise<RefPtr<TesselTaskRecord>>>& result) {
    if (manifests.empty()) {
        result->reject(kNoManifests);
        return;
    }
    const int64_t taskId = nextTaskId();
    RefPtr<DeployContentActivityProgress> activity(
        new DeployContentActivityProgress(request, taskId, request->getEventStreamRequestId()));
    const std::string path = makeDownloadPath(request);
    if (path.empty() || !FileActionHelper::CanWriteToPath(path)) {
        releaseDownloadFolder(path);
        activity->emitFailure(TesselDeploymentError::invalidRequest(kCannotCreatePath));
        result->reject(kCannotWritePath);
        return;
    }
    activity->setCurrentStage(DeployContentActivityProgress::kStageManifestsProcess);
    activity->setWorkItemIdx(0, 1);

    RefPtr<SharedState<bool>> flag = request->getCancelFlag();
    if (!flag) {
        flag = RefPtr<SharedState<bool>>(new SharedState<bool>(false));
        request->setCancelFlag(flag);
    }
    RefPtr<DownloadManifestPayloads> payloads(new DownloadManifestPayloads(
        std::vector<PackageManifest>(manifests.begin(), manifests.end()),
        PayloadDownloadSettings{path, false}, activity));
    payloads->abortFlag = flag;

    RefPtr<Job> followUp = makeLambdaJob([this, request, path, activity, manifests, taskId] {
        return followPayloads(request, path, activity, manifests, taskId);
    });
    payloads->addDescendant(followUp, kDeployPool, 0);
    // The follow-up also runs after a failed or cancelled download, to let the task go.
    payloads->setDescedantContinueConditions(
        JobBase::ContinueConditions().afterAbort().afterFailure());

    RefPtr<TesselTaskRecord> record;
    try {
        record = createTask(payloads, kDeploymentDescription, taskId, request->getRequestPeer());
    } catch (const std::exception&) {
        releaseDownloadFolder(path);
        throw;
    }
    record->setCancelFlag(flag);
    JobManager::getInstance().submitJob(payloads, 0);
    result->resolve(record);
}

eJobResult TaskController::followPayloads(const RefPtr<DeploymentRequest>& request,
                                          const std::string& path,
                                          const RefPtr<DeployContentActivityProgress>& activity,
                                          const std::list<PackageManifest>& manifests,
                                          int64_t taskId) {
    const bool downloadOnly = request->getDeploymentType() == DeploymentRequest::kDownload;
    // The download job has reported its failure or cancellation already; what it left in the
    // folder is neither complete nor verified, so nothing is announced or prepared from it.
    const eJobResult downloaded = rootJobResult(taskId);
    if (downloaded != eJobSuccess) {
        // A download cancelled before its first transfer ends without a report of its own;
        // the task says that it ended, so that no client waits for it.
        if (downloaded == eJobAborted) {
            activity->emitCancellation(SerializableJsonObject());
        }
        releaseDownloadFolder(path);
        removeTask(taskId);
        return eJobSuccess;
    }
    if (downloadOnly) {
        const bool handOver = handsOverToPeer(*request);
        const bool handedOver = !handOver || handOverPayloads(*request, path, manifests);
        releaseDownloadFolder(path);
        if (!handedOver) {
            activity->emitFailure(TesselDeploymentError::invalidRequest(kCannotWritePath));
        } else if (request->getEventStreamRequestId() > 0) {
            SerializableJsonObject content;
            content.string("downloadPath", handOver ? request->getPackageContentFolder() : path);
            content.string("identifier", request->getIdentifier());
            content.string("versionCriteria", request->getVersionCriteria().getQuery());
            content.int64("taskId", taskId);
            TesselEventStream::getInstance().postEvent(kDownloadOnlyEvent, content,
                                                       request->getEventStreamRequestId());
        }
        removeTask(taskId);
        return eJobSuccess;
    }
    tasksLog().info("a_installPayload..");
    startPreparationJob(request, path, activity, taskId);
    return eJobSuccess;
}

void TaskController::startPreparationJob(const RefPtr<DeploymentRequest>& request,
                                         const std::string& path,
                                         const RefPtr<DeployContentActivityProgress>& activity,
                                         int64_t taskId) {
    const std::string& identifier = request->getIdentifier();
    RefPtr<Job> job;
    if (identifier == kSelfUpdateIdentifier) {
        SelfUpdateController::getInstance().onUpdateRequested();
        job = RefPtr<Job>(new DeploySelfUpdateJob(path, request, activity));
    } else if (identifier == kLumbraIdentifier) {
        job = RefPtr<Job>(new DeployLumbraJob(path, request, activity));
    } else if (identifier == kHalcyonIdentifier || identifier == kVexaIdentifier) {
        job = RefPtr<Job>(new DeployHLCJob(path, request, activity));
    } else {
        job = RefPtr<Job>(new DeployGuiUpdateJob(path, request, activity));
    }
    // The task leaves the registry once its installer is prepared, however that ended; the job
    // has reported its own completion. The prepared installer stays in the folder.
    job->addDescendant(makeLambdaJob([this, taskId, path] {
                           releaseDownloadFolder(path);
                           removeTask(taskId);
                           return eJobSuccess;
                       }),
                       0);
    job->setDescedantContinueConditions(JobBase::ContinueConditions().afterAbort().afterFailure());
    JobManager::getInstance().submitJob(job, kDeployPool, 0);
}

std::string TaskController::getDownloadPath(const RefPtr<DeploymentRequest>& request) {
    std::string candidate;
    switch (request->getDeploymentType()) {
        case DeploymentRequest::kInstall:
        case DeploymentRequest::kUpdate:
            candidate = request->getIdentifier() == kSelfUpdateIdentifier
                            ? SelfUpdateController::getDownloadFolder()
                            : getDownloadsFolder();
            break;
        case DeploymentRequest::kDownload:
            // A privileged peer's own folder is used as it is; another peer's download goes to
            // a task folder of root's first.
            if (!request->getPackageContentFolder().empty() &&
                !handsOverToPeer(*request)) {
                return request->getPackageContentFolder();
            }
            candidate = getDownloadsFolder();
            break;
        default:
            throw std::runtime_error(kUnsupportedType);
    }
    // The identifier names one folder inside the downloads folder, never a way out of it.
    if (!DownloadManifestPayloads::isPlainFileName(request->getIdentifier())) {
        throw std::invalid_argument("invalid package identifier");
    }
    FileActionHelper::AppendPathComponent(candidate, request->getIdentifier());
    std::string chosen = candidate;
    bool reused = false;
    const RequestPeer& peer = request->getRequestPeer();
    const uid_t owner = peer.isKnown() && !peer.isPrivileged() ? peer.getUid() : kNoFolderOwner;
    {
        ScopedLock lock(_mutex);
        if (owner != kNoFolderOwner) {
            size_t held = 0;
            for (const auto& folder : _foldersInUse) {
                held += folder.second == owner ? 1 : 0;
            }
            if (held >= kMaxDownloadFoldersPerUser) {
                throw std::runtime_error(kTooManyDownloads);
            }
        }
        if (_foldersInUse.count(candidate) != 0) {
            // Beside a held folder, the first numbered one that no task holds: one that an
            // ended task left is taken over, so numbered folders never outnumber the tasks
            // that ran at once.
            chosen = firstFreeNumberedFolder(candidate);
            if (chosen.empty()) {
                throw std::runtime_error(kCannotCreatePath);
            }
        }
        struct stat info {};
        reused = ::lstat(chosen.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        // Made while the lock is held, so that a task beside this one sees it taken.
        if (!makeFolder(chosen)) {
            return chosen;
        }
        _foldersInUse[chosen] = owner;
        const std::string markerPath = heldMarkerPath(chosen);
        int marker = -1;
        if (!markerPath.empty() &&
            ZTL::FileUtils::MakedirsNoFollow(heldMarkersFolder(), kHeldMarkersFolderMode) == 0) {
            marker = ::open(markerPath.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kHeldMarkerMode);
        }
        if (marker < 0 || !WriteFully(marker, chosen)) {
            tasksLog().warn("No held marker for " + chosen + ": " + std::strerror(errno));
        }
        if (marker >= 0) {
            ::close(marker);
        }
    }
    if (reused) {
        emptyFolder(chosen);
    }
    return chosen;
}

std::string TaskController::firstFreeNumberedFolder(const std::string& folder) {
    ScopedLock lock(_mutex);
    // Every held name may stand in the way, and a few that are not folders (left alone).
    const int last = static_cast<int>(_foldersInUse.size()) + kMaxSkippedNumberedNames;
    for (int number = 1; number <= last; ++number) {
        const std::string numbered = numberedFolder(folder, number);
        if (_foldersInUse.count(numbered) != 0) {
            continue;
        }
        struct stat info {};
        if (::lstat(numbered.c_str(), &info) != 0 ? errno == ENOENT : S_ISDIR(info.st_mode)) {
            return numbered;
        }
    }
    return std::string();
}

std::string TaskController::makeDownloadPath(const RefPtr<DeploymentRequest>& request) {
    const std::string& contentFolder = request->getPackageContentFolder();
    if (request->getDeploymentType() == DeploymentRequest::kDownload && !contentFolder.empty()) {
        if (!mayUseContentFolder(*request, contentFolder)) {
            return std::string();
        }
        if (!handsOverToPeer(*request)) {
            return contentFolder;
        }
    }
    const std::string path = getDownloadPath(request);
    if (makeFolder(path)) {
        return path;
    }
    log4cpp::Category& log = tasksLog();
    log.warn("failed to create download path: " + path);
    // A fresh private folder: no other user can have made it or swap what lands in it.
    std::string fallback = PlatformLocations::getSystemPath("/tmp");
    FileActionHelper::AppendPathComponent(fallback, kFallbackTemplate);
    std::vector<char> name(fallback.begin(), fallback.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        log.warn("Failed to create " + fallback);
        return path;
    }
    fallback = name.data();
    {
        ScopedLock lock(_mutex);
        _foldersInUse[fallback] = kNoFolderOwner;
    }
    log.info("Created backup package path: " + fallback);
    const std::string failure = setFolderMode(fallback, kFolderMode);
    if (!failure.empty()) {
        log.warn("Failed to set permissions on " + fallback + " : " + failure);
    }
    return fallback;
}

}  // namespace ZT
