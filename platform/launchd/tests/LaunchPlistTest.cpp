/*
 * Covers how a launch property list becomes a LaunchJob: the keys read, the defaults, the input
 * refused and the file checks made before reading. Most tests build XML text in memory and hand it
 * to Parse; the last one writes a real file, because ReadFile also judges the file's type and
 * permissions.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/launchd/LaunchJob.h"
#include "testing/TestRoot.h"

using ZT::LaunchJob;
using ZT::LaunchPlist;

namespace {

std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
           "</dict></plist>";
}

// The smallest list most tests need: a label and an absolute program path. Tests append further
// keys to it, so it must stay valid alone.
const char* const kProgram =
    "<key>Label</key><string>com.example.job</string>"
    "<key>ProgramArguments</key><array><string>/bin/job</string><string>--x</string></array>";

// The list ends with an unknown key holding an array, which must be skipped without failing the
// parse.
TEST(LaunchPlist, ReadsEveryKeyItKnows) {
    LaunchJob job;
    std::string error;
    ASSERT_TRUE(LaunchPlist::Parse(
        plist(std::string(kProgram) +
              "<key>RunAtLoad</key><true/><key>KeepAlive</key><true/>"
              "<key>Disabled</key><true/><key>ThrottleInterval</key><integer>2</integer>"
              "<key>MachServices</key><dict><key>com.example.job-xpc</key><true/></dict>"
              "<key>EnvironmentVariables</key><dict><key>A</key><string>b c</string></dict>"
              "<key>StandardOutPath</key><string>/tmp/out</string>"
              "<key>StandardErrorPath</key><string>/tmp/err</string>"
              "<key>Unknown</key><array><integer>1</integer></array>"),
        job, error))
        << error;
    EXPECT_EQ(job.label, "com.example.job");
    EXPECT_EQ(job.programArguments, (std::vector<std::string>{"/bin/job", "--x"}));
    EXPECT_TRUE(job.runAtLoad);
    EXPECT_TRUE(job.keepAlive);
    EXPECT_TRUE(job.disabled);
    EXPECT_EQ(job.throttleSeconds, 2);
    EXPECT_EQ(job.machServices, (std::vector<std::string>{"com.example.job-xpc"}));
    EXPECT_EQ(job.environment.at("A"), "b c");
    EXPECT_EQ(job.standardOutPath, "/tmp/out");
    EXPECT_EQ(job.standardErrorPath, "/tmp/err");
}

TEST(LaunchPlist, DefaultsAndKeepAliveConditions) {
    LaunchJob job;
    std::string error;
    ASSERT_TRUE(LaunchPlist::Parse(plist(kProgram), job, error));
    EXPECT_FALSE(job.runAtLoad);
    EXPECT_FALSE(job.keepAlive);
    // Without a ThrottleInterval key the job gets 10 seconds, and without KeepAlive even a clean
    // exit brings no restart.
    EXPECT_EQ(job.throttleSeconds, 10);
    EXPECT_FALSE(job.restartsAfter(0));

    ASSERT_TRUE(LaunchPlist::Parse(
        plist(std::string(kProgram) +
              "<key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>"),
        job, error));
    EXPECT_TRUE(job.keepAlive);
    // restartsAfter takes a raw wait status, not an exit code: exit code 1 sits in the second
    // byte, so it is 1 << 8 = 256, while a bare signal number means death by that signal.
    // SuccessfulExit false restarts after everything here but exit 0.
    EXPECT_FALSE(job.restartsAfter(0));       // exited 0
    EXPECT_TRUE(job.restartsAfter(1 << 8));   // exited 1
    EXPECT_TRUE(job.restartsAfter(SIGTERM));  // killed by a signal

    ASSERT_TRUE(LaunchPlist::Parse(
        plist("<key>Label</key><string>a</string><key>Program</key><string>/bin/p</string>"), job,
        error));
    // Program alone becomes the single argument. The job still held "/bin/job" and "--x" from the
    // parse before, so this also shows that old arguments are replaced, not appended to.
    EXPECT_EQ(job.programArguments, (std::vector<std::string>{"/bin/p"}));
}

struct BadCase {
    const char* name;
    std::string text;
};

TEST(LaunchPlist, RefusesWhatItCannotRunSafely) {
    const std::string label = "<key>Label</key><string>a</string>";
    const std::string args = "<key>ProgramArguments</key><array><string>/bin/x</string></array>";
    // The first two texts are broken as documents. Each later one has a single defect in an
    // otherwise valid list, so a refusal can be put down to that defect; keep it so when adding
    // cases.
    const BadCase cases[] = {
        {"not xml", "<plist><dict>"},
        {"no plist", "<dict></dict>"},
        {"no label", plist(args)},
        {"label with a slash", plist("<key>Label</key><string>../x</string>" + args)},
        {"label starting with a dot", plist("<key>Label</key><string>.x</string>" + args)},
        {"no program", plist(label)},
        {"relative program",
         plist(label + "<key>ProgramArguments</key><array><string>x</string></array>")},
        {"argument not a string",
         plist(label + "<key>ProgramArguments</key><array><integer>1</integer></array>")},
        {"bool as string", plist(label + args + "<key>RunAtLoad</key><string>yes</string>")},
        {"negative throttle",
         plist(label + args + "<key>ThrottleInterval</key><integer>-1</integer>")},
        {"throttle not a number",
         plist(label + args + "<key>ThrottleInterval</key><integer>1x</integer>")},
        {"unsafe service name",
         plist(label + args + "<key>MachServices</key><dict><key>a/b</key><true/></dict>")},
        {"variable name with =",
         plist(label + args +
               "<key>EnvironmentVariables</key><dict><key>A=B</key><string>c</string></dict>")},
        {"dangling key", plist(label + args + "<key>RunAtLoad</key>")},
    };
    for (const BadCase& c : cases) {
        // Fresh for each case, so a message found afterwards must come from this very parse.
        LaunchJob job;
        std::string error;
        EXPECT_FALSE(LaunchPlist::Parse(c.text, job, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(LaunchPlist, ReadsOnlyFilesNobodyElseCanChange) {
    const std::string folder = ZT::test::TestRoot::makeFolder("plists");
    const std::string path = folder + "/job.plist";
    std::ofstream(path) << plist(kProgram);
    LaunchJob job;
    std::string error;
    // The mode is set explicitly because the one the file was created with depends on the umask.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_TRUE(LaunchPlist::ReadFile(path, job, error)) << error;

    // Each mode adds one write bit to the accepted 0644: 0664 for the group, 0646 for others.
    // Either alone is enough for a refusal.
    for (mode_t mode : {0664, 0646}) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_FALSE(LaunchPlist::ReadFile(path, job, error));
        EXPECT_NE(error.find("writable"), std::string::npos) << error;
    }
    // Back to the accepted mode, so that the refusal below is due to the symbolic link and not to
    // the permissions of its target.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const std::string link = folder + "/link.plist";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    EXPECT_FALSE(LaunchPlist::ReadFile(link, job, error));
    EXPECT_FALSE(LaunchPlist::ReadFile(folder, job, error));
    EXPECT_FALSE(LaunchPlist::ReadFile(folder + "/missing.plist", job, error));
}

}  // namespace
