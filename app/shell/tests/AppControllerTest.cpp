/*
 * Drives the application controller through an AppHarness, whose fake service, event stream,
 * window, dialogs and notifier record what the controller does. A test prepares its inputs first
 * (preferences, held or added replies, forgotten registrations), then runs a start, a client
 * start-up, a health check or a close request, and reads the recordings afterwards. Work for the
 * UI pool waits until the test pumps it, and the relay's id is read on the tessel strand. The
 * table tests pair a struct of inputs and expected results with a parameterized fixture built on
 * ControllerTest, which supplies the recorded log lines.
 */
#include "app/shell/AppController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AppPreferences.h"
#include "foundation/FileActionHelper.h"
#include "foundation/FileEvent.h"
#include "foundation/JobManager.h"
#include "foundation/Preferences.h"
#include "foundation/ScheduledTaskManager.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Writer.h"
#include "foundation/json/picojson.h"
#include "sorrel/api/SxApiRoot.h"
#include "testing/ApiRootHarness.h"
#include "testing/AppHarness.h"
#include "testing/FakeEventStream.h"
#include "testing/FakeNativeDialog.h"
#include "testing/RecordingAppNotifier.h"
#include "testing/RecordingLogger.h"
#include "testing/TestRoot.h"
#include "testing/UIThreadPump.h"

using ZT::AppController;
using ZT::test::AppHarness;
using ZT::test::RecordingLogger;
using ZT::test::TestRoot;

namespace {

constexpr const char* kLogPath = "/qvo/v1/service/log";

// A parse error is recorded as a failure but does not stop the test, so the caller goes on with
// whatever value was left.
picojson::value parse(const std::string& text) {
    picojson::value value;
    const std::string error = picojson::parse(value, text);
    EXPECT_TRUE(error.empty()) << error << " in " << text;
    return value;
}

// Compact, names sorted.
std::string jsonText(const json::Object& object) {
    // The text goes through picojson a second time because its objects are ordered maps: the names
    // come out sorted whatever order the writer used, and the tests can compare whole strings.
    std::ostringstream out;
    json::Writer::Write(object, out);
    picojson::value value;
    picojson::parse(value, out.str());
    return value.serialize();
}

// Gives each table row its readable name in the test's full name, as in
// "Service/StartTest.<test>/down". GoogleTest wants these names unique within a suite and free of
// spaces and punctuation, which is why the rows are named in camel case.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// Every test records the process's log lines; the logger must be installed before the
// controller asks for its components.
class ControllerTest : public ::testing::Test {
  protected:
    ControllerTest() : log(RecordingLogger::install()) {}

    // The whole line has to match; a line that merely contains the text does not count.
    bool logged(const std::string& component, const std::string& text) {
        for (const std::string& line : log.texts(component)) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }
    // Callers compare the count before and after a step when several starts write to the same log.
    size_t count(const std::vector<std::string>& names, const std::string& name) {
        return static_cast<size_t>(std::count(names.begin(), names.end(), name));
    }

    // A reference to the installed recorder, which the fixture does not own.
    RecordingLogger& log;
};

// ---- Start ----

struct StartCase {
    const char* name;
    const char* variation;  // of the service's handshake
    // kDown builds the harness with its service off; kSilent leaves the service up but holds back
    // the handshake reply, so the start runs into its timeout.
    enum { kAnswers, kDown, kSilent } service;
    // Expected both in the log line and as the service variation of the web configuration.
    const char* loggedClass;
};

class StartTest : public ControllerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, TheServiceClassComesFromTheHandshakeOrStaysProduction) {
    const StartCase& c = GetParam();
    AppHarness harness(c.variation, c.service != StartCase::kDown);
    if (c.service == StartCase::kSilent) {
        // Has to come before the start, which sends the handshake and waits for its reply.
        harness.service().holdReplies("/tessel/v1/handshake", true);
    }
    const auto begun = std::chrono::steady_clock::now();
    harness.start();
    const auto took = std::chrono::steady_clock::now() - begun;

    EXPECT_TRUE(logged("app", "Starting AppController"));
    EXPECT_TRUE(logged("app", std::string("Service class: '") + c.loggedClass + "'"));
    // Checks the stored configuration as well as the log, so a right log line over a wrong setting
    // still fails.
    EXPECT_EQ(harness.controller().getWebConfig().serviceVariation, c.loggedClass);
    // The window is shown whatever the service did.
    EXPECT_EQ(harness.window().shows, 1);
    if (c.service == StartCase::kSilent) {
        // The lower bound shows that the start really waited for the handshake; the upper one
        // leaves 20 seconds of slack for a busy machine while still catching a start that hangs.
        EXPECT_GE(took, AppController::kStartupHandshakeTimeout);
        EXPECT_LT(took, AppController::kStartupHandshakeTimeout + std::chrono::seconds(20));
        // The held reply is let go once the time has been taken, before the harness is destroyed.
        harness.service().releaseHeld();
    }
}

// "noWebConfig" differs from the two failures: the service answers there, so its empty class
// replaces the default. With "down" and "silent" no answer arrives in time and "production" stays.
INSTANTIATE_TEST_SUITE_P(
    Service, StartTest,
    ::testing::Values(StartCase{"development", "development", StartCase::kAnswers, "development"},
                      StartCase{"noWebConfig", "", StartCase::kAnswers, ""},
                      StartCase{"down", "development", StartCase::kDown, "production"},
                      StartCase{"silent", "development", StartCase::kSilent, "production"}),
    caseName<StartCase>);

TEST_F(ControllerTest, StartMountsTheApiGivesTheInitialStateAndMakesTheLumbraFolder) {
    AppHarness harness;
    harness.start();

    SerializableJsonObject state;
    harness.page().root().getInitialState(state);
    EXPECT_EQ(jsonText(state),
              R"({"appVersion":{"bugVersion":0,"buildVersion":21,"majorVersion":2024,)"
              R"("minorVersion":0}})");
    // The secrets of the web configuration reach neither the initial state nor the page.
    EXPECT_EQ(jsonText(state).find("harness-secret"), std::string::npos);

    // ask() returning true only says that an answer came; the error code in the message says
    // whether the request succeeded.
    ZT::test::ApiRootHarness::PageMessage answer;
    ASSERT_TRUE(harness.page().ask("GET", "/sx_api/userprefs", "", answer));
    EXPECT_EQ(answer.message.getErrorCode(), 0) << answer.payload;

    // The application's own resources answer under the API root.
    struct ResourceCase {
        const char* path;
        const char* answerContains;
    };
    // The path is streamed into each check, since a failure inside the loop would otherwise not
    // tell which resource it concerns.
    for (const ResourceCase& c :
         {ResourceCase{"/sx_api/runningapplications", "runningApplications"},
          ResourceCase{"/sx_api/viewhost/zta.login", "\"img\""}}) {
        ZT::test::ApiRootHarness::PageMessage resourceAnswer;
        ASSERT_TRUE(harness.page().ask("GET", c.path, "", resourceAnswer)) << c.path;
        EXPECT_EQ(resourceAnswer.message.getErrorCode(), 0) << c.path;
        EXPECT_NE(resourceAnswer.payload.find(c.answerContains), std::string::npos)
            << c.path << ": " << resourceAnswer.payload;
    }

    ZT::JobManager& jobs = ZT::JobManager::getInstance();
    EXPECT_TRUE(jobs.hasNamedPool(AppController::kTesselPool));
    EXPECT_TRUE(jobs.hasNamedPool(AppController::kIdentityPool));
    EXPECT_TRUE(jobs.hasNamedPool(AppController::kWatcherPool));
    EXPECT_TRUE(ZT::FileActionHelper::IsDirectory(TestRoot::home() + "/lumbra"));

    // Analytics: one session of a build that is not production.
    const auto sessions = harness.requestsTo("/qvo/v1/analytics/startsession");
    // Asserted, not expected, because the next lines index the first request.
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_NE(sessions[0].content.find("net.veltro.app-manager"), std::string::npos);
    // The secret must stay out of the analytics request too, not just out of what the page
    // receives.
    EXPECT_EQ(sessions[0].content.find("harness-secret"), std::string::npos);
}

struct FrequencyCase {
    const char* name;
    // Runs on the client preferences before the start, to leave them as an earlier run might have.
    std::function<void(ZT::Preferences&)> before;
    std::string expected;
};

class FrequencyTest : public ControllerTest, public ::testing::WithParamInterface<FrequencyCase> {};

TEST_P(FrequencyTest, TheUpdateFrequencyIsTextAfterStart) {
    AppHarness harness;
    ZT::Preferences& client = *harness.preferences()->getClientPrefs();
    // The start turns a missing or non-text setting into text, so the stored value must be in
    // place before it.
    GetParam().before(client);
    harness.start();
    // "unread" equals none of the expected values, so a fallback handed back in place of the
    // stored text cannot pass.
    EXPECT_EQ(client.getTextForKey(AppController::kUpdatesFrequencyKey, true, "unread"),
              GetParam().expected);
}

// Stored text is kept as it is, even when empty: "daily" stays "daily" and "" stays "". A missing
// key, the number 5 and the boolean true all end as "manually".
INSTANTIATE_TEST_SUITE_P(
    Stored, FrequencyTest,
    ::testing::Values(
        FrequencyCase{"missing", [](ZT::Preferences&) {}, "manually"},
        FrequencyCase{"text",
                      [](ZT::Preferences& p) { p.setTextForKey("zta.updates.frequency", "daily"); },
                      "daily"},
        FrequencyCase{"emptyText",
                      [](ZT::Preferences& p) { p.setTextForKey("zta.updates.frequency", ""); }, ""},
        FrequencyCase{"number",
                      [](ZT::Preferences& p) { p.setIntForKey("zta.updates.frequency", 5); },
                      "manually"},
        FrequencyCase{"boolean",
                      [](ZT::Preferences& p) { p.setBoolForKey("zta.updates.frequency", true); },
                      "manually"}),
    caseName<FrequencyCase>);

// ---- Client start-up ----

TEST_F(ControllerTest, TheFirstStartupRegistersTheRelayStartsTheCheckAndLogsTheStartLineOnce) {
    AppHarness harness;
    harness.start();
    harness.clientStartup();

    // Asserted because the id is taken from the first listener just below.
    ASSERT_EQ(harness.eventStream().listeners().size(), 1u);
    const int64_t id = harness.eventStream().listeners()[0].requestId;
    int64_t relayId = 0;
    // The relay belongs to the tessel strand, so its id is read there. The call returns after the
    // strand has run the lambda, which is what makes the captured local readable on the next line.
    harness.onTesselStrand([&] { relayId = harness.controller().getEventStreamRequestId(); });
    EXPECT_EQ(relayId, id);
    ASSERT_EQ(harness.scheduledTasks().size(), 1u);
    const ZT::ScheduledTask& check = *harness.scheduledTasks()[0];
    EXPECT_EQ(check.getName(), AppController::kHealthCheckName);
    EXPECT_EQ(check.getPoolName(), ZT::JobManager::kDefaultPool);
    // The cast is to a reference: a task that is not periodic throws std::bad_cast and fails the
    // test instead of being read through a null pointer.
    EXPECT_EQ(dynamic_cast<const ZT::PeriodicTask&>(check).getPeriod(), 20);
    EXPECT_TRUE(logged("app", "handleClientStartup"));

    ASSERT_TRUE(harness.service().waitForRequests(1, std::chrono::seconds(10)));
    // The start line reaches the service some time after the start-up returns, so it is polled for
    // up to 200 times 25 ms, that is 5 seconds. The size check below reports a line that never
    // came.
    for (int i = 0; i < 200 && harness.requestsTo(kLogPath).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    const auto lines = harness.requestsTo(kLogPath);
    ASSERT_EQ(lines.size(), 1u);
    const picojson::value line = parse(lines[0].content);
    const std::string message = line.get("message").to_str();
    // rfind with position 0 tests for a prefix. What stands between "[" and "] has started." is
    // left unchecked.
    EXPECT_EQ(message.rfind("--- Veltro App v2024.0.0 [", 0), 0u) << message;
    EXPECT_NE(message.find("] has started."), std::string::npos) << message;
    EXPECT_EQ(line.get("componentName").to_str(), "VAM");
    EXPECT_EQ(line.get("logLevel").to_str(), "info");
}

struct PeriodCase {
    const char* name;
    std::function<void(ZT::Preferences&)> before;
    // In seconds, like the period of the scheduled task.
    int64_t expected;
};

class HealthPeriodTest : public ControllerTest, public ::testing::WithParamInterface<PeriodCase> {};

// Only a shorter whole period of at least a second replaces the default, and reading the
// setting leaves the user's preferences as they were.
TEST_P(HealthPeriodTest, TheClientPreferencesMayShortenTheCheckPeriod) {
    AppHarness harness;
    ZT::Preferences& client = *harness.preferences()->getClientPrefs();
    // Must precede the client start-up, which schedules the check with the period it finds.
    GetParam().before(client);
    harness.start();
    harness.clientStartup();
    ASSERT_EQ(harness.scheduledTasks().size(), 1u);
    EXPECT_EQ(dynamic_cast<const ZT::PeriodicTask&>(*harness.scheduledTasks()[0]).getPeriod(),
              GetParam().expected);
    // With nothing stored the key must still be absent afterwards: had the controller written its
    // default of 20 back, this read would return it instead of throwing.
    if (std::string(GetParam().name) == "missing") {
        EXPECT_THROW(client.getIntForKey(AppController::kHealthCheckPeriodKey, true, 0),
                     ZT::PrefNotFoundException);
    }
}

// The default of 20 is also the upper limit: 2 and 1 are taken over, 600 is not. Zero and negative
// values fall back to 20, and so does the text "2", because its type is wrong although it reads as
// a number.
INSTANTIATE_TEST_SUITE_P(
    Stored, HealthPeriodTest,
    ::testing::Values(
        PeriodCase{"missing", [](ZT::Preferences&) {}, 20},
        PeriodCase{"shorter", [](ZT::Preferences& p) { p.setIntForKey("app.health.period", 2); },
                   2},
        PeriodCase{"oneSecond", [](ZT::Preferences& p) { p.setIntForKey("app.health.period", 1); },
                   1},
        PeriodCase{"zero", [](ZT::Preferences& p) { p.setIntForKey("app.health.period", 0); }, 20},
        PeriodCase{"negative", [](ZT::Preferences& p) { p.setIntForKey("app.health.period", -5); },
                   20},
        PeriodCase{"longer", [](ZT::Preferences& p) { p.setIntForKey("app.health.period", 600); },
                   20},
        PeriodCase{"text", [](ZT::Preferences& p) { p.setTextForKey("app.health.period", "2"); },
                   20}),
    caseName<PeriodCase>);

TEST_F(ControllerTest, ASecondStartupOnlyTellsThePageTheIdAgain) {
    AppHarness harness;
    harness.start();
    harness.clientStartup();
    const int64_t id = harness.eventStream().listeners().at(0).requestId;
    // Counted after the first start-up, so the check below sees the events of the second one
    // alone.
    const size_t eventsBefore = harness.notifier().events().size();

    harness.clientStartup();

    const auto events = harness.notifier().events();
    ASSERT_EQ(events.size(), eventsBefore + 1);
    EXPECT_EQ(events.back().first, "tessel.eventstream.connected");
    // picojson holds JSON numbers as doubles, hence the id is compared as one.
    EXPECT_EQ(parse(events.back().second).get("eventStreamRequestId").get<double>(),
              static_cast<double>(id));
    // Still one listener and one task: a second registration or a second periodic check would show
    // here.
    EXPECT_EQ(harness.eventStream().listeners().size(), 1u);
    EXPECT_EQ(harness.scheduledTasks().size(), 1u);
    const std::vector<std::string> lines = log.texts("app");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "handleClientStartup"), 1);
    // An unwanted second start line can only be ruled out by giving it time to arrive before
    // counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(harness.requestsTo(kLogPath).size(), 1u);
}

TEST_F(ControllerTest, AfterTheCheckResetTheRelayTheNextStartupRegistersAgainWithoutAStartLine) {
    AppHarness harness;
    harness.start();
    harness.clientStartup();
    // The service side forgets the registration while the relay still holds its id. The health
    // check notices the difference and resets the relay, which the next start-up then finds
    // unregistered.
    harness.eventStream().forgetAll();
    harness.runHealthCheck();
    // Starts at 1 so that the check for zero or less passes only if the lambda has really stored a
    // reset id.
    int64_t relayId = 1;
    harness.onTesselStrand([&] { relayId = harness.controller().getEventStreamRequestId(); });
    EXPECT_LE(relayId, 0);

    harness.clientStartup();

    // The earlier listener was forgotten, so the single one here is the new registration.
    EXPECT_EQ(harness.eventStream().listeners().size(), 1u);
    harness.onTesselStrand([&] { relayId = harness.controller().getEventStreamRequestId(); });
    EXPECT_GT(relayId, 0);
    EXPECT_EQ(harness.scheduledTasks().size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The start line belongs to the first start-up of the process's controller; registering again
    // does not repeat it.
    EXPECT_EQ(harness.requestsTo(kLogPath).size(), 1u);
}

TEST_F(ControllerTest, AStartupWithoutAServiceLogsTheRelayFailureAndStillStartsTheCheck) {
    // The second argument keeps the fake service down from the beginning, so both the handshake
    // and the relay's registration fail.
    AppHarness harness("development", false);
    harness.start();
    harness.clientStartup();

    bool found = false;
    for (const RecordingLogger::Line& line : log.lines()) {
        // Only the beginning of the text is compared, because the reason quoted after it depends
        // on how the connection failed.
        if (line.component == "app" && line.level == ZT::kLogCritical &&
            line.text.rfind("TesselEventRelay not initialized: '", 0) == 0) {
            found = true;
        }
    }
    EXPECT_TRUE(found);
    // The check is scheduled even though the relay failed; it is what tells the page that the
    // service is away.
    EXPECT_EQ(harness.scheduledTasks().size(), 1u);
    harness.runHealthCheck();
    ASSERT_EQ(harness.eventNames().back(), "tessel.error.service-disconnected");
}

TEST_F(ControllerTest, LaunchUrlsAreKeptAndLoggedWithoutTheirQuery) {
    AppHarness harness;
    harness.controller().handleLaunchUrls(
        {"qvapp://localhost/open?source=a", "qvapp://localhost/identity?code=SECRET"});
    bool open = false;
    for (const RecordingLogger::Line& line : log.lines()) {
        EXPECT_EQ(line.text.find("SECRET"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("source=a"), std::string::npos) << line.text;
        // Without this the two checks above would also pass if the URLs were not logged at all.
        open = open || line.text.find("qvapp://localhost/open") != std::string::npos;
    }
    EXPECT_TRUE(open);
}

// ---- Health check ----

struct HealthCase {
    const char* name;
    // kNone means that no client start-up ran; kForgotten that one did, but the service lost the
    // registration afterwards.
    enum { kNone, kRegistered, kForgotten } relay;
    bool serviceUp;
    bool repairAttempted;
    // Whether the check is expected to report a disconnected service. When false, the test returns
    // before it looks at the two fields below.
    bool posts;
    bool available;
    bool hasStream;
};

class HealthCheckTest : public ControllerTest, public ::testing::WithParamInterface<HealthCase> {};

TEST_P(HealthCheckTest, ReportsWhatFailedAndResetsTheRelay) {
    const HealthCase& c = GetParam();
    AppHarness harness;
    if (c.relay != HealthCase::kNone) {
        // The registration needs a running service, so it comes before the service is stopped or
        // made to forget.
        harness.clientStartup();
        ASSERT_EQ(harness.eventStream().listeners().size(), 1u);
    }
    if (c.relay == HealthCase::kForgotten) {
        harness.eventStream().forgetAll();
    }
    if (!c.serviceUp) {
        harness.service().stop();
    }
    if (c.repairAttempted) {
        // Noted after the service may have been stopped, so the check meets the state of a repair
        // already asked for.
        harness.controller().noteServiceRepairAttempt();
    }
    const size_t before = harness.notifier().events().size();
    // The setup has its own events and log lines; counting the events and clearing the log here
    // leaves those of the check alone.
    log.clear();

    harness.runHealthCheck();

    const auto events = harness.notifier().events();
    int64_t relayId = 0;
    harness.onTesselStrand([&] { relayId = harness.controller().getEventStreamRequestId(); });
    // A healthy check leaves no trace: no event, no log line, and a relay that keeps its positive
    // id.
    if (!c.posts) {
        EXPECT_EQ(events.size(), before);
        EXPECT_GT(relayId, 0);
        EXPECT_TRUE(log.texts("HealthCheck").empty());
        return;
    }
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().first, "tessel.error.service-disconnected");
    const picojson::value content = parse(events.back().second);
    EXPECT_EQ(content.get("isServiceAvailable").get<bool>(), c.available);
    EXPECT_EQ(content.get("hasEventStream").get<bool>(), c.hasStream);
    const double now = static_cast<double>(std::time(nullptr));
    // Seconds since the epoch. The 30 seconds either way cover the time between the check and this
    // line.
    EXPECT_NEAR(content.get("eventTime").get<double>(), now, 30.0);
    // Every reported failure also resets the relay, so that the next client start-up registers
    // again.
    EXPECT_LE(relayId, 0);
    EXPECT_EQ(log.texts("HealthCheck"), std::vector<std::string>{"Tessel service is down"});
}

// Both conditions must hold for the check to stay quiet. In "upNoRelay" the service answers but
// there is no stream, so the event says available true and stream false; with the service down
// both are false, even where the relay was registered.
INSTANTIATE_TEST_SUITE_P(
    States, HealthCheckTest,
    ::testing::Values(
        HealthCase{"upAndRegistered", HealthCase::kRegistered, true, false, false, true, true},
        HealthCase{"upRegistrationForgotten", HealthCase::kForgotten, true, false, true, true,
                   false},
        HealthCase{"upNoRelay", HealthCase::kNone, true, false, true, true, false},
        HealthCase{"downRegistered", HealthCase::kRegistered, false, false, true, false, false},
        HealthCase{"downNoRelay", HealthCase::kNone, false, false, true, false, false},
        // A repair asked for does not hide a service that answers.
        HealthCase{"repairAttemptedUp", HealthCase::kRegistered, true, true, false, true, true},
        HealthCase{"repairAttemptedDown", HealthCase::kRegistered, false, true, true, false,
                   false}),
    caseName<HealthCase>);

TEST_F(ControllerTest, WithoutANotifierTheCheckOnlyResetsTheRelay) {
    AppHarness harness;
    harness.clientStartup();
    // The harness keeps its own notifier, which goes on recording; an unchanged count there shows
    // that the check posted nothing through the one taken away.
    harness.controller().setNotifier(RefPtr<ZT::TarnbyAppNotifier>());
    harness.eventStream().forgetAll();
    const size_t before = harness.notifier().events().size();
    harness.runHealthCheck();
    EXPECT_EQ(harness.notifier().events().size(), before);
    int64_t relayId = 1;
    harness.onTesselStrand([&] { relayId = harness.controller().getEventStreamRequestId(); });
    EXPECT_LE(relayId, 0);
}

// ---- File events ----

struct FileEventCase {
    const char* name;
    std::vector<std::string> paths;
    // Counts events, not matching words: one event gives at most one post.
    size_t posts;
};

class FileEventTest : public ControllerTest, public ::testing::WithParamInterface<FileEventCase> {};

TEST_P(FileEventTest, OnePostPerEventThatConcernsTheApplications) {
    AppHarness harness;
    ZT::FileEventList events;
    for (const std::string& path : GetParam().paths) {
        // One event per path, handed over in a single list, so the table also shows how a batch is
        // treated.
        events.push_back(
            RefPtr<ZT::FileEvent>(new ZT::FileEvent(ZT::FileEvent::kRescanDirectory, path)));
    }
    harness.controller().notify(events);
    const auto recorded = harness.notifier().events();
    ASSERT_EQ(recorded.size(), GetParam().posts);
    for (const auto& event : recorded) {
        EXPECT_EQ(event.first, "zta.app.applications.folderActivity");
        EXPECT_EQ(parse(event.second).serialize(), R"({"updated":true})");
    }
}

// The words match in any letter case, "VELTRO VEXA" as well as "veltro vexa". A path with two
// matching words gives one post, while two matching paths in a batch of three give two.
// "veltrohalcyon" gives none, because the space is part of the words looked for.
INSTANTIATE_TEST_SUITE_P(
    Paths, FileEventTest,
    ::testing::Values(FileEventCase{"lumbraFolder", {"/home/u/Lumbra/x"}, 1},
                      FileEventCase{"otherApplication", {"/opt/Other"}, 0},
                      FileEventCase{"halcyon", {"/opt/Veltro Halcyon 2024/app"}, 1},
                      FileEventCase{"vexaUpperCase", {"/opt/VELTRO VEXA/bin"}, 1},
                      FileEventCase{"twoWordsOneEvent", {"/opt/veltro vexa/lumbra"}, 1},
                      FileEventCase{"notMerged", {"/h/lumbra/a", "/h/lumbra/b", "/opt/x"}, 2},
                      FileEventCase{"halcyonWithoutSpace", {"/opt/veltrohalcyon"}, 0}),
    caseName<FileEventCase>);

// ---- Termination ----

struct CloseCase {
    const char* name;
    // False passes a handle that is not the main window's; the close is then allowed without a
    // prompt, even with a reason.
    bool mainWindow;
    const char* reason;  // null: no "reason" in the context
    const char* answer;  // the user's answer to the prompt, null: no prompt expected
    bool expected;
};

class CanCloseTest : public ControllerTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CanCloseTest, OnlyAReasonAsksTheUser) {
    const CloseCase& c = GetParam();
    AppHarness harness;
    harness.start();
    // Only "yes" is queued. The "no" row leaves the fake dialog without a queued answer and
    // expects the close to be refused.
    if (c.answer != nullptr && std::string(c.answer) == "yes") {
        harness.dialogs().answer({"yes"});
    }
    json::Object context;
    if (c.reason != nullptr) {
        context["reason"] = json::String(c.reason);
    }
    int other = 0;
    // The address of a local stands in as a handle that differs from the main window's. It may be
    // compared but must not be dereferenced, since no window lies behind it.
    SX_2_3::SxWindow* window =
        c.mainWindow ? harness.mainWindowHandle() : reinterpret_cast<SX_2_3::SxWindow*>(&other);
    RefPtr<ZT::Promise<bool>> answer = harness.controller().canSxWindowClose(window, context);
    // The promise has to be settled on return: the prompt runs inside the call, and nothing is
    // pumped here.
    ASSERT_TRUE(answer->resolved());
    // Starts as the opposite of the expected answer, so a callback that never runs fails the test.
    bool value = !c.expected;
    answer->then([&value](const bool& v) { value = v; });
    EXPECT_EQ(value, c.expected);

    const auto shown = harness.dialogs().shown();
    if (c.answer == nullptr) {
        EXPECT_TRUE(shown.empty());
        return;
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "question");
    EXPECT_EQ(shown[0].title, "Veltro App");
    EXPECT_EQ(shown[0].text, c.reason);
}

// An empty reason counts as none: the window closes without a question, exactly as when the
// context has no "reason".
INSTANTIATE_TEST_SUITE_P(
    Contexts, CanCloseTest,
    ::testing::Values(CloseCase{"otherWindow", false, "update", nullptr, true},
                      CloseCase{"noReason", true, nullptr, nullptr, true},
                      CloseCase{"emptyReason", true, "", nullptr, true},
                      CloseCase{"reasonYes", true, "The service restarts.", "yes", true},
                      CloseCase{"reasonNo", true, "The service restarts.", "no", false}),
    caseName<CloseCase>);

TEST_F(ControllerTest, QuittingWithTheWindowShownAsksThePageThroughTheWindow) {
    AppHarness harness;
    harness.start();
    // The answer false keeps the application running for now; the window is asked once the UI work
    // is pumped, with an empty reason.
    EXPECT_FALSE(harness.controller().applicationShouldTerminate());
    harness.pumpUI();
    ASSERT_EQ(harness.window().closeContexts.size(), 1u);
    EXPECT_EQ(jsonText(harness.window().closeContexts[0]), R"({"reason":""})");
}

TEST_F(ControllerTest, ATerminationRequestFromAnotherThreadContinuesOnTheMainThread) {
    AppHarness harness;
    harness.start();
    // Joined at once, so the request has returned before the next line looks. An empty list there
    // shows that the asking thread did not call the window itself.
    std::thread([&harness] { harness.controller().requestTermination("Service update"); }).join();
    EXPECT_TRUE(harness.window().closeContexts.empty());
    harness.pumpUI();
    ASSERT_EQ(harness.window().closeContexts.size(), 1u);
    EXPECT_EQ(jsonText(harness.window().closeContexts[0]), R"({"reason":"Service update"})");
}

// The main loop may take the request's work before the asking thread has taken another step:
// the window is still asked on the main thread, never on the asking one (the event relay's,
// whose reply would then wait for the user's answer).
TEST_F(ControllerTest, ATerminationRequestServedAtOnceStillContinuesOnTheMainThread) {
    AppHarness harness;
    harness.start();
    // Runs the UI work left from the start before the helper is exchanged, so the new one sees the
    // request's work.
    harness.pumpUI();
    ZT::JobManager& jobs = ZT::JobManager::getInstance();
    // The job manager takes ownership; the raw pointer stays usable only until the helper is
    // replaced again further down.
    auto* immediate = new ZT::test::ImmediateUIJobHelper();
    jobs.setUIJobHelper(std::unique_ptr<ZT::UIJobHelper>(immediate));
    // Written by the asking thread and read by the main one, hence atomic.
    std::atomic<bool> asked{false};
    std::thread asker([&] {
        harness.controller().requestTermination("Service update");
        asked = true;
    });
    // The main thread serves UI work while the request is still running on the other thread, which
    // is the interleaving under test.
    EXPECT_TRUE(immediate->serveUntil([&] { return asked.load(); }));
    asker.join();
    // The window may be asked in work that is still queued when the request returns, so serving
    // goes on until the context shows up.
    EXPECT_TRUE(immediate->serveUntil([&] { return !harness.window().closeContexts.empty(); }));
    // Puts the ordinary helper back for the harness's teardown; "immediate" must not be used past
    // this line.
    jobs.setUIJobHelper(std::make_unique<ZT::EventQueueUIJobHelper>());
    ASSERT_EQ(harness.window().closeContexts.size(), 1u);
    EXPECT_EQ(jsonText(harness.window().closeContexts[0]), R"({"reason":"Service update"})");
    EXPECT_EQ(harness.window().closesOffMainThread, 0);
}

TEST_F(ControllerTest, ANewerServiceDatabaseIsDetectedUnderTheSharedFolder) {
    EXPECT_FALSE(AppController::isFutureVersionPresent());
    // The content "x" is no database: the presence of the file alone decides.
    TestRoot::writeSystemFile("/var/opt/Veltro/.service/products.db", "x");
    EXPECT_TRUE(AppController::isFutureVersionPresent());
}

// The process ends with status 0, and only after the job manager stopped: an exit handler that
// finds it still running ends the process with another status.
TEST_F(ControllerTest, TerminateStopsTheJobsBeforeItExitsWithZero) {
    // The statement runs in a child process, so neither the exit nor the stopped job manager
    // touches the process running the tests.
    EXPECT_EXIT(
        {
            ZT::JobManager::getInstance().addStrandToPool(AppController::kTesselPool,
                                                          AppController::kTesselStrand, 1);
            std::atexit([] {
                // _Exit skips the remaining handlers and fixes the status at 3, which the expected
                // exit code 0 then rejects.
                if (!ZT::JobManager::isShutdownInProgress()) {
                    std::_Exit(3);
                }
            });
            AppController::terminate();
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- A reset product database ----

// The service's handshake says its database started empty: the user is told once per reset, in
// the words of the string table, and not again at the next start.
TEST_F(ControllerTest, AResetDatabaseIsToldOncePerReset) {
    // The start decides, and logs, whether to tell; the dialog itself comes on the UI pool, which
    // the harness runs when the test pumps it.
    const std::string toldLine = "The service's product database was reset: told the user";
    // Each call is a complete start with a fresh harness, so the memory of what was told has to
    // outlast the controller. "aside" goes into the notice as the name of the damaged file and is
    // what sets one reset apart from another.
    const auto startWithNotice = [this, &toldLine](const std::string& aside, bool told) {
        // The log may hold lines of earlier calls, so the difference is compared and not the
        // total.
        const size_t toldBefore = count(log.texts("app"), toldLine);
        AppHarness harness;
        std::string reply = AppHarness::HandshakeReply("development");
        // Inserts the notice just before the last character, the object's closing brace: {...}
        // becomes {...,"tessel.db.reset":"..."}. This relies on the reply ending in that brace
        // with nothing after it.
        reply.insert(
            reply.size() - 1,
            R"(,"tessel.db.reset":"damaged at start; the damaged file is ')" + aside + R"('")");
        // Added before the start, whose handshake is where the controller learns of the reset.
        harness.service().addReply({"/tessel/v1/handshake", ZT::eServerRequestPost, 0, reply});
        harness.start();
        EXPECT_EQ(count(log.texts("app"), toldLine) - toldBefore, told ? 1u : 0u);
        harness.pumpUI();
        return harness.dialogs().shown();
    };

    std::vector<ZT::test::FakeNativeDialog::Shown> shown =
        startWithNotice("/a/products.db.1", true);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "warning");
    EXPECT_EQ(shown[0].title, "Veltro App");
    EXPECT_NE(shown[0].text.find("The product database was damaged and has been reset"),
              std::string::npos)
        << shown[0].text;

    // The same text as before, so neither the log line nor the dialog comes again; the changed
    // file name in the next call makes it a new reset.
    EXPECT_TRUE(startWithNotice("/a/products.db.1", false).empty());
    // Another reset is told again.
    EXPECT_EQ(startWithNotice("/a/products.db.2", true).size(), 1u);
}

// A restore from the backup is told as a reset is, in its own words.
TEST_F(ControllerTest, ARestoredDatabaseIsToldAsRestored) {
    AppHarness harness;
    std::string reply = AppHarness::HandshakeReply("development");
    // The same field carries the restore. The controller tells the two apart by the text, so this
    // wording decides which message the user sees.
    reply.insert(reply.size() - 1,
                 R"(,"tessel.db.reset":"restored from its backup at start; products installed )"
                 R"(since that backup were registered again from their installation records")");
    harness.service().addReply({"/tessel/v1/handshake", ZT::eServerRequestPost, 0, reply});
    harness.start();
    harness.pumpUI();
    const std::vector<ZT::test::FakeNativeDialog::Shown> shown = harness.dialogs().shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("has been restored from its backup"), std::string::npos)
        << shown[0].text;
    // The log line says "restored" where a reset says "reset", so the two cases can be told apart
    // in the log as well.
    EXPECT_EQ(count(log.texts("app"), "The service's product database was restored: told the user"),
              1u);
}

}  // namespace
