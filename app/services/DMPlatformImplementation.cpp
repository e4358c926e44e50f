/*
 * Turns install requests into FileActionHelper calls, either launching a program with a mode or
 * opening the file in its default application. The system installer command and the uninstall
 * abandoner are optional settings, and each has a fallback when it is not set. A true result
 * speaks for the start only, not for the installation.
 */
#include "app/services/DMPlatformImplementation.h"

#include "app/services/DMUninstallActivityProgress.h"
#include "foundation/FileActionHelper.h"
#include "model/BundleInfo.h"
#include "model/UninstallError.h"

namespace ZT {

DMPlatformImplementation::~DMPlatformImplementation() = default;

bool DMPlatformImplementation::installTarnbyProduct(const std::string& path, int mode,
                                                    pid_t& pid) {
    pid = 0;
    // An empty program name means there is nothing to launch, so the result is false without a
    // launch attempt.
    const std::string program = ZTL::BundleProgram(path);
    return !program.empty() && FileActionHelper::LaunchAppWithArgumentsEx(program, {}, mode);
}

bool DMPlatformImplementation::installLumbraProduct(const std::string& path, int mode,
                                                    pid_t& pid) {
    pid = 0;
    // This check also protects the code below, which takes the first element and would be
    // undefined on an empty vector. The launch mode has no effect on this path.
    if (_systemInstallerCommand.empty()) {
        return FileActionHelper::OpenFileInNativeApp(path);
    }
    // A command of {"tool", "-i"} with the path "p" runs "tool" with the arguments "-i" and "p".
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

// Without an abandoner the failure is sent straight to the activity, which must then not be null.
void DMPlatformImplementation::abandonUninstall(
    const RefPtr<DMUninstallActivityProgress>& activity, const std::string& reason) const {
    if (_abandoner) {
        _abandoner(activity, reason);
    } else {
        activity->emitFailure(UninstallError::invalidRequest(reason));
    }
}

}  // namespace ZT
