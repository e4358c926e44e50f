/*
 * Runs the deployment preparation jobs against real folders and checks what they leave behind. A
 * test fills a packages folder, builds a job over it through the fixture, calls `executeJob()`,
 * and then compares the result code with the activity's reports, the log, file modes and the
 * folder's contents. Jobs for packages and disk images search the folder for an installer, while
 * the zip-based ones first unpack an archive into an `installer` folder. The self-update job also
 * hands the unpacked bundle to a shared controller.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/FileActionHelper.h"
#include "foundation/SharedState.h"
#include "platform/privileged/TrustedPackages.h"
#include "service/catalogue/SelfUpdateController.h"
#include "service/tasks/controller/DeployPackageJob.h"
#include "service/tasks/controller/tests/TaskTestSupport.h"
#include "testing/Log4CppCapture.h"
#include "testing/TestRoot.h"
#include "testing/ZipBuilder.h"

using namespace ZT;
using ZT::test::MakeDeploymentRequest;
using ZT::test::ModeOf;
using ZT::test::PathExists;
using ZT::test::RecordingTaskActivity;
using ZT::test::WriteTestFile;

namespace {

constexpr const char* kJobPrefix = "tessel.deploy: ";

// Holds the newest job's request and activity. A test that builds several jobs has to check one
// job's reports before it asks for the next.
class PreparationJobsTest : public ::testing::Test {
  protected:
    void SetUp() override { packages = test::TestRoot::makeFolder("packages"); }

    // A job of the kind over the folder, reporting to `activity`.
    template <class JobType>
    RefPtr<JobType> job(const std::string& identifier, const std::string& path) {
        // Request and activity are replaced on each call, and the activity is built on the very
        // request the job gets, so a later change to `request` reaches both.
        request = MakeDeploymentRequest(identifier);
        activity = RefPtr<RecordingTaskActivity>(new RecordingTaskActivity(request));
        return RefPtr<JobType>(new JobType(path, request, activity));
    }

    // An application bundle zipped as the package service delivers desktop installers.
    static void writeInstallerZip(const std::string& path, const std::string& app) {
        // A fatal assertion returns only from this helper, so the calling test carries on after a
        // failed write and fails again at its own checks.
        ASSERT_TRUE(test::ZipBuilder()
                        .folder(app + "/")
                        .file(app + "/Contents/Info.plist", "<plist/>")
                        .file("readme.txt", "read me")
                        .write(path));
    }

    std::string packages;
    // Kept so that a test can still change the request after the job is built, as the cancel test
    // does.
    RefPtr<DeploymentRequest> request;
    RefPtr<RecordingTaskActivity> activity;
};

// Each row pairs a job type with a folder's contents. Case is ignored in the extension, so
// `Setup.PKG` matches, but each job accepts its own kinds only: `Setup.pkg` does not satisfy the
// disk-image job.
TEST_F(PreparationJobsTest, InstallerFilesAreFoundByTheJobsExtensions) {
    struct Case {
        const char* name;
        const char* identifier;  // lumbra: the 3D product's job, else the disk-image job
        std::vector<const char*> files;
        std::vector<const char*> folders;
        const char* expected;  // the installer's name, or the failure's reason
    } cases[] = {
        {"extension in capitals", "lumbra", {"notes.txt", "Setup.PKG"}, {}, "Setup.PKG"},
        {"a bundle folder is no installer file", "lumbra", {}, {"Tool.app"}, nullptr},
        {"disk image", "vexa", {"notes.txt", "Sculpt.dmg"}, {}, "Sculpt.dmg"},
        {"a package is no disk image", "vexa", {"Setup.pkg"}, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per row keeps one row's files out of the next row's search.
        const std::string folder = test::TestRoot::makeFolder(std::string("case-") + c.name);
        for (const char* file : c.files) {
            WriteTestFile(folder + "/" + file);
            // The mode is fixed at 0644 whatever the umask, so finding 0605 after the run proves
            // that the job changed it.
            ASSERT_EQ(::chmod((folder + "/" + file).c_str(), 0644), 0);
        }
        for (const char* sub : c.folders) {
            ASSERT_TRUE(FileActionHelper::CreateFolderIfNotExists(folder + "/" + sub, true));
        }
        RefPtr<DeployPackageJob> prepared;
        if (std::string(c.identifier) == "lumbra") {
            prepared = job<DeployLumbraJob>("com.lumbra3d.lumbra", folder);
        } else {
            prepared = job<DeployHLCJob>("net.veltro.vexa", folder);
        }
        // A null name marks a row whose job has to fail.
        if (c.expected != nullptr) {
            EXPECT_EQ(prepared->executeJob(), eJobSuccess);
            const std::string installer = folder + "/" + c.expected;
            EXPECT_EQ(ModeOf(installer), 0605u);
            EXPECT_EQ(activity->getCurrentStageIdx(), DeployContentActivityProgress::kStageFinished);
            ASSERT_FALSE(activity->reports().empty());
            EXPECT_EQ(activity->reports().back(), std::string(kJobPrefix) + "completed");
        } else {
            EXPECT_EQ(prepared->executeJob(), eJobFailed);
            EXPECT_TRUE(activity->heard(std::string(kJobPrefix) +
                                        "error invalidStagingDir error finding installer"));
            // The stage had already advanced when the search failed, and it stays there instead of
            // reaching the finished stage.
            EXPECT_EQ(activity->getCurrentStageIdx(),
                      DeployContentActivityProgress::kStagePayloadsInstalling);
        }
    }
}

// The link is the only entry with a fitting name, so a failed run shows that it was not taken.
TEST_F(PreparationJobsTest, ALinkNamedLikeAnInstallerIsNeitherTakenNorFollowed) {
    const std::string outside = test::TestRoot::makeFolder("outside") + "/victim";
    WriteTestFile(outside);
    // A chosen installer has its mode changed, and `chmod` follows links. The target still being
    // 0600 afterwards shows that the job never reached through the link.
    ASSERT_EQ(::chmod(outside.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (packages + "/Evil.pkg").c_str()), 0);

    EXPECT_EQ(job<DeployLumbraJob>("com.lumbra3d.lumbra", packages)->executeJob(), eJobFailed);
    EXPECT_EQ(ModeOf(outside), 0600u);
}

TEST_F(PreparationJobsTest, ThePackagesFolderMustHoldSomething) {
    // Opened before the first job so that the lines of both runs are captured.
    test::Log4CppCapture log(DeployPackageJob::kLogCategory);
    // An empty folder fails its check.
    EXPECT_EQ(job<DeployHLCJob>("net.veltro.halcyon", packages)->executeJob(), eJobFailed);
    const std::string reason = "Package folder missing or not found: " + packages;
    EXPECT_TRUE(log.contains(reason));
    // Checked before the second job is built, since building it replaces `activity`.
    EXPECT_TRUE(activity->heard(std::string(kJobPrefix) + "error invalidStagingDir " + reason));

    // A path that does not exist passes the check, and the search then finds nothing.
    EXPECT_EQ(job<DeployLumbraJob>("com.lumbra3d.lumbra", packages + "/missing")->executeJob(),
              eJobFailed);
    EXPECT_TRUE(activity->heard(std::string(kJobPrefix) +
                                "error invalidStagingDir error finding installer"));
    // The first job of the process is deployment number 1.
    EXPECT_TRUE(log.contains(" ** Deployment no: [00001]"));
}

TEST_F(PreparationJobsTest, ARaisedCancelFlagEndsTheRunBeforeAnySearch) {
    // A usable installer is present, so nothing but the flag can keep this run from succeeding.
    WriteTestFile(packages + "/Setup.pkg");
    ASSERT_EQ(::chmod((packages + "/Setup.pkg").c_str(), 0644), 0);
    RefPtr<DeployLumbraJob> prepared = job<DeployLumbraJob>("com.lumbra3d.lumbra", packages);
    // The flag can only be set now, because `job()` creates the request. The job still sees it, as
    // it reads the shared request when it runs.
    request->setCancelFlag(RefPtr<SharedState<bool>>(new SharedState<bool>(true)));

    EXPECT_EQ(prepared->executeJob(), eJobAborted);
    // The whole list is compared: one report, under a different prefix from the other outcomes,
    // and no error beside it.
    EXPECT_EQ(activity->reports(),
              std::vector<std::string>{"tessel.deploy.content: cancelled"});
    // Had the installer been found, its mode would now be 0605.
    EXPECT_EQ(ModeOf(packages + "/Setup.pkg"), 0644u);
}

// Calls the progress callback directly, without running the job. The last argument decides the
// outcome: 1 gives a plain progress report, while 7 sets the last error and reports a failure with
// no second progress entry.
TEST_F(PreparationJobsTest, EngineErrorCodesFailTheJobsActivity) {
    RefPtr<DeployHLCJob> prepared = job<DeployHLCJob>("net.veltro.halcyon", packages);
    prepared->UpdateProgress(40, "copying", 1);
    prepared->UpdateProgress(40, "copying", 7);
    EXPECT_EQ(prepared->getLastError(), "ZTDeploy Err: 7");
    EXPECT_EQ(activity->reports(),
              (std::vector<std::string>{std::string(kJobPrefix) + "progress",
                                        std::string(kJobPrefix) +
                                            "error ztdeployError ZTDeploy Err: 7"}));
}

TEST_F(PreparationJobsTest, TheInstallerZipIsUnpackedIntoAFreshInstallerFolder) {
    // A decoy: the other archive must win by its name, although this one comes first
    // alphabetically.
    writeInstallerZip(packages + "/a.zip", "Other.app");
    writeInstallerZip(packages + "/Suite-Installer.zip", "Suite Installer.app");
    // What an earlier run left behind goes; a link in its place is removed, never followed.
    const std::string outside = test::TestRoot::makeFolder("elsewhere");
    WriteTestFile(outside + "/keep");
    ASSERT_EQ(::symlink(outside.c_str(), (packages + "/installer").c_str()), 0);

    RefPtr<DeployGuiUpdateJob> prepared =
        job<DeployGuiUpdateJob>("net.veltro.someapp", packages);
    EXPECT_EQ(prepared->findInstallerZip(), packages + "/Suite-Installer.zip");
    EXPECT_EQ(prepared->executeJob(), eJobSuccess);

    const std::string installer = packages + "/installer";
    EXPECT_TRUE(PathExists(installer + "/Suite Installer.app/Contents/Info.plist"));
    EXPECT_FALSE(PathExists(installer + "/Other.app"));
    // Removing the old `installer` must unlink it without emptying its target, and unpacking must
    // not write through it either.
    EXPECT_TRUE(PathExists(outside + "/keep"));
    EXPECT_FALSE(PathExists(outside + "/Suite Installer.app"));
    // The bundle is picked although `readme.txt` lies beside it in the same folder.
    EXPECT_EQ(prepared->findUnzippedInstaller(installer), installer + "/Suite Installer.app");
    EXPECT_EQ(activity->reports().back(), std::string(kJobPrefix) + "completed");
    // What the verified archive held is recorded for the helper; the link's target is not.
    const struct {
        std::string path;
        bool recorded;
    } files[] = {{installer + "/Suite Installer.app/Contents/Info.plist", true},
                 {installer + "/readme.txt", true},
                 {outside + "/keep", false}};
    for (const auto& file : files) {
        std::string digest;
        // Asserted before the lookup, so that a file that could not be read does not pass as
        // merely unrecorded.
        ASSERT_TRUE(TrustedPackages::DigestOfFile(file.path, digest)) << file.path;
        // The lookup takes the digest together with the bare file name, not the path.
        EXPECT_EQ(TrustedPackages::IsRecorded(digest, std::filesystem::path(file.path).filename().string()),
                  file.recorded)
            << file.path;
    }
}

TEST_F(PreparationJobsTest, WhichZipIsTaken) {
    // Without a name that says so, the first zip in listing order.
    writeInstallerZip(packages + "/a.zip", "A.app");
    writeInstallerZip(packages + "/b.zip", "B.app");
    // The expected name comes from the same listing call, so the test does not assume that `a.zip`
    // is listed before `b.zip`.
    std::vector<std::string> listed;
    FileActionHelper::GetDirectoryItems(packages, listed);
    std::string firstZip;
    for (const std::string& item : listed) {
        // The length test comes first because `size() - 4` would wrap for shorter names and make
        // `substr` throw. For `a.zip`, 5 - 4 = 1 and the tail is `.zip`.
        if (firstZip.empty() && item.size() > 4 && item.substr(item.size() - 4) == ".zip") {
            firstZip = item;
        }
    }
    EXPECT_EQ(job<DeployGuiUpdateJob>("x", packages)->findInstallerZip(), firstZip);

    // A zip named as the packages path itself: its "installer" folder goes beside it, made anew.
    const std::string single = test::TestRoot::makeFolder("single");
    writeInstallerZip(single + "/update.zip", "Update.app");
    WriteTestFile(single + "/installer/stale");
    RefPtr<DeployGuiUpdateJob> fromFile = job<DeployGuiUpdateJob>("x", single + "/update.zip");
    EXPECT_EQ(fromFile->prepareUnzipFolder(), single + "/installer");
    EXPECT_FALSE(PathExists(single + "/installer/stale"));
    // The folder already exists from the direct call above, so the run also has to cope with one
    // prepared before.
    EXPECT_EQ(fromFile->executeJob(), eJobSuccess);
    EXPECT_TRUE(PathExists(single + "/installer/Update.app"));

    // No zip at all.
    const std::string none = test::TestRoot::makeFolder("none");
    // The disk image keeps the folder from being empty, so the failure comes from the zip search
    // and not from the folder check.
    WriteTestFile(none + "/setup.dmg");
    EXPECT_EQ(job<DeployGuiUpdateJob>("x", none)->executeJob(), eJobFailed);
    EXPECT_TRUE(activity->heard(std::string(kJobPrefix) + "error invalidStagingDir " +
                                "Unable to find installer zip in: " + none));
}

// Unpacked into `packages/installer`, the entry `../x` would land at `packages/x`.
TEST_F(PreparationJobsTest, AZipThatClimbsOutFailsAndWritesNothingOutside) {
    const std::string zip = packages + "/Evil-Installer.zip";
    // The harmless entry comes first, so the last check also shows that a refused archive leaves
    // no partly unpacked bundle.
    ASSERT_TRUE(test::ZipBuilder()
                    .file("Evil.app/Contents/Info.plist", "<plist/>")
                    .file("../x", "escaped")
                    .write(zip));
    test::Log4CppCapture log(DeployPackageJob::kLogCategory);

    EXPECT_EQ(job<DeployGuiUpdateJob>("net.veltro.someapp", packages)->executeJob(), eJobFailed);
    const std::string reason = "Unable to unzip installer " + zip;
    EXPECT_TRUE(log.contains(reason));
    EXPECT_TRUE(activity->heard(std::string(kJobPrefix) + "error invalidStagingDir " + reason));
    EXPECT_FALSE(PathExists(packages + "/x"));
    EXPECT_FALSE(PathExists(packages + "/installer/Evil.app"));
}

TEST_F(PreparationJobsTest, TheSelfUpdateInstallerGoesToTheSelfUpdateController) {
    writeInstallerZip(packages + "/VeltroApp-Updater.zip", "Veltro App.app");
    SelfUpdateController::UpdateInfo info;
    // The controller is a single shared instance. It must hold no update beforehand, or the later
    // check could pass on old data.
    ASSERT_FALSE(SelfUpdateController::getInstance().getUpdateInfo(info));

    EXPECT_EQ(job<DeploySelfUpdateJob>("net.veltro.veltroapp-installer", packages)->executeJob(),
              eJobSuccess);
    ASSERT_TRUE(SelfUpdateController::getInstance().getUpdateInfo(info));
    // The controller receives the unpacked bundle's path, not the zip's.
    EXPECT_EQ(info.installer, packages + "/installer/Veltro App.app");
    EXPECT_EQ(activity->reports().back(), std::string(kJobPrefix) + "completed");
}

}  // namespace
