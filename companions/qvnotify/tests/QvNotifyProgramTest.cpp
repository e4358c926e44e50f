// The agent as a program against a fake service: it registers, a second instance refuses to run,
// and SIGTERM ends it cleanly after deregistering.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "foundation/HoldPoint.h"
#include "testing/FakeEventStream.h"
#include "testing/FakeService.h"
#include "testing/RunProgram.h"
#include "testing/SessionBus.h"
#include "testing/StubNotificationServer.h"
#include "testing/TestRoot.h"

using ZT::test::ChildProgram;
using ZT::test::FakeEventStream;
using ZT::test::FakeService;
using ZT::test::ProgramResult;
using ZT::test::SessionBus;
using ZT::test::StubNotificationServer;

namespace {

bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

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

    // Without a session bus the notification fails, and says so.
    ASSERT_EQ(stream.sendEvent("tessel.product.updates-available", "{}"), 1u);
    EXPECT_TRUE(agent.waitForOutput("Could not show the notification"));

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

// Once the agent holds its lock a second start refuses to run, so from then on a quit signal
// ends it in order (exit 0), not by the signal's default. The start is held just after locking.
TEST(QvNotifyProgram, AQuitSignalAsSoonAsTheLockIsTakenEndsTheAgentInOrder) {
    FakeService service;
    FakeEventStream stream(service);
    ASSERT_TRUE(service.start());
    const std::string runtime = ZT::test::TestRoot::makeFolder("quit-runtime");
    const std::string holds = ZT::test::TestRoot::makeFolder("quit-holds");
    const std::string hold = holds + "/locked";
    ChildProgram::Options options;
    options.environment = {"XDG_RUNTIME_DIR=" + runtime, "DBUS_SESSION_BUS_ADDRESS",
                           std::string(ZT::HoldPoint::kFolderVariable) + "=" + holds};
    for (const int quit : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(quit == SIGTERM ? "SIGTERM" : "SIGINT");
        std::filesystem::remove(hold + ZT::HoldPoint::kHeldSuffix);  // a killed run's
        std::ofstream(hold).close();
        ChildProgram agent({QVNOTIFY_PROGRAM}, options);
        ASSERT_TRUE(agent.start());
        ASSERT_TRUE(waitUntil([&] {
            return std::filesystem::exists(hold + ZT::HoldPoint::kHeldSuffix);
        })) << agent.err();
        ASSERT_TRUE(agent.signal(quit));
        std::filesystem::remove(hold);
        const ProgramResult ended = agent.wait();
        EXPECT_TRUE(ended.exited(0)) << ended.exitStatus << " " << ended.signal << ended.err;
    }
}

// Where the lock lives decides only where it lives: a missing cache folder is made, and a lock
// that cannot be made is said as such, never as another instance.
TEST(QvNotifyProgram, MakesItsLockFolderAndSaysWhenTheLockCannotBeMade) {
    FakeService service;
    FakeEventStream stream(service);
    ASSERT_TRUE(service.start());
    const std::string home = ZT::test::TestRoot::makeFolder("lockless-home");
    const std::string blocker = home + "/not-a-folder";
    std::ofstream(blocker) << "a file where a folder would go\n";
    struct Case {
        const char* name;
        std::string cache;
        bool runs;
    } cases[] = {
        {"a cache folder that does not exist yet", home + "/fresh/.cache", true},
        {"a cache folder that cannot exist", blocker + "/.cache", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProgram::Options options;
        options.environment = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME=" + c.cache,
                               "DBUS_SESSION_BUS_ADDRESS"};
        ChildProgram agent({QVNOTIFY_PROGRAM}, options);
        ASSERT_TRUE(agent.start());
        if (c.runs) {
            ASSERT_TRUE(agent.waitForOutput("qvnotify running"));
            EXPECT_TRUE(std::filesystem::exists(c.cache + "/qvnotify.lock"));
            ASSERT_TRUE(agent.signal(SIGTERM));
            EXPECT_TRUE(agent.wait().exited(0));
        } else {
            const ProgramResult refused = agent.wait();
            EXPECT_TRUE(refused.exited(1));
            EXPECT_EQ(refused.err.find("already running"), std::string::npos) << refused.err;
            EXPECT_NE(refused.err.find("could not make its lock file " + c.cache),
                      std::string::npos)
                << refused.err;
        }
    }
}

// From the service's event to the desktop: the agent notifies through the stub notification
// service on a private session bus, and a click starts the "qvapp" handler registered in the
// test's XDG folders (a stand-in that records its arguments).
TEST(QvNotifyProgram, AClickOnTheNotificationOpensTheApplication) {
    SessionBus bus;
    ASSERT_TRUE(bus.start());
    StubNotificationServer server;
    ASSERT_TRUE(server.start());
    FakeService service;
    FakeEventStream stream(service);
    ASSERT_TRUE(service.start());

    const std::string root = ZT::test::TestRoot::path();
    const std::string applications = root + "/share/applications";
    std::filesystem::create_directories(applications);
    const std::string handler = root + "/veltro-app";
    std::filesystem::copy_file(STANDIN_PROGRAM, handler);
    std::ofstream(applications + "/veltro-app.desktop")
        << "[Desktop Entry]\nType=Application\nName=Veltro App\nExec=" << handler
        << " %u\nMimeType=x-scheme-handler/qvapp;\n";
    std::ofstream(applications + "/mimeinfo.cache")
        << "[MIME Cache]\nx-scheme-handler/qvapp=veltro-app.desktop;\n";

    ChildProgram::Options options;
    options.environment = {"XDG_RUNTIME_DIR=" + ZT::test::TestRoot::makeFolder("runtime"),
                           "XDG_DATA_DIRS=" + root + "/share", "GIO_USE_VFS=local"};
    ChildProgram agent({QVNOTIFY_PROGRAM}, options);
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(waitUntil([&] { return stream.listeners().size() == 1; }));
    // Some notification services report a clicked notice closed before the click itself: the
    // click opens the application either way. (Each case its own event: a name's second event
    // within the week is not shown.)
    const struct {
        const char* event;
        const char* summary;
        bool closedFirst;
    } cases[] = {
        {"tessel.product.updates-available", "Product updates are available", false},
        {"tessel.service.combo-updates-available", "Updates are available", true},
    };
    const std::string record = handler + ".args";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        std::filesystem::remove(record);
        const size_t before = server.notifications().size();
        ASSERT_EQ(stream.sendEvent(c.event, "{}"), 1u);
        ASSERT_TRUE(waitUntil([&] { return server.notifications().size() == before + 1; }));
        const auto shown = server.notifications().back();
        EXPECT_EQ(shown.appName, "qvnotify");
        EXPECT_EQ(shown.summary, c.summary);

        if (c.closedFirst) {
            server.close(shown.id, 2);
        }
        server.invokeAction(shown.id, "default");
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(record); }));
        std::ifstream in(record, std::ios::binary);
        const std::string arguments((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
        EXPECT_EQ(arguments, std::string("qvapp://\0", 9));
    }

    ASSERT_TRUE(agent.signal(SIGTERM));
    EXPECT_TRUE(agent.wait().exited(0));
}
