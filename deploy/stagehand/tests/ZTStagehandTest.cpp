/*
 * Drives the privileged helper through its client and checks the replies, the progress message and
 * what is left on disk. One group builds a ZTStagehand inside the test process, with scripted
 * deploy commands, a recording uninstaller and a shell script in the place of qv1. The peer cases
 * put the real authorizer in front of the same set-up and connect from forked children that have
 * changed user. The last group runs the built helper program, directly or through the launch
 * layer, and watches its socket, exit code and log. The helpers listen under one service name, so
 * each has to be gone before the next can start.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "deploy/CLIBase.h"
#include "deploy/DeployRollback.h"
#include "deploy/protocol/StagehandClient.h"
#include "deploy/stagehand/PeerAuthorizer.h"
#include "deploy/stagehand/ProgramRunner.h"
#include "deploy/stagehand/ZTStagehand.h"
#include "foundation/PlatformLocations.h"
#include "model/FileUtils.h"
#include "model/PropertyList.h"
#include "platform/launchd/LaunchJob.h"
#include "platform/launchd/Launchd.h"
#include "platform/privileged/PrivilegedHelper.h"
#include "platform/xpc/Dictionary.h"
#include "platform/xpc/ServicePath.h"
#include "testing/Eventually.h"
#include "testing/Log4CppCapture.h"
#include "testing/ScriptedDeployCommands.h"
#include "testing/ServiceProcess.h"
#include "testing/TestRoot.h"

using ZT::StagehandClient;
using ZT::ZTStagehand;
using ZT::test::ScriptedDeployCommands;
using ZT::test::TestRoot;

namespace fs = std::filesystem;

namespace {

// The answer to a poll before a deploy has reported anything. It is compared as a whole string, so
// key order and blanks count too.
constexpr const char* kInitialProgress =
    R"({"progressText" : "", "progressPercent" : 0, "error" : 0})";
// Used as a plain number for both the user and the group, so no account lookup is needed.
constexpr uid_t kNobody = 65534;

// A file that is missing reads as an empty string, which lets a caller poll a log that has not
// been created yet.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// A missing file and an empty one both give no lines. Where a test must know that qv1 did not
// start, it checks for the file with access() instead.
std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The stream is a temporary that closes at the end of its statement. That matters because a file
// still open for writing may not be executed. The mode is set afterwards, so the umask has no say
// in it.
void writeExecutable(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

// Folds the three outcomes into one string, so that a single comparison shows which one came: no
// reply, a reply without a message, or the JSON itself.
std::string progress(StagehandClient& client) {
    std::string json;
    bool hasProgress = false;
    if (!client.getProgressMessage(json, hasProgress)) {
        return "<no reply>";
    }
    return hasProgress ? json : "<nil>";
}

// -12345 stands for a failed exchange. No test expects it, so a lost reply cannot pass for an
// answer of the helper's such as -1 or 400.
int run(StagehandClient& client, const std::string& command) {
    int result = -12345;
    return client.runCommand(command, result) ? result : -12345;
}

// Records what the helper gave the uninstaller.
struct UninstallerLog {
    // Held around both pushes in Run(), so entry i of one list and entry i of the other belong to
    // the same call.
    std::mutex mutex;
    std::vector<std::string> identifiers;
    std::vector<ZT::SocketPeer> callers;
};

// The helper gets its uninstaller from a factory and owns what it gets, so the records go to a
// shared log that the fixture can still read when the uninstaller is gone.
class FakeUninstaller : public ZT::CLIBase {
  public:
    explicit FakeUninstaller(std::shared_ptr<UninstallerLog> log) : _log(std::move(log)) {}
    // Replaces the base class's answer instead of adding to it, so a line's other keys, "log"
    // among them, are not kept here.
    bool IsSupportedArg(const std::string& key) const override {
        return key == "command" || key == "identifier" || key == "version" || key == "taskId";
    }
    int Run() override {
        std::lock_guard<std::mutex> lock(_log->mutex);
        _log->identifiers.push_back(GetArgValue("identifier"));
        _log->callers.push_back(GetCaller());
        // 800 differs from the helper's own answers of -1 and 400, so seeing it in the reply shows
        // that the uninstaller's result is passed on unchanged.
        return GetArgValue("identifier") == "fail" ? 800 : 0;
    }

  private:
    std::shared_ptr<UninstallerLog> _log;
};

// The helper in this process with a scripted deploy table, a fake uninstaller and a stand-in
// "qv1" that writes its arguments, one a line, beside itself.
class StagehandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        _qv1 = TestRoot::makeFolder("tools") + "/qv1";
        // The script empties args.txt before writing, so a run without arguments still leaves a
        // file behind. It finds its files through $0 and exits with the number in exit-code, or
        // with 0 when that file is absent.
        writeExecutable(_qv1,
                        "#!/bin/sh\n"
                        "out=\"$(dirname \"$0\")/args.txt\"\n"
                        ": > \"$out\"\n"
                        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out\"; done\n"
                        "exit $(cat \"$(dirname \"$0\")/exit-code\" 2>/dev/null || echo 0)\n");
        ZTStagehand::Options options;
        // These factories refer back to the fixture, so the helper must be destroyed before the
        // script and the log are. TearDown() sees to that.
        options.commands = [this] { return _script.commands(); };
        options.uninstaller = [this] { return std::make_unique<FakeUninstaller>(_uninstalls); };
        options.qv1Path = _qv1;
        // The last moment at which a derived fixture can change the options, since Create() takes
        // them over on the next line.
        configure(options);
        _stagehand = ZTStagehand::Create(std::move(options));
        ASSERT_TRUE(_stagehand);
    }
    void TearDown() override {
        // A deploy still held by the script is let go first, as the helper's destruction could
        // otherwise wait for it. When SetUp() stopped early there is no helper, and resetting the
        // empty pointer does nothing.
        _script.release();
        _stagehand.reset();
    }
    virtual void configure(ZTStagehand::Options&) {}

    std::string qv1Output() { return fs::path(_qv1).parent_path() / "args.txt"; }

    std::string _qv1;
    ScriptedDeployCommands _script;
    std::shared_ptr<UninstallerLog> _uninstalls = std::make_shared<UninstallerLog>();
    std::unique_ptr<ZTStagehand> _stagehand;
};

TEST_F(StagehandTest, EmptyCommandsFirstPollAndEarlyCancel) {
    StagehandClient client;
    ZT::test::Log4CppCapture capture(ZTStagehand::kLogCategory);
    EXPECT_EQ(progress(client), kInitialProgress);
    // There is no deploy to cancel yet. The request must leave the progress message as it was,
    // which the second poll below confirms.
    client.cancelCommand();
    EXPECT_EQ(run(client, ""), 400);
    EXPECT_EQ(progress(client), kInitialProgress);
    EXPECT_EQ(capture.countAt(log4cpp::Priority::ERROR, "self.deployCLI was nil"), 1u);
    EXPECT_EQ(capture.countAt(log4cpp::Priority::ERROR,
                              "net.veltro.stagehand received empty command, returning 400"),
              1u);
    // A message without a command is nil.
    ZT::xpc::Dictionary request;
    request.setString("op", "runCommand");
    // Called on the object itself because run() takes a std::string, which cannot be null. The log
    // counts above are taken before this call, so they cover the empty line alone.
    EXPECT_EQ(_stagehand->runCommand(nullptr, ZT::SocketPeer()), 400);
    EXPECT_EQ(_script.runs(), 0);
}

// The parameters are split into words much as a shell would split them, but nothing is expanded:
// double quotes group "two words" into one argument and disappear, while $(, backquotes and >
// arrive as ordinary characters. When the single quote is never closed, no parameters are passed
// on.
TEST_F(StagehandTest, Qv1RunsWithExactlyTheWordsGiven) {
    struct Case {
        const char* name;
        std::string command;
        int exitCode;
        // The raw wait status and not the exit code, which sits one byte higher: exit 1 comes back
        // as 1 * 256 = 256.
        int reply;
        std::vector<std::string> words;
    } cases[] = {
        {"repair",
         "command=runqv1 qv1params='service repair --force'",
         0,
         0,
         {"service", "repair", "--force"}},
        {"shell text arrives literally",
         R"(command=runqv1 qv1params='a;b $(touch /tmp/pwned) "two words" `id` > out')",
         0,
         0,
         {"a;b", "$(touch", "/tmp/pwned)", "two words", "`id`", ">", "out"}},
        {"exit 1", "command=runqv1 qv1params='user logout'", 1, 256, {"user", "logout"}},
        {"no parameters", "command=runqv1", 0, 0, {}},
        {"no closing quote", "command=runqv1 qv1params='service stop", 0, 0, {}},
        {"qv1 wins over uninstall", "command=uninstall command=runqv1 qv1params='x'", 0, 0, {"x"}},
    };
    StagehandClient client;
    for (const auto& c : cases) {
        // Rewritten for each case so that an earlier exit code does not carry over. The argument
        // file is removed next for the same reason, or the words of the last case could be read as
        // those of this one.
        std::ofstream(fs::path(_qv1).parent_path() / "exit-code") << c.exitCode;
        ::unlink(qv1Output().c_str());
        EXPECT_EQ(run(client, c.command), c.reply) << c.name;
        EXPECT_EQ(readLines(qv1Output()), c.words) << c.name;
    }
    // The file would exist if a shell had run the $(touch ...) in the second case.
    EXPECT_NE(::access("/tmp/pwned", F_OK), 0);
    // One of the lines also says command=uninstall. With runqv1 on the same line the uninstaller
    // is not asked at all.
    EXPECT_EQ(_uninstalls->identifiers.size(), 0u);

    // Words that do not split start nothing.
    ::unlink(qv1Output().c_str());
    // Here the single quotes are closed, so the parameters are found, but the double quote inside
    // them is not. The answer is -1 and no argument file appears.
    EXPECT_EQ(run(client, R"(command=runqv1 qv1params='say "unterminated')"), -1);
    EXPECT_NE(::access(qv1Output().c_str(), F_OK), 0);
    ::unlink(_qv1.c_str());
    // With the program deleted the status is 127 * 256 = 32512, where 127 is the shell's usual
    // exit code for a command that cannot be found.
    EXPECT_EQ(run(client, "command=runqv1 qv1params='service repair --force'"), 32512);
}

TEST_F(StagehandTest, UninstallLinesGoToTheUninstallerWithTheCaller) {
    StagehandClient client;
    EXPECT_EQ(run(client, "command=uninstall identifier=com.x version=1 taskId=3"), 0);
    EXPECT_EQ(run(client, "command=uninstall identifier=fail"), 800);
    // The unpaired quote makes the line unreadable, so it is answered with -1 before the
    // uninstaller runs. That is why only two identifiers are recorded below.
    EXPECT_EQ(run(client, R"(command=uninstall identifier="odd)"), -1);
    std::lock_guard<std::mutex> lock(_uninstalls->mutex);
    EXPECT_EQ(_uninstalls->identifiers, (std::vector<std::string>{"com.x", "fail"}));
    ASSERT_EQ(_uninstalls->callers.size(), 2u);
    // Client and helper share this process, so the caller that the helper sees on the connection
    // is the test itself.
    EXPECT_EQ(_uninstalls->callers[0].pid, static_cast<int32_t>(::getpid()));
    EXPECT_EQ(_uninstalls->callers[0].uid, ::getuid());
}

TEST_F(StagehandTest, WhileADeployRunsEveryOtherCommandIsTurnedDown) {
    // Must come before the first command. Without the hold the deploy could end at once, and the
    // commands below would be accepted instead of turned down.
    _script.hold();
    _script.reportPercents({42});
    StagehandClient client;
    // 0 means that the deploy was started, not that it has finished: at this point the script is
    // still holding it.
    EXPECT_EQ(run(client, "dir=/packages --verbose"), 0);
    // Waits until the run has been recorded, as callers() may have no first entry before that.
    ASSERT_TRUE(_script.waitForRuns(1));
    EXPECT_EQ(_script.callers().at(0).pid, static_cast<int32_t>(::getpid()));

    EXPECT_EQ(run(client, "dir=/other"), 400);
    EXPECT_EQ(run(client, "command=runqv1 qv1params='service repair --force'"), 400);
    EXPECT_EQ(run(client, "command=uninstall identifier=com.x"), 400);
    // Even a line that does not parse gets 400 here, though it gets -1 when the helper is idle.
    // The check for a running deploy therefore comes before the parse.
    EXPECT_EQ(run(client, "nonsense"), 400);
    // Two more arriving together on two connections.
    int first = 0;
    int second = 0;
    // Each thread opens a client of its own, so the two lines reach the helper over separate
    // connections. The results are read only after both joins.
    std::thread a([&] {
        StagehandClient other;
        first = run(other, "file=/a.zip");
    });
    std::thread b([&] {
        StagehandClient other;
        second = run(other, "file=/b.zip");
    });
    a.join();
    b.join();
    EXPECT_EQ(first, 400);
    EXPECT_EQ(second, 400);
    // The runqv1 line was turned down before anything was started, so there is no argument file.
    EXPECT_NE(::access(qv1Output().c_str(), F_OK), 0);

    // Polls and cancel reach the running deploy, from another connection too.
    StagehandClient poller;
    EXPECT_EQ(progress(poller),
              R"({"progressText" : "working", "progressPercent" : 42, "error" : 0})");
    poller.cancelCommand();
    // One limit of ten seconds in all, shared by this loop and the one further down.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string last;
    // The cancel is only a request, and the failure shows once the run has acted on it. "-1" is
    // the percentage of a failed run and does not occur in the message with 42, so finding it ends
    // the wait.
    while ((last = progress(client)).find("-1") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(
        last,
        R"({"progressText" : "The following error occured during installation: cancelled", "progressPercent" : -1, "error" : 11018})");
    EXPECT_EQ(_script.cancels(), 1);

    // Once it has ended, the next one is accepted.
    _script.release();
    // 400 means that the helper is still busy, so the line is sent again. Any other reply ends the
    // loop, a wrong one included, and the check below then reports it.
    int reply = 400;
    while ((reply = run(client, "dir=/next")) == 400 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(reply, 0);
    EXPECT_TRUE(_script.waitForRuns(2));
}

TEST_F(StagehandTest, AFailedRunIsToldByTheProgressMessage) {
    // The three values are the run's result, its error code and its message. The last two turn up
    // in the JSON below, where the percentage becomes -1.
    _script.finishWith({-1, 11005, "Failed to copy a file"});
    StagehandClient client;
    // The start is answered with 0 although the run will fail, so a client learns of the failure
    // only by polling.
    EXPECT_EQ(run(client, "file=/x.zip"), 0);
    ASSERT_TRUE(_script.waitForRuns(1));
    const std::string expected =
        R"({"progressText" : "The following error occured during installation: Failed to copy a file", "progressPercent" : -1, "error" : 11005})";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (progress(client) != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more after the loop, which shows that the failure message stays and is not used
    // up by the first poll that reads it.
    EXPECT_EQ(progress(client), expected);
    // A line that does not parse starts nothing and answers the parse code.
    EXPECT_EQ(run(client, "help=me"), -1);
    EXPECT_EQ(run(client, R"(dir="/odd)"), -1);
    EXPECT_EQ(_script.runs(), 1);
}

// ---- Who may connect ----

// Runs `program` as nobody and tells whether the helper answered it.
int runAsNobody(const std::string& program) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The order matters: after setuid() the process no longer has the right to change its
        // groups. The child leaves through _exit(), so it neither runs the parent's exit handlers
        // nor flushes its copied buffers.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(99);
        }
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(98);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A raw exchange from a forked child: 0 when the helper closed the connection without a reply,
// 1 when it replied. The helper runs in this process, so the child makes only system calls:
// the address and the frame are made before the fork.
int askAfterDroppingToNobody(const std::string& command) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = ZT::xpc::ServiceSocketPath("net.veltro.stagehand");
    // The structure starts out zeroed and the copy stops one byte short of its end, so the path is
    // terminated whatever its length.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ZT::xpc::Dictionary request;
    request.setString("op", "runCommand");
    request.setString("command", command);
    std::string frame = request.encode();
    // Asks for a reply (serial 1), as a client connection does.
    frame[ZT::xpc::Dictionary::kLengthBytes + 1] |= 0x01;
    frame[ZT::xpc::Dictionary::kLengthBytes + 4] = 1;
    // Only the calling thread exists in the child. Had another thread held the allocator's lock at
    // this moment, nobody would release it there, and a single allocation could hang.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(99);
        }
        // Opened after the change of user, since the credentials a Unix socket shows to its peer
        // are those held at the time of connect().
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(97);
        }
        // A helper that refused may have closed the connection already: no reply either, and
        // no SIGPIPE.
        if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(frame.size())) {
            ::_exit(0);
        }
        // Any bytes at all count as a reply and their content is not looked at. End of file and a
        // read error both count as none. Whether the command ran has to be seen from its effects.
        char buffer[256];
        ::_exit(::read(fd, buffer, sizeof buffer) > 0 ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string listedPath() {
    return TestRoot::path() + "/opt/Listed.app/Contents/MacOS/client";
}

// The helper with the real peer check.
class StagehandPeerTest : public StagehandTest {
  protected:
    void SetUp() override {
        // Returns before the base class's SetUp(), so no helper is created when the test is
        // skipped.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: switches users and owns the listed client";
        }
        // Others must reach the socket and the programs under the root.
        ::chmod(TestRoot::path().c_str(), 0755);
        StagehandTest::SetUp();
    }
    // Called from the base class's SetUp(). The callback holds a shared pointer, so the one
    // authorizer lives for as long as the helper keeps the callback.
    void configure(ZTStagehand::Options& options) override {
        auto authorizer = std::make_shared<ZT::PeerAuthorizer>();
        options.authorize = [authorizer](const ZT::SocketPeer& peer) {
            return authorizer->check(peer);
        };
    }
    // The probe copied to a root-owned place.
    static void installProbe(const std::string& path, mode_t folderMode = 0755) {
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(STAGEHAND_PROBE, path, fs::copy_options::overwrite_existing);
        ::chmod(path.c_str(), 0755);
        // Walks from the program's folder up to, but not including, the test root, comparing path
        // lengths to know where to stop. Each folder is opened so that another user can reach the
        // program. The nearest one gets its final mode last, or this loop would overwrite it.
        for (fs::path folder = fs::path(path).parent_path();
             folder.string().size() > TestRoot::path().size(); folder = folder.parent_path()) {
            ::chmod(folder.c_str(), 0755);
        }
        ::chmod(fs::path(path).parent_path().c_str(), folderMode);
    }
};

TEST_F(StagehandPeerTest, AnOrdinaryUserRunsNoQv1RequestWithoutAnAdministratorsGrant) {
    // Served as its user, whatever program it runs: qv1 runs as root for no other user, the
    // application's reset of the database included (an administrator's act).
    EXPECT_EQ(askAfterDroppingToNobody("command=runqv1 qv1params='user logout'"), 1);
    EXPECT_NE(::access(qv1Output().c_str(), F_OK), 0);
    EXPECT_EQ(askAfterDroppingToNobody("command=runqv1 qv1params='service repair --force'"), 1);
    EXPECT_NE(::access(qv1Output().c_str(), F_OK), 0);
    // Root itself is served.
    StagehandClient client;
    // The test runs as root here, since SetUp() skips it otherwise, so the same helper now runs
    // the very line it did not run for the other user.
    EXPECT_EQ(progress(client), kInitialProgress);
    ::unlink(qv1Output().c_str());
    EXPECT_EQ(run(client, "command=runqv1 qv1params='user logout'"), 0);
    EXPECT_EQ(readLines(qv1Output()), (std::vector<std::string>{"user", "logout"}));
}

TEST_F(StagehandPeerTest, WhichProgramConnectsDecidesNothing) {
    // Listed, unlisted, or in a folder others may change: each is served as its user alone.
    const std::string unlisted = TestRoot::path() + "/opt/Other.app/Contents/MacOS/client";
    // 0775 lets the group write to the folder that holds the program.
    installProbe(unlisted, 0775);
    EXPECT_EQ(runAsNobody(unlisted), 0);
    installProbe(listedPath());
    EXPECT_EQ(runAsNobody(listedPath()), 0);
    // The third value is the same in all these peers and only the ids differ, so the ids alone
    // decide the result. Being accepted does not imply the trusted flag: nobody gets the first
    // without the second, and root gets both.
    EXPECT_TRUE(ZT::PeerAuthorizer().check(ZT::SocketPeer{kNobody, kNobody, 1}).accepted);
    EXPECT_FALSE(ZT::PeerAuthorizer().check(ZT::SocketPeer{kNobody, kNobody, 1}).trusted);
    EXPECT_TRUE(ZT::PeerAuthorizer().check(ZT::SocketPeer{0, 0, 1}).trusted);
}

// Keeps the client list in the code in step with the property lists in the source tree. They are
// found from this source's own path, two levels up from
// deploy/stagehand/tests/ZTStagehandTest.cpp, so the tree has to be present when the test runs.
TEST(StagehandPeerAuthorizer, TheListedClientsAreThoseOfTheInformationList) {
    const std::string resources = fs::path(__FILE__).parent_path().parent_path() / "resources";
    ZTL::PlistValue info;
    ASSERT_TRUE(ZTL::PropertyList::ReadFile(resources + "/Info.plist", info));
    EXPECT_EQ(info.stringValue("CFBundleIdentifier"), "net.veltro.stagehand");
    const ZTL::PlistValue* clients = info.find("SMAuthorizedClients");
    ASSERT_NE(clients, nullptr);
    std::vector<std::string> listed;
    for (const ZTL::PlistValue& item : clients->items) {
        // The listed paths are mapped the same way as the program's own before the comparison,
        // which covers their order as well.
        listed.push_back(ZT::PlatformLocations::getSystemPath(item.text));
    }
    EXPECT_EQ(listed, ZT::PeerAuthorizer::AuthorizedClientPaths());

    ZT::LaunchJob job;
    std::string error;
    ASSERT_TRUE(
        ZT::LaunchPlist::Parse(readFile(resources + "/net.veltro.stagehand.plist"), job, error))
        << error;
    EXPECT_EQ(job.label, "net.veltro.stagehand");
    // The job is not kept alive; a connection to its service name is what starts it.
    EXPECT_FALSE(job.keepAlive);
    EXPECT_EQ(job.machServices, std::vector<std::string>{"net.veltro.stagehand"});
}

// ---- The program ----

TEST(StagehandProgram, ServesItsNameAndStopsInOrderOnEitherSignal) {
    // Each signal gets a fresh process. The second pass also shows that the first helper gave up
    // the service name when it stopped.
    for (int signal : {SIGTERM, SIGINT}) {
        ZT::test::ServiceProcess helper(STAGEHAND_PROGRAM);
        ASSERT_TRUE(helper.start());
        ASSERT_TRUE(helper.waitForSocket(ZT::xpc::ServiceSocketPath("net.veltro.stagehand")))
            << helper.output();
        {
            StagehandClient client;
            EXPECT_EQ(progress(client), kInitialProgress);
            EXPECT_EQ(run(client, ""), 400);
            // The installed "qv1" is missing here.
            EXPECT_EQ(run(client, "command=runqv1 qv1params='service repair --force'"), 32512);
            EXPECT_EQ(run(client, "list=installed"), 0);
        }
        ASSERT_TRUE(helper.signal(signal));
        // The default action of either signal would end the process without an exit code, so 0
        // shows that the helper handled it.
        EXPECT_EQ(helper.waitForExit(), 0) << helper.output();
        EXPECT_NE(helper.output().find("Initializing ZTDeployerService"), std::string::npos);
        EXPECT_NE(helper.output().find("Running service"), std::string::npos);
    }
}

TEST(StagehandProgram, StartsOnTheFirstConnectionToItsName) {
    // The program's path is joined into the text as a string literal, so STAGEHAND_PROGRAM must be
    // a quoted macro.
    const std::string plist = TestRoot::makeFolder("daemons") + "/net.veltro.stagehand.plist";
    std::ofstream(plist)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>Label</key><string>net.veltro.stagehand</string>"
           "<key>ProgramArguments</key><array><string>" STAGEHAND_PROGRAM
           "</string></array>"
           "<key>KeepAlive</key><false/>"
           "<key>MachServices</key><dict><key>net.veltro.stagehand</key><true/>"
           "</dict></dict></plist>\n";
    ::chmod(plist.c_str(), 0644);
    std::string error;
    ASSERT_TRUE(ZT::Launchd::load(plist, false, error)) << error;
    {
        // There is no wait for a socket here, unlike in the tests that start the program
        // themselves: this connection is what brings the helper up.
        StagehandClient client;
        EXPECT_EQ(run(client, ""), 400);
        EXPECT_EQ(progress(client), kInitialProgress);
    }
    // The helper is still running after its client has gone.
    EXPECT_NE(ZT::Launchd::list("net.veltro.stagehand").pid, 0);
    // Unloading frees the service name for the tests that follow.
    EXPECT_TRUE(ZT::Launchd::unload(plist, error)) << error;
}

TEST(StagehandProgram, ASecondHelperOnTheSameNameExitsWithOne) {
    ZT::test::ServiceProcess first(STAGEHAND_PROGRAM);
    ASSERT_TRUE(first.start());
    // The first helper must own the name before the second one starts, or either of them could win
    // it.
    ASSERT_TRUE(first.waitForSocket(ZT::xpc::ServiceSocketPath("net.veltro.stagehand")));
    ZT::test::ServiceProcess second(STAGEHAND_PROGRAM);
    ASSERT_TRUE(second.start());
    EXPECT_EQ(second.waitForExit(), 1);
    EXPECT_NE(second.output().find("listener is nil"), std::string::npos);
    // The failed second start must not have disturbed the first helper, which still stops in
    // order.
    ASSERT_TRUE(first.signal(SIGTERM));
    EXPECT_EQ(first.waitForExit(), 0);
}

// Under the launch layer the helper's standard output and error go nowhere: what it has to say,
// the undoing of a deployment cut short by a kill included, goes into its own log beside the
// service's.
TEST(StagehandProgram, KeepsItsOwnLogWithTheUndoingOfADeploymentCutShort) {
    const std::string product = TestRoot::path() + "/opt/Product";
    ZTL::FileUtils::Makedirs(product);
    std::ofstream(product + "/version.txt") << "1.0";
    // The helper keeps its rollback stashes in its own work folder, where a killed one left them.
    std::string error;
    // The folder has to exist before TMPDIR points to it. The variable is set before the fork, so
    // the child puts its stash where the helper will look.
    ASSERT_TRUE(ZTStagehand::PrepareWorkFolder(error)) << error;
    ::setenv("TMPDIR", ZTStagehand::WorkFolder().c_str(), 1);
    const pid_t child = ::fork();
    if (child == 0) {
        // An update killed half-way, its rollback still alive as a killed helper's is.
        auto* rollback = new ZT::DeployRollback(false);
        // Goes through the steps of an update: the 1.0 folder is stashed, the placement noted, and
        // 2.0 written at the same path. SIGKILL runs no destructors, so the stash and the
        // half-finished 2.0 both stay on disk for the helper to find.
        rollback->NotePackage("com.tarnby.product", "2.0");
        if (rollback->StashFilesAtPath(product)) {
            rollback->NotePlacement(product);
            ZTL::FileUtils::Makedirs(product);
            std::ofstream(product + "/version.txt") << "2.0";
        }
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Makes sure that the child was killed, and did not get as far as the exit that follows.
    ASSERT_TRUE(WIFSIGNALED(status));

    ZT::test::ServiceProcess helper(STAGEHAND_PROGRAM);
    ASSERT_TRUE(helper.start());
    ASSERT_TRUE(helper.waitForSocket(ZT::xpc::ServiceSocketPath("net.veltro.stagehand")))
        << helper.output();
    const std::string log = ZTStagehand::LogFolder() + "/" + ZTStagehand::kLogFileName;
    // Waits for the line that opens the undoing and the one that closes it. Only after the second
    // can version.txt be expected to hold 1.0 again.
    EXPECT_TRUE(ZT::test::Eventually([&] {
        const std::string text = readFile(log);
        return text.find("] deploy: Undoing a deployment that was cut short") !=
                   std::string::npos &&
               text.find("] DeployerService: Undid a deployment cut short") != std::string::npos;
    })) << readFile(log);
    EXPECT_EQ(readFile(product + "/version.txt"), "1.0");
    ASSERT_TRUE(helper.signal(SIGTERM));
    EXPECT_EQ(helper.waitForExit(), 0) << helper.output();
    // Read after the process has ended, so its last lines are in the log.
    EXPECT_NE(readFile(log).find("Stopping on signal"), std::string::npos);
}

}  // namespace
