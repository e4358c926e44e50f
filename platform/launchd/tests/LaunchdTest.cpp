#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "messaging/ServiceSocket.h"
#include "platform/launchd/ActivatedSocket.h"
#include "platform/launchd/Launchd.h"
#include "testing/Eventually.h"
#include "testing/FileSizeLimit.h"
#include "testing/RunProgram.h"
#include "testing/ServiceHarness.h"
#include "testing/TestRoot.h"
#include "testing/XpcTestClient.h"

using ZT::Launchd;
using ZT::LaunchJobStatus;

namespace {

constexpr int kWaitMilliseconds = 15000;
// A bound on a wait that ends on its own condition, only so that a broken job cannot hang a test.
constexpr int kGuardSeconds = 60;

bool waitUntil(const std::function<bool()>& condition, int milliseconds = kWaitMilliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool alive(pid_t pid) {
    // A job is the keeper's child; once it has been reaped the pid is gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t paren = text.rfind(')');
    return paren != std::string::npos && text.size() > paren + 2 && text[paren + 2] != 'Z';
}

// Writes a launch list for the test job into the test's launch-daemon folder.
class LaunchdTest : public ::testing::Test {
  protected:
    std::string writePlist(const std::string& label, const std::vector<std::string>& arguments,
                           const std::string& extra, mode_t mode = 0644) {
        const std::string folder = ZT::test::TestRoot::path() + "/etc/launchd/LaunchDaemons";
        std::system(("mkdir -p " + folder).c_str());
        std::string args;
        for (const std::string& argument : arguments) {
            args += "<string>" + argument + "</string>";
        }
        const std::string path = folder + "/" + label + ".plist";
        std::ofstream(path) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                            << "<key>Label</key><string>" << label << "</string>"
                            << "<key>ProgramArguments</key><array>" << args << "</array>" << extra
                            << "</dict></plist>";
        ::chmod(path.c_str(), mode);
        loaded.push_back(label);
        return path;
    }

    void TearDown() override {
        for (const std::string& label : loaded) {
            std::string error;
            Launchd::unloadLabel(label, error);
        }
    }

    // A connection to the socket the launch layer keeps for a job's name; -1 when refused.
    static int connectTo(const std::string& socketPath) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }

    pid_t waitForPid(const std::string& label, pid_t other = 0) {
        pid_t pid = 0;
        waitUntil([&] {
            pid = Launchd::list(label).pid;
            return pid > 0 && pid != other;
        });
        return pid;
    }

    std::vector<std::string> loaded;
};

TEST_F(LaunchdTest, LoadStartsTheJobAndUnloadEndsIt) {
    const std::string path =
        writePlist("test.sleeper", {LAUNCHD_TEST_JOB, "sleep"}, "<key>RunAtLoad</key><true/>");
    std::string error;
    ASSERT_TRUE(Launchd::load(path, false, error)) << error;
    const pid_t pid = waitForPid("test.sleeper");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Launchd::list("test.sleeper").describe("test.sleeper"),
              std::to_string(pid) + "\t-\ttest.sleeper");

    EXPECT_FALSE(Launchd::load(path, false, error));
    EXPECT_NE(error.find("already loaded"), std::string::npos);

    ASSERT_TRUE(Launchd::unload(path, error)) << error;
    EXPECT_EQ(Launchd::list("test.sleeper").describe("test.sleeper"), "not found");
    EXPECT_TRUE(waitUntil([&] { return !alive(pid); }));
    EXPECT_FALSE(Launchd::unload(path, error));
    EXPECT_NE(error.find("not loaded"), std::string::npos);
}

TEST_F(LaunchdTest, AProgramNamedByItsSystemPathRunsFromUnderTheRoot) {
    // As an installation under the root placed it; the list names the system path.
    const std::string installed = ZT::test::TestRoot::path() + "/usr/local/bin/zt-test-job";
    std::system(("mkdir -p " + ZT::test::TestRoot::path() + "/usr/local/bin").c_str());
    std::system(("cp '" + std::string(LAUNCHD_TEST_JOB) + "' '" + installed + "'").c_str());
    const std::string path = writePlist("test.rooted", {"/usr/local/bin/zt-test-job", "sleep"},
                                        "<key>RunAtLoad</key><true/>");
    std::string error;
    ASSERT_TRUE(Launchd::load(path, false, error)) << error;
    const pid_t pid = waitForPid("test.rooted");
    ASSERT_GT(pid, 0);
    // The pid is on record from the fork on; the program replaces the keeper's image right after.
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string exe;
    EXPECT_TRUE(ZT::test::Eventually([&] {
        char target[4096] = {};
        exe.assign(target, std::max<ssize_t>(::readlink(link.c_str(), target, sizeof target), 0));
        return exe == installed;
    })) << exe;
}

TEST_F(LaunchdTest, StoppingAKeepAliveJobStartsANewOne) {
    const std::string path =
        writePlist("test.keepalive", {LAUNCHD_TEST_JOB, "sleep"},
                   "<key>KeepAlive</key><true/><key>ThrottleInterval</key><integer>1</integer>");
    std::string error;
    ASSERT_TRUE(Launchd::load(path, false, error)) << error;
    const pid_t first = waitForPid("test.keepalive");
    ASSERT_GT(first, 0);
    ASSERT_TRUE(Launchd::stop("test.keepalive", error)) << error;
    const pid_t second = waitForPid("test.keepalive", first);
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    const LaunchJobStatus status = Launchd::list("test.keepalive");
    EXPECT_TRUE(status.hasLastExitStatus);
    EXPECT_EQ(status.lastExitStatus, -SIGTERM);
}

TEST_F(LaunchdTest, AKilledKeepAliveJobIsStartedAgain) {
    const std::string path = writePlist("test.killed", {LAUNCHD_TEST_JOB, "sleep"},
                                        "<key>RunAtLoad</key><true/><key>KeepAlive</key><true/>"
                                        "<key>ThrottleInterval</key><integer>0</integer>");
    std::string error;
    ASSERT_TRUE(Launchd::load(path, false, error)) << error;
    const pid_t first = waitForPid("test.killed");
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    const pid_t second = waitForPid("test.killed", first);
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    const LaunchJobStatus status = Launchd::list("test.killed");
    EXPECT_EQ(status.lastExitStatus, -SIGKILL);
    EXPECT_FALSE(status.failed);
}

// The start times of the runs of the "stamp" job.
std::vector<long long> stamps(const std::string& path) {
    std::vector<long long> times;
    std::ifstream in(path);
    long long value = 0;
    while (in >> value) {
        times.push_back(value);
    }
    return times;
}

TEST_F(LaunchdTest, AJobThatKeepsExitingIsRestartedLaterEachTimeThenGivenUp) {
    const std::string stampFile = ZT::test::TestRoot::path() + "/stamps";
    const std::string errorLog = ZT::test::TestRoot::path() + "/crashing.err";
    const std::string path =
        writePlist("test.crashing", {LAUNCHD_TEST_JOB, "stamp", stampFile},
                   "<key>KeepAlive</key><true/><key>ThrottleInterval</key><integer>0</integer>"
                   "<key>StandardErrorPath</key><string>" +
                       errorLog + "</string>");
    std::string error;
    ASSERT_TRUE(Launchd::load(path, false, error)) << error;
    ASSERT_TRUE(waitUntil([] { return Launchd::list("test.crashing").failed; }, 60000));

    // The first run and the capped number of restarts, each later than the one before.
    const std::vector<long long> times = stamps(stampFile);
    ASSERT_EQ(times.size(), 1u + Launchd::kMaxRestartsPerWindow);
    long long delay = Launchd::kFirstRestartDelayMilliseconds;
    for (size_t i = 1; i < times.size(); ++i, delay *= 2) {
        EXPECT_GE(times[i] - times[i - 1], delay - 1) << "restart " << i;
    }
    const LaunchJobStatus status = Launchd::list("test.crashing");
    EXPECT_TRUE(status.loaded);
    EXPECT_EQ(status.pid, 0);
    EXPECT_EQ(status.lastExitStatus, 1);
    std::ifstream in(errorLog);
    const std::string logged((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("test.crashing was started 5 times within 60 s and exited each time"),
              std::string::npos)
        << logged;

    // Started by hand, it runs again and has its restarts anew.
    ASSERT_TRUE(Launchd::start("test.crashing", error)) << error;
    EXPECT_TRUE(waitUntil([&] { return stamps(stampFile).size() > times.size(); }));
    EXPECT_FALSE(Launchd::list("test.crashing").failed);
}

// A flood of output ends up in capped, rotated files; the last lines are kept.
TEST_F(LaunchdTest, AJobsOutputFilesAreCappedAndRotated) {
    Launchd::setOutputLimits({1000, 2});
    const std::string out = ZT::test::TestRoot::path() + "/flood.out.log";
    const std::string err = ZT::test::TestRoot::path() + "/flood.err.log";
    for (const std::string& shared : {out, err}) {
        const std::string label = shared == out ? "test.flood-shared" : "test.flood";
        const std::string path =
            writePlist(label, {LAUNCHD_TEST_JOB, "flood", "200"},
                       "<key>RunAtLoad</key><true/><key>StandardOutPath</key><string>" + out +
                           "</string><key>StandardErrorPath</key><string>" + shared + "</string>");
        std::string error;
        ASSERT_TRUE(Launchd::load(path, false, error)) << error;
        auto read = [](const std::string& file) {
            std::ifstream in(file);
            return std::string((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        };
        std::vector<std::string> files{out};
        if (shared == err) {
            files.push_back(err);
        }
        for (const std::string& file : files) {
            ASSERT_TRUE(waitUntil([&] {
                const std::string text = read(file);
                return text.size() >= 4 && text.compare(text.size() - 4, 4, "end\n") == 0;
            })) << file;
            for (const std::string& name : {file, file + ".1", file + ".2"}) {
                struct stat st {};
                ASSERT_EQ(::stat(name.c_str(), &st), 0) << name;
                EXPECT_LE(st.st_size, 1000) << name;
                EXPECT_GT(st.st_size, 0) << name;
            }
            struct stat st {};
            EXPECT_NE(::stat((file + ".3").c_str(), &st), 0);
            // The newest backup ends where the current file goes on.
            EXPECT_NE(read(file + ".1").find("199"), std::string::npos) << read(file + ".1");
        }
        ASSERT_TRUE(Launchd::unloadLabel(label, error)) << error;
        for (const std::string& file : {out, err}) {
            for (const char* suffix : {"", ".1", ".2"}) {
                ::unlink((file + suffix).c_str());
            }
        }
    }
    Launchd::setOutputLimits(Launchd::defaultOutputLimits());
}

// A file that cannot take more (a full disk; here the size limit the keeper inherits) gets no part
// of a line: each line is written whole or dropped.
TEST_F(LaunchdTest, AnOutputFileThatCannotTakeALineGetsNoPartOfIt) {
    const std::string out = ZT::test::TestRoot::path() + "/full.out.log";
    const std::string path = writePlist("test.full", {LAUNCHD_TEST_JOB, "flood", "50"},
                                        "<key>RunAtLoad</key><true/><key>StandardOutPath</key>"
                                        "<string>" +
                                            out + "</string>");
    constexpr uint64_t kRoom = 1050;  // ten lines and half of the next
    std::string error;
    bool loadedOk = false;
    {
        // The keeper handles SIGXFSZ itself.
        const ZT::test::FileSizeLimit limit(kRoom, ZT::test::FileSizeLimit::Signal::kAsItIs);
        ASSERT_TRUE(limit.isSet());
        loadedOk = Launchd::load(path, false, error);
    }
    ASSERT_TRUE(loadedOk) << error;
    const pid_t job = waitForPid("test.full");
    ASSERT_GT(job, 0);
    // The job has written everything once the file is at the limit; the keeper drains the rest
    // when it is unloaded.
    ASSERT_TRUE(waitUntil([&] {
        struct stat st {};
        return ::stat(out.c_str(), &st) == 0 && st.st_size >= 1000;
    }));
    EXPECT_TRUE(Launchd::unloadLabel("test.full", error)) << error;
    ::kill(job, SIGKILL);

    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << text;
    // The ten numbered lines that fit, whole; then only lines short enough for the room left.
    std::istringstream lines(text);
    std::string line;
    int numbered = 0;
    while (std::getline(lines, line)) {
        if (line == "end" || line.rfind("tarnby-launch: ", 0) == 0) {
            continue;
        }
        EXPECT_EQ(line.size(), 99u) << line;
        EXPECT_EQ(line.substr(0, line.find('.')), std::to_string(numbered)) << line;
        ++numbered;
    }
    EXPECT_EQ(numbered, 10) << text;
}

// At boot every list of the launch daemons folder is loaded as it asks: at load, on its first
// client, or not at all when disabled; a second run starts nothing again.
TEST_F(LaunchdTest, BootLoadsEachListOfTheFolderOnce) {
    writePlist("test.boot-atload", {LAUNCHD_TEST_JOB, "sleep"},
               "<key>RunAtLoad</key><true/><key>KeepAlive</key><true/>");
    writePlist("test.boot-socket", {LAUNCHD_TEST_JOB, "activated", "test.boot-xpc"},
               "<key>MachServices</key><dict><key>test.boot-xpc</key><true/></dict>");
    writePlist("test.boot-disabled", {LAUNCHD_TEST_JOB, "sleep"},
               "<key>RunAtLoad</key><true/><key>Disabled</key><true/>");
    std::vector<std::string> errors;
    EXPECT_EQ(Launchd::loadFolder("", errors), 2);
    EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    const pid_t atLoad = waitForPid("test.boot-atload");
    ASSERT_GT(atLoad, 0);
    EXPECT_TRUE(Launchd::list("test.boot-socket").loaded);
    EXPECT_EQ(Launchd::list("test.boot-socket").pid, 0);
    struct stat st {};
    EXPECT_EQ(::lstat(Launchd::getSocketPath("test.boot-xpc").c_str(), &st), 0);
    EXPECT_FALSE(Launchd::list("test.boot-disabled").loaded);

    EXPECT_EQ(Launchd::loadFolder("", errors), 0);
    EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    EXPECT_EQ(Launchd::list("test.boot-atload").pid, atLoad);
}

// The unit the installation enables where systemd runs: valid as systemd reads it, its command
// pointed at the program built here.
TEST(LaunchBootUnit, TheUnitVerifies) {
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) {
        GTEST_SKIP() << "systemd-analyze is not installed: the unit cannot be checked here";
    }
    std::ifstream in(TARNBY_LAUNCH_UNIT);
    std::string unit((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string installed = "/var/lib/Veltro/Tools/tarnby-launch";
    const size_t at = unit.find("ExecStart=" + installed + " boot");
    ASSERT_NE(at, std::string::npos) << unit;
    unit.replace(at + std::strlen("ExecStart="), installed.size(), LAUNCH_PROGRAM);
    const std::string path = ZT::test::TestRoot::path() + "/tarnby-launch.service";
    std::ofstream(path) << unit;
    const ZT::test::ProgramResult r =
        ZT::test::RunProgram({"/usr/bin/systemd-analyze", "verify", path});
    EXPECT_TRUE(r.exited(0)) << r.out << r.err;
    EXPECT_EQ(r.err.find("tarnby-launch.service"), std::string::npos) << r.err;
}

// The command line's boot, twice: each job once.
TEST_F(LaunchdTest, TheBootCommandRunTwiceLoadsEachJobOnce) {
    writePlist("test.boot-command", {LAUNCHD_TEST_JOB, "sleep"}, "<key>RunAtLoad</key><true/>");
    ZT::test::ProgramResult r = ZT::test::RunProgram({LAUNCH_PROGRAM, "boot"});
    EXPECT_TRUE(r.exited(0)) << r.out << r.err;
    EXPECT_EQ(r.out, "tarnby-launch: loaded 1 job\n");
    const pid_t pid = waitForPid("test.boot-command");
    ASSERT_GT(pid, 0);
    r = ZT::test::RunProgram({LAUNCH_PROGRAM, "boot"});
    EXPECT_TRUE(r.exited(0)) << r.out << r.err;
    EXPECT_EQ(r.out, "tarnby-launch: loaded 0 jobs\n");
    EXPECT_EQ(Launchd::list("test.boot-command").pid, pid);
}

TEST_F(LaunchdTest, AJobWithoutKeepAliveStaysDownUntilStarted) {
    const std::string path =
        writePlist("test.once", {LAUNCHD_TEST_JOB, "exit", "7"}, "<key>RunAtLoad</key><true/>");
    std::string error;
    ASSERT_TRUE(Launchd::load(path, false, error)) << error;
    ASSERT_TRUE(waitUntil([] { return Launchd::list("test.once").hasLastExitStatus; }));
    LaunchJobStatus status = Launchd::list("test.once");
    EXPECT_TRUE(status.loaded);
    EXPECT_EQ(status.pid, 0);
    EXPECT_EQ(status.lastExitStatus, 7);
    EXPECT_EQ(status.describe("test.once"), "-\t7\ttest.once");
    EXPECT_FALSE(Launchd::stop("test.once", error));
    EXPECT_TRUE(Launchd::start("test.once", error)) << error;
}

TEST_F(LaunchdTest, RefusesUnsafeOrDisabledLists) {
    std::string error;
    const std::string writable = writePlist("test.writable", {LAUNCHD_TEST_JOB, "sleep"},
                                            "<key>RunAtLoad</key><true/>", 0664);
    EXPECT_FALSE(Launchd::load(writable, false, error));
    EXPECT_NE(error.find("writable"), std::string::npos) << error;
    EXPECT_FALSE(Launchd::list("test.writable").loaded);

    const std::string disabled =
        writePlist("test.disabled", {LAUNCHD_TEST_JOB, "sleep"}, "<key>Disabled</key><true/>");
    EXPECT_FALSE(Launchd::load(disabled, false, error));
    EXPECT_NE(error.find("disabled"), std::string::npos);
    EXPECT_TRUE(Launchd::load(disabled, true, error)) << error;
    EXPECT_TRUE(Launchd::list("test.disabled").loaded);
    EXPECT_FALSE(Launchd::list("nobody").loaded);
    EXPECT_FALSE(Launchd::list("../x").loaded);
}

TEST_F(LaunchdTest, AMachServiceStartsItsJobOnTheFirstConnection) {
    const std::string name = "test.activated-xpc";
    const std::string path =
        writePlist("test.activated", {LAUNCHD_TEST_JOB, "activated", name},
                   "<key>MachServices</key><dict><key>" + name + "</key><true/></dict>");
    std::string error;
    ASSERT_TRUE(Launchd::load(path, false, error)) << error;
    EXPECT_EQ(Launchd::list("test.activated").pid, 0);

    const std::string socketPath = Launchd::getSocketPath(name);
    const int fd = connectTo(socketPath);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char buffer[64] = {};
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer) - 1, 0);
    ::close(fd);
    ASSERT_GT(n, 0);
    const pid_t pid = Launchd::list("test.activated").pid;
    EXPECT_EQ(std::string(buffer), "pid=" + std::to_string(pid) + "\n");

    ASSERT_TRUE(Launchd::unload(path, error));
    struct stat st;
    EXPECT_NE(::lstat(socketPath.c_str(), &st), 0);
}

// A client that connects and writes while its job is still starting stays connected and is
// answered, its first line included, once the job is up: the job is held at a fifo until the
// test has seen it started.
TEST_F(LaunchdTest, AClientThatArrivesWhileItsJobStartsIsAnsweredOnceTheJobIsUp) {
    const std::string name = "test.held-xpc";
    const std::string hold = ZT::test::TestRoot::path() + "/held.fifo";
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    const std::string path =
        writePlist("test.held", {LAUNCHD_TEST_JOB, "held", name, hold},
                   "<key>MachServices</key><dict><key>" + name + "</key><true/></dict>");
    std::string error;
    ASSERT_TRUE(Launchd::load(path, false, error)) << error;

    const int fd = connectTo(Launchd::getSocketPath(name));
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string first = "first request\n";
    ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(first.size()));

    const pid_t pid = waitForPid("test.held");
    ASSERT_GT(pid, 0);
    // Started and held: the connection is neither answered nor closed meanwhile.
    char buffer[128] = {};
    EXPECT_EQ(::recv(fd, buffer, sizeof(buffer) - 1, MSG_DONTWAIT), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);

    // Lets the job go on: it opens the fifo when it gets there, and reads until it is closed.
    int release = -1;
    ASSERT_TRUE(waitUntil([&] {
        release = ::open(hold.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return release >= 0;
    }));
    ::close(release);

    // Only a guard: the answer comes as soon as the job serves.
    timeval guard{kGuardSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof(guard));
    std::string reply;
    for (ssize_t n; reply.find('\n') == std::string::npos &&
                    (n = ::recv(fd, buffer, sizeof(buffer) - 1, 0)) > 0;) {
        reply.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(reply, "pid=" + std::to_string(pid) + " first request\n");
    EXPECT_EQ(Launchd::list("test.held").pid, pid);
    ASSERT_TRUE(Launchd::unload(path, error));
}

TEST_F(LaunchdTest, TheServiceLoadedThisWayAnswers) {
    const std::string path =
        writePlist("test.tarnby-service", {TARNBY_SERVICE_PROGRAM}, "<key>RunAtLoad</key><true/>");
    std::string error;
    ASSERT_TRUE(Launchd::load(path, false, error)) << error;
    // Waited for until it answers or has exited: its start takes seconds in a sanitizer build on
    // a busy machine.
    ZT::test::ServiceReply reply;
    waitUntil(
        [&] {
            reply = ZT::test::SendServiceRequest(ZT::ServiceSocketPath(), "/tessel/v1/prefs/client",
                                                 ZT::eServerRequestGet);
            return reply.received || Launchd::list("test.tarnby-service").hasLastExitStatus;
        },
        kGuardSeconds * 1000);
    ASSERT_TRUE(reply.received)
        << Launchd::list("test.tarnby-service").describe("test.tarnby-service");
    EXPECT_EQ(reply.status, 0);
    const pid_t pid = Launchd::list("test.tarnby-service").pid;
    ASSERT_TRUE(Launchd::unload(path, error));
    EXPECT_TRUE(waitUntil([&] { return !alive(pid); }));
}

// Loaded with its XPC name and not at load, the service starts when a client first connects to
// that name, takes the keeper's socket over and answers on it.
TEST_F(LaunchdTest, TheServiceStartsOnTheFirstConnectionToItsXpcName) {
    const std::string name = "com.tarnby.service-xpc";
    const std::string path =
        writePlist("test.tarnby-service-xpc", {TARNBY_SERVICE_PROGRAM},
                   "<key>MachServices</key><dict><key>" + name + "</key><true/></dict>");
    std::string error;
    ASSERT_TRUE(Launchd::load(path, false, error)) << error;
    EXPECT_EQ(Launchd::list("test.tarnby-service-xpc").pid, 0);

    const std::string data =
        "{\"resource\":\"/tessel/v1/handshake\",\"actionType\":3,\"content\":{}}";
    ZT::xpc::Dictionary message;
    message.setUInt64("sid", 0);
    message.setInt64("ctype", 4);
    message.setInt64("len", static_cast<int64_t>(data.size()));
    message.setString("ver", "1.5");
    message.setData("data", data);
    {
        // The reply includes the service's start: it is waited for until it comes, the
        // connection ends, or the service has exited (then it is not coming).
        ZT::test::XpcTestClient client(name);
        std::future<ZT::xpc::Event> pending =
            std::async(std::launch::async, [&] { return client.request(message); });
        const auto answered = [&] {
            return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };
        waitUntil(
            [&] {
                return answered() || Launchd::list("test.tarnby-service-xpc").hasLastExitStatus;
            },
            kGuardSeconds * 1000);
        ASSERT_TRUE(answered())
            << Launchd::list("test.tarnby-service-xpc").describe("test.tarnby-service-xpc");
        const ZT::xpc::Event reply = pending.get();
        ASSERT_FALSE(reply.isError()) << reply.errorDescription();
        // Reached the service's tree: a handshake without a token is refused there.
        EXPECT_EQ(reply.message().getInt64("rc"), 401);
    }
    EXPECT_GT(Launchd::list("test.tarnby-service-xpc").pid, 0);
    ASSERT_TRUE(Launchd::unload(path, error));
}

}  // namespace
