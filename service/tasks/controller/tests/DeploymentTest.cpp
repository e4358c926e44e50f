/*
 * Runs deployment requests through the task controller and checks what comes out: the task record
 * or rejection, the events heard by registered clients, and the files left on disk. A fake package
 * service supplies the release list, the links and the payloads, so a test first sets up a
 * release, then sends a request, waits for its promise, waits until the task is gone, and reads
 * events and folders after that. Several tests need root, because they chown folders to an
 * unprivileged uid or start child processes under it. Those children rearrange links in a download
 * path while the controller works, and hold files pause a task at a chosen point.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/HoldPoint.h"
#include "foundation/SharedState.h"
#include "model/UserAccount.h"
#include "service/catalogue/SelfUpdateController.h"
#include "service/host/RequestPeer.h"
#include "service/tasks/controller/tests/TaskServiceFixture.h"
#include "service/tasks/controller/tests/TaskTestSupport.h"
#include "testing/Eventually.h"
#include "testing/ExecedChild.h"
#include "testing/FakePackageService.h"
#include "testing/PromiseWait.h"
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
// Serves as the uid of the child processes, as the owner of the folders given to another user, and
// as the peer uid in requests that come from an unprivileged user.
constexpr uid_t kNobody = 65534;

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The attacker, as another user: keeps swapping "<own>/mid" between a link to a folder of its
// own and a link to `target` until the stop file appears (at most kSwapSeconds).
constexpr int kSwapSeconds = 60;
TARNBY_EXECED_CHILD(SwapContentFolderLink) {
    const std::string& own = arguments.at(0);
    const std::string& target = arguments.at(1);
    const std::string& stop = arguments.at(2);
    const std::string mid = own + "/mid";
    const std::string next = own + "/mid.next";
    // The deadline ends the child with 1 even when the stop file is never written, so a test that
    // breaks off cannot leave it spinning.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSwapSeconds);
    for (int i = 0; ::access(stop.c_str(), F_OK) != 0; ++i) {
        if (std::chrono::steady_clock::now() > end) {
            return 1;
        }
        ::unlink(next.c_str());
        // Even rounds point at the caller's own folder and odd rounds at the target, so round 0
        // gives "<own>/real" and round 1 the target.
        const std::string to = i % 2 == 0 ? own + "/real" : target;
        // The link is made under a second name and renamed over "mid", because symlink fails on a
        // name that exists while rename replaces a link in one step. From the first round on,
        // "mid" therefore resolves to one of the two folders and is at no moment absent.
        if (::symlink(to.c_str(), next.c_str()) != 0 || ::rename(next.c_str(), mid.c_str()) != 0) {
            return 2;
        }
    }
    // Reached when the stop file was seen; 1 means the time ran out and 2 that a swap failed,
    // which lets the test tell a full run from a broken one.
    return 0;
}

// The attacker moves its real folder "<own>/mid" aside and puts a link to the target there.
TARNBY_EXECED_CHILD(ReplaceFolderWithLink) {
    const std::string mid = arguments.at(0) + "/mid";
    // The rename has to come first, since it frees the name the link then takes. The third
    // argument becomes a suffix, so a call with "download" leaves "mid-download" and a later one
    // with "verify" leaves "mid-verify" without the two colliding.
    return ::rename(mid.c_str(), (mid + "-" + arguments.at(2)).c_str()) == 0 &&
                   ::symlink(arguments.at(1).c_str(), mid.c_str()) == 0
               ? 0
               : 1;
}

// Every entry under the folder, depth first.
std::vector<std::string> entriesUnder(const std::string& folder) {
    // A folder that is missing or cannot be opened gives an empty list instead of an exception,
    // because the iterator reports through the error code and becomes the end iterator. Links to
    // folders are listed but not entered.
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        found.push_back(it->path().string());
    }
    return found;
}

// Adds a fake package service and a fixed account to the task service fixture. The two path
// members stay empty until makeAttackFolders fills them, so requestIntoMid may be called only
// after it.
class DeploymentTest : public test::TaskServiceTest {
  protected:
    void SetUp() override {
        // The package service starts before the base fixture and stops after it, so it is there
        // for the whole life of what the base fixture sets up.
        packages.start();
        // Every link request answers the payload served under the release's name.
        packages.answerLinksWith([this](const PackageQuery& query) {
            // The link is derived from the "id" parameter of the query, which is why serveRelease
            // must store a payload under the same name as its release.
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
        // The release and its payload are described separately, so a test can make them disagree,
        // as the digest case does.
        FakeRelease release;
        release.name = identifier;
        release.version = "2024.1";
        release.uuid = "u-" + identifier;
        release.payloadFilename = file;
        // Explicit content wins over the nominal size: a payload of 64 * 1024 without content is
        // announced as 65536 bytes, while the zip payload, whose size is 0, is announced with the
        // length of its bytes.
        release.filesize = static_cast<int64_t>(payload.content.empty() ? payload.size
                                                                        : payload.content.size());
        release.payloadMd5 = md5.empty() ? payload.md5() : md5;
        packages.addPayload(payload);
        packages.answerReleases({release});
    }

    // Waits for the answer to the request, not for the task, so callers still need waitUntilGone
    // before they look at events or files. A rejection is recorded as a test failure and gives a
    // null record, which callers must check before using it.
    RefPtr<TesselTaskRecord> deploy(const RefPtr<DeploymentRequest>& request) {
        RefPtr<Promise<RefPtr<TesselTaskRecord>>> result =
            controller().deployContent(request, account);
        ZT::test::WaitForPromise(result, "the deploy request");
        EXPECT_TRUE(result->resolved()) << result->error().message;
        return result->resolved() ? result->getResult() : RefPtr<TesselTaskRecord>();
    }

    // The counterpart of deploy for requests that must fail. A request that is accepted after all
    // gives an empty string, so a comparison with the expected message fails as well.
    std::string rejectionOf(const RefPtr<DeploymentRequest>& request) {
        RefPtr<Promise<RefPtr<TesselTaskRecord>>> result =
            controller().deployContent(request, account);
        ZT::test::WaitForPromise(result, "the deploy request");
        EXPECT_TRUE(result->rejected());
        return result->rejected() ? result->error().message : std::string();
    }

    // Another user's home holding "real/sub" of its own, and a folder only root may write
    // holding "sub"; the requests name "<own>/mid/sub".
    void makeAttackFolders() {
        // A failed ASSERT leaves just this helper, not the test that called it, so callers wrap
        // the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(::geteuid(), 0u) << "the attack needs root to act as another user";
        // Execute permission for others lets the unprivileged child pass through the test root to
        // its own folder without being able to list it.
        ASSERT_EQ(::chmod(test::TestRoot::path().c_str(), 0711), 0);
        own = test::TestRoot::makeFolder("attackers-home");
        ASSERT_EQ(::mkdir((own + "/real").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((own + "/real/sub").c_str(), 0755), 0);
        // The empty string stands for the home folder itself, so the folder and both levels below
        // it change owner.
        for (const char* path : {"", "/real", "/real/sub"}) {
            ASSERT_EQ(::chown((own + path).c_str(), kNobody, kNobody), 0);
        }
        roots = test::TestRoot::makeFolder("root-only");
        ASSERT_EQ(::chmod(roots.c_str(), 0700), 0);
        // With "sub" present here as well as under "real", "<own>/mid/sub" names an existing
        // folder whichever way the link points.
        ASSERT_EQ(::mkdir((roots + "/sub").c_str(), 0755), 0);
    }

    // Hands back the promise without waiting, because the callers treat acceptance and refusal
    // differently.
    RefPtr<Promise<RefPtr<TesselTaskRecord>>> requestIntoMid() {
        // The extra text is spliced into the request's JSON, so it begins with a comma and closes
        // its own quote: , "package_content_folder": "<own>/mid/sub".
        RefPtr<DeploymentRequest> request = MakeDeploymentRequest(
            kHalcyon, "download", 0, R"(, "package_content_folder": ")" + own + "/mid/sub\"");
        request->setRequestPeer(RequestPeer(kNobody, 1));
        return controller().deployContent(request, account);
    }

    test::FakePackageService packages;
    ZTL::UserAccount account;
    std::string own;
    std::string roots;
};

TEST_F(DeploymentTest, AnInstallDownloadsPreparesAndAnnouncesTheInstaller) {
    serveRelease(kHalcyon, "Halcyon.dmg", FakePayload{kHalcyon, 64 * 1024});
    // The two clients differ in their event stream id, and the first request carries 12, so an
    // event addressed to the requester must reach the first client and not the second.
    std::unique_ptr<RecordingEventListener> requester = client("requester", 12);
    std::unique_ptr<RecordingEventListener> other = client("other", 13);
    const std::string downloads = controller().getDownloadsFolder();

    RefPtr<TesselTaskRecord> first = deploy(MakeDeploymentRequest(kHalcyon, "install", 12));
    ASSERT_TRUE(first);
    // The first task of a fresh fixture gets id 2, and the second deployment below gets 3.
    EXPECT_EQ(first->getTaskId(), 2);
    EXPECT_EQ(first->getDescription(), "Deployment");
    // Events and files are read after the task is gone, since before that the list of what was
    // heard could still grow.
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
    // Overwrites the value at each completion, so after the loop it holds the content of the last
    // one.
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
            // The comparison adds 1 or 0, which counts the download's completions among all of
            // them in one pass.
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
    // This is the name a numbered second folder would have, with the "-1" placed before the last
    // dotted part, so its absence shows that the first folder was used again.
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
    // Three cases with two request types make six tasks, so the ids run from 2 to 7; a failed or
    // cancelled task uses up its id like any other.
    int64_t expectedId = 2;
    for (const Case& c : cases) {
        for (const char* type : {"install", "download"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + type);
            serveRelease(kHalcyon, "Halcyon.dmg", FakePayload{kHalcyon, 4096}, c.md5);
            if (!c.served) {
                // The release is still listed and just its link leads nowhere, so the request is
                // accepted and the failure comes from the download itself.
                packages.answerLinks({packages.payloadUrl("missing")});
            }
            RefPtr<DeploymentRequest> request = MakeDeploymentRequest(kHalcyon, type, 12);
            if (c.cancelled) {
                // The flag is already true when the request is handed in, so the outcome does not
                // depend on how quickly the task starts.
                request->setCancelFlag(RefPtr<SharedState<bool>>(new SharedState<bool>(true)));
            }
            // The same client listens through all six runs, so each run looks only at the events
            // after this index.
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
                // The quotes on both sides limit the match to the exact value, so a longer name
                // that begins with the same words does not count.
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
    // The message is searched rather than compared, as the error name is only a part of it.
    EXPECT_NE(rejectionOf(MakeDeploymentRequest(kHalcyon, "install", 12)).find("product.not-found"),
              std::string::npos);
    // A type the controller does not carry out.
    EXPECT_EQ(rejectionOf(MakeDeploymentRequest(kHalcyon, "remove", 12)),
              "unsupported request type");
    // Checked after both rejections, so neither the missing release nor the unsupported type may
    // have taken an id.
    EXPECT_EQ(controller().nextTaskId(), 2) << "no task id was used";
    EXPECT_TRUE(namesUntilNow(*requester).empty());
}

TEST_F(DeploymentTest, ADownloadIntoTheRequestersOwnFolderIsAnnouncedAndHandedOver) {
    serveRelease(kHalcyon, "Halcyon.dmg", FakePayload{kHalcyon, 2048});
    std::unique_ptr<RecordingEventListener> requester = client("requester", 7);
    const std::string own = test::TestRoot::makeFolder("nobodys-downloads");
    // Ownership decides the outcome here: this folder belongs to the peer's uid, while the one
    // created next stays with root.
    ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
    const std::string foreign = test::TestRoot::makeFolder("roots-downloads");
    // Left open on purpose: each request appends its folder and the closing quote.
    const std::string folderMember = R"(, "package_content_folder": ")";

    // Another user's folder is refused before anything is downloaded.
    RefPtr<DeploymentRequest> refused =
        MakeDeploymentRequest(kHalcyon, "download", 7, folderMember + foreign + "\"");
    // The refusal depends on the uid of the peer, since the test process itself runs as root and
    // could write to the folder.
    refused->setRequestPeer(RequestPeer(kNobody, 1));
    EXPECT_EQ(rejectionOf(refused), "error writing to path");
    std::vector<std::string> heard = namesUntilNow(*requester);
    // Comparing the whole list shows that the refusal is told to the requester once and that no
    // progress or completion comes with it.
    EXPECT_EQ(heard, std::vector<std::string>{"tessel.activity.error"});
    const json::Object failure = lastEvent(*requester, "tessel.activity.error");
    EXPECT_EQ(text(failure["error"], "type"), "invalidRequest");
    EXPECT_EQ(text(failure["error"]["context"], "reason"), "cannot create download path");
    EXPECT_FALSE(PathExists(foreign + "/Halcyon.dmg"));

    // Marks where the refused request's events end, so the checks below see those of the accepted
    // one.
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
    // The payload is fetched in a task folder of the service and then handed over, so both the new
    // owner and the mode must be right for the requester to use the file.
    EXPECT_EQ(test::OwnerOf(own + "/Halcyon.dmg"), kNobody);
    EXPECT_EQ(test::ModeOf(own + "/Halcyon.dmg"), 0644u);
    EXPECT_EQ(entriesUnder(controller().getDownloadsFolder()), std::vector<std::string>{})
        << "the payload moved out of root's task folder, which went";
}

// Another user swaps a link in the middle of its download folder's path, between a folder of its
// own and a folder only root may write, while it asks again and again: root never writes or
// chowns anything there.
TEST_F(DeploymentTest, ALinkSwappedInTheContentFolderPathNeverLetsRootWriteElsewhere) {
    // The swaps are not synchronised with the requests, so one request may meet either link;
    // repeating it gives the two many chances to overlap.
    constexpr int kTries = 40;
    serveRelease(kHalcyon, "Halcyon.dmg", FakePayload{kHalcyon, 2048});
    ASSERT_NO_FATAL_FAILURE(makeAttackFolders());
    const std::string stop = test::TestRoot::path() + "/stop-swapping";

    int swapper = -1;
    // The child runs on its own thread because waiting for it would block the requests. Its exit
    // code is written there and may be read only after the join.
    std::thread attacker(
        [&] { swapper = test::RunExecedChild("SwapContentFolderLink", {own, roots, stop}, kNobody); });
    int accepted = 0;
    for (int i = 0; i < kTries; ++i) {
        RefPtr<Promise<RefPtr<TesselTaskRecord>>> result = requestIntoMid();
        // No early return: the swapper is stopped and joined below.
        if (!ZT::test::WaitForPromise(result, "the deploy request")) {
            break;
        }
        // Both answers are allowed, since the link may point either way when the folder is
        // checked. What must hold in either case is checked once at the end, on the root-only
        // folder.
        if (result->resolved()) {
            ++accepted;
            EXPECT_TRUE(waitUntilGone(result->getResult()->getTaskId()));
        }
    }
    // Must come before the join; without the stop file the child would go on until its deadline
    // and return 1.
    test::WriteTestFile(stop);
    attacker.join();
    // Zero proves that the links were being swapped until the end; otherwise the checks below
    // could pass without any swap having taken place.
    EXPECT_EQ(swapper, 0);

    // The folder's own "sub" must be its single entry, so a payload, a partial file or a new
    // folder that got there through the link would show up.
    EXPECT_EQ(entriesUnder(roots), std::vector<std::string>{roots + "/sub"})
        << accepted << " of " << kTries << " requests were accepted";
    EXPECT_EQ(test::OwnerOf(roots + "/sub"), 0u);
}

// The same swap made at the worst moments, held there: after the folder was accepted and before
// the payload is written, and after it is written and before it is handed over.
TEST_F(DeploymentTest, ALinkSwappedWhileTheDownloadIsHeldLeavesRootsFolderAlone) {
    serveRelease(kHalcyon, "Halcyon.dmg", FakePayload{kHalcyon, 2048});
    ASSERT_NO_FATAL_FAILURE(makeAttackFolders());
    const std::string holds = test::TestRoot::makeFolder("holds");
    // Hold points look for files in the folder named by this variable. A file named after a point
    // stops the task there, and removing the file lets it go on.
    ASSERT_EQ(::setenv(HoldPoint::kFolderVariable, holds.c_str(), 1), 0);
    for (const char* point : {"download", "verify"}) {
        SCOPED_TRACE(point);
        // A real folder of the attacker's when the request is checked.
        ::unlink((own + "/mid").c_str());
        // The second round finds the link that the first one left, which is why "mid" is unlinked
        // before it is made again. The parent comes first in the list, since "sub" is created
        // inside it.
        for (const char* path : {"/mid", "/mid/sub"}) {
            ASSERT_EQ(::mkdir((own + path).c_str(), 0755), 0);
            ASSERT_EQ(::chown((own + path).c_str(), kNobody, kNobody), 0);
        }
        const std::string hold = holds + "/" + point;
        // Written before the request is sent, so that the task cannot run past the point before
        // the file exists.
        test::WriteTestFile(hold);
        RefPtr<Promise<RefPtr<TesselTaskRecord>>> result = requestIntoMid();
        ASSERT_TRUE(ZT::test::WaitForPromise(result, "the deploy request"));
        ASSERT_TRUE(result->resolved()) << result->error().message;
        // The held marker shows that the task has stopped at the point; replacing the folder
        // earlier could affect the check of the request instead of the step under test.
        ASSERT_TRUE(test::Eventually([&] { return PathExists(hold + HoldPoint::kHeldSuffix); }));
        // The point's name serves as the suffix for the folder moved aside, which keeps the two
        // rounds apart.
        EXPECT_EQ(test::RunExecedChild("ReplaceFolderWithLink", {own, roots, point}, kNobody), 0);
        // Releases the task, which now goes on with a path whose middle part has become a link.
        ASSERT_EQ(::unlink(hold.c_str()), 0);
        EXPECT_TRUE(waitUntilGone(result->getResult()->getTaskId()));
        EXPECT_EQ(entriesUnder(roots), std::vector<std::string>{roots + "/sub"});
    }
    ::unsetenv(HoldPoint::kFolderVariable);
    // The payloads that could not be handed over did not stay in root's folder either.
    EXPECT_EQ(entriesUnder(controller().getDownloadsFolder()), std::vector<std::string>{});
}

// One user's simultaneous downloads hold no more task folders than the cap, and root still gets
// one while that user is at it.
TEST_F(DeploymentTest, SimultaneousDownloadsOfOneUserHoldNoMoreFoldersThanTheCap) {
    // Has to be larger than the cap, or no request would be turned away and the count below could
    // not match.
    constexpr int kRequests = 100;
    serveRelease(kHalcyon, "Halcyon.dmg", FakePayload{kHalcyon, 512});
    const std::string holds = test::TestRoot::makeFolder("holds");
    ASSERT_EQ(::setenv(HoldPoint::kFolderVariable, holds.c_str(), 1), 0);
    // Accepted tasks stop before their payload is written and keep their folders, so the count
    // does not depend on how fast downloads finish.
    test::WriteTestFile(holds + "/download");

    std::vector<RefPtr<Promise<RefPtr<TesselTaskRecord>>>> results;
    for (int i = 0; i < kRequests; ++i) {
        RefPtr<DeploymentRequest> request = MakeDeploymentRequest(kHalcyon, "download");
        request->setRequestPeer(RequestPeer(kNobody, 1));
        // The requests are all sent before the first answer is awaited, which lets them compete
        // for the folders.
        results.push_back(controller().deployContent(request, account));
    }
    size_t accepted = 0;
    for (const auto& result : results) {
        ASSERT_TRUE(ZT::test::WaitForPromise(result, "the deploy request"));
        if (result->resolved()) {
            ++accepted;
        } else {
            EXPECT_EQ(result->error().message, TaskController::kTooManyDownloads);
        }
    }
    // Equality checks both directions: not one request above the cap gets through, and none below
    // it is turned away.
    EXPECT_EQ(accepted, TaskController::kMaxDownloadFoldersPerUser);
    const std::string downloads = controller().getDownloadsFolder();
    // The listing is recursive, yet it matches the number of folders, because held tasks have
    // written nothing into theirs.
    EXPECT_EQ(entriesUnder(downloads).size(), TaskController::kMaxDownloadFoldersPerUser);

    RefPtr<DeploymentRequest> roots = MakeDeploymentRequest(kHalcyon, "download");
    // Root asks while the other user's folders are still held, so acceptance shows that the cap is
    // counted per user and not for the service as a whole.
    roots->setRequestPeer(RequestPeer(0, 1));
    RefPtr<TesselTaskRecord> rootsTask = deploy(roots);
    ASSERT_TRUE(rootsTask);

    // Removed once root's task has been accepted; earlier, finished downloads could have freed
    // folders and made that check meaningless.
    ASSERT_EQ(::unlink((holds + "/download").c_str()), 0);
    ::unsetenv(HoldPoint::kFolderVariable);
    // Rejected requests have no record to wait for, so just the resolved ones are followed to
    // their end.
    for (const auto& result : results) {
        if (result->resolved()) {
            EXPECT_TRUE(waitUntilGone(result->getResult()->getTaskId()));
        }
    }
    EXPECT_TRUE(waitUntilGone(rootsTask->getTaskId()));
}

TEST_F(DeploymentTest, TheDesktopApplicationsInstallerGoesToTheSelfUpdateController) {
    const std::string identifier = "net.veltro.veltroapp-installer";
    // The nominal size is 0 because the payload needs real zip bytes, which serveRelease then uses
    // for the announced length.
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
    // The usual announcement must be missing although the task completes, since this installer is
    // handed to the self-update controller instead of the requester.
    EXPECT_FALSE(contains(heard, kReady));
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), kCompleted);

    SelfUpdateController::UpdateInfo info;
    ASSERT_TRUE(SelfUpdateController::getInstance().getUpdateInfo(info));
    // The expected path joins the download folder, the release's name, "installer" and the top
    // folder of the zip, so it also shows that the payload was unpacked.
    EXPECT_EQ(info.installer, SelfUpdateController::getDownloadFolder() + "/" + identifier +
                                  "/installer/Veltro App.app");
}

}  // namespace
