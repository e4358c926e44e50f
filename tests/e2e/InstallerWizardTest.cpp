// The installer wizard as a person meets it: the built program on a display of the test's own,
// driven by the keyboard screen by screen, installs the service into the test's fresh root
// through the deploy helper; the application it then starts connects to that service.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/PlatformLocations.h"
#include "messaging/ServiceSocket.h"
#include "testing/AppProcess.h"
#include "testing/RunProgram.h"
#include "testing/ServiceProcess.h"
#include "testing/TestRoot.h"

// Last: Xlib's macros (None, Status) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace fs = std::filesystem;
using ZT::test::AppProcess;
using ZT::test::ServiceProcess;
using ZT::test::TestRoot;

namespace {

constexpr const char* kWizardTitle = "Veltro App 2024.0.0 Installer";
constexpr const char* kAppTitle = "Veltro App";
constexpr const char* kHelperLabel = "net.veltro.stagehand";
constexpr const char* kServiceLabel = "com.tarnby.service";
constexpr const char* kStarted = "kx.clientVersion";
constexpr const char* kComplete = "Installation complete.";
// One lookup inside a wait that retries it under the general bound.
constexpr int kWindowLookupMilliseconds = 1000;
// Reads of the window in a row that must agree before it counts as painted.
constexpr int kSteadyReads = 3;
// The receipt the wizard writes once the licence is accepted.
constexpr const char* kEulaReceiptEnding = "_EULA.rtf";
constexpr int kPaintMilliseconds = 1000;
// What the application writes into the service's log once its page has started it.
constexpr const char* kAppStartLine = "--- Veltro App v";
// The wizard's footer.
constexpr int kFooterHeight = 64;
constexpr int kFooterMargin = 16;
constexpr int kFooterButtonWidth = 110;
// Deploying the five archives of a sanitizer build on a busy machine.
constexpr int kInstallMilliseconds = 240000;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

template <class Condition>
bool eventually(Condition condition, int milliseconds = ServiceProcess::kDefaultWaitMilliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Whether a file under the folder has a name that ends so.
bool hasFileEnding(const std::string& folder, const std::string& ending) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!error && name.size() >= ending.size() &&
            name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
            return true;
        }
    }
    return false;
}

// The first file of that name under the folder; empty when none.
std::string findFile(const std::string& folder, const std::string& name) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        if (!error && it->path().filename() == name && it->is_regular_file()) {
            return it->path().string();
        }
    }
    return std::string();
}

class InstallerWizard : public ::testing::Test {
  protected:
    void TearDown() override {
        if (const pid_t pid = deployedApplication()) {
            stopApplication(pid);
        }
        wizard.reset();
        // What the wizard loaded into the launch layer under the test's root.
        for (const char* label : {kHelperLabel, kServiceLabel}) {
            ZT::test::RunProgram({LAUNCH_PROGRAM, "unload-label", label});
        }
    }

    // The application the wizard started is no child of the test: it is asked to end and waited
    // for, until the system has reaped it too, so that no later wizard finds it in the process
    // list (and stops at its "is running" alert).
    static void stopApplication(pid_t pid) {
        ::kill(pid, SIGTERM);
        const std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
        const auto ended = [&statPath] {
            const std::string stat = readFile(statPath);
            const size_t end = stat.rfind(')');
            return stat.empty() ||
                   (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z');
        };
        if (!eventually(ended)) {
            ::kill(pid, SIGKILL);
            EXPECT_TRUE(eventually(ended)) << "the application " << pid << " does not end";
        }
        eventually([&statPath] { return readFile(statPath).empty(); });
    }

    // The application the wizard deployed and started (no child of the test); 0 when none runs.
    static pid_t deployedApplication() {
        const std::string program = deployedProgram();
        std::error_code error;
        for (fs::directory_iterator it("/proc", error), end; it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (error || name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::error_code unreadable;
            const fs::path exe = fs::read_symlink(it->path() / "exe", unreadable);
            if (!unreadable && exe == program) {
                return static_cast<pid_t>(std::stoi(name));
            }
        }
        return 0;
    }

    static std::string deployedProgram() {
        return TestRoot::path() + "/opt/Veltro App.app/Contents/MacOS/veltro-app";
    }

    // The desktop's default handler of the scheme, as GIO's look-up finds it with the root's
    // share folder as the system data folder.
    static std::string defaultHandler(const std::string& scheme) {
        const std::string user = TestRoot::makeFolder("lookup-" + scheme);
        const ZT::test::ProgramResult result = ZT::test::RunProgram(
            {"/usr/bin/gio", "mime", "x-scheme-handler/" + scheme},
            ZT::test::ChildProgram::Options{
                {"XDG_DATA_DIRS=" + TestRoot::path() + "/usr/local/share",
                 "XDG_DATA_HOME=" + user + "/data", "XDG_CONFIG_HOME=" + user + "/config",
                 "XDG_CONFIG_DIRS=" + user + "/etc", "LANG=C.UTF-8"},
                "", false, ""});
        const size_t line = result.out.find("Default application for ");
        if (line == std::string::npos) {
            return "<none: " + result.out + result.err + ">";
        }
        const size_t start = result.out.find(": ", line) + 2;
        return result.out.substr(start, result.out.find('\n', start) - start);
    }

    // Moves the keyboard focus `tabs` times forward and presses the focused button.
    void press(int tabs) {
        AppProcess::Window window;
        ASSERT_TRUE(wizard->waitForWindow(kWizardTitle, window)) << wizard->log();
        for (int i = 0; i < tabs; ++i) {
            ASSERT_TRUE(wizard->pressKey(window, "Tab"));
        }
        ASSERT_TRUE(wizard->pressKey(window, "space"));
    }

    // "Install" is the footer's last button: 110 wide, 16 from the window's right edge, in the
    // middle of the 64 high footer.
    void clickInstall() {
        AppProcess::Window window;
        ASSERT_TRUE(wizard->waitForWindow(kWizardTitle, window)) << wizard->log();
        Display* x = XOpenDisplay(nullptr);
        ASSERT_NE(x, nullptr);
        XTestFakeMotionEvent(x, -1,
                             window.x + window.width - kFooterMargin - kFooterButtonWidth / 2,
                             window.y + window.height - kFooterHeight / 2, CurrentTime);
        XSync(x, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        XTestFakeButtonEvent(x, 1, True, CurrentTime);
        XTestFakeButtonEvent(x, 1, False, CurrentTime);
        XSync(x, False);
        XCloseDisplay(x);
    }

    // What the wizard's window shows now, as bytes to compare.
    std::vector<unsigned char> windowBytes() {
        std::vector<unsigned char> bytes;
        AppProcess::Window window;
        if (wizard->waitForWindow(kWizardTitle, window, kWindowLookupMilliseconds)) {
            for (const AppProcess::Pixel& p :
                 wizard->pixels(window.x, window.y, window.width, window.height)) {
                bytes.insert(bytes.end(), {p.red, p.green, p.blue});
            }
        }
        return bytes;
    }

    // What the window shows once it has stopped changing: the wizard painted its last answer.
    // Empty when it never settles within the general bound.
    std::vector<unsigned char> steadyWindowBytes() {
        std::vector<unsigned char> settled;
        int agreeing = 0;
        const bool steady = eventually([&] {
            std::vector<unsigned char> now = windowBytes();
            agreeing = !now.empty() && now == settled ? agreeing + 1 : 1;
            settled = std::move(now);
            return !settled.empty() && agreeing >= kSteadyReads;
        });
        return steady ? settled : std::vector<unsigned char>();
    }

    // The titles of the windows shown, for a failure's message: an alert may hold the wizard.
    std::string shownWindows() {
        std::string titles = "windows shown:";
        for (const AppProcess::Window& window : wizard->windows()) {
            titles += " \"" + window.title + "\"";
        }
        return titles + "\n";
    }

    void screenshot(const std::string& name) {
        EXPECT_NE(wizard->saveScreenshot(name), "") << name;
    }

    std::unique_ptr<AppProcess> wizard;
};

TEST_F(InstallerWizard, InstallsTheServiceScreenByScreenAndTheApplicationConnectsToIt) {
    // Installing the helper and deploying need root; CI runs as root.
    ASSERT_EQ(::geteuid(), 0u) << "the installer wizard end to end needs root";
    // Others reach the sockets under the root.
    ASSERT_EQ(::chmod(TestRoot::path().c_str(), 0755), 0);
    ASSERT_FALSE(fs::exists(ZT::ServiceSocketPath()));

    wizard = std::make_unique<AppProcess>(INSTALLER_PROGRAM);
    ASSERT_EQ(wizard->start(), "");
    // The fixture lays out the application's string table for the programs it starts; this
    // application must find the one the installation brings.
    const std::string translations = TestRoot::path() + "/var/lib/Veltro/Dir Izedora/translations";
    fs::remove_all(translations);
    AppProcess::Window window;
    ASSERT_TRUE(wizard->waitForWindow(kWizardTitle, window)) << wizard->log();
    ASSERT_TRUE(wizard->waitForLog(kStarted)) << wizard->log();
    ASSERT_FALSE(steadyWindowBytes().empty()) << wizard->log();
    screenshot("installer-1-welcome.png");

    // The licence row: "View license", "Save license", "Agree". Accepting it writes the receipt
    // and enables "Install"; a click before that would be lost.
    ASSERT_NO_FATAL_FAILURE(press(3));
    ASSERT_TRUE(eventually([] { return hasFileEnding(TestRoot::path(), kEulaReceiptEnding); }))
        << shownWindows() << wizard->log();
    const std::vector<unsigned char> agreed = steadyWindowBytes();
    ASSERT_FALSE(agreed.empty()) << wizard->log();
    screenshot("installer-2-agreed.png");
    ASSERT_NO_FATAL_FAILURE(clickInstall());
    // The progress screen replaces the welcome screen.
    ASSERT_TRUE(eventually([&] {
        const std::vector<unsigned char> now = windowBytes();
        return !now.empty() && now != agreed;
    })) << wizard->log();
    screenshot("installer-3-installing.png");
    ASSERT_TRUE(
        eventually([] { return fs::exists(ZT::ServiceSocketPath()); }, kInstallMilliseconds))
        << wizard->log();

    ASSERT_TRUE(wizard->waitForLog(kComplete, kInstallMilliseconds)) << wizard->log();
    EXPECT_FALSE(steadyWindowBytes().empty()) << wizard->log();
    screenshot("installer-4-complete.png");
    // The deployed service and its tools are in place, the helper is gone again.
    EXPECT_FALSE(findFile(TestRoot::path() + "/var/lib", "qv1").empty());
    EXPECT_FALSE(findFile(TestRoot::path() + "/opt", "veltro-app").empty());

    EXPECT_TRUE(fs::exists(translations + "/qva_en_US.json"));
    // The desktop knows the installed programs: the desktop entries and their URL handlers.
    EXPECT_EQ(defaultHandler("qvapp"), "net.veltro.app-manager.desktop");
    EXPECT_EQ(defaultHandler("tarnby"), "com.tarnby.application-manager.desktop");

    // The last screen started the deployed application, titled in words (not a string key),
    // which connected to the deployed service: its start line is in the service's log.
    ASSERT_TRUE(eventually([] { return deployedApplication() != 0; })) << wizard->log();
    AppProcess::Window app;
    ASSERT_TRUE(wizard->waitForWindow(kAppTitle, app)) << shownWindows() << wizard->log();
    EXPECT_TRUE(wizard->windowsTitled("application.name").empty());
    EXPECT_TRUE(eventually([] {
        return ServiceProcess::serviceLog().find(kAppStartLine) != std::string::npos;
    })) << ServiceProcess::serviceLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(kPaintMilliseconds));
    EXPECT_NE(wizard->saveScreenshot("installer-5-app-connected.png"), "");
    EXPECT_NE(wizard->saveScreenshot("app-installed-title.png"), "");
}

}  // namespace
