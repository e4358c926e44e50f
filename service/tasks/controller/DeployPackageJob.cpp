/*
 * Runs the last step of a deployment: finds or unpacks the installer at the packages path and
 * passes it on. Each executeJob starts with beginRun, which may end the run with its own result; a
 * later dead end goes through failStaging before eJobFailed is returned. One branch takes a ready
 * installer file and resets its mode, the other extracts a zip into a new folder and records the
 * files for the helper. Both pass the installer on before finishRun reports completion. The
 * percentage is atomic and the last error has a mutex, so other threads can read them during a
 * run.
 */
#include "service/tasks/controller/DeployPackageJob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <log4cpp/Category.hh>

#include "foundation/DateTime.h"
#include "foundation/FileActionHelper.h"
#include "foundation/HoldPoint.h"
#include "foundation/Zip.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"
#include "model/UniqueFd.h"
#include "platform/privileged/TrustedPackages.h"
#include "service/catalogue/SelfUpdateController.h"
#include "service/host/TesselEventStream.h"
#include "service/taskmodel/DeployContentActivityProgress.h"
#include "service/taskmodel/DeploymentRequest.h"
#include "service/taskmodel/TesselDeploymentError.h"

namespace ZT {

namespace {

// Equals getProgressTotal, so a finished job stands at 100 of 100.
constexpr int kCompletePercent = 100;
// Owner read and write, others read and execute: what the desktop user needs to start it.
constexpr mode_t kInstallerMode = 0605;
constexpr const char* kFolderMissing = "Package folder missing or not found: ";
constexpr const char* kNoInstaller = "error finding installer";

// Shared by all jobs of the process and raised in the constructor, so a job that is built but
// never run is counted too.
std::atomic<int64_t> gDeploymentCount{0};

log4cpp::Category& deployLog() {
    return log4cpp::Category::getInstance(DeployPackageJob::kLogCategory);
}

// The text after the last "." of the entry's name, lower-cased; empty without one.
std::string lowerExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: in "/tmp/v1.2/setup" the dot is at 7 and
    // the slash at 9, so the result is empty. "Setup.DMG" gives "dmg".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::string();
    }
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) {
        // std::tolower is undefined for negative values other than EOF, and a plain char may be
        // negative for non-ASCII bytes, hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

// Drops the folders first, so that a search in the result cannot match a folder such as
// "installer" further up the path.
std::string lowerFileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

// lstat describes a link itself, so a link to a folder gives false. A missing path gives false as
// well; callers cannot take false to mean that a file is there.
bool isDirectoryNoFollow(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFileNoFollow(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folder's entries in listing order; empty when it is no folder or cannot be listed.
std::vector<std::string> listFolder(const std::string& folder) {
    std::vector<std::string> items;
    if (!isDirectoryNoFollow(folder)) {
        return items;
    }
    try {
        FileActionHelper::GetDirectoryItems(folder, items);
    } catch (const std::exception&) {
        // Drops entries gathered before the failure, so callers see a full listing or none.
        items.clear();
    }
    return items;
}

// Replaces the file's permission bits without following a link put in its place; empty on
// success, else the reason.
std::string setInstallerMode(const std::string& path) {
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting for a writer
    // if the name is a FIFO. The type check and the mode change below both use this descriptor, so
    // they apply to the same file even if the name is replaced meanwhile.
    ZTL::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        return std::strerror(errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return "not a regular file";
    }
    if (::fchmod(fd.get(), kInstallerMode) != 0) {
        return std::strerror(errno);
    }
    return std::string();
}

// findInstaller walks these lists up to the null entry and compares them with a lower-cased
// extension, so entries must be lower case and the null must stay last. The jobs keep only the
// pointer, which is why the arrays have static lifetime.
const char* const kLumbraExtensions[] = {"pkg", "app", nullptr};
const char* const kDiskImageExtensions[] = {"dmg", nullptr};

}  // namespace

// ---- DeployPackageJob ----

DeployPackageJob::DeployPackageJob(const std::string& packagesPath,
                                   const RefPtr<DeploymentRequest>& request,
                                   const RefPtr<DeployContentActivityProgress>& taskActivity)
    : _packagesPath(packagesPath), _request(request), _taskActivity(taskActivity) {
    // The atomic increment returns the new value, so two jobs built at once get different numbers.
    // The label is padded to five digits, 7 becoming "00007"; longer numbers are printed in full.
    const int64_t number = ++gDeploymentCount;
    char label[32];
    std::snprintf(label, sizeof label, "%05lld", static_cast<long long>(number));
    log4cpp::Category& log = deployLog();
    log.info(std::string(" ** Deployment no: [") + label + "]");
    log.info(DateTime::now().getIso8601());
    if (_taskActivity) {
        setActivityListener(_taskActivity);
    }
}

// Defined here because the header only forward-declares the types its RefPtr members point to.
DeployPackageJob::~DeployPackageJob() = default;

int64_t DeployPackageJob::deploymentCount() {
    return gDeploymentCount.load();
}

float DeployPackageJob::getProgressPosition() const {
    return static_cast<float>(_percent.load());
}

bool DeployPackageJob::populateProgressContext(json::Object& context) const {
    context["pathToPackages"] = json::String(_packagesPath);
    return true;
}

std::string DeployPackageJob::getLastError() const {
    ScopedLock lock(_errorMutex);
    return _lastError;
}

// The percentage is stored before the code is looked at, so a failing call moves the position too.
// Code 5, for instance, leaves "ZTDeploy Err: 5" in _lastError and in the failure sent to
// listeners.
void DeployPackageJob::UpdateProgress(int percent, const char* /*text*/, int error) {
    _percent = percent;
    if (error == 0 || error == 1) {
        emitProgress();
        return;
    }
    const std::string reason = kDeployErrorPrefix + std::to_string(error);
    {
        // The lock ends before emitFailure, so listeners do not run while the error mutex is held.
        ScopedLock lock(_errorMutex);
        _lastError = reason;
    }
    emitFailure(TesselDeploymentError::ztdeployError(reason, _packagesPath, error));
}

// A job without a request, or whose request carries no flag, counts as not cancelled.
bool DeployPackageJob::isCancelled() const {
    if (!_request) {
        return false;
    }
    const RefPtr<SharedState<bool>>& flag = _request->getCancelFlag();
    return flag && flag->get();
}

// The reason travels with the failure only; getLastError keeps reporting what UpdateProgress
// stored.
void DeployPackageJob::failStaging(const std::string& reason) {
    emitFailure(TesselDeploymentError::invalidStagingDir(reason, _packagesPath));
}

bool DeployPackageJob::validatePackagesFolder() {
    // Only an empty path or an existing folder without entries is refused here. A path that is not
    // a folder passes, because DeployGuiUpdateJob also accepts the path of a zip file.
    const bool empty = _packagesPath.empty() ||
                       (isDirectoryNoFollow(_packagesPath) &&
                        FileActionHelper::IsDirectoryEmpty(_packagesPath));
    if (!empty) {
        return true;
    }
    const std::string reason = kFolderMissing + _packagesPath;
    deployLog().error(reason);
    failStaging(reason);
    return false;
}

bool DeployPackageJob::beginRun(eJobResult& result) {
    // Tested before the stage changes or the disk is read, so a cancelled task never shows the
    // installing stage. The cancellation is sent through the task activity, and the caller returns
    // eJobAborted.
    if (isCancelled()) {
        if (_taskActivity) {
            _taskActivity->emitCancellation(SerializableJsonObject());
        }
        result = eJobAborted;
        return false;
    }
    if (_taskActivity) {
        // Set before the folder check, so a refused folder is reported as a failure of the
        // installing stage.
        _taskActivity->setCurrentStage(DeployContentActivityProgress::kStagePayloadsInstalling);
        _taskActivity->setWorkItemIdx(0, 1);
    }
    if (!validatePackagesFolder()) {
        result = eJobFailed;
        return false;
    }
    return true;
}

// A null workflow leaves the "workflow" key out, as the zipped installers do. "task" is likewise
// added only if there is a task activity and it fills its JSON object.
void DeployPackageJob::postReadyEvent(const std::string& installer, const char* workflow) {
    if (!_request) {
        return;
    }
    SerializableJsonObject content;
    content.string("identifier", _request->getIdentifier());
    content.string("pathToInstaller", installer);
    if (workflow != nullptr) {
        content.string("workflow", workflow);
    }
    if (_taskActivity) {
        json::Object task;
        if (_taskActivity->populateJsonObject(task)) {
            content.object("task", task);
        }
    }
    TesselEventStream::getInstance().emit(kReadyEvent, content,
                                          _request->getEventStreamRequestId());
}

// Call this last in a successful run: the stage and the full percentage go out before the
// completion, so listeners have the final state when the job is reported as done.
void DeployPackageJob::finishRun() {
    if (_taskActivity) {
        _taskActivity->setCurrentStage(DeployContentActivityProgress::kStageFinished);
    }
    UpdateProgress(kCompletePercent, "Completed", 0);
    emitCompleted();
}

// ---- The installer-file jobs ----

DeployInstallerFileJob::DeployInstallerFileJob(
    const std::string& packagesPath, const RefPtr<DeploymentRequest>& request,
    const RefPtr<DeployContentActivityProgress>& taskActivity, const char* const* extensions,
    const char* workflow)
    : DeployPackageJob(packagesPath, request, taskActivity),
      _extensions(extensions),
      _workflow(workflow) {}

// The outer loop runs over the files, so listing order decides and not the order of the
// extensions: with "a.app" listed before "b.pkg", the plain file "a.app" is returned although
// "pkg" comes first in the list.
std::string DeployInstallerFileJob::findInstaller() const {
    for (const std::string& item : listFolder(_packagesPath)) {
        // Only plain files: a link could point the permission change anywhere.
        if (!isRegularFileNoFollow(item)) {
            continue;
        }
        const std::string extension = lowerExtension(item);
        for (const char* const* accepted = _extensions; *accepted != nullptr; ++accepted) {
            if (extension == *accepted) {
                return item;
            }
        }
    }
    return std::string();
}

void DeployInstallerFileJob::postInstallerReady(const std::string& installer) {
    postReadyEvent(installer, _workflow);
}

eJobResult DeployInstallerFileJob::executeJob() {
    eJobResult result = eJobSuccess;
    if (!beginRun(result)) {
        return result;
    }
    const std::string installer = findInstaller();
    if (installer.empty()) {
        failStaging(kNoInstaller);
        return eJobFailed;
    }
    log4cpp::Category& log = deployLog();
    log.info("Found installer '" + installer + "'");
    // The mode is set before the announcement, because a client may start the installer as soon as
    // it hears of it. A failure here is only logged; the installer is still announced and the job
    // succeeds.
    const std::string failure = setInstallerMode(installer);
    if (!failure.empty()) {
        log.error("Error in updating permissions for download: " + failure);
    }
    postInstallerReady(installer);
    finishRun();
    return eJobSuccess;
}

DeployLumbraJob::DeployLumbraJob(const std::string& packagesPath,
                                 const RefPtr<DeploymentRequest>& request,
                                 const RefPtr<DeployContentActivityProgress>& taskActivity)
    : DeployInstallerFileJob(packagesPath, request, taskActivity, kLumbraExtensions, kWorkflow) {}

DeployHLCJob::DeployHLCJob(const std::string& packagesPath,
                           const RefPtr<DeploymentRequest>& request,
                           const RefPtr<DeployContentActivityProgress>& taskActivity)
    : DeployInstallerFileJob(packagesPath, request, taskActivity, kDiskImageExtensions,
                             kWorkflow) {}

// ---- The zipped installers ----

DeployGuiUpdateJob::DeployGuiUpdateJob(const std::string& packagesPath,
                                       const RefPtr<DeploymentRequest>& request,
                                       const RefPtr<DeployContentActivityProgress>& taskActivity)
    : DeployPackageJob(packagesPath, request, taskActivity) {}

std::string DeployGuiUpdateJob::findInstallerZip() const {
    // When the path is not a folder, its extension alone decides; whether the file exists is not
    // tested here.
    if (!isDirectoryNoFollow(_packagesPath)) {
        return lowerExtension(_packagesPath) == "zip" ? _packagesPath : std::string();
    }
    std::vector<std::string> zips;
    for (const std::string& item : listFolder(_packagesPath)) {
        if (!isDirectoryNoFollow(item) && lowerExtension(item) == "zip") {
            zips.push_back(item);
        }
    }
    if (zips.empty()) {
        return std::string();
    }
    // With "data.zip" and "MyUpdater.zip" the second is chosen; with "a.zip" and "b.zip" neither
    // name matches and the first listed is returned. A single zip is returned whatever its name.
    for (const std::string& zip : zips) {
        const std::string name = lowerFileName(zip);
        if (name.find("updater") != std::string::npos ||
            name.find("installer") != std::string::npos) {
            return zip;
        }
    }
    return zips.front();
}

std::string DeployGuiUpdateJob::findUnzippedInstaller(const std::string& folder) const {
    // There is no plain-file test as in findInstaller, since a macOS application is a folder whose
    // name ends in ".app".
    for (const std::string& item : listFolder(folder)) {
        if (lowerExtension(item) == "app") {
            return item;
        }
    }
    return std::string();
}

std::string DeployGuiUpdateJob::prepareUnzipFolder() const {
    // Both forms of the path lead to the same place: "/p" as a folder and "/p/x.zip" as a file
    // both give "/p/installer".
    std::string folder = _packagesPath;
    if (!isDirectoryNoFollow(folder) &&
        !FileActionHelper::GetParentFolderPath(_packagesPath, folder)) {
        return std::string();
    }
    FileActionHelper::AppendPathComponent(folder, kUnzipFolderName);
    try {
        struct stat info {};
        // Whatever an earlier run left must go first, or findUnzippedInstaller could return an old
        // application.
        if (::lstat(folder.c_str(), &info) == 0) {
            // Removes a link in its place itself; a folder's content without following links.
            FileActionHelper::DeleteDirectory(folder);
        }
        // mkdir fails if the name exists, so success proves that this call made the folder. The
        // umask may still narrow 0755.
        if (::mkdir(folder.c_str(), 0755) != 0) {
            return std::string();
        }
    } catch (const std::exception&) {
        return std::string();
    }
    return folder;
}

void DeployGuiUpdateJob::onInstallerFound(const std::string& installer) {
    postReadyEvent(installer, nullptr);
}

// The steps depend on each other: the zip is chosen before the "installer" folder is emptied, and
// that folder must be new before the extraction, because everything found in it afterwards is
// taken as the content of this zip. Each failure is logged, reported as a staging error and ends
// the run; the folder is left in place.
eJobResult DeployGuiUpdateJob::executeJob() {
    eJobResult result = eJobSuccess;
    if (!beginRun(result)) {
        return result;
    }
    log4cpp::Category& log = deployLog();
    const std::string zip = findInstallerZip();
    if (zip.empty()) {
        const std::string reason = "Unable to find installer zip in: " + _packagesPath;
        log.error(reason);
        failStaging(reason);
        return eJobFailed;
    }
    log.info("Found self-update installer '" + zip + "'");
    HoldPoint::pass("prepare");
    const std::string folder = prepareUnzipFolder();
    if (folder.empty()) {
        const std::string reason = "Unable to find destination folder for zip in: " + _packagesPath;
        log.error(reason);
        failStaging(reason);
        return eJobFailed;
    }
    log.info("Unzipping self-update installer to '" + zip + "'");
    if (Zip::Extract(zip, folder) != Zip::kExtractOk) {
        const std::string reason = "Unable to unzip installer " + zip;
        log.error(reason);
        failStaging(reason);
        return eJobFailed;
    }
    const std::string installer = findUnzippedInstaller(folder);
    if (installer.empty()) {
        const std::string reason = "Unable to locate unzipped installer in " + folder;
        log.error(reason);
        failStaging(reason);
        return eJobFailed;
    }
    // The archive came over verified TLS from an origin the service's configuration names, the
    // only anchor its unsigned release answer leaves (the download refuses any other, see
    // PackageRegistry::getPayloadOrigins): what it held may be deployed by the helper for the
    // user who runs this installer.
    std::string recordError;
    // Filled in by RecordFolder and used for the log line only.
    size_t recorded = 0;
    TrustedPackages::Membership membership;
    if (_request) {
        membership.identifier = _request->getIdentifier();
        membership.version = _request->getVersionCriteria().getQuery();
    }
    // Set with or without a request; the unzip folder then stands as the request value, while
    // identifier and version keep their defaults if there is no request.
    membership.request = folder;
    // Done before onInstallerFound, so that the record is in place when the installer can first be
    // started. A failure only logs a warning, and the installer is passed on all the same.
    if (TrustedPackages::RecordFolder(folder, recordError, &recorded, membership)) {
        log.info("Recorded " + std::to_string(recorded) + " files of the installer for the helper");
    } else {
        log.warn("The installer's files were not recorded for the helper: " + recordError);
    }
    onInstallerFound(installer);
    finishRun();
    return eJobSuccess;
}

DeploySelfUpdateJob::DeploySelfUpdateJob(const std::string& packagesPath,
                                         const RefPtr<DeploymentRequest>& request,
                                         const RefPtr<DeployContentActivityProgress>& taskActivity)
    : DeployGuiUpdateJob(packagesPath, request, taskActivity) {}

// Replaces the ready event of the base class, so no client is told through that event. It does not
// use the request, and executeJob still calls finishRun afterwards, so the job completes once the
// controller call returns.
void DeploySelfUpdateJob::onInstallerFound(const std::string& installer) {
    SelfUpdateController::UpdateInfo info;
    info.installer = installer;
    SelfUpdateController::getInstance().onUpdatePrepared(info);
}

}  // namespace ZT
