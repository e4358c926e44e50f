// The agent as a program against a fake service: it registers, a second instance refuses to run,
// and SIGTERM ends it cleanly after deregistering.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "testing/FakeEventStream.h"
#include "testing/FakeService.h"
#include "testing/RunProgram.h"
#include "testing/TestRoot.h"

using ZT::test::ChildProgram;
using ZT::test::FakeEventStream;
using ZT::test::FakeService;
using ZT::test::ProgramResult;

TEST(QvNotifyProgram, RegistersRunsOncePerUserAndDeregistersOnSigterm) {
    FakeService service;
    FakeEventStream stream(service);
    ASSERT_TRUE(service.start());
    const std::string runtime = ZT::test::TestRoot::makeFolder("runtime");
    ChildProgram::Options options;
    // No session bus: notifications would fail, which this test does not need.
    options.environment = {"XDG_RUNTIME_DIR=" + runtime, "DBUS_SESSION_BUS_ADDRESS"};

    ChildProgram agent({QVNOTIFY_PROGRAM}, options);
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitForOutput("qvnotify running"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stream.listeners().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(stream.listeners().size(), 1u);

    ChildProgram second({QVNOTIFY_PROGRAM}, options);
    ASSERT_TRUE(second.start());
    const ProgramResult refused = second.wait();
    EXPECT_TRUE(refused.exited(1));
    EXPECT_NE(refused.err.find("already running"), std::string::npos) << refused.err;

    ASSERT_TRUE(agent.signal(SIGTERM));
    const ProgramResult ended = agent.wait();
    EXPECT_TRUE(ended.exited(0)) << ended.err;
    EXPECT_TRUE(stream.listeners().empty());
}
