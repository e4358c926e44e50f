#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Log4Cpp.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "service/resources/qvo/QVServiceInfoResponse.h"
#include "service/resources/qvo/ServiceResource.h"
#include "service/resources/tests/ResourceServiceFixture.h"
#include "testing/Log4CppCapture.h"
#include "testing/TestRoot.h"

using namespace ZT;
using Plenora::ServiceResource;
using ZT::test::ResourceServiceTest;

namespace {

TEST_F(ResourceServiceTest, InformationHasTheNineMembersInOrder) {
    const test::ServiceReply reply = send("/qvo/v1/service", eServerRequestGet);
    ASSERT_TRUE(reply.received);
    ASSERT_EQ(reply.status, 0);
    json::Object info;
    ASSERT_TRUE(ParseJsonObject(reply.body, info)) << reply.body;
    std::vector<std::string> names;
    for (const auto& member : info) {
        names.push_back(member.name);
    }
    const std::vector<std::string> expected = {
        "apiVersion", "appVersion",       "buildDate", "dbSchemaVersion", "isWebServiceEnabled",
        "platform",   "serviceVariation", "uptime",    "webservicePort"};
    EXPECT_EQ(names, expected);

    Plenora::QVServiceInfoResponse read;
    ASSERT_TRUE(read.initWithJsonObject(info));
    EXPECT_EQ(read.apiVersion, "2.0");
    EXPECT_EQ(read.appVersion, "2024.0.0");
    EXPECT_EQ(read.buildDate, "Aug 24 2023");
    EXPECT_EQ(read.dbSchemaVersion, "2026.12.15");
    EXPECT_FALSE(read.isWebServiceEnabled);
    EXPECT_EQ(read.platform, "linux;x86_64");
    EXPECT_EQ(read.serviceVariation, harness->server().getServiceVariation());
    EXPECT_EQ(read.webservicePort, harness->server().getHttpPort());
    const int64_t started = harness->server().getStartTime();
    ASSERT_GT(started, 0);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    EXPECT_GE(read.uptime, 0);
    EXPECT_LE(read.uptime, now - started);
    EXPECT_GE(read.uptime, now - started - 2);
}

TEST(QVServiceInfoResponse, ReadsPresentMembersAndKeepsDefaults) {
    Plenora::QVServiceInfoResponse info;
    EXPECT_EQ(info.apiVersion, "2.1.0");
    ASSERT_TRUE(info.initWithJson(R"({"uptime": 12.7, "platform": 3, "isWebServiceEnabled": true})"));
    EXPECT_EQ(info.uptime, 12);
    EXPECT_EQ(info.platform, "");
    EXPECT_TRUE(info.isWebServiceEnabled);
    EXPECT_EQ(info.serviceVariation, "production");
}

TEST(ServiceLogText, ControlCharactersAreEscapedAndTheTextIsCut) {
    const size_t cap = ServiceResource::kMaxClientLogLineBytes;
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text", "plain text"},
        {"two\nlines\r\n", "two\\nlines\\r\\n"},
        {std::string("tab\tnul\0bell\x07" "del\x7f", 17), "tab\\tnul\\x00bell\\x07del\\x7f"},
        {"\xc3\xbc stays", "\xc3\xbc stays"},
        {std::string(cap + 100, 'm'), std::string(cap, 'm')},
        {std::string(cap - 1, 'm') + "\n", std::string(cap - 1, 'm') + "\\"},
        {std::string(cap - 1, 'm') + "\xc3\xbc", std::string(cap - 1, 'm')},
        {std::string(cap - 2, 'm') + "\xc3\xbc", std::string(cap - 2, 'm') + "\xc3\xbc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServiceResource::sanitizeLogText(c.in), c.out) << c.in.substr(0, 40);
    }
}

TEST(ServiceLogText, ComponentNamesAreShortAndPlain) {
    const std::pair<std::string, bool> cases[] = {
        {"Veltro.App_2-x", true}, {std::string(64, 'a'), true}, {"", false},
        {std::string(65, 'a'), false}, {"with space", false}, {"a/b", false},
        {"line\nbreak", false},   {"\xc3\xbc", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServiceResource::isValidComponentName(c.first), c.second) << c.first;
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The message part of each line ("[WARN] name: text" after the time stamp).
std::vector<std::string> messagesOf(const std::string& path) {
    std::vector<std::string> messages;
    for (const std::string& line : linesOf(readFile(path))) {
        const size_t bracket = line.find(" [");
        messages.push_back(bracket == std::string::npos ? line : line.substr(bracket + 1));
    }
    return messages;
}

class ServiceLogTest : public ResourceServiceTest {
  protected:
    void SetUp() override {
        const std::string folder = test::TestRoot::makeFolder("logs");
        logFile = folder + "/service.log";
        const std::string config = folder + "/logging.config";
        ASSERT_TRUE(ZTL::Log4Cpp::WriteDefaultLoggingConfiguration(config, "service.log", folder, false));
        ASSERT_TRUE(ZTL::Log4Cpp::ReadLoggingConfiguration(config));
        ResourceServiceTest::SetUp();
    }

    // Waits until the file holds every expected message (lines may land in any order).
    std::vector<std::string> waitForMessages(const std::vector<std::string>& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::string> messages;
        while (std::chrono::steady_clock::now() < deadline) {
            messages = messagesOf(logFile);
            size_t found = 0;
            for (const std::string& line : expected) {
                found += std::count(messages.begin(), messages.end(), line) > 0 ? 1 : 0;
            }
            if (found == expected.size()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return messages;
    }

    std::string logFile;
};

TEST_F(ServiceLogTest, ClientLinesAreWrittenOneLineEachUnderTheirCategory) {
    const std::string longMessage(ServiceResource::kMaxClientLogLineBytes + 50, 'm');
    const std::string posts[] = {
        R"({"componentName": "Veltro.App-1", "logLevel": "warning",)"
        R"( "message": "started\n21-01-01 00:00:00 [ERROR] main: forged"})",
        "{}",
        R"({"componentName": "bad name!", "logLevel": "error", "message": "to external"})",
        R"({"componentName": "x", "logLevel": "critical", "message": "secret", "shouldEncrypt": true})",
        R"({"componentName": "long", "message": ")" + longMessage + "\"}",
        R"({"logLevel": "Info", "message": "dropped: other case"})",
        R"({"logLevel": "debug", "message": "dropped: below INFO"})",
        R"({"logLevel": "verbose", "message": "dropped: unknown level"})",
    };
    for (const std::string& content : posts) {
        const test::ServiceReply reply = send("/qvo/v1/service/log", eServerRequestPost, content);
        ASSERT_TRUE(reply.received);
        EXPECT_EQ(reply.status, 0) << content;
        EXPECT_EQ(reply.body, "") << content;
    }
    const std::vector<std::string> expected = {
        "[WARN] Veltro.App-1: started\\n21-01-01 00:00:00 [ERROR] main: forged",
        "[INFO] External: ",
        "[ERROR] External: to external",
        "[CRIT] x: --redacted: enc not supported yet--",
        "[INFO] long: " + std::string(ServiceResource::kMaxClientLogLineBytes, 'm'),
    };
    const std::vector<std::string> messages = waitForMessages(expected);
    for (const std::string& line : expected) {
        EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1) << line.substr(0, 60);
    }
    for (const std::string& line : messages) {
        EXPECT_EQ(line.find("dropped"), std::string::npos) << line;
        EXPECT_NE(line.rfind("[", 0), std::string::npos) << "a line of its own: " << line;
    }
}

TEST_F(ResourceServiceTest, LogWithoutJsonIsRefusedAndOtherActionsAreNotImplemented) {
    const test::PeerReply reply = requestAs(0, "/qvo/v1/service/log", eServerRequestPost, "");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body,
              "{\n\t\"context\" : \"\",\n\t\"details\" : \"\",\n\t\"errorCode\" : 0,\n"
              "\t\"errorDomain\" : \"service\",\n\t\"identifier\" : \"service.log.post-error\",\n"
              "\t\"overview\" : \"no json payload\"\n}");
    EXPECT_EQ(requestAs(0, "/qvo/v1/service/log", eServerRequestPost, "[1]").status, 400);
    // The part answers 501 for other actions, which the service sends as 404.
    for (const _zt_server_request_methods action : {eServerRequestGet, eServerRequestUpdate}) {
        EXPECT_EQ(send("/qvo/v1/service/log", action).status, 404);
        RefPtr<ServerRequest> request(new ServerRequest(
            Url::CreateFromAbsoluteURL("ds://localhost/log"), action, "{}"));
        EXPECT_EQ(ServiceResource(harness->server()).handleRequest(request), 501);
    }
}

TEST_F(ResourceServiceTest, ClientsNameOnlySoManyNewCategories) {
    ServiceResource resource(harness->server());
    log4cpp::Category::getInstance("main");  // one of the service's own categories
    test::Log4CppCapture external(ServiceResource::kDefaultCategory);
    Plenora::QVServiceLogRequest line;
    for (size_t i = 0; i < ServiceResource::kMaxClientLogCategories; ++i) {
        line.componentName = "cap-test-" + std::to_string(i);
        line.message = "own";
        resource.writeLogLine(line);
    }
    EXPECT_EQ(external.lines().size(), 0u);
    line.componentName = "cap-test-over";
    line.message = "one too many";
    resource.writeLogLine(line);
    line.componentName = "cap-test-7";
    line.message = "known name";
    resource.writeLogLine(line);
    line.componentName = "main";  // the service's own category is no new one
    line.message = "service category";
    resource.writeLogLine(line);
    EXPECT_EQ(external.lines(), std::vector<std::string>{"one too many"});
    EXPECT_EQ(log4cpp::Category::exists("cap-test-over"), nullptr);
}

}  // namespace
