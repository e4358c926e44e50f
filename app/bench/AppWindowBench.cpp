// The application in front of the whole system (web-services stand-in, service, signed-in
// user), each figure against the page's own work in the same run on the same display:
//  - exec of "veltro-app" to its catalogue painted, against a bare GTK window with a web view
//    loading the same page from disk to its load event;
//  - a click on Install to the first progress shown, against a click on a filter of the page,
//    which the page answers alone;
//  - resident memory of the program and of its web process, idle with the sample catalogue.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <dirent.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "messaging/ServiceSocket.h"
#include "testing/AppProcess.h"
#include "testing/MedianRatioReporter.h"
#include "testing/RemotePageDriver.h"
#include "testing/RunProgram.h"
#include "testing/ServiceProcess.h"
#include "testing/TestRoot.h"

namespace {

using Clock = std::chrono::steady_clock;
using ZT::test::AppProcess;
using ZT::test::RemotePageDriver;

constexpr int kIterations = 5;
constexpr int kWaitMilliseconds = 60000;
// Also the grain of the figures: a change on the page is noticed at the next poll, so up to one
// pause and one round trip are part of a measured time.
constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr auto kIdleSettle = std::chrono::seconds(3);
constexpr const char* kBrushCard = ".card[data-identifier=\"com.tarnby.brush\"]";

// Shared by the benchmarks, which receive nothing but their state. main creates both once the
// system is up. The page driver is built on *app, so it has to be destroyed first.
std::unique_ptr<AppProcess> app;
std::unique_ptr<RemotePageDriver> page;
// True between a successful start and the next stopApp. It also keeps stopApp from touching app
// when there is nothing to stop.
bool appStarted = false;

// Polls the page until the expression holds; false when the time ran out.
bool pollPage(const std::string& expression) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMilliseconds);
    while (Clock::now() < deadline) {
        // The double negation turns any result, such as an element or null, into a boolean, so the
        // answer can be compared with the text "true". Any other answer counts as not yet.
        if (page->run("return !!(" + expression + ");") == "true") {
            return true;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return false;
}

// The catalogue is painted once its cards are in and the next frame was drawn.
const char kPainted[] =
    "document.querySelector('.card') && (window.__painted || (requestAnimationFrame(function () {"
    " window.__painted = true; }), false))";

// Asks the program to end and waits for it, so that two instances do not run side by side. The
// flag is cleared even if the signal could not be sent.
void stopApp() {
    if (appStarted && app->child().signal(SIGTERM)) {
        app->waitForExit(kWaitMilliseconds);
    }
    appStarted = false;
}

bool startApp() {
    stopApp();
    // start() returns a text that is empty on success. The page is asked only after that, because
    // it cannot answer without a running program.
    appStarted = app->start().empty();
    return appStarted && page->waitUntilReady(kWaitMilliseconds);
}

void BM_AppToPaintedCatalogue(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        // kPainted needs at least two polls. The first one that finds a card asks for a frame
        // callback and yields false; a later one sees the flag that the callback set. The flag
        // lives in the window object, so a newly started program begins without it.
        if (!startApp() || !pollPage(kPainted)) {
            state.SkipWithError("the catalogue never showed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void BM_BarePageFromDisk(benchmark::State& state) {
    for (auto _ : state) {
        ZT::test::ChildProgram bare(
            {VELTRO_APP_BARE_PAGE, std::string(VELTRO_APP_WEB_FOLDER) + "/index.html"},
            ZT::test::ChildProgram::Options{{"WEBKIT_DISABLE_COMPOSITING_MODE=1", "NO_AT_BRIDGE=1",
                                             "GTK_A11Y=none", "DBUS_SESSION_BUS_ADDRESS"},
                                            "",
                                            false,
                                            ""});
        const auto start = Clock::now();
        // The program prints this text when its page has loaded, which ends the measured time.
        if (!bare.start() || !bare.waitForOutput("bare page ready", kWaitMilliseconds)) {
            state.SkipWithError("the bare page never loaded");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // The time is already recorded, so neither the kill nor the wait for the exit is part of
        // it.
        bare.signal(SIGKILL);
        bare.wait(10000);
    }
}

void BM_ClickInstallToProgress(benchmark::State& state) {
    // One start serves all rounds. Only the clicks are measured.
    if (!startApp() || !pollPage(kPainted)) {
        state.SkipWithError("the catalogue never showed");
        return;
    }
    const std::string install = std::string(kBrushCard) + " button[data-action=\"install\"]";
    const std::string progress = std::string(kBrushCard) + " .progress-label";
    const std::string cancel = std::string(kBrushCard) + " button[data-action=\"cancel\"]";
    for (auto _ : state) {
        // After a cancelled round the card needs a moment to offer Install again; clicking earlier
        // would find no button.
        if (!pollPage("document.querySelector(" + RemotePageDriver::literal(install) + ")")) {
            state.SkipWithError("no Install button");
            return;
        }
        const auto start = Clock::now();
        if (!page->click(install) ||
            !pollPage("document.querySelector(" + RemotePageDriver::literal(progress) + ")")) {
            state.SkipWithError("no progress shown");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // The slow download is cancelled for the next round.
        state.PauseTiming();
        page->click(cancel);
        // Waits for the old label to go, or the next round would find it at once and measure
        // nothing. The result is not checked here: if the card does not recover, the next round
        // stops at its search for the Install button.
        pollPage("!document.querySelector(" + RemotePageDriver::literal(progress) + ")");
        state.ResumeTiming();
    }
}

void BM_ClickFilterToShown(benchmark::State& state) {
    // Switches between the two filters. Clicking the same one twice would find the class still set
    // from the round before.
    bool installedOnly = false;
    // The program is not started here. The clicks go to the page that BM_ClickInstallToProgress
    // leaves open, so the order of registration below matters.
    for (auto _ : state) {
        installedOnly = !installedOnly;
        const std::string filter = installedOnly ? "installed" : "all";
        const std::string button = "button[data-filter=\"" + filter + "\"]";
        const auto start = Clock::now();
        if (!page->click(button) ||
            !pollPage("document.querySelector(" + RemotePageDriver::literal(button) +
                      ").classList.contains('filter-on')")) {
            state.SkipWithError("the filter did not turn on");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

// VmRSS of a process in KiB; 0 when it cannot be read.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // For "VmRSS:    1234 kB" the label is cut off, stol skips the spaces and stops before
            // the unit, which gives 1234.
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// The program's children that are the web engine's page process (names are cut at 15 bytes).
long webProcessKiB(pid_t parent) {
    long total = 0;
    DIR* proc = ::opendir("/proc");
    // If /proc cannot be opened the loop does not run and the total stays 0.
    for (dirent* entry = proc ? ::readdir(proc) : nullptr; entry != nullptr;
         entry = ::readdir(proc)) {
        // Entries that are not processes, such as "self", give 0 and are passed over.
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        // A process may end between the listing and this read. The text is then empty, has no
        // brackets and is skipped below.
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t open = text.find('(');
        // The name may itself contain spaces or brackets, so it ends at the last closing one. In
        // "812 (WebKitWebProces) S 790" the name is "WebKitWebProces"; close + 2 skips the bracket
        // and the space, which leaves "S 790": the state and the parent's id.
        const size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        const std::string name = text.substr(open + 1, close - open - 1);
        std::istringstream rest(text.substr(close + 2));
        char stateLetter = 0;
        pid_t ppid = 0;
        rest >> stateLetter >> ppid;
        // Compares only the start of the name, since the kernel cuts it. Only direct children of
        // the program count, and several page processes are added up.
        if (ppid == parent && name.rfind("WebKitWebProc", 0) == 0) {
            total += residentKiB(pid);
        }
    }
    if (proc != nullptr) {
        ::closedir(proc);
    }
    return total;
}

void BM_IdleResidentMemory(benchmark::State& state) {
    if (!startApp() || !pollPage(kPainted)) {
        state.SkipWithError("the catalogue never showed");
        return;
    }
    // Lets the work of the start die down, so that the figures show the program at rest.
    std::this_thread::sleep_for(kIdleSettle);
    long appKiB = 0;
    long webKiB = 0;
    for (auto _ : state) {
        appKiB = residentKiB(app->child().pid());
        webKiB = webProcessKiB(app->child().pid());
    }
    // From KiB to MiB: 204800 KiB are shown as 200. The counters are the result here, and the time
    // of the loop has no meaning.
    state.counters["app_MiB"] = static_cast<double>(appKiB) / 1024.0;
    state.counters["web_MiB"] = static_cast<double>(webKiB) / 1024.0;
}

// Manual time makes the library use the values given to SetIterationTime. The fixed number of
// iterations keeps it from choosing its own, which would mean many more program starts.
BENCHMARK(BM_AppToPaintedCatalogue)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePageFromDisk)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickInstallToProgress)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);
// Ten rounds, so that each of the two filters is clicked five times.
BENCHMARK(BM_ClickFilterToShown)
    ->UseManualTime()
    ->Iterations(kIterations * 2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ZT::test::TestRoot::setUp();
    // Stays 1 unless the benchmarks were run.
    int status = 1;
    {
        // The inner scope destroys the process objects before the test root that holds their files
        // is removed.
        const std::string root = ZT::test::TestRoot::path();
        const std::string ready = root + "/standin-ready";
        ZT::test::ServiceProcess standIn(
            STANDIN_PROGRAM, {"--state", root + "/standin", "--configure-service", "--ready-file",
                              ready, "--fault", "slow-downloads"});
        ZT::test::ServiceProcess service(SERVICE_PROGRAM);
        const auto started = [&] {
            if (!standIn.start()) {
                return false;
            }
            // Waits up to 600 * 50 ms = 30 s. The loop also ends when that time is up, so the file
            // is checked once more below.
            for (int i = 0; i < 600 && !std::ifstream(ready).good(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return std::ifstream(ready).good() && service.start() &&
                   service.waitForSocket(ZT::ServiceSocketPath());
        }();
        ZT::test::ChildProgram::Options login;
        login.input = "sample-password\n";
        // The login is tried only when the system is up; otherwise the condition is already true
        // and the output of both processes is printed.
        if (!started || !ZT::test::RunProgram(
                             {QV1_PROGRAM, "user", "login", "-u", "sam@example.invalid"}, login)
                             .exited(0)) {
            std::fprintf(stderr, "the system did not start:\n%s%s\n", standIn.output().c_str(),
                         service.output().c_str());
        } else {
            app.reset(new AppProcess(VELTRO_APP));
            page.reset(new RemotePageDriver(*app, root + "/page-driver.sock"));
            // Has to come before the first start, because a process receives its environment when
            // it is started.
            app->addEnvironment(page->environment());
            benchmark::Initialize(&argc, argv);
            // Each pair names a benchmark and the one it is measured against, so these names must
            // match the functions above.
            ZT::test::MedianRatioReporter reporter(
                {{"BM_AppToPaintedCatalogue", "BM_BarePageFromDisk"},
                 {"BM_ClickInstallToProgress", "BM_ClickFilterToShown"}},
                1.5);
            benchmark::RunSpecifiedBenchmarks(&reporter);
            benchmark::Shutdown();
            // The program is stopped while the service is still running, and the page driver goes
            // before the AppProcess it refers to.
            stopApp();
            page.reset();
            app.reset();
            // Says only that the benchmarks ran; their figures do not change it.
            status = 0;
        }
        service.signal(SIGTERM);
        service.waitForExit();
        standIn.signal(SIGTERM);
        standIn.waitForExit();
    }
    ZT::test::TestRoot::tearDown();
    return status;
}
