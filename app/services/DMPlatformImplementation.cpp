#include "app/services/DMPlatformImplementation.h"

#include <sys/stat.h>

#include "app/services/DMUninstallActivityProgress.h"
#include "foundation/FileActionHelper.h"
#include "model/BundleInfo.h"
#include "model/UninstallError.h"

namespace ZT {

namespace {

// The program an installer application runs: inside a bundle folder the one its Info.plist names.
std::string installerProgram(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return path;
    }
    const std::string executable = ZTL::ReadBundleInfoString(path, "CFBundleExecutable");
    if (executable.empty() || executable.find('/') != std::string::npos || executable == "." ||
        executable == "..") {
        return std::string();
    }
    return path + "/Contents/MacOS/" + executable;
}

}  // namespace

DMPlatformImplementation::~DMPlatformImplementation() = default;

bool DMPlatformImplementation::installTarnbyProduct(const std::string& path, int mode,
                                                    pid_t& pid) {
    pid = 0;
    const std::string program = installerProgram(path);
    return !program.empty() && FileActionHelper::LaunchAppWithArgumentsEx(program, {}, mode);
}

bool DMPlatformImplementation::installLumbraProduct(const std::string& path, int mode,
                                                    pid_t& pid) {
    pid = 0;
    if (_systemInstallerCommand.empty()) {
        return FileActionHelper::OpenFileInNativeApp(path);
    }
    std::vector<std::string> arguments(_systemInstallerCommand.begin() + 1,
                                       _systemInstallerCommand.end());
    arguments.push_back(path);
    return FileActionHelper::LaunchAppWithArgumentsEx(_systemInstallerCommand.front(), arguments,
                                                      mode);
}

bool DMPlatformImplementation::installFernhallProduct(const std::string& path, int /*mode*/,
                                                      pid_t& pid) {
    pid = 0;
    return FileActionHelper::OpenFileInNativeApp(path);
}

bool DMPlatformImplementation::installHalcyonProduct(const std::string& path, int /*mode*/,
                                                     pid_t& pid) {
    pid = 0;
    return FileActionHelper::OpenFileInNativeApp(path);
}

void DMPlatformImplementation::setSystemInstallerCommand(std::vector<std::string> command) {
    _systemInstallerCommand = std::move(command);
}

void DMPlatformImplementation::setUninstallAbandoner(UninstallAbandoner abandoner) {
    _abandoner = std::move(abandoner);
}

void DMPlatformImplementation::abandonUninstall(
    const RefPtr<DMUninstallActivityProgress>& activity, const std::string& reason) const {
    if (_abandoner) {
        _abandoner(activity, reason);
    } else {
        activity->emitFailure(UninstallError::invalidRequest(reason));
    }
}

}  // namespace ZT
