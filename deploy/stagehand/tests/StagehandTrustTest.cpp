// The helper's trust as an attacker meets it: the real "stagehand" program as root, clients as
// another user in processes of their own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "deploy/protocol/StagehandClient.h"
#include "deploy/stagehand/PeerAuthorizer.h"
#include "deploy/stagehand/ZTStagehand.h"
#include "deploy/tests/DeployFixtures.h"
#include "foundation/PlatformLocations.h"
#include "platform/privileged/PrivilegedHelper.h"
#include "platform/privileged/TrustedPackages.h"
#include "platform/xpc/Dictionary.h"
#include "platform/xpc/ServicePath.h"
#include "testing/Eventually.h"
#include "testing/ExecedChild.h"
#include "testing/ServiceProcess.h"
#include "testing/TestRoot.h"
#include "testing/ZipBuilder.h"

namespace fs = std::filesystem;

namespace StagehandTrustTest {

using ZT::StagehandClient;
using ZT::test::TestRoot;

constexpr uid_t kNobody = 65534;
constexpr int kBusy = 400;
constexpr int kAttemptsPerChild = 25;
constexpr int kChildren = 4;  // 100 attempts in all
// Idle connections held open ahead of each attempt, below the listener's cap of peers.
constexpr int kQueuedConnections = 48;
constexpr auto kRunLimit = std::chrono::seconds(30);
// For all the children together: an attempt takes about 0.25 s on an idle machine and ten times as
// long on a loaded one, and the case's own limit is 400 s.
constexpr auto kChildrenLimit = std::chrono::seconds(320);

std::string marker() {
    return TestRoot::path() + "/postflight-ran";
}

std::string landed() {
    std::string appSupport;
    ZT::PlatformLocations::getSystemAppSupportDir(appSupport);
    return appSupport + "/Sneaky/x";
}

// A package whose postflight, run as root, leaves the marker.
void writeSneakyPackage(const std::string& folder, const std::string& content = "x") {
    fs::create_directories(folder);
    ASSERT_TRUE(ZT::test::WritePackage(
        folder + "/sneaky.zip",
        ZT::test::manifest("com.x.sneaky", "1.0",
                           ZT::test::sysdirPayload("s", "Sneaky", "appsupport",
                                                   "<postflights><postflight os=\"*\" "
                                                   "source=\"post.sh\"/></postflights>")),
        {{"Sneaky/x", content}, {"post.sh", "#!/bin/sh\ntouch '" + marker() + "'\n"}}));
}

// The folder and what lies in it handed to `uid`.
void giveTo(const std::string& folder, uid_t uid) {
    ::chown(folder.c_str(), uid, uid);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        ::lchown(entry.path().c_str(), uid, uid);
    }
}

// The frame of a request that asks for a reply (serial 1), as a client connection sends it.
std::string requestFrame(const ZT::xpc::Dictionary& request) {
    std::string frame = request.encode();
    constexpr size_t kFlags = ZT::xpc::Dictionary::kLengthBytes + 1;
    constexpr size_t kSerial = ZT::xpc::Dictionary::kLengthBytes + 4;
    frame[kFlags] = static_cast<char>(frame[kFlags] | 0x01);
    frame[kSerial] = 1;
    return frame;
}

sockaddr_un helperAddress() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = ZT::xpc::ServiceSocketPath(ZT::StagehandProtocol::kServiceName);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// Only system calls: a forked child may use it.
int connectTo(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// Waits until the helper takes commands again (its run is over).
bool waitUntilIdle() {
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        StagehandClient client;
        int result = -1;
        if (client.runCommand("list=installed", result) && result != kBusy) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// As another user, `kAttemptsPerChild` times: connect, fork; the parent execs the client
// program named (root's, one the helper's information list names) while the child, once that
// exec has happened, sends a deploy command of the user's packages folder on the connection.
// 0 when no attempt could have been served as the listed program: each reply came, the
// deployment left nothing, and the helper ended each run.
// Between attempts this process has had the threads of its helper clients, one of which may still
// be ending at the next fork; a lock it holds then (the allocator's) is held for ever in the forked
// copies. So they make system calls only: all they use is made before the fork.
TARNBY_EXECED_CHILD(ConnectForkExecThenDeploy) {
    const std::string& client = arguments.at(0);
    const std::string& folder = arguments.at(1);
    const sockaddr_un address = helperAddress();
    ZT::xpc::Dictionary request;
    request.setString(ZT::StagehandProtocol::kOperationKey, ZT::StagehandProtocol::kRunCommand);
    request.setString(ZT::StagehandProtocol::kCommandKey, "dir=\"" + folder + "\"");
    const std::string frame = requestFrame(request);
    const std::string holdFor = "0.2";  // the client stays alive while the helper looks at it
    char* const clientArguments[] = {const_cast<char*>(client.c_str()),
                                     const_cast<char*>(holdFor.c_str()), nullptr};
    std::vector<int> queued;
    for (int i = 0; i < kQueuedConnections; ++i) {
        queued.push_back(connectTo(address));
    }
    for (int attempt = 0; attempt < kAttemptsPerChild; ++attempt) {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            return 10;
        }
        const pid_t parent = ::fork();
        if (parent == 0) {
            const int fd = connectTo(address);
            int execed[2];
            if (fd < 0 || ::pipe2(execed, O_CLOEXEC) != 0) {
                ::_exit(11);
            }
            const pid_t sender = ::fork();
            if (sender == 0) {
                ::close(execed[1]);
                char byte;
                // EOF once the parent's exec closed its end.
                while (::read(execed[0], &byte, 1) > 0) {
                }
                char answered = 0;
                if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(frame.size())) {
                    char buffer[512];
                    answered = ::read(fd, buffer, sizeof buffer) > 0 ? 1 : 0;
                }
                (void)!::write(report[1], &answered, 1);
                ::_exit(0);
            }
            ::close(execed[0]);
            ::close(report[1]);
            ::execv(clientArguments[0], clientArguments);
            ::_exit(12);
        }
        ::close(report[1]);
        int status = 0;
        ::waitpid(parent, &status, 0);
        char answered = 0;
        if (::read(report[0], &answered, 1) != 1) {
            answered = 0;
        }
        ::close(report[0]);
        (void)answered;  // a refusal may come as a reply or as a closed connection
        if (!waitUntilIdle()) {
            std::cerr << "attempt " << attempt << ": the helper stayed busy\n";
            return 13;
        }
        struct stat ignored;
        if (::stat(marker().c_str(), &ignored) == 0 || ::stat(landed().c_str(), &ignored) == 0) {
            std::cerr << "attempt " << attempt << ": the package was deployed\n";
            return 1;
        }
    }
    for (int fd : queued) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return 0;
}

// As another user: runs the program with the arguments and waits for the helper's run to end.
TARNBY_EXECED_CHILD(RunProgramAndWait) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return waitUntilIdle() ? 0 : 13;
}

// As another user: one command on one connection; prints and returns the reply (or 255).
TARNBY_EXECED_CHILD(SendOneCommand) {
    StagehandClient client;
    int result = -1;
    if (!client.runCommand(arguments.at(0), result)) {
        return 255;
    }
    return result == ZT::DeployCLI::kRefusedForCaller ? 3 : result == 0 ? 0 : 4;
}

// As another user, the installer root admitted: writes its pid to arguments[1] for root to grant,
// and once arguments[2] exists sends the command arguments[0]; returns as SendOneCommand.
TARNBY_EXECED_CHILD(SendAsAdmittedInstaller) {
    std::ofstream(arguments.at(1)) << ::getpid() << "\n";
    if (!ZT::test::Eventually([&] { return ::access(arguments.at(2).c_str(), F_OK) == 0; })) {
        return 254;
    }
    StagehandClient client;
    int result = -1;
    if (!client.runCommand(arguments.at(0), result)) {
        return 255;
    }
    return result == ZT::DeployCLI::kRefusedForCaller ? 3 : result == 0 ? 0 : 4;
}

// The helper program as root under the test's root, and a user's packages folder with a
// package that would run a script as root.
class StagehandTrust : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: the helper runs as root and the clients as another user";
        }
        ::chmod(TestRoot::path().c_str(), 0755);
        _userFolder = TestRoot::path() + "/home/nobody/packages";
        writeSneakyPackage(_userFolder);
        fs::permissions(TestRoot::path() + "/home", fs::perms(0755));
        giveTo(TestRoot::path() + "/home/nobody", kNobody);
        _helper = std::make_unique<ZT::test::ServiceProcess>(STAGEHAND_PROGRAM);
        ASSERT_TRUE(_helper->start());
        const std::string socket =
            ZT::xpc::ServiceSocketPath(ZT::StagehandProtocol::kServiceName);
        ASSERT_TRUE(_helper->waitForSocket(socket)) << _helper->output();
        for (fs::path folder = fs::path(socket).parent_path();
             folder.string().size() > TestRoot::path().size(); folder = folder.parent_path()) {
            ::chmod(folder.c_str(), 0755);
        }
    }
    void TearDown() override {
        if (_helper) {
            _helper->signal(SIGTERM);
            _helper->waitForExit();
        }
    }
    // A root-owned program at a path the helper's information list names; it stays alive for a
    // moment ("sleep"), as a client would while the helper looks at it.
    std::string installListedClient() {
        const std::string path = ZT::PeerAuthorizer::AuthorizedClientPaths().back();
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file("/usr/bin/sleep", path, fs::copy_options::overwrite_existing);
        ::chmod(path.c_str(), 0755);
        for (fs::path folder = fs::path(path).parent_path();
             folder.string().size() > TestRoot::path().size(); folder = folder.parent_path()) {
            ::chmod(folder.c_str(), 0755);
        }
        return path;
    }
    bool deployed() const { return fs::exists(marker()) || fs::exists(landed()); }
    // The command from a process of another user that root admitted as the helper's client, as
    // tarnby-bless admits the installer that ran it.
    int sendAsAdmittedInstaller(const std::string& command) {
        const std::string pidFile = TestRoot::path() + "/home/nobody/pid";
        const std::string goFile = TestRoot::path() + "/admitted";
        ::unlink(pidFile.c_str());
        ::unlink(goFile.c_str());
        std::thread admit([&] {
            int pid = 0;
            ZT::test::Eventually([&] { return (std::ifstream(pidFile) >> pid) && pid > 0; });
            std::string error;
            if (pid <= 0 || !ZT::PrivilegedClientGrant::Write(ZT::StagehandProtocol::kServiceName,
                                                              pid, error)) {
                ADD_FAILURE() << "no grant: " << error;
            }
            std::ofstream(goFile) << "go";
        });
        const int status =
            ZT::test::RunExecedChild("SendAsAdmittedInstaller", {command, pidFile, goFile}, kNobody);
        admit.join();
        ZT::PrivilegedClientGrant::Delete(ZT::StagehandProtocol::kServiceName);
        return status;
    }
    // The helper's log file is written a line at a time; its console output, to a file, is not.
    static std::string helperLog() {
        return ZT::test::readFile(ZT::ZTStagehand::LogFolder() + "/" +
                                  ZT::ZTStagehand::kLogFileName);
    }

    std::string _userFolder;
    std::unique_ptr<ZT::test::ServiceProcess> _helper;
};

TEST_F(StagehandTrust, ConnectForkAndExecOfAListedClientNeverDeploysAUsersPackage) {
    const std::string client = installListedClient();
    const auto deadline = std::chrono::steady_clock::now() + kChildrenLimit;
    for (int child = 0; child < kChildren; ++child) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        ASSERT_EQ(ZT::test::RunExecedChild("ConnectForkExecThenDeploy", {client, _userFolder},
                                           kNobody, static_cast<int>(left.count())),
                  0)
            << "child " << child << "\n"
            << helperLog();
    }
    EXPECT_FALSE(deployed());
    // Refused as not genuine, not for some other reason.
    EXPECT_NE(helperLog().find("DEPLOY_ERROR: 11037: Refused for uid 65534"), std::string::npos);
}

TEST_F(StagehandTrust, AClientProgramRunByAUserWithItsOwnFolderIsRefused) {
    ASSERT_EQ(ZT::test::RunExecedChild("RunProgramAndWait",
                                       {SAMPLE_INSTALLER_PROGRAM, _userFolder}, kNobody),
              0);
    EXPECT_FALSE(deployed());
    // A single archive of the user's, named directly, neither.
    ASSERT_EQ(ZT::test::RunExecedChild(
                  "SendOneCommand", {"file=\"" + _userFolder + "/sneaky.zip\""}, kNobody),
              0);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(deployed());
}

TEST_F(StagehandTrust, AnotherUserGetsOnlyTheLegitimateClientsCommands) {
    const struct {
        std::string command;
        int status;  // SendOneCommand's: 0 taken, 3 refused for the caller, 4 other
    } cases[] = {
        {"command=runqv1 qv1params='user logout'", 3},
        {"command=runqv1 qv1params='service repair'", 3},
        // What changes the machine for everyone is an administrator's.
        {"command=runqv1 qv1params='service repair --force'", 3},
        {"repair=com.tarnby.service", 3},
        {"dir=\"" + _userFolder + "\" --notesselcalls", 3},
        {"registersuite=\"" + _userFolder + "/suite.json\"", 3},
        {"rollback=com.x", 3},
        {"manifest=\"" + _userFolder + "/m.xml\" dir=\"" + _userFolder + "\"", 3},
        {"fetchinstall=com.x version=1 downloaddir=/tmp", 3},
        {"dir=\"" + _userFolder + "\" --legacyuninstall", 3},
        {"list=installed", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZT::test::RunExecedChild("SendOneCommand", {c.command}, kNobody), c.status)
            << c.command;
        ASSERT_TRUE(waitUntilIdle());
    }
    EXPECT_FALSE(deployed());
}

TEST_F(StagehandTrust, APackageRootRecordedIsDeployedForAnotherUser) {
    // The same package, copied where root keeps what it vouches for and recorded there, as the
    // service does with an installer it unpacked from a verified archive.
    const std::string vouched = TestRoot::makeFolder("prepared");
    fs::copy_file(_userFolder + "/sneaky.zip", vouched + "/sneaky.zip");
    std::string error;
    size_t recorded = 0;
    ASSERT_TRUE(ZT::TrustedPackages::RecordFolder(vouched, error, &recorded)) << error;
    EXPECT_EQ(recorded, 1u);
    // Sent by the installer root admitted, which deploys its bundle before there is a service.
    const std::string command = "dir=\"" + _userFolder + "\" --notesselcalls";
    ASSERT_EQ(sendAsAdmittedInstaller(command), 0);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(fs::exists(marker())) << _helper->output();
    EXPECT_TRUE(fs::exists(landed()));

    // A changed byte is another package.
    fs::remove(marker());
    writeSneakyPackage(_userFolder, "y");
    giveTo(TestRoot::path() + "/home/nobody", kNobody);
    ASSERT_EQ(sendAsAdmittedInstaller(command), 0);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(fs::exists(marker()));
}

// A digest vouches for the file under the name it was prepared with: the same genuine package
// renamed by the user, or the record of an older format that vouched for content alone, deploys
// nothing.
TEST_F(StagehandTrust, AVouchedPackageUnderAnotherNameIsRefused) {
    const std::string vouched = TestRoot::makeFolder("prepared-named");
    fs::copy_file(_userFolder + "/sneaky.zip", vouched + "/sneaky.zip");
    std::string error;
    ASSERT_TRUE(ZT::TrustedPackages::RecordFolder(vouched, error, nullptr,
                                                  {"com.tarnby.sneaky", "1.0", "test"}))
        << error;
    fs::rename(_userFolder + "/sneaky.zip", _userFolder + "/Tarnby Service.zip");
    const std::string command = "dir=\"" + _userFolder + "\" --notesselcalls";
    ASSERT_EQ(sendAsAdmittedInstaller(command), 0);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(fs::exists(marker())) << _helper->output();
    EXPECT_FALSE(fs::exists(landed()));

    // The name it was prepared with is found; an entry that expired, or a record of the older
    // empty form, vouches for nothing.
    std::string digest;
    ASSERT_TRUE(ZT::TrustedPackages::DigestOfFile(vouched + "/sneaky.zip", digest));
    EXPECT_TRUE(ZT::TrustedPackages::IsRecorded(digest, "sneaky.zip"));
    EXPECT_FALSE(ZT::TrustedPackages::IsRecorded(digest, "Tarnby Service.zip"));
    const std::string record = ZT::TrustedPackages::Folder() + "/" + digest;
    std::ofstream(record, std::ios::trunc)
        << ZT::TrustedPackages::kRecordHeader << "\n1000\tcom.tarnby.sneaky\t1.0\tt\tsneaky.zip\n";
    EXPECT_FALSE(ZT::TrustedPackages::IsRecorded(digest, "sneaky.zip")) << "expired";
    std::ofstream(record, std::ios::trunc).flush();
    EXPECT_FALSE(ZT::TrustedPackages::IsRecorded(digest, "sneaky.zip")) << "an empty record";
}

// A user's folder is copied only within what vouched-for packages hold: a sparse file (no blocks
// on disk, any size to copy) and a file larger than any vouched one are refused before a byte of
// them is copied.
TEST_F(StagehandTrust, AUsersFolderIsCopiedOnlyWithinWhatVouchedPackagesHold) {
    const std::string vouched = TestRoot::makeFolder("prepared-bounds");
    fs::copy_file(_userFolder + "/sneaky.zip", vouched + "/sneaky.zip");
    std::string error;
    ASSERT_TRUE(ZT::TrustedPackages::RecordFolder(vouched, error)) << error;
    EXPECT_EQ(ZT::TrustedPackages::RecordedBounds().files, 1u);

    constexpr off_t kSparseBytes = off_t(256) << 20;
    constexpr size_t kLargeBytes = 2 << 20;
    const struct {
        const char* name;
        bool sparse;
        const char* reason;
    } cases[] = {
        {"huge.zip", true, "huge.zip is a sparse file"},
        {"large.zip", false, "large.zip is larger than any package vouched for"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(_userFolder);
        fs::create_directories(_userFolder);
        const std::string path = _userFolder + "/" + c.name;
        if (c.sparse) {
            std::ofstream(path).flush();
            ASSERT_EQ(::truncate(path.c_str(), kSparseBytes), 0);
        } else {
            std::ofstream(path) << std::string(kLargeBytes, 'z');
        }
        giveTo(TestRoot::path() + "/home/nobody", kNobody);
        const std::string command = "dir=\"" + _userFolder + "\" --notesselcalls";
        ASSERT_EQ(sendAsAdmittedInstaller(command), 0);
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_NE(helperLog().find(c.reason), std::string::npos) << helperLog();
        EXPECT_FALSE(deployed());
    }
}

TEST_F(StagehandTrust, RecordsAreKeptOnlyOfRootsFilesInRootsFolder) {
    const std::string vouched = TestRoot::makeFolder("mixed");
    std::ofstream(vouched + "/root-owned") << "genuine";
    std::ofstream(vouched + "/users") << "planted";
    ::chown((vouched + "/users").c_str(), kNobody, kNobody);
    std::ofstream(vouched + "/writable") << "changeable";
    ::chmod((vouched + "/writable").c_str(), 0666);
    std::string error;
    ASSERT_TRUE(ZT::TrustedPackages::RecordFolder(vouched, error)) << error;
    const struct {
        const char* name;
        bool recorded;
    } cases[] = {{"root-owned", true}, {"users", false}, {"writable", false}};
    for (const auto& c : cases) {
        std::string digest;
        ASSERT_TRUE(ZT::TrustedPackages::DigestOfFile(vouched + "/" + c.name, digest));
        EXPECT_EQ(ZT::TrustedPackages::IsRecorded(digest, c.name), c.recorded) << c.name;
    }
    // A record folder that others may change vouches for nothing.
    std::string digest;
    ASSERT_TRUE(ZT::TrustedPackages::DigestOfFile(vouched + "/root-owned", digest));
    ::chmod(ZT::TrustedPackages::Folder().c_str(), 0777);
    EXPECT_FALSE(ZT::TrustedPackages::IsRecorded(digest, "root-owned"));
    ::chmod(ZT::TrustedPackages::Folder().c_str(), 0700);
    EXPECT_TRUE(ZT::TrustedPackages::IsRecorded(digest, "root-owned"));
}

// A record that cannot take the place of the old one (here a folder in the way) fails, and the
// copy written for it does not stay behind.
TEST_F(StagehandTrust, ARecordThatCannotBeReplacedLeavesNoTemporaryCopy) {
    const std::string vouched = TestRoot::makeFolder("bounded");
    std::ofstream(vouched + "/root-owned") << "genuine";
    const std::string records = ZT::TrustedPackages::Folder();
    const std::string bounds = records + "/" + ZT::TrustedPackages::kBoundsName;
    fs::create_directories(bounds + "/in-the-way");
    ::chmod(records.c_str(), 0700);
    std::string error;
    EXPECT_FALSE(ZT::TrustedPackages::RecordFolder(vouched, error));
    EXPECT_NE(error.find("bounds"), std::string::npos) << error;
    for (const auto& entry : fs::directory_iterator(records)) {
        EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos)
            << entry.path();
    }
    fs::remove_all(bounds);
}

TEST_F(StagehandTrust, TheHelperWorksInItsOwnFolderAndSweepsItAtStart) {
    const std::string work = ZT::ZTStagehand::WorkFolder();
    struct stat status;
    ASSERT_EQ(::lstat(work.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(status.st_uid, 0u);
    // What a killed run left is gone at the next start; its logging folder is its own.
    _helper->signal(SIGKILL);
    _helper->waitForExit();
    fs::create_directories(work + "/ztdeploystageXYZ/payload");
    std::ofstream(work + "/tmp-tmpABCDEF") << "script";
    _helper = std::make_unique<ZT::test::ServiceProcess>(STAGEHAND_PROGRAM);
    ASSERT_TRUE(_helper->start());
    ASSERT_TRUE(_helper->waitForSocket(
        ZT::xpc::ServiceSocketPath(ZT::StagehandProtocol::kServiceName)))
        << _helper->output();
    EXPECT_FALSE(fs::exists(work + "/ztdeploystageXYZ"));
    EXPECT_FALSE(fs::exists(work + "/tmp-tmpABCDEF"));
}

}  // namespace StagehandTrustTest
