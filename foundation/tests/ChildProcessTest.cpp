/*
 * Runs small shell scripts through LaunchProcess, LaunchProcessAsync and ChildProcess to pin down
 * what each returns, what becomes of the output and whether a child is left behind. A script that
 * has to be found again writes its process id or a marker to a file in the test folder, and the
 * test reads it back with readPid or readFile. processGone then tells through /proc whether the
 * process was reaped, and eventually polls for what may happen after a call has returned.
 */
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/ChildProcess.h"
#include "testing/TestRoot.h"

namespace {
namespace child_process_test {

using ZT::test::TestRoot;

// Puts a shell script into the bin folder and returns its path; a name used before overwrites the
// earlier script. A mode without execute bits, such as 0644, gives a file that cannot be started.
std::string writeScript(const std::string& name, const std::string& body, mode_t mode = 0755) {
    const std::string path = TestRoot::makeFolder("bin") + "/" + name;
    // The temporary stream closes the file at the end of this statement. Linux refuses to execute
    // a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), mode);
    return path;
}

// A missing file reads as an empty string, just like an empty one, so callers can poll for "not
// empty".
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for a condition that the system reaches on its own; the limit only stops a broken test.
bool eventually(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, for a condition that came true during the final sleep.
    return condition();
}

// Waits until the script has written its id, as the file may exist before it has content. Returns
// 0 if nothing arrives within the limit, which is why callers check for a positive id.
pid_t readPid(const std::string& file) {
    pid_t pid = 0;
    eventually([&] { return !readFile(file).empty(); });
    std::istringstream(readFile(file)) >> pid;
    return pid;
}

// A zombie still has a /proc entry; a reaped process has none.
bool processGone(pid_t pid) {
    struct stat st;
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0;
}

// The label also serves as script name and test name, so it may hold only letters, digits and
// underscores.
struct LaunchCase {
    const char* label;
    const char* body;
    std::vector<std::string> arguments;
    int expectedResult;
    const char* expectedOutput;  // the output string afterwards (starts as "untouched")
};

class LaunchProcessTable : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchProcessTable, ResultAndOutput) {
    const LaunchCase& c = GetParam();
    const std::string script = writeScript(c.label, c.body);
    std::string output = "untouched";
    EXPECT_EQ(c.expectedResult, ZT::LaunchProcess(script, c.arguments, output));
    EXPECT_EQ(c.expectedOutput, output);
}

// Success here takes text on standard output, nothing on standard error and exit status 0. The
// failing rows leave the string untouched except notutf8: its bytes 0xFF and 0xFE (octal 377 and
// 376) give -1 and an emptied string.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchProcessTable,
    ::testing::Values(LaunchCase{"prints", "echo hello", {}, 0, "hello\n"},
                      LaunchCase{"silent", "exit 0", {}, -1, "untouched"},
                      LaunchCase{"stderr", "echo out; echo warning >&2", {}, -1, "untouched"},
                      // Output followed by a failing exit status is a failure, not a result.
                      LaunchCase{"fails", "echo partial; exit 3", {}, -1, "untouched"},
                      LaunchCase{"killed", "echo partial; kill -9 $$", {}, -1, "untouched"},
                      // Arguments reach the program verbatim: no shell sees them.
                      LaunchCase{"args",
                                 "printf '[%s]' \"$@\"",
                                 {"a b", "", "$(echo injected)", ";ls", "*"},
                                 0,
                                 "[a b][][$(echo injected)][;ls][*]"},
                      LaunchCase{"notutf8", "printf 'ok\\377\\376'", {}, -1, ""}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) { return info.param.label; });

TEST(LaunchProcess, MissingOrNonExecutableProgramFailsWithoutStarting) {
    std::string output = "untouched";
    EXPECT_EQ(-1, ZT::LaunchProcess(TestRoot::path() + "/no/such/tool", {}, output));
    // The script would create this file if it ran, so its absence at the end proves that nothing
    // was started.
    const std::string marker = TestRoot::path() + "/ran";
    const std::string notExecutable = writeScript("plain", "touch " + marker, 0644);
    EXPECT_EQ(-1, ZT::LaunchProcess(notExecutable, {}, output));
    EXPECT_EQ("untouched", output);
    struct stat st;
    EXPECT_NE(0, ::stat(marker.c_str(), &st));
}

TEST(LaunchProcess, OutputLargerThanAPipeArrivesWhole) {
    // 1 MiB is more than a Linux pipe holds by default (64 KiB), so the child blocks unless its
    // output is read while it runs. The size expected below adds the 4 bytes of "end" and its line
    // feed.
    const std::string script =
        writeScript("big", "head -c 1048576 /dev/zero | tr '\\000' 'a'; echo end");
    std::string output;
    ASSERT_EQ(0, ZT::LaunchProcess(script, {}, output));
    EXPECT_EQ(1048576u + 4u, output.size());
    EXPECT_EQ("end\n", output.substr(output.size() - 4));
}

TEST(LaunchProcess, ChildFillingStandardErrorIsStoppedAndReaped) {
    const std::string pidFile = TestRoot::path() + "/noisy.pid";
    // The id is written first, since the child may be stopped at any point after it starts filling
    // standard error. The exec keeps that id valid for the sleep as well.
    const std::string script =
        writeScript("noisy", "echo $$ > " + pidFile +
                                 "; head -c 1048576 /dev/zero >&2; echo out; exec sleep 60");
    std::string output;
    EXPECT_EQ(-1, ZT::LaunchProcess(script, {}, output));
    const pid_t pid = readPid(pidFile);
    ASSERT_GT(pid, 0);
    // Checked at once, not through eventually: the child must already be reaped when LaunchProcess
    // returns.
    EXPECT_TRUE(processGone(pid)) << "child left running or as a zombie";
}

TEST(LaunchProcess, ChildIgnoringTerminationIsKilled) {
    const std::string pidFile = TestRoot::path() + "/stubborn.pid";
    // TERM is ignored before anything is written to standard error, so a stop request cannot come
    // too early. The loop uses only shell built-ins, which leaves SIGKILL as the way to end it.
    const std::string script = writeScript(
        "stubborn", "trap '' TERM; echo $$ > " + pidFile + "; echo oops >&2; while :; do :; done");
    std::string output;
    EXPECT_EQ(-1, ZT::LaunchProcess(script, {}, output));
    EXPECT_TRUE(processGone(readPid(pidFile)));
}

TEST(LaunchProcess, DescendantHoldingTheOutputOpenDoesNotHoldTheCaller) {
    const std::string pidFile = TestRoot::path() + "/background.pid";
    // The background sleep inherits standard output, so the pipe stays open after the script has
    // exited. Waiting for end of file would hold the caller for 60 seconds.
    const std::string script =
        writeScript("spawner", "sleep 60 & echo $! > " + pidFile + "; echo started; exit 0");
    std::string output;
    EXPECT_EQ(0, ZT::LaunchProcess(script, {}, output));
    EXPECT_EQ("started\n", output);
    const pid_t background = readPid(pidFile);
    // Must stop the test on 0: kill with process id 0 would signal the test's own process group.
    ASSERT_GT(background, 0);
    ::kill(background, SIGKILL);
}

TEST(LaunchProcessAsync, StartsAndReturnsAtOnceWithOutputSilencedOnRequest) {
    struct Case {
        ZT::ChildOutput output;
        bool expectNullDevice;
    };
    for (const Case c :
         {Case{ZT::ChildOutput::kSilenced, true}, Case{ZT::ChildOutput::kInherited, false}}) {
        const std::string marker =
            TestRoot::path() + "/stdout-" + std::to_string(c.expectNullDevice) + ".txt";
        // The script looks up where its own standard output leads; $$ still names the script's
        // shell inside the substitution, where output is a pipe. Renaming the finished .part file
        // makes the marker appear whole or not at all.
        const std::string script =
            writeScript("async", "target=$(readlink /proc/$$/fd/1); echo \"$target\" > " + marker +
                                     ".part; mv " + marker + ".part " + marker);
        ASSERT_EQ(0, ZT::LaunchProcessAsync(script, {}, c.output));
        ASSERT_TRUE(eventually([&] { return !readFile(marker).empty(); }));
        EXPECT_EQ(c.expectNullDevice, readFile(marker) == "/dev/null\n") << readFile(marker);
    }
    EXPECT_EQ(-1, ZT::LaunchProcessAsync(TestRoot::path() + "/missing", {}, true));
}

TEST(LaunchProcessAsync, EndedChildLeavesNoZombie) {
    const std::string pidFile = TestRoot::path() + "/short.pid";
    const std::string script = writeScript("short", "echo $$ > " + pidFile);
    ASSERT_EQ(0, ZT::LaunchProcessAsync(script, {}, true));
    const pid_t pid = readPid(pidFile);
    ASSERT_GT(pid, 0);
    // Nothing here waits for the child, so it has to be reaped in the background, some time after
    // the call has returned.
    EXPECT_TRUE(eventually([&] { return processGone(pid); }));
}

TEST(ChildProcess, LaunchOnceRunUntilStoppedThenReportEnded) {
    // With exec the sleep takes over the shell's process id, so the SIGTERM below reaches the
    // sleep itself.
    ZT::ChildProcess child(writeScript("sleeper", "exec sleep 60"));
    EXPECT_EQ(0, child.getProcessId());
    EXPECT_FALSE(child.getIsRunning());

    ASSERT_EQ(0, child.launch({}));
    const pid_t pid = child.getProcessId();
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(child.getIsRunning());
    EXPECT_EQ(-1, child.launch({})) << "a second launch must start nothing";
    EXPECT_EQ(pid, child.getProcessId());

    ::kill(pid, SIGTERM);
    EXPECT_TRUE(eventually([&] { return !child.getIsRunning(); }));
    // No polling here: once getIsRunning() says false, the process must already have been reaped.
    EXPECT_TRUE(processGone(pid));
    EXPECT_EQ(-1, child.launch({})) << "the task of a successful launch stays";
}

TEST(ChildProcess, FailedLaunchMayBeRetried) {
    // The path that writeScript("later", ...) fills further down. The same object first fails on
    // the missing file and then launches it.
    const std::string path = TestRoot::path() + "/bin/later";
    ZT::ChildProcess child(path);
    EXPECT_EQ(-1, child.launch({}));
    EXPECT_EQ(0, child.getProcessId());
    writeScript("later", "exit 0");
    EXPECT_EQ(0, child.launch({}));
    EXPECT_GT(child.getProcessId(), 0);
}

TEST(ChildProcess, OutlivesItsObjectAndIsReapedWhenItEnds) {
    const std::string script = writeScript("survivor", "exec sleep 60");
    pid_t pid = 0;
    {
        ZT::ChildProcess child(script);
        ASSERT_EQ(0, child.launch({"ignored"}));
        pid = child.getProcessId();
    }
    // Signal 0 delivers nothing; it only asks whether the process exists.
    EXPECT_EQ(0, ::kill(pid, 0)) << "destroying the object must not stop the program";
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(eventually([&] { return processGone(pid); }));
}

}  // namespace child_process_test
}  // namespace
