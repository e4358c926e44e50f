#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/InstanceLock.h"
#include "messaging/ServiceSocket.h"
#include "messaging/TesselConnection.h"
#include "service/main/TesselServiceMain.h"
#include "testing/ServiceHarness.h"
#include "testing/Eventually.h"
#include "testing/ExecedChild.h"
#include "testing/ServiceProcess.h"
#include "testing/TestRoot.h"

using ZT::TesselServiceMain;
using ZT::test::ServiceProcess;

namespace ServiceProgramTest {

constexpr uid_t kNobody = 65534;

// As another user: a plain file where the service's socket belongs.
TARNBY_EXECED_CHILD(SquatWithFile) {
    std::ofstream(arguments.at(0)) << "squatted";
    return ::access(arguments.at(0).c_str(), F_OK) == 0 ? 0 : 1;
}

// As another user: listens where the service's socket belongs and takes one connection; exits 0
// when the client closed it without sending a byte, 1 when bytes arrived, 2 when it could not
// listen or nobody came.
TARNBY_EXECED_CHILD(SquatWithSocket) {
    const std::string& path = arguments.at(0);
    // Bound and listening under another name first: the path appears only once a connection to
    // it would be accepted, so the test never meets a socket that refuses.
    const std::string bound = path + ".new";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bound.c_str(), bound.size() + 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(bound.c_str(), 0777) != 0 || ::listen(listener, 8) != 0 ||
        ::rename(bound.c_str(), path.c_str()) != 0) {
        return 2;
    }
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, 60000) != 1) {
        return 2;
    }
    const int client = ::accept(listener, nullptr, nullptr);
    const timeval limit{60, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    char byte = 0;
    const ssize_t got = ::recv(client, &byte, 1, 0);
    return got == 0 ? 0 : 1;
}

}  // namespace ServiceProgramTest

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The log lines of the stop sequence, as "category: text", in the order written.
std::vector<std::string> stopLines(const std::string& log) {
    std::vector<std::string> lines;
    for (const std::string& line : ServiceProcess::linesContaining(log, "] ")) {
        for (const char* text : {"Stopping services", "Releasing service resources."}) {
            if (line.size() >= std::strlen(text) &&
                line.compare(line.size() - std::strlen(text), std::string::npos, text) == 0) {
                lines.push_back(line.substr(line.find("] ") + 2));
            }
        }
    }
    return lines;
}

TEST(ServiceProgram, StopsInOrderWithStatusZeroOnEitherSignal) {
    for (int signal : {SIGINT, SIGTERM}) {
        ServiceProcess service(TARNBY_SERVICE_PROGRAM);
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(service.waitForSocket(ZT::ServiceSocketPath())) << service.output();
        const ZT::test::ServiceReply reply = ZT::test::SendServiceRequest(
            ZT::ServiceSocketPath(), "/tessel/v1/prefs/client", ZT::eServerRequestGet);
        EXPECT_EQ(reply.status, 0);
        EXPECT_NE(reply.body.find("client_js"), std::string::npos);

        ASSERT_TRUE(service.signal(signal));
        EXPECT_EQ(service.waitForExit(), 0) << service.output();
        const std::string log = ServiceProcess::serviceLog();
        EXPECT_NE(log.find("[INFO] AppSvr: Application server started w/o web ports"),
                  std::string::npos);
        EXPECT_NE(log.find("[INFO] AppSvr: XPC Service is enabled"), std::string::npos);
        const std::vector<std::string> expected = {
            "main: Stopping services", "AppSvr: Stopping services",
            "main: Releasing service resources.", "AppSvr: Stopping services"};
        EXPECT_EQ(stopLines(log), expected);
        ::unlink(ServiceProcess::serviceLogPath().c_str());
    }
}

// It exits with the status that tells its keeper not to start it again.
TEST(ServiceProgram, ASecondServiceOnTheSameRootExitsAsHeldElsewhere) {
    ServiceProcess first(TARNBY_SERVICE_PROGRAM);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForSocket(ZT::ServiceSocketPath()));
    ServiceProcess second(TARNBY_SERVICE_PROGRAM);
    ASSERT_TRUE(second.start());
    EXPECT_EQ(second.waitForExit(), ZT::InstanceLock::kExitHeldElsewhere);
    EXPECT_NE(second.output().find("another Tarnby Service is running"), std::string::npos);
    // The first one still answers on its socket.
    EXPECT_TRUE(ZT::test::SendServiceRequest(ZT::ServiceSocketPath(), "/tessel/v1/prefs/client",
                                             ZT::eServerRequestGet)
                    .received);
    ASSERT_TRUE(first.signal(SIGTERM));
    EXPECT_EQ(first.waitForExit(), 0);
}

TEST(ServiceProgram, NoServiceHasNoXpcAndNoStopSequence) {
    ServiceProcess service(TARNBY_SERVICE_PROGRAM, {"--noservice"});
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForSocket(ZT::ServiceSocketPath()));
    // The socket listens a moment before start-up has logged its last line.
    ASSERT_TRUE(service.waitForLogLine("Application server started w/o web ports"));
    ASSERT_TRUE(service.signal(SIGTERM));
    EXPECT_EQ(service.waitForExit(), 128 + SIGTERM);
    const std::string log = ServiceProcess::serviceLog();
    EXPECT_NE(log.find("Application server started w/o web ports"), std::string::npos);
    EXPECT_EQ(log.find("XPC Service is enabled"), std::string::npos);
    EXPECT_EQ(log.find("Stopping services"), std::string::npos);
    EXPECT_EQ(log.find("Releasing service resources."), std::string::npos);
}

TEST(ServiceProgram, WritesTheDefaultLoggingConfigurationOnce) {
    ServiceProcess service(TARNBY_SERVICE_PROGRAM);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForSocket(ZT::ServiceSocketPath()));
    const std::string config = readFile(TesselServiceMain::getLoggingConfigPath());
    EXPECT_EQ(ServiceProcess::linesContaining(config, "log4cpp.").size(), 10u);
    EXPECT_NE(config.find("fileName=" + ServiceProcess::serviceLogPath()), std::string::npos);
    const std::string log = ServiceProcess::serviceLog();
    EXPECT_EQ(ServiceProcess::linesContaining(log, "[INFO] main: ").size() >= 9, true);
    EXPECT_NE(log.find("[INFO] main: Platform: Linux (x86_64)"), std::string::npos);
    ASSERT_TRUE(service.signal(SIGINT));
    EXPECT_EQ(service.waitForExit(), 0);
}

TEST(ServiceProgram, KeepsABrokenLoggingConfigurationAndStartsAnyway) {
    const std::string path = TesselServiceMain::getLoggingConfigPath();
    ASSERT_EQ(std::system(("mkdir -p " + TesselServiceMain::getServiceSupportFolder()).c_str()), 0);
    const std::string broken = "log4cpp.rootCategory=INFO, x\nlog4cpp.appender.x=NoSuchAppender\n";
    std::ofstream(path) << broken;
    ServiceProcess service(TARNBY_SERVICE_PROGRAM);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForSocket(ZT::ServiceSocketPath())) << service.output();
    EXPECT_NE(service.output().find("Logging configuration error: "), std::string::npos);
    EXPECT_EQ(readFile(path), broken);
    ASSERT_TRUE(service.signal(SIGTERM));
    EXPECT_EQ(service.waitForExit(), 0);
}

TEST(ServiceProgram, FailingDatabaseLogsFatalAndExitsWithOneWithoutListening) {
    ServiceProcess service(TARNBY_FAILING_DB_SERVICE_PROGRAM);
    ASSERT_TRUE(service.start());
    EXPECT_EQ(service.waitForExit(), 1) << service.output();
    const std::string log = ServiceProcess::serviceLog();
    EXPECT_NE(log.find("[FATAL] main: Service start-up failed: Invalid database"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Enabling local IPC"), std::string::npos);
    struct stat st;
    EXPECT_NE(::stat(ZT::ServiceSocketPath().c_str(), &st), 0);
}

TEST(ServiceProgram, ExitsWithOneWhenItsSocketCannotListen) {
    // A plain file where the socket belongs is never removed, so nothing can listen there.
    const std::string socket = ZT::ServiceSocketPath();
    ASSERT_EQ(std::system(("mkdir -p '" + socket.substr(0, socket.rfind('/')) + "'").c_str()), 0);
    std::ofstream(socket) << "not a socket";
    ServiceProcess service(TARNBY_SERVICE_PROGRAM);
    ASSERT_TRUE(service.start());
    EXPECT_EQ(service.waitForExit(), 1) << service.output();
    EXPECT_NE(ServiceProcess::serviceLog().find("is not listening"), std::string::npos);
    EXPECT_EQ(readFile(ZT::ServiceSocketPath()), "not a socket");
}

// Another local user creates the service's socket path before the service (its folder is root's,
// so here it is opened to everyone as a shared folder would be): the service refuses to replace
// it and says whose it is, and a client refuses a server of that user before sending a byte.
// Needs a second user, so it runs as root.
TEST(ServiceProgram, ASocketPathSquattedByAnotherUserIsRefusedOnBothSides) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    const std::string path = ZT::ServiceSocketPath();
    const std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    ::chmod(ZT::test::TestRoot::path().c_str(), 0755);
    ::chmod(folder.c_str(), 01777);

    ASSERT_EQ(ZT::test::RunExecedChild("SquatWithFile", {path}, ServiceProgramTest::kNobody), 0);
    {
        ServiceProcess service(TARNBY_SERVICE_PROGRAM);
        ASSERT_TRUE(service.start());
        EXPECT_EQ(service.waitForExit(), 1) << service.output();
        EXPECT_NE(service.output().find(path + " is owned by nobody (uid 65534)"),
                  std::string::npos)
            << service.output();
        EXPECT_NE(ServiceProcess::serviceLog().find("is owned by nobody (uid 65534)"),
                  std::string::npos);
        EXPECT_EQ(readFile(path), "squatted");
    }
    ASSERT_EQ(::unlink(path.c_str()), 0);

    int squatter = -1;
    std::thread child(
        [&] { squatter = ZT::test::RunExecedChild("SquatWithSocket", {path}, ServiceProgramTest::kNobody); });
    struct stat info {};
    const bool listening =
        ZT::test::Eventually([&] { return ::lstat(path.c_str(), &info) == 0; });
    std::string refusal;
    try {
        TesselConnection connection(path);
        connection.connect();
        KXSerializableObj nothing;
        connection.send(TesselCommand("/tessel/v1/handshake"), nothing, kx_action_post, nullptr,
                        false);
    } catch (const TesselConnectionException& error) {
        refusal = error.what();
    }
    if (!listening || refusal.empty()) {
        // The squatter waits for one connection: give it one so that it ends.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::close(fd);
    }
    child.join();
    ASSERT_TRUE(listening);
    EXPECT_NE(refusal.find("Refused the server at " + path + ": it runs as nobody (uid 65534)"),
              std::string::npos)
        << refusal;
    EXPECT_EQ(squatter, 0) << "the squatter received bytes";

    // The service refuses the other user's socket too.
    ServiceProcess service(TARNBY_SERVICE_PROGRAM);
    ASSERT_TRUE(service.start());
    EXPECT_EQ(service.waitForExit(), 1) << service.output();
    EXPECT_NE(service.output().find("is owned by nobody (uid 65534)"), std::string::npos)
        << service.output();
}

}  // namespace
