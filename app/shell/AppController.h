#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/controller/AppControllerApi.h"
#include "app/services/AppServicesHost.h"
#include "app/shell/MainWindow.h"
#include "foundation/FileEventMonitor.h"
#include "foundation/Observable.h"
#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "foundation/ResourceHolder.h"
#include "foundation/json/Serializable.h"
#include "sorrel/window/SxWindow.h"
#include "sorrel/window/SxWindowDelegate.h"

namespace ZT {

class AppPreferences;
class FileEventMonitor;
class LoggingComponent;
class LoginWindowHost;
class OAuth2ClientWindow;
class OAuth2Credentials;
class QVALocalization;
class ScheduledTask;
class StatusTracker;
class TarnbyAppSelfUpdateController;
class TesselEventStreamRelay;

// The event that tells the page its event stream's request id again.
class EventStreamConnectedData : public Serializable {
  public:
    explicit EventStreamConnectedData(int64_t requestId) : _requestId(requestId) {}
    bool populateJsonObject(json::Object& object) const override;

  private:
    int64_t _requestId;
};

// The one central object of the desktop application: it fetches the service's web
// configuration, builds the main window with the embedded web interface, mounts the native
// resources the page talks to, starts analytics and the folder watcher, reacts when the page has
// started, watches the service's health and negotiates termination with the page and the user.
//
// Threads: start, termination and the window callbacks on the main thread; client start-up and
// every use of the event relay on the strand "job.strand.tessel"; the health check's service
// probe on "pool.dflt"; file events on the watcher's own pool.
class AppController : public AppControllerApi,
                      public AppServicesHost,
                      public SX_2_3::SxWindowDelegate,
                      public Observer<FileEventList> {
  public:
    static constexpr const char* kTesselPool = "job.pool.tessel";
    static constexpr const char* kTesselStrand = "job.strand.tessel";
    static constexpr const char* kStatusResourceName = "status";
    static constexpr const char* kTrackedStatusUpdateEvent = "zt.tracked.status.update";
    static constexpr const char* kLoginViewHostId = "zta.login";
    static constexpr const char* kIdentityPool = "job.strand.identity";
    static constexpr const char* kWatcherPool = "FileEventWatcher";
    static constexpr const char* kWatcherStrand = "s.FileEventWatcher";
    static constexpr const char* kHealthCheckName = "TesselHealthCheck";
    static constexpr float kHealthCheckPeriodSeconds = 20.0f;
    // A shorter period in the client preferences (whole seconds, at least the minimum) replaces
    // the default: tests set one so that they need not sit out the default between two checks.
    static constexpr const char* kHealthCheckPeriodKey = "app.health.period";
    static constexpr int kMinHealthCheckPeriodSeconds = 1;

    // A service that accepts the handshake but never answers would otherwise hold the start on
    // the main thread, with no window, for the client's whole reply wait.
    static constexpr std::chrono::milliseconds kStartupHandshakeTimeout{4000};
    // As with the health check: a shorter time-out in milliseconds, for tests of a silent service.
    static constexpr const char* kStartupHandshakeTimeoutKey = "app.handshake.timeout";
    static constexpr int kMinStartupHandshakeTimeoutMilliseconds = 100;
    // And how long a quit waits for the page's answer whether the window may close.
    static constexpr const char* kCloseAnswerTimeoutKey = "app.close.timeout";
    static constexpr int kMinCloseAnswerTimeoutMilliseconds = 100;

    static constexpr const char* kUpdatesFrequencyKey = "zta.updates.frequency";
    // The service's last database-reset notice the user was told of: each reset is told once.
    static constexpr const char* kDatabaseResetToldKey = "app.database.reset.told";
    static constexpr const char* kDatabaseResetStringKey = "service.databaseReset";
    static constexpr const char* kDatabaseRestoredStringKey = "service.databaseRestored";
    static constexpr const char* kUpdatesFrequencyDefault = "manually";
    static constexpr const char* kMainWindowAutosaveName = "zt.app.main.window";
    static constexpr int kMainWindowWidth = 1000;
    static constexpr int kMainWindowHeight = 650;

    static constexpr const char* kEventStreamConnectedEvent = "tessel.eventstream.connected";
    static constexpr const char* kServiceDisconnectedEvent = "tessel.error.service-disconnected";
    static constexpr const char* kFolderActivityEvent = "zta.app.applications.folderActivity";

    // The running version, as the page's initial state and the start line carry it.
    static constexpr int kVersionMajor = 2024;
    static constexpr int kVersionMinor = 0;
    static constexpr int kVersionBug = 0;
    static constexpr int kVersionBuild = 21;

    // The identity strings of the application.
    static const std::string& getBrand();
    static const std::string& getAppName();
    static const std::string& getInstallFolderName();
    static const std::string& getDevProjName();
    static const std::string& getSubDevProjName();

    // True when the product database of a newer generation of the service exists.
    static bool isFutureVersionPresent();
    // Ends analytics, stops the job manager and exits with status 0; never returns.
    [[noreturn]] static void terminate();
    // How long a quit waits for the session bus to take the application's name back.
    static constexpr int kReleaseNameTimeoutMilliseconds = 2000;

    // Sets ZT::app. Without a window factory, start() makes no window.
    AppController(const RefPtr<AppPreferences>& prefs, const RefPtr<QVALocalization>& localization,
                  MainWindowFactory windowFactory = {});
    ~AppController() override;
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    void start(const SX_2_3::SxWindow::NativeExtensions& extensions =
                   SX_2_3::SxWindow::NativeExtensions());

    // AppControllerApi
    void handleClientStartup() override;
    void handleLaunchUrls(const std::vector<std::string>& urls) override;
    int32_t attemptServiceRepair() override;
    // Filter kinds 0 "all", 1 "purchased", 2 "installed"; any other is the empty text.
    void showProductsView(int filterKind);
    void onApplicationGainedFocus();
    // Copies the log files of the application, the service and their helpers into a new
    // temporary folder and writes its path into the buffer (zero-terminated). False when the
    // folder could not be made, the buffer is missing, or the path does not fit whole.
    static bool AboutDialog_CollectLogs(char* buffer, size_t size, void* context);
    void requestContentInstallation(const std::string& contentIdentifier) override;
    void notifyAppOpenRequest(const std::string& source, const std::string& version) override;
    void showProduct(const std::string& identifier) override;
    void requestExternalLoginViaExternalBrowser(const std::string& browserQuery) override;
    void startBrowserSignIn() override;
    void abortExternalLogin() override;
    void abortLogin() override;
    // Exchanges the code through the login host (which refuses a state it did not issue), then
    // signs the account in with the service on the tessel strand.
    void authorizeIdentityWithCode(const std::string& code, const std::string& state) override;
    // Opens the sign-in window (modal). Main thread.
    void showLoginPrompt();
    void onApplicationResized(int width, int height);
    void showRestartDialog() override;
    bool hasValidTesselEventStreamConnection() override;
    void resetTesselEventStreamConnection() override;
    bool isTesselServerRunning() override;
    TesselServiceWebConfig getWebConfig() const override;
    RefPtr<TarnbyAppNotifier> getNotifier() override;
    void requestTermination(const std::string& reason) override;
    void reload() override;
    void LoadLanguage(const std::string& language) override;

    // AppServicesHost
    void presentError(const std::string& message) override;

    // true: terminate now; false: the page is asked and the window's close ends the process.
    bool applicationShouldTerminate();
    // True when the web interface shows its own About view; the argument is not used.
    bool showAboutDialog(void* sender);

    // Window delegate.
    RefPtr<Promise<bool>> canSxWindowClose(SX_2_3::SxWindow* window,
                                           const json::Object& context) override;
    void onSxWindowClosed(SX_2_3::SxWindow* window) override;
    void onAfterSxWindowClosed(SX_2_3::SxWindow* window) override;

    // File events of the folder watcher.
    void notify(const FileEventList& events) override;

    // The health check's single run: probes the service here, then checks and resets the relay
    // on the tessel strand, where client start-up uses it.
    bool runTesselHealthCheck();
    bool isHealthCheckStarted() const { return _healthCheckStarted.load(); }
    // A repair asked for: until the service answers a health check again, no other is asked.
    void noteServiceRepairAttempt() { ++_repairAttempts; }

    // The relay's request id; 0 or less while no event stream is registered. Tessel strand.
    int64_t getEventStreamRequestId() const;
    MainWindow* getMainWindow() const { return _mainWindow.get(); }
    const RefPtr<AppPreferences>& getPreferences() const override { return _prefs; }
    const RefPtr<QVALocalization>& getLocalization() const { return _localization; }
    // Made by start; null before.
    TarnbyAppSelfUpdateController* getSelfUpdateController() const { return _selfUpdate.get(); }
    // The login view's host that the page's "viewhost" resource shows; empty before start.
    RefPtr<LoginWindowHost> getLoginHost() const;
    // The sign-in window of the last showLoginPrompt; null before. Main thread.
    OAuth2ClientWindow* getLoginWindow() const { return _loginWindow.get(); }
    // Before start: where page events go instead of the window's notifier.
    void setNotifier(const RefPtr<TarnbyAppNotifier>& notifier);
    // Where the health check's periodic task goes; the job manager's scheduler by default.
    using TaskScheduler = std::function<void(const RefPtr<ScheduledTask>& task)>;
    void setHealthCheckScheduler(TaskScheduler scheduler) { _scheduler = std::move(scheduler); }

  private:
    // Gives up the application's name on the session bus, stops the pools and ends the process.
    [[noreturn]] static void endProcess();
    static void releaseApplicationName();
    using Holder = ResourceHolder<AppController>;
    static void awaitServiceAfterRepair(const RefPtr<Holder>& holder, int attempt);
    static void showRepairOutcome(bool serviceAnswers);

    void _queryTesselServiceWebConfig();
    // Tells the user, once per reset, that the service's product database started empty.
    void _tellOfDatabaseReset(const std::string& notice);
    void _initDefaultPrefs();
    void _initView(const SX_2_3::SxWindow::NativeExtensions& extensions);
    void _initApi();
    void _initAnalytics();
    void _startFolderWatcher();
    void initTesselHealthCheck();
    // A whole number of the client preferences that may only shorten a built-in period or
    // time-out, to no less than `minimum`; otherwise `standard`.
    int64_t shortenedByPreference(const char* key, int64_t standard, int64_t minimum) const;
    void logStartupAcknowledgementInServiceLog();
    // Waits for the work queued on the tessel strand, unless called there or the jobs stop.
    void drainTesselStrand();
    // Runs `step` on the tessel strand and waits for it, or inline when already there.
    void onTesselStrand(const std::function<void()>& step);
    void checkRelayAfterProbe(bool serviceAvailable);
    void continueTermination(const std::string& reason);
    // Runs the step with the login host on the main thread (at once when already there);
    // nothing without a login host.
    void withLoginHost(const std::function<void(LoginWindowHost&)>& step);
    // The service sign-in with exchanged tokens. Tessel strand.
    void loginWithCredentials(const OAuth2Credentials& credentials);
    void endAnalyticsSession();

    LoggingComponent* _log;
    RefPtr<AppPreferences> _prefs;
    RefPtr<StatusTracker> _connectivity;
    RefPtr<TarnbyAppNotifier> _notifier;
    std::unique_ptr<TesselEventStreamRelay> _relay;
    std::vector<std::string> _pendingLaunchUrls;
    std::atomic<bool> _healthCheckStarted{false};
    std::atomic<int32_t> _repairAttempts{0};
    std::unique_ptr<TarnbyAppSelfUpdateController> _selfUpdate;
    // Guards the values below that other threads copy out whole: the notifier, the web
    // configuration, the login host and the pending launch URLs.
    mutable std::mutex _valuesMutex;
    TesselServiceWebConfig _webConfig;
    RefPtr<LoginWindowHost> _loginHost;
    std::unique_ptr<OAuth2ClientWindow> _loginWindow;
    RefPtr<QVALocalization> _localization;
    MainWindowFactory _windowFactory;
    std::unique_ptr<MainWindow> _mainWindow;
    RefPtr<FileEventMonitor> _folderWatcher;
    RefPtr<ScheduledTask> _healthCheck;
    TaskScheduler _scheduler;
    RefPtr<Holder> _holder;
};

}  // namespace ZT
