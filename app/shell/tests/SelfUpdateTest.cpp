/*
 * Exercises the self-update controller in a running AppHarness. The start-up check compares the
 * stored last-run record with the running version, reports an update and stores the running
 * version. The page's "selfupdate" action turns its type into a request to the service; FINISH
 * asks for a prepared update, gives the go-ahead and keeps the installer's path, and the installer
 * is launched later, when the window closes or onAppShutdown runs. Tests queue the service's
 * replies before they post, and since the logger and the root are shared within a binary, they
 * clear what earlier tests may have left.
 */
#include "app/shell/TarnbyAppSelfUpdateController.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/AppController.h"
#include "foundation/AppPreferences.h"
#include "foundation/Preferences.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "foundation/json/Writer.h"
#include "foundation/json/picojson.h"
#include "messaging/client/Analytics.h"
#include "sorrel/api/SxApiRoot.h"
#include "testing/ApiRootHarness.h"
#include "testing/AppHarness.h"
#include "testing/CompactJson.h"
#include "testing/Eventually.h"
#include "testing/RecordingAppNotifier.h"
#include "testing/RecordingLogger.h"
#include "testing/TestRoot.h"

using ZT::AppController;
using ZT::TarnbyAppSelfUpdateController;
using ZT::test::ApiRootHarness;
using ZT::test::AppHarness;
using ZT::test::Eventually;
using ZT::test::RecordingLogger;
using ZT::test::TestRoot;

namespace self_update_test {

constexpr const char* kServicePath = "/tessel/v1/selfupdate";
// Compared as text, so the member order and the missing spaces matter. It stands for the same
// version as v2024.0.0.21 in the log line and has to change together with it.
constexpr const char* kRunningRecord = R"({"major":2024,"minor":0,"bug":0,"build":21})";

// picojson returns an error text that is empty on success. A failure is recorded but does not end
// the test, so callers still get a value.
picojson::value parse(const std::string& text) {
    picojson::value value;
    EXPECT_EQ(picojson::parse(value, text), "") << text;
    return value;
}

// A file that does not exist reads as empty text, which installerSessions relies on while the
// installer has not run yet.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SelfUpdateTest : public ::testing::Test {
  protected:
    // The log is cleared before the harness starts, so lines from the start itself are kept.
    // clientStartup is left to the tests that need it.
    SelfUpdateTest() : log(RecordingLogger::install()) {
        // Tests of one binary share the logger and the root.
        log.clear();
        harness.start();
    }

    RefPtr<ZT::Preferences> clientPrefs() { return harness.preferences()->getClientPrefs(); }
    TarnbyAppSelfUpdateController& selfUpdate() {
        return *harness.controller().getSelfUpdateController();
    }

    // A missing key falls back to an empty object, which cannot equal kRunningRecord.
    std::string storedRecord() {
        json::Object stored = clientPrefs()->getObjectForKey(
            TarnbyAppSelfUpdateController::kLastRunKey, false, json::Object());
        return ZT::test::CompactJson(json::Writer::ToString(stored));
    }

    std::vector<std::string> updateFoundEvents() {
        std::vector<std::string> bodies;
        for (const auto& event : harness.notifier().events()) {
            if (event.first == TarnbyAppSelfUpdateController::kUpdateFoundEvent) {
                bodies.push_back(ZT::test::CompactJson(event.second));
            }
        }
        return bodies;
    }

    // Goes the page's way through the bridge rather than calling the controller, so the tests see
    // the error code and payload that the page would get.
    ApiRootHarness::PageMessage post(const std::string& body) {
        ApiRootHarness::PageMessage answer;
        EXPECT_TRUE(harness.page().ask("POST", "/sx_api/action/selfupdate", body, answer));
        return answer;
    }

    // A stand-in installer under the root that notes each run with its session id.
    std::string makeInstaller(mode_t mode) {
        // The folder is made writable by its owner alone, which leaves the mode of the file as the
        // only thing that varies between tests.
        const std::string folder = TestRoot::makeFolder("selfupdate");
        ::chmod(folder.c_str(), 0755);
        const std::string path = folder + "/installer.sh";
        // Set here for installerSessions to read. Old files of both names are removed next, as
        // lines from an earlier run would be counted as runs of this installer.
        runs = folder + "/runs.txt";
        ::unlink(runs.c_str());
        ::unlink(path.c_str());
        // Each run appends the shell's own stat line. The temporary stream closes at the end of
        // the statement, so the script is complete and no longer open for writing when it is
        // started; Linux refuses to execute a file that is open for writing.
        std::ofstream(path) << "#!/bin/sh\nread -r stat < /proc/$$/stat\necho \"$stat\" >> '"
                            << runs << "'\n";
        ::chmod(path.c_str(), mode);
        // The mode was set with chmod after the file was created, since creation gives no execute
        // bit and is subject to the umask, while chmod is not.
        return path;
    }
    // The session ids of the installer's runs.
    std::vector<long> installerSessions() {
        std::vector<long> sessions;
        std::istringstream lines(readFile(runs));
        std::string line;
        while (std::getline(lines, line)) {
            // pid (comm) state ppid pgrp session ...
            std::istringstream fields(line.substr(line.rfind(')') + 2));
            // The command name may itself hold spaces or brackets, so reading starts two
            // characters after the last bracket. From "812 (installer.sh) S 1 812 812" the fields
            // are S, parent 1, group 812 and session 812.
            std::string state;
            long ppid = 0;
            long group = 0;
            long session = 0;
            fields >> state >> ppid >> group >> session;
            sessions.push_back(session);
        }
        return sessions;
    }

    RecordingLogger& log;
    AppHarness harness;
    std::string runs;
};

// ---- The start-up check ----

struct StartupCase {
    const char* name;
    const char* stored;   // nullptr: no record
    const char* logLine;  // nullptr: nothing reported
};

// SelfUpdateTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class StartupCheckTest : public SelfUpdateTest,
                         public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupCheckTest, ReportsAnUpdateOnceAndStoresTheRunningVersion) {
    const StartupCase& c = GetParam();
    // Tests of one binary share their root: start from no record.
    clientPrefs()->setPreferenceForKey(TarnbyAppSelfUpdateController::kLastRunKey,
                                       RefPtr<ZT::Preference>());
    if (c.stored != nullptr) {
        json::Object object;
        json::Reader::Read(object, c.stored);
        clientPrefs()->setObjectForKey(TarnbyAppSelfUpdateController::kLastRunKey,
                                       SerializableJsonObject(object));
    }
    // The comparisons below are with lists of exactly one entry, so a second report from either of
    // these calls would fail the test.
    harness.clientStartup();
    selfUpdate().onAppStartup();

    // Holds in every case, also for a record that is incomplete or has a text where a number
    // belongs: it is replaced by the running version without a report.
    EXPECT_EQ(storedRecord(), kRunningRecord);
    const std::vector<std::string> lines = log.texts(TarnbyAppSelfUpdateController::kLogComponent);
    if (c.logLine == nullptr) {
        EXPECT_TRUE(lines.empty());
        EXPECT_TRUE(updateFoundEvents().empty());
        return;
    }
    EXPECT_EQ(lines, std::vector<std::string>{c.logLine});
    // The stored text is pasted in as it stands, so a reported case must be written compactly and
    // in the member order that the event uses.
    EXPECT_EQ(updateFoundEvents(),
              std::vector<std::string>{std::string(R"({"version":)") + kRunningRecord +
                                       R"(,"priorVersion":)" + c.stored + "}"});
    // The starting version is fixed to that of the "older" case; another case with a log line
    // would need its own.
    const std::string event = std::string(TarnbyAppSelfUpdateController::kUpdateCompleteEvent) +
                              " action=updatecomplete fromVersion=2023.4.1.9 toVersion=2024.0.0.21";
    EXPECT_TRUE(Eventually(
        [&] {
            for (const auto& request : harness.requestsTo(Plenora::Analytics::kStoreEventPath)) {
                const picojson::value sent = parse(request.content);
                // Flattens a request into the event name followed by " key=value" for each
                // parameter in the order sent, so one string comparison covers names, values and
                // order.
                std::string line = sent.get("eventName").to_str();
                for (const picojson::value& item : sent.get("parameters").get<picojson::array>()) {
                    line += " " + item.get("key").to_str() + "=" + item.get("value").to_str();
                }
                if (line == event) {
                    return true;
                }
            }
            // Not there yet: Eventually asks again until the ten seconds are over.
            return false;
        },
        std::chrono::seconds(10)));
}

INSTANTIATE_TEST_SUITE_P(
    Records, StartupCheckTest,
    ::testing::Values(StartupCase{"none", nullptr, nullptr},
                      StartupCase{"same", kRunningRecord, nullptr},
                      StartupCase{"older", R"({"major":2023,"minor":4,"bug":1,"build":9})",
                                  "App was updated from v2023.4.1.9 to v2024.0.0.21"},
                      StartupCase{"incomplete", R"({"major":2023,"minor":4,"bug":1})", nullptr},
                      StartupCase{"notNumbers", R"({"major":"2023","minor":4,"bug":1,"build":9})",
                                  nullptr}),
    [](const ::testing::TestParamInfo<StartupCase>& info) { return info.param.name; });

// ---- The action "selfupdate" ----

struct RequestCase {
    const char* name;
    const char* body;
    // The error code of the answer to the page, not the service's own: 0 is success, and the
    // service's 500 for DELETE becomes 400 here.
    int status;
    // Compact JSON text; "null" means that the answer carries no data.
    const char* payload;
};

class SelfUpdateRequestTest : public SelfUpdateTest,
                              public ::testing::WithParamInterface<RequestCase> {};

TEST_P(SelfUpdateRequestTest, PassesTheServiceAnswerOn) {
    const RequestCase& c = GetParam();
    // "null": no body.
    harness.service().addReply({kServicePath, ZT::eServerRequestGet, 0, R"({"state":"get"})"});
    // Each successful reply names its method, so the payload shows which request was made: type
    // PUT must arrive as an update request and bring back "put".
    harness.service().addReply({kServicePath, ZT::eServerRequestUpdate, 0, R"({"state":"put"})"});
    harness.service().addReply({kServicePath, ZT::eServerRequestDelete, 500, "{}"});
    const ApiRootHarness::PageMessage answer = post(c.body);
    EXPECT_EQ(answer.message.getErrorCode(), c.status);
    EXPECT_EQ(ZT::test::CompactJson(answer.payload), c.payload);
}

// An unknown or absent type gets a bare 400. The array is valid JSON but not an object, and it
// alone is answered with a message.
INSTANTIATE_TEST_SUITE_P(
    Types, SelfUpdateRequestTest,
    ::testing::Values(RequestCase{"get", R"({"type":"GET"})", 0, R"({"state":"get"})"},
                      RequestCase{"put", R"({"type":"PUT","other":1})", 0, R"({"state":"put"})"},
                      RequestCase{"deleteFails", R"({"type":"DELETE"})", 400, "null"},
                      RequestCase{"unknownType", R"({"type":"REFRESH"})", 400, "null"},
                      RequestCase{"noType", R"({})", 400, "null"},
                      RequestCase{
                          "notJson", R"([1])", 400,
                          R"({"message":"Invalid body. Must contain action and item details."})"}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST_F(SelfUpdateTest, AGetWithoutServiceAnswersAnEmptyText400) {
    harness.service().stop();
    const ApiRootHarness::PageMessage answer = post(R"({"type":"GET"})");
    EXPECT_EQ(answer.message.getErrorCode(), 400);
    // The empty text: no data.
    EXPECT_EQ(answer.payload, "null");
}

// The first reply names an installer but says that nothing is prepared, so the flag decides and
// the path stays empty. The second is no JSON at all and gives 500 instead of 400, which keeps "no
// update" apart from "bad answer".
TEST_F(SelfUpdateTest, FinishWithoutPreparedUpdateKeepsNothing) {
    harness.service().addReply({kServicePath, ZT::eServerRequestGet, 0,
                                R"({"updatePrepared":false,"info":{"installer":"/x"}})"});
    EXPECT_EQ(post(R"({"type":"FINISH"})").message.getErrorCode(), 400);
    EXPECT_EQ(selfUpdate().getInstallerPath(), "");
    // One request means that only the GET went out; no go-ahead was posted for an update that is
    // not there.
    EXPECT_TRUE(harness.requestsTo(kServicePath).size() == 1u);
    EXPECT_EQ(log.texts(TarnbyAppSelfUpdateController::kLogComponent),
              (std::vector<std::string>{"User asked to finish a self-update",
                                        "No self-update is available right now."}));

    harness.service().addReply({kServicePath, ZT::eServerRequestGet, 0, "not json"});
    EXPECT_EQ(post(R"({"type":"FINISH"})").message.getErrorCode(), 500);
    EXPECT_EQ(selfUpdate().getInstallerPath(), "");
}

// The service offers an installer and then refuses the go-ahead. The path must be empty
// afterwards, or closing the window would launch an update the service did not agree to.
TEST_F(SelfUpdateTest, AFailedGoAheadClearsTheInstaller) {
    harness.service().addReply({kServicePath, ZT::eServerRequestGet, 0,
                                R"({"updatePrepared":true,"info":{"installer":"/x"}})"});
    harness.service().addReply({kServicePath, ZT::eServerRequestPost, 500, "{}"});
    EXPECT_EQ(post(R"({"type":"FINISH"})").message.getErrorCode(), 500);
    EXPECT_EQ(selfUpdate().getInstallerPath(), "");
}

TEST_F(SelfUpdateTest, APreparedUpdateStartsItsInstallerOnceDetachedWhenTheWindowCloses) {
    const std::string installer = makeInstaller(0755);
    // The path is put into the JSON without escaping, so the folder's name must not contain quotes
    // or backslashes.
    harness.service().addReply(
        {kServicePath, ZT::eServerRequestGet, 0,
         R"({"updatePrepared":true,"info":{"installer":")" + installer + R"("}})"});
    harness.service().addReply({kServicePath, ZT::eServerRequestPost, 0, R"({"accepted":true})"});
    const ApiRootHarness::PageMessage answer = post(R"({"type":"FINISH"})");
    EXPECT_EQ(answer.message.getErrorCode(), 0);
    EXPECT_EQ(ZT::test::CompactJson(answer.payload), R"({"accepted":true})");
    EXPECT_EQ(selfUpdate().getInstallerPath(), installer);

    // FINISH only kept the path; closing the main window is what launches the installer.
    harness.controller().onSxWindowClosed(harness.mainWindowHandle());
    ASSERT_TRUE(Eventually([&] { return !installerSessions().empty(); }, std::chrono::seconds(10)));
    // The first run has been seen by now. The pause leaves time for a second one to write its
    // line, which the size check would then catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<long> sessions = installerSessions();
    ASSERT_EQ(sessions.size(), 1u);
    // A session other than the test's own shows that the installer was detached, so it does not
    // belong to the session of the process that launched it.
    EXPECT_NE(sessions[0], static_cast<long>(::getsid(0)));
    EXPECT_EQ(log.texts(TarnbyAppSelfUpdateController::kLogComponent).back(),
              "Launching self-update installer at " + installer);
}

TEST_F(SelfUpdateTest, AnInstallerOthersCouldChangeIsNotStarted) {
    // 0757 lets others write and 0775 lets the group write, and the owner may execute both, so
    // only the write bits can be the reason for the refusal. The trace prints them in decimal, as
    // 495 and 509.
    for (const mode_t mode : {mode_t(0757), mode_t(0775)}) {
        SCOPED_TRACE(mode);
        const std::string installer = makeInstaller(mode);
        harness.service().addReply(
            {kServicePath, ZT::eServerRequestGet, 0,
             R"({"updatePrepared":true,"info":{"installer":")" + installer + R"("}})"});
        harness.service().addReply({kServicePath, ZT::eServerRequestPost, 0, "{}"});
        // The go-ahead still succeeds, because the mode of the file is judged only at launch.
        ASSERT_EQ(post(R"({"type":"FINISH"})").message.getErrorCode(), 0);
        // Called directly instead of closing the window; the result is 0 although the installer is
        // refused, so the log line below is what tells of it.
        EXPECT_EQ(selfUpdate().onAppShutdown(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(installerSessions().empty());
        EXPECT_EQ(log.texts(TarnbyAppSelfUpdateController::kLogComponent).back(),
                  "The self-update installer was not started: the installer is writable by "
                  "others than its owner");
        ::unlink(installer.c_str());
    }
}

}  // namespace self_update_test
