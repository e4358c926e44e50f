#pragma once

#include <chrono>
#include <string>

#include "deploy/ZTDeploymentException.h"
#include "platform/launchd/ServiceLaunchControl.h"

namespace ZTL {
class SessionInfo;
}

namespace ZT {

class Deploy;
class Package;

class TesselServiceInstallerException : public ZTDeploymentException {
  public:
    using ZTDeploymentException::ZTDeploymentException;

    static TesselServiceInstallerException FileError(const std::string& text);          // 11019
    static TesselServiceInstallerException UpgradePackageMissing();                     // 11020
    static TesselServiceInstallerException PackageValidation(const std::string& path);  // 11021
    static TesselServiceInstallerException UpgradedServiceSilent(int deployResult);     // 11022
    static TesselServiceInstallerException InstallPackageMissing();                     // 11023
    static TesselServiceInstallerException DeployFailed(int deployResult);              // 11024
    static TesselServiceInstallerException ServiceSilent();                             // 11025
    static TesselServiceInstallerException PlistMissing(const std::string& path);       // 11026
};

// Installs the background service from its package, or upgrades the running one, keeps the
// shared folders and the service socket sound, and proves that the service answers the product
// handshake; it also diagnoses and repairs a service that does not answer. Made on the stack for
// one operation of the engine it works for; it blocks the deployment's thread while it waits.
class TesselServiceInstaller {
  public:
    static constexpr const char* kServiceIdentifier = "com.tarnby.service";
    static constexpr const char* kServiceLabel = ServiceLaunchControl::kServiceLabel;
    static constexpr const char* kPlistName = "com.tarnby.service.plist";
    static constexpr int kHandshakeAttempts = 3;
    // After a running service was stopped, it must still answer afterwards: a service of this
    // version also signs the command-line tool's user out after an upgrade.
    static constexpr const char* kSignOutVersion = "3.1.2";

    // Between failed handshakes; tests shorten it.
    static std::chrono::milliseconds GetRetryDelay();
    static void SetRetryDelay(std::chrono::milliseconds delay);
    static constexpr std::chrono::milliseconds kDefaultRetryDelay{5000};

    // The fixed places, under the root folder.
    static std::string GetPlistPath();            // <launch daemons>/com.tarnby.service.plist
    static std::string GetSharedFolder();         // <shared>/Tarnby
    static std::string GetServicesFolder();       // <app support>/Tarnby/Services
    static std::string GetRepairScriptPath();     // <services>/tessel-mac-create-user-postflight.sh
    static std::string GetCommandLineToolPath();  // <app support>/Veltro/Tools/qv1

    explicit TesselServiceInstaller(Deploy& engine) : _engine(engine) {}

    // Whether the archive's name, in lower case, holds the service's identifier.
    static bool IsTesselPackage(const std::string& fileName);

    // Upgrades when the engine reaches a service, else installs; throws
    // TesselServiceInstallerException.
    void InstallTarnbyService();
    void HandleFreshInstall();
    void HandleUpgrade();
    // A newer package version, or the same version with another build stamp (hexadecimal).
    static bool WantsTesselUpgrade(const Package& package, const ZTL::SessionInfo& session);
    // Handshakes, diagnosing between two rounds of attempts; throws 11025 when none answered.
    void VerifyCommunication(ZTL::SessionInfo& session);
    // Shared folder made and repaired, a stale service socket removed (only a socket), the
    // services folder 0755. Throws 11019 for a failure of the shared folder itself.
    void VerifyAndFixFolderPermissions(bool checkSocket);
    // Tries to bring a silent service back; throws 11026 only when the property list is missing.
    void DiagnoseServiceIssues();
    void Repair() { DiagnoseServiceIssues(); }
    void InstallDependencies() {}

  private:
    Deploy& _engine;
};

// Service-control operations for a package that is the service, as a small command-line report.
class ServiceDeployer {
  public:
    static constexpr int kStartChecks = 3;
    static std::chrono::milliseconds GetCheckDelay();
    static void SetCheckDelay(std::chrono::milliseconds delay);
    static constexpr std::chrono::milliseconds kDefaultCheckDelay{1000};

    ServiceDeployer();
    // Label and property list only when the package is the service's.
    explicit ServiceDeployer(const Package* package);
    virtual ~ServiceDeployer() = default;

    bool IsServiceInstalled() const;
    bool IsServiceRunning() const;
    int StopService() const;
    int StartService() const;
    int DoPostInstallSetup() const;
    int DoPostUpgradeSetup() const;

    bool IsServicePackage() const { return _isServicePackage; }
    const std::string& GetLabel() const { return _label; }
    const std::string& GetPlistPath() const { return _plistPath; }

  private:
    std::string _label;
    std::string _plistPath;
    bool _isServicePackage = false;
};

}  // namespace ZT
