// What another local user can do to root's installation through the real service and helper: the
// acts that change the machine for everyone are refused and leave everything as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "deploy/DeployCLI.h"
#include "deploy/DeployHistory.h"
#include "deploy/protocol/StagehandClient.h"
#include "deploy/stagehand/ZTStagehand.h"
#include "foundation/PlatformLocations.h"
#include "messaging/client/ResultCodes.h"
#include "messaging/client/TesselClient.h"
#include "messaging/ServiceSocket.h"
#include "platform/privileged/TrustedPackages.h"
#include "platform/xpc/ServicePath.h"
#include "testing/ExecedChild.h"
#include "testing/TestRoot.h"
#include "tests/e2e/EndToEndFixture.h"

namespace fs = std::filesystem;

using ZT::test::EndToEnd;
using ZT::test::ProgramResult;
using ZT::test::TestRoot;

namespace {
namespace administrator_acts {

constexpr uid_t kNobody = 65534;
constexpr const char* kAtlas = "com.tarnby.atlas";
constexpr const char* kAtlasFolder = "Tarnby Sample Atlas";
// SendHelperCommand's statuses.
constexpr int kTaken = 0;
constexpr int kRefused = 3;
constexpr int kOther = 4;
constexpr int kNoReply = 5;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// As another user: one command to the helper; kRefused when it answered "refused for the caller".
TARNBY_EXECED_CHILD(SendHelperCommand) {
    ZT::StagehandClient client;
    int result = -1;
    if (!client.runCommand(arguments.at(0), result)) {
        return kNoReply;
    }
    std::cout << "reply " << result << std::endl;
    return result == ZT::DeployCLI::kRefusedForCaller ? kRefused : result == 0 ? kTaken : kOther;
}

// As another user: asks the service to check for updates at the frequency; kRefused when the
// service answered that the machine's check is not this user's to set.
TARNBY_EXECED_CHILD(SetUpdateFrequency) {
    ZTL::TesselClient client;
    const int32_t result = client.SetUpdateFrequency(arguments.at(0));
    std::cout << "result " << result << std::endl;
    constexpr uint32_t kForbidden = 403;
    return result == ZTL::ResultCodeForStatus(kForbidden) ? kRefused
           : result == 0                                  ? kTaken
                                                          : kOther;
}

// As another user: makes the file at the path (as a squatter would).
TARNBY_EXECED_CHILD(MakeFileAt) {
    const int fd = ::open(arguments.at(0).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        return 1;
    }
    ::close(fd);
    return 0;
}

// Root installed Atlas 1.0.0 then 1.1.0 through the helper; other users may reach the sockets.
class AdministratorActs : public EndToEnd {
  protected:
    void SetUp() override {
        ASSERT_EQ(::geteuid(), 0u) << "the attacks are made as another user: they need root";
        ASSERT_NO_FATAL_FAILURE(startSystem());
        ASSERT_EQ(runHelper("file=" + packagePath(kAtlas, "1.0.0")), 0);
        ASSERT_EQ(runHelper("file=" + packagePath(kAtlas, "1.1.0")), 0);
        ASSERT_TRUE(exists(newWorld()));
        ASSERT_FALSE(exists(oldWorld()));
        openSocketsToOthers();
    }
    static std::string newWorld() { return opt(std::string(kAtlasFolder) + "/maps/new-world.txt"); }
    static std::string oldWorld() { return opt(std::string(kAtlasFolder) + "/maps/old-world.txt"); }
    static int asNobody(const std::string& command) {
        return ZT::test::RunExecedChild("SendHelperCommand", {command}, kNobody);
    }
    // The helper's run started by the last command is over.
    void waitForHelper() { ASSERT_GE(runHelper("list=installed"), 0); }
    bool atlasInstalled(const std::string& version) {
        const std::string line = listed(kAtlas);
        return contains(line, " " + version + " ") && contains(line, " yes ");
    }
};

TEST_F(AdministratorActs, AnotherUserCannotPutAnOlderReleaseOverRootsProduct) {
    // The older release's packages, vouched for as the service does when it prepares a download,
    // in a folder of the user's.
    const std::string vouched = TestRoot::makeFolder("prepared");
    fs::copy_file(packagePath(kAtlas, "1.0.0"),
                  vouched + "/" + fs::path(packagePath(kAtlas, "1.0.0")).filename().string());
    std::string error;
    ASSERT_TRUE(ZT::TrustedPackages::RecordFolder(vouched, error)) << error;
    const std::string users = TestRoot::path() + "/home/nobody/packages";
    fs::create_directories(users);
    fs::copy(vouched, users, fs::copy_options::overwrite_existing);
    ::chmod((TestRoot::path() + "/home").c_str(), 0755);
    for (const auto& entry : fs::recursive_directory_iterator(TestRoot::path() + "/home/nobody")) {
        ::lchown(entry.path().c_str(), kNobody, kNobody);
    }
    ::lchown((TestRoot::path() + "/home/nobody").c_str(), kNobody, kNobody);

    // Without the service's version check the older release would pass: refused outright.
    EXPECT_EQ(asNobody("dir=\"" + users + "\" --notesselcalls"), kRefused);
    waitForHelper();
    EXPECT_TRUE(exists(newWorld()));
    EXPECT_FALSE(exists(oldWorld()));
    // With the check, the older release is turned down too.
    asNobody("dir=\"" + users + "\"");
    waitForHelper();
    EXPECT_TRUE(exists(newWorld()));
    EXPECT_FALSE(exists(oldWorld()));
    EXPECT_TRUE(atlasInstalled("1.1.0")) << listed(kAtlas);
}

TEST_F(AdministratorActs, AnotherUserCannotResetRepairOrUninstallRootsInstallation) {
    // The helper's qv1 is the real one, as an installation has it.
    const std::string installedQv1 = ZT::ZTStagehand::DefaultQv1Path();
    fs::create_directories(fs::path(installedQv1).parent_path());
    fs::create_symlink(QV1_PROGRAM, installedQv1);
    const std::string database = ZT::ServiceDatabasePath();
    const auto movedAside = [&] {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(fs::path(database).parent_path())) {
            count += contains(entry.path().filename().string(), "-repair-") ? 1 : 0;
        }
        return count;
    };

    const struct {
        const char* what;
        std::string command;
    } cases[] = {
        {"uninstall", std::string("command=uninstall identifier=") + kAtlas + " version=1.1.0"},
        {"repair", "repair=com.tarnby.service"},
        {"reset", "command=runqv1 qv1params='service repair --force'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asNobody(c.command), kRefused) << c.what;
        waitForHelper();
        EXPECT_EQ(movedAside(), 0u) << c.what;
        EXPECT_TRUE(qv1({"service", "info"}).exited(0)) << c.what;
        EXPECT_TRUE(exists(newWorld())) << c.what;
        EXPECT_TRUE(atlasInstalled("1.1.0")) << c.what << ": " << listed(kAtlas);
    }
    // Root's own uninstall still works, with the same words.
    EXPECT_EQ(runHelper(std::string("command=uninstall identifier=") + kAtlas + " version=1.1.0"),
              0);
    EXPECT_TRUE(eventually([&] { return !exists(newWorld()); })) << _helper->output();
}

// A product is its installing user's to remove only while no one else installed it: one kept
// from before installers were recorded, and one root installed over another user's, are an
// administrator's alone.
TEST_F(AdministratorActs, AnotherUserCannotUninstallWhatIsNotTheirsAlone) {
    const std::string record = ZT::DeployHistory::GetDefaultLocation() + "/" +
                               ZT::DeployHistory::kInstallersFolderName + "/" + kAtlas;
    const std::string uninstall =
        std::string("command=uninstall identifier=") + kAtlas + " version=1.1.0";
    const auto stillRoots = [&](const char* what) {
        EXPECT_EQ(asNobody(uninstall), kRefused) << what;
        waitForHelper();
        EXPECT_TRUE(exists(newWorld())) << what;
        EXPECT_TRUE(atlasInstalled("1.1.0")) << what << ": " << listed(kAtlas);
    };

    ASSERT_EQ(::unlink(record.c_str()), 0);
    stillRoots("installed before installers were recorded");

    // The other user's install is recorded as theirs (as the helper records it for a user who
    // deploys vouched-for packages); then root installs the release over it.
    ASSERT_EQ(runHelper(uninstall), 0);
    ASSERT_TRUE(eventually([&] { return !exists(newWorld()); })) << _helper->output();
    writeFile(record, std::to_string(kNobody) + "\n");
    ASSERT_EQ(runHelper("file=" + packagePath(kAtlas, "1.1.0")), 0);
    ASSERT_TRUE(exists(newWorld()));
    stillRoots("root's install over the other user's");
}

// The service's update check serves every user: one user's "manually" must not stop it for all,
// nor "hourly" make the machine busy for them. Root's choice is the machine's, "manually" too.
TEST_F(AdministratorActs, AnotherUserCannotChangeTheMachinesUpdateCheck) {
    ZTL::TesselClient client;
    std::string frequency;
    int seconds = -1;
    ASSERT_EQ(client.SetUpdateFrequency("daily"), 0);
    for (const char* asked : {"manually", "hourly"}) {
        EXPECT_EQ(ZT::test::RunExecedChild("SetUpdateFrequency", {asked}, kNobody), kRefused)
            << asked;
        ASSERT_EQ(client.GetUpdateFrequency(frequency, seconds), 0);
        EXPECT_EQ(frequency, "daily") << asked;
        EXPECT_EQ(seconds, 86400) << asked;
    }
    const std::pair<const char*, int> rootsChoices[] = {{"manually", 0}, {"weekly", 604800}};
    for (const auto& choice : rootsChoices) {
        ASSERT_EQ(client.SetUpdateFrequency(choice.first), 0) << choice.first;
        ASSERT_EQ(client.GetUpdateFrequency(frequency, seconds), 0);
        EXPECT_EQ(frequency, choice.first);
        EXPECT_EQ(seconds, choice.second);
    }
}

TEST_F(AdministratorActs, ASquattedOldSocketPathDoesNotKeepTheServiceDown) {
    ASSERT_TRUE(_service->signal(SIGTERM));
    _service->waitForExit();
    std::string tmp;
    ZT::PlatformLocations::getSocketDir(tmp);
    const std::string old = tmp + "/xkx_link";
    ::unlink(old.c_str());
    fs::create_directories(tmp);
    ::chmod(tmp.c_str(), 01777);
    ASSERT_EQ(ZT::test::RunExecedChild("MakeFileAt", {old}, kNobody), 0);

    ASSERT_NO_FATAL_FAILURE(startService());
    const ProgramResult info = qv1({"service", "info"});
    EXPECT_TRUE(info.exited(0)) << info.out << info.err;
    // The squatter's file is left as it was.
    struct stat status {};
    ASSERT_EQ(::lstat(old.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_uid, kNobody);
}

}  // namespace administrator_acts
}  // namespace
