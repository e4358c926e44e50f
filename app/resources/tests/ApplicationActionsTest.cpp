/*
 * Exercises the page-facing actions end to end. The fixture starts an application harness whose
 * service answers from scripted replies, posts an action the way the page would, and compares the
 * answer with literal JSON. Effects are then read from elsewhere: requests the service received,
 * stored preferences, recorded log texts, analytics events and the counters of the fake deployment
 * manager. An answer may come back before the work it queued has run, so tests drain the tessel
 * strand, pump the UI or poll with Eventually before they look at effects. The last test needs no
 * harness and checks the parsing of the startup body directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/resources/ActionHelpers.h"
#include "app/resources/ActionResource.h"
#include "app/resources/AppStartupRequest.h"
#include "app/shell/AppController.h"
#include "foundation/AppPreferences.h"
#include "foundation/FileActionHelper.h"
#include "foundation/JobManager.h"
#include "foundation/LocaleStrings.h"
#include "foundation/Preferences.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/json/picojson.h"
#include "messaging/ServerRequest.h"
#include "messaging/client/Analytics.h"
#include "sorrel/api/SxApiRoot.h"
#include "testing/ApiRootHarness.h"
#include "testing/AppHarness.h"
#include "testing/CompactJson.h"
#include "testing/Eventually.h"
#include "testing/FakeDeploymentManager.h"
#include "testing/FakeEventStream.h"
#include "testing/RecordingAppNotifier.h"
#include "testing/RecordingLogger.h"

using ZT::ActionResource;
using ZT::AppController;
using ZT::test::ApiRootHarness;
using ZT::test::AppHarness;
using ZT::test::Eventually;
using ZT::test::FakeDeploymentManager;
using ZT::test::RecordingLogger;

namespace application_actions_test {

constexpr const char* kCheckPath = "/tessel/v1/products/checkforupdate";
constexpr const char* kLogPath = "/qvo/v1/service/log";
// Says that the job was queued, not how it ended: the serviceRefuses case expects this same text
// although the service answers with status 500.
constexpr const char* kAccepted =
    R"({"status":200,"message":"check for updates job was accepted."})";

std::string actionPath(const std::string& action) {
    return "/sx_api/action/" + action;
}

// picojson::parse returns its error text, which is empty on success. A failure is recorded without
// ending the test, so the caller goes on with whatever value was left.
picojson::value parse(const std::string& text) {
    picojson::value value;
    EXPECT_EQ(picojson::parse(value, text), "") << text;
    return value;
}

// Every analytics event as "name key=value ..." in parameter order.
std::vector<std::string> analyticsEvents(AppHarness& harness) {
    // Rebuilt from the recorded requests at each call, which lets a polling caller see events that
    // arrived in the meantime. An event named "x" with the parameter action=reload becomes "x
    // action=reload".
    std::vector<std::string> lines;
    for (const auto& request : harness.requestsTo(Plenora::Analytics::kStoreEventPath)) {
        const picojson::value event = parse(request.content);
        std::string line = event.get("eventName").to_str();
        const picojson::value& parameters = event.get("parameters");
        // get() with a missing key gives a null value, and asking that for an array would be an
        // error. An event without parameters therefore yields just its name.
        if (parameters.is<picojson::array>()) {
            for (const picojson::value& item : parameters.get<picojson::array>()) {
                line += " " + item.get("key").to_str() + "=" + item.get("value").to_str();
            }
        }
        lines.push_back(line);
    }
    return lines;
}

// An answer without a body: no data, or an empty text.
bool noBody(const ApiRootHarness::PageMessage& answer) {
    // An answer that carries the JSON text null counts as bodiless too, so callers need not care
    // which of the two forms an action produced.
    return answer.payload.empty() || answer.payload == "null";
}

// Compares the complete line, so a further parameter or a different parameter order counts as no
// match.
bool hasEvent(AppHarness& harness, const std::string& line) {
    for (const std::string& event : analyticsEvents(harness)) {
        if (event == line) {
            return true;
        }
    }
    return false;
}

// Shared by the action tests. A new fixture is built for each test, so request lists and fake
// counters start afresh, while one test's own posts add up.
class ApplicationActionsTest : public ::testing::Test {
  protected:
    ApplicationActionsTest() : log(RecordingLogger::install()) {
        // Scripted before start(), so the update check has an answer from the moment the
        // application runs. A test may add another reply for the same path later and relies on the
        // newer one being used.
        harness.service().addReply({kCheckPath, ZT::eServerRequestPost, 0, R"({"status":200})"});
        harness.start();
    }

    // Compacts the payload so that tests can compare it with literals free of whitespace. If the
    // page gets no answer the failure is recorded and a default message is returned, so the
    // caller's own expectations still run.
    ApiRootHarness::PageMessage post(const std::string& action, const std::string& body) {
        ApiRootHarness::PageMessage answer;
        EXPECT_TRUE(harness.page().ask("POST", actionPath(action), body, answer)) << action;
        answer.payload = ZT::test::CompactJson(answer.payload);
        return answer;
    }

    // Counts texts equal to the given one, not texts containing it, so a reworded log message
    // brings the count to 0.
    size_t countLogged(const std::string& component, const std::string& text) {
        size_t count = 0;
        for (const std::string& line : log.texts(component)) {
            count += line == text ? 1 : 0;
        }
        return count;
    }

    // Lets the tessel strand finish what the actions queued there.
    void drainTesselStrand() {
        // The empty job acts as a barrier behind the work already queued. Call it after post() and
        // before checking what that work did.
        harness.onTesselStrand([] {});
    }

    RefPtr<ZT::Preferences> clientPrefs() { return harness.preferences()->getClientPrefs(); }

    // Declaration order matters: members are built from top to bottom and destroyed in reverse.
    // The recording logger and the deployment fake thus exist before the harness does and outlast
    // it.
    RecordingLogger& log;
    FakeDeploymentManager deployments;
    AppHarness harness;
};

// ---- "appstartup" ----

TEST_F(ApplicationActionsTest, AppStartupAnswersTheWebConfigWithoutSecretsAndStartsTheClient) {
    // Zero doubles as "not measured yet" in the loop below, so the first pass must produce at
    // least one connected event for the later sum to hold.
    size_t connectedAfterFirst = 0;
    // The array "[1]" is a body that AppStartupRequest refuses to read, yet the action is expected
    // to answer it just like the other two.
    for (const char* body : {"", R"({"enableDebugLogging":false,"clientVersion":"1.0"})", "[1]"}) {
        SCOPED_TRACE(body);
        const ApiRootHarness::PageMessage answer = post("appstartup", body);
        EXPECT_EQ(answer.message.getErrorCode(), 0);
        // The whole payload is compared, so an added, renamed or reordered field fails here and
        // has to be changed deliberately.
        EXPECT_EQ(answer.payload,
                  R"({"accepted":true,"serviceWebConfig":{"endpoint":{"qv":{)"
                  R"("urlIdP":"https://127.0.0.1:1/idp","urlStore":"https://127.0.0.1:1/store",)"
                  R"("urlProfile":"https://127.0.0.1:1/profile","o2ClientId":"harness-client",)"
                  R"("o2ClientSec":""},"serviceVariation":"development","authToken":""}}})");
        // Searches the complete text, so the value is found under whatever key it appears, and the
        // failure points at the leak and not just at a changed payload.
        EXPECT_EQ(answer.payload.find("harness-secret"), std::string::npos);
        EXPECT_EQ(answer.payload.find("harness-auth"), std::string::npos);
        drainTesselStrand();
        // Taken after the drain, because the event may come from work that the startup queued on
        // the strand.
        if (connectedAfterFirst == 0) {
            const std::vector<std::string> events = harness.eventNames();
            connectedAfterFirst =
                std::count(events.begin(), events.end(), "tessel.eventstream.connected");
        }
    }

    // The first one registered the relay; the others only told the page its id again.
    ASSERT_EQ(harness.eventStream().listeners().size(), 1u);
    const std::vector<std::string> events = harness.eventNames();
    // Two later startups add one event each: if the first produced 1, the total must be 3.
    // std::count returns a signed number, hence the cast.
    EXPECT_EQ(static_cast<size_t>(
                  std::count(events.begin(), events.end(), "tessel.eventstream.connected")),
              connectedAfterFirst + 2);
    // Three posts, one client startup: repeated requests must not run it again.
    EXPECT_EQ(countLogged("app", "handleClientStartup"), 1u);
    // The result of this wait is not used. If nothing arrives in time, the size check below
    // reports it.
    Eventually([&] { return !harness.requestsTo(kLogPath).empty(); }, std::chrono::seconds(10));
    // A request that should not come cannot be polled for, so this pause gives a wrongly sent
    // second one time to show up before the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(harness.requestsTo(kLogPath).size(), 1u);
    for (const std::string& line : log.texts("app")) {
        EXPECT_EQ(line.find("harness-secret"), std::string::npos) << line;
    }
}

// ---- "checkforupdates", "checkForChanges" ----

struct CheckCase {
    // Becomes the suffix of the generated test name, so it has to be unique and made of characters
    // that GoogleTest accepts there.
    const char* name;
    const char* body;
    const char* serviceReply;  // nullptr: the fixture's success
    // What the service must receive as request_context, which can differ from what the page sent:
    // the number 7 arrives as an empty text.
    const char* sentContext;
    // Whether the time of the last check is expected to be written.
    bool stored;
};

// Each case runs on its own fixture, which is why the test can demand exactly one request on the
// check path.
class CheckForUpdatesTest : public ApplicationActionsTest,
                            public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckForUpdatesTest, SendsTheContextAndRecordsTheTimeOnlyOnSuccess) {
    const CheckCase& c = GetParam();
    if (c.serviceReply != nullptr) {
        // Comes on top of the fixture's success reply for this path and has to win over it, or the
        // refusal case would record a time.
        harness.service().addReply({kCheckPath, ZT::eServerRequestPost, 0, c.serviceReply});
    }
    // A marker no clock reading would give. It is also the default passed when reading back, so -1
    // afterwards means that no time was stored.
    clientPrefs()->setIntForKey(ActionResource::kLastCheckedTimeKey, -1);
    // Lower bound for the stored time. Together with the clock read after the check it brackets
    // the value without needing an exact second.
    const std::time_t before = std::time(nullptr);
    const ApiRootHarness::PageMessage answer = post("checkforupdates", c.body);
    EXPECT_EQ(answer.message.getErrorCode(), 0);
    EXPECT_EQ(answer.payload, kAccepted);
    drainTesselStrand();

    const auto sent = harness.requestsTo(kCheckPath);
    // Must stop the test on failure, since the next line indexes the first element.
    ASSERT_EQ(sent.size(), 1u);
    // The page's key is requestContext, the service's is request_context. to_str() turns a missing
    // key into "null", so the field has to be sent even when the page gave no usable context.
    EXPECT_EQ(parse(sent[0].content).get("request_context").to_str(), c.sentContext);
    const int stored = clientPrefs()->getIntForKey(ActionResource::kLastCheckedTimeKey, false, -1);
    if (c.stored) {
        EXPECT_GE(stored, before);
        EXPECT_LE(stored, std::time(nullptr));
    } else {
        EXPECT_EQ(stored, -1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, CheckForUpdatesTest,
    ::testing::Values(CheckCase{"context", R"({"requestContext":"startup"})", nullptr, "startup",
                                true},
                      CheckCase{"noBody", "", nullptr, "", true},
                      CheckCase{"contextNotText", R"({"requestContext":7})", nullptr, "", true},
                      CheckCase{"serviceRefuses", R"({"requestContext":"menu"})",
                                R"({"status":500})", "menu", false}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// ---- "updatefrequency" ----

// The person's choice is passed to the service's machine-wide check, which refuses it to a user
// who may not set that: the page hears whether the machine follows the choice.
TEST_F(ApplicationActionsTest, TheUpdateFrequencyGoesToTheServiceWhichMayRefuseIt) {
    constexpr const char* kFrequencyPath = "/tessel/v1/prefs/updatefrequency";
    // The page's answer repeats the chosen frequency in all three rows. Only the service status
    // decides "machine": 0 gives true, 403 and 500 give false.
    const struct {
        const char* frequency;
        int16_t serviceStatus;
        const char* serviceReply;
        const char* answered;
    } cases[] = {
        {"daily", 0, R"({"frequency":"daily","interval":86400})",
         R"({"frequency":"daily","machine":true})"},
        {"manually", 403, R"({"status":403,"message":"Only root"})",
         R"({"frequency":"manually","machine":false})"},
        {"hourly", 500, R"({"status":500})", R"({"frequency":"hourly","machine":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frequency);
        // One more reply for the same path in each pass; the pass depends on this newest one being
        // used.
        harness.service().addReply(
            {kFrequencyPath, ZT::eServerRequestUpdate, c.serviceStatus, c.serviceReply});
        // Recorded requests pile up across the loop, so each pass compares with its own starting
        // count and looks at the last entry: the second pass goes from 1 to 2.
        const size_t sentBefore = harness.requestsTo(kFrequencyPath).size();
        const ApiRootHarness::PageMessage answer =
            post("updatefrequency", std::string(R"({"frequency":")") + c.frequency + "\"}");
        // A refusal by the service is no error for the page; it shows up in the "machine" value
        // alone.
        EXPECT_EQ(answer.message.getErrorCode(), 0);
        EXPECT_EQ(ZT::test::CompactJson(answer.payload), c.answered);
        const auto sent = harness.requestsTo(kFrequencyPath);
        ASSERT_EQ(sent.size(), sentBefore + 1);
        EXPECT_EQ(sent.back().action, ZT::eServerRequestUpdate);
        EXPECT_EQ(parse(sent.back().content).get("frequency").to_str(), c.frequency);
    }
    // Without a frequency nothing is asked of the service.
    const size_t sentBefore = harness.requestsTo(kFrequencyPath).size();
    // A frequency that is a number is refused with 400 before the service is involved, which the
    // unchanged request count proves.
    EXPECT_EQ(post("updatefrequency", R"({"frequency":7})").message.getErrorCode(), 400);
    EXPECT_EQ(harness.requestsTo(kFrequencyPath).size(), sentBefore);
}

TEST_F(ApplicationActionsTest, CheckForChangesAnswersNoBodyAndLogsOneLine) {
    const ApiRootHarness::PageMessage answer = post("checkForChanges", "{}");
    EXPECT_EQ(answer.message.getErrorCode(), 0);
    EXPECT_TRUE(noBody(answer)) << answer.payload;
    // The log line may be written by work still queued on the strand, so counting it straight
    // after the answer would be a race.
    drainTesselStrand();
    EXPECT_EQ(countLogged(ActionResource::kLogComponent, "Checking for changes on service side..."),
              1u);
}

// ---- Work on the main thread ----

TEST_F(ApplicationActionsTest, RestartRefreshAndRepairCallTheControllerOnTheMainThread) {
    EXPECT_TRUE(noBody(post("restart", "")));
    // The reload is queued for the main thread, and pumping runs it. Without this the counter
    // could still be 0.
    harness.pumpUI();
    EXPECT_EQ(harness.window().reloads, 1);
    // Analytics events reach the service on a pool of their own.
    EXPECT_TRUE(Eventually(
        [&] { return hasEvent(harness, "net.veltro.app-manager.apprequest.reload action=reload"); },
        std::chrono::seconds(10)));

    EXPECT_TRUE(noBody(post("refreshLoginPage", "")));
    // The outcome of this wait is ignored on purpose of the check after it, which reads the events
    // again and fails if the time ran out.
    Eventually(
        [&] {
            return hasEvent(harness, "net.veltro.app-manager.account.abortlogin action=abortlogin");
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(hasEvent(harness, "net.veltro.app-manager.account.abortlogin action=abortlogin"));

    // At most one repair per process.
    EXPECT_EQ(post("restartservice", "").message.getErrorCode(), 0);
    // The second post is answered like the first, so the page cannot tell that nothing more was
    // done; the repair counter shows it.
    EXPECT_EQ(post("restartservice", "").message.getErrorCode(), 0);
    harness.pumpUI();
    EXPECT_EQ(deployments.repairs(), 1);
}

TEST_F(ApplicationActionsTest, ResetDbAnswersSuccessAndResetsOnceEvenWhenTheResetFails) {
    // The unsupported platform is the failing case. Both passes expect the same answer, because
    // the reset itself waits for the main thread.
    for (const bool supported : {true, false}) {
        SCOPED_TRACE(supported);
        deployments.setPlatformSupported(supported);
        // The counter keeps growing over both passes, so the expected value is relative to it.
        const int before = deployments.resets();
        const ApiRootHarness::PageMessage answer = post("resetDb", "");
        EXPECT_EQ(answer.message.getErrorCode(), 0);
        EXPECT_EQ(answer.payload, R"({"status":"success"})");
        harness.pumpUI();
        EXPECT_EQ(deployments.resets(), before + 1);
    }
    const std::string resetEvent = "net.veltro.app-manager.apprequest.resetdb action=resetdb";
    EXPECT_TRUE(Eventually(
        [&] {
            const std::vector<std::string> events = analyticsEvents(harness);
            // One event per pass, so the failed reset has to be reported to analytics as well.
            return std::count(events.begin(), events.end(), resetEvent) == 2;
        },
        std::chrono::seconds(10)));
    // The application still answers.
    EXPECT_EQ(post("checkForChanges", "{}").message.getErrorCode(), 0);
}

// ---- "loadLanguage" ----

TEST_F(ApplicationActionsTest, LoadLanguageServesTheChosenTableToThePage) {
    const std::string folder = ZT::Locale::StandardLoader::GetTranslationFolder(
        AppController::getAppName(), std::string());
    // Without the folder the streams below would fail silently, and the test would later blame the
    // language lookup.
    ASSERT_TRUE(ZT::FileActionHelper::CreateFolderIfNotExists(folder, true));
    // The temporary stream is closed at the end of the statement, so the table is complete on disk
    // before the action looks for it. The English table next to it shows that the language was
    // really chosen: "fr" has to lead to fr_FR.
    std::ofstream(folder + "/qva_fr_FR.json") << R"({"application":{"name":"Gestionnaire"}})";
    std::ofstream(folder + "/qva_en_US.json") << R"({"application":{"name":"Manager"}})";

    const ApiRootHarness::PageMessage answer = post("loadLanguage", R"({"language":"fr"})");
    EXPECT_EQ(answer.message.getErrorCode(), 0);
    EXPECT_EQ(answer.payload, R"({"status":"success"})");

    ApiRootHarness::PageMessage locale;
    // Reads the result back through the page's own resources, since the action's answer says
    // nothing about which table was loaded.
    ASSERT_TRUE(harness.page().ask("GET", "/sx_api/locale", "", locale));
    EXPECT_NE(locale.payload.find("\"fr_FR\""), std::string::npos) << locale.payload;
    ApiRootHarness::PageMessage strings;
    ASSERT_TRUE(harness.page().ask("GET", "/sx_api/locale/strings", "", strings));
    EXPECT_NE(strings.payload.find("Gestionnaire"), std::string::npos) << strings.payload;

    // Valid JSON, but not an object with a "language" key. The failure is told in the payload
    // while the error code stays 0.
    for (const char* body : {"\"fr\"", "[\"fr\"]"}) {
        const ApiRootHarness::PageMessage failed = post("loadLanguage", body);
        EXPECT_EQ(failed.message.getErrorCode(), 0);
        EXPECT_EQ(failed.payload, R"({"status":"failed"})");
    }
    // One line for each of the two refused bodies; the successful "fr" request must not add a
    // third.
    EXPECT_EQ(
        countLogged(ActionResource::kLogComponent, "No language provided for loading language."),
        2u);
}

// ---- An exception that leaves an action ----

TEST_F(ApplicationActionsTest, AnExceptionLeavingAnActionAnswers500WithoutBodyAndTheAppGoesOn) {
    RefPtr<ActionResource> actions(new ActionResource());
    // The message resembles a path so that the bodiless answer below also proves that exception
    // text does not reach the page.
    actions->addAction("throwsStd", [](const RefPtr<ZT::ServerRequest>&) -> int16_t {
        throw std::invalid_argument("/secret/path");
    });
    // An int does not derive from std::exception, so a handler for that type alone would let it
    // through.
    actions->addAction("throwsOther", [](const RefPtr<ZT::ServerRequest>&) -> int16_t { throw 7; });
    // Left to itself, a foreign exception from a job would end the program.
    actions->addAction("throwsLater", [](const RefPtr<ZT::ServerRequest>& request) -> int16_t {
        // The action itself returns 0 and the throw happens later in the pool job. The 500 must
        // therefore come from the code that runs the continuation, not from the code that called
        // the action.
        ZT::actions::continueOn(ActionResource::kPoolName, std::string(), nullptr, request,
                                [] { throw 7; });
        return 0;
    });
    // Added to the root of the running application, so post() reaches these actions under the same
    // path prefix as the built-in ones.
    harness.page().root().addHandler(RefPtr<ZT::ServerResourceHandlerBase>(actions));

    for (const char* action : {"throwsStd", "throwsOther", "throwsLater"}) {
        SCOPED_TRACE(action);
        const ApiRootHarness::PageMessage answer = post(action, "{}");
        EXPECT_EQ(answer.message.getErrorCode(), 500);
        EXPECT_TRUE(noBody(answer)) << answer.payload;
    }
    EXPECT_EQ(post("checkForChanges", "{}").message.getErrorCode(), 0);
}

// ---- The body of "appstartup" ----

TEST(AppStartupRequestTest, ReadsBothValuesAndKeepsFieldsOfOtherTypes) {
    struct Case {
        const char* body;
        const char* clientVersion;
        bool debug;
    };
    const Case cases[] = {
        {R"({"enableDebugLogging":true,"clientVersion":"1.0"})", "1.0", true},
        {R"({})", "kept", false},
        {R"({"enableDebugLogging":"yes","clientVersion":2})", "kept", false},
        {R"({"clientVersion":""})", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ZT::AppStartupRequest request;
        // Preset to tell "left alone" from "written": {} keeps this value, while an explicit empty
        // clientVersion replaces it.
        request.clientVersion = "kept";
        // A field of the wrong type is skipped and does not make the whole body fail, so "yes" and
        // 2 still return true.
        EXPECT_TRUE(request.initWithJson(c.body));
        EXPECT_EQ(request.clientVersion, c.clientVersion);
        EXPECT_EQ(request.enableDebugLogging, c.debug);
    }
    ZT::AppStartupRequest request;
    // Unlike a wrong field type, a top level that is no object is a failure.
    EXPECT_FALSE(request.initWithJson("[1]"));
}

}  // namespace application_actions_test
