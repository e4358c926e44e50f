#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "testing/RunProgram.h"
#include "testing/TestRoot.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARNBY_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNBY_TEST_UNDER_ASAN 1
#endif
#endif

namespace {

using ZT::test::ChildProgram;
using ZT::test::ProgramResult;
using ZT::test::RunProgram;

ProgramResult runCase(const std::string& name, std::vector<std::string> environment = {}) {
    ChildProgram::Options options;
    options.environment = std::move(environment);
    return RunProgram({RUN_CASE_PROGRAM, PROBE_PROGRAM, name}, options);
}

// The process and root a passing probe reports.
std::pair<std::string, std::string> placeOf(const ProgramResult& result) {
    std::smatch match;
    static const std::regex line("probe pid=([0-9]+) root=(\\S+)");
    EXPECT_TRUE(std::regex_search(result.out, match, line)) << result.out << result.err;
    return match.size() == 3 ? std::make_pair(match[1].str(), match[2].str())
                             : std::make_pair(std::string(), std::string());
}

bool processGone(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("State:", 0) == 0) {
            return line.find('Z') != std::string::npos;  // ended, not yet reaped
        }
    }
    return true;
}

// Through the server or started directly, a case ends as its process ended, with its output,
// and every case runs in a process and under a root of its own.
TEST(CaseServerTest, EachCaseRunsAloneAndEndsAsItsProcessEnded) {
    for (const char* server : {"1", "0"}) {
        SCOPED_TRACE(std::string("TARNBY_CASE_SERVER=") + server);
        const std::vector<std::string> environment{std::string("TARNBY_CASE_SERVER=") + server};

        const ProgramResult first = runCase("Probe.Passes", environment);
        const ProgramResult second = runCase("Probe.Passes", environment);
        EXPECT_TRUE(first.exited(0)) << first.out << first.err;
        EXPECT_TRUE(second.exited(0)) << second.out << second.err;
        const auto one = placeOf(first);
        const auto two = placeOf(second);
        EXPECT_NE(one.first, two.first);
        EXPECT_NE(one.second, two.second);
        EXPECT_NE(one.second, ZT::test::TestRoot::path());

        const ProgramResult failed = runCase("Probe.Fails", environment);
        EXPECT_TRUE(failed.exited(1)) << failed.exitStatus << " " << failed.signal;
        EXPECT_NE(failed.out.find("probe failure"), std::string::npos) << failed.out;

        const ProgramResult killed = runCase("Probe.IsKilled", environment);
        EXPECT_EQ(killed.signal, SIGKILL) << killed.out << killed.err;

#if defined(TARNBY_TEST_UNDER_ASAN)
        // The leak check at the end of each case's process still runs in a forked one.
        const ProgramResult leaked = runCase("Probe.Leaks", environment);
        EXPECT_FALSE(leaked.exited(0)) << leaked.out << leaked.err;
        EXPECT_NE(leaked.err.find("LeakSanitizer"), std::string::npos) << leaked.err;
#endif

        const ProgramResult missing = runCase("Probe.NoSuchCase", environment);
        EXPECT_TRUE(missing.exited(0)) << missing.out;  // GoogleTest runs nothing and passes
    }
}

// A client that goes away, as ctest stops a case at its time-out, has its case stopped.
TEST(CaseServerTest, ACaseWhoseClientIsStoppedIsStopped) {
    const std::string pidFile = ZT::test::TestRoot::path() + "/probe.pid";
    ChildProgram::Options options;
    options.environment = {"PROBE_PID_FILE=" + pidFile};
    ChildProgram client({RUN_CASE_PROGRAM, PROBE_PROGRAM, "Probe.Waits"}, options);
    ASSERT_TRUE(client.start());

    pid_t probe = 0;
    for (int i = 0; i < 3000 && probe == 0; ++i) {
        std::ifstream in(pidFile);
        if (!(in >> probe)) {
            probe = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_GT(probe, 0) << "the case never started";
    EXPECT_NE(probe, client.pid());
    EXPECT_FALSE(processGone(probe));

    // Not waiting for the client's output to close: the case holds it until it ends.
    ASSERT_TRUE(client.signal(SIGKILL));
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
        gone = processGone(probe);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "case process " << probe << " outlived its client";
}

}  // namespace
