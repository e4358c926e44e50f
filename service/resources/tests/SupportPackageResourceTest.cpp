#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/InterfaceStore.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "messaging/PassThroughResourceHandler.h"
#include "service/resources/SupportPackageResource.h"
#include "service/resources/tests/ResourceServiceFixture.h"
#include "service/tasks/UploadSupportPackageActivityProgress.h"
#include "testing/FakeSupportPackageTasks.h"
#include "testing/RecordingEventListener.h"

using namespace ZT;
using ZT::test::FakeSupportPackageTasks;
using ZT::test::RecordingEventListener;
using ZT::test::ResourceServiceTest;

namespace {

constexpr uid_t kSupportNobody = 65534;
constexpr const char* kUpload = "/tessel/v1/supportpackage/upload";

// Falls back to the decimal uid when the system has no account entry, so the tests also run where
// 65534 or the current uid has no name.
std::string supportUserName(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

// A parse failure is recorded but does not stop the test, so later checks run against whatever was
// read.
json::Object parseSupportJson(const std::string& text) {
    json::Object object;
    EXPECT_TRUE(ParseJsonObject(text, object)) << text;
    return object;
}

// The text is joined without JSON escaping, so the user and the path must not contain quotes or
// backslashes. Tests that do not listen for events leave the stream id at 0.
std::string uploadContent(const std::string& machineUser, int64_t eventStreamRequestId = 0,
                          const std::string& path = "/nowhere/support.zip") {
    return R"({"useracct_machineUSER": ")" + machineUser + R"(", "pathToPackage": ")" + path +
           R"(", "message": "it broke", "eventStreamRequestId": )" +
           std::to_string(eventStreamRequestId) + "}";
}

// The service with the stand-in of the task controller's upload task.
class SupportPackageTest : public ResourceServiceTest {
  protected:
    void SetUp() override {
        tasks = new FakeSupportPackageTasks();
        RegisterInterfaceLazy<SupportPackageTasks, FakeSupportPackageTasks>(
            [fake = tasks] { return fake; });
        ResourceServiceTest::SetUp();
    }
    void TearDown() override {
        // The server goes first, so no request is running when the interface is taken away.
        // Unregistering matters to later tests in the same process: one of them expects that no
        // task controller is there.
        ResourceServiceTest::TearDown();
        GetInterfaceStore().unregisterInterface(InterfaceIdOf<SupportPackageTasks>());
    }

    // The events after "connected" once `count` have arrived.
    std::vector<RecordingEventListener::Event> heard(RecordingEventListener& listener,
                                                     size_t count) {
        // One more than count is awaited because "connected" comes first and is removed below:
        // heard(listener, 2) waits for three events and returns two. A timeout is recorded without
        // ending the test, so callers check the size before they index the result.
        EXPECT_TRUE(listener.waitForEvents(count + 1)) << listener.events().size();
        std::vector<RecordingEventListener::Event> events = listener.events();
        events.erase(events.begin());
        return events;
    }

    FakeSupportPackageTasks* tasks = nullptr;
};

TEST_F(SupportPackageTest, AnUploadIsSubmittedAndEndsWithTheUploadError) {
    const std::string user = supportUserName(::getuid());
    // Gives the user a session, without which the upload would end in userSessionError, as in the
    // next test.
    tasks->signIn(user, "server-token");
    RecordingEventListener listener("upload");
    ASSERT_TRUE(listener.start());
    // Registered before the post, so the events of a task that ends quickly still reach the
    // listener.
    ASSERT_EQ(listener.registerWith(harness->socketPath()), 0);

    const test::ServiceReply reply =
        send(kUpload, eServerRequestPost, uploadContent(user, listener.requestId()));
    ASSERT_TRUE(reply.received);
    // Success is 0 at this level, while the JSON body carries its own status of 200.
    ASSERT_EQ(reply.status, 0);
    json::Object body = parseSupportJson(reply.body);
    int64_t status = 0;
    std::string message;
    EXPECT_TRUE(GetJsonType<json::Number>("status", status, body));
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(GetJsonType<json::String>("message", message, body));
    EXPECT_EQ(message, "Upload job has been submitted");
    const json::Object& record = body["taskRecord"];
    int64_t taskId = 0;
    std::string description;
    EXPECT_TRUE(GetJsonType<json::Number>("taskId", taskId, record));
    EXPECT_EQ(taskId, 2);
    EXPECT_TRUE(GetJsonType<json::String>("description", description, record));
    EXPECT_EQ(description, "Upload support package");
    ASSERT_TRUE(tasks->lastRequest());
    // The request that reached the task still knows its peer, which came with the socket
    // connection and not from the JSON.
    EXPECT_TRUE(tasks->lastRequest()->getRequestPeer().isKnown());

    const std::vector<RecordingEventListener::Event> events = heard(listener, 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "tessel.activity.error");
    EXPECT_EQ(events[1].name, "tessel.activity.completed");  // and no progress event
    json::Object error = parseSupportJson(events[0].contentJson);
    const json::Object& task = error["task"];
    std::string type;
    std::string stage;
    // Both start at -1, which no expected value equals, so a failed read cannot pass for a right
    // one.
    int64_t stageIdx = -1;
    int64_t stages = -1;
    EXPECT_TRUE(GetJsonType<json::String>("type", type, task));
    EXPECT_EQ(type, "tessel.upload.support.package");
    EXPECT_TRUE(GetJsonType<json::Number>("currentStageIdx", stageIdx, task));
    // Stage 2 is "upload.package.uploading", counted from 0 with idle as the first, so the session
    // and the package got past validating before the failure.
    EXPECT_EQ(stageIdx, 2);
    EXPECT_TRUE(GetJsonType<json::String>("currentStage", stage, task));
    EXPECT_EQ(stage, "upload.package.uploading");
    EXPECT_TRUE(GetJsonType<json::Number>("numOfStages", stages, task));
    EXPECT_EQ(stages, 3);
    const json::Object& failure = error["error"];
    std::string domain;
    std::string reason;
    int64_t code = 0;
    EXPECT_TRUE(GetJsonType<json::String>("domain", domain, failure));
    EXPECT_EQ(domain, "tessel.support.package");
    EXPECT_TRUE(GetJsonType<json::String>("type", type, failure));
    EXPECT_EQ(type, "uploadError");
    const json::Object& context = failure["context"];
    EXPECT_TRUE(GetJsonType<json::String>("reason", reason, context));
    EXPECT_EQ(reason, "upload failure");
    EXPECT_TRUE(GetJsonType<json::Number>("httpErrorCode", code, context));
    EXPECT_EQ(code, 500);
}

TEST_F(SupportPackageTest, AUserWithoutSessionGetsTheSessionError) {
    RecordingEventListener listener("nosession");
    ASSERT_TRUE(listener.start());
    ASSERT_EQ(listener.registerWith(harness->socketPath()), 0);
    // The post succeeds even though carol has no session: the lack is found by the task and told
    // through the event stream, not in the reply.
    ASSERT_EQ(
        send(kUpload, eServerRequestPost, uploadContent("carol", listener.requestId())).status, 0);
    const std::vector<RecordingEventListener::Event> events = heard(listener, 2);
    ASSERT_EQ(events.size(), 2u);
    json::Object error = parseSupportJson(events[0].contentJson);
    std::string type;
    EXPECT_TRUE(GetJsonType<json::String>("type", type, error["error"]));
    EXPECT_EQ(type, "userSessionError");
}

TEST_F(SupportPackageTest, RequestsAndFailuresFollowTheReplyTable) {
    const std::string user = supportUserName(::getuid());
    struct Case {
        const char* name;
        FakeSupportPackageTasks::Mode mode;
        _zt_server_request_methods action;
        std::string content;
        int status;
        std::string body;  // compact; "" for none
    } cases[] = {
        {"empty path", FakeSupportPackageTasks::Mode::kRun, eServerRequestPost,
         uploadContent(user, 0, ""), 400, ""},
        {"no user", FakeSupportPackageTasks::Mode::kRun, eServerRequestPost,
         R"({"pathToPackage": "/p.zip"})", 400, ""},
        {"not an object", FakeSupportPackageTasks::Mode::kRun, eServerRequestPost, "[1]", 400, ""},
        // The part answers 501, which the service sends as 404.
        {"GET", FakeSupportPackageTasks::Mode::kRun, eServerRequestGet, uploadContent(user), 404,
         ""},
        {"no task", FakeSupportPackageTasks::Mode::kNoTask, eServerRequestPost, uploadContent(user),
         500, R"({"status":500,"message":"Upload task not configured"})"},
        {"runtime failure", FakeSupportPackageTasks::Mode::kRuntimeError, eServerRequestPost,
         uploadContent(user), 500, R"({"status":500,"message":"task registry unavailable"})"},
        {"invalid argument", FakeSupportPackageTasks::Mode::kInvalidArgument, eServerRequestPost,
         uploadContent(user), 400, R"({"status":400,"message":"bad upload request"})"},
    };
    // Requests go in as uid 0, so the rule about uploading for another user cannot decide a case.
    for (const auto& c : cases) {
        tasks->setMode(c.mode);
        const test::PeerReply reply = requestAs(0, kUpload, c.action, c.content);
        EXPECT_EQ(reply.status, c.status) << c.name;
        if (c.body.empty()) {
            EXPECT_EQ(reply.body, "") << c.name;
        } else {
            // Compared as parsed objects, so the spacing of the reply does not matter; an empty
            // body is compared as text because it is not JSON.
            EXPECT_EQ(parseSupportJson(reply.body), parseSupportJson(c.body)) << c.name;
        }
    }
}

TEST_F(SupportPackageTest, OnlyAPrivilegedPeerUploadsForAnotherUser) {
    const std::string nobody = supportUserName(kSupportNobody);
    test::PeerReply reply =
        requestAs(kSupportNobody, kUpload, eServerRequestPost, uploadContent("bob"));
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(parseSupportJson(reply.body),
              parseSupportJson(R"({"status":403,"message":"not permitted for another user"})"));
    // Must come before the accepted uploads below, which set the last request. That it is still
    // null shows that the refusal happened before the task was asked.
    EXPECT_EQ(tasks->lastRequest().get(), nullptr);

    // The same peer is accepted once the named user is its own, so the 403 was due to the name and
    // not to the uid.
    EXPECT_EQ(requestAs(kSupportNobody, kUpload, eServerRequestPost, uploadContent(nobody)).status,
              0);
    ASSERT_TRUE(tasks->lastRequest());
    EXPECT_EQ(tasks->lastRequest()->getRequestPeer().getUid(), kSupportNobody);
    EXPECT_EQ(requestAs(0, kUpload, eServerRequestPost, uploadContent("bob")).status, 0);
}

TEST_F(ResourceServiceTest, WithoutATaskControllerTheUploadIsNotConfigured) {
    const test::PeerReply reply =
        requestAs(0, kUpload, eServerRequestPost, uploadContent(supportUserName(::getuid())));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(parseSupportJson(reply.body),
              parseSupportJson(R"({"status":500,"message":"Upload task not configured"})"));
}

TEST(SupportPackageResourceNode, TheUploadPartServesPostOnly) {
    RefPtr<ServerResourceHandlerBase> root(new PassThroughResourceHandler("root"));
    // Only a bare root node stands above the resource, so the 501 is seen as the part returns it,
    // before a server would send it as 404.
    root->addHandler(RefPtr<ServerResourceHandlerBase>(new SupportPackageResource()));
    for (const _zt_server_request_methods action :
         {eServerRequestGet, eServerRequestUpdate, eServerRequestDelete}) {
        RefPtr<ServerRequest> request(new ServerRequest(
            Url::CreateFromAbsoluteURL("ds://localhost/supportpackage/upload"), action, "{}"));
        EXPECT_EQ(root->handleRequest(request), 501) << action;
    }
}

TEST(UploadSupportPackageActivity, NamesFourStagesAndReportsThree) {
    RefPtr<UploadSupportPackageActivityProgress> activity(
        new UploadSupportPackageActivityProgress(7, 0));
    // The count is 3 although indexes 0 to 3 all have names: "upload.package.finished" can be
    // looked up but is not counted. Index 4 and -1 give null.
    EXPECT_EQ(activity->getNumberOfStages(), 3);
    const char* const names[] = {"upload.package.idle", "upload.package.validating",
                                 "upload.package.uploading", "upload.package.finished"};
    for (int32_t index = 0; index < 4; ++index) {
        ASSERT_NE(activity->getStageIdentifier(index), nullptr);
        EXPECT_STREQ(activity->getStageIdentifier(index), names[index]);
    }
    EXPECT_EQ(activity->getStageIdentifier(4), nullptr);
    EXPECT_EQ(activity->getStageIdentifier(-1), nullptr);
    // Moving to stage 2 does not move the progress, which stays at 0 of 1.
    activity->setCurrentStage(2);
    EXPECT_EQ(activity->getCurrentStageIdx(), 2);
    EXPECT_EQ(activity->getProgressPosition(), 0.0f);
    EXPECT_EQ(activity->getProgressTotal(), 1.0f);
    json::Object context;
    ASSERT_TRUE(activity->populateProgressContext(context));
    int64_t items = 0;
    EXPECT_TRUE(GetJsonType<json::Number>("numWorkItems", items, context));
    EXPECT_EQ(items, 1);
}

}  // namespace
