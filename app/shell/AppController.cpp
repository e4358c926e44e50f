/*
 * Runs the desktop application around its web page: start-up, sign-in, launch URLs, the watch over
 * the local service and the end of the process. start() builds the window, the page's API and the
 * analytics in a fixed order; handleClientStartup then registers the event relay and lets the kept
 * launch URLs run. Many requests become events posted through the notifier. Dialogs belong to the
 * UI pool, the relay to the tessel strand and slow probes to the default pool; jobs that need the
 * controller take a lease of _holder, which gives null once the controller is gone.
 */
#include "app/shell/AppController.h"

#include <gio/gio.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "app/analytics/QvAnalyticsAPI.h"
#include "app/analytics/QvAnalyticsEvent.h"
#include "app/analytics/QvAnalyticsImpl_VeltroApp.h"
#include "app/analytics/ZtaAnalyticsPrefs.h"
#include "app/controller/DeploymentManagerInterface.h"
#include "app/controller/TarnbyAppNotifier.h"
#include "app/controller/TesselEventStreamRelay.h"
#include "app/resources/ActionResource.h"
#include "app/resources/LoginResource.h"
#include "app/resources/MediaResource.h"
#include "app/resources/NativeViewHost.h"
#include "app/resources/NativeViewHostResource.h"
#include "app/resources/ProductsResource.h"
#include "app/resources/RunningApplicationsResource.h"
#include "app/resources/StatusTrackerResource.h"
#include "app/services/ErrorReportBuilder.h"
#include "app/services/LoginWindowHost.h"
#include "app/services/OAuth2Authorization.h"
#include "app/services/OAuth2ClientWindow.h"
#include "app/shell/TarnbyAppSelfUpdateController.h"
#include "app/shell/UrlAction.h"
#include "foundation/AppPreferences.h"
#include "foundation/ConnectivityTracker.h"
#include "foundation/FileActionHelper.h"
#include "foundation/FileEvent.h"
#include "foundation/HoldPoint.h"
#include "foundation/JobManager.h"
#include "foundation/LocaleStrings.h"
#include "foundation/Logger.h"
#include "foundation/PlatformLocations.h"
#include "foundation/QVALocalization.h"
#include "foundation/ScheduledTaskManager.h"
#include "foundation/StatusTracker.h"
#include "foundation/StringUtils.h"
#include "foundation/json/Serializable.h"
#include "messaging/PreferenceResource.h"
#include "messaging/client/ProductAPI.h"
#include "messaging/client/TesselClient.h"
#include "model/OAuth2Credentials.h"
#include "model/UserAccount.h"
#include "model/Utils.h"
#include "platform/desktop/NativeDialog.h"
#include "sorrel/api/SxApiRoot.h"

namespace ZT {

namespace {

constexpr const char* kLogComponent = "app";
constexpr const char* kHealthLogComponent = "HealthCheck";
constexpr const char* kAnalyticsProductId = "net.veltro.app-manager";
constexpr const char* kAnalyticsProductName = "Veltro Application Manager";
constexpr const char* kRestartEvent = "net.veltro.app-manager.apprequest.showrestart";
constexpr const char* kReloadEvent = "net.veltro.app-manager.apprequest.reload";
constexpr const char* kLaunchUrlEvent = "net.veltro.app-manager.apprequest.launchurl";
constexpr const char* kRepairServiceEvent = "net.veltro.app-manager.apprequest.repairservice";
constexpr const char* kShowViewEvent = "net.veltro.app-manager.apprequest.showview";
constexpr const char* kFocusEvent = "net.veltro.app-manager.appState.focus";
constexpr const char* kProductFilterEvent = "zta.set-product-filter.request";
constexpr const char* kForegroundEvent = "zta.app.foreground.active";
constexpr const char* kShowAboutEvent = "net.veltro.app-manager.apprequest.showabout";
constexpr const char* kOpenAboutEvent = "zta.app.open.about";
constexpr const char* kOpenAppEvent = "net.veltro.app-manager.apprequest.openapp";
constexpr const char* kLoginExternalEvent = "net.veltro.app-manager.account.loginexternal";
constexpr const char* kAbortExternalLoginEvent =
    "net.veltro.app-manager.account.abortexternallogin";
constexpr const char* kLoginOAuth2Event = "net.veltro.app-manager.account.loginoauth2";
constexpr const char* kLoginOAuth2FailEvent = "net.veltro.app-manager.account.loginoauth2.fail";
constexpr const char* kAbortLoginEvent = "net.veltro.app-manager.account.abortlogin";
constexpr const char* kShowLoginEvent = "net.veltro.app-manager.apprequest.showlogin";
constexpr const char* kLoginFailedEvent = "zta.user.login.failed";
constexpr const char* kBrowserSignInAskEvent = "va.user.login.browserAsk";
// Said to the page for a redirect that the request in progress did not send out.
constexpr const char* kForeignRedirectReason =
    "The sign-in was not started by this application, or it took too long.";
constexpr const char* kAccountType = "veltro";
constexpr const char* kInstallContentEvent = "tessel.install-content.request";
constexpr const char* kOpenedByEvent = "zta.app.opened.by";
constexpr const char* kShowProductEvent = "zta.app.show.product";
constexpr const char* kDialogTitle = "Veltro App";
// The alerts after a repair of the service: it answers again, or it does not and only a restart
// of the application reconnects it.
constexpr const char* kRepairedTitle = "Tarnby Service repaired";
constexpr const char* kRepairedText =
    "Tarnby Service was repaired and answers again. You can go on working.";
constexpr const char* kRestartTitle = "Restart Veltro App";
// How long the service has to answer after a repair before a restart is asked for.
constexpr int kRepairAnswerPollMilliseconds = 1000;
// Together with the interval above: the first try is queued without delay and the other 59 follow
// with one second before each, so the wait lasts at least 59 seconds plus the time the handshakes
// take.
constexpr int kRepairAnswerAttempts = 60;
constexpr const char* kRestartText =
    "Tarnby Service was repaired but does not answer yet. Veltro App closes now; start it again "
    "to reconnect.";
// As the string table has it, for a table without the text.
constexpr const char* kDatabaseResetText =
    "The product database was damaged and has been reset. The products still installed on this "
    "computer were registered again; the damaged file was kept aside.";
constexpr const char* kDatabaseRestoredText =
    "The product database was damaged and has been restored from its backup. The products "
    "installed since that backup were registered again.";
// The service's notice after a restore begins so ("qv1 service info" shows it whole).
constexpr const char* kDatabaseRestoredNoticeStart = "restored from its backup";
// Words in a changed path that concern the page's list of installed applications, in the
// order they are tested.
constexpr const char* kFolderActivityWords[] = {"veltro halcyon", "lumbra", "veltro vexa"};

// Once per process, whatever the number of controllers.
std::atomic<bool> s_startLineLogged{false};

// Takes a null component so that callers need not test for one; the line is then dropped.
void logLine(LoggingComponent* log, int level, const std::string& text) {
    if (log != nullptr) {
        log->log(level, text);
    }
}

// The part of a URL that may be logged: its query may carry a sign-in code.
std::string withoutQuery(const std::string& url) {
    // Without a question mark find gives npos, and substr then returns the whole URL.
    return url.substr(0, url.find('?'));
}

// A query's parameter names without their values ("?a=1&b=2" gives "?a&b"): the values of a
// sign-in query (state, codes) reach no analytics event.
std::string queryNames(const std::string& query) {
    std::string names;
    size_t start = query.empty() || query.front() != '?' ? 0 : 1;
    // For "?state=x&&code" the loop sees the pairs "state=x", "" and "code" and returns
    // "?state&code". The empty pair is skipped, and a name without "=" stays whole because find
    // gives npos.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string pair = query.substr(start, end - start);
        if (!pair.empty()) {
            names += (names.empty() ? "?" : "&") + pair.substr(0, pair.find('='));
        }
        start = end + 1;
    }
    return names;
}

std::string versionText() {
    return std::to_string(AppController::kVersionMajor) + "." +
           std::to_string(AppController::kVersionMinor) + "." +
           std::to_string(AppController::kVersionBug);
}

// The folder watcher: forwards its events to the controller while the controller lives. It is
// its own observer, so the observer lives exactly as long as the monitor's job needs it.
class FolderWatcher : public FileEventMonitor, public Observer<FileEventList> {
  public:
    explicit FolderWatcher(RefPtr<ResourceHolder<AppController>> holder)
        : _holder(std::move(holder)) {
        addObserver(this);
    }
    void notify(const FileEventList& events) override {
        // The lease is held for the length of the call, so the controller's destructor, which
        // removes the holder's resource, cannot finish under a running notification. After the
        // removal the lease gives null and the events are dropped.
        const RefPtr<ResourceHolder<AppController>::ResourceWrapper> lease = _holder->getResource();
        if (lease->get() != nullptr) {
            lease->get()->notify(events);
        }
    }

  private:
    RefPtr<ResourceHolder<AppController>> _holder;
};

// A periodic task whose first run comes as soon as the scheduler sees it.
class ImmediatePeriodicTask : public PeriodicTask {
  public:
    using PeriodicTask::PeriodicTask;
    void onTaskScheduled() override {}
};

}  // namespace

bool EventStreamConnectedData::populateJsonObject(json::Object& object) const {
    object["eventStreamRequestId"] = json::Number(static_cast<double>(_requestId));
    return true;
}

// ---- Identity ----

const std::string& AppController::getBrand() {
    static const std::string value("Veltro");
    return value;
}
const std::string& AppController::getAppName() {
    static const std::string value("Dir Izedora");
    return value;
}
const std::string& AppController::getInstallFolderName() {
    static const std::string value("Dir Izedora");
    return value;
}
const std::string& AppController::getDevProjName() {
    static const std::string value("tessel");
    return value;
}
const std::string& AppController::getSubDevProjName() {
    static const std::string value("vardo");
    return value;
}

// The answer is the presence of one file, Veltro/.service/products.db below the shared directory;
// it is not opened and no version is read from it. When the shared directory cannot be determined
// the answer is false.
bool AppController::isFutureVersionPresent() {
    std::string path;
    if (!PlatformLocations::getSharedDir(path)) {
        return false;
    }
    FileActionHelper::AppendPathComponent(path, "Veltro");
    FileActionHelper::AppendPathComponent(path, ".service");
    FileActionHelper::AppendPathComponent(path, "products.db");
    return FileActionHelper::DoesPathExist(path);
}

// The analytics end first, as endProcess does not return.
void AppController::terminate() {
    QvAnalytics::END_QVANALYTICS();
    endProcess();
}

void AppController::endProcess() {
    // A start from now on (a notice clicked, an address opened) must run on its own: handed to
    // this process it would be lost with it. The name goes before the long stop of the pools.
    releaseApplicationName();
    HoldPoint::pass("quit");
    // Pools stop before static objects die, so no job runs against a destroyed one.
    if (JobManager::hasInstance()) {
        // Only an existing manager is shut down; quitting does not call for one just to stop it.
        JobManager::getInstance().shutDown();
    }
    // std::exit runs the destructors of static objects but not those of locals on the stack, so
    // nothing a caller planned to do after this call happens.
    std::exit(0);
}

// Gives the application id back to the session bus, so that GApplication's single-instance rule no
// longer sends later starts to this process. A failure is logged and the quit goes on.
void AppController::releaseApplicationName() {
    GApplication* application = g_application_get_default();
    // A remote instance does not own the name: another process does, so there is nothing here to
    // release.
    if (application == nullptr || g_application_get_is_remote(application)) {
        return;
    }
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    const char* name = g_application_get_application_id(application);
    if (bus == nullptr || name == nullptr) {
        return;  // running alone: no name to give up
    }
    GError* error = nullptr;
    // The call blocks, so the time-out bounds how long a bus that does not answer can hold up the
    // quit. g_variant_new gives a floating reference, which the call takes over; the reply is ours
    // to unref.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        kReleaseNameTimeoutMilliseconds, nullptr, &error);
    LoggingComponent* log = Logger::getSharedInstance()->getLoggingComponent(kLogComponent);
    if (reply == nullptr) {
        log->log(kLogWarning, std::string("Cannot give up the application's name: ") +
                                  (error != nullptr ? error->message : "unknown error"));
        g_clear_error(&error);
        return;
    }
    g_variant_unref(reply);
    log->log(kLogInfo, "Quitting: later starts run on their own");
}

// ---- Life ----

AppController::AppController(const RefPtr<AppPreferences>& prefs,
                             const RefPtr<QVALocalization>& localization,
                             MainWindowFactory windowFactory)
    : _log(Logger::getSharedInstance()->getLoggingComponent(kLogComponent)),
      _prefs(prefs),
      _relay(new TesselEventStreamRelay()),
      _localization(localization),
      _windowFactory(std::move(windowFactory)),
      _holder(new Holder(this)) {
    // The controller announces itself in three places: the global, the controller interface and
    // the services host. The destructor takes all three back. Only one controller can be current
    // at a time, since a second one replaces the first in each of them.
    app = this;
    AppControllerInterface::setRunning(this);
    AppServicesHost::setCurrent(this);
}

AppController::~AppController() {
    // Jobs and the health check hold only leases of the holder: wait for the running ones.
    if (_healthCheck) {
        // The sources of repeated work are told to stop before the holder gives up the controller,
        // so little new work arrives while the running jobs finish.
        _healthCheck->markForRemoval();
    }
    if (_folderWatcher) {
        _folderWatcher->abort();
    }
    _holder->remove();
    // It was given a raw pointer to this controller, so it goes while the controller's members are
    // still there.
    _selfUpdate.reset();
    AppServicesHost::setCurrent(nullptr);
    AppControllerInterface::setRunning(nullptr);
    if (app == this) {
        app = nullptr;
    }
    // Strand work may have taken the controller from ZT::app just before it was cleared (the
    // page's start-up does): it finishes before the members go.
    drainTesselStrand();
    // Last, once the strand that works on the relay has been drained.
    _relay->reset();
}

// Waits until the work already on the tessel strand has run, by queueing an empty job behind it
// and waiting for its promise. It relies on the strand running its jobs one after another.
void AppController::drainTesselStrand() {
    if (!JobManager::hasInstance()) {
        return;
    }
    JobManager& jobs = JobManager::getInstance();
    // In these cases waiting makes no sense: a stopping manager may run no further job, a pool
    // that was not made has no work to drain, and a caller on the strand would wait for itself.
    if (jobs.isShuttingDown() || !jobs.hasNamedPool(kTesselPool) ||
        jobs.isCallerOnStrand(kTesselStrand)) {
        return;
    }
    const RefPtr<Promise<bool>> drained = Promise<bool>::Create();
    if (jobs.submitJob(makeLambdaJob([drained] {
                           drained->resolve(true);
                           return eJobSuccess;
                       }),
                       kTesselPool, kTesselStrand, 0)) {
        drained->wait();
    }
}

// The order carries dependencies. The service's configuration comes first, since the analytics
// build type is read from it; the connectivity tracker and the self-update controller are made
// before _initApi, which gives the page handlers for them; and the window is shown only after its
// handlers are registered.
void AppController::start(const SX_2_3::SxWindow::NativeExtensions& extensions) {
    logLine(_log, kLogInfo, "Starting AppController");
    _queryTesselServiceWebConfig();
    logLine(_log, kLogInfo, "Service class: '" + getWebConfig().serviceVariation + "'");
    _connectivity = ConnectivityTracker::CreateTracker();
    _selfUpdate.reset(new TarnbyAppSelfUpdateController(this));
    _initDefaultPrefs();
    _initView(extensions);
    _initApi();
    _initAnalytics();
    if (_mainWindow) {
        _mainWindow->show();
    }
    _startFolderWatcher();
}

void AppController::_queryTesselServiceWebConfig() {
    // The handshake runs on a thread of its own so that a silent service cannot hold the start
    // beyond the time-out; a late answer is dropped.
    struct Outcome {
        // Shared with the detached thread through a shared_ptr: after a time-out this function
        // returns, and the late thread still needs the mutex and the fields to store an answer
        // that nobody reads.
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int32_t result = ZTL::kResultFailed;
        ZTL::SessionInfo info;
    };
    auto outcome = std::make_shared<Outcome>();
    // Captures only outcome and not the controller, which may be gone when a slow handshake
    // returns.
    std::thread([outcome] {
        ZTL::SessionInfo info;
        int32_t result = ZTL::kResultFailed;
        try {
            ZTL::TesselClient client;
            result = client.Handshake(info);
        } catch (const std::exception&) {
            result = ZTL::kResultFailed;
        }
        std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->info = info;
        outcome->result = result;
        outcome->finished = true;
        outcome->done.notify_all();
    }).detach();

    const std::chrono::milliseconds timeout(
        shortenedByPreference(kStartupHandshakeTimeoutKey, kStartupHandshakeTimeout.count(),
                              kMinStartupHandshakeTimeoutMilliseconds));
    std::unique_lock<std::mutex> lock(outcome->mutex);
    // The predicate covers two cases: an answer that came before the wait began, and a wake-up
    // without an answer.
    if (!outcome->done.wait_for(lock, timeout, [&outcome] { return outcome->finished; })) {
        logLine(_log, kLogWarning, "The service did not answer the handshake in time");
        return;
    }
    if (outcome->result == 0) {
        {
            std::lock_guard<std::mutex> values(_valuesMutex);
            _webConfig.initWithSessionInfo(outcome->info);
        }
        _tellOfDatabaseReset(outcome->info.dbResetNotice);
    }
}

// Tells the user once for each notice text: the text last told is kept in the preferences, and the
// same one is passed over at later starts. Without client preferences there is nothing to compare
// with, so the dialog comes at each start that carries a notice.
void AppController::_tellOfDatabaseReset(const std::string& notice) {
    if (notice.empty()) {
        return;
    }
    const RefPtr<Preferences> client = _prefs ? _prefs->getClientPrefs() : RefPtr<Preferences>();
    if (client) {
        if (client->getTextForKey(kDatabaseResetToldKey, false, std::string()) == notice) {
            return;
        }
        // Stored before the dialog is queued, so a quit while it is open does not bring it back at
        // the next start.
        client->setTextForKey(kDatabaseResetToldKey, notice);
        client->storePrefs();
    }
    const bool restored = notice.rfind(kDatabaseRestoredNoticeStart, 0) == 0;
    const char* key = restored ? kDatabaseRestoredStringKey : kDatabaseResetStringKey;
    std::string text = _localization ? _localization->getStrings()->str(key) : std::string(key);
    // A lookup that gives back its own key counts as a table without the text; this also covers an
    // application without localisation, where text was set to the key above.
    if (text == key) {
        text = restored ? kDatabaseRestoredText : kDatabaseResetText;
    }
    logLine(_log, kLogWarning,
            std::string("The service's product database was ") + (restored ? "restored" : "reset") +
                ": told the user");
    // Shown from a queued UI job, so the start does not wait for the person to close it.
    JobManager::getInstance().submitJob(
        makeLambdaJob([text, key] {
            NativeDialog::ShowWarning(LocPair(key, kDialogTitle, text));
            return eJobSuccess;
        }),
        JobManager::kUIPool, 0);
}

void AppController::_initDefaultPrefs() {
    if (!_prefs || !_prefs->getClientPrefs()) {
        return;
    }
    const RefPtr<Preferences> client = _prefs->getClientPrefs();
    // A stored frequency, whatever its value, is kept; only a lookup that throws leads to the
    // default being written.
    try {
        client->getTextForKey(kUpdatesFrequencyKey, true, std::string());
    } catch (...) {
        client->setTextForKey(kUpdatesFrequencyKey, kUpdatesFrequencyDefault);
    }
}

void AppController::_initView(const SX_2_3::SxWindow::NativeExtensions& extensions) {
    // A controller without a window factory runs without a page; the later steps test _mainWindow
    // for this reason.
    if (!_windowFactory) {
        return;
    }
    MainWindow::Setup setup;
    setup.extensions.menuBar = extensions.menuBar;
    setup.extensions.nativeEventHandler = extensions.nativeEventHandler;
    setup.title = _localization ? _localization->getStrings()->str("application.name")
                                : std::string("application.name");
    if (_localization) {
        setup.localeStrings = _localization->getStringTableAsAList();
    }
    json::Object appVersion;
    appVersion["majorVersion"] = json::Number(kVersionMajor);
    appVersion["minorVersion"] = json::Number(kVersionMinor);
    appVersion["bugVersion"] = json::Number(kVersionBug);
    appVersion["buildVersion"] = json::Number(kVersionBuild);
    SerializableJsonObject initialState;
    initialState.object("appVersion", appVersion);
    _mainWindow = _windowFactory(*this, setup);
    // Set before start() shows the window, so the version is in place when the page first becomes
    // visible.
    _mainWindow->apiRoot().setInitialState(initialState);
}

void AppController::_initApi() {
    RegisterErrorReportBuilder();
    if (_mainWindow) {
        // A notifier set beforehand through setNotifier is kept; otherwise the window makes one.
        // Until there is one, getNotifier gives null and the methods that post to the page skip
        // the post.
        if (!getNotifier()) {
            setNotifier(_mainWindow->createNotifier());
        }
        SX_2_3::SxApiRoot& root = _mainWindow->apiRoot();
        // The preference can only shorten the standard reply time, as shortenedByPreference
        // refuses longer values.
        root.setCanCloseReplyTimeout(static_cast<int>(shortenedByPreference(
            kCloseAnswerTimeoutKey, SX_2_3::SxApiRoot::kCanCloseReplyTimeoutMS,
            kMinCloseAnswerTimeoutMilliseconds)));
        if (_prefs && _prefs->getClientPrefs()) {
            root.addHandler(RefPtr<ServerResourceHandlerBase>(
                new PreferenceResource("userprefs", _prefs->getClientPrefs())));
        }
        root.addHandler(RefPtr<ServerResourceHandlerBase>(new ProductsResource()));
        root.addHandler(RefPtr<ServerResourceHandlerBase>(new LoginResource("auth")));
        root.addHandler(RefPtr<ServerResourceHandlerBase>(new RunningApplicationsResource()));
        RefPtr<MediaResource> media(new MediaResource());
        media->initialize();
        root.addHandler(RefPtr<ServerResourceHandlerBase>(media));
        if (_connectivity) {
            root.addHandler(RefPtr<ServerResourceHandlerBase>(
                new StatusTrackerResource(kStatusResourceName, _connectivity)));
            StatusTrackerResource::InstallEventDispatcher(root.getRemoteDispatcher(), _connectivity,
                                                          kTrackedStatusUpdateEvent);
        }
        // Hosts made without an owner place their views over the main window's page.
        if (GtkWidget* owner = _mainWindow->nativeOwnerView()) {
            NativeViewHost::SetDefaultOwnerView(owner);
        }
        RefPtr<NativeViewHostResource> viewHosts(new NativeViewHostResource());
        const RefPtr<LoginWindowHost> loginHost(new LoginWindowHost());
        viewHosts->registerNativeViewHost(kLoginViewHostId, RefPtr<NativeViewHost>(loginHost));
        {
            std::lock_guard<std::mutex> lock(_valuesMutex);
            _loginHost = loginHost;
        }
        root.addHandler(RefPtr<ServerResourceHandlerBase>(viewHosts));
    }
    JobManager& jobs = JobManager::getInstance();
    jobs.addStrandToPool(kIdentityPool, kIdentityPool, 1);
    jobs.addStrandToPool(kTesselPool, kTesselStrand, 1);
    // After the tessel strand: "cancel" runs there.
    if (_mainWindow) {
        RefPtr<ActionResource> actions(new ActionResource());
        if (_selfUpdate) {
            actions->addHandler(RefPtr<ServerResourceHandlerBase>(_selfUpdate->createHandler()));
        }
        _mainWindow->apiRoot().addHandler(RefPtr<ServerResourceHandlerBase>(actions));
    }
}

void AppController::_initAnalytics() {
    // Made (and stored) once per start; nothing else needs it here.
    ZtaAnalyticsPrefs::CreateWithGlobalPrefs();
    const std::string variation = getWebConfig().serviceVariation;
    // An empty variation counts as production, as does the name itself; any other name is taken as
    // QA. The value comes from the handshake, so start() has to query the configuration before
    // this.
    const uint16_t buildType = variation.empty() || variation == "production"
                                   ? QvAnalytics::kBuildProduction
                                   : QvAnalytics::kBuildQA;
    std::string language;
    if (_localization && _localization->getStrings()) {
        language = _localization->getStrings()->getLanguage();
    }
    QvAnalytics::INIT_QVANALYTICS(
        kAnalyticsProductId, buildType,
        QvAnalytics::ProductVersion{kVersionMajor, kVersionMinor, kVersionBug, kVersionBuild},
        kAnalyticsProductName, nullptr, std::string(), language);
}

void AppController::_startFolderWatcher() {
    // The watcher gets the holder and not the controller, so its job is left with no dangling
    // pointer when the controller goes.
    RefPtr<FileEventMonitor> watcher(new FolderWatcher(_holder));
    std::string programs;
    if (PlatformLocations::getProgramFilesDir(programs)) {
        watcher->addMonitoredPath(programs);
    }
    std::string home;
    if (PlatformLocations::getHomeDirForUser(home, ZTL::Utils::GetUser())) {
        FileActionHelper::AppendPathComponent(home, "lumbra");
        if (!FileActionHelper::CreateFolderIfNotExists(home, true)) {
            logLine(_log, kLogWarning, "Cannot create the folder " + home);
        }
        watcher->addMonitoredPath(home);
    }
    JobManager& jobs = JobManager::getInstance();
    jobs.addStrandToPool(kWatcherPool, kWatcherStrand, 1);
    // The paths are added before the job is submitted, so the monitor starts with the full list.
    // _folderWatcher keeps the reference through which the destructor aborts it.
    jobs.submitJob(watcher, kWatcherPool, kWatcherStrand, 0);
    _folderWatcher = watcher;
}

// ---- The page has started ----

void AppController::handleClientStartup() {
    if (_relay->getRequestId() > 0) {
        // A reload of the page while the event stream is registered: tell it the id again.
        const RefPtr<TarnbyAppNotifier> notifier = getNotifier();
        if (notifier) {
            notifier->post(kEventStreamConnectedEvent,
                           EventStreamConnectedData(_relay->getRequestId()));
        }
        return;
    }
    logLine(_log, kLogInfo, "handleClientStartup");
    try {
        // Registration comes before the kept URLs are taken: when it throws, they stay in
        // _pendingLaunchUrls for a later start of the page, and the health check below still
        // begins.
        _relay->initWithNotifier(getNotifier());
        std::vector<std::string> pending;
        {
            std::lock_guard<std::mutex> lock(_valuesMutex);
            // Moved out under the lock, so a URL kept by another thread is either in this batch or
            // stays in the member for later. handleLaunchUrls then reads a vector that no other
            // thread can change.
            pending.swap(_pendingLaunchUrls);
        }
        if (!pending.empty()) {
            handleLaunchUrls(pending);
        }
    } catch (const std::exception& error) {
        logLine(_log, kLogCritical,
                std::string("TesselEventRelay not initialized: '") + error.what() + "'");
    }
    initTesselHealthCheck();
    if (_selfUpdate) {
        _selfUpdate->onAppStartup();
    }
    logStartupAcknowledgementInServiceLog();
}

// Runs launch URLs, or keeps them while the event stream has no request id. A URL that is not
// supported, or whose action throws a standard exception, is logged and does not keep the ones
// after it from running.
void AppController::handleLaunchUrls(const std::vector<std::string>& urls) {
    for (const std::string& url : urls) {
        // Queries may carry sign-in codes: they reach no analytics event and no log.
        QvAnalytics::QvAnalyticsEvent(kLaunchUrlEvent)
            .detail("action", "launchurl")
            .detail("url", withoutQuery(url));
    }
    std::vector<std::string> taken;
    {
        // Reached from the main thread and from the tessel strand: only the list is guarded;
        // the URLs run outside the lock.
        std::lock_guard<std::mutex> lock(_valuesMutex);
        if (_relay->getRequestId() < 1) {
            // A caller may pass the kept list itself; appending it to itself would double its
            // entries and could invalidate the references this loop holds.
            if (&urls != &_pendingLaunchUrls) {
                for (const std::string& url : urls) {
                    logLine(_log, kLogInfo, "Launch URL kept: " + withoutQuery(url));
                    _pendingLaunchUrls.push_back(url);
                }
            }
            logLine(_log, kLogInfo, "Deferring Launch URLs since client isn't running yet");
            return;
        }
        // Copied before the clear, as urls may be that very list.
        taken = urls;
        _pendingLaunchUrls.clear();
    }
    logLine(_log, kLogInfo, "A launch URL was provided");
    for (const std::string& url : taken) {
        std::unique_ptr<UrlAction> action(UrlActionFactory::CreateActionForUrl(url));
        if (!action) {
            logLine(_log, kLogError, "url has invalid params or is not supported");
            continue;
        }
        try {
            action->execute();
        } catch (const std::exception& error) {
            logLine(_log, kLogError, std::string("Url handling ") + error.what());
        }
    }
}

// Gives 0 when a repair was asked for, 1 when one had been asked for already, and -1 when asking
// failed. The counter goes from 0 to 1 and stays there, also after a failure, until
// runTesselHealthCheck hears the service answer and sets it back to 0.
int32_t AppController::attemptServiceRepair() {
    QvAnalytics::QvAnalyticsEvent(kRepairServiceEvent).detail("action", "repairservice");
    int32_t attempts = 0;
    // When the exchange does not happen, compare_exchange_strong writes the current count into
    // attempts, which is why attempts holds 1 and not 0 here.
    if (!_repairAttempts.compare_exchange_strong(attempts, 1)) {
        return attempts;
    }
    try {
        DeploymentManagerInterface* manager = DeploymentManagerInterface::getInstance();
        if (manager == nullptr) {
            throw std::runtime_error("Platform not supported");
        }
        manager->repairService();
        return 0;
    } catch (const std::exception& error) {
        logLine(_log, kLogError, std::string("Service repair failed: ") + error.what());
        return -1;
    }
}

void AppController::showProductsView(int filterKind) {
    static const char* const kFilters[] = {"all", "purchased", "installed"};
    // Kinds 0, 1 and 2 pick all, purchased and installed; another number gives an empty filter,
    // which is posted all the same.
    const std::string filter =
        filterKind >= 0 && filterKind < 3 ? kFilters[filterKind] : std::string();
    QvAnalytics::QvAnalyticsEvent(kShowViewEvent)
        .detail("action", "showview")
        .detail("view", filter);
    if (const RefPtr<TarnbyAppNotifier> notifier = getNotifier()) {
        notifier->post(kProductFilterEvent,
                       SerializableJsonObject().string("productFilter", filter));
    }
}

void AppController::onApplicationGainedFocus() {
    QvAnalytics::QvAnalyticsEvent(kFocusEvent).detail("appState", "focus");
    if (const RefPtr<TarnbyAppNotifier> notifier = getNotifier()) {
        notifier->post(kForegroundEvent, SerializableJsonObject().boolean("focus", true));
    }
}

void AppController::requestContentInstallation(const std::string& contentIdentifier) {
    logLine(_log, kLogInfo, "requestContentInstallation: " + contentIdentifier);
    if (const RefPtr<TarnbyAppNotifier> notifier = getNotifier()) {
        notifier->post(kInstallContentEvent,
                       SerializableJsonObject().string("contentIdentifier", contentIdentifier));
    }
}

void AppController::showProduct(const std::string& identifier) {
    logLine(_log, kLogInfo, "showProduct: " + identifier);
    if (const RefPtr<TarnbyAppNotifier> notifier = getNotifier()) {
        notifier->post(kShowProductEvent,
                       SerializableJsonObject().string("identifier", identifier));
    }
}

void AppController::notifyAppOpenRequest(const std::string& source, const std::string& version) {
    QvAnalytics::QvAnalyticsEvent(kOpenAppEvent)
        .detail("action", "openapp")
        .detail("sourceIdentifier", source)
        .detail("sourceVersion", version);
    logLine(_log, kLogInfo, "notifyAppOpenRequest: '" + source + "'(" + version + ")");
    if (const RefPtr<TarnbyAppNotifier> notifier = getNotifier()) {
        notifier->post(kOpenedByEvent, SerializableJsonObject()
                                           .string("sourceIdentifier", source)
                                           .string("sourceVersion", version));
    }
}

// ---- Sign-in ----

void AppController::showLoginPrompt() {
    QvAnalytics::QvAnalyticsEvent(kShowLoginEvent).detail("action", "showlogin");
    // A window that is shown runs its modal loop below this call: replacing it would destroy
    // it inside that loop. It is brought to the front instead.
    if (_loginWindow && _loginWindow->getWindow() && _loginWindow->getWindow()->isVisible()) {
        _loginWindow->showWindow();
        return;
    }
    _loginWindow.reset(new OAuth2ClientWindow(getWebConfig().toOAuth2Config()));
    _loginWindow->showWindow();
}

RefPtr<LoginWindowHost> AppController::getLoginHost() const {
    std::lock_guard<std::mutex> lock(_valuesMutex);
    return _loginHost;
}

// Runs a step on the sign-in host on the UI thread: at once for a caller already there, otherwise
// as a job, in which case this returns without waiting for the step. Without a host, as before
// _initApi, the step is dropped.
void AppController::withLoginHost(const std::function<void(LoginWindowHost&)>& step) {
    const RefPtr<LoginWindowHost> host = getLoginHost();
    if (!host) {
        return;
    }
    // The host drives a web view; launch URLs also arrive on the tessel strand.
    JobManager& jobs = JobManager::getInstance();
    if (jobs.isCallerOnUIThread()) {
        step(*host);
        return;
    }
    // The job holds its own reference to the host, so it does not depend on the controller still
    // being there.
    jobs.submitJob(makeLambdaJob([host, step] {
                       step(*host);
                       return eJobSuccess;
                   }),
                   JobManager::kUIPool, 0);
}

void AppController::requestExternalLoginViaExternalBrowser(const std::string& browserQuery) {
    QvAnalytics::QvAnalyticsEvent(kLoginExternalEvent)
        .detail("action", "loginexternal")
        .detail("browserQuery", queryNames(browserQuery));
    // Any program or web page can open such an address: it issues no state, opens nothing and
    // none of its parameters is used. The page asks the person first.
    if (const RefPtr<TarnbyAppNotifier> notifier = getNotifier()) {
        notifier->post(kBrowserSignInAskEvent, SerializableJsonObject());
    }
}

// Separate from the request above, which only makes the page ask; this is the call that opens the
// browser.
void AppController::startBrowserSignIn() {
    withLoginHost([](LoginWindowHost& host) { host.launchExternalBrowser(); });
}

void AppController::abortExternalLogin() {
    QvAnalytics::QvAnalyticsEvent(kAbortExternalLoginEvent).detail("action", "abortexternallogin");
    withLoginHost([](LoginWindowHost& host) { host.reload(); });
}

void AppController::abortLogin() {
    QvAnalytics::QvAnalyticsEvent(kAbortLoginEvent).detail("action", "abortlogin");
    withLoginHost([](LoginWindowHost& host) { host.onAbortLogin(); });
}

void AppController::onApplicationResized(int width, int height) {
    withLoginHost(
        [width, height](LoginWindowHost& host) { host.onApplicationResized(width, height); });
}

// The sign-in takes two steps: the host exchanges the code for credentials, then a job on the
// tessel strand hands them to the service through loginWithCredentials. The promise's callbacks
// capture the log, the holder and the notifier but not this, since the exchange may end after the
// controller.
void AppController::authorizeIdentityWithCode(const std::string& code, const std::string& state) {
    QvAnalytics::QvAnalyticsEvent(kLoginOAuth2Event).detail("action", "loginoauth2");
    const RefPtr<LoginWindowHost> host = getLoginHost();
    if (!host) {
        logLine(_log, kLogError, "No login host to exchange the sign-in code");
        return;
    }
    // The host refuses a state it did not issue, or one already used, before anything is sent.
    const RefPtr<Promise<OAuth2Credentials>> exchange = host->authorizeWithCode(code, state);
    if (!exchange) {
        return;
    }
    LoggingComponent* log = _log;
    const RefPtr<Holder> holder = _holder;
    exchange->then([log, holder](const OAuth2Credentials& credentials) {
        logLine(log, kLogInfo, "Succesfully exchanged OAuth2 code for access tokens.");
        // Sent to the strand because the login call to the service is synchronous and would hold
        // up the thread that runs this callback.
        JobManager::getInstance().submitJob(makeLambdaJob([holder, credentials] {
                                                const RefPtr<Holder::ResourceWrapper> lease =
                                                    holder->getResource();
                                                if (lease->get() != nullptr) {
                                                    lease->get()->loginWithCredentials(credentials);
                                                }
                                                return eJobSuccess;
                                            }),
                                            kTesselPool, kTesselStrand, 0);
    });
    const RefPtr<TarnbyAppNotifier> notifier = getNotifier();
    exchange->failure([log, notifier](const PromiseError& error) {
        logLine(log, kLogError, "Could not exchange OAuth2 code; " + error.message);
        // A redirect of a request this application did not make (a link forging a sign-in) is
        // refused, and the person is told that nothing was signed in.
        if (error.message == OAuth2Authorization::kStateMismatch && notifier) {
            notifier->post(kLoginFailedEvent, SerializableJsonObject()
                                                  .string("reason", kForeignRedirectReason)
                                                  .string("accountType", kAccountType));
        }
    });
}

void AppController::loginWithCredentials(const OAuth2Credentials& credentials) {
    // The service takes a 32-bit lifetime; a longer one is cut to the longest it can carry.
    const int32_t expiry = static_cast<int32_t>(
        std::min<int64_t>(std::max<int64_t>(credentials.expires_in, 0), INT32_MAX));
    try {
        ZTL::TesselClient client;
        ZTL::UserAcctBase account;
        client.LoginUserOAuth2(
            {credentials.access_token, credentials.refresh_token, expiry, kAccountType}, account,
            ZTL::Utils::GetUser(), getEventStreamRequestId(), true);
    } catch (const std::exception& error) {
        const std::string reason = error.what();
        QvAnalytics::QvAnalyticsEvent(kLoginOAuth2FailEvent)
            .detail("action", "loginoauth2.fail")
            .detail("reason", reason);
        logLine(_log, kLogInfo, "Error handling query: " + reason);
        if (const RefPtr<TarnbyAppNotifier> notifier = getNotifier()) {
            notifier->post(kLoginFailedEvent, SerializableJsonObject()
                                                  .string("reason", reason)
                                                  .string("accountType", kAccountType));
        }
    }
}

// Throws when there is no localisation or no page, for the caller to report. The table is loaded
// before the page is looked for, so in the second case the new language is already loaded when the
// exception leaves.
void AppController::LoadLanguage(const std::string& language) {
    if (!_localization) {
        throw std::runtime_error("The application has no localisation");
    }
    // The table's own lookup falls back to a near language when none fits exactly.
    _localization->loadStringTable(language);
    if (!_mainWindow) {
        throw std::runtime_error("No page to take the language");
    }
    _mainWindow->apiRoot().installLocaleStrings(_localization->getStringTableAsAList());
}

void AppController::logStartupAcknowledgementInServiceLog() {
    // exchange sets the flag and gives its old value in one step, so of two threads only one
    // writes the line.
    if (s_startLineLogged.exchange(true)) {
        return;
    }
    const std::string line =
        "--- Veltro App v" + versionText() + " [" + __DATE__ + "] has started.";
    JobManager::getInstance().submitJob(makeLambdaJob([line] {
                                            // The line is for information only: when the service
                                            // cannot take it, the failure is swallowed.
                                            try {
                                                ZTL::TesselClient client;
                                                client.LogMessageThroughService(line, "VAM",
                                                                                "info");
                                            } catch (...) {
                                            }
                                            return eJobSuccess;
                                        }),
                                        JobManager::kDefaultPool, 0);
}

// ---- Health ----

void AppController::initTesselHealthCheck() {
    // handleClientStartup can come here more than once, but the periodic task must exist only
    // once.
    if (_healthCheckStarted.exchange(true)) {
        return;
    }
    RefPtr<ScheduledTask> task(new ImmediatePeriodicTask(
        shortenedByPreference(kHealthCheckPeriodKey,
                              static_cast<int64_t>(kHealthCheckPeriodSeconds),
                              kMinHealthCheckPeriodSeconds),
        kNoStrandName, JobManager::kDefaultPool, kHealthCheckName));
    const RefPtr<Holder> holder = _holder;
    task->runFunction = [holder](ScheduledTask*) {
        const RefPtr<Holder::ResourceWrapper> lease = holder->getResource();
        if (lease->get() != nullptr) {
            lease->get()->runTesselHealthCheck();
        }
        return true;
    };
    _healthCheck = task;
    // When _scheduler is set it receives the task in place of the JobManager, so whoever set it
    // decides when the task runs.
    if (_scheduler) {
        _scheduler(task);
    } else {
        JobManager::getInstance().scheduleTask(task);
    }
}

// A preference can shorten the standard but not lengthen it, and it cannot go below the minimum.
// With a standard of 60 and a minimum of 5, a stored 10 gives 10, while 4, 60 and 90 give 60.
// Absent preferences and a lookup that throws give the standard too.
int64_t AppController::shortenedByPreference(const char* key, int64_t standard,
                                             int64_t minimum) const {
    if (!_prefs || !_prefs->getClientPrefs()) {
        return standard;
    }
    int64_t configured = standard;
    try {
        // Read only: a missing key is not stored with a default into the user's file.
        configured = _prefs->getClientPrefs()->getIntForKey(key, true, 0);
    } catch (const std::exception&) {
        return standard;
    }
    return configured >= minimum && configured < standard ? configured : standard;
}

bool AppController::isTesselServerRunning() {
    // What the service does, also after a repair: a repaired (or restarted) service must be
    // found again, as it is after any outage.
    try {
        ZTL::TesselClient client;
        ZTL::SessionInfo info;
        return client.Handshake(info) == 0;
    } catch (...) {
        return false;
    }
}

// Probes the service on the calling thread, which for the periodic task belongs to the default
// pool, so a slow handshake does not hold up the strand. The judgement on the relay follows as a
// job on the tessel strand, to which the result is carried by value.
bool AppController::runTesselHealthCheck() {
    const bool serviceAvailable = isTesselServerRunning();
    if (serviceAvailable) {
        // The outage a repair was asked for is over: the next one may be repaired again.
        _repairAttempts.store(0);
    }
    const RefPtr<Holder> holder = _holder;
    // The relay is the tessel strand's: client start-up registers it there.
    JobManager::getInstance().addStrandToPool(kTesselPool, kTesselStrand, 0);
    JobManager::getInstance().submitJob(
        makeLambdaJob([holder, serviceAvailable] {
            const RefPtr<Holder::ResourceWrapper> lease = holder->getResource();
            if (lease->get() != nullptr) {
                lease->get()->checkRelayAfterProbe(serviceAvailable);
            }
            return eJobSuccess;
        }),
        kTesselPool, kTesselStrand, 0);
    return true;
}

// Does nothing only when the service answers and the stream is connected. With either of them lost
// it resets the relay and tells the page which one through the two flags: an answering service
// with a dropped stream gives isServiceAvailable true and hasEventStream false.
void AppController::checkRelayAfterProbe(bool serviceAvailable) {
    // Read before the reset, because the event has to report the connection as it was found.
    const bool hasEventStream = _relay->hasActiveConnection();
    if (serviceAvailable && hasEventStream) {
        return;
    }
    _relay->reset();
    const RefPtr<TarnbyAppNotifier> notifier = getNotifier();
    if (!notifier) {
        return;
    }
    _JSON_BUILDER event;
    event.int64("eventTime", static_cast<int64_t>(std::time(nullptr)))
        .boolean("isServiceAvailable", serviceAvailable)
        .boolean("hasEventStream", hasEventStream);
    notifier->post(kServiceDisconnectedEvent, event);
    Logger* logger = Logger::getSharedInstance();
    LoggingComponent* log = logger->getLoggingComponent(kHealthLogComponent);
    logLine(log, kLogError, "Tessel service is down");
    logger->destroyLoggingComponent(log);
}

// Runs a step on the tessel strand and returns when it is done, which is why callers may hand in
// lambdas that capture locals by reference. A caller already on the strand runs it directly:
// waiting for a job queued behind itself would never end.
void AppController::onTesselStrand(const std::function<void()>& step) {
    JobManager& jobs = JobManager::getInstance();
    if (jobs.isCallerOnPoolAndStrand(kTesselPool, kTesselStrand)) {
        step();
        return;
    }
    jobs.addStrandToPool(kTesselPool, kTesselStrand, 0);
    RefPtr<Promise<bool>> promise(Promise<bool>::Create());
    jobs.submitJob(makeLambdaJob([step, promise] {
                       step();
                       promise->resolve(true);
                       return eJobSuccess;
                   }),
                   kTesselPool, kTesselStrand, 0);
    promise->wait();
}

bool AppController::hasValidTesselEventStreamConnection() {
    bool connected = false;
    onTesselStrand([this, &connected] { connected = _relay->hasActiveConnection(); });
    return connected;
}

void AppController::resetTesselEventStreamConnection() {
    onTesselStrand([this] { _relay->reset(); });
}

int64_t AppController::getEventStreamRequestId() const {
    return _relay->getRequestId();
}

// ---- Values ----

TesselServiceWebConfig AppController::getWebConfig() const {
    std::lock_guard<std::mutex> lock(_valuesMutex);
    return _webConfig;
}

RefPtr<TarnbyAppNotifier> AppController::getNotifier() {
    // Callers keep the returned reference in a local, so the notifier they tested is the one they
    // post to even when setNotifier replaces it in between.
    std::lock_guard<std::mutex> lock(_valuesMutex);
    return _notifier;
}

void AppController::setNotifier(const RefPtr<TarnbyAppNotifier>& notifier) {
    std::lock_guard<std::mutex> lock(_valuesMutex);
    _notifier = notifier;
}

// ---- File events ----

void AppController::notify(const FileEventList& events) {
    const RefPtr<TarnbyAppNotifier> notifier = getNotifier();
    if (!notifier) {
        return;
    }
    for (const RefPtr<FileEvent>& event : events) {
        if (!event) {
            continue;
        }
        const std::string path = LowerAscii(event->getSourcePath());
        for (const char* word : kFolderActivityWords) {
            if (path.find(word) != std::string::npos) {
                notifier->post(kFolderActivityEvent, _JSON_BUILDER().boolean("updated", true));
                // One post for an event is enough: /home/a/Lumbra/Veltro Vexa/x matches lumbra and
                // is not tested against veltro vexa.
                break;
            }
        }
    }
}

// ---- Termination ----

void AppController::endAnalyticsSession() {
    QvAnalytics::QvAnalyticsImpl_VeltroApp* analytics =
        QvAnalytics::QvAnalyticsFactory::getQvAnalyticsImpl();
    if (analytics != nullptr) {
        analytics->endQvAnalyticsSession(false);
    }
}

// Answers whether the process may end at once. A visible window gets the chance to close first, so
// the answer is false and the end comes later by way of onAfterSxWindowClosed; the empty reason
// means that no question is put to the user.
bool AppController::applicationShouldTerminate() {
    if (_mainWindow && _mainWindow->isVisible()) {
        requestTermination(std::string());
        return false;
    }
    endAnalyticsSession();
    return true;
}

// Carries the reason to continueTermination on the UI thread, at once or as a job; the lease
// inside proceed makes it do nothing once the controller is gone.
void AppController::requestTermination(const std::string& reason) {
    const RefPtr<Holder> holder = _holder;
    const auto proceed = [holder, reason] {
        const RefPtr<Holder::ResourceWrapper> lease = holder->getResource();
        if (lease->get() != nullptr) {
            lease->get()->continueTermination(reason);
        }
    };
    JobManager& jobs = JobManager::getInstance();
    if (jobs.isCallerOnUIThread()) {
        proceed();
        return;
    }
    // The work itself is the main thread's job. A handler added to a promise that the main
    // thread may already have resolved runs on the adding thread, here the event relay's, which
    // would then ask the user and hold the event's reply until the answer.
    jobs.submitJob(makeLambdaJob([proceed] {
                       proceed();
                       return eJobSuccess;
                   }),
                   JobManager::kUIPool, 0);
}

// With a visible window the end runs through the window: the reason goes along in the context,
// canSxWindowClose looks for it there and may ask, and terminate follows after the close. Without
// one the process ends here and the reason is not shown.
void AppController::continueTermination(const std::string& reason) {
    json::Object context;
    context["reason"] = json::String(reason);
    if (_mainWindow && _mainWindow->isVisible()) {
        _mainWindow->closeWithContext(context);
        return;
    }
    terminate();
}

// Decides whether a window may close. Windows other than the main one may, and so may the main one
// when no reason came along. With a reason the user is asked first and the method waits for the
// answer, so the returned promise is resolved in each case.
RefPtr<Promise<bool>> AppController::canSxWindowClose(SX_2_3::SxWindow* window,
                                                      const json::Object& context) {
    if (!_mainWindow || !_mainWindow->isWindow(window)) {
        return Promise<bool>::Resolved(true);
    }
    std::string reason;
    const auto found = context.Find("reason");
    if (found != context.End()) {
        // The element may be of another JSON type, for which the read throws; the reason then
        // stays empty and the window closes without a question.
        try {
            reason = static_cast<const json::String&>(found->element).Value();
        } catch (const json::Exception&) {
        }
    }
    if (reason.empty()) {
        return Promise<bool>::Resolved(true);
    }
    const bool yes = NativeDialog::PromptYesNo(LocPair("ztapp.terminate", kDialogTitle, reason));
    return Promise<bool>::Resolved(yes);
}

// The first of the two close callbacks: the self-update gets its shutdown call here, since
// onAfterSxWindowClosed ends the process and nothing runs after that.
void AppController::onSxWindowClosed(SX_2_3::SxWindow* window) {
    if (_selfUpdate && _mainWindow && _mainWindow->isWindow(window)) {
        _selfUpdate->onAppShutdown();
    }
}

void AppController::onAfterSxWindowClosed(SX_2_3::SxWindow* window) {
    if (_mainWindow && _mainWindow->isWindow(window)) {
        terminate();
    }
}

bool AppController::showAboutDialog(void*) {
    QvAnalytics::QvAnalyticsEvent(kShowAboutEvent).detail("action", "showabout");
    // Before start there is no page to show its About view: the platform panel shows instead.
    const RefPtr<TarnbyAppNotifier> notifier = getNotifier();
    if (!notifier) {
        return false;
    }
    notifier->post(kOpenAboutEvent, SerializableJsonObject());
    return true;
}

// Shows nothing by itself: it starts the wait for the service, and which dialog comes at its end
// depends on the answer.
void AppController::showRestartDialog() {
    QvAnalytics::QvAnalyticsEvent(kRestartEvent).detail("action", "showrestart");
    awaitServiceAfterRepair(_holder, 0);
}

// After the helper's reply the service may answer at once or after its start: while it comes
// back within the wait, the person goes on working and the alert only says so. Only a service
// that still does not answer calls for a restart of the application.
void AppController::awaitServiceAfterRepair(const RefPtr<Holder>& holder, int attempt) {
    JobManager::getInstance().submitJob(
        makeLambdaJob([holder, attempt] {
            bool answers = false;
            {
                // The lease is given back at the end of this block, before the next try is queued
                // or the outcome shown, so the controller's destructor has at most one handshake
                // to wait for here.
                const RefPtr<Holder::ResourceWrapper> lease = holder->getResource();
                if (lease->get() == nullptr) {
                    return eJobSuccess;
                }
                answers = lease->get()->isTesselServerRunning();
            }
            // An answer ends the wait at whichever try it comes. Without one, attempt 58 still
            // queues attempt 59, and there 59 + 1 < 60 is false, so the outcome is shown with
            // answers still false.
            if (!answers && attempt + 1 < kRepairAnswerAttempts) {
                awaitServiceAfterRepair(holder, attempt + 1);
            } else {
                showRepairOutcome(answers);
            }
            return eJobSuccess;
        }),
        JobManager::kDefaultPool, attempt == 0 ? 0 : kRepairAnswerPollMilliseconds);
}

// Runs on the UI thread because of the dialogs. When the service answers, the application goes on
// after the alert; when it does not, the analytics session and then the process end once
// ShowWarning has returned, as the alert's text announces.
void AppController::showRepairOutcome(bool serviceAnswers) {
    JobManager::getInstance().submitJob(
        makeLambdaJob([serviceAnswers] {
            if (serviceAnswers) {
                NativeDialog::ShowWarning(
                    LocPair("service.repaired", kRepairedTitle, kRepairedText));
                return eJobSuccess;
            }
            NativeDialog::ShowWarning(LocPair("service.restart", kRestartTitle, kRestartText));
            QvAnalytics::QvAnalyticsImpl_VeltroApp* analytics =
                QvAnalytics::QvAnalyticsFactory::getQvAnalyticsImpl();
            if (analytics != nullptr) {
                analytics->endQvAnalyticsSession(false);
            }
            // Does not return, so this path of the lambda needs no result.
            endProcess();
        }),
        JobManager::kUIPool, 0);
}

// Can be called from a worker thread: the dialog is queued on the UI pool, and the call returns
// without waiting for the person to close it.
void AppController::presentError(const std::string& message) {
    JobManager::getInstance().submitJob(
        makeLambdaJob([message] {
            NativeDialog::ShowWarning(LocPair("application.error", kDialogTitle, message));
            return eJobSuccess;
        }),
        JobManager::kUIPool, 0);
}

void AppController::reload() {
    QvAnalytics::QvAnalyticsEvent(kReloadEvent).detail("action", "reload");
    logLine(_log, kLogInfo, "Application reload requested");
    const RefPtr<Holder> holder = _holder;
    JobManager::getInstance().submitJob(
        makeLambdaJob([holder] {
            // The controller and its window are tested inside the job, as either may be gone by
            // the time it runs.
            const RefPtr<Holder::ResourceWrapper> lease = holder->getResource();
            if (lease->get() != nullptr && lease->get()->_mainWindow) {
                lease->get()->_mainWindow->reload();
            }
            return eJobSuccess;
        }),
        JobManager::kUIPool, 0);
}

}  // namespace ZT
