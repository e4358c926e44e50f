#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/SharedState.h"
#include "model/UserAccount.h"
#include "service/catalogue/SelfUpdateController.h"
#include "service/host/RequestPeer.h"
#include "service/tasks/controller/tests/TaskServiceFixture.h"
#include "service/tasks/controller/tests/TaskTestSupport.h"
#include "testing/FakePackageService.h"
#include "testing/TestRoot.h"
#include "testing/ZipBuilder.h"

using namespace ZT;
using ZT::test::FakePayload;
using ZT::test::FakeRelease;
using ZT::test::MakeDeploymentRequest;
using ZT::test::PackageQuery;
using ZT::test::PathExists;
using ZT::test::RecordingEventListener;

namespace {

constexpr const char* kHalcyon = "net.veltro.halcyon";
constexpr const char* kReady = "tessel.deploy.installer.ready";
constexpr const char* kDownloadOnly = "tessel.deploy.download_only.complete";
constexpr const char* kCompleted = "tessel.activity.completed";
constexpr uid_t kNobody = 65534;

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

class DeploymentTest : public test::TaskServiceTest {
  protected:
    void SetUp() override {
        packages.start();
        // Every link request answers the payload served under the release's name.
        packages.answerLinksWith([this](const PackageQuery& query) {
            return test::HttpTestResponse::Text(
                200, test::LinksAnswer({packages.payloadUrl(query.param("id"))}));
        });
        test::TaskServiceTest::SetUp();
        account.machineUser = "ada";
    }
    void TearDown() override {
        test::TaskServiceTest::TearDown();
        packages.stop();
    }

    // Serves one release of the product whose payload is `file`; the digest is the payload's
    // unless the test gives another.
    void serveRelease(const std::string& identifier, const std::string& file,
                      const FakePayload& payload, const std::string& md5 = "") {
        FakeRelease release;
        release.name = identifier;
        release.version = "2024.1";
        release.uuid = "u-" + identifier;
        release.payloadFilename = file;
        release.filesize = static_cast<int64_t>(payload.content.empty() ? payload.size
                                                                        : payload.content.size());
        release.payloadMd5 = md5.empty() ? payload.md5() : md5;
        packages.addPayload(payload);
        packages.answerReleases({release});
    }

    RefPtr<TesselTaskRecord> deploy(const RefPtr<DeploymentRequest>& request) {
        RefPtr<Promise<RefPtr<TesselTaskRecord>>> result =
            controller().deployContent(request, account);
        result->wait();
        EXPECT_TRUE(result->resolved()) << result->error().message;
        return result->resolved() ? result->getResult() : RefPtr<TesselTaskRecord>();
    }

    std::string rejectionOf(const RefPtr<DeploymentRequest>& request) {
        RefPtr<Promise<RefPtr<TesselTaskRecord>>> result =
            controller().deployContent(request, account);
        result->wait();
        EXPECT_TRUE(result->rejected());
        return result->rejected() ? result->error().message : std::string();
    }

    test::FakePackageService packages;
    ZTL::UserAccount account;
};

TEST_F(DeploymentTest, AnInstallDownloadsPreparesAndAnnouncesTheInstaller) {
    serveRelease(kHalcyon, "Halcyon.dmg", FakePayload{kHalcyon, 64 * 1024});
    std::unique_ptr<RecordingEventListener> requester = client("requester", 12);
    std::unique_ptr<RecordingEventListener> other = client("other", 13);
    const std::string downloads = controller().getDownloadsFolder();

    RefPtr<TesselTaskRecord> first = deploy(MakeDeploymentRequest(kHalcyon, "install", 12));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getTaskId(), 2);
    EXPECT_EQ(first->getDescription(), "Deployment");
    ASSERT_TRUE(waitUntilGone(2));
    std::vector<std::string> heard = namesUntilNow(*requester);
    ASSERT_FALSE(heard.empty());
    EXPECT_TRUE(contains(heard, kReady));
    EXPECT_EQ(heard.back(), kCompleted);
    EXPECT_FALSE(contains(heard, "tessel.activity.error"));
    EXPECT_FALSE(contains(namesUntilNow(*other), kReady)) << "addressed to its requester only";

    const json::Object ready = lastEvent(*requester, kReady);
    EXPECT_EQ(text(ready, "identifier"), kHalcyon);
    EXPECT_EQ(text(ready, "workflow"), "hlc");
    EXPECT_EQ(text(ready, "pathToInstaller"), downloads + "/net.veltro.halcyon/Halcyon.dmg");
    const json::Object completed = lastEvent(*requester, kCompleted);
    EXPECT_EQ(text(completed["task"], "currentStage"), "deployment.finished");
    // The preparation job's own activity completes last.
    std::string lastCompletion;
    for (const RecordingEventListener::Event& event : requester->events()) {
        lastCompletion = event.name == kCompleted ? event.contentJson : lastCompletion;
    }
    EXPECT_NE(lastCompletion.find(R"("type":"tessel.deploy")"), std::string::npos);
    // Each activity completes once: the payload's download, then the preparation job.
    size_t completions = 0;
    size_t downloadCompletions = 0;
    for (const RecordingEventListener::Event& event : requester->events()) {
        if (event.name == kCompleted) {
            ++completions;
            downloadCompletions +=
                event.contentJson.find(R"("type":"download.payloads")") != std::string::npos;
        }
    }
    EXPECT_EQ(downloadCompletions, 1u);
    EXPECT_EQ(completions, 2u);

    // The second download reuses the product's folder, and without a requester everyone hears
    // it.
    const size_t otherHeard = other->events().size();
    RefPtr<TesselTaskRecord> second = deploy(MakeDeploymentRequest(kHalcyon, "update", 0));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->getTaskId(), 3);
    ASSERT_TRUE(waitUntilGone(3));
    EXPECT_TRUE(contains(namesUntilNow(*other, otherHeard), kReady));
    EXPECT_EQ(text(lastEvent(*other, kReady), "pathToInstaller"),
              downloads + "/net.veltro.halcyon/Halcyon.dmg");
    EXPECT_FALSE(PathExists(downloads + "/net.veltro-1.halcyon"));
    // A finished deployment can no longer be cancelled.
    EXPECT_FALSE(controller().cancelTask(2));
}

TEST_F(DeploymentTest, AFailedOrCancelledDownloadIsNeitherPreparedNorAnnounced) {
    struct Case {
        const char* name;
        const char* md5;    // empty: the payload's own
        bool served;        // false: the payload link answers 404
        bool cancelled;     // the flag is raised before the task runs
    } cases[] = {
        {"digest mismatch", "00112233445566778899aabbccddeeff", true, false},
        {"payload not found", "", false, false},
        {"cancelled before the run", "", true, true},
    };
    std::unique_ptr<RecordingEventListener> requester = client("requester", 12);
    const std::string downloads = controller().getDownloadsFolder();
    int64_t expectedId = 2;
    for (const Case& c : cases) {
        for (const char* type : {"install", "download"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + type);
            serveRelease(kHalcyon, "Halcyon.dmg", FakePayload{kHalcyon, 4096}, c.md5);
            if (!c.served) {
                packages.answerLinks({packages.payloadUrl("missing")});
            }
            RefPtr<DeploymentRequest> request = MakeDeploymentRequest(kHalcyon, type, 12);
            if (c.cancelled) {
                request->setCancelFlag(RefPtr<SharedState<bool>>(new SharedState<bool>(true)));
            }
            const size_t before = requester->events().size();
            RefPtr<TesselTaskRecord> record = deploy(request);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->getTaskId(), expectedId++);
            ASSERT_TRUE(waitUntilGone(record->getTaskId()));
            const std::vector<std::string> heard = namesUntilNow(*requester, before);
            EXPECT_TRUE(contains(heard, c.cancelled ? "tessel.activity.aborted"
                                                    : "tessel.activity.error"));
            EXPECT_FALSE(contains(heard, kReady));
            EXPECT_FALSE(contains(heard, kDownloadOnly));
            // Nor does a preparation job complete.
            const std::vector<RecordingEventListener::Event> events = requester->events();
            for (size_t e = before; e < events.size(); ++e) {
                EXPECT_EQ(events[e].contentJson.find("\"tessel.deploy\""), std::string::npos)
                    << events[e].name;
            }
            // Nothing is left behind: no partial file, no folder, numbered or not.
            EXPECT_TRUE(std::filesystem::is_empty(downloads)) << downloads;
        }
    }
}

TEST_F(DeploymentTest, RequestsThatMakeNoTask) {
    std::unique_ptr<RecordingEventListener> requester = client("requester", 12);
    // No release matches.
    packages.answerReleases({});
    EXPECT_NE(rejectionOf(MakeDeploymentRequest(kHalcyon, "install", 12)).find("product.not-found"),
              std::string::npos);
    // A type the controller does not carry out.
    EXPECT_EQ(rejectionOf(MakeDeploymentRequest(kHalcyon, "remove", 12)),
              "unsupported request type");
    EXPECT_EQ(controller().nextTaskId(), 2) << "no task id was used";
    EXPECT_TRUE(namesUntilNow(*requester).empty());
}

TEST_F(DeploymentTest, ADownloadIntoTheRequestersOwnFolderIsAnnouncedAndHandedOver) {
    serveRelease(kHalcyon, "Halcyon.dmg", FakePayload{kHalcyon, 2048});
    std::unique_ptr<RecordingEventListener> requester = client("requester", 7);
    const std::string own = test::TestRoot::makeFolder("nobodys-downloads");
    ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
    const std::string foreign = test::TestRoot::makeFolder("roots-downloads");
    const std::string folderMember = R"(, "package_content_folder": ")";

    // Another user's folder is refused before anything is downloaded.
    RefPtr<DeploymentRequest> refused =
        MakeDeploymentRequest(kHalcyon, "download", 7, folderMember + foreign + "\"");
    refused->setRequestPeer(RequestPeer(kNobody, 1));
    EXPECT_EQ(rejectionOf(refused), "error writing to path");
    std::vector<std::string> heard = namesUntilNow(*requester);
    EXPECT_EQ(heard, std::vector<std::string>{"tessel.activity.error"});
    const json::Object failure = lastEvent(*requester, "tessel.activity.error");
    EXPECT_EQ(text(failure["error"], "type"), "invalidRequest");
    EXPECT_EQ(text(failure["error"]["context"], "reason"), "cannot create download path");
    EXPECT_FALSE(PathExists(foreign + "/Halcyon.dmg"));

    const size_t before = requester->events().size();
    RefPtr<DeploymentRequest> request =
        MakeDeploymentRequest(kHalcyon, "download", 7, folderMember + own + "\"");
    request->setRequestPeer(RequestPeer(kNobody, 1));
    RefPtr<TesselTaskRecord> record = deploy(request);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getTaskId(), 3) << "the refused request used up an id";
    ASSERT_TRUE(waitUntilGone(3));
    heard = namesUntilNow(*requester, before);
    EXPECT_TRUE(contains(heard, kDownloadOnly));
    EXPECT_FALSE(contains(heard, kReady));
    const json::Object done = lastEvent(*requester, kDownloadOnly);
    EXPECT_EQ(text(done, "downloadPath"), own);
    EXPECT_EQ(text(done, "identifier"), kHalcyon);
    EXPECT_EQ(text(done, "versionCriteria"), "*");
    int64_t taskId = 0;
    EXPECT_TRUE(GetJsonType<json::Number>("taskId", taskId, done));
    EXPECT_EQ(taskId, 3);
    EXPECT_EQ(test::OwnerOf(own + "/Halcyon.dmg"), kNobody);
}

TEST_F(DeploymentTest, TheDesktopApplicationsInstallerGoesToTheSelfUpdateController) {
    const std::string identifier = "net.veltro.veltroapp-installer";
    FakePayload payload{identifier, 0};
    payload.content = test::ZipBuilder()
                          .file("Veltro App.app/Contents/Info.plist", "<plist/>")
                          .bytes();
    serveRelease(identifier, "VeltroApp-Installer.zip", payload);
    std::unique_ptr<RecordingEventListener> requester = client("requester", 12);

    RefPtr<TesselTaskRecord> record = deploy(MakeDeploymentRequest(identifier, "install", 12));
    ASSERT_TRUE(record);
    ASSERT_TRUE(waitUntilGone(record->getTaskId()));
    const std::vector<std::string> heard = namesUntilNow(*requester);
    EXPECT_FALSE(contains(heard, kReady));
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), kCompleted);

    SelfUpdateController::UpdateInfo info;
    ASSERT_TRUE(SelfUpdateController::getInstance().getUpdateInfo(info));
    EXPECT_EQ(info.installer, SelfUpdateController::getDownloadFolder() + "/" + identifier +
                                  "/installer/Veltro App.app");
}

}  // namespace
