// Cases for CaseServerTest, run one at a time through tarnby_run_case; never registered with ctest.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

// Tells the test which process and root it ran in.
TEST(Probe, Passes) {
    const char* root = std::getenv("TARNBY_ROOT");
    std::printf("probe pid=%d root=%s\n", static_cast<int>(::getpid()), root ? root : "");
}

TEST(Probe, Fails) {
    ADD_FAILURE() << "probe failure";
}

TEST(Probe, IsKilled) {
    std::fflush(nullptr);
    ::raise(SIGKILL);
}

// Loses a block, for LeakSanitizer to report when the case's process ends.
TEST(Probe, Leaks) {
    static int* volatile kept;
    kept = new int[64];
    kept = nullptr;
    EXPECT_EQ(kept, nullptr);
}

// Names its process in the file PROBE_PID_FILE, then waits to be stopped.
TEST(Probe, Waits) {
    const char* file = std::getenv("PROBE_PID_FILE");
    ASSERT_NE(file, nullptr);
    {
        std::ofstream out(std::string(file) + ".tmp");
        out << ::getpid();
    }
    std::rename((std::string(file) + ".tmp").c_str(), file);
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

}  // namespace
