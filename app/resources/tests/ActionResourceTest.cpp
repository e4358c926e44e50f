/*
 * Checks the page's action requests from end to end: what the page is answered, what the service
 * or the deployment manager receives, what is logged and which analytics events go out. ActionTest
 * starts a whole application for each test, with deploy and cancel answered by the fake service;
 * post() sends a request and the other helpers read the traces it left. Answer and event travel
 * separately, so events are read through waitForEvents(). RefusedBodyTest also calls the resource
 * directly to see its return value, and CancelIdsTest needs no application.
 */
#include "app/resources/ActionResource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/controller/ReadyInstallers.h"
#include "app/resources/tests/ResourceRequests.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/json/picojson.h"
#include "messaging/client/Analytics.h"
#include "sorrel/api/SxApiRoot.h"
#include "testing/ApiRootHarness.h"
#include "testing/AppHarness.h"
#include "testing/CompactJson.h"
#include "testing/Eventually.h"
#include "testing/FakeDeploymentManager.h"
#include "testing/RecordingLogger.h"
#include "testing/TestRoot.h"

using ZT::ActionResource;
using ZT::test::ApiRootHarness;
using ZT::test::AppHarness;
using ZT::test::Eventually;
using ZT::test::FakeDeploymentManager;
using ZT::test::RecordingLogger;
using ZT::test::TestRoot;

namespace {

constexpr const char* kDeployPath = "/tessel/v1/products/deploy";
constexpr const char* kCancelPath = "/tessel/v1/products/cancel";
// Task id 42 comes back in the expected answers and in the install events below.
constexpr const char* kDeployReply = R"({"taskRecord":{"taskId":42}})";
// The page gets this reply passed on: the cancel test compares its answer with this same text.
constexpr const char* kCancelReply = R"({"cancelled":true})";
// Spelled out here and not taken from ActionResource, so that a change of the resource's own
// prefix leaves actionEvents() empty and fails the event tests.
constexpr const char* kEventPrefix = "net.veltro.app-manager.apprequest.";

// An empty action addresses the resource itself: "" gives /sx_api/action, while "install" gives
// /sx_api/action/install.
std::string actionPath(const std::string& action) {
    return "/sx_api/action" + (action.empty() ? std::string() : "/" + action);
}

picojson::value parse(const std::string& text) {
    picojson::value value;
    EXPECT_EQ(picojson::parse(value, text), "") << text;
    return value;
}

// One analytics event as "name key=value key=value ..." in parameter order.
std::string eventLine(const picojson::value& event) {
    // An event with the parameters action=canceltask and taskId=7 ends in "canceltask
    // action=canceltask taskId=7". Comparing such lines also fixes the order of the parameters.
    std::string line = event.get("eventName").to_str();
    const picojson::value& parameters = event.get("parameters");
    if (parameters.is<picojson::array>()) {
        for (const picojson::value& item : parameters.get<picojson::array>()) {
            line += " " + item.get("key").to_str() + "=" + item.get("value").to_str();
        }
    }
    return line;
}

// The started application with its page, fake service (deploy and cancel answered) and a fake
// deployment manager.
class ActionTest : public ::testing::Test {
  protected:
    ActionTest() : log(RecordingLogger::install()) {
        // The announcements are held for the whole process, so those of one test would otherwise
        // still count in the next.
        ZT::ReadyInstallers::clear();
        // A test can add another reply for the same path afterwards; the later one then answers.
        harness.service().addReply({kDeployPath, ZT::eServerRequestPost, 0, kDeployReply});
        harness.service().addReply({kCancelPath, ZT::eServerRequestPost, 0, kCancelReply});
        harness.start();
    }

    // The answer to a POST (or another method) of the page; fails the test when none came.
    ApiRootHarness::PageMessage post(const std::string& action, const std::string& body,
                                     const std::string& method = "POST") {
        ApiRootHarness::PageMessage answer;
        // Without an answer the test is marked as failed but goes on with the default message, so
        // the checks after it may fail as well.
        EXPECT_TRUE(harness.page().ask(method, actionPath(action), body, answer))
            << method << " " << action;
        // The expected payloads are written without white space, so the answer is brought to the
        // same form.
        answer.payload = ZT::test::CompactJson(answer.payload);
        return answer;
    }

    // The action events received so far, in order.
    std::vector<std::string> actionEvents() {
        std::vector<std::string> lines;
        for (const auto& request : harness.requestsTo(Plenora::Analytics::kStoreEventPath)) {
            const std::string line = eventLine(parse(request.content));
            // Analytics events without the prefix are skipped, so the expected lists need to name
            // the action events alone.
            if (line.rfind(kEventPrefix, 0) == 0) {
                lines.push_back(line.substr(std::string(kEventPrefix).size()));
            }
        }
        return lines;
    }
    std::vector<std::string> waitForEvents(size_t count) {
        // Ends when the count is reached or 10 seconds are over. Surplus events are returned too,
        // so a test that compares the whole list also notices one that should not be there.
        Eventually([&] { return actionEvents().size() >= count; }, std::chrono::seconds(10));
        return actionEvents();
    }

    std::vector<picojson::value> bodiesTo(const std::string& path) {
        std::vector<picojson::value> bodies;
        for (const auto& request : harness.requestsTo(path)) {
            bodies.push_back(parse(request.content));
        }
        return bodies;
    }

    bool logged(const std::string& text) {
        for (const std::string& line : log.texts(ActionResource::kLogComponent)) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }

    RecordingLogger& log;
    // Declared ahead of the harness, so that the fake manager exists before the application is
    // made and outlives it on destruction.
    FakeDeploymentManager deployments;
    AppHarness harness;
};

// ---- Dispatch and the accepting sub-actions ----

struct DispatchCase {
    const char* name;
    const char* method;
    const char* action;
    const char* body;
    // The error code of the page's message: 0 stands for success, even where the payload itself
    // says 200.
    int status;
    const char* payload;  // nullptr: not checked
};

class DispatchTest : public ActionTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, AnswersByActionAndMethod) {
    const DispatchCase& c = GetParam();
    const ApiRootHarness::PageMessage answer = post(c.action, c.body, c.method);
    EXPECT_EQ(answer.message.getErrorCode(), c.status) << answer.payload;
    if (c.payload != nullptr) {
        EXPECT_EQ(answer.payload, c.payload);
    }
}

// A known action with another method is refused with 501 like an unknown one, and so is a POST to
// the resource itself. "upgrade" and "purchase" take a JSON object and answer an empty one; a body
// that is valid JSON but no object, such as [1,2], gets 400. The lambda at the end names the
// cases, and GoogleTest needs these names to be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Actions, DispatchTest,
    ::testing::Values(
        DispatchCase{"unknownAction", "POST", "nosuchaction", "{}", 501, nullptr},
        DispatchCase{"getInstall", "GET", "install", "", 501, nullptr},
        DispatchCase{"deleteInstall", "DELETE", "install", "", 501, nullptr},
        DispatchCase{"postToTheResource", "POST", "", "{}", 501, nullptr},
        DispatchCase{"upgrade", "POST", "upgrade",
                     R"({"type":"product","item":{"identifier":"net.veltro.halcyon"}})", 0, "{}"},
        DispatchCase{"purchaseEmpty", "POST", "purchase", "{}", 0, "{}"},
        DispatchCase{"upgradeNotJson", "POST", "upgrade", "[1,2]", 400,
                     R"({"message":"Invalid body. Must contain action and item details."})"},
        DispatchCase{"installNotJson", "POST", "install", "\"text\"", 400,
                     R"({"message":"Invalid body. Must contain action and item details."})"},
        DispatchCase{"uninstallNotJson", "POST", "uninstall", "[]", 400,
                     R"({"message":"Must contain action and item details."})"},
        DispatchCase{"uninstallNoItem", "POST", "uninstall", "{}", 400,
                     R"({"message":"missing uninstall item"})"},
        DispatchCase{"launchNotJson", "POST", "launchinstaller", "[]", 400, nullptr}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return info.param.name; });

// A refused body is answered with its status, and the action says it has answered (0): a tree
// that also answered the status it returned would reply twice.
struct RefusedCase {
    const char* name;
    const char* action;
    const char* body;
    const char* payload;
};

class RefusedBodyTest : public ActionTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedBodyTest, IsAnsweredWithItsStatusAndCountsAsAnswered) {
    const RefusedCase& c = GetParam();
    RefPtr<ZT::ServerResourceHandlerBase> resource(new ActionResource());
    // The page sees the reply but not what the handler returned, so the resource is asked directly
    // here, which gives both.
    const ZT::test::PageReply reply =
        ZT::test::askResource(resource, ZT::eServerRequestPost,
                              std::string("/action/") + c.action, c.body);
    EXPECT_EQ(reply.returned, 0);
    EXPECT_TRUE(reply.sent);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, c.payload);
}

// "uninstall" has two refusals with texts of their own: a body that is no object, and an object
// without an item. The other actions share one text, whether the body is JSON of another kind or
// no JSON.
INSTANTIATE_TEST_SUITE_P(
    Actions, RefusedBodyTest,
    ::testing::Values(
        RefusedCase{"upgrade", "upgrade", "[1,2]",
                    R"({"message":"Invalid body. Must contain action and item details."})"},
        RefusedCase{"purchase", "purchase", "text",
                    R"({"message":"Invalid body. Must contain action and item details."})"},
        RefusedCase{"install", "install", "\"text\"",
                    R"({"message":"Invalid body. Must contain action and item details."})"},
        RefusedCase{"update", "update", "[]",
                    R"({"message":"Invalid body. Must contain action and item details."})"},
        RefusedCase{"uninstallNotJson", "uninstall", "[]",
                    R"({"message":"Must contain action and item details."})"},
        RefusedCase{"uninstallNoItem", "uninstall", "{}",
                    R"({"message":"missing uninstall item"})"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// ---- "install" and "update" against the fake service ----

struct DeployCase {
    const char* name;
    const char* action;
    const char* body;
    // What the service was sent.
    const char* identifier;
    const char* criteria;
    // A double because picojson hands out numbers as doubles.
    double streamId;
    const char* deploymentType;
    int keepExisting;  // -1: the key must be absent
    // The information line and the event.
    const char* infoLine;
    const char* event;
};

class DeployTest : public ActionTest, public ::testing::WithParamInterface<DeployCase> {};

// Follows one request through its effects in turn: the answer, the body sent to the service, the
// log line and the event.
TEST_P(DeployTest, SendsTheRequestRecordsTheEventAndAnswersTheTaskId) {
    const DeployCase& c = GetParam();
    const ApiRootHarness::PageMessage answer = post(c.action, c.body);
    EXPECT_EQ(answer.message.getErrorCode(), 0) << answer.payload;
    const std::string word = c.action;
    EXPECT_EQ(answer.payload, R"({"status":200,"message":"Successfully submitted )" + word +
                                  R"( request.","taskId":42})");

    const std::vector<picojson::value> sent = bodiesTo(kDeployPath);
    // One request of the page must lead to exactly one deploy request; the assertion also guards
    // the access to sent[0].
    ASSERT_EQ(sent.size(), 1u);
    const picojson::value& body = sent[0];
    EXPECT_EQ(body.get("package_identifier").to_str(), c.identifier);
    EXPECT_EQ(body.get("version_criteria").to_str(), c.criteria);
    EXPECT_EQ(body.get("eventStreamRequestId").get<double>(), c.streamId);
    EXPECT_EQ(body.get("deployment_type").to_str(), c.deploymentType);
    // "install" leaves the key out altogether, whereas "update" sends it even when it is false, so
    // the two have to be told apart.
    if (c.keepExisting < 0) {
        EXPECT_FALSE(body.contains("keep_existing_versions"));
    } else {
        EXPECT_EQ(body.get("keep_existing_versions").get<bool>(), c.keepExisting == 1);
    }
    EXPECT_TRUE(logged(c.infoLine));
    EXPECT_EQ(waitForEvents(1), std::vector<std::string>{c.event});
}

// The two actions read the version differently. "install" prefers params.versionCriteria, so "2.0"
// beats the item's "1.0"; "update" goes by the item, so "4" stands although params says "9".
// Without either, the version is "*". An item that is a plain string counts as one without an
// identifier, and a stream id given as the text "7" is sent as 0. The events differ too: the one
// for "install" carries the task id, the one for "update" does not.
INSTANTIATE_TEST_SUITE_P(
    Bodies, DeployTest,
    ::testing::Values(
        DeployCase{"installDefaults", "install", R"({"item":{"identifier":"net.veltro.halcyon"}})",
                   "net.veltro.halcyon", "*", 0, "install", -1,
                   "Installation request: [type:] id: net.veltro.halcyon",
                   "install action=install productIdentifier=net.veltro.halcyon version=* "
                   "taskId=42 installType="},
        DeployCase{"installParamsWin", "install",
                   R"({"type":"product","eventStreamRequestId":12,)"
                   R"("item":{"identifier":"a.b","version_criteria":"1.0"},)"
                   R"("params":{"versionCriteria":"2.0"}})",
                   "a.b", "2.0", 12, "install", -1, "Installation request: [type:product] id: a.b",
                   "install action=install productIdentifier=a.b version=2.0 taskId=42 "
                   "installType=product"},
        DeployCase{"installSuite", "install",
                   R"({"type":"suite","item":{"identifier":"s","version_criteria":"3"}})", "s", "3",
                   0, "install", -1, "Installation request: [type:suite] id: s",
                   "install action=install productIdentifier=s version=3 taskId=42 "
                   "installType=suite"},
        DeployCase{"installItemNotObject", "install",
                   R"({"item":"net.veltro.halcyon","eventStreamRequestId":"7"})", "", "*", 0,
                   "install", -1, "Installation request: [type:] id: ",
                   "install action=install productIdentifier= version=* taskId=42 installType="},
        DeployCase{"updateKeepsExisting", "update",
                   R"({"type":"suite","eventStreamRequestId":5,)"
                   R"("item":{"identifier":"u","version_criteria":"4","keep_existing":true},)"
                   R"("params":{"versionCriteria":"9"}})",
                   "u", "4", 5, "update", 1, "Update request: [type:suite] id: u",
                   "update action=update productIdentifier=u versionCriteria=4 "
                   "installType=suite"},
        DeployCase{"updateDefaults", "update", R"({"item":{"identifier":"u"}})", "u", "*", 0,
                   "update", 0, "Update request: [type:] id: u",
                   "update action=update productIdentifier=u versionCriteria=* installType="}),
    [](const ::testing::TestParamInfo<DeployCase>& info) { return info.param.name; });

TEST_F(ActionTest, AServiceFailureAnswers500AndRecordsTaskIdMinusOne) {
    // Answers in place of the fixture's reply for the same path, so that the deploy call fails
    // while the rest of the application works as before.
    harness.service().addReply({kDeployPath, ZT::eServerRequestPost, 500, "{}"});
    const ApiRootHarness::PageMessage answer = post("install", R"({"item":{"identifier":"x"}})");
    EXPECT_EQ(answer.message.getErrorCode(), 500);
    EXPECT_EQ(answer.payload,
              R"({"status":500,"message":"An error occurred attempting to install package."})");
    // The event goes out although the deployment failed, with -1 where the task id would be. It is
    // awaited before the update is posted, whose own event could otherwise lengthen the list.
    EXPECT_EQ(waitForEvents(1),
              std::vector<std::string>{
                  "install action=install productIdentifier=x version=* taskId=-1 installType="});

    const ApiRootHarness::PageMessage update = post("update", R"({"item":{"identifier":"x"}})");
    EXPECT_EQ(update.message.getErrorCode(), 500);
    // The same text is expected for a failed update as for a failed install.
    EXPECT_EQ(update.payload,
              R"({"status":500,"message":"An error occurred attempting to install package."})");
}

// ---- "uninstall" through the deployment manager ----

TEST_F(ActionTest, UninstallsGetTheManagersTaskIdsInTurn) {
    const ApiRootHarness::PageMessage first =
        post("uninstall", R"({"item":{"identifier":"net.veltro.halcyon","version":"1.2"}})");
    EXPECT_EQ(first.message.getErrorCode(), 0);
    EXPECT_EQ(first.payload, R"({"status":200,"message":"submitted","taskId":-101})");
    // An empty item is accepted, unlike a missing one, and reaches the manager as an empty
    // identifier and an empty version. The fake manager's ids go down from -101, so the second
    // request gets -102.
    const ApiRootHarness::PageMessage second = post("uninstall", R"({"item":{}})");
    EXPECT_EQ(second.payload, R"({"status":200,"message":"submitted","taskId":-102})");

    // Pairs of identifier and version, in the order of the requests.
    const std::vector<std::pair<std::string, std::string>> expected{{"net.veltro.halcyon", "1.2"},
                                                                    {"", ""}};
    EXPECT_EQ(deployments.uninstalls(), expected);
    EXPECT_TRUE(logged("Uninstall: net.veltro.halcyon v: '1.2'"));
    EXPECT_EQ(waitForEvents(2),
              (std::vector<std::string>{
                  "uninstall action=uninstall productIdentifier=net.veltro.halcyon version=1.2",
                  "uninstall action=uninstall productIdentifier= version="}));
}

TEST_F(ActionTest, AnUnsupportedPlatformAnswersItsReason) {
    // The refusal comes from the manager; its reason goes to the page as the message and, behind a
    // fixed opening, to the log.
    deployments.setPlatformSupported(false);
    const ApiRootHarness::PageMessage answer = post("uninstall", R"({"item":{"identifier":"a"}})");
    EXPECT_EQ(answer.message.getErrorCode(), 400);
    EXPECT_EQ(answer.payload, R"({"message":"Platform not supported"})");
    EXPECT_TRUE(logged("Error with uninstall request: Platform not supported"));
}

// ---- "cancel" on the tessel strand ----

TEST_F(ActionTest, CancelSendsEveryIdInOrderWithOneEventEach) {
    // The single taskId comes first, then the array in its order. 7 and 8 stay as they are, 9.9 is
    // cut to 9, and both the text "x" and 1e300, which no int64_t can hold, become 0, which gives
    // [7,8,9,0,0].
    const ApiRootHarness::PageMessage answer =
        post("cancel", R"({"taskId":7,"taskIds":[8,9.9,"x",1e300]})");
    EXPECT_EQ(answer.message.getErrorCode(), 0);
    EXPECT_EQ(answer.payload, kCancelReply);
    const std::vector<picojson::value> sent = bodiesTo(kCancelPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].get("taskIds").serialize(), "[7,8,9,0,0]");
    // One request carries all five ids, yet each id has an event of its own, the two zeros
    // included.
    EXPECT_EQ(waitForEvents(5),
              (std::vector<std::string>{
                  "canceltask action=canceltask taskId=7", "canceltask action=canceltask taskId=8",
                  "canceltask action=canceltask taskId=9", "canceltask action=canceltask taskId=0",
                  "canceltask action=canceltask taskId=0"}));
}

TEST_F(ActionTest, CancelFailuresAnswer400WithoutABody) {
    const ApiRootHarness::PageMessage notJson = post("cancel", "[1]");
    EXPECT_EQ(notJson.message.getErrorCode(), 400);
    // A body that is no object is refused before the service is called.
    EXPECT_TRUE(bodiesTo(kCancelPath).empty());

    harness.service().addReply({kCancelPath, ZT::eServerRequestPost, 500, "{}"});
    // An empty list is still sent to the service, so this 400 comes from the service's failure and
    // not from a check of the body.
    const ApiRootHarness::PageMessage refused = post("cancel", R"({"taskIds":[]})");
    EXPECT_EQ(refused.message.getErrorCode(), 400);
    ASSERT_EQ(bodiesTo(kCancelPath).size(), 1u);
    EXPECT_EQ(bodiesTo(kCancelPath)[0].get("taskIds").serialize(), "[]");
}

struct CancelIdsCase {
    const char* name;
    const char* body;
    std::vector<int64_t> ids;
};

// CancelTaskIds() is static and works on the parsed body alone, so no application is started for
// these cases.
class CancelIdsTest : public ::testing::TestWithParam<CancelIdsCase> {};

TEST_P(CancelIdsTest, ReadsTheIdsAsTheServiceGetsThem) {
    json::Object body;
    std::istringstream in(GetParam().body);
    json::Reader::Read(body, in);
    EXPECT_EQ(ActionResource::CancelTaskIds(body), GetParam().ids);
}

// Fractions are cut towards zero: -3.7 gives -3 and -2.5 gives -2. 9223372036854775808 is 2^63,
// one more than the largest int64_t, and so reads as 0 like 1e300. A single taskId that is not a
// number is left out, while an array element that is not a number keeps its place as 0. A taskIds
// that is not an array is ignored.
INSTANTIATE_TEST_SUITE_P(
    Bodies, CancelIdsTest,
    ::testing::Values(
        CancelIdsCase{"empty", "{}", {}}, CancelIdsCase{"singleOnly", R"({"taskId":-3.7})", {-3}},
        CancelIdsCase{"singleNotNumber", R"({"taskId":"7","taskIds":[1]})", {1}},
        CancelIdsCase{"arrayNotArray", R"({"taskId":2,"taskIds":{"a":1}})", {2}},
        CancelIdsCase{
            "outOfRange", R"({"taskIds":[1e300,-1e300,9223372036854775808,-2.5]})", {0, 0, 0, -2}},
        CancelIdsCase{"mixed", R"({"taskIds":[null,true,[3],{"b":4},5]})", {0, 0, 0, 0, 5}}),
    [](const ::testing::TestParamInfo<CancelIdsCase>& info) { return info.param.name; });

// ---- "launchinstaller": only what the service announced ----

class LaunchTest : public ActionTest {
  protected:
    // A private folder with an installer file of the test's user.
    std::string makeInstaller(const std::string& name, mode_t mode = 0755) {
        // The modes of folder and file are set with chmod, because the umask would narrow a mode
        // given at creation. The default 0755 leaves writing to the owner; a test passes another
        // mode to get a file that is refused.
        const std::string folder = TestRoot::makeFolder("ready");
        ::chmod(folder.c_str(), 0755);
        const std::string path = folder + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::string body(const std::string& identifier, const std::string& path) {
        // The texts are put into the JSON without escaping, so neither may contain a quote or a
        // backslash.
        return R"({"identifier":")" + identifier + R"(","pathToInstaller":")" + path + R"("})";
    }
};

TEST_F(LaunchTest, RefusalsComeAfterTheirEventAndStartNothing) {
    // The service socket belongs to the test's user, so its files count as the service's.
    const std::string announced = makeInstaller("setup.sh");
    ZT::ReadyInstallers::note("net.veltro.halcyon", announced);
    // A file just like the announced one, so that the lacking announcement is what gets it
    // refused.
    const std::string unannounced = makeInstaller("other.sh");
    // Writable by the group as well. It is announced under its own identifier, which leaves the
    // mode as the reason for the refusal.
    const std::string shared = makeInstaller("shared.sh", 0775);
    ZT::ReadyInstallers::note("net.veltro.shared", shared);
    // The link leads to a file that is acceptable itself, and the link's own path is announced, so
    // the refusal can come from nothing but its being a link.
    const std::string link = TestRoot::makeFolder("links") + "/setup.sh";
    ASSERT_EQ(::symlink(announced.c_str(), link.c_str()), 0);
    ZT::ReadyInstallers::note("net.veltro.link", link);

    struct Case {
        std::string identifier;
        std::string path;
        int status;
    };
    // The statuses show the order of the checks. An empty path gives 400 at once; a path without a
    // file gives 404 although it was not announced either, so existence is tested before the
    // announcement. The fourth case sends a path that was announced, but for another identifier:
    // an announcement counts for its own product alone.
    const std::vector<Case> cases{
        {"net.veltro.halcyon", "", 400},
        {"net.veltro.halcyon", announced + ".missing", 404},
        {"net.veltro.halcyon", unannounced, 403},
        {"net.veltro.other", announced, 403},
        {"net.veltro.shared", shared, 403},
        {"net.veltro.link", link, 403},
    };
    for (size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        const ApiRootHarness::PageMessage answer =
            post("launchinstaller", body(c.identifier, c.path));
        EXPECT_EQ(answer.message.getErrorCode(), c.status) << c.path;
        // Each refused request still leaves one event, so after the case with index 2 there must
        // be three. Waiting inside the loop makes sure that events.back() belongs to this case and
        // not to the one before.
        const std::vector<std::string> events = waitForEvents(index + 1);
        ASSERT_EQ(events.size(), index + 1);
        EXPECT_EQ(events.back(), "launchinstaller action=launchinstaller productIdentifier=" +
                                     c.identifier + " path=" + c.path);
    }
    // None of the six requests may have reached the deployment manager.
    EXPECT_TRUE(deployments.installs().empty());
    EXPECT_TRUE(logged("Told of a ready installer but no path provided"));
    EXPECT_TRUE(logged("Ready installer not found at path: " + announced + ".missing"));
}

TEST_F(LaunchTest, AnAnnouncedInstallerStartsOnce) {
    const std::string announced = makeInstaller("setup.sh");
    // Announced first and then replaced, this file must not be the one that starts.
    ZT::ReadyInstallers::note("net.veltro.halcyon", makeInstaller("older.sh"));
    ZT::ReadyInstallers::note("net.veltro.halcyon", announced);  // the last one counts
    const ApiRootHarness::PageMessage answer =
        post("launchinstaller", body("net.veltro.halcyon", announced));
    EXPECT_EQ(answer.message.getErrorCode(), 0) << answer.payload;
    // Waits for the manager to be called and does not assume that the start is already recorded
    // when the answer arrives.
    ASSERT_TRUE(Eventually([&] { return !deployments.installs().empty(); }));
    const std::vector<std::pair<std::string, std::string>> expected{
        {"net.veltro.halcyon", announced}};
    // Comparing the whole list shows that the newer file was started, and that it is the one start
    // recorded.
    EXPECT_EQ(deployments.installs(), expected);
    EXPECT_TRUE(logged("installer ready for 'net.veltro.halcyon' @ " + announced));
}

TEST_F(LaunchTest, AFailedStartAnswersItsTextAsPlainText) {
    const std::string announced = makeInstaller("setup.sh");
    ZT::ReadyInstallers::note("net.veltro.halcyon", announced);
    // The announcement and the file are in order here, so the request passes the checks and fails
    // at the start itself.
    deployments.setInstallFailure("no-installer-routine");
    const ApiRootHarness::PageMessage answer =
        post("launchinstaller", body("net.veltro.halcyon", announced));
    EXPECT_EQ(answer.message.getErrorCode(), 400);
    // The manager's text arrives as it is, without the {"message": ...} object of the other
    // refusals; CompactJson() in post() leaves such a text unchanged.
    EXPECT_EQ(answer.payload, "no-installer-routine");
}

}  // namespace
