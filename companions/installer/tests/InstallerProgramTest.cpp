/*
 * Tests the installer from two sides: the built program runs as a child process on a virtual
 * display, and its start-up functions are called directly in the test process. The first kind
 * judges the program by its console output, main log file, file modes and what stays in its
 * temporary folder. The second kind drives logging set-up and the argument marker through TMPDIR,
 * the disk and an argument list. The log folder, the environment and the log4cpp categories
 * outlive a single case, so cases reset the ones they depend on.
 */
#include <gtest/gtest.h>

#include <log4cpp/Category.hh>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "companions/installer/InstallerStartup.h"
#include "companions/installer/tests/BundleCopy.h"
#include "foundation/PlatformLocations.h"
#include "testing/FakeService.h"
#include "testing/RunProgram.h"
#include "testing/TestRoot.h"
#include "testing/XvfbDisplay.h"

// Declared here so that InstallerRun can write the returned text to a file and hand it to the
// child through LSAN_OPTIONS.
extern "C" const char* __lsan_default_suppressions();

namespace fs = std::filesystem;
using ZT::InstallerStartup;

namespace {

using Strings = std::vector<std::string>;

// A file that cannot be opened gives an empty string, so a search in a log that was never written
// simply finds nothing. The console-only case of LoggingSetUp relies on that.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Masks off the file type but keeps the set-id and sticky bits: 0100644 becomes 0644. A path that
// cannot be read gives 0, which fails the comparison with a real mode.
unsigned modeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Names come without their folder and in no particular order. A missing folder throws, which fails
// the test.
Strings entriesOf(const std::string& folder) {
    Strings names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

std::string mainLogFile() {
    return InstallerStartup::LogFolder() + "/" + InstallerStartup::kMainLogFileName;
}

// The bundle's program, run from a copy of its prefix under the test root with its own temporary
// folder; the toolkit's own caches are not leaks of ours.
class InstallerRun {
  public:
    // The counter goes up in this initialiser, before the body reads it, so one run's names share
    // a number: the first gets tmp1, prefix1 and gtk1.supp.
    InstallerRun() : _temp(ZT::test::TestRoot::makeFolder("tmp" + std::to_string(++_runs))) {
        // The program is copied (it finds its resources from its own path); the resources linked.
        const fs::path built = ZT::test::BuiltInstallerPrefix();
        _prefix = ZT::test::TestRoot::makeFolder("prefix" + std::to_string(_runs));
        fs::copy(built / "bin", _prefix + "/bin", fs::copy_options::recursive);
        ZT::test::LinkTree(built / "share", _prefix + "/share");
        // Placed beside the temporary folder, not in it, so that the folder holds only what the
        // program leaves there.
        _suppressions = _temp + "/../gtk" + std::to_string(_runs) + ".supp";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a child can read it.
        std::ofstream(_suppressions) << __lsan_default_suppressions();
    }

    ZT::test::ChildProgram::Options options() const {
        return {{"TMPDIR=" + _temp, "LSAN_OPTIONS=suppressions=" + _suppressions}, "", false, ""};
    }
    std::string program() const { return _prefix + "/bin/tarnby-service-installer"; }
    const std::string& temp() const { return _temp; }

  private:
    static inline int _runs = 0;
    std::string _temp;
    std::string _prefix;
    std::string _suppressions;
};

// Runs the installer until its start-up block is through, then asks it to quit.
ZT::test::ProgramResult runUntilStarted(const InstallerRun& run) {
    // Failures here are EXPECT, not ASSERT, because ASSERT cannot be used in a function that
    // returns a value. After a missed output the child is therefore still signalled and waited
    // for.
    ZT::test::ChildProgram child({run.program()}, run.options());
    EXPECT_TRUE(child.start());
    EXPECT_TRUE(child.waitForOutput("kx.clientVersion:1.6")) << child.out() << child.err();
    child.signal(SIGTERM);
    return child.wait();
}

}  // namespace

TEST(InstallerProgram, LogsItsStartAndTheServiceItFinds) {
    ZT::test::XvfbDisplay display;
    ASSERT_EQ(display.start(), "");
    struct Case {
        const char* name;
        bool serviceRunning;
        const char* available;
    } cases[] = {
        {"service answers", true, "kx.isServiceAvailable: Yes"},
        {"no service", false, "kx.isServiceAvailable: No"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves no older lines that could satisfy the searches below, and makes the modes checked
        // later those of a freshly made folder and file.
        fs::remove_all(InstallerStartup::LogFolder());
        ZT::test::FakeService service;
        // The reply is registered in both cases; only start() below decides whether there is a
        // service to find.
        service.addReply({"/tessel/v1/handshake", ZT::eServerRequestPost, 0,
                          R"({"tessel.api.version":"2.0","tessel.session":"tok"})"});
        if (c.serviceRunning) {
            ASSERT_TRUE(service.start());
        }
        InstallerRun run;
        const ZT::test::ProgramResult result = runUntilStarted(run);
        EXPECT_TRUE(result.exited(0)) << result.err;

        // main's configuration: the file and the console.
        const std::string file = readFile(mainLogFile());
        EXPECT_NE(file.find("[INFO] Installer: Installer started.\n"), std::string::npos) << file;
        EXPECT_NE(result.out.find("Installer: Installer started."), std::string::npos);
        // The launch's: the console alone, from then on.
        EXPECT_NE(result.out.find("tarnby: Installer started\n"), std::string::npos) << result.out;
        EXPECT_EQ(file.find("tarnby: Installer started"), std::string::npos);
        EXPECT_NE(result.out.find(c.available), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("Installer: Veltro App [net.veltro.app-manager]"),
                  std::string::npos);
        EXPECT_EQ(file.find("kx.isServiceAvailable"), std::string::npos);
        EXPECT_EQ(modeOf(InstallerStartup::LogFolder()), 0755u);
        EXPECT_EQ(modeOf(mainLogFile()), 0644u);
        // Both configuration folders went once read.
        for (const std::string& name : entriesOf(run.temp())) {
            // rfind with position 0 matches only at the start of the name, so a result of 0 means
            // the name begins with "tmp".
            EXPECT_NE(name.rfind("tmp", 0), 0u) << name;
        }
    }
}

TEST(InstallerStartup, LoggingSetUp) {
    struct Case {
        const char* name;
        bool blockLogFolder;  // a file where the company folder belongs
        bool consoleOnly;
        bool fileWritten;
        const char* stderrLine;
    } cases[] = {
        {"log file", false, false, true, ""},
        {"console only", false, true, false, ""},
        {"log folder not writable", true, false, false,
         "cannot write to {logs}; logging to the console only.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string temp = ZT::test::TestRoot::makeFolder(std::string("t-") + c.name);
        ::setenv("TMPDIR", temp.c_str(), 1);
        std::string shared;
        ZT::PlatformLocations::getSharedDir(shared);
        // Clears what the previous case left, be it a real log folder or the blocking file.
        fs::remove_all(shared + "/Tarnby");
        fs::create_directories(shared);
        if (c.blockLogFolder) {
            // A regular file in the folder's place stops the folder from being made even for root,
            // whom permission bits would not stop.
            std::ofstream(shared + "/Tarnby") << "not a folder";
        }
        testing::internal::CaptureStderr();
        // True is expected in the blocked case as well: falling back to the console counts as
        // configured, and only the line on standard error tells the difference.
        EXPECT_TRUE(InstallerStartup::ConfigureLogging(InstallerStartup::kMainLogFileName,
                                                       c.consoleOnly));
        const std::string err = testing::internal::GetCapturedStderr();
        log4cpp::Category::getInstance("Installer").info(std::string("line of ") + c.name);
        // Takes the appenders down before the file is read and before the next case sets up its
        // own.
        log4cpp::Category::shutdownForced();

        std::string expected = c.stderrLine;
        if (!expected.empty()) {
            // replace() edits the string in place and returns it, and 6 is the length of "{logs}".
            // The empty check above is needed because find() would give npos and replace() would
            // throw.
            expected = "Installer: " +
                       expected.replace(expected.find("{logs}"), 6, InstallerStartup::LogFolder());
        }
        EXPECT_EQ(err, expected);
        EXPECT_EQ(readFile(mainLogFile()).find(std::string("line of ") + c.name) !=
                      std::string::npos,
                  c.fileWritten);
        EXPECT_EQ(entriesOf(temp), Strings{});
        ::unsetenv("TMPDIR");
    }
}

// Run through pkexec or sudo the temporary folder variable is gone, and a root of its own has no
// tmp folder: the configuration still finds a private folder of this user's.
TEST(InstallerStartup, LoggingIsConfiguredWithoutATemporaryFolder) {
    ::unsetenv("TMPDIR");
    fs::remove_all(ZT::test::TestRoot::path() + "/tmp");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(InstallerStartup::ConfigureLogging(InstallerStartup::kMainLogFileName, true));
    const std::string err = testing::internal::GetCapturedStderr();
    log4cpp::Category::shutdownForced();
    // Only this message is ruled out; other text on standard error does not fail the test.
    EXPECT_EQ(err.find("cannot make a folder"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(ZT::test::TestRoot::path() + "/tmp"));
}

// The rows fix the matching rule: one or two leading dashes, letter case ignored, a "=yes" ending
// allowed and a position after other arguments accepted. A shortened name or one without a dash
// does not count.
TEST(InstallerStartup, TheInstallerApplicationArgumentSetsTheMarker) {
    struct Case {
        Strings arguments;
        bool marked;
    } cases[] = {
        {{"installer"}, false},
        {{"installer", "-INSTALLING-VIA-ZTA"}, true},
        {{"installer", "-psn_0_1", "--Installing-Via-Zta=yes"}, true},
        {{"installer", "-installing-via"}, false},
        {{"installer", "installing-via-zta"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        ::unsetenv(InstallerStartup::kViaApplicationVariable);
        // The pointers borrow from c.arguments, which stays unchanged for the whole pass. No null
        // pointer ends the array, so the count is what bounds it.
        std::vector<const char*> argv;
        for (const auto& argument : c.arguments) {
            argv.push_back(argument.c_str());
        }
        EXPECT_EQ(InstallerStartup::MarkInstallingViaApplication(static_cast<int>(argv.size()),
                                                                 argv.data()),
                  c.marked);
        const char* value = std::getenv(InstallerStartup::kViaApplicationVariable);
        // An unset variable is read as an empty string here, since a std::string must not be built
        // from a null pointer.
        EXPECT_EQ(value != nullptr ? std::string(value) : "", c.marked ? "1" : "");
    }
}
