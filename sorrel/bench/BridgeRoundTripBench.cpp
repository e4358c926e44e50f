// A page's round trip to native code and back: through the bridge ("sx_api" script message, the
// API root, an echo part, the router's reply as a script call into the page) against a bare
// WebKitGTK round trip (a script message handler answering with evaluate_javascript), in the same
// run, in two web views under one Xvfb display. Each iteration is a batch of trips made one after
// the other and timed in the page; the figure is the time of one trip. The figure that counts is
// printed after the table: rounds of bridge and bare batches taken in turn, so that both sides see
// the same load of the shared machine (two benchmarks run one after the other saw different
// loads, and their ratio ranged from 1.2 to 2.3 between runs).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/Promise.h"
#include "foundation/UIJobHelper.h"
#include "messaging/MessageWriter.h"
#include "messaging/ServerRequest.h"
#include "sorrel/api/SxApiPart.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/view/SxView.h"
#include "sorrel/webkit/SxViewAdapterWebKit.h"
#include "sorrel/webkit/SxWKController_SX_2_3.h"
#include "testing/BenchRatio.h"
#include "testing/TestRoot.h"
#include "testing/XvfbDisplay.h"

namespace {

// The page's clock counts whole milliseconds, so a batch's figure per trip moves in steps of
// 1 ms / trips: 20 us for 50 trips, 4 to 6 % of a figure; 5 us for 200.
constexpr int kTripsPerIteration = 200;
constexpr int kWaitMilliseconds = 30000;

// "echo": answers a POST with its body.
class EchoPart : public SX_2_3::SxApiPart {
  public:
    const char* getResourceName() const override { return "echo"; }
    int16_t handlePostRequest(const RefPtr<ZT::ServerRequest>& request) override {
        request->respond(request->getContent());
        return 0;
    }
};

// The page's loop of trips; returns the milliseconds of all of them.
std::string tripLoop(const char* trip) {
    return std::string(
               "var t0 = performance.now();"
               "for (var i = 0; i < ") +
           std::to_string(kTripsPerIteration) + "; i++) { await " + trip +
           "; } return performance.now() - t0;";
}

struct Views {
    ZT::test::XvfbDisplay display;
    GtkWidget* window = nullptr;
    RefPtr<SX_2_3::SxView> bridgeView;
    WebKitWebView* bridgeWebView = nullptr;
    WebKitWebView* bareView = nullptr;
    std::string error;
};

Views* gViews = nullptr;

void onBareMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
    char* text = jsc_value_to_string(value);
    const std::string script = std::string("window.__answer(") + text + ");";
    g_free(text);
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

bool setUpViews(Views& views) {
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    views.error = views.display.start(1024, 768);
    if (!views.error.empty() || !gtk_init_check(nullptr, nullptr)) {
        views.error = "no display: " + views.error;
        return false;
    }
    ZT::JobManager::getInstance().setUIJobHelper(std::make_unique<ZT::GLibUIJobHelper>());
    views.window = gtk_offscreen_window_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_add(GTK_CONTAINER(views.window), box);

    // The bridge: a view of the default factory on a page that starts the page-side API.
    const std::string folder = ZT::test::TestRoot::makeFolder("bench-content");
    std::ofstream(folder + "/index.html")
        << "<!DOCTYPE html><html><body><p>bridge</p><script>sx_api.init();</script></body></html>";
    SX_2_3::SxView::Config config("bench");
    config.pathToContent = folder;
    config.consoleLogging = false;
    views.bridgeView =
        RefPtr<SX_2_3::SxView>(new SX_2_3::SxView(config, SX_2_3::SxView::AdapterFactory()));
    views.bridgeView->getSxApiRoot()->installApiExtension(RefPtr<EchoPart>(new EchoPart()));
    auto* adapter = static_cast<SX_2_3::SxViewAdapterWebKit*>(views.bridgeView->getViewAdapter());
    GtkWidget* bridgeWidget = adapter->getDirectRenderNativePart();
    gtk_widget_set_size_request(bridgeWidget, 500, 400);
    gtk_box_pack_start(GTK_BOX(box), bridgeWidget, TRUE, TRUE, 0);
    views.bridgeView->loadContent("index.html");
    RefPtr<ZT::Promise<std::string>> ready = views.bridgeView->getSxApiRoot()->onSxApiReady();

    // The baseline: a bare web view whose handler answers with a script call.
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    views.bareView = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    g_signal_connect(manager, "script-message-received::bare", G_CALLBACK(onBareMessage),
                     views.bareView);
    webkit_user_content_manager_register_script_message_handler(manager, "bare");
    g_object_unref(manager);
    gtk_widget_set_size_request(GTK_WIDGET(views.bareView), 500, 400);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(views.bareView), TRUE, TRUE, 0);
    bool bareLoaded = false;
    g_signal_connect(views.bareView, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                         if (event == WEBKIT_LOAD_FINISHED) {
                             *static_cast<bool*>(done) = true;
                         }
                     }),
                     &bareLoaded);
    webkit_web_view_load_html(views.bareView,
                              "<!DOCTYPE html><html><body><p>bare</p></body></html>",
                              "http://localhost/");
    gtk_widget_show_all(views.window);

    if (!ZT::test::XvfbDisplay::pumpUntil([&] { return bareLoaded && ready->resolved(); },
                                          kWaitMilliseconds)) {
        views.error = "the pages did not load";
        return false;
    }
    g_signal_handlers_disconnect_by_data(views.bareView, &bareLoaded);
    views.bridgeWebView = adapter->getController()->view();
    return true;
}

// Runs the page's loop under a blocking main loop, as the application's is, so that the native
// side wakes as soon as the page posts (a polling pump would add its sleeps to every trip).
std::string runBlocking(WebKitWebView* view, const std::string& body) {
    struct Result {
        GMainLoop* loop;
        std::string text;
    } result{g_main_loop_new(nullptr, FALSE), std::string()};
    const std::string wrapped =
        "var __r = await (async function () {" + body + "})(); return JSON.stringify(__r);";
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* async, gpointer data) {
            auto* out = static_cast<Result*>(data);
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), async, nullptr);
            if (value != nullptr) {
                char* text = jsc_value_to_string(value);
                out->text = text != nullptr ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            g_main_loop_quit(out->loop);
        },
        &result);
    g_main_loop_run(result.loop);
    g_main_loop_unref(result.loop);
    return result.text;
}

void runTrips(benchmark::State& state, WebKitWebView* view, const char* trip) {
    if (gViews == nullptr || !gViews->error.empty() || view == nullptr) {
        state.SkipWithError(gViews ? gViews->error.c_str() : "no views");
        return;
    }
    const std::string loop = tripLoop(trip);
    for (auto _ : state) {
        const std::string result = runBlocking(view, loop);
        const double milliseconds = std::atof(result.c_str());
        if (milliseconds <= 0) {
            state.SkipWithError(("the page answered " + result).c_str());
            return;
        }
        state.SetIterationTime(milliseconds / 1000.0 / kTripsPerIteration);
    }
}

constexpr const char* kBareTrip =
    "new Promise(function (done) { window.__answer = done;"
    " window.webkit.messageHandlers.bare.postMessage(JSON.stringify({n: i})); })";
constexpr const char* kBridgeTrip =
    "new Promise(function (done) { sx_api.router.makeRequest({path: '/sx_api/echo',"
    " method: 'POST', data: {n: i}, success: done, failure: done}); })";

void BM_BareWebKitRoundTrip(benchmark::State& state) {
    runTrips(state, gViews ? gViews->bareView : nullptr, kBareTrip);
}

void BM_BridgeRoundTrip(benchmark::State& state) {
    runTrips(state, gViews ? gViews->bridgeWebView : nullptr, kBridgeTrip);
}

// One round of one side: the median trip, in microseconds, of a few batches; 0 when the page
// did not answer.
double roundMicros(WebKitWebView* view, const std::string& loop) {
    constexpr int kBatchesPerRound = 3;
    std::vector<double> trips;
    for (int batch = 0; batch < kBatchesPerRound; ++batch) {
        const double milliseconds = std::atof(runBlocking(view, loop).c_str());
        if (milliseconds <= 0) {
            return 0;
        }
        trips.push_back(milliseconds * 1000.0 / kTripsPerIteration);
    }
    return ZT::test::Median(trips);
}

// The figure of the summary: bridge and bare rounds alternated.
void printAlternatedRatio() {
    if (gViews == nullptr || !gViews->error.empty()) {
        ZT::test::PrintRatio("page-to-native round trip / bare WebKit", 0, 0, "us",
                             ZT::test::RatioGoal::AtMost(1.5));
        return;
    }
    constexpr int kRounds = 15;
    const std::string bareLoop = tripLoop(kBareTrip);
    const std::string bridgeLoop = tripLoop(kBridgeTrip);
    const ZT::test::Alternated result = ZT::test::AlternateRounds(
        kRounds, [&] { return roundMicros(gViews->bridgeWebView, bridgeLoop); },
        [&] { return roundMicros(gViews->bareView, bareLoop); });
    ZT::test::PrintRatio("page-to-native round trip / bare WebKit", result.measured,
                         result.baseline, "us", ZT::test::RatioGoal::AtMost(1.5), result.spread);
}

}  // namespace

BENCHMARK(BM_BareWebKitRoundTrip)
    ->Iterations(4)
    ->Repetitions(9)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BridgeRoundTrip)
    ->Iterations(4)
    ->Repetitions(9)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ZT::test::TestRoot::setUp();
    auto* views = new Views();
    gViews = views;
    if (!setUpViews(*views)) {
        std::fprintf(stderr, "%s\n", views->error.c_str());
    }
    benchmark::RunSpecifiedBenchmarks();
    printAlternatedRatio();
    views->bridgeView.reset();
    if (views->window != nullptr) {
        gtk_widget_destroy(views->window);
    }
    ZT::test::XvfbDisplay::pumpPending();
    gViews = nullptr;
    delete views;  // stops the display
    ZT::JobManager::destroyInstance();
    ZT::test::TestRoot::tearDown();
    return 0;
}
