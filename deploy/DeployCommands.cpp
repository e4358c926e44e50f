#include "deploy/DeployCommands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <limits>
#include <memory>

#include <log4cpp/Category.hh>

#include "deploy/DeployHistory.h"
#include "deploy/HostAppCheck.h"
#include "deploy/PermissionRepair.h"
#include "deploy/TesselHelperToolProgressAdapter.h"
#include "deploy/TesselServiceInstaller.h"
#include "foundation/DirectoryHandle.h"
#include "foundation/Log4Cpp.h"
#include "messaging/ServicePaths.h"
#include "messaging/ServiceSocket.h"
#include "messaging/TesselConnection.h"
#include "messaging/client/ProductAPI.h"
#include "model/FileUtils.h"
#include "model/ProductData.h"
#include "model/Utils.h"
#include "platform/privileged/TrustedPackages.h"

namespace ZT {

namespace {

log4cpp::Category& commandsLog() {
    return log4cpp::Category::getInstance(ZTL::kLogCategory_ztdeploy_detail);
}

int listHosts() {
    HostAppCheck check(false);
    if (!check.FindHosts(false) || check.GetFoundHosts().empty()) {
        std::cout << "[]" << std::endl;
        return 0;
    }
    const std::vector<HostAppSpec>& hosts = check.GetFoundHosts();
    commandsLog().debug("ZT::HostAppCheck found " + std::to_string(hosts.size()) +
                        " host apps... ");
    std::cout << "[" << std::endl;
    for (size_t i = 0; i < hosts.size(); ++i) {
        std::cout << hosts[i].ToJSON() << (i + 1 < hosts.size() ? "," : "") << std::endl;
    }
    std::cout << "]" << std::endl;
    return 0;
}

int listInstalled() {
    DeployHistory history(DeployHistory::GetDefaultLocation());
    std::vector<std::string> keys = history.GetInstalledManifestKeys();
    std::sort(keys.begin(), keys.end());
    for (const std::string& key : keys) {
        std::cout << key << std::endl;
    }
    return 0;
}

// For its lifetime, this thread opens files with the client's rights, not root's: paths a client
// names must not reach what the client itself could not read.
class AsCaller {
  public:
    explicit AsCaller(const SocketPeer& caller)
        : _switch(::geteuid() == 0 && caller.uid != 0) {
        if (_switch) {
            _gid = ::setfsgid(caller.gid);
            _uid = ::setfsuid(caller.uid);
        }
    }
    ~AsCaller() {
        if (_switch) {
            ::setfsuid(static_cast<uid_t>(_uid));
            ::setfsgid(static_cast<gid_t>(_gid));
        }
    }
    AsCaller(const AsCaller&) = delete;
    AsCaller& operator=(const AsCaller&) = delete;
    bool switched() const { return _switch; }

  private:
    bool _switch;
    int _uid = 0;
    int _gid = 0;
};

bool readAsCaller(const std::string& path, const SocketPeer& caller, std::string& text) {
    AsCaller as(caller);
    return ZTL::FileUtils::ReadTextFile(path, text) == 0;
}

bool isFolderForCaller(const std::string& path, const SocketPeer& caller) {
    AsCaller as(caller);
    return ZTL::FileUtils::DirectoryExists(path);
}

// A staged copy for a caller that is not root never holds more than one recording of vouched
// packages held (TrustedPackages::RecordedBounds), nor more than the free space leaves.
struct StageBudget {
    TrustedPackages::Bounds bounds;
    uint64_t bytes = 0;
    uint64_t files = 0;
};

// Space a file's blocks may fall short of its size before it counts as sparse (file systems
// that pack a file's tail).
constexpr uint64_t kSparseSlackBytes = 64 * 1024;

// Why the file cannot be staged within the budget, before a byte is copied; empty when it can.
std::string outsideBudget(const struct stat& status, const DirectoryHandle& staging,
                          const StageBudget& budget) {
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    const uint64_t allocated = static_cast<uint64_t>(status.st_blocks) * 512;
    if (allocated + kSparseSlackBytes < size) {
        return "is a sparse file";
    }
    if (size > budget.bounds.largestFile) {
        return "is larger than any package vouched for";
    }
    if (budget.bytes + size > budget.bounds.totalBytes || budget.files + 1 > budget.bounds.files) {
        return "is more than the vouched-for packages hold";
    }
    struct statvfs space {};
    // f_bavail leaves root's reserve alone.
    if (::fstatvfs(staging.fd(), &space) != 0 ||
        size > static_cast<uint64_t>(space.f_bavail) * space.f_frsize) {
        return "does not fit in the free space";
    }
    return std::string();
}

enum class Staged { kCopied, kSkipped, kRefused };

// Copies the regular file (never a link) that the client may read into the staging folder.
// With a budget (a caller that is not root), the file must fit it and its digest, taken as it
// is copied, must be vouched for under its name; `refusal` says why not.
Staged stageFile(int folderFd, const std::string& name, const DirectoryHandle& staging,
                 const SocketPeer& caller, StageBudget* budget, std::string& refusal) {
    int source;
    {
        AsCaller as(caller);
        source = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }
    struct stat status;
    if (source < 0 || ::fstat(source, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (source >= 0) {
            ::close(source);
        }
        return Staged::kSkipped;
    }
    if (budget != nullptr) {
        const std::string reason = outsideBudget(status, staging, *budget);
        if (!reason.empty()) {
            ::close(source);
            refusal = name + " " + reason;
            return Staged::kRefused;
        }
    }
    const int target = staging.createFile(name, 0600);
    const uint64_t limit = budget != nullptr ? static_cast<uint64_t>(status.st_size)
                                             : std::numeric_limits<uint64_t>::max();
    std::string digest;
    bool copied = target >= 0 && TrustedPackages::CopyWithDigest(source, target, limit, digest);
    ::close(source);
    if (target >= 0 && ::close(target) != 0) {
        copied = false;
    }
    if (!copied) {
        refusal = name + " could not be copied whole";
        return Staged::kRefused;
    }
    if (budget != nullptr) {
        if (!TrustedPackages::IsRecorded(digest, name)) {
            refusal = name + " is not a package that the service prepared or root granted";
            return Staged::kRefused;
        }
        budget->bytes += static_cast<uint64_t>(status.st_size);
        ++budget->files;
    }
    return Staged::kCopied;
}

// What a client named, copied into a root-private folder before anything is checked, so that
// the client cannot change an archive between its check and its use. Only the folder's regular
// files are taken; links are skipped. The folder goes with the object.
class Staging {
  public:
    static constexpr const char* kStem = "ztdeploystage";

    ~Staging() {
        if (!_folder.empty()) {
            ZTL::FileUtils::DeleteNoFollow(_folder);
        }
    }
    // The staged copy of one file (missing when the client could not read it), or "" on failure.
    std::string stageFile(const std::string& path, const SocketPeer& caller) {
        if (!make()) {
            return std::string();
        }
        const std::string name = ZTL::FileUtils::Basename(path);
        const int folder = openFolder(ZTL::FileUtils::Dirname(path), caller);
        if (folder >= 0) {
            StageBudget budget{TrustedPackages::RecordedBounds()};
            ZT::stageFile(folder, name, _handle, caller, &budget, _refusal);
            ::close(folder);
        }
        return _refusal.empty() ? _folder + "/" + name : std::string();
    }
    // The staged copy of a folder's files, or "" when it could not be read.
    std::string stageFolder(const std::string& path, const SocketPeer& caller) {
        const int folder = openFolder(path, caller);
        if (folder < 0 || !make()) {
            if (folder >= 0) {
                ::close(folder);
            }
            return std::string();
        }
        StageBudget budget{TrustedPackages::RecordedBounds()};
        DIR* dir = ::fdopendir(::dup(folder));
        // The copy stops at the first file that is not vouched for or does not fit.
        while (dir != nullptr && _refusal.empty()) {
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                break;
            }
            const std::string name = entry->d_name;
            if (name != "." && name != ".." &&
                ZT::stageFile(folder, name, _handle, caller, &budget, _refusal) ==
                    Staged::kSkipped) {
                commandsLog().warn("not taken from the packages folder: " + name);
            }
        }
        if (dir != nullptr) {
            ::closedir(dir);
        }
        ::close(folder);
        return _refusal.empty() ? _folder : std::string();
    }
    // Why the copy stopped; empty when it did not.
    const std::string& refusal() const { return _refusal; }

  private:
    bool make() {
        if (_folder.empty()) {
            _folder = ZTL::FileUtils::GetUniqueTempPath(kStem, ZTL::FileUtils::GetTempDirectory());
            if (!_folder.empty()) {
                _handle = DirectoryHandle::open(_folder);
            }
        }
        return _handle.valid();
    }
    static int openFolder(const std::string& path, const SocketPeer& caller) {
        AsCaller as(caller);
        return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }

    std::string _folder;
    DirectoryHandle _handle;
    std::string _refusal;
};

// Whether every file of the staged copy (one archive, or a folder's files) has a digest that the
// service or root recorded (TrustedPackages); false with the reason otherwise.
bool provenGenuine(const std::string& staged, bool isFolder, const SocketPeer& caller,
                   std::string& refusal) {
    const std::string refused = "Refused for uid " + std::to_string(caller.uid) + ": ";
    if (staged.empty()) {
        refusal = refused + "the packages could not be copied for checking";
        return false;
    }
    std::vector<std::string> files;
    if (isFolder) {
        DIR* dir = ::opendir(staged.c_str());
        while (dir != nullptr) {
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                break;
            }
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                files.push_back(staged + "/" + name);
            }
        }
        if (dir != nullptr) {
            ::closedir(dir);
        }
        if (files.empty()) {
            refusal = refused + "the packages folder holds nothing the helper could read";
            return false;
        }
    } else {
        files.push_back(staged);
    }
    for (const std::string& file : files) {
        std::string digest;
        // A digest vouches for the file under the name it had where it was prepared, never
        // for the same content under a name the user chose.
        const std::string name = ZTL::FileUtils::Basename(file);
        if (!TrustedPackages::DigestOfFile(file, digest) ||
            !TrustedPackages::IsRecorded(digest, name)) {
            refusal = refused + name + " is not a package that the service prepared or root granted";
            return false;
        }
    }
    return true;
}

// A decimal whole number, or 0 for anything else.
long long wholeNumber(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    size_t at = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (at == text.size()) {
        return 0;
    }
    for (size_t i = at; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return 0;
        }
    }
    try {
        return std::stoll(text);
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

int DeployCommands::DoRegisterSuiteCommand(DeployCLI& cli) {
    commandsLog().debug("ZT::DeployCLI::DoRegisterSuiteCommand");
    if (!cli.CallsService()) {
        commandsLog().warn("Tessel is not enabled, can't register any suite.");
        return 0;
    }
    try {
        std::string text;
        if (!readAsCaller(cli.GetArgValue("registersuite="), cli.GetCaller(), text) ||
            text.empty()) {
            return 0;
        }
        ZTL::ProductData record;
        record.ParseJsonText(text);
        std::string token = ZTL::ProductAPI::GetTesselToken();
        if (token.empty()) {
            ZTL::SessionInfo session;
            if (ZTL::ProductAPI::Handshake(session) != 0) {
                return -1;
            }
            token = ZTL::ProductAPI::GetTesselToken();
            if (token.empty()) {
                return -1;
            }
        }
        _JSON_BUILDER_KX content;
        for (const std::string& key : record.GetKeys(true)) {
            const std::string value = record.GetValue(key);
            commandsLog().debug("suite registration - appending payload key=value: " + key + "=" +
                                value);
            content.string(key, value);
        }
        content.string("tessel.session", token);
        content.string("client_pid", std::to_string(::getpid()));
        commandsLog().debug("sending registerinstalledproduct message for product:\n" +
                            record.GetJson());
        TesselConnection connection(ServiceSocketPath());
        connection.connect();
        const std::unique_ptr<TesselCommandResponse> reply = connection.send(
            TesselCommand(ServicePaths::Tessel::kRegisterInstalledProductPath.str()), content,
            kx_action_update, nullptr, false);
        if (reply) {
            commandsLog().debug("registerinstalledproduct server response:\n" + reply->getText());
        }
        return 0;
    } catch (const std::exception& error) {
        commandsLog().error(std::string("Caught exception in suite registration: ") + error.what());
        // Never a success: the code of "ERROR(1)" reads as -1.
        return ErrorCodeOfException(error.what());
    } catch (...) {
        commandsLog().error("Caught unknown exception in suite registration.");
        return -2;
    }
}

int DeployCommands::DoFetchedInstallCommand(DeployCLI& cli, Deploy& engine) {
    commandsLog().debug("ZT::DeployCLI::DoFetchedInstallCommand");
    const std::string version = cli.GetArgValue("version=");
    const std::string identifier = cli.GetArgValue("fetchinstall=");
    const std::string folder = cli.GetArgValue("downloaddir=");
    const ZTL::TesselClient::HelperToolSource source{"download", "ztdeploy",
                                                     cli.GetArgValue("taskid=")};
    const ZTL::TesselClient::HelperToolTargetContent target{identifier, version};
    engine.BeginRun();
    TesselHelperToolProgressAdapter adapter(engine.GetClient(), source, target);
    engine.SetCallService(cli.CallsService());
    engine.SetProgressListener(&adapter);
    const long taskId = static_cast<long>(wholeNumber(cli.GetArgValue("taskid=")));
    const long long listenerId = wholeNumber(cli.GetArgValue("eventstreamid="));
    int result = 1;
    try {
        engine.DownloadContent(identifier, version, folder, taskId, listenerId);
        engine.DeployPackagesFromDirectory(folder, {}, true);
    } catch (const std::exception& error) {
        commandsLog().error(std::string("Failed to download content: reason:") + error.what());
        commandsLog().error("Fetched install failed.");
        result = -1;
    }
    engine.EndRun();
    engine.SetProgressListener(cli.GetProgressListener());
    return result;
}

int DeployCommands::DoListCommand(DeployCLI& cli) {
    commandsLog().debug("ZT::DeployCLI::DoListCommand");
    const std::string what = cli.GetArgValue("list=");
    if (what == "hosts") {
        return listHosts();
    }
    if (what == "installed") {
        return listInstalled();
    }
    if (what == "packages") {
        commandsLog().warn("ListPackages not yet implemented.");
    } else if (what == "commands") {
        commandsLog().warn(
            "ListCommands: the commands are described in the helper's documentation.");
    }
    return 0;
}

namespace {

// An archive or a folder the caller named, else a packages folder in the working folder or
// beside the helper. Both stay empty when there is nothing to deploy.
void choosePackageSource(const DeployCLI& cli, std::string& archive, std::string& folder) {
    const std::string inCwd = cli.GetCwd() + "/" + DeployCommands::kPackagesFolderName;
    const std::string besideHelper = cli.GetExeDir() + "/" + DeployCommands::kPackagesFolderName;
    if (cli.HasArg("file=")) {
        archive = cli.GetArgValue("file=");
    } else if (cli.HasArg("dir=")) {
        folder = cli.GetArgValue("dir=");
    } else if (ZTL::FileUtils::DirectoryExists(inCwd)) {
        folder = inCwd;
    } else if (cli.GetExeDir() != cli.GetCwd() && ZTL::FileUtils::DirectoryExists(besideHelper)) {
        folder = besideHelper;
    }
}

// A caller that is not root deploys only what the helper can prove genuine, checked on the
// helper's own copy so that nothing changes between the check and the use. False, with the
// reason, when the copy is refused.
bool stageForCaller(Staging& staging, const std::string& archive, const std::string& folder,
                    const SocketPeer& caller, std::string& target, std::string& refusal) {
    target =
        archive.empty() ? staging.stageFolder(folder, caller) : staging.stageFile(archive, caller);
    if (!staging.refusal().empty()) {
        refusal = "Refused for uid " + std::to_string(caller.uid) + ": " + staging.refusal();
    }
    return refusal.empty() && provenGenuine(target, archive.empty(), caller, refusal);
}

void configureRun(const DeployCLI& cli, Deploy& engine, bool untrusted) {
    engine.SetVerbose(cli.IsVerbose());
    engine.SetCallService(cli.CallsService());
    engine.SetInstallingViaApp(cli.IsInstallingViaTarnbyApp());
    engine.SetHostedSxVersion(cli.GetHostedSxVersion());
    engine.SetLegacyUninstall(cli.IsOptionPresent("--legacyuninstall"));
    engine.SetProgressListener(cli.GetProgressListener());
    engine.SetErrorFlag(cli.HasErrorFlag());
    engine.SetSkipVeltroAppGui(cli.IsOptionPresent("--skipVeltroAppGui"));
    // A caller other than root reaches this with the option only as the installer an
    // administrator admitted (HelperAccess), which may put its own bundle in place as root would.
    engine.SetRefuseOlderReleases(untrusted && !cli.IsOptionPresent("--notesselcalls"));
}

// Deploys the archive or the folder; a failure, thrown or returned, is the CLI's last error
// and rolls back what the run did.
DeployResult deployTarget(DeployCLI& cli, Deploy& engine, const std::string& archive,
                          const std::string& target) {
    DeployResult outcome;
    try {
        if (!archive.empty()) {
            commandsLog().info("Deploying package at " + archive);
            outcome = engine.DeployPackages({target}, true);
        } else {
            outcome = engine.DeployPackagesFromDirectory(target, cli.GetSkipArgValues(), true);
        }
        if (IsErrorResult(outcome.result)) {
            cli.SetLastError(outcome.message);
        }
    } catch (const ZTDeploymentException& error) {
        commandsLog().error(std::string("An Exception occured: ") + error.what());
        engine.AddDeployError(error);
        if (engine.WantsRollbacks()) {
            engine.Rollback();
        }
        cli.SetLastError(error.what());
        outcome = {kResult_failed, error.code, error.what()};
    } catch (const std::exception& error) {
        commandsLog().error(std::string("exception caught in ZT::DeployCLI::Run(): \n") +
                            error.what());
        engine.Rollback();
        cli.SetLastError(error.what());
        outcome = {kResult_failed, kDeployCode_StdException, error.what()};
    } catch (...) {
        const std::string message = "unknown exception caught in ZT::DeployCLI::Run()";
        commandsLog().error(message);
        engine.Rollback();
        cli.SetLastError(message);
        outcome = {kResult_failed, kDeployCode_UnknownException, message};
    }
    return outcome;
}

}  // namespace

DeployResult DeployCommands::DoDeployCommand(DeployCLI& cli, Deploy& engine) {
    commandsLog().info("ZT::DeployCLI::DoDeployCommand");
    const SocketPeer& caller = cli.GetCaller();
    std::string archive;
    std::string folder;
    choosePackageSource(cli, archive, folder);
    if (archive.empty() && folder.empty()) {
        commandsLog().info("No files to install.");
        return DeployResult();
    }
    if (archive.empty() && !isFolderForCaller(folder, caller) && folder.size() >= 2 &&
        folder.front() == '"') {
        folder = folder.substr(1, folder.size() - 2);
    }
    if (archive.empty() && !isFolderForCaller(folder, caller)) {
        const std::string message = "Target path is not a directory - " + folder;
        commandsLog().error(message);
        cli.SetLastError(message);
        return {kResult_failed, kDeployCode_TargetNotADirectory, message};
    }
    // The staged copy lives until the run is over.
    Staging staging;
    const bool untrusted = !DeployCLI::IsTrustedCaller(caller);
    std::string target = archive.empty() ? folder : archive;
    if (untrusted) {
        std::string refusal;
        if (!stageForCaller(staging, archive, folder, caller, target, refusal)) {
            commandsLog().error(refusal);
            cli.SetLastError(refusal);
            return {kResult_failed, kDeployCode_PackageValidateFailed, refusal};
        }
    }
    engine.BeginRun();
    configureRun(cli, engine, untrusted);
    const DeployResult outcome = deployTarget(cli, engine, archive, target);
    if (!IsErrorResult(outcome.result)) {
        for (const std::string& id : engine.GetInstalledIds()) {
            DeployHistory::RecordInstallingUser(id, caller.uid);
        }
    }
    engine.EndRun();
    // Whatever the outcome, the shared folder is left in order (and never world-writable).
    PermissionRepair::RepairBelow(TesselServiceInstaller::GetSharedFolder());
    return outcome;
}

int DeployCommands::DoRepairCommand(DeployCLI& cli) {
    commandsLog().debug("ZT::DeployCLI::DoRepairCommand");
    // An engine of its own: nothing of the runner's state, no service calls, no listener.
    Deploy engine(Deploy::Options(), nullptr);
    const int result =
        engine.RepairProducts(ZTL::Utils::StringSplit(cli.GetArgValue("repair="), ','));
    if (result == 0) {
        commandsLog().debug("Repair succeeded.");
        return 0;
    }
    commandsLog().error("Repair of " + cli.GetArgValue("repair=") + " failed.");
    return -1;
}

DeployCLI::Commands DeployCommands::Create() {
    auto engine = std::make_shared<Deploy>(Deploy::Options().beingVerbose(), nullptr);
    DeployCLI::Commands commands;
    commands.keyed.push_back({"list=", &DeployCommands::DoListCommand});
    commands.keyed.push_back({"registersuite=", &DeployCommands::DoRegisterSuiteCommand});
    commands.keyed.push_back({"fetchinstall=", [engine](DeployCLI& cli) {
                                  return DoFetchedInstallCommand(cli, *engine);
                              }});
    commands.keyed.push_back({"repair=", &DeployCommands::DoRepairCommand});
    commands.deploy = [engine](DeployCLI& cli) { return DoDeployCommand(cli, *engine); };
    commands.cancel = [engine] { engine->Cancel(); };
    return commands;
}

}  // namespace ZT
