#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "messaging/ServiceSocket.h"
#include "service/main/TesselServiceMain.h"
#include "testing/ServiceHarness.h"
#include "testing/ServiceProcess.h"
#include "testing/TestRoot.h"

using ZT::TesselServiceMain;
using ZT::test::ServiceProcess;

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

TEST(ServiceProgram, ASecondServiceOnTheSameRootExitsWithOne) {
    ServiceProcess first(TARNBY_SERVICE_PROGRAM);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForSocket(ZT::ServiceSocketPath()));
    ServiceProcess second(TARNBY_SERVICE_PROGRAM);
    ASSERT_TRUE(second.start());
    EXPECT_EQ(second.waitForExit(), 1);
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
    std::ofstream(ZT::ServiceSocketPath()) << "not a socket";
    ServiceProcess service(TARNBY_SERVICE_PROGRAM);
    ASSERT_TRUE(service.start());
    EXPECT_EQ(service.waitForExit(), 1) << service.output();
    EXPECT_NE(ServiceProcess::serviceLog().find("is not listening"), std::string::npos);
    EXPECT_EQ(readFile(ZT::ServiceSocketPath()), "not a socket");
}

}  // namespace
