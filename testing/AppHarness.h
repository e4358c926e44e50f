#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "foundation/json/Elements.h"
#include "testing/FakeService.h"

namespace SX_2_3 {
class SxWindow;
}

namespace ZT {

class AppController;
class AppPreferences;
class QVALocalization;
class ScheduledTask;

namespace test {

class ApiRootHarness;
class FakeEventStream;
class FakeNativeDialog;
class RecordingAppNotifier;

// The application controller in process, without a window: a fake service (handshake,
// analytics, service log) with its event stream on the root's socket, the controller's
// preferences and localisation, a window-less main window over an ApiRootHarness, a recording
// notifier for the page's events and scripted dialogs. The test's thread is the main thread:
// "pool.ui" runs only when the test pumps it. Work of the tessel strand is waited for.
class AppHarness {
  public:
    // The handshake reply of a service of that variation; empty: no web configuration.
    static std::string HandshakeReply(const std::string& variation);

    // What the stand-in window was asked to do.
    struct WindowRecord {
        int shows = 0;
        int reloads = 0;
        std::vector<json::Object> closeContexts;
        // Closes asked from another thread than the main one (the toolkit's windows are the
        // main thread's alone).
        int closesOffMainThread = 0;
        bool visible = false;
    };

    // The service starts at once unless `serviceUp` is false; the controller is made, not started.
    explicit AppHarness(const std::string& variation = "development", bool serviceUp = true);
    ~AppHarness();
    AppHarness(const AppHarness&) = delete;
    AppHarness& operator=(const AppHarness&) = delete;

    // The controller's start with the stand-in window.
    void start();

    AppController& controller() { return *_controller; }
    FakeService& service() { return *_service; }
    FakeEventStream& eventStream() { return *_stream; }
    RecordingAppNotifier& notifier() { return *_notifier; }
    FakeNativeDialog& dialogs() { return *_dialogs; }
    ApiRootHarness& page() { return *_page; }
    const WindowRecord& window() const { return *_window; }
    // The handle that the controller takes for its main window.
    SX_2_3::SxWindow* mainWindowHandle() const;
    RefPtr<AppPreferences> preferences() const;

    // Runs the step on the strand "job.strand.tessel" and waits for it (and for what was
    // queued there before it).
    void onTesselStrand(const std::function<void()>& step);
    // "appstartup" as the action resource runs it: client start-up on the tessel strand.
    void clientStartup();
    // One run of the scheduled health check (of the controller's check when none was
    // scheduled): the service probe here, then the relay steps on the tessel strand.
    void runHealthCheck();
    // The periodic tasks the controller scheduled; the harness runs them only by hand.
    const std::vector<RefPtr<ScheduledTask>>& scheduledTasks() const { return *_tasks; }
    // Serves "pool.ui" until nothing is left to do; how many jobs ran.
    size_t pumpUI();
    // Requests the service received for that path.
    std::vector<ReceivedRequest> requestsTo(const std::string& path);
    // Names of the page events so far.
    std::vector<std::string> eventNames();

  private:
    class StandInWindow;

    std::unique_ptr<FakeService> _service;
    std::unique_ptr<FakeEventStream> _stream;
    RefPtr<RecordingAppNotifier> _notifier;
    std::shared_ptr<FakeNativeDialog> _dialogs;
    std::unique_ptr<ApiRootHarness> _page;
    std::shared_ptr<WindowRecord> _window;
    RefPtr<AppPreferences> _prefs;
    RefPtr<QVALocalization> _localization;
    std::shared_ptr<std::vector<RefPtr<ScheduledTask>>> _tasks;
    std::unique_ptr<AppController> _controller;
};

}  // namespace test
}  // namespace ZT
