/*
 * Installs, uses and removes a privileged helper for real, as root and under the test root, then
 * reads back the files, modes, launchd state and client grant that result. The fixture ships a
 * bundle before each of its tests and unloads the job afterwards; the tests hand that bundle to
 * the authority through a locator, or straight to the installer. Cases about an ordinary user fork
 * a child that gives up root and reports by its exit status. Without root the fixture's tests are
 * skipped, while the two plain tests still run.
 */
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "deploy/protocol/StagehandClient.h"
#include "platform/launchd/Launchd.h"
#include "platform/privileged/PrivilegedAuthority.h"
#include "platform/privileged/PrivilegedHelper.h"
#include "testing/ShippedStagehand.h"
#include "testing/TestRoot.h"

namespace fs = std::filesystem;
using namespace ZT;

namespace {

// Also the file name of the installed helper, its plist and its grant, so the literal paths
// expected below change with it.
constexpr const char* kLabel = "net.veltro.stagehand";

// A file that cannot be opened reads as empty text, so tests that care about existence ask
// fs::exists.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The mode is set by chmod after the file exists, so the umask has no part in it.
void writeFile(const fs::path& file, const std::string& text, mode_t mode) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    ::chmod(file.c_str(), mode);
}

// Uses lstat, so a link is described itself and not its target. For a missing path the zeroed
// struct comes back: its owner reads as 0, like root, and only the mode checks tell the
// difference.
struct stat statusOf(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status;
}

// What the application ships, as root would have installed it: the built helper and its list.
class ShippedHelperTest : public ::testing::Test {
  protected:
    // The skip returns from SetUp before anything is shipped and keeps the test body from running,
    // but TearDown still runs.
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "installing a privileged helper needs root; CI runs this as root";
        }
        bundle = test::ShipStagehand(STAGEHAND_PROGRAM);
    }
    // The error is dropped because not every test leaves a loaded job: some never install the
    // helper, one removes it.
    void TearDown() override {
        std::string ignored;
        Launchd::unloadLabel(kLabel, ignored);
    }

    // The locators capture this by reference, so an authority that holds one must not outlive the
    // test.
    PrivilegedHelperBundle bundle;
};

}  // namespace

// Blesses the same label three times: with nothing installed, with an identical helper loaded, and
// with a link in the helper's place.
TEST_F(ShippedHelperTest, BlessingInstallsLoadsAndStartsTheHelperOnce) {
    LinuxPrivilegedAuthority authority;
    authority.setBundleLocator([&](const std::string& label) {
        // Checks that the authority hands the locator the very label it was asked to bless.
        EXPECT_EQ(label, kLabel);
        return bundle;
    });
    PrivilegedError error;
    const auto grant = authority.createAuthorization(error);
    ASSERT_TRUE(grant);
    ASSERT_TRUE(authority.blessHelper(kLabel, *grant, error)) << error.message;

    const std::string executable = PrivilegedHelperInstaller::InstalledExecutablePath(kLabel);
    const std::string plist = PrivilegedHelperInstaller::InstalledPlistPath(kLabel);
    // With position 0, rfind can match only at the start, so this is a prefix test.
    EXPECT_EQ(executable.rfind(test::TestRoot::path(), 0), 0u) << executable;
    EXPECT_EQ(executable, test::TestRoot::path() +
                              "/usr/local/libexec/PrivilegedHelperTools/net.veltro.stagehand");
    EXPECT_EQ(plist,
              test::TestRoot::path() + "/etc/launchd/LaunchDaemons/net.veltro.stagehand.plist");
    EXPECT_EQ(readFile(executable), readFile(bundle.executable));
    // The mask drops the file type but keeps the set-id and sticky bits, so 0755 also says that
    // none of those is set.
    EXPECT_EQ(statusOf(executable).st_mode & 07777, 0755u);
    EXPECT_EQ(statusOf(plist).st_mode & 07777, 0644u);
    EXPECT_EQ(statusOf(executable).st_uid, 0u);
    // The job must start the installed copy, so the plist has to carry that path as a whole string
    // element.
    EXPECT_NE(readFile(plist).find("<string>" + executable + "</string>"), std::string::npos);
    EXPECT_TRUE(Launchd::list(kLabel).loaded);
    EXPECT_TRUE(PrivilegedHelperInstaller::IsCurrent(bundle));

    // The helper starts at the first connection and answers: an empty command is turned down.
    StagehandClient client;
    int result = 0;
    // The return value says that an answer came, result says which; a 400 therefore still proves a
    // running helper.
    ASSERT_TRUE(client.runCommand("", result));
    EXPECT_EQ(result, 400);

    // An identical loaded helper is left alone.
    const ino_t installed = statusOf(executable).st_ino;
    ASSERT_TRUE(authority.blessHelper(kLabel, *grant, error)) << error.message;
    // The inode number tells the same file from a fresh copy with equal bytes, which comparing
    // contents could not.
    EXPECT_EQ(statusOf(executable).st_ino, installed);

    // A link put in the helper's place is replaced, not followed.
    const fs::path elsewhere = fs::path(test::TestRoot::makeFolder("elsewhere")) / "target";
    writeFile(elsewhere, "keep", 0644);
    fs::remove(executable);
    fs::create_symlink(elsewhere, executable);
    ASSERT_TRUE(authority.blessHelper(kLabel, *grant, error)) << error.message;
    // Two checks are needed: the path is no longer a link, and the helper's bytes did not go
    // through it into the target.
    EXPECT_FALSE(fs::is_symlink(executable));
    EXPECT_EQ(readFile(elsewhere), "keep");
}

// A user who is not root is served by a current helper without being asked, even where there is
// no way to ask (no pkexec); only a blessing that must install asks.
TEST_F(ShippedHelperTest, AUserIsServedByACurrentHelperWithoutBeingAsked) {
    LinuxPrivilegedAuthority authority;
    authority.setBundleLocator([&](const std::string&) { return bundle; });
    PrivilegedError error;
    const auto grant = authority.createAuthorization(error);
    ASSERT_TRUE(grant);
    // Root's blessing makes the helper current, so the child's blessing below has nothing left to
    // install.
    ASSERT_TRUE(authority.blessHelper(kLabel, *grant, error)) << error.message;

    // The user must reach the shipped and installed files, as a real user reaches them.
    for (fs::path folder = test::TestRoot::path(); folder.has_relative_path() &&
                                                   folder != folder.parent_path();
         folder = folder.parent_path()) {
        // Reaching a file takes search permission on each folder above it. The walk ends before
        // the root folder: /tmp/a opens /tmp/a, then /tmp.
        fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
    }
    constexpr uid_t kNobody = 65534;
    // Giving up all three user ids cannot be undone, so a child does it and this process stays
    // root for TearDown.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The groups go first, since a process that has given up root may no longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(2);
        }
        PrivilegedError userError;
        const auto userGrant = authority.createAuthorization(userError);
        ::_exit(userGrant && authority.blessHelper(kLabel, *userGrant, userError) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so this must hold before WEXITSTATUS means
    // anything.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "could not give up root in the child";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the user was refused a helper that is current";
}

// Tries a helper its group may write, a helper that is a link, and a label the plist does not
// match; afterwards no helper may be installed.
TEST_F(ShippedHelperTest, RootInstallsOnlyWhatRootAloneOwns) {
    std::string error;
    ::chmod(bundle.executable.c_str(), 0775);
    // 0775 is 0755 plus the group's write bit, 020. The mode is put back afterwards so that the
    // next refusals have causes of their own.
    EXPECT_FALSE(PrivilegedHelperInstaller::Install(bundle, error));
    EXPECT_NE(error.find("not owned by root alone"), std::string::npos) << error;
    ::chmod(bundle.executable.c_str(), 0755);

    PrivilegedHelperBundle linked = bundle;
    linked.executable = bundle.executable + ".link";
    // The target is acceptable again by now, so the link alone is the reason for the refusal.
    fs::create_symlink(bundle.executable, linked.executable);
    EXPECT_FALSE(PrivilegedHelperInstaller::Install(linked, error));

    PrivilegedHelperBundle other = bundle;
    // Only the label changes; the plist still describes kLabel.
    other.label = "net.veltro.other";
    EXPECT_FALSE(PrivilegedHelperInstaller::Install(other, error));
    EXPECT_NE(error.find("does not describe"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(PrivilegedHelperInstaller::InstalledExecutablePath(kLabel)));
}

// Runs the checks as a user that is not root: in this process when it is one, otherwise in a
// child that gives up root for good first (CI runs as root).
TEST(PrivilegedHelperInstaller, OnlyRootInstallsOrRemoves) {
    // Compares both messages whole, so a refusal for another reason, such as the odd paths given
    // here, does not pass for the root check.
    const auto check = [] {
        std::string installError;
        std::string removeError;
        const bool installed =
            PrivilegedHelperInstaller::Install({kLabel, "/bin/true", "/dev/null"}, installError);
        const bool removed = PrivilegedHelperInstaller::Remove(kLabel, removeError);
        return !installed && installError == "only root installs privileged helpers" && !removed &&
               removeError == "only root removes privileged helpers";
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    constexpr uid_t kNobody = 65534;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The last condition stops a child that is somehow still root, where the checks would
        // prove nothing about other users.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0 || ::geteuid() == 0) {
            ::_exit(2);
        }
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "could not give up root in the child";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a user that is not root installed or removed a helper";
}

// Blesses as an installer does, compares the grant on file with a fresh description of this
// process, then removes the helper twice.
TEST_F(ShippedHelperTest, AnInstallerBlessingAdmitsItsProcessAndRemovalUndoesEverything) {
    LinuxPrivilegedAuthority authority;
    authority.setBundleLocator([&](const std::string&) { return bundle; });
    authority.setGrantCaller(true);
    PrivilegedError error;
    const auto grant = authority.createAuthorization(error);
    ASSERT_TRUE(grant);
    ASSERT_TRUE(authority.blessHelper(kLabel, *grant, error)) << error.message;

    // The grant names this very process, in a file of root's alone.
    PrivilegedClientGrant onFile;
    PrivilegedClientGrant self;
    ASSERT_TRUE(PrivilegedClientGrant::Read(kLabel, onFile));
    ASSERT_TRUE(PrivilegedClientGrant::Describe(::getpid(), self));
    EXPECT_EQ(onFile.pid, self.pid);
    // A pid can be used again after its process ends; together with the start time it names one
    // process.
    EXPECT_EQ(onFile.startTime, self.startTime);
    // The fixture runs its tests only as root, so the process admitted here has uid 0.
    EXPECT_EQ(onFile.uid, 0u);
    const std::string grantPath = PrivilegedClientGrant::PathFor(kLabel);
    EXPECT_EQ(grantPath, test::TestRoot::path() + "/run/tarnby/net.veltro.stagehand.client");
    EXPECT_EQ(statusOf(grantPath).st_mode & 07777, 0644u);

    // Removal: the job unloaded, the two files and the grant deleted; a link is deleted, not
    // followed.
    const std::string executable = PrivilegedHelperInstaller::InstalledExecutablePath(kLabel);
    const fs::path elsewhere = fs::path(test::TestRoot::makeFolder("kept")) / "target";
    writeFile(elsewhere, "keep", 0644);
    fs::remove(executable);
    fs::create_symlink(elsewhere, executable);
    ASSERT_TRUE(authority.removeHelper(kLabel, *grant, error)) << error.message;
    EXPECT_FALSE(Launchd::list(kLabel).loaded);
    // Plain fs::exists would follow a link left behind and find the target, which is meant to
    // survive; symlink_status looks at the link itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(executable)));
    EXPECT_FALSE(fs::exists(PrivilegedHelperInstaller::InstalledPlistPath(kLabel)));
    EXPECT_FALSE(fs::exists(grantPath));
    EXPECT_EQ(readFile(elsewhere), "keep");
    // Nothing left to remove is no error.
    EXPECT_TRUE(authority.removeHelper(kLabel, *grant, error)) << error.message;
}

TEST(PrivilegedClientGrant, DescribesRunningProcessesOnly) {
    PrivilegedClientGrant self;
    ASSERT_TRUE(PrivilegedClientGrant::Describe(::getpid(), self));
    EXPECT_EQ(self.uid, ::geteuid());
    EXPECT_GT(self.startTime, 0u);
    PrivilegedClientGrant none;
    // Neither 0 nor -1 can be the id of a process to describe, so both must fail.
    EXPECT_FALSE(PrivilegedClientGrant::Describe(0, none));
    EXPECT_FALSE(PrivilegedClientGrant::Describe(-1, none));
    // Not written by root (or a grant file others could change): no grant.
    EXPECT_FALSE(PrivilegedClientGrant::Read("net.veltro.nothing", none));
}
