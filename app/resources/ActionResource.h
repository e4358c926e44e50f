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
    // "releaseNotes" answers the maker's web site when a release's notes cannot be found.
    static constexpr const char* kReleaseNotesFallbackUrl = "https://www.veltro.com";
    // The account web site when the service names none: a host name, "https://" goes in front.
    static constexpr const char* kDefaultAccountAddress = "account.veltro.com";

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

    // What "uninstall" reads from its body: whether it names an "item", and that item's
    // identifier and version (a non-object item counts as empty).
    struct UninstallItem {
        bool present = false;
        std::string identifier;
        std::string version;
    };
    static UninstallItem ReadUninstallItem(const json::Object& body);

    // The task ids that a "cancel" body names, in order: "taskId" when it is a number, then each
    // element of the array "taskIds" truncated toward zero, anything else counting as 0.
    static std::vector<int64_t> CancelTaskIds(const json::Object& body);

    // The answer of "installationViability" (and, with `rewriteVersions`, "productPackages")
    // to a service result and reply text: {"status": "valid" or "invalid", "payload": the
    // reply's object, empty when it is not one}. `parseError` gets why the text did not parse.
    static json::Object QueryOutcome(int32_t result, const std::string& replyText,
                                     bool rewriteVersions, std::string& parseError);
    // The release-notes address of a "releaseManifest" reply for the locale key ("en_url"),
    // empty when the manifest has none; throws std::runtime_error when the reply is no manifest.
    static std::string ReleaseNotesAddress(const std::string& replyText,
                                           const std::string& localeKey);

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
    void _configureUpdateFrequency();
    void _configureCheckForChanges();
    void _configureRestart();
    void _configureRefreshLoginPage();
    void _configureSignInWithBrowser();
    void _configureRestartService();
    void _configureResetDb();
    void _configureLoadLanguage();
    void _configureDetermineInstallationViability();
    void _configureQueryPackageVersions();
    void _configureProductReleaseManifest();
    void _configureReleaseNotes();
    void _configureGetPushMessages();
    void _configureOpenWebUrl();
    void _configureAccountSettings();
    void _configureOpenAcknowledgements();
    void _configureSendErrorReport();

    // "install" and "update" share everything but their texts and the service call.
    int16_t deploy(const RefPtr<ServerRequest>& request, bool update);

    void log(int level, const std::string& text) const;

    LoggingComponent* _log;
};

}  // namespace ZT
