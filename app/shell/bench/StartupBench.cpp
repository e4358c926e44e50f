// Start-up of "veltro-app", from exec to the first page's ready line, against a bare GTK window
// with a web view showing the same page from its file, measured in the same run on a display of
// its own, against the fake service.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/shell/AppController.h"
#include "foundation/AppPreferences.h"
#include "foundation/AppStrings.h"
#include "foundation/Preferences.h"
#include "testing/AppHarness.h"
#include "testing/FakeService.h"
#include "testing/MedianRatioReporter.h"
#include "testing/RunProgram.h"
#include "testing/TestRoot.h"
#include "testing/XvfbDisplay.h"

namespace {

constexpr int kIterations = 6;
constexpr int kReadyTimeoutMilliseconds = 60000;

using Clock = std::chrono::steady_clock;

// One start of a program until its line shows on its output; the seconds it took, or a negative
// value when the line never came.
double timeToLine(const std::vector<std::string>& command, const std::string& line) {
    ZT::test::ChildProgram child(
        command,
        ZT::test::ChildProgram::Options{{"WEBKIT_DISABLE_COMPOSITING_MODE=1", "NO_AT_BRIDGE=1",
                                         "GTK_A11Y=none", "DBUS_SESSION_BUS_ADDRESS"},
                                        "",
                                        false,
                                        ""});
    const auto start = Clock::now();
    if (!child.start() || !child.waitForOutput(line, kReadyTimeoutMilliseconds)) {
        return -1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    child.signal(SIGKILL);
    child.wait(10000);
    return seconds;
}

void measure(benchmark::State& state, const std::vector<std::string>& command,
             const std::string& line) {
    for (auto _ : state) {
        const double seconds = timeToLine(command, line);
        if (seconds < 0) {
            state.SkipWithError(("no ready line from " + command[0]).c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_AppToReadyLine(benchmark::State& state) {
    measure(state, {VELTRO_APP}, "first page ready 2024.0.0.21");
}

void BM_BarePageToReadyLine(benchmark::State& state) {
    measure(state, {VELTRO_APP_BARE_PAGE, std::string(VELTRO_APP_WEB_FOLDER) + "/index.html"},
            "bare page ready");
}

BENCHMARK(BM_AppToReadyLine)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePageToReadyLine)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);

// The application's root: its string table, and its UI log lines on standard output.
void prepareRoot() {
    namespace fs = std::filesystem;
    const fs::path translations =
        fs::path(ZT::test::TestRoot::path()) / "var/lib/Veltro/Dir Izedora/translations";
    fs::create_directories(translations);
    fs::copy_file(fs::path(VELTRO_APP_TRANSLATIONS) / "qva_en_US.json",
                  translations / "qva_en_US.json", fs::copy_options::overwrite_existing);
    RefPtr<ZT::AppStrings> strings(new ZT::AppStrings(
        ZT::AppController::getBrand(), ZT::AppController::getAppName(),
        ZT::AppController::getInstallFolderName(), ZT::AppController::getDevProjName(),
        ZT::AppController::getSubDevProjName()));
    ZT::AppPreferences prefs(strings, false);
    prefs.getClientPrefs()->setBoolForKey(ZT::AppPreferences::kLogToStdOutKey, true);
    prefs.syncPrefsFile();
}

}  // namespace

int main(int argc, char** argv) {
    ZT::test::TestRoot::setUp();
    ZT::test::XvfbDisplay display;
    const std::string problem = display.start(1280, 800);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    ZT::test::FakeService service({{"/tessel/v1/handshake", ZT::eServerRequestPost, 0,
                                    ZT::test::AppHarness::HandshakeReply("development")}});
    if (!service.start()) {
        std::fprintf(stderr, "the fake service did not start\n");
        return 1;
    }
    prepareRoot();
    benchmark::Initialize(&argc, argv);
    ZT::test::MedianRatioReporter reporter({{"BM_AppToReadyLine", "BM_BarePageToReadyLine"}}, 1.5);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    service.stop();
    display.stop();
    ZT::test::TestRoot::tearDown();
    return 0;
}
