/*
 * Exercises the client's link to a renderer server through real requests, and the jumpstart that
 * launches such a server. The usual path is connect, installHost, signalHostChannelReady,
 * removeHost. connect has to come first, since a connection without a client installs no host. A
 * test renderer writes the requests it receives to a log under the test root, and the tests read
 * that log back to see what was sent. Most connections get a launch path that does not exist, so a
 * successful connect there proves that a running server was found.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "messaging/LocalDomainClient.h"
#include "messaging/ServerRequest.h"
#include "sorrel/remote/tests/ChannelTestSupport.h"
#include "sorrel/view/SxClientConnection.h"
#include "sorrel/view/SxJumpstart.h"
#include "testing/PromiseWait.h"
#include "testing/RecordingLogger.h"
#include "testing/TestRenderer.h"
#include "testing/TestRoot.h"

namespace SX_2_3 {
namespace {

using ZT::test::TestRenderer;

// A log that does not exist gives an empty list, because the failed open makes the first getline
// fail. "No log yet" and "nothing logged" therefore look the same to the callers.
std::vector<std::string> logLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// lstat looks at the path itself, so a symbolic link that points to a FIFO gives false. A missing
// path gives false too, which lets the tests use this to see that a FIFO was removed.
bool isFifo(const std::string& path) {
    struct stat details {};
    return lstat(path.c_str(), &details) == 0 && S_ISFIFO(details.st_mode);
}

// A connection whose server would be launched from a path that does not exist.
SxClientConnection::Config noLaunch() {
    SxClientConnection::Config config;
    config.path = ZT::test::TestRoot::path() + "/no-such-renderer";
    return config;
}

class ClientConnectionTest : public ::testing::Test {
  protected:
    // Builds the same log path on each call, so a test can find its renderer's log again through
    // options().logPath without keeping the object.
    TestRenderer::Options options() {
        TestRenderer::Options options;
        options.logPath = ZT::test::TestRoot::path() + "/renderer.log";
        return options;
    }
};

TEST_F(ClientConnectionTest, SocketLiesInTheSystemSocketFolder) {
    EXPECT_EQ(SxClientConnection::GetSocketPath(), ZT::test::TestRoot::path() + "/tmp/zt_sx23");
}

TEST_F(ClientConnectionTest, RunningServerCreatesActivatesAndRemovesAHost) {
    TestRenderer renderer(options());
    ASSERT_TRUE(renderer.start());
    SxClientConnection connection(noLaunch());
    ASSERT_EQ(connection.connect(), 0);  // no launch: the path does not even exist
    RefPtr<SxHost> host = connection.installHost("view", 30, false);
    ASSERT_TRUE(host);
    // The first host of a fresh renderer gets id 1, the same 1 that stands in the request path
    // /sx/v1/host/1 expected below.
    EXPECT_EQ(host->hostId, 1);
    EXPECT_EQ(host->sxId, "view");
    EXPECT_TRUE(isFifo(host->clientSenderConfig));
    EXPECT_TRUE(isFifo(host->clientReceiverConfig));
    EXPECT_FALSE(host->clientSurfaceConfig.empty());
    EXPECT_EQ(connection.signalHostChannelReady(host), 0);
    EXPECT_EQ(renderer.hostCount(), 1u);
    EXPECT_EQ(connection.removeHost(host), 0);
    EXPECT_EQ(renderer.hostCount(), 0u);
    // Removing the host also takes its FIFO away, while the host object still holds the path and
    // can be asked for it.
    EXPECT_FALSE(isFifo(host->clientSenderConfig));

    const std::vector<std::string> expected = {
        R"({"event":"request","method":"POST","path":"/sx/v1/host","body":{"sxId":"view","maxFr":30,"allowDevTools":false}})",
        R"({"event":"request","method":"UPDATE","path":"/sx/v1/host/1/channel","body":{"hostChannelReady":true}})",
        R"({"event":"request","method":"DELETE","path":"/sx/v1/host/1","body":{}})",
    };
    // Lines of other events are left out, so the comparison covers the requests alone.
    std::vector<std::string> requests;
    for (const std::string& line : logLines(options().logPath)) {
        if (line.find("\"event\":\"request\"") != std::string::npos) {
            requests.push_back(line);
        }
    }
    // Comparing whole lists also catches an additional request or a changed order. The check made
    // by connect must therefore leave no request line.
    EXPECT_EQ(requests, expected);
}

// A host is given out only if the server agrees and its answer has the id and both FIFO paths.
// Each case spoils one of these and expects a null host, with no half-filled object.
TEST_F(ClientConnectionTest, DeclinedOrIncompleteAnswersGiveNoHost) {
    struct Case {
        const char* name;
        bool refuse;
        const char* omitKey;
    };
    const Case cases[] = {
        {"host refused", true, ""},
        {"no hostId", false, "hostId"},
        {"no sender FIFO", false, "clientSenderConfig"},
        {"no receiver FIFO", false, "clientReceiverConfig"},
    };
    for (const Case& c : cases) {
        TestRenderer::Options o = options();
        o.refuseHost = c.refuse;
        o.omitKey = c.omitKey;
        TestRenderer renderer(o);
        ASSERT_TRUE(renderer.start()) << c.name;
        SxClientConnection connection(noLaunch());
        ASSERT_EQ(connection.connect(), 0) << c.name;
        EXPECT_FALSE(connection.installHost("view", 60, true)) << c.name;
        // Stopped before the next round starts another renderer with the same log path.
        renderer.stop();
    }
}

// The host exists, but the server answers the activation with status 500. The result is 1, which
// sets a server's refusal apart from the 2 that a null host gives.
TEST_F(ClientConnectionTest, ActivationRefusedIsOne) {
    TestRenderer::Options o = options();
    o.activationStatus = 500;
    TestRenderer renderer(o);
    ASSERT_TRUE(renderer.start());
    SxClientConnection connection(noLaunch());
    ASSERT_EQ(connection.connect(), 0);
    RefPtr<SxHost> host = connection.installHost("view", 60, true);
    ASSERT_TRUE(host);
    EXPECT_EQ(connection.signalHostChannelReady(host), 1);
}

// A null host is reported as 2 even though the client is missing as well, so the host is checked
// first. With a real host and no client the result is 1.
TEST_F(ClientConnectionTest, WithoutClientOrHostNothingIsSent) {
    SxClientConnection connection(noLaunch());
    EXPECT_FALSE(connection.installHost("view", 60, true));  // connect has not run
    EXPECT_EQ(connection.signalHostChannelReady(RefPtr<SxHost>()), 2);
    EXPECT_EQ(connection.removeHost(RefPtr<SxHost>()), 2);
    RefPtr<SxHost> host(new SxHost());
    EXPECT_EQ(connection.removeHost(host), 1);
}

TEST_F(ClientConnectionTest, NoServerAndNoExecutableFailsAtOnce) {
    SxClientConnection connection(noLaunch());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connection.connect(), 1);
    // With nothing to launch, no server can appear, so connect must not sit out a wait for one.
    // The bound is generous to allow for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The socket's peer credentials decide: a server of another user gets nothing.
TEST_F(ClientConnectionTest, ServerOfAnotherUserIsNotSpokenTo) {
    TestRenderer renderer(options());
    ASSERT_TRUE(renderer.start());
    ZT::LocalDomainClient::Config config(SxClientConnection::GetSocketPath());
    // The uid is widened before the addition, so the sum cannot wrap to 0 at the top of the
    // unsigned uid_t range.
    config.setServerUid(int64_t(getuid()) + 1);
    RefPtr<ZT::LocalDomainClient> client(new ZT::LocalDomainClient(config));
    RefPtr<ZT::LocalDomainClient::ResponsePromise> check = client->checkConnection();
    ASSERT_TRUE(ZT::test::WaitForPromise(check, "the connection check"));
    EXPECT_TRUE(check->rejected());
    RefPtr<ZT::LocalDomainClient::ResponsePromise> sent =
        client->send("/sx/v1/host", std::string("{}"), ZT::eServerRequestPost);
    ASSERT_TRUE(ZT::test::WaitForPromise(sent, "the request"));
    EXPECT_TRUE(sent->rejected());
    // Two rejected promises alone would not show that the server was left alone. The empty log
    // shows that no request reached it.
    EXPECT_TRUE(logLines(options().logPath).empty());

    // The same server and socket with the right uid must work. This proves that the uid caused the
    // rejections above, and not a server that was down.
    config.setServerUid(int64_t(getuid()));
    RefPtr<ZT::LocalDomainClient> same(new ZT::LocalDomainClient(config));
    RefPtr<ZT::LocalDomainClient::ResponsePromise> ok = same->checkConnection();
    ASSERT_TRUE(ZT::test::WaitForPromise(ok, "the connection check"));
    EXPECT_TRUE(ok->resolved());
}

// A value that is already set wins over the default: "/mine" stays, while the empty config takes
// both "/default" and the logger.
TEST(JumpstartTest, ConfigFillsOnlyUnsetValues) {
    ZT::test::RecordingLogger& logger = ZT::test::RecordingLogger::install();
    SxJumpstart::Config defaults;
    defaults.path = "/default";
    defaults.logger = &logger;
    SxJumpstart::Config empty;
    empty.fillUnsetValuesFrom(defaults);
    EXPECT_EQ(empty.path, "/default");
    EXPECT_EQ(empty.logger, &logger);
    SxJumpstart::Config set;
    set.path = "/mine";
    set.fillUnsetValuesFrom(defaults);
    EXPECT_EQ(set.path, "/mine");

    // The default is stored through SxJumpstart and read through SxClientConnection, which shows
    // that the standard client config draws on it.
    SxJumpstart::SetDefaultConfig(defaults);
    SxClientConnection::Config standard;
    SxClientConnection::fillStandardSxConfig(standard);
    EXPECT_EQ(standard.path, "/default");
}

TEST(JumpstartTest, MissingTargetIsAWarningAndFalse) {
    ZT::test::RecordingLogger& logger = ZT::test::RecordingLogger::install();
    // Covers both an unset path and a path at which nothing exists. Both must end in the same
    // warning and a false result.
    for (const std::string& path : {std::string(), ZT::test::TestRoot::path() + "/nothing"}) {
        SxJumpstart::Config config;
        config.path = path;
        config.logger = &logger;
        EXPECT_FALSE(SxJumpstart::LaunchServer(config));
        bool warned = false;
        for (const auto& line : logger.lines()) {
            // The text includes the path in brackets, so the line logged for "[]" in the first
            // round cannot satisfy the search for the second path.
            warned |= line.component == "SxJumpstart" && line.level == ZT::kLogWarning &&
                      line.text == "SxJumpstart unable to find target, path was: [" + path + "]";
        }
        EXPECT_TRUE(warned) << path;
    }
    SxJumpstart::Config silent;  // without a logger nothing is logged, and nothing breaks
    EXPECT_FALSE(SxJumpstart::LaunchServer(silent));
}

// The real program, started through the jumpstart: it logs what it is asked and goes away once
// idle.
TEST(JumpstartTest, LaunchedRendererServesAndExitsWhenIdle) {
    const std::string log = ZT::test::TestRoot::path() + "/launched.log";
    // Both variables are set before connect, because a launched program gets the environment as it
    // stands at its launch.
    setenv(TestRenderer::kLogEnv, log.c_str(), 1);
    setenv(TestRenderer::kIdleExitEnv, "1", 1);
    SxClientConnection::Config config;
    config.path = TARNBY_TEST_RENDERER;
    SxClientConnection connection(config);
    ASSERT_EQ(connection.connect(), 0);
    RefPtr<SxHost> host = connection.installHost("view", 60, true);
    ASSERT_TRUE(host);
    EXPECT_EQ(connection.removeHost(host), 0);
    ASSERT_TRUE(test::eventually(
        [&] {
            // Another process writes this log, so it is read afresh on each try until its last
            // line is the exit event. rfind with position 0 is a prefix test, which leaves the
            // rest of that line open.
            const std::vector<std::string> lines = logLines(log);
            return !lines.empty() &&
                   lines.back().rfind(R"({"event":"exit","reason":"idle",)", 0) == 0;
        },
        20000));
}

}  // namespace
}  // namespace SX_2_3
