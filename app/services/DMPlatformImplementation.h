#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"

namespace ZT {

class DMUninstallActivityProgress;

// How the deployment manager asks for an uninstall.
struct DMUninstallOptions {
    // The task id to use; 0 lets the manager assign one.
    int64_t taskId = 0;
};

// The platform's half of the deployment manager: the privileged helper's requests, and starting
// a product's installer. The four install operations take the installer's path, a launch mode
// (FileActionHelper::ELaunchAppMode bits) and a place for the process id (0 here: the workspace
// does not tell it), and answer whether the start succeeded.
class DMPlatformImplementation {
  public:
    // Ends an uninstall that will get no helper reports: its entry leaves the manager's table
    // (so a late report finds nothing) and its page sees an "invalidRequest" error with the
    // reason. Set by the manager that owns the implementation.
    using UninstallAbandoner =
        std::function<void(const RefPtr<DMUninstallActivityProgress>& activity,
                           const std::string& reason)>;

    virtual ~DMPlatformImplementation();

    // Starts the uninstall and returns; progress comes back as helper reports. Throws
    // std::runtime_error when the helper cannot be asked at all.
    virtual void uninstallContent(const std::string& identifier, const std::string& version,
                                  const DMUninstallOptions& options,
                                  const RefPtr<DMUninstallActivityProgress>& activity) = 0;
    virtual void repairService() {}
    virtual void resetDatabase() {}

    // Starts the installer application: an application bundle (its Contents/MacOS program, as
    // Contents/Info.plist names it) or a program, with no arguments.
    virtual bool installTarnbyProduct(const std::string& path, int mode, pid_t& pid);
    // Hands the installer package to the system installer: the configured command with the
    // package as its last argument, else the package's default application.
    virtual bool installLumbraProduct(const std::string& path, int mode, pid_t& pid);
    // Opens the installer file in its default application.
    virtual bool installFernhallProduct(const std::string& path, int mode, pid_t& pid);
    virtual bool installHalcyonProduct(const std::string& path, int mode, pid_t& pid);

    // The system installer's program and leading arguments; empty (the default) opens packages
    // with their default application.
    void setSystemInstallerCommand(std::vector<std::string> command);
    void setUninstallAbandoner(UninstallAbandoner abandoner);

  protected:
    void abandonUninstall(const RefPtr<DMUninstallActivityProgress>& activity,
                          const std::string& reason) const;

  private:
    std::vector<std::string> _systemInstallerCommand;
    UninstallAbandoner _abandoner;
};

}  // namespace ZT
