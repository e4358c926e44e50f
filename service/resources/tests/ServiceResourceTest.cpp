/*
 * Checks the service's information and client log resources against a running server, together
 * with the text and name checks behind the log. Plain tests call the response class and the static
 * helpers directly, while fixture tests send requests over the socket or put them into the
 * resource tree with a chosen peer uid. Tests that read written lines first point log4cpp at a log
 * file under the test root, then post, then poll that file until the wanted messages show up. The
 * log tests hold to one rule: a client's text stays on one line, under the client category, marked
 * with its writer's uid.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Log4Cpp.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "service/host/PeerLogThrottle.h"
#include "service/host/RequestPeer.h"
#include "service/resources/qvo/QVServiceInfoResponse.h"
#include "service/resources/qvo/ServiceResource.h"
#include "service/resources/tests/ResourceServiceFixture.h"
#include "testing/ExecedChild.h"
#include "testing/Log4CppCapture.h"
#include "testing/TestRoot.h"

using namespace ZT;
using Plenora::ServiceResource;
using ZT::test::ResourceServiceTest;

namespace {

constexpr uid_t kOtherUser = 65534;

TEST_F(ResourceServiceTest, InformationHasTheNineMembersInOrder) {
    // Taken before the request is sent, so asked - started is the least uptime the reply may give.
    // With a start at 1000, a request at 1005 and the reading at 1006, the uptime must be 5 or 6.
    const int64_t asked = static_cast<int64_t>(std::time(nullptr));
    const test::ServiceReply reply = send("/qvo/v1/service", eServerRequestGet);
    ASSERT_TRUE(reply.received);
    ASSERT_EQ(reply.status, 0);
    json::Object info;
    ASSERT_TRUE(ParseJsonObject(reply.body, info)) << reply.body;
    std::vector<std::string> names;
    for (const auto& member : info) {
        // Names are collected in the order the object yields them, so the comparison fails when a
        // member is added, left out or moved.
        names.push_back(member.name);
    }
    const std::vector<std::string> expected = {
        "apiVersion", "appVersion",       "buildDate", "dbSchemaVersion", "isWebServiceEnabled",
        "platform",   "serviceVariation", "uptime",    "webservicePort"};
    EXPECT_EQ(names, expected);

    Plenora::QVServiceInfoResponse read;
    ASSERT_TRUE(read.initWithJsonObject(info));
    // A fresh response object holds "2.1.0" here, as the next test shows, so "2.0" can only have
    // come from the reply.
    EXPECT_EQ(read.apiVersion, "2.0");
    EXPECT_EQ(read.appVersion, "2024.0.0");
    EXPECT_EQ(read.buildDate, "Aug 24 2023");
    EXPECT_EQ(read.dbSchemaVersion, "2026.12.15");
    EXPECT_FALSE(read.isWebServiceEnabled);
    EXPECT_EQ(read.platform, "linux;x86_64");
    EXPECT_EQ(read.serviceVariation, harness->server().getServiceVariation());
    EXPECT_EQ(read.webservicePort, harness->server().getHttpPort());
    const int64_t started = harness->server().getStartTime();
    // Both bounds below subtract the start time; with 0 they would be whole Unix times instead of
    // seconds of running.
    ASSERT_GT(started, 0);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Counted while the request was answered: between the moments it was asked and read.
    EXPECT_GE(read.uptime, 0);
    EXPECT_LE(read.uptime, now - started);
    EXPECT_GE(read.uptime, asked - started);
}

TEST(QVServiceInfoResponse, ReadsPresentMembersAndKeepsDefaults) {
    Plenora::QVServiceInfoResponse info;
    EXPECT_EQ(info.apiVersion, "2.1.0");
    // The fraction in 12.7 is cut off to give 12, the number 3 is not taken for a string and
    // leaves platform empty, and members that are absent keep their defaults, such as
    // "production".
    ASSERT_TRUE(info.initWithJson(R"({"uptime": 12.7, "platform": 3, "isWebServiceEnabled": true})"));
    EXPECT_EQ(info.uptime, 12);
    EXPECT_EQ(info.platform, "");
    EXPECT_TRUE(info.isWebServiceEnabled);
    EXPECT_EQ(info.serviceVariation, "production");
}

TEST(ServiceLogText, ControlCharactersAreEscapedAndTheTextIsCut) {
    // The limit counts bytes of the escaped text, not of the input: cap - 1 letters and a newline
    // leave room for the backslash of "\n" but not for its "n". A UTF-8 character is not split,
    // though. The two bytes of \xc3\xbc are dropped together when only one fits, and kept when the
    // text before them has cap - 2 bytes. The case with a NUL passes its length, 17, because a
    // plain literal would end at the NUL.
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
    // A name may have 1 to 64 bytes: 64 letters pass and 65 do not. Dots, underscores, hyphens,
    // digits and letters are accepted, while spaces, slashes, line breaks and non-ASCII bytes are
    // refused.
    const std::pair<std::string, bool> cases[] = {
        {"Veltro.App_2-x", true}, {std::string(64, 'a'), true}, {"", false},
        {std::string(65, 'a'), false}, {"with space", false}, {"a/b", false},
        {"line\nbreak", false},   {"\xc3\xbc", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServiceResource::isValidComponentName(c.first), c.second) << c.first;
    }
}

// Gives an empty string when the file cannot be opened, so callers can poll a log that does not
// exist yet.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A last line without a line break is returned too, so a poll may see a line that is only partly
// written; empty text gives no lines.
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
        // The first " [" ends the time stamp, and a later one belongs to the message and stays in
        // it. A line without the mark is kept whole, so that checks on the beginning of a line can
        // still notice it.
        const size_t bracket = line.find(" [");
        messages.push_back(bracket == std::string::npos ? line : line.substr(bracket + 1));
    }
    return messages;
}

class ServiceLogTest : public ResourceServiceTest {
  protected:
    // Logging is configured before the base class starts the server, so the server already runs
    // with this file as its log. A failed assertion here leaves the harness unset, and gtest then
    // skips the test body.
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
        // Running out of time is no failure here: the last reading is returned, and the caller has
        // to check it for the lines it needs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::string> messages;
        while (std::chrono::steady_clock::now() < deadline) {
            messages = messagesOf(logFile);
            size_t found = 0;
            for (const std::string& line : expected) {
                // Counts an expected line once however often it occurs in the file, so duplicates
                // do not end the wait early; callers check the exact number themselves.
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

TEST_F(ServiceLogTest, ClientLinesAreWrittenOneLineEachUnderTheClientCategory) {
    // Goes 50 bytes over the limit, so the written message must be exactly kMaxClientLogLineBytes
    // letters long.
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
    // All eight posts are answered with status 0 and an empty body, including the last three,
    // whose lines are dropped: a client is not told that its level was unknown, wrongly spelled or
    // too low.
    for (const std::string& content : posts) {
        const test::ServiceReply reply = send("/qvo/v1/service/log", eServerRequestPost, content);
        ASSERT_TRUE(reply.received);
        EXPECT_EQ(reply.status, 0) << content;
        EXPECT_EQ(reply.body, "") << content;
    }
    const std::string me = "client: uid " + std::to_string(::getuid()) + " ";
    // The JSON reader turns the \n of the first post into a real line break, and the service
    // writes it as a backslash and an "n", which keeps the imitated second line inside the first.
    // An empty object becomes an INFO line from "External" without text, the name used for "bad
    // name!" as well. A message marked shouldEncrypt is replaced, not written.
    const std::vector<std::string> expected = {
        "[WARN] " + me + "Veltro.App-1: started\\n21-01-01 00:00:00 [ERROR] main: forged",
        "[INFO] " + me + "External: ",
        "[ERROR] " + me + "External: to external",
        "[CRIT] " + me + "x: --redacted: enc not supported yet--",
        "[INFO] " + me + "long: " + std::string(ServiceResource::kMaxClientLogLineBytes, 'm'),
    };
    const std::vector<std::string> messages = waitForMessages(expected);
    for (const std::string& line : expected) {
        EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1) << line.substr(0, 60);
    }
    for (const std::string& line : messages) {
        EXPECT_EQ(line.find("dropped"), std::string::npos) << line;
        // Searching backwards from position 0 can only match at the very start of the line. A
        // fragment that imitates a time stamp would pass here, but the exact comparison above
        // would then not find the whole line.
        EXPECT_NE(line.rfind("[", 0), std::string::npos) << "a line of its own: " << line;
    }
}

TEST_F(ResourceServiceTest, LogWithoutJsonIsRefusedAndOtherActionsAreNotImplemented) {
    // An empty payload and, below, an array are both refused with 400: the resource wants a JSON
    // object, not just valid JSON.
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
        // Calling the resource directly skips the server's translation of the status. The path
        // starts at "/log" because no parent node consumes the earlier parts.
        RefPtr<ServerRequest> request(new ServerRequest(
            Url::CreateFromAbsoluteURL("ds://localhost/log"), action, "{}"));
        EXPECT_EQ(ServiceResource(harness->server()).handleRequest(request), 501);
    }
}

// Whatever a client names, its line goes under the client category with the writer's uid: a
// client cannot write under one of the service's categories, and naming components creates no
// categories (log4cpp never frees one).
TEST_F(ResourceServiceTest, ClientLinesNeverGoUnderTheServicesCategories) {
    // Creates the category up front, so a line written under it would have a real target that the
    // capture can see.
    log4cpp::Category::getInstance("TesselServer");  // one of the service's own categories
    test::Log4CppCapture service("TesselServer");
    test::Log4CppCapture client(ServiceResource::kClientCategory);
    struct Case {
        const char* component;
        int64_t uid;  // negative: a writer without credentials
        const char* expected;
    } cases[] = {
        {"TesselServer", 0, "uid 0 TesselServer: forged"},
        {"TesselServer", 65534, "uid 65534 TesselServer: forged"},
        {"main", 4321, "uid 4321 main: forged"},
        {"new-component-name", 4321, "uid 4321 new-component-name: forged"},
        {"client: uid 0 main", 4321, "uid 4321 External: forged"},
        {"", -1, "uid ? External: forged"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        Plenora::QVServiceLogRequest line;
        line.componentName = c.component;
        line.logLevel = "critical";
        line.message = "forged";
        // The uid is held as a signed 64-bit number since uid_t has no negative values; a negative
        // one selects a peer without credentials, which is logged as "uid ?".
        const RequestPeer writer =
            c.uid >= 0 ? RequestPeer(static_cast<uid_t>(c.uid), 1) : RequestPeer();
        ServiceResource::writeLogLine(line, writer);
        expected.push_back(c.expected);
    }
    // Comparing the whole list in order shows that each case wrote exactly one line, and that a
    // name containing "client: uid 0" is replaced by "External" instead of being copied after the
    // real uid.
    EXPECT_EQ(client.lines(), expected);
    EXPECT_TRUE(service.lines().empty());
    // A lookup that does not create anything; getInstance would add the category and spoil the
    // check.
    EXPECT_EQ(log4cpp::Category::exists("new-component-name"), nullptr);
}

// The child of the test below, as another user: writes one critical line under the service's
// category name over the socket; 0 when the service accepted it.
TARNBY_EXECED_CHILD(ForgeAServiceLogLine) {
    // The parent passes the socket path as the only argument. The result becomes the child's exit
    // code, which the parent compares with 0.
    const test::ServiceReply reply =
        test::SendServiceRequest(arguments.at(0), "/qvo/v1/service/log", eServerRequestPost,
                                 R"({"componentName": "TesselServer", "logLevel": "critical",)"
                                 R"( "message": "FORGED"})");
    return reply.received && reply.status == 0 ? 0 : 1;
}

// The forgery as it was made: another user's line lands under the client category with its uid.
TEST_F(ServiceLogTest, AnotherUsersLineCannotPassForTheServices) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    ::chmod(test::TestRoot::path().c_str(), 0755);
    // The second user must be able to pass through the folders above the socket, so the test root
    // and the socket's own folder are opened to 0755 before the child starts.
    const std::string socketPath = harness->socketPath();
    ::chmod(socketPath.substr(0, socketPath.rfind('/')).c_str(), 0755);
    ASSERT_EQ(test::RunExecedChild("ForgeAServiceLogLine", {socketPath}, kOtherUser), 0);
    const std::string forged = "[CRIT] client: uid " + std::to_string(kOtherUser) +
                               " TesselServer: FORGED";
    const std::vector<std::string> messages = waitForMessages({forged});
    EXPECT_EQ(std::count(messages.begin(), messages.end(), forged), 1);
    // The pattern begins with the bracket that closes the level, so it finds the service's
    // category at any level but not the client line, where "client:" follows that bracket.
    for (const std::string& line : messages) {
        EXPECT_EQ(line.find("] TesselServer: FORGED"), std::string::npos) << line;
    }
}

// One user's flood of lines is cut to its budget, and a count line tells what was dropped; a
// privileged writer is not limited.
TEST_F(ServiceLogTest, OneUsersFloodOfLinesIsRateLimited) {
    constexpr int kFlood = 200;
    const std::string body = R"({"logLevel": "warning", "message": "flood"})";
    const auto started = std::chrono::steady_clock::now();
    // The two writers take turns, so root's lines arrive while the other user's budget is used up.
    // Replies stay 0 for dropped lines as well, so only the file can show the limit.
    for (int i = 0; i < kFlood; ++i) {
        ASSERT_EQ(requestAs(kOtherUser, "/qvo/v1/service/log", eServerRequestPost, body).status, 0);
        ASSERT_EQ(requestAs(0, "/qvo/v1/service/log", eServerRequestPost,
                            R"({"logLevel": "warning", "message": "root )" + std::to_string(i) +
                                "\"}")
                      .status,
                  0);
    }
    // Once the budget refills, the user's next line comes with the count of those dropped.
    const std::string countLine = "lines caused by uid " + std::to_string(kOtherUser) + " dropped";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool counted = false;
    while (!counted && std::chrono::steady_clock::now() < deadline) {
        // Each round sends another line because the count is written along with an accepted line,
        // not by a timer.
        ASSERT_EQ(requestAs(kOtherUser, "/qvo/v1/service/log", eServerRequestPost, body).status, 0);
        counted = readFile(logFile).find(countLine) != std::string::npos;
        if (!counted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_TRUE(counted);
    // Measured after the last of the user's posts, so the time covers every refill that could have
    // let one of them through.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    // Every root line arrives, however many the user's flood dropped.
    std::vector<std::string> rootLines;
    // Each root line has its own number, so a lost or doubled one is noticed and named.
    for (int i = 0; i < kFlood; ++i) {
        rootLines.push_back("[WARN] client: uid 0 External: root " + std::to_string(i));
    }
    const std::vector<std::string> messages = waitForMessages(rootLines);
    for (const std::string& line : rootLines) {
        EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1) << line;
    }
    const std::string userLine =
        "[WARN] client: uid " + std::to_string(kOtherUser) + " External: flood";
    const auto written = std::count(messages.begin(), messages.end(), userLine);
    EXPECT_GE(written, 1);
    // The bound allows the burst plus one line per second. Whole seconds are cut off, so 12.7
    // seconds count as 12 and the extra 1 makes up for the lost fraction.
    EXPECT_LE(written, PeerLogThrottle::kBurstLines + seconds + 1);
}

}  // namespace
