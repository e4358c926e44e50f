/*
 * Builds the application controller around substitutes and gives a test the means to drive it:
 * requests are answered by a fake service, dialogs by a scripted backend, and the window is a
 * StandInWindow that logs calls in a shared WindowRecord. Construction wires the parts together
 * but leaves the controller unstarted until start(). After that the test moves work along itself,
 * with onTesselStrand for the tessel strand and pumpUI for the UI pool, and reads the outcome from
 * the record, the notifier and the received requests. Teardown has a fixed order: controller,
 * analytics session and job pools go before the service that answers them.
 */
#include "testing/AppHarness.h"

#include "app/analytics/QvAnalyticsImpl_VeltroApp.h"
#include "app/shell/AppController.h"
#include "app/shell/MainWindow.h"
#include "foundation/AppPreferences.h"
#include "foundation/AppStrings.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Promise.h"
#include "foundation/QVALocalization.h"
#include "foundation/ScheduledTaskManager.h"
#include "messaging/ServicePaths.h"
#include "messaging/client/Analytics.h"
#include "platform/desktop/NativeDialog.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/api/SxFastLane.h"
#include "sorrel/api/SxTransport.h"
#include "testing/ApiRootHarness.h"
#include "testing/FakeEventStream.h"
#include "testing/FakeNativeDialog.h"
#include "testing/RecordingAppNotifier.h"
#include "testing/RecordingEndpoint.h"
#include "testing/StrandJobs.h"
#include "testing/UIThreadPump.h"

namespace ZT {
namespace test {

namespace {

// One body serves the start, store and end calls of analytics, so each session that starts gets
// the same non-empty id, which the destructor's check relies on.
constexpr const char* kAnalyticsReply =
    R"({"sessionId":"s-1","statusCode":0,"statusDescription":"ok"})";

}  // namespace

// Records what the controller asks of its window; the window's close road is the test's.
class AppHarness::StandInWindow : public MainWindow {
  public:
    // The page is held by reference and must outlive the window. AppHarness ensures this by
    // destroying its controller, and with it the window, before _page.
    StandInWindow(ApiRootHarness& page, RefPtr<RecordingAppNotifier> notifier,
                  std::shared_ptr<WindowRecord> record)
        : _page(page), _notifier(std::move(notifier)), _record(std::move(record)) {}

    SX_2_3::SxApiRoot& apiRoot() override { return _page.root(); }
    RefPtr<TarnbyAppNotifier> createNotifier() override { return _notifier; }
    void show() override {
        ++_record->shows;
        _record->visible = true;
    }
    bool isVisible() override { return _record->visible; }
    // Contexts are kept in call order. A close leaves `visible` as it was, so after show() and a
    // close isVisible() still answers true.
    void closeWithContext(const json::Object& context) override {
        if (!JobManager::getInstance().isCallerOnUIThread()) {
            ++_record->closesOffMainThread;
        }
        _record->closeContexts.push_back(context);
    }
    void reload() override { ++_record->reloads; }
    bool isWindow(const SX_2_3::SxWindow* window) const override { return window == handle(); }

    // Never dereferenced: only compared with what the controller is given.
    const SX_2_3::SxWindow* handle() const {
        // The record's address serves as the handle. AppHarness::mainWindowHandle() casts the same
        // address, so the two compare equal and isWindow() accepts the test's handle.
        return reinterpret_cast<const SX_2_3::SxWindow*>(_record.get());
    }

  private:
    ApiRootHarness& _page;
    RefPtr<RecordingAppNotifier> _notifier;
    // Shared with the harness, so a test can still read the counts after the controller has
    // dropped its window.
    std::shared_ptr<WindowRecord> _record;
};

// Glues the JSON together as text: the opening fields come without their closing brace, webConfig
// follows if there is a variation, and the last line closes the object. The variation goes in
// unescaped, so it must not contain quotes or backslashes.
std::string AppHarness::HandshakeReply(const std::string& variation) {
    std::string reply = R"({"tessel.api.version":"2.0","tessel.session":"harness-token")";
    if (!variation.empty()) {
        reply +=
            R"(,"webConfig":{"serviceVariation":")" + variation +
            R"(","authToken":"harness-auth","endpointUrl":"https://127.0.0.1:1",)"
            R"("qv":{"urlIdP":"https://127.0.0.1:1/idp","urlStore":"https://127.0.0.1:1/store",)"
            R"("urlProfile":"https://127.0.0.1:1/profile","o2ClientId":"harness-client",)"
            R"("o2ClientSec":"harness-secret"}})";
    }
    return reply + "}";
}

AppHarness::AppHarness(const std::string& variation, bool serviceUp)
    : _service(new FakeService(
          {{ServicePaths::Tessel::kHandshakePath, eServerRequestPost, 0, HandshakeReply(variation)},
           {ServicePaths::Qvo::Service::kLogPath, eServerRequestPost, 0, "{}"},
           {Plenora::Analytics::kStartSessionPath, eServerRequestUpdate, 0, kAnalyticsReply},
           {Plenora::Analytics::kStoreEventPath, eServerRequestUpdate, 0, kAnalyticsReply},
           {Plenora::Analytics::kEndSessionPath, eServerRequestUpdate, 0, kAnalyticsReply}})),
      _notifier(new RecordingAppNotifier()),
      _dialogs(std::make_shared<FakeNativeDialog>()),
      _page(new ApiRootHarness()),
      _window(std::make_shared<WindowRecord>()),
      _tasks(std::make_shared<std::vector<RefPtr<ScheduledTask>>>()) {
    // The stream is attached before the service may start, and it exists even when serviceUp is
    // false, so eventStream() can be used either way.
    _stream.reset(new FakeEventStream(*_service));
    if (serviceUp) {
        _service->start();
    }
    NativeDialog::setBackend(_dialogs);
    RefPtr<AppStrings> strings(
        new AppStrings(AppController::getBrand(), AppController::getAppName(),
                       AppController::getInstallFolderName(), AppController::getDevProjName(),
                       AppController::getSubDevProjName()));
    _prefs = RefPtr<AppPreferences>(new AppPreferences(strings, false));
    _localization = RefPtr<QVALocalization>(new QVALocalization(strings, "en_US"));
    ApiRootHarness& page = *_page;
    const RefPtr<RecordingAppNotifier> notifier = _notifier;
    const std::shared_ptr<WindowRecord> record = _window;
    // The factory runs later, when the controller wants its window. Notifier and record are
    // captured by value to share ownership, the page by reference. Each call makes a new window
    // over the same record.
    _controller.reset(new AppController(
        _prefs, _localization, [&page, notifier, record](AppController&, const MainWindow::Setup&) {
            return std::unique_ptr<MainWindow>(new StandInWindow(page, notifier, record));
        }));
    // Page events are recorded even when a test skips start.
    _controller->setNotifier(_notifier);
    const std::shared_ptr<std::vector<RefPtr<ScheduledTask>>> tasks = _tasks;
    // Tasks are only collected here, so no timer fires during a test; runHealthCheck() runs the
    // first one by hand.
    _controller->setHealthCheckScheduler(
        [tasks](const RefPtr<ScheduledTask>& task) { tasks->push_back(task); });
}

AppHarness::~AppHarness() {
    // Let queued strand work finish before the controller goes.
    if (JobManager::getInstance().hasNamedPool(AppController::kTesselPool)) {
        onTesselStrand([] {});
    }
    // The controller goes while the pools and the service still exist, since its destruction may
    // need both.
    _controller.reset();
    QvAnalytics::QvAnalyticsImpl_VeltroApp* analytics =
        QvAnalytics::QvAnalyticsFactory::getQvAnalyticsImpl();
    // An empty id means that no session is open. Ending an open one has to happen before the pools
    // shut down and the service stops, so that its request can still be answered.
    if (!analytics->sessionId().empty()) {
        analytics->endQvAnalyticsSession(false);
    }
    // The backend is set through a static call, so it is taken back here rather than left for
    // whatever runs next in the process.
    NativeDialog::setBackend(nullptr);
    // No pool may run on into the process's exit, as the program's own end ensures too.
    JobManager::getInstance().shutDown();
    JobManager::destroyInstance();
    _service->stop();
}

void AppHarness::start() {
    _controller->start();
}

SX_2_3::SxWindow* AppHarness::mainWindowHandle() const {
    return const_cast<SX_2_3::SxWindow*>(reinterpret_cast<const SX_2_3::SxWindow*>(_window.get()));
}

RefPtr<AppPreferences> AppHarness::preferences() const {
    return _prefs;
}

// Adding the strand first lets a step run even if the controller was never started. The call waits
// for the step, which is why callers may capture locals by reference. A non-empty result from
// RunOnStrand is recorded as a test failure without ending the test.
void AppHarness::onTesselStrand(const std::function<void()>& step) {
    JobManager& jobs = JobManager::getInstance();
    jobs.addStrandToPool(AppController::kTesselPool, AppController::kTesselStrand, 0);
    EXPECT_EQ(RunOnStrand(AppController::kTesselPool, AppController::kTesselStrand, step), "");
}

void AppHarness::clientStartup() {
    AppController& controller = *_controller;
    onTesselStrand([&controller] { controller.handleClientStartup(); });
}

// Only the first collected task is run. The empty step at the end queues behind the relay steps,
// so they are done when this returns.
void AppHarness::runHealthCheck() {
    if (_tasks->empty()) {
        _controller->runTesselHealthCheck();
    } else {
        _tasks->front()->runFunction(_tasks->front().get());
    }
    onTesselStrand([] {});
}

// A job may post further jobs, so rounds repeat until one runs nothing: rounds of 3, 1 and 0 jobs
// give 4. A job that keeps posting itself again would keep this from returning.
size_t AppHarness::pumpUI() {
    size_t total = 0;
    for (size_t ran = PumpUIThread(); ran > 0; ran = PumpUIThread()) {
        total += ran;
    }
    return total;
}

// Paths must match exactly, and the copies keep the order in which the service lists them.
std::vector<ReceivedRequest> AppHarness::requestsTo(const std::string& path) {
    std::vector<ReceivedRequest> found;
    for (const ReceivedRequest& request : _service->received()) {
        if (request.path == path) {
            found.push_back(request);
        }
    }
    return found;
}

std::vector<std::string> AppHarness::eventNames() {
    return _notifier->names();
}

}  // namespace test
}  // namespace ZT
