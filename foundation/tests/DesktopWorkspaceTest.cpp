/*
 * Exercises DesktopWorkspace against real processes and a real desktop configuration: opening
 * addresses and files, revealing, trashing and launching programs. The fixture registers a shell
 * script as default handler, and the tests of opening learn what was handed over by polling the
 * log which that script appends to. The launch tests write small scripts into the test folder
 * instead and judge them by exit status, output, elapsed time or a marker file. XDG_DATA_HOME and
 * XDG_CONFIG_HOME must be set before SetUp runs, because the handler is installed through them.
 */
#include "foundation/DesktopWorkspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/TestRoot.h"

namespace {
namespace desktop_workspace_test {

namespace fs = std::filesystem;
using ZT::DesktopWorkspace;

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// The execute bits matter as much as the text: ProgramsThatCannotStartFail uses writeFile alone to
// get a file that cannot be launched.
void writeScript(const fs::path& file, const std::string& body) {
    writeFile(file, "#!/bin/sh\n" + body);
    chmod(file.c_str(), 0755);
}

// A file that does not exist yet reads as an empty string, so eventuallyHolds can poll a log
// before the handler has created it.
std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits until the file holds the text; the handlers run detached.
bool eventuallyHolds(const fs::path& file, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (readFile(file).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        usleep(20 * 1000);
    }
    return true;
}

// Installs a handler application in the test's own XDG folders and makes it the default for
// https addresses, text files and folders; it writes each address it gets to a log.
class DesktopWorkspaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        _folder = ZT::test::TestRoot::makeFolder("workspace");
        _log = _folder / "handler.log";
        const fs::path handler = _folder / "handler.sh";
        // The script writes one line per argument and appends, so a later opening in the same test
        // adds to the log instead of replacing earlier lines.
        writeScript(handler, "printf '%s\\n' \"$@\" >> '" + _log.string() + "'\n");
        const fs::path data = std::getenv("XDG_DATA_HOME");
        const fs::path config = std::getenv("XDG_CONFIG_HOME");
        const std::string types =
            "x-scheme-handler/https;text/plain;application/octet-stream;inode/directory;";
        writeFile(data / "applications/zt-test-handler.desktop",
                  "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + handler.string() +
                      " %u\nMimeType=" + types + "\nNoDisplay=true\n");
        std::string defaults = "[Default Applications]\n";
        std::stringstream list(types);
        std::string type;
        // Turns each listed type into a line such as "text/plain=zt-test-handler.desktop". The
        // closing semicolon of the list yields no empty fifth entry, because getline fails when
        // nothing is left to read.
        while (std::getline(list, type, ';')) {
            defaults += type + "=zt-test-handler.desktop\n";
        }
        writeFile(config / "mimeapps.list", defaults);
        // No desktop session here: revealing falls back to opening the folder.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    fs::path _folder;
    fs::path _log;
};

TEST_F(DesktopWorkspaceTest, OpensAddressesWithTheirDefaultHandler) {
    EXPECT_TRUE(DesktopWorkspace::OpenUri("https://example.test/page?q=1"));
    // The newline in the searched text proves that the logged argument ends exactly there, with
    // nothing added after the query.
    EXPECT_TRUE(eventuallyHolds(_log, "https://example.test/page?q=1\n"));
}

TEST_F(DesktopWorkspaceTest, RefusesTextThatIsNoAddressOrHasNoHandler) {
    // Covers the empty text, plain words, a space inside the host, a trailing newline, a path
    // without a scheme, and a well-formed address whose scheme has no handler registered by the
    // fixture.
    for (const char* text : {"", "not an address", "https://exa mple.test/",
                             "https://example.test/\n", "/just/a/path", "zt-no-handler:thing"}) {
        EXPECT_FALSE(DesktopWorkspace::OpenUri(text)) << text;
    }
}

TEST_F(DesktopWorkspaceTest, OpensFilesAndRevealsThemThroughTheirFolder) {
    const fs::path file = _folder / "notes.txt";
    writeFile(file, "some text\n");
    EXPECT_TRUE(DesktopWorkspace::OpenFile(file.string()));
    // GIO hands a local file over as its path or as its file address.
    EXPECT_TRUE(eventuallyHolds(_log, file.string() + "\n"));
    EXPECT_TRUE(DesktopWorkspace::RevealFile(file.string()));
    // The line logged for notes.txt cannot satisfy this by accident: there the folder is followed
    // by "/notes.txt", not by a newline.
    EXPECT_TRUE(eventuallyHolds(_log, _folder.string() + "\n"));
    EXPECT_FALSE(DesktopWorkspace::OpenFile((_folder / "missing.txt").string()));
    EXPECT_FALSE(DesktopWorkspace::RevealFile((_folder / "missing.txt").string()));
}

TEST_F(DesktopWorkspaceTest, TrashesIntoTheUsersTrash) {
    const fs::path file = _folder / "unwanted.txt";
    writeFile(file, "bye\n");
    ASSERT_TRUE(DesktopWorkspace::Trash(file.string()));
    EXPECT_FALSE(fs::exists(file));
    // The desktop trash keeps the file itself under "files" and a record of the same name plus
    // ".trashinfo" under "info"; both must be there for a file manager to restore it.
    const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
    EXPECT_TRUE(fs::exists(trash / "files/unwanted.txt"));
    EXPECT_TRUE(fs::exists(trash / "info/unwanted.txt.trashinfo"));
    // The file has already gone to the trash, so a second attempt has nothing to move and must
    // report failure.
    EXPECT_FALSE(DesktopWorkspace::Trash(file.string()));
    EXPECT_FALSE(DesktopWorkspace::Trash(""));
}

TEST_F(DesktopWorkspaceTest, LaunchAndWaitReportsTheRealExitStatus) {
    struct Case {
        const char* body;
        int status;
    };
    // The last script kills its own shell with SIGTERM, signal 15, so the expected status is the
    // signal base plus 15 rather than an ordinary exit code.
    const Case cases[] = {
        {"exit 0\n", 0},
        {"exit 7\n", 7},
        {"exit 255\n", 255},
        {"kill -TERM $$\n", DesktopWorkspace::kSignalExitBase + 15},
    };
    for (const auto& c : cases) {
        const fs::path script = _folder / "app.sh";
        writeScript(script, c.body);
        // Starting from -1 in each round keeps a status left by the previous case from passing for
        // a fresh one.
        int status = -1;
        ASSERT_TRUE(DesktopWorkspace::Launch(script.string(), {}, true, &status)) << c.body;
        EXPECT_EQ(c.status, status) << c.body;
    }
}

TEST_F(DesktopWorkspaceTest, EveryArgumentKeepsItsPlace) {
    const fs::path script = _folder / "args.sh";
    const fs::path out = _folder / "args.out";
    writeScript(script, "{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; } > '" +
                            out.string() + "'\n");
    int status = -1;
    ASSERT_TRUE(
        DesktopWorkspace::Launch(script.string(), {"", "two words", "", "$HOME;*"}, true, &status));
    EXPECT_EQ(0, status);
    // The first line is the argument count, and the brackets make empty arguments visible.
    // "$HOME;*" arriving unchanged shows that no shell expanded or split the arguments on the way.
    EXPECT_EQ("4\n[]\n[two words]\n[]\n[$HOME;*]\n", readFile(out));
}

TEST_F(DesktopWorkspaceTest, WaitingLastsUntilTheProgramEnds) {
    const fs::path script = _folder / "slow.sh";
    writeScript(script, "sleep 0.3\nexit 3\n");
    const auto begin = std::chrono::steady_clock::now();
    int status = -1;
    ASSERT_TRUE(DesktopWorkspace::Launch(script.string(), {}, true, &status));
    // The clock starts before the launch and the script sleeps for 0.3 seconds, so an earlier
    // return would mean that Launch did not wait.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
    EXPECT_EQ(3, status);
}

TEST_F(DesktopWorkspaceTest, LaunchWithoutWaitingLeavesTheStatusAlone) {
    const fs::path script = _folder / "marker.sh";
    const fs::path marker = _folder / "ran";
    writeScript(script, "touch '" + marker.string() + "'\nexit 5\n");
    int status = -1;
    ASSERT_TRUE(DesktopWorkspace::Launch(script.string(), {}, false, &status));
    // The script ends with 5, yet the caller's -1 must stay: without waiting there is no exit
    // status to report.
    EXPECT_EQ(-1, status);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < end) {
        usleep(20 * 1000);
    }
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(DesktopWorkspaceTest, ProgramsThatCannotStartFail) {
    const fs::path notExecutable = _folder / "plain.txt";
    writeFile(notExecutable, "echo hi\n");
    int status = -1;
    // An empty name, a missing file, a file without execute bits and a folder must all fail at the
    // launch itself, and the status checked after the loop must still be -1.
    for (const std::string& program : {std::string(), (_folder / "missing").string(),
                                       notExecutable.string(), _folder.string()}) {
        EXPECT_FALSE(DesktopWorkspace::Launch(program, {}, true, &status)) << program;
    }
    EXPECT_EQ(-1, status);
}

}  // namespace desktop_workspace_test
}  // namespace
