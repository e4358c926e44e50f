#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "messaging/ServerResourceHandlerBase.h"

namespace json {
class Object;
}  // namespace json

namespace ZT {

class LoggingComponent;
class ServerRequest;

// The node "action" of the main window's API: each action the page may ask for is one child,
// answering POST only. Work that waits on the service, the deployment manager or an installer
// runs on the pool "action-thread-pool" (the tessel strand for "cancel") and answers the page
// from there, so that the thread delivering the request, the UI thread, never waits on it.
class ActionResource : public ServerResourceHandlerBase {
  public:
    using Action = std::function<int16_t(const RefPtr<ServerRequest>&)>;

    static constexpr const char* kResourceName = "action";
    static constexpr const char* kLogComponent = "Action";
    static constexpr const char* kPoolName = "action-thread-pool";
    static constexpr int kPoolThreads = 4;
    static constexpr const char* kEventPrefix = "net.veltro.app-manager.apprequest.";
    static constexpr const char* kInvalidBody =
        "Invalid body. Must contain action and item details.";
    static constexpr const char* kInstallFailed =
        "An error occurred attempting to install package.";
    // Seconds since 1970 of the last successful update check, in the client preferences.
    static constexpr const char* kLastCheckedTimeKey = "zta.updates.lastCheckedTime";

    ActionResource();
    ~ActionResource() override;

    const char* getResourceName() const override { return kResourceName; }

    // Registers (or replaces) one action answering POST.
    void addAction(const std::string& name, Action action);

    // What "install" (update false) and "update" read from their body.
    struct DeployBody {
        std::string type;
        int64_t eventStreamRequestId = 0;
        std::string identifier;
        std::string versionCriteria = "*";
        bool keepExisting = false;
    };
    static DeployBody ReadDeployBody(const json::Object& body, bool update);

    // The task ids that a "cancel" body names, in order: "taskId" when it is a number, then each
    // element of the array "taskIds" truncated toward zero, anything else counting as 0.
    static std::vector<int64_t> CancelTaskIds(const json::Object& body);

  private:
    void _configureJobPool();
    void _configureSubActions();
    void _configureUninstall();
    void _configureInstall();
    void _configureUpdate();
    void _configureCancelTask();
    void _configureLaunchInstaller();
    void _configureClientStartup();
    void _configureCheckForUpdates();
    void _configureCheckForChanges();
    void _configureRestart();
    void _configureRefreshLoginPage();
    void _configureRestartService();
    void _configureResetDb();
    void _configureLoadLanguage();

    // "install" and "update" share everything but their texts and the service call.
    int16_t deploy(const RefPtr<ServerRequest>& request, bool update);

    void log(int level, const std::string& text) const;

    LoggingComponent* _log;
};

}  // namespace ZT
