/*
 * Tests process lookup and the process helper functions against live children and against a fixed
 * list. RunningProbe starts a real program under a chosen name and path, while injected() supplies
 * entries that do not depend on what the machine is running. A Processes object answers from the
 * snapshot it holds, so a probe must be started before the snapshot is taken, or Reload() called
 * afterwards. Children made with fork() are reaped in the tests themselves, since the moment of
 * reaping is part of what they check.
 */
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/ChildProcess.h"
#include "foundation/ProcessHelper.h"
#include "foundation/Processes.h"
#include "testing/TestRoot.h"

namespace {

using ZT::Processes;
using ZT::ProcessInfo;
using ZT::test::TestRoot;

// A copy of sleep under its own name and path inside the test root, so the snapshot can be
// searched for it by both.
class RunningProbe {
  public:
    // A failed launch leaves pid at 0 rather than failing here, because gtest's fatal assertions
    // cannot be used in a constructor. A test therefore asserts pid > 0 before relying on the
    // probe.
    explicit RunningProbe(const std::string& name) {
        path = TestRoot::makeFolder("probes") + "/" + name;
        {
            // The inner scope closes both streams before the launch: Linux refuses to execute a
            // file that is still open for writing (ETXTBSY), and buffered bytes could still be
            // missing from it.
            std::ifstream in("/bin/sleep", std::ios::binary);
            std::ofstream out(path, std::ios::binary);
            out << in.rdbuf();
        }
        ::chmod(path.c_str(), 0755);
        child.reset(new ZT::ChildProcess(path));
        // Sleeping 60 seconds outlasts the checks, yet the program still ends by itself if the
        // destructor never runs.
        if (child->launch({"60"}) == 0) {
            pid = child->getProcessId();
        }
    }
    ~RunningProbe() {
        // The guard matters because kill() with pid 0 would signal the whole process group, the
        // test included. Waiting after the kill removes the zombie, so no probe is left for a
        // later test to find.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    std::string path;
    pid_t pid = 0;
    // Created in the constructor body, since it needs the finished path.
    std::unique_ptr<ZT::ChildProcess> child;
};

TEST(Processes, SnapshotSeesAStartedProgramByPidNameAndPath) {
    // Longer than the kernel keeps of a name: the full name comes from the executable.
    RunningProbe probe("zt-probe-with-a-long-name");
    ASSERT_GT(probe.pid, 0);
    Processes processes;
    ProcessInfo found;
    ASSERT_TRUE(processes.GetProcessWithPID(probe.pid, found));
    // The name has 25 characters and Linux keeps 15 of them, so the kernel's own copy would read
    // "zt-probe-with-a".
    EXPECT_EQ("zt-probe-with-a-long-name", found.name);
    EXPECT_EQ(probe.path, found.path);
    EXPECT_EQ(::geteuid(), found.userId);

    std::vector<ProcessInfo> out;
    EXPECT_TRUE(processes.GetProcessesWithName("zt-probe-with-a-long-name", out));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(found, out[0]);
    // An exact name is compared with case. out still holds the match of the query before, so
    // finding it empty shows that a failed query clears it.
    EXPECT_FALSE(processes.GetProcessesWithName("ZT-probe-with-a-long-name", out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(processes.GetProcessesWithLikeNameSubstring("PROBE-WITH", out));
    EXPECT_EQ(1u, out.size());
    // Probes share this folder, so a count of one also relies on earlier probes having been killed
    // by their destructors.
    EXPECT_TRUE(processes.GetProcessesWithPathSubstring(TestRoot::path() + "/probes/", out));
    EXPECT_EQ(1u, out.size());
    EXPECT_TRUE(processes.HasProcessWithName("zt-probe-with-a-long-name"));
    EXPECT_TRUE(processes.HasProcessWithPathSubstring("/probes/zt-probe"));

    ProcessInfo self;
    EXPECT_TRUE(processes.GetProcessWithPID(Processes::GetCurrentPID(), self));
    EXPECT_EQ(::getpid(), Processes::GetCurrentPID());
}

// A child that has ended but is not yet reaped keeps its /proc entry: it is not running.
TEST(Processes, AnEndedChildNotYetReapedIsNotListed) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit() skips the exit handlers and stream buffers the child inherited from the test
    // process.
    if (child == 0) {
        ::_exit(0);
    }
    const std::string stat = "/proc/" + std::to_string(child) + "/stat";
    bool zombie = false;
    // Waits for the child to end without reaping it: at most 1000 attempts of 10 ms, about ten
    // seconds.
    for (int attempt = 0; attempt < 1000 && !zombie; ++attempt) {
        std::ifstream in(stat);
        std::string text;
        std::getline(in, text);
        // The state letter stands two places after the last ')', which is searched from the end
        // because a program name may itself contain one. In "12 (a) Z 1" the ')' is at 5 and the
        // state at 7. For an empty line rfind() gives npos, npos + 2 wraps to 1, and the size
        // check fails before any indexing.
        zombie = text.size() > text.rfind(')') + 2 && text[text.rfind(')') + 2] == 'Z';
        if (!zombie) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(zombie) << "the child did not end";
    Processes processes;
    ProcessInfo found;
    EXPECT_FALSE(processes.GetProcessWithPID(child, found));
    int status = 0;
    // Reaping has to come after the lookup, as it removes the /proc entry the test depends on.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
}

TEST(Processes, SnapshotIsOnlyRenewedByReload) {
    Processes processes;
    ASSERT_FALSE(processes.HasProcessWithName("zt-late"));
    RunningProbe probe("zt-late");
    ASSERT_GT(probe.pid, 0);
    // The probe is running by now, but the earlier query already used the snapshot; a query that
    // rescanned would find it here.
    EXPECT_FALSE(processes.HasProcessWithName("zt-late"));
    EXPECT_EQ(0, processes.Reload());
    EXPECT_TRUE(processes.HasProcessWithName("zt-late"));
    // Clear() leaves an empty snapshot that the next query does not refill, although the probe is
    // still alive.
    processes.Clear();
    EXPECT_TRUE(processes.GetSnapshot().empty());
    EXPECT_FALSE(processes.HasProcessWithName("zt-late"));
}

TEST(Processes, IsProcessRunningFollowsTheProcessLife) {
    EXPECT_TRUE(Processes::IsProcessRunning(::getpid()));
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    // The child has left through _exit() above. A failed fork() must stop here, because
    // waitpid(-1) would wait for any child.
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(Processes::IsProcessRunning(child));
}

// The entries are picked to tell the queries apart: 10 and 12 differ in the case of the name, the
// name of 11 begins with that of 10, and 13 has no path.
std::vector<ProcessInfo> injected() {
    return {
        {10, 0, "Resolve", "/opt/resolve/bin/Resolve"},
        {11, 1000, "Resolve Tools", "/opt/resolve/bin/Resolve Tools"},
        {12, 1000, "resolve", "/usr/local/bin/resolve"},
        {13, 0, "kworker", ""},
    };
}

struct QueryCase {
    const char* label;
    // Takes the snapshot as const, so a query cannot reload or alter it.
    std::function<bool(const Processes&, std::vector<ProcessInfo>&)> query;
    std::vector<int32_t> expectedPids;
};

class ProcessQueries : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ProcessQueries, FindExactlyTheExpectedEntriesInOrder) {
    const Processes processes(injected());
    // The stale entry must be gone after the query; if results were appended instead, 99 would
    // lead the list of pids.
    std::vector<ProcessInfo> out = {{99, 0, "stale", ""}};
    const bool found = GetParam().query(processes, out);
    std::vector<int32_t> pids;
    for (const ProcessInfo& p : out) {
        pids.push_back(p.processId);
    }
    EXPECT_EQ(GetParam().expectedPids, pids);
    // The return value must agree with the list: true exactly when something was found.
    EXPECT_EQ(!pids.empty(), found);
}

using Out = std::vector<ProcessInfo>;
// The labels become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessQueries,
    ::testing::Values(
        QueryCase{"ExactName",
                  [](const Processes& p, Out& o) { return p.GetProcessesWithName("Resolve", o); },
                  {10}},
        QueryCase{"ExactNameNoMatch",
                  [](const Processes& p, Out& o) { return p.GetProcessesWithName("Resolv", o); },
                  {}},
        QueryCase{"LikeNameAnyCase",
                  [](const Processes& p, Out& o) {
                      return p.GetProcessesWithLikeNameSubstring("SOLVE", o);
                  },
                  {10, 11, 12}},
        QueryCase{
            "LikeNameEmptyMatchesAll",
            [](const Processes& p, Out& o) { return p.GetProcessesWithLikeNameSubstring("", o); },
            {10, 11, 12, 13}},
        QueryCase{"PathCaseSensitive",
                  [](const Processes& p, Out& o) {
                      // The capital R leaves out 12, whose path ends in "bin/resolve".
                      return p.GetProcessesWithPathSubstring("bin/Resolve", o);
                  },
                  {10, 11}},
        QueryCase{"PathEmptyMatchesAll",
                  [](const Processes& p, Out& o) { return p.GetProcessesWithPathSubstring("", o); },
                  {10, 11, 12, 13}},
        QueryCase{"PidFirstEntry",
                  [](const Processes& p, Out& o) {
                      // A lookup by PID fills a single ProcessInfo, so the lambda clears out and
                      // adds the match itself to fit the common check.
                      ProcessInfo info;
                      o.clear();
                      if (!p.GetProcessWithPID(12, info)) {
                          return false;
                      }
                      o.push_back(info);
                      return true;
                  },
                  {12}},
        QueryCase{"PidMissing",
                  [](const Processes& p, Out& o) {
                      ProcessInfo info;
                      o.clear();
                      return p.GetProcessWithPID(42, info);
                  },
                  {}}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return info.param.label; });

// Changes one field at a time, so a field left out of the comparison fails its own line. Name and
// path are varied by case alone.
TEST(ProcessInfo, EqualityComparesEveryField) {
    const ProcessInfo base(5, 501, "Tool", "/opt/Tool");
    EXPECT_EQ(base, ProcessInfo(5, 501, "Tool", "/opt/Tool"));
    EXPECT_NE(base, ProcessInfo(6, 501, "Tool", "/opt/Tool"));
    EXPECT_NE(base, ProcessInfo(5, 0, "Tool", "/opt/Tool"));
    EXPECT_NE(base, ProcessInfo(5, 501, "tool", "/opt/Tool"));
    EXPECT_NE(base, ProcessInfo(5, 501, "Tool", "/opt/tool"));
}

// The suffix is dropped only at the very end and only with its dot: "Tool.exe.bak" and "exe" stay
// whole, while ".exe" becomes empty.
TEST(ProcessInfo, DisplayNameDropsAFinalExeInAnyCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"Tool.EXE", "Tool"}, {"Render.exe", "Render"},         {"ls", "ls"},         {".exe", ""},
        {"exe", "exe"},       {"Tool.exe.bak", "Tool.exe.bak"}, {"Tool.ExE", "Tool"}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, ProcessInfo(1, 0, c.first, "").GetDisplayName()) << c.first;
    }
}

TEST(ProcessHelper, FindsAProcessByExecutableNameWithoutExtension) {
    RunningProbe probe("zt-helper-probe.bin");
    ASSERT_GT(probe.pid, 0);
    int64_t pid = 0;
    EXPECT_TRUE(ZT::ProcessHelper::GetProcessWithName("zt-helper-probe", pid));
    EXPECT_EQ(probe.pid, pid);
    // The extension is removed from the executable's name before comparing, so a search that
    // includes it finds nothing. The failure also replaces the pid found above with -1.
    EXPECT_FALSE(ZT::ProcessHelper::GetProcessWithName("zt-helper-probe.bin", pid));
    EXPECT_EQ(-1, pid);
    EXPECT_FALSE(ZT::ProcessHelper::GetProcessWithName("ZT-helper-probe", pid));
}

TEST(ProcessHelper, CurrentExecutableIsThisTest) {
    const std::string path = ZT::ProcessHelper::GetCurrentExecutablePath();
    // The name this test binary was started under (argv[0]), which the build may choose.
    EXPECT_EQ(std::string("/") + program_invocation_short_name, path.substr(path.rfind('/')));
}

TEST(ProcessHelper, AppPathIsTheDesktopEntryOfTheUserDataFolder) {
    // XDG_DATA_HOME must be set when this test runs, since the entry is written below it.
    const std::string applications = std::string(::getenv("XDG_DATA_HOME")) + "/applications";
    ::mkdir(applications.c_str(), 0755);
    // The temporary stream closes at the end of the statement, so the entry is on disk before the
    // lookup.
    std::ofstream(applications + "/org.example.Tool.desktop") << "[Desktop Entry]\n";
    std::string path = "stale";
    EXPECT_TRUE(ZT::ProcessHelper::GetAppPathByBundleId("org.example.Tool", path));
    EXPECT_EQ(applications + "/org.example.Tool.desktop", path);
    // "../applications/org.example.Tool" would lead back to the entry that exists, so it has to be
    // refused for its form, not for a missing file.
    for (const char* refused :
         {"org.example.Missing", "", "../applications/org.example.Tool", ".hidden"}) {
        path = "stale";
        EXPECT_FALSE(ZT::ProcessHelper::GetAppPathByBundleId(refused, path)) << refused;
        EXPECT_EQ("", path);
    }
}

// The limit is 15 bytes. "Tarnby Service " fills it exactly; the last case has eight two-byte
// characters, and since the eighth would be split at byte 15, seven of them (14 bytes) remain.
TEST(ProcessHelper, DaemonNameIsCutToWhatTheKernelKeepsOnACharacterBoundary) {
    const std::pair<std::string, std::string> cases[] = {
        {"qvnotify", "qvnotify"},
        {"Tarnby Service Helper", "Tarnby Service "},
        {"\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84",
         "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84"},
    };
    for (const auto& c : cases) {
        std::string name;
        // Linux keeps a name per thread, so each case names a fresh thread and reads the name back
        // on it.
        std::thread([&] {
            ZT::ProcessHelper::ConvertToDaemon(c.first);
            // Room for 15 bytes and the terminating null; pthread_getname_np() fails with a
            // smaller buffer.
            char buffer[16] = {};
            ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
            name = buffer;
        }).join();
        EXPECT_EQ(c.second, name);
    }
}

}  // namespace
