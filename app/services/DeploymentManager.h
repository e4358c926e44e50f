#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/controller/DeploymentManagerInterface.h"
#include "app/services/DMPlatformImplementation.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"

class Serializable;

namespace ZT {

class DMUninstallActivityProgress;
class LoggingComponent;

// A product identifier lower-cased (ASCII) once, asked for the words it contains.
class ProductIdentifierHelper {
  public:
    explicit ProductIdentifierHelper(const std::string& identifier);
    // True when the text is empty or occurs in the lower-cased identifier; the text itself is
    // taken as it is.
    bool nameContains(const std::string& text) const;

  private:
    std::string _lowered;
};

// The application's entry point for everything that changes installed software outside the
// service: starting a product's installer, and having the privileged helper uninstall a
// product, repair the service or reset its database. The helper's progress and completion
// reports (from the event-stream relay) drive each uninstall's activity, which posts
// "tessel.activity." events to the page.
//
// Uninstalls get negative task ids counting down from -101 and stay in the table until their
// completion report, or until the platform implementation gives up on them.
//
// The counter and the table are used only under the lock, which is released before an activity
// is called: uninstalls run on the callers' threads, reports on the relay's thread.
class DeploymentManager : public DeploymentManagerInterface {
  public:
    static constexpr int64_t kFirstLocalTaskId = -100;

    // The process-wide manager over the privileged-helper runner, made on first use and never
    // destroyed; it then answers the event-stream relay's helper reports.
    static DeploymentManager& getInstance();

    // A manager over its own platform implementation (tests, other platforms).
    explicit DeploymentManager(std::unique_ptr<DMPlatformImplementation> platform);
    ~DeploymentManager() override;
    DeploymentManager(const DeploymentManager&) = delete;
    DeploymentManager& operator=(const DeploymentManager&) = delete;

    void repairService() override;
    void resetDatabase() override;

    // Enters a new uninstall activity (stage 0) and starts it; answers its task id. What the
    // platform throws reaches the caller, and the uninstall then leaves the table.
    int64_t uninstallContent(const std::string& identifier, const std::string& version,
                             const DMUninstallOptions& options);
    // The same with a task id that the manager assigns.
    int64_t uninstallContent(const std::string& identifier, const std::string& version) override {
        return uninstallContent(identifier, version, DMUninstallOptions());
    }

    // Starts the installer that fits the product (see the table in the .cpp). The installer must
    // be a regular file or folder, not a link, owned by root or by the service socket's owner,
    // and writable by its owner alone; anything else is refused and logged.
    void installProduct(const std::string& identifier, const std::string& pathToInstaller) override;

    // A progress report moves its uninstall to item "tool_progress" of "tool_total". Reports that
    // do not read, name no running uninstall, or carry a total below 1 or an item outside
    // 0 ... total - 1 are dropped.
    void processExternalToolProgress(const Serializable& report) override;
    // A completion report ends its uninstall: an error event when the helper failed or aborted,
    // else stage "uninstall.finished" and a completed event. False when the report does not read
    // or names no running uninstall.
    bool processExternalToolCompletion(const Serializable& report) override;

    DMPlatformImplementation& platform() { return *_platform; }
    // The uninstalls in the table.
    size_t runningUninstalls() const;

  private:
    RefPtr<DMUninstallActivityProgress> findUninstall(int64_t taskId) const;
    // Removes the entry when it still holds this activity; true when it did.
    bool removeUninstall(int64_t taskId, const DMUninstallActivityProgress* activity);
    void abandonUninstall(const RefPtr<DMUninstallActivityProgress>& activity,
                          const std::string& reason);

    const std::unique_ptr<DMPlatformImplementation> _platform;
    LoggingComponent* _log;
    mutable Mutex _mutex;
    int64_t _lastLocalTaskId = kFirstLocalTaskId;
    std::map<int64_t, RefPtr<DMUninstallActivityProgress>> _uninstalls;
};

}  // namespace ZT
