/*
 * Exercises the task controller's other operations: uninstalling a product, uploading a support
 * package, asking clients to shut down, emptying the self-update folder and querying push
 * messages. One client registered under 12 hears the events, and most tests compare the names it
 * received, in order, with what the operation should announce. The fixture remembers how many
 * events came before the operation, so that sign-on and product registration do not count.
 * Products and accounts are written on the database strand before the request that needs them.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/DateTime.h"
#include "model/QvPushMessages.h"
#include "model/TesselUserAccount.h"
#include "service/accounts/UserController.h"
#include "service/catalogue/SelfUpdateController.h"
#include "service/catalogue/tests/CatalogueFixture.h"
#include "service/host/RequestPeer.h"
#include "service/host/TesselClientSession.h"
#include "service/host/TesselServer.h"
#include "service/taskmodel/UninstallRequest.h"
#include "service/taskmodel/UploadSupportPackageRequest.h"
#include "service/tasks/controller/tests/TaskServiceFixture.h"
#include "service/tasks/controller/tests/TaskTestSupport.h"
#include "testing/FakeConfigurationService.h"
#include "testing/PromiseWait.h"
#include "testing/TestRoot.h"

using namespace ZT;
using ZT::test::PathExists;
using ZT::test::RecordingEventListener;
using ZT::test::WriteTestFile;

namespace {
namespace operations {

constexpr const char* kCompleted = "tessel.activity.completed";
constexpr const char* kError = "tessel.activity.error";
constexpr const char* kAborted = "tessel.activity.aborted";
constexpr uid_t kNobody = 65534;

std::string userName(uid_t uid) {
    // A uid without a passwd entry gives its decimal form, so the tests also run under a user the
    // system has no name for.
    const passwd* entry = ::getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

size_t countOf(const std::vector<std::string>& names, const std::string& name) {
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

// The service with its product database, its task controller and one client registered under 12.
class OperationsTest : public test::TaskServiceTest {
  protected:
    void SetUp() override {
        test::TaskServiceTest::SetUp();
        // The client needs the running service, so it is created after the base SetUp and released
        // before the base TearDown.
        requester = client("requester", 12);
    }
    void TearDown() override {
        requester.reset();
        test::TaskServiceTest::TearDown();
    }

    // Runs the task to its end and answers what the requester heard of it.
    std::vector<std::string> heardOf(const RefPtr<TesselTaskRecord>& record) {
        EXPECT_TRUE(record);
        // The expectation above records the failure but does not stop, so this return keeps a null
        // record from being used.
        if (!record) {
            return {};
        }
        EXPECT_TRUE(waitUntilGone(record->getTaskId()));
        // Starts at the remembered index, which leaves out what was heard before the task.
        return namesUntilNow(*requester, seen);
    }

    // Whatever is passed as extra lands just before the closing brace of the JSON, so it must
    // begin with a comma, as in , "test": {...}.
    RefPtr<TesselTaskRecord> uninstall(const std::string& identifier, const std::string& extra = "") {
        RefPtr<UninstallRequest> request(new UninstallRequest());
        EXPECT_TRUE(request->initWithJson(R"({"identifier": ")" + identifier +
                                          R"(", "version": "1.0", "eventStreamRequestId": 12)" +
                                          extra + "}"));
        return controller().uninstallContent(request, TesselClientSession());
    }

    // The user named in the request and the uid of the peer are set independently, which lets a
    // test ask on behalf of somebody else. The package path does not need to exist for the cases
    // here.
    RefPtr<UploadSupportPackageRequest> upload(const std::string& machineUser, uid_t peer) {
        RefPtr<UploadSupportPackageRequest> request(new UploadSupportPackageRequest());
        EXPECT_TRUE(request->initWithJson(R"({"useracct_machineUSER": ")" + machineUser +
                                          R"(", "pathToPackage": "/nowhere/support.zip", )"
                                          R"("eventStreamRequestId": 12})"));
        request->setRequestPeer(RequestPeer(peer, ::getpid()));
        return request;
    }

    // An installed product of version 1.0 with its recorded files.
    void addProduct(const std::string& identifier, const std::vector<std::string>& files) {
        TesselProductData record;
        record.data.SetValue(ZTL::kProductIdentifierKey, identifier);
        record.data.SetValue(ZTL::kProductVersionKey, "1.0");
        record.data.SetValue(ZTL::kProductTypeKey, "1");
        // Goes through the strand because the product database is used there and not from the
        // test's own thread.
        test::RunOnDatabaseStrand(
            [&] { ProductController::getInstance().addOrUpdateProduct(record, files); });
        // What the registration announced is not the uninstall's.
        namesUntilNow(*requester);
        // Set after the registration's events have been taken in; moved earlier, they would be
        // counted as the uninstall's and upset the exact comparisons.
        seen = requester->events().size();
    }

    // Stores an account under the given machine user, which is what the upload cases look up to
    // find a signed-in user.
    void signIn(const std::string& machineUser) {
        test::RunOnDatabaseStrand([&] {
            TesselUserAccount account;
            account.machineUser = machineUser;
            account.email = "ada@example.com";
            account.serverToken = "server-token";
            UserController::getInstance().storeAccountInDatabase(account);
        });
    }

    std::unique_ptr<RecordingEventListener> requester;
    // Starts at 1 because the event at index 0 comes before a test's first action, which the
    // self-update test also relies on when it reads events()[1].
    size_t seen = 1;  // the events heard before the task under test
};

// ---- Uninstall ----

TEST_F(OperationsTest, AnUninstallRemovesTheProductReportsEachFileAndCompletes) {
    const std::string app = test::TestRoot::path() + "/opt/example";
    WriteTestFile(app + "/bin/tool");
    WriteTestFile(app + "/lib/library");
    // The product is recorded with exactly the two files created above, so their removal shows
    // that the uninstall works from the recorded list.
    addProduct("com.example.tool", {app + "/bin/tool", app + "/lib/library"});

    const std::vector<std::string> heard = heardOf(uninstall("com.example.tool"));
    EXPECT_FALSE(PathExists(app + "/bin/tool"));
    EXPECT_FALSE(PathExists(app + "/lib/library"));
    ASSERT_FALSE(heard.empty());
    // The first and the last event fix the order, while the counts below fix how many completions
    // lie between them.
    EXPECT_EQ(heard.front(), "tessel.activity.progress");  // the uninstalling stage
    EXPECT_EQ(heard.back(), kCompleted);
    EXPECT_EQ(countOf(heard, kError), 0u);
    // The product's own completion, the task's and the clean-up's.
    EXPECT_EQ(countOf(heard, kCompleted), 3u);
    bool productReported = false;
    for (const auto& event : requester->events()) {
        // One match among the events is enough, as the product's completion is not the last one
        // and its position is not what is tested.
        productReported = productReported ||
                          event.contentJson.find(R"("type":"tessel.uninstall.product")") !=
                              std::string::npos;
    }
    EXPECT_TRUE(productReported);
    EXPECT_EQ(text(lastEvent(*requester, kCompleted)["task"], "currentStage"),
              "uninstall.finished");
}

TEST_F(OperationsTest, ATestCaseIsReportedAbortedAndRemovesNothing) {
    const std::string app = test::TestRoot::path() + "/opt/example";
    WriteTestFile(app + "/bin/tool");
    addProduct("com.example.tool", {app + "/bin/tool"});

    const std::vector<std::string> heard =
        heardOf(uninstall("com.example.tool", R"(, "test": {"scenario": "fails"})"));
    // The exact list shows that no progress was announced, so the request ended before the
    // uninstalling stage began.
    EXPECT_EQ(heard, (std::vector<std::string>{kAborted, kCompleted}));
    const json::Object aborted = lastEvent(*requester, kAborted);
    EXPECT_EQ(text(aborted["context"], "type"), "invalidRequest");
    // The reason lies two levels down: the outer context holds the error, and that error carries a
    // context of its own.
    EXPECT_EQ(text(aborted["context"]["context"], "reason"), "test cases not supported yet");
    EXPECT_TRUE(PathExists(app + "/bin/tool"));
}

TEST_F(OperationsTest, AMissingProductIsReportedThenCompleted) {
    const std::vector<std::string> heard = heardOf(uninstall("com.example.missing"));
    // Stops the test on a shorter list, because size() - 2 is unsigned and would wrap around to a
    // huge index.
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard[heard.size() - 2], kError);
    EXPECT_EQ(heard.back(), kCompleted);
    EXPECT_EQ(text(lastEvent(*requester, kError)["error"], "type"), "productNotFound");
}

// ---- Support-package upload ----

TEST_F(OperationsTest, SupportPackageUploads) {
    // The account belongs to the user running the tests, so the peer with the process's own uid
    // asks for itself.
    const std::string self = userName(::getuid());
    signIn(self);
    // The events are the full list in order, and the two error fields describe the first error
    // alone. Null there means that the case expects no error event.
    struct Case {
        const char* name;
        std::string machineUser;
        uid_t peer;
        bool cancelled;
        std::vector<std::string> events;
        const char* firstErrorType;
        const char* firstErrorReason;
    } cases[] = {
        {"the peer's own signed-in user", self, ::getuid(), false, {kError, kCompleted},
         "uploadError", "upload failure"},
        {"another user from an unprivileged peer", self, kNobody, false,
         {kError, kError, kCompleted}, "userSessionError", "user identity missing"},
        {"a user without an account", "nobody-here", 0, false, {kError, kCompleted},
         "userSessionError", "user session required"},
        {"cancelled before the start", self, ::getuid(), true, {kAborted, kAborted, kCompleted},
         nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefPtr<UploadSupportPackageRequest> request = upload(c.machineUser, c.peer);
        if (c.cancelled) {
            // Raised before the request reaches the controller, so the task finds it set from the
            // start.
            request->getCancelFlag()->set(true);
        }
        // The cases share one client, so each takes its own starting point in place of the
        // fixture's.
        const size_t before = requester->events().size();
        RefPtr<TesselTaskRecord> record = controller().uploadSupportPackage(request);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->getDescription(), "Upload support package");
        EXPECT_TRUE(waitUntilGone(record->getTaskId()));
        EXPECT_EQ(namesUntilNow(*requester, before), c.events);
        // The cancelled case ends here, since it has aborts instead of errors to look into.
        if (c.firstErrorType == nullptr) {
            continue;
        }
        for (size_t e = before; e < requester->events().size(); ++e) {
            const auto event = requester->events()[e];
            // Skips to the first error and leaves the loop after checking it; the case with two
            // errors compares only the first in detail.
            if (event.name != kError) {
                continue;
            }
            json::Object content;
            ASSERT_TRUE(ParseJsonObject(event.contentJson, content));
            EXPECT_EQ(text(content["error"], "type"), c.firstErrorType);
            EXPECT_EQ(text(content["error"]["context"], "reason"), c.firstErrorReason);
            // Converted to std::string so that the text is compared and not the two pointers.
            if (std::string(c.firstErrorType) == "uploadError") {
                EXPECT_NE(event.contentJson.find("500"), std::string::npos);
            }
            break;
        }
    }
}

// ---- Services ----

TEST_F(OperationsTest, ClientsAreAskedToShutDownWithTheReasonAndLocalTime) {
    // The time is taken on both sides of the call because the formatted text changes every second:
    // a call begun at 10:00:01 may carry 10:00:02. Either text is accepted.
    const std::string before = DateTime::now().getFormattedString("%x %X");
    controller().sendClientShutdownRequests("update");
    const std::string after = DateTime::now().getFormattedString("%x %X");
    EXPECT_EQ(namesUntilNow(*requester), std::vector<std::string>{"sys.tessel.request-shutdown"});
    const json::Object request = lastEvent(*requester, "sys.tessel.request-shutdown");
    EXPECT_EQ(text(request, "reason"), "update");
    const std::string time = text(request, "time");
    EXPECT_TRUE(time == before || time == after) << time;
}

TEST_F(OperationsTest, TheSelfUpdateFolderIsDeletedAndAnnounced) {
    const std::string folder = SelfUpdateController::getDownloadFolder();
    WriteTestFile(folder + "/net.veltro.veltroapp-installer/installer/Veltro App.app/x");
    const std::string outside = test::TestRoot::makeFolder("outside");
    WriteTestFile(outside + "/keep");
    // Places a link inside the folder that leads out of it, so the deletion must remove the link
    // itself and leave alone what it points to.
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "/link").c_str()), 0);

    controller().emptySelfUpdateDirectory();
    // The announcement is awaited before the folder is checked, and 2 is the count with the
    // earlier event at index 0 included.
    ASSERT_TRUE(requester->waitForEvents(2));
    EXPECT_EQ(requester->events()[1].name, "tessel.download.self_update_folder_emptied");
    EXPECT_FALSE(PathExists(folder));
    EXPECT_TRUE(PathExists(outside + "/keep"));
}

TEST_F(OperationsTest, PushMessagesAreQueriedForThisPlatformFromTheVariationsRoot) {
    test::FakeConfigurationService configuration;
    configuration.start();
    json::Array messages;
    json::Object message;
    message["uuid"] = json::String("m-1");
    messages.Insert(message);
    configuration.serve(messages);
    TaskControllerSettings settings;
    // Just the production address leads to the fake service. The other one points at a port where
    // no answer is expected, so picking the wrong root makes the request fail instead of passing
    // unnoticed.
    settings.pushMessagesProductionBase = configuration.baseUrl();
    settings.pushMessagesQaBase = "https://127.0.0.1:1/unused/";
    TaskControllerSettings::set(settings);
    // Selects the production root, and has to be set before the query is made.
    endpoint.setVariation("Production");

    RefPtr<Promise<RefPtr<Plenora::QvPushMessages>>> result = controller().queryPushMessages();
    ASSERT_TRUE(ZT::test::WaitForPromise(result, "the push messages request"));
    ASSERT_TRUE(result->resolved()) << result->error().message;
    // The list is optional, so its presence is asserted before its size is read.
    ASSERT_TRUE(result->getResult()->messages.has_value());
    EXPECT_EQ(result->getResult()->messages->size(), 1u);
    // Asserted and not merely expected, because front() on an empty list is undefined.
    ASSERT_EQ(configuration.queries().size(), 1u);
    const auto query = configuration.queries().front();
    EXPECT_EQ(query.at("platform"), "linux");
    EXPECT_EQ(query.at("client"), "qvappservice");
    // The four-part form, build part included.
    EXPECT_EQ(query.at("v"), TesselServer::getServerVersion().GetVersionStringWithBuild());
    configuration.stop();
}

}  // namespace operations
}  // namespace
