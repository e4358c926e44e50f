/*
 * Locates the boot unit's file and enable link under the root folder, tells whether the unit is
 * enabled and takes both away. Removal drops the link, then the file, and asks systemd to reload
 * only when SystemdRuns finds it as process 1 with no root prefix in use.
 */
#include "platform/launchd/BootUnit.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "foundation/ChildProcess.h"
#include "foundation/PlatformLocations.h"

namespace ZT {
namespace BootUnit {
namespace {

constexpr const char* kUnitsFolder = "/etc/systemd/system";
constexpr const char* kSystemctlPaths[] = {"/usr/bin/systemctl", "/bin/systemctl"};

std::string systemctl() {
    for (const char* path : kSystemctlPaths) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return std::string();
}

// unlink(2) never follows a link at the path; nothing there counts as removed.
bool removeFile(const std::string& path, std::string& error) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
        return true;
    }
    error = "could not remove " + path + ": " + std::strerror(errno);
    return false;
}

}  // namespace

std::string UnitPath() {
    return PlatformLocations::getSystemPath(std::string(kUnitsFolder) + "/" + kName);
}

std::string EnableLinkPath() {
    return PlatformLocations::getSystemPath(std::string(kUnitsFolder) + "/" + kWantedBy +
                                            ".wants/" + kName);
}

bool IsEnabled() {
    // access(2) follows the link, so one whose unit file is gone counts as not enabled.
    return ::access(EnableLinkPath().c_str(), F_OK) == 0;
}

bool SystemdRuns() {
    if (!PlatformLocations::getRootPrefix().empty() || systemctl().empty()) {
        return false;
    }
    std::ifstream comm("/proc/1/comm");
    std::string name;
    return std::getline(comm, name) && name == "systemd";
}

bool Remove(std::string& error) {
    // The link first, as disabling does: a unit file left alone starts nothing.
    const bool removed = removeFile(EnableLinkPath(), error) && removeFile(UnitPath(), error);
    // Reloads even after a failed removal, since the link may already be gone; the outcome of the
    // reload does not change the result.
    if (SystemdRuns()) {
        std::string output;
        LaunchProcess(systemctl(), {"daemon-reload"}, output);
    }
    return removed;
}

}  // namespace BootUnit
}  // namespace ZT
