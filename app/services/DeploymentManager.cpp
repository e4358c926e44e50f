/*
 * Carries out uninstalls and installer starts through the platform implementation and turns the
 * helper's reports into calls on the matching activity. uninstallContent enters an activity under
 * its task id before the platform starts; progress reports then look it up by that id, and a
 * completion report, an exception from the platform or an abandonment takes it out again. The
 * table and the id counter are shared between threads, so each method copies the RefPtr it needs
 * under the lock and calls the activity after releasing it. Installer starts leave no entry in the
 * table.
 */
#include "app/services/DeploymentManager.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "app/controller/ReadyInstallers.h"
#include "app/services/DMUninstallActivityProgress.h"
#include "app/services/DMUninstallRequest.h"
#include "app/services/ExternalToolReports.h"
#include "app/services/MacDeploymentRunner.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"
#include "model/UninstallError.h"

namespace ZT {

namespace {

constexpr const char* kDeploymentLogComponent = "DeploymentManager";

// Which installer start fits a product, by words of its lower-cased identifier; the first row
// that matches wins.
enum class InstallerKind { kHalcyon, kLumbra, kFernhall, kTarnby, kNone };

// The order and the exclusion matter because "net.veltro.vexa" is also the beginning of
// "net.veltro.vexacore". "net.veltro.vexacore.x" passes the first word test of the third row,
// fails it on "core" and reaches kTarnby; "net.veltro.vexa.x" stops at kFernhall.
// "net.veltro.vexa.core" is kept out of the third row too but lacks "vexacore", so it ends at
// kNone.
InstallerKind installerKindFor(const ProductIdentifierHelper& identifier) {
    if (identifier.nameContains("net.veltro.halcyon")) {
        return InstallerKind::kHalcyon;
    }
    if (identifier.nameContains("com.lumbra3d")) {
        return InstallerKind::kLumbra;
    }
    if (identifier.nameContains("net.veltro.vexa") && !identifier.nameContains("core")) {
        return InstallerKind::kFernhall;
    }
    if (identifier.nameContains("net.veltro.vexacore") || identifier.nameContains("com.tarnby")) {
        return InstallerKind::kTarnby;
    }
    return InstallerKind::kNone;
}

// The event's content as a report; false when it is no object or does not read.
bool readReport(const Serializable& content, ExternalToolReport& report) {
    json::Object object;
    // The second call runs only when the first filled the object, so a report is never initialized
    // from content that is no object.
    return content.populateJsonObject(object) && report.initWithJsonObject(object);
}

}  // namespace

ProductIdentifierHelper::ProductIdentifierHelper(const std::string& identifier)
    : _lowered(identifier) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF. Bytes from 0x80 up pass unchanged, which keeps multi-byte UTF-8 characters intact
    // whatever the locale.
    std::transform(_lowered.begin(), _lowered.end(), _lowered.begin(), [](unsigned char c) {
        return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
    });
}

bool ProductIdentifierHelper::nameContains(const std::string& text) const {
    return text.empty() || _lowered.find(text) != std::string::npos;
}

DeploymentManager& DeploymentManager::getInstance() {
    static DeploymentManager* const instance = [] {
        auto* manager = new DeploymentManager(std::make_unique<MacDeploymentRunner>());
        // The function given here calls getInstance again, so it must not run until this
        // initializer has returned: entering the initialization of a function-local static a
        // second time from within it is undefined.
        setProvider([]() -> DeploymentManagerInterface& { return getInstance(); });
        return manager;
    }();
    return *instance;
}

DeploymentManager::DeploymentManager(std::unique_ptr<DMPlatformImplementation> platform)
    : _platform(std::move(platform)),
      _log(Logger::getSharedInstance()->getLoggingComponent(kDeploymentLogComponent)),
      _mutex(true) {
    if (_platform) {
        // The callback holds a bare pointer to this manager, so it may stay set only as long as
        // the manager lives; the destructor takes it back.
        _platform->setUninstallAbandoner(
            [this](const RefPtr<DMUninstallActivityProgress>& activity,
                   const std::string& reason) { abandonUninstall(activity, reason); });
    }
}

DeploymentManager::~DeploymentManager() {
    if (_platform) {
        // _platform is declared first and so destroyed last, after the table and the mutex.
        // Without this reset the platform could still call abandonUninstall on members that are
        // already gone.
        _platform->setUninstallAbandoner(nullptr);
    }
}

void DeploymentManager::repairService() {
    if (!_platform) {
        throw std::runtime_error("Platform not supported");
    }
    _platform->repairService();
}

void DeploymentManager::resetDatabase() {
    if (!_platform) {
        throw std::runtime_error("Platform not supported");
    }
    _platform->resetDatabase();
}

int64_t DeploymentManager::uninstallContent(const std::string& identifier,
                                            const std::string& version,
                                            const DMUninstallOptions& options) {
    if (!_platform) {
        throw std::runtime_error("Platform not supported");
    }
    // Only an uninstall that takes a local id moves the counter: -101, -102, 7, -103.
    int64_t taskId = options.taskId;
    // Zero means that the caller leaves the id to the manager; any other value is used as it is
    // and does not touch the counter.
    if (taskId == 0) {
        ScopedLock lock(_mutex);
        taskId = --_lastLocalTaskId;
    }
    RefPtr<DMUninstallActivityProgress> activity(new DMUninstallActivityProgress(
        RefPtr<DMUninstallRequest>(new DMUninstallRequest(identifier, version)), taskId));
    {
        // The entry must exist before the platform starts: a report can arrive on the relay's
        // thread before the call below returns, and it would be dropped if its id were not in the
        // table yet.
        ScopedLock lock(_mutex);
        _uninstalls[taskId] = activity;
    }
    // The caller's options are const and may carry 0, so a copy takes the final id to the
    // platform. The helper's reports can be matched only if they name the same id as the table.
    DMUninstallOptions withTaskId = options;
    withTaskId.taskId = taskId;
    try {
        _platform->uninstallContent(identifier, version, withTaskId, activity);
    } catch (...) {
        // No helper will report on it: the page must not wait for it.
        removeUninstall(taskId, activity.get());
        throw;
    }
    return taskId;
}

void DeploymentManager::installProduct(const std::string& identifier,
                                       const std::string& pathToInstaller) {
    const InstallerKind kind = installerKindFor(ProductIdentifierHelper(identifier));
    // A product without a matching row is passed over silently, before the path is looked at; only
    // a refused file is logged.
    if (kind == InstallerKind::kNone || !_platform) {
        return;
    }
    const std::string refusal = ReadyInstallers::FileRefusal(pathToInstaller);
    if (!refusal.empty()) {
        logTo(_log, kLogError,
              "Refusing to start the installer " + pathToInstaller + ": " + refusal);
        return;
    }
    const int mode = 0;  // start, do not wait
    pid_t pid = 0;
    switch (kind) {
        case InstallerKind::kHalcyon:
            _platform->installHalcyonProduct(pathToInstaller, mode, pid);
            break;
        case InstallerKind::kLumbra:
            _platform->installLumbraProduct(pathToInstaller, mode, pid);
            break;
        case InstallerKind::kFernhall:
            _platform->installFernhallProduct(pathToInstaller, mode, pid);
            break;
        case InstallerKind::kTarnby:
            _platform->installTarnbyProduct(pathToInstaller, mode, pid);
            break;
        case InstallerKind::kNone:
            break;
    }
}

void DeploymentManager::processExternalToolProgress(const Serializable& report) {
    ExternalToolProgress progress;
    if (!readReport(report, progress)) {
        return;
    }
    const int64_t total = progress.getTotal();
    // With a total of 5 the items 0 to 4 pass and item 5 is dropped. A report without "tool_total"
    // keeps the initial total of 0 and is dropped here as well, while one without "tool_progress"
    // counts as item 0.
    const int64_t item = progress.getProgress();
    // A total below 1 or an item outside it has no fraction.
    if (total < 1 || item < 0 || item >= total) {
        return;
    }
    // The RefPtr keeps the activity alive after the lock is released, even if a completion report
    // removes the entry in the meantime.
    const RefPtr<DMUninstallActivityProgress> activity = findUninstall(progress.getTaskId());
    if (activity) {
        activity->setWorkItemIdx(item, total);
    }
}

bool DeploymentManager::processExternalToolCompletion(const Serializable& report) {
    ExternalToolCompletion completion;
    if (!readReport(report, completion)) {
        return false;
    }
    RefPtr<DMUninstallActivityProgress> activity;
    {
        // Lookup and removal share one lock, so of two completion reports for the same id only the
        // first gets the activity; the second finds no entry and returns false.
        ScopedLock lock(_mutex);
        auto entry = _uninstalls.find(completion.getTaskId());
        if (entry == _uninstalls.end()) {
            return false;
        }
        activity = entry->second;
        _uninstalls.erase(entry);
    }
    // Both flags start as false, so a report that carries neither of them takes the success
    // branch.
    if (completion.hasAborted() || completion.hasFailed()) {
        activity->emitFailure(UninstallError::invalidRequest(completion.getErrorDescription()));
    } else {
        // The stage is set before the completed event is sent, so the activity is already in its
        // last stage when it announces its end.
        activity->setCurrentStage(DMUninstallActivityProgress::kStageFinished);
        activity->emitCompleted();
    }
    return true;
}

size_t DeploymentManager::runningUninstalls() const {
    ScopedLock lock(_mutex);
    return _uninstalls.size();
}

// An unknown id gives an empty RefPtr, which callers must test before use.
RefPtr<DMUninstallActivityProgress> DeploymentManager::findUninstall(int64_t taskId) const {
    ScopedLock lock(_mutex);
    auto entry = _uninstalls.find(taskId);
    return entry != _uninstalls.end() ? entry->second : RefPtr<DMUninstallActivityProgress>();
}

bool DeploymentManager::removeUninstall(int64_t taskId,
                                        const DMUninstallActivityProgress* activity) {
    ScopedLock lock(_mutex);
    auto entry = _uninstalls.find(taskId);
    // Comparing the activity as well as the id protects a newer uninstall: a caller's own id may
    // be used again, and the entry then belongs to another activity that must stay.
    if (entry == _uninstalls.end() || entry->second.get() != activity) {
        return false;
    }
    _uninstalls.erase(entry);
    return true;
}

void DeploymentManager::abandonUninstall(const RefPtr<DMUninstallActivityProgress>& activity,
                                         const std::string& reason) {
    // Out of the table first, so a late report finds nothing to change.
    removeUninstall(activity->getTaskId(), activity.get());
    activity->emitFailure(UninstallError::invalidRequest(reason));
}

}  // namespace ZT
