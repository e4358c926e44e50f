#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/FileActionHelper.h"
#include "foundation/JobManager.h"
#include "foundation/Preferences.h"
#include "foundation/SharedState.h"
#include "service/catalogue/SelfUpdateController.h"
#include "service/host/RequestPeer.h"
#include "service/tasks/controller/TaskController.h"
#include "service/tasks/controller/tests/TaskTestSupport.h"
#include "testing/Log4CppCapture.h"
#include "testing/TestRoot.h"

using namespace ZT;
using ZT::test::MakeDeploymentRequest;
using ZT::test::ModeOf;
using ZT::test::OwnerOf;
using ZT::test::PathExists;

namespace {

constexpr uid_t kNobody = 65534;

class TaskControllerTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (JobManager::hasInstance()) {
            JobManager::destroyInstance();
        }
    }

    std::string downloads() { return TaskController::defaultDownloadsFolder(); }

    // A download request into the folder, as the peer asked it.
    static RefPtr<DeploymentRequest> downloadInto(const std::string& folder, const RequestPeer& peer) {
        RefPtr<DeploymentRequest> request = MakeDeploymentRequest(
            "net.veltro.halcyon", "download", 0, R"(, "package_content_folder": ")" + folder + "\"");
        request->setRequestPeer(peer);
        return request;
    }
};

TEST_F(TaskControllerTest, TaskIdsStartAtTwoAndTheRegistryAnswersCancelsUntilRemoval) {
    TaskController controller;
    EXPECT_EQ(controller.nextTaskId(), 2);
    EXPECT_EQ(controller.nextTaskId(), 3);

    RefPtr<TesselTaskRecord> record = controller.createTask(RefPtr<Job>(), "Deployment", 0);
    EXPECT_EQ(record->getTaskId(), 4);
    EXPECT_EQ(record->toJson().find("\"taskId\" : 4") != std::string::npos, true) << record->toJson();
    RefPtr<SharedState<bool>> flag(new SharedState<bool>(false));
    record->setCancelFlag(flag);

    EXPECT_TRUE(controller.cancelTask(4));
    EXPECT_TRUE(flag->get());
    EXPECT_TRUE(controller.hasTask(4));  // a cancel leaves the entry for the jobs to see
    EXPECT_FALSE(controller.cancelTask(5));
    // A record without a flag is still found.
    controller.createTask(RefPtr<Job>(), "Uninstall content", 9);
    EXPECT_TRUE(controller.cancelTask(9));

    // The clean-up job removes its task; a cancel then answers false.
    EXPECT_EQ(controller.makeCleanupJob(4, RefPtr<TaskActivityProgress>())->executeJob(),
              eJobSuccess);
    EXPECT_FALSE(controller.hasTask(4));
    EXPECT_FALSE(controller.cancelTask(4));
    EXPECT_TRUE(controller.removeTask(9));
    EXPECT_FALSE(controller.removeTask(9));
}

// One user that is not privileged holds a bounded number of tasks at once, whatever kind; its
// bound takes nothing from root's or another user's, and an ended task frees its place.
TEST_F(TaskControllerTest, AUserHoldsABoundedNumberOfTasksAtOnce) {
    TaskController controller;
    const RequestPeer user(kNobody, 1);
    std::vector<int64_t> held;
    for (size_t i = 0; i < TaskController::kMaxTasksPerUser; ++i) {
        held.push_back(controller.createTask(RefPtr<Job>(), "Upload support package", 0, user)
                           ->getTaskId());
    }
    const int64_t before = controller.nextTaskId();
    EXPECT_THROW(controller.createTask(RefPtr<Job>(), "Deployment", 0, user), std::runtime_error);
    EXPECT_FALSE(controller.hasTask(before + 1)) << "the refused task is not registered";
    for (const RequestPeer& other : {RequestPeer(0, 1), RequestPeer(kNobody - 1, 1)}) {
        EXPECT_NO_THROW(controller.createTask(RefPtr<Job>(), "Deployment", 0, other));
    }
    ASSERT_TRUE(controller.removeTask(held.front()));
    EXPECT_NO_THROW(controller.createTask(RefPtr<Job>(), "Deployment", 0, user));
}

TEST_F(TaskControllerTest, DownloadFoldersAreNumberedWhileTheFirstExists) {
    TaskController controller;
    const std::string first = controller.makeDownloadPath(MakeDeploymentRequest("net.veltro.halcyon"));
    EXPECT_EQ(first, downloads() + "/net.veltro.halcyon");
    EXPECT_EQ(controller.makeDownloadPath(MakeDeploymentRequest("net.veltro.halcyon", "update")),
              downloads() + "/net.veltro-1.halcyon");
    EXPECT_EQ(controller.getDownloadPath(MakeDeploymentRequest("net.veltro.halcyon", "download")),
              downloads() + "/net.veltro-2.halcyon");
    EXPECT_EQ(ModeOf(first), 0755u);
    EXPECT_EQ(ModeOf(downloads()), 0755u);

    // The desktop application's own installer goes under the self-update folder.
    EXPECT_EQ(controller.getDownloadPath(MakeDeploymentRequest("net.veltro.veltroapp-installer")),
              SelfUpdateController::getDownloadFolder() + "/net.veltro.veltroapp-installer");
    // A download's own folder is taken as it is, existing or not.
    EXPECT_EQ(controller.getDownloadPath(downloadInto("/nowhere/yet", RequestPeer(0, 1))),
              "/nowhere/yet");

    // No other type, and no identifier that leaves the downloads folder.
    EXPECT_THROW(controller.getDownloadPath(MakeDeploymentRequest("net.veltro.halcyon", "remove")),
                 std::runtime_error);
    for (const char* identifier : {"..", "../../etc", "a/b", ""}) {
        EXPECT_THROW(controller.getDownloadPath(MakeDeploymentRequest(identifier)),
                     std::invalid_argument)
            << identifier;
    }
}

// What a killed service left in the downloads folder goes when the next one starts: partial
// files and the folders they leave empty. Finished downloads stay, and nothing is followed out.
TEST_F(TaskControllerTest, AStartRemovesPartialDownloadsAndEmptyFolders) {
    const std::string folder = downloads();
    const std::string outside = test::TestRoot::makeFolder("outside");
    ZT::test::WriteTestFile(outside + "/.keep.zip.part-abcdef", "");
    struct Item {
        std::string path;  // under the downloads folder
        const char* content;  // null: a folder
        bool stays;
    } items[] = {
        {"/com.tarnby.atlas/.com.tarnby.atlas-1.0.0.zip.part-Xy12Ab", "", false},
        {"/com.tarnby-1.atlas", nullptr, false},
        {"/com.tarnby-2.atlas/.com.tarnby.atlas-1.1.0.zip.part-Qq9Zz0", "half", false},
        {"/com.tarnby-3.atlas/com.tarnby.atlas-1.1.0.zip", "whole", true},
        {"/com.tarnby-3.atlas/.com.tarnby.atlas-1.2.0.zip.part-Rr8Yy1", "", false},
        {"/com.tarnby.brush/Brush Installer.app/Contents", nullptr, true},
    };
    for (const Item& item : items) {
        if (item.content == nullptr) {
            ASSERT_TRUE(FileActionHelper::CreateFolderIfNotExists(folder + item.path, true));
        } else {
            ASSERT_TRUE(FileActionHelper::CreateFolderIfNotExists(
                folder + item.path.substr(0, item.path.rfind('/')), true));
            ZT::test::WriteTestFile(folder + item.path, item.content);
        }
    }
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "/com.tarnby.link").c_str()), 0);

    TaskController controller;
    for (const Item& item : items) {
        EXPECT_EQ(PathExists(folder + item.path), item.stays) << item.path;
    }
    EXPECT_FALSE(PathExists(folder + "/com.tarnby.atlas"));
    EXPECT_FALSE(PathExists(folder + "/com.tarnby-2.atlas"));
    EXPECT_TRUE(PathExists(outside + "/.keep.zip.part-abcdef")) << "a link is not followed";
}

// A service killed while its tasks held their folders: at the next start no task resumes, so
// whatever those folders hold goes, whole archives too. A folder its task let go keeps what the
// task left there (a prepared installer), and so does a folder that was never handed out.
TEST_F(TaskControllerTest, AStartRemovesWhatInterruptedTasksLeftInTheirFolders) {
    std::string interrupted;
    std::string numbered;
    std::string finished;
    {
        TaskController killed;
        interrupted = killed.makeDownloadPath(MakeDeploymentRequest("com.tarnby.atlas", "download"));
        numbered = killed.makeDownloadPath(MakeDeploymentRequest("com.tarnby.atlas", "update"));
        finished = killed.makeDownloadPath(MakeDeploymentRequest("com.tarnby.brush"));
        ZT::test::WriteTestFile(interrupted + "/com.tarnby.atlas-1.0.0.zip", "whole archive");
        ZT::test::WriteTestFile(interrupted + "/.com.tarnby.atlas-1.1.0.zip.part-Ab12Cd", "half");
        ZT::test::WriteTestFile(numbered + "/Atlas.dmg", "whole");
        ZT::test::WriteTestFile(finished + "/Brush Installer.app/Contents/x", "prepared");
        killed.releaseDownloadFolder(finished);
        // The process ends here without letting the other two go, as a kill leaves them.
    }
    ASSERT_TRUE(PathExists(interrupted + "/com.tarnby.atlas-1.0.0.zip"));
    const std::string untouched = downloads() + "/com.tarnby.clip";
    ZT::test::WriteTestFile(untouched + "/com.tarnby.clip-2.0.0.zip", "whole");

    TaskController next;
    EXPECT_FALSE(PathExists(interrupted)) << "an interrupted download's folder goes whole";
    EXPECT_FALSE(PathExists(numbered));
    EXPECT_TRUE(PathExists(finished + "/Brush Installer.app/Contents/x"));
    EXPECT_TRUE(PathExists(untouched + "/com.tarnby.clip-2.0.0.zip"));
    // The folder is handed out afresh, and the start after that removes nothing more.
    EXPECT_EQ(next.makeDownloadPath(MakeDeploymentRequest("com.tarnby.atlas")), interrupted);
    next.releaseDownloadFolder(interrupted);
    TaskController third;
    EXPECT_TRUE(PathExists(finished + "/Brush Installer.app/Contents/x"));
    EXPECT_TRUE(PathExists(untouched + "/com.tarnby.clip-2.0.0.zip"));
    // Nothing else is left in the downloads folder.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(downloads())) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"com.tarnby.brush", "com.tarnby.clip"}));
}

// A product's folder is reused once no task holds it: a new task starts from an empty folder,
// and only a task that runs beside another of the same product gets a numbered one.
TEST_F(TaskControllerTest, AProductsDownloadFolderIsReusedOnceReleased) {
    TaskController controller;
    const std::string first = controller.makeDownloadPath(MakeDeploymentRequest("net.veltro.halcyon"));
    ZT::test::WriteTestFile(first + "/Halcyon.dmg", "old");
    const std::string beside = controller.makeDownloadPath(MakeDeploymentRequest("net.veltro.halcyon"));
    EXPECT_EQ(beside, downloads() + "/net.veltro-1.halcyon");
    controller.releaseDownloadFolder(first);
    controller.releaseDownloadFolder(beside);
    EXPECT_TRUE(PathExists(first + "/Halcyon.dmg")) << "a finished download stays";
    EXPECT_FALSE(PathExists(beside)) << "an empty folder goes";

    const std::string again = controller.makeDownloadPath(MakeDeploymentRequest("net.veltro.halcyon", "update"));
    EXPECT_EQ(again, first);
    EXPECT_FALSE(PathExists(first + "/Halcyon.dmg")) << "the new task downloads afresh";
}

// A numbered folder that a finished task left is the next one reused beside a held product
// folder, so that rounds of simultaneous tasks never add folders beyond those held at once.
TEST_F(TaskControllerTest, NumberedFoldersAreReusedOnceReleased) {
    TaskController controller;
    const auto make = [&controller] {
        return controller.makeDownloadPath(MakeDeploymentRequest("net.veltro.halcyon"));
    };
    std::vector<std::string> first;
    for (int i = 0; i < 3; ++i) {
        first.push_back(make());
        ZT::test::WriteTestFile(first.back() + "/Halcyon.dmg", "finished");
    }
    for (const std::string& folder : first) {
        controller.releaseDownloadFolder(folder);
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::string> again;
        for (int i = 0; i < 3; ++i) {
            again.push_back(make());
            EXPECT_FALSE(PathExists(again.back() + "/Halcyon.dmg")) << "the task starts afresh";
            ZT::test::WriteTestFile(again.back() + "/Halcyon.dmg", "finished");
        }
        EXPECT_EQ(again, first);
        for (const std::string& folder : again) {
            controller.releaseDownloadFolder(folder);
        }
    }
}

TEST_F(TaskControllerTest, ADownloadsOwnFolderIsWrittenOnlyForItsOwnerOrAPrivilegedPeer) {
    TaskController controller;
    const std::string owned = test::TestRoot::makeFolder("owned-by-nobody");
    ASSERT_EQ(::chown(owned.c_str(), kNobody, kNobody), 0);
    const std::string rootOwned = test::TestRoot::makeFolder("owned-by-root");
    const std::string link = test::TestRoot::path() + "/link-to-owned";
    ASSERT_EQ(::symlink(owned.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::mkdir((owned + "/inner").c_str(), 0755), 0);
    ASSERT_EQ(::chown((owned + "/inner").c_str(), kNobody, kNobody), 0);
    const std::string made = test::TestRoot::path() + "/made/for/root";
    // Another peer's download is made in a task folder of root's and handed over at the end.
    const std::string rootsTaskFolder = downloads() + "/net.veltro.halcyon";

    struct Case {
        const char* name;
        std::string folder;
        RequestPeer peer;
        std::string path;
    } cases[] = {
        {"the peer's own folder", owned, RequestPeer(kNobody, 1), rootsTaskFolder},
        {"another user's folder", rootOwned, RequestPeer(kNobody, 1), ""},
        {"a link to the peer's folder", link, RequestPeer(kNobody, 1), ""},
        {"a link inside the path", link + "/inner", RequestPeer(kNobody, 1), ""},
        {"a folder that does not exist", owned + "/missing", RequestPeer(kNobody, 1), ""},
        {"a relative path", "owned-by-nobody", RequestPeer(kNobody, 1), ""},
        {"an unknown peer", owned, RequestPeer(), ""},
        {"root's downloads folder", downloads(), RequestPeer(kNobody, 1), ""},
        {"a privileged peer's new folder", made, RequestPeer(0, 1), made},
    };
    for (const Case& c : cases) {
        const std::string path = controller.makeDownloadPath(downloadInto(c.folder, c.peer));
        EXPECT_EQ(path, c.path) << c.name;
        controller.releaseDownloadFolder(path);
    }
    EXPECT_TRUE(PathExists(made));
    EXPECT_FALSE(PathExists(owned + "/missing"));
}

TEST_F(TaskControllerTest, AFolderThatCannotBeMadeFallsBackToAFreshPrivateFolder) {
    TaskController controller;
    // A link in place of the downloads folder: nothing is made through it.
    const std::string elsewhere = test::TestRoot::makeFolder("elsewhere");
    ASSERT_TRUE(FileActionHelper::DeleteDirectory(downloads()));
    ASSERT_EQ(::symlink(elsewhere.c_str(), downloads().c_str()), 0);
    ASSERT_TRUE(FileActionHelper::CreateFolderIfNotExists(test::TestRoot::path() + "/tmp", true));
    test::Log4CppCapture log(TaskController::kTasksLogCategory);

    const std::string first = controller.makeDownloadPath(MakeDeploymentRequest("net.veltro.halcyon"));
    const std::string second = controller.makeDownloadPath(MakeDeploymentRequest("net.veltro.halcyon"));
    const std::string tmp = test::TestRoot::path() + "/tmp/qvo_fallback_downloads.";
    EXPECT_EQ(first.compare(0, tmp.size(), tmp), 0) << first;
    EXPECT_NE(first, second);
    EXPECT_EQ(ModeOf(first), 0755u);
    EXPECT_EQ(OwnerOf(first), ::geteuid());
    EXPECT_FALSE(PathExists(elsewhere + "/net.veltro.halcyon"));
    EXPECT_TRUE(log.contains("failed to create download path: " + downloads() + "/net.veltro.halcyon"));
    EXPECT_TRUE(log.contains("Created backup package path: " + first));
}

TEST_F(TaskControllerTest, TheDownloadsFolderPreferenceCountsOnlyForASafeFolder) {
    const std::string prefsFile = test::TestRoot::path() + "/client.prefs";
    const std::string safe = test::TestRoot::makeFolder("safe-downloads");
    ASSERT_EQ(::chmod(safe.c_str(), 0755), 0);
    const std::string open = test::TestRoot::makeFolder("open-downloads");
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const std::string foreign = test::TestRoot::makeFolder("foreign-downloads");
    ASSERT_EQ(::chmod(foreign.c_str(), 0755), 0);
    ASSERT_EQ(::chown(foreign.c_str(), kNobody, kNobody), 0);
    const std::string link = test::TestRoot::path() + "/linked-downloads";
    ASSERT_EQ(::symlink(safe.c_str(), link.c_str()), 0);
    const std::string fresh = test::TestRoot::path() + "/new/downloads";
    // An earlier release left the default folder open to everyone.
    ASSERT_TRUE(FileActionHelper::CreateFolderIfNotExists(downloads(), true));
    ASSERT_EQ(::chmod(downloads().c_str(), 0777), 0);

    struct Case {
        std::string configured;
        bool taken;
    } cases[] = {
        {safe, true},
        {fresh, true},  // made for the service
        {open, false},
        {foreign, false},
        {link, false},
        {"relative/downloads", false},
        {safe + "/../safe-downloads", false},
    };
    for (const Case& c : cases) {
        Preferences prefs(prefsFile, "client", 1);
        prefs.setTextForKey(TaskController::kDownloadsFolderKey, c.configured);
        test::Log4CppCapture log(TaskController::kTasksLogCategory);
        TaskController controller(&prefs);
        EXPECT_EQ(controller.getDownloadsFolder(), c.taken ? c.configured : downloads())
            << c.configured;
        size_t warnings = 0;
        for (const std::string& line : log.linesAt(log4cpp::Priority::WARN)) {
            warnings += line.find("is ignored") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(warnings, c.taken ? 0u : 1u) << c.configured;
        EXPECT_EQ(ModeOf(downloads()), 0755u);
    }
    EXPECT_EQ(ModeOf(open), 0777u);  // not the service's to change
}

TEST_F(TaskControllerTest, PushMessagesComeFromTheVariationsRootForThisPlatform) {
    TaskControllerSettings settings;
    settings.pushMessagesProductionBase = "https://config.example/production/";
    settings.pushMessagesQaBase = "https://config.example/qa/";
    TaskControllerSettings::set(settings);
    // The version goes in its four-part form, even where its build part is 0.
    const std::string query =
        "qva_push_messages.json?client=qvappservice&v=2024.0.0.0&platform=linux";
    for (const char* variation : {"", "production", "Production", "PRODUCTION"}) {
        EXPECT_EQ(TaskController::pushMessagesUrl(variation, ZT::Version("2024.0.0")),
                  "https://config.example/production/" + query)
            << variation;
    }
    EXPECT_EQ(TaskController::pushMessagesUrl("", ZT::Version("2024.1.2.37")),
              "https://config.example/production/qva_push_messages.json?client=qvappservice"
              "&v=2024.1.2.37&platform=linux");
    for (const char* variation : {"qa", "beta", "productions"}) {
        EXPECT_EQ(TaskController::pushMessagesUrl(variation, ZT::Version("2024.0.0")),
                  "https://config.example/qa/" + query)
            << variation;
    }
}

}  // namespace
