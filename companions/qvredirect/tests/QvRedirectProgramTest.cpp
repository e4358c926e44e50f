// The redirector as a program, on a desktop made of files under the test's root: desktop entries
// in the test's XDG folders, and a stand-in program that records the arguments it was started with.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "companions/qvredirect/LinuxRedirectPlatform.h"
#include "companions/qvredirect/QvRedirect.h"
#include "testing/RunProgram.h"
#include "testing/TestRoot.h"

namespace fs = std::filesystem;
using ZT::LinuxRedirectPlatform;
using ZT::QvRedirect;
using ZT::test::ChildProgram;
using ZT::test::ProgramResult;
using ZT::test::RunProgram;
using ZT::test::TestRoot;
using Words = std::vector<std::string>;

namespace {

const char kLegacyEntry[] = "com.tarnby.application-manager";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string entryText(const std::string& exec, bool claimsScheme) {
    return "[Desktop Entry]\nType=Application\nName=Entry\nExec=" + exec + "\n" +
           (claimsScheme ? "MimeType=x-scheme-handler/tarnby;\n" : "");
}

// The desktop learns which entries handle a scheme from each folder's MIME cache, as
// update-desktop-database writes it.
void claimScheme(const std::string& applications, const std::string& entryId) {
    writeFile(applications + "/mimeinfo.cache",
              "[MIME Cache]\nx-scheme-handler/tarnby=" + entryId + ".desktop;\n");
}

// A copy of the stand-in under the name given (the name is what finds a running application).
std::string installStandIn(const std::string& folder, const std::string& name) {
    fs::create_directories(folder);
    const std::string path = folder + "/" + name;
    fs::copy_file(STANDIN_PROGRAM, path, fs::copy_options::overwrite_existing);
    return path;
}

// The arguments the stand-in recorded; waits for its record (it runs detached), false when none
// shows up in time.
bool waitForRecord(const std::string& program, Words& arguments) {
    const std::string record = program + ".args";
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(ChildProgram::kDefaultTimeoutMilliseconds);
    while (!fs::exists(record)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    arguments.clear();
    const std::string text = readFile(record);
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\0', start);
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

class QvRedirectProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        _firstDataDir = TestRoot::path() + "/share1";
        _secondDataDir = TestRoot::path() + "/share2";
        fs::create_directories(_firstDataDir + "/applications");
        fs::create_directories(_secondDataDir + "/applications");
        _app = installStandIn(TestRoot::path() + "/app", "veltro-app");
        writeFile(_secondDataDir + "/applications/net.veltro.app-manager.desktop",
                  entryText(_app + " %U", false));
        _log = TestRoot::path() + "/qvredirect.log";
    }
    // Cases run in one process share its root: what a case wrote must not meet the next one.
    void TearDown() override {
        std::error_code ignored;
        for (const std::string& path :
             {_firstDataDir, _secondDataDir, TestRoot::path() + "/app", TestRoot::path() + "/legacy",
              TestRoot::path() + "/other", _log, QvRedirect::ownBundlePath(),
              TestRoot::path() + "/var/lib/Veltro/Service/qvredirect.log.config",
              std::string(getenv("XDG_DATA_HOME")) + "/applications",
              std::string(getenv("XDG_CONFIG_HOME")) + "/mimeapps.list"}) {
            fs::remove_all(path, ignored);
        }
    }

    void writeLoggingConfiguration() {
        TestRoot::writeSystemFile("/var/lib/Veltro/Service/qvredirect.log.config",
                                  "log4cpp.rootCategory=INFO, A\n"
                                  "log4cpp.appender.A=org.apache.log4cpp.FileAppender\n"
                                  "log4cpp.appender.A.fileName=" + _log + "\n"
                                  "log4cpp.appender.A.layout=org.apache.log4cpp.PatternLayout\n"
                                  "log4cpp.appender.A.layout.ConversionPattern=%m%n\n");
    }

    ProgramResult run(const Words& arguments) {
        Words command{QVREDIRECT_PROGRAM};
        command.insert(command.end(), arguments.begin(), arguments.end());
        ChildProgram::Options options;
        options.environment = {"XDG_DATA_DIRS=" + _firstDataDir + ":" + _secondDataDir,
                               "GIO_USE_VFS=local", "DBUS_SESSION_BUS_ADDRESS"};
        return RunProgram(command, options);
    }

    Words logLines() {
        Words lines;
        std::istringstream text(readFile(_log));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    bool logHas(const std::string& text) { return readFile(_log).find(text) != std::string::npos; }

    std::string _firstDataDir;
    std::string _secondDataDir;
    std::string _app;
    std::string _log;
};

TEST_F(QvRedirectProgram, ArgumentsReachTheApplicationLiterallyOneEach) {
    writeLoggingConfiguration();
    const std::string injected = TestRoot::path() + "/injected";
    const Words cases[] = {
        {},
        {"-maintenance", "x"},
        {"maintenance"},
        {"a; touch " + injected, "$(touch " + injected + ")", "`touch " + injected + "`",
         "it's \"quoted\"", "two  words", ""},
    };
    for (const Words& arguments : cases) {
        fs::remove(_app + ".args");
        fs::remove(_log);
        const ProgramResult result = run(arguments);
        EXPECT_TRUE(result.exited(0)) << result.err;
        Words received;
        ASSERT_TRUE(waitForRecord(_app, received));
        EXPECT_EQ(received, arguments);
        std::string words = _app;
        for (const std::string& argument : arguments) {
            words += " " + argument;
        }
        EXPECT_EQ(logLines(), Words{"Running system command: " + words});
    }
    EXPECT_FALSE(fs::exists(injected));
}

// Without its file the redirector logs into the user's log folder and says nothing; a file that
// is there but broken is still reported. Either way the action runs.
TEST_F(QvRedirectProgram, MissingLoggingConfigurationStillRunsTheAction) {
    const std::string defaultLog = std::string(getenv("XDG_STATE_HOME")) + "/Veltro/qvredirect.log";
    const struct {
        const char* name;
        const char* configuration;  // null: no file
        bool reported;
    } cases[] = {
        {"no file", nullptr, false},
        {"a broken file", "log4cpp.rootCategory=INFO, A\nlog4cpp.appender.A=NoSuchAppender\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(_app + ".args");
        fs::remove(defaultLog);
        if (c.configuration) {
            TestRoot::writeSystemFile("/var/lib/Veltro/Service/qvredirect.log.config",
                                      c.configuration);
        }
        const ProgramResult result = run({"x"});
        EXPECT_TRUE(result.exited(0));
        EXPECT_EQ(result.err.find("Logging configuration error: ") != std::string::npos, c.reported)
            << result.err;
        Words received;
        ASSERT_TRUE(waitForRecord(_app, received));
        EXPECT_EQ(received, Words{"x"});
        if (!c.reported) {
            EXPECT_NE(readFile(defaultLog).find("Running system command: " + _app + " x"),
                      std::string::npos)
                << readFile(defaultLog);
        }
    }
}

// The application's entry decides how it is started: its whole Exec line, quoting and field
// codes as the desktop reads them, not only its first word.
TEST_F(QvRedirectProgram, TheApplicationStartsAsItsEntrysWholeExecLineSays) {
    writeLoggingConfiguration();
    const std::string entry = _secondDataDir + "/applications/net.veltro.app-manager.desktop";
    const struct {
        std::string exec;
        Words arguments;
        Words received;
    } cases[] = {
        {"\"" + _app + "\" --new-window \"two words\" %U --last",
         {"a", "b c"},
         {"--new-window", "two words", "a", "b c", "--last"}},
        {_app + " --url=%u", {"qvapp://localhost/open"}, {"--url=qvapp://localhost/open"}},
        {_app + " --name %c", {}, {"--name", "Entry"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exec);
        writeFile(entry, entryText(c.exec, false));
        fs::remove(_app + ".args");
        const ProgramResult result = run(c.arguments);
        EXPECT_TRUE(result.exited(0)) << result.err;
        Words received;
        ASSERT_TRUE(waitForRecord(_app, received));
        EXPECT_EQ(received, c.received);
    }
}

TEST_F(QvRedirectProgram, NoApplicationEntryFails) {
    writeLoggingConfiguration();
    fs::remove(_secondDataDir + "/applications/net.veltro.app-manager.desktop");
    const ProgramResult result = run({});
    EXPECT_TRUE(result.exited(1)) << result.err;
    EXPECT_TRUE(logHas("No application is registered as net.veltro.app-manager"));
}

// A folder outside the test's root, removed when the case ends however it ends.
struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Waits until the process runs the program (its executable is the one given).
bool runsProgram(pid_t pid, const std::string& program) {
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    std::error_code error;
    for (int i = 0; i < 3000 && fs::read_symlink(exe, error) != program; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::read_symlink(exe, error) == program;
}

// One test: the legacy application is found by name among the user's processes of this root, so
// the cases that run a stand-in of it, and those that need none to run, must not overlap. One
// that runs under another root (another installation's, another test's) is not this one's.
TEST_F(QvRedirectProgram, UrlGoesToTheRunningLegacyApplicationOrOpensTheApplication) {
    writeLoggingConfiguration();
    const std::string url = "tarnby://open?product=a&note=two words;$(id)";
    char otherTemplate[] = "/tmp/tarnby-other-root-XXXXXX";
    ASSERT_NE(::mkdtemp(otherTemplate), nullptr);
    const std::string otherRoot = otherTemplate;
    const RemovedAtEnd otherRootRemoved{otherRoot};
    const std::string foreign = installStandIn(otherRoot + "/legacy", "Tarnby Application Manager");
    ChildProgram foreignRunning({foreign, "--stay"},
                                ChildProgram::Options{{"TARNBY_ROOT=" + otherRoot}, "", false, ""});
    ASSERT_TRUE(foreignRunning.start());
    ASSERT_TRUE(runsProgram(foreignRunning.pid(), foreign));

    // No legacy application of this root: the desktop application opens, without the URL.
    ProgramResult result = run({"--url", url});
    EXPECT_TRUE(result.exited(0)) << result.err;
    Words received;
    ASSERT_TRUE(waitForRecord(_app, received));
    EXPECT_EQ(received, Words{});
    EXPECT_FALSE(logHas("Forwarded"));

    // A running legacy application takes the URL as its only argument; nothing else starts.
    fs::remove(_app + ".args");
    fs::remove(_log);
    const std::string legacy =
        installStandIn(TestRoot::path() + "/legacy", "Tarnby Application Manager");
    ChildProgram running({legacy, "--stay"});
    ASSERT_TRUE(running.start());
    ASSERT_TRUE(runsProgram(running.pid(), legacy));

    result = run({"--url", url});
    EXPECT_TRUE(result.exited(0)) << result.err;
    ASSERT_TRUE(waitForRecord(legacy, received));
    EXPECT_EQ(received, Words{url});
    EXPECT_EQ(logLines(),
              Words{"Forwarded " + url + " to process " + std::to_string(running.pid())});
    EXPECT_FALSE(fs::exists(_app + ".args"));
    EXPECT_FALSE(fs::exists(foreign + ".args"));
}

struct MaintenanceCase {
    const char* name;
    bool ownBundle;
    bool foreignFirst;      // a foreign entry of the legacy identifier before the own one
    bool ownClaimsScheme;   // the own entry names the scheme
    bool otherHandler;      // another application handles the scheme
    bool ownWritten;
    bool defaultSet;
    Words log;              // expected lines; "$OWN" and "$FOREIGN" stand for the programs
    bool foreignInUserFolder = false;  // the foreign entry is the user's own file
    int exitStatus = 0;
};

void PrintTo(const MaintenanceCase& c, std::ostream* out) { *out << c.name; }

class QvRedirectMaintenance : public QvRedirectProgram,
                              public ::testing::WithParamInterface<MaintenanceCase> {};

TEST_P(QvRedirectMaintenance, KeepsTheLegacyIdentifierAndScheme) {
    const MaintenanceCase& c = GetParam();
    writeLoggingConfiguration();
    const std::string own = QvRedirect::ownProgramPath();
    const std::string foreign = TestRoot::path() + "/opt/legacy/tam";
    // The desktop ignores an entry whose program is missing.
    if (c.ownBundle) {
        installStandIn(QvRedirect::ownBundlePath(), "qvredirect");
    }
    const std::string ownEntry = entryText(own + " --url %u", c.ownClaimsScheme);
    const std::string foreignEntry = entryText(foreign, false);
    const std::string foreignFile =
        (c.foreignInUserFolder ? std::string(getenv("XDG_DATA_HOME")) : _firstDataDir) +
        "/applications/" + kLegacyEntry + ".desktop";
    const std::string ownFolder = (c.foreignFirst ? _secondDataDir : _firstDataDir) + "/applications";
    if (c.foreignFirst) {
        writeFile(foreignFile, foreignEntry);
    }
    writeFile(ownFolder + "/" + kLegacyEntry + ".desktop", ownEntry);
    if (c.ownClaimsScheme) {
        claimScheme(ownFolder, kLegacyEntry);
    }
    if (c.otherHandler) {
        claimScheme(_secondDataDir + "/applications", "other-handler");
        writeFile(_secondDataDir + "/applications/other-handler.desktop",
                  entryText(installStandIn(TestRoot::path() + "/other", "handler") + " %u", true));
    }

    const ProgramResult result = run({"-maintenance"});
    EXPECT_TRUE(result.exited(c.exitStatus)) << result.err;

    std::string dataHome;
    ASSERT_TRUE(getenv("XDG_DATA_HOME"));
    dataHome = getenv("XDG_DATA_HOME");
    const std::string written = dataHome + "/applications/" + kLegacyEntry + ".desktop";
    EXPECT_EQ(fs::exists(written) && readFile(written) != foreignEntry, c.ownWritten);
    if (c.ownWritten) {
        EXPECT_EQ(readFile(written), LinuxRedirectPlatform::ownDesktopEntry(own));
    }
    if (c.foreignFirst) {
        EXPECT_EQ(readFile(foreignFile), foreignEntry);
    }
    const std::string mimeApps = std::string(getenv("XDG_CONFIG_HOME")) + "/mimeapps.list";
    EXPECT_EQ(readFile(mimeApps).find("x-scheme-handler/tarnby=" + std::string(kLegacyEntry) +
                                      ".desktop") != std::string::npos,
              c.defaultSet)
        << readFile(mimeApps);

    Words expected;
    for (std::string line : c.log) {
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"$OWN", own},
                                          {"$FOREIGN", foreign}}) {
            const size_t at = line.find(mark);
            if (at != std::string::npos) {
                line.replace(at, mark.size(), value);
            }
        }
        expected.push_back(line);
    }
    EXPECT_EQ(logLines(), expected);
}

const char kFirst[] = "Running periodic maintenance check for qvredirect...";
const char kCheckOwn[] = "Checking bundle-id ownership for: $OWN";
const char kCheckForeign[] = "Checking bundle-id ownership for: $FOREIGN";
const char kRevokeForeign[] = "Revoking bundle-id assignment to $FOREIGN";
const char kReassign[] = "Reassigning ownership of tarnby:// to qvredirect";

const MaintenanceCase kMaintenanceCases[] = {
    {"OwnEntryOnly", true, false, true, false, false, false, {kFirst, kCheckOwn}},
    // The entry written into the user's folder is in no MIME cache, so it becomes the default.
    {"ForeignEntryFirst", true, true, true, false, true, true,
     {kFirst, kCheckForeign, kRevokeForeign, kCheckOwn, kReassign}},
    {"NoHandler", true, false, false, false, false, true,
     {kFirst, kCheckOwn, kReassign}},
    {"AHandler", true, false, false, true, false, false, {kFirst, kCheckOwn}},
    {"OwnFolderMissing", false, true, false, false, false, false, {kFirst}},
    // Shadowing a foreign entry in the user's own folder would overwrite it: refused, and the
    // scheme is not pointed at the identifier the foreign entry still wins.
    {"ForeignEntryInUserFolder", true, true, true, false, false, false,
     {kFirst, kCheckForeign, kRevokeForeign, "Could not revoke bundle-id assignment to $FOREIGN",
      kCheckOwn, "Could not make qvredirect the handler of tarnby://"},
     true, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, QvRedirectMaintenance, ::testing::ValuesIn(kMaintenanceCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The entry the package installs is the one the redirector writes for itself.
TEST(QvRedirectDesktopEntry, ShippedEntryMatchesTheWrittenOne) {
    EXPECT_EQ(readFile(QVREDIRECT_SOURCE_DIR "/data/com.tarnby.application-manager.desktop"),
              LinuxRedirectPlatform::ownDesktopEntry(
                  "/var/lib/Veltro/Tools/qvredirect.app/qvredirect"));
}
