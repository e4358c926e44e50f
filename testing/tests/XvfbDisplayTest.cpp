#include "testing/XvfbDisplay.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>

#include "testing/TestRoot.h"

namespace {

// Puts a stand-in "Xvfb" with the given script first in PATH for the test's time.
class FakeXvfb {
  public:
    explicit FakeXvfb(const std::string& script) {
        const std::string folder = ZT::test::TestRoot::path() + "/fake-xvfb";
        ::mkdir(folder.c_str(), 0755);
        const std::string program = folder + "/Xvfb";
        std::ofstream(program) << "#!/bin/sh\n" << script << "\n";
        ::chmod(program.c_str(), 0755);
        const char* path = ::getenv("PATH");
        _path = path ? path : "";
        const char* display = ::getenv("DISPLAY");
        _display = display ? display : "";
        ::setenv("PATH", (folder + ":" + _path).c_str(), 1);
    }
    ~FakeXvfb() {
        ::setenv("PATH", _path.c_str(), 1);
        ::setenv("DISPLAY", _display.c_str(), 1);
    }

  private:
    std::string _path;
    std::string _display;
};

// A loaded machine starts the server slowly: the wait ends on its report, not on a fixed time
// shorter than a start can take.
TEST(XvfbDisplay, AServerSlowToReportIsWaitedFor) {
    FakeXvfb fake("sleep 12; echo 97 >&3; exec sleep 600");
    ZT::test::XvfbDisplay display;
    EXPECT_EQ(display.start(), "");
    EXPECT_EQ(display.name(), ":97");
    display.stop();
}

TEST(XvfbDisplay, AServerThatEndsWithoutAReportSaysSoAtOnce) {
    FakeXvfb fake("exit 1");
    ZT::test::XvfbDisplay display;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(display.start(), "Xvfb ended without reporting a display");
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(ZT::test::XvfbDisplay::kStartTimeoutMilliseconds));
}

}  // namespace
