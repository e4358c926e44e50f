/*
 * Installs or upgrades the Tarnby Service through the deploy engine, and controls its launchd job
 * around a package deployment. InstallTarnbyService picks first install or upgrade by whether the
 * service is available; both rely on VerifyCommunication, which retries the handshake and, when
 * that fails, runs DiagnoseServiceIssues to reload the job and repair folders before a second
 * round. Failures leave these paths as exceptions with their own codes. ServiceDeployer works by
 * launchctl results and return codes instead of handshakes and exceptions. The delays between
 * tries are atomics shared by the whole process.
 */
#include "deploy/TesselServiceInstaller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <iostream>
#include <thread>

#include <log4cpp/Category.hh>

#include "deploy/Deploy.h"
#include "deploy/PermissionRepair.h"
#include "deploy/package/Package.h"
#include "foundation/Hex.h"
#include "foundation/Log4Cpp.h"
#include "foundation/PlatformLocations.h"
#include "messaging/ServiceSocket.h"
#include "messaging/client/ProductAPI.h"
#include "model/FileUtils.h"
#include "model/Utils.h"
#include "model/Version.h"
#include "platform/launchd/ServiceLaunchControl.h"

namespace ZT {

namespace {

log4cpp::Category& installerLog() {
    return log4cpp::Category::getInstance(ZTL::kLogCategory_ztdeploy_detail);
}

log4cpp::Category& diagnostics() {
    return log4cpp::Category::getInstance("Diagnostics");
}

// Kept as millisecond counts in atomics so that a setter may run while another thread waits
// between tries; the new delay applies from the next pause.
std::atomic<int64_t> retryDelayMs{TesselServiceInstaller::kDefaultRetryDelay.count()};
std::atomic<int64_t> checkDelayMs{ServiceDeployer::kDefaultCheckDelay.count()};

// picojson takes numbers as doubles, and a double represents every 32-bit int exactly, so the code
// arrives unrounded.
DeployContext deployResultContext(int deployResult) {
    return {{"deployResult", picojson::value(static_cast<double>(deployResult))}};
}

DeployContext identifierContext() {
    return {{"identifier", picojson::value(TesselServiceInstaller::kServiceIdentifier)}};
}

// The tail must bring its own leading slash, since nothing is put between the two parts:
// "/Tarnby/Services" is joined on as it is.
std::string appSupportPath(const std::string& tail) {
    std::string folder;
    PlatformLocations::getSystemAppSupportDir(folder);
    return folder + tail;
}

// An unsigned hexadecimal number from the front of the text; garbage ends it, empty is 0.
uint64_t leadingHex(const std::string& text) {
    // Each digit shifts the value by four bits: "1f-b" gives 1 * 16 + 15 = 31 and stops at the
    // dash, while "0x1f" gives 0, as the x ends it. More than 16 digits push the top ones out,
    // because unsigned arithmetic wraps without an error.
    uint64_t value = 0;
    for (char c : text) {
        const int digit = ZT::HexDigitValue(c);
        if (digit < 0) {
            break;
        }
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return value;
}

void pause(std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
}

bool handshake(ZTL::SessionInfo& session) {
    return ZTL::ProductAPI::Handshake(session) == 0;
}

// "launchctl list": running unless the output is empty or says the job is unknown.
bool serviceRunning() {
    std::string output;
    ServiceLaunchControl::Get()->List(TesselServiceInstaller::kServiceLabel, output);
    if (!output.empty()) {
        diagnostics().info(output);
    }
    return !output.empty() && output.find(ServiceLaunchControl::kNotFound) == std::string::npos;
}

// Passes false where StartService passes true, and hands back launchctl's text rather than its
// code; callers find out through serviceRunning whether the load helped.
std::string loadService() {
    std::string output;
    ServiceLaunchControl::Get()->Load(TesselServiceInstaller::GetPlistPath(), false, output);
    return output;
}

std::string unloadService() {
    std::string output;
    ServiceLaunchControl::Get()->Unload(TesselServiceInstaller::GetPlistPath(), output);
    return output;
}

// Root runs this script: only one that root (or this process's user) owns and nobody else may
// change, started by its interpreter with an argument vector.
bool runRepairScript(std::string& output) {
    const std::string path = TesselServiceInstaller::GetRepairScriptPath();
    struct stat status;
    // lstat looks at the entry itself, so a symbolic link fails S_ISREG and is refused, as are a
    // missing script and one that its group or others may write.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        (status.st_uid != 0 && status.st_uid != ::geteuid()) ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        diagnostics().error("refusing to run the user and group repair script at " + path);
        return false;
    }
    ZTL::Utils::RunScriptWithCapturedOutput(path, output, true);
    return true;
}

}  // namespace

// ---- Exceptions ----

TesselServiceInstallerException TesselServiceInstallerException::FileError(
    const std::string& text) {
    return {11019, "err.service.file-error", text, {}};
}
// Has the same key and text as InstallPackageMissing; the code alone, 11020 against 11023, tells
// an upgrade from a first install.
TesselServiceInstallerException TesselServiceInstallerException::UpgradePackageMissing() {
    return {11020, "err.service.product-not-found",
            "Tarnby Service package is missing from package map", identifierContext()};
}
TesselServiceInstallerException TesselServiceInstallerException::PackageValidation(
    const std::string& path) {
    return {11021,
            "err.service.package-validation-error",
            "Failed to verify Tarnby Service package",
            {{"path", picojson::value(path)}}};
}
// Raised when the handshakes passed but the engine still reports no service; ServiceSilent, under
// the same key, stands for handshakes that failed and has no deploy result to carry.
TesselServiceInstallerException TesselServiceInstallerException::UpgradedServiceSilent(
    int deployResult) {
    return {11022, "err.service.server-handshake-failed", "Can not connect to Tarnby Service",
            deployResultContext(deployResult)};
}
TesselServiceInstallerException TesselServiceInstallerException::InstallPackageMissing() {
    return {11023, "err.service.product-not-found",
            "Tarnby Service package is missing from package map", identifierContext()};
}
// Used on both paths: directly after a failed first install, and in an upgrade only once the
// restored service has answered.
TesselServiceInstallerException TesselServiceInstallerException::DeployFailed(int deployResult) {
    return {11024, "err.service.deploy-error-general", "Failed to deploy Tarnby Service",
            deployResultContext(deployResult)};
}
TesselServiceInstallerException TesselServiceInstallerException::ServiceSilent() {
    return {11025, "err.service.server-handshake-failed", "Can not connect to Tarnby Service", {}};
}
TesselServiceInstallerException TesselServiceInstallerException::PlistMissing(
    const std::string& path) {
    return {11026,
            "err.service.file-error",
            "Missing launchd service plist",
            {{"filePath", picojson::value(path)}}};
}

// ---- Places and timing ----

std::chrono::milliseconds TesselServiceInstaller::GetRetryDelay() {
    return std::chrono::milliseconds(retryDelayMs.load());
}

void TesselServiceInstaller::SetRetryDelay(std::chrono::milliseconds delay) {
    retryDelayMs = delay.count();
}

std::string TesselServiceInstaller::GetPlistPath() {
    return ServicePlistPath();
}

std::string TesselServiceInstaller::GetSharedFolder() {
    std::string folder;
    PlatformLocations::getSharedDir(folder);
    return folder + "/Tarnby";
}

std::string TesselServiceInstaller::GetServicesFolder() {
    return appSupportPath("/Tarnby/Services");
}

std::string TesselServiceInstaller::GetRepairScriptPath() {
    return GetServicesFolder() + "/tessel-mac-create-user-postflight.sh";
}

std::string TesselServiceInstaller::GetCommandLineToolPath() {
    return appSupportPath("/Veltro/Tools/qv1");
}

bool TesselServiceInstaller::IsTesselPackage(const std::string& fileName) {
    std::string lower = fileName;
    // Only the file name is lowered, so kServiceIdentifier has to be lower case itself for a
    // match. The parameter is an unsigned char because tolower is undefined for negative values
    // other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(kServiceIdentifier) != std::string::npos;
}

// ---- Installation ----

void TesselServiceInstaller::InstallTarnbyService() {
    installerLog().info("********************************");
    installerLog().info(" Tarnby Service installation");
    installerLog().info("********************************");
    if (_engine.TesselIsAvailable()) {
        HandleUpgrade();
    } else {
        HandleFreshInstall();
    }
}

void TesselServiceInstaller::HandleFreshInstall() {
    installerLog().info("First-time service installation");
    _engine.SetFreshServiceInstall(true);
    std::string path;
    if (!_engine.GetPackagePathByIdentifier(kServiceIdentifier, path)) {
        const auto error = TesselServiceInstallerException::InstallPackageMissing();
        installerLog().error(error.what());
        throw error;
    }
    // Comes before the deploy, so that the shared folder exists with its modes and a leftover
    // socket is out of the way before the package goes in.
    VerifyAndFixFolderPermissions(true);
    const DeployResult result = _engine.DeployPackage(path, false);
    if (IsErrorResult(result.result)) {
        const auto error = TesselServiceInstallerException::DeployFailed(result.result);
        installerLog().error(error.what());
        throw error;
    }
    ZTL::SessionInfo session;
    VerifyCommunication(session);
    installerLog().info("Tarnby Service installation was successful");
}

void TesselServiceInstaller::HandleUpgrade() {
    installerLog().info("Upgrading Existing Service");
    _engine.SetFreshServiceInstall(false);
    std::string path;
    if (!_engine.GetPackagePathByIdentifier(kServiceIdentifier, path)) {
        const auto error = TesselServiceInstallerException::UpgradePackageMissing();
        installerLog().error(error.what());
        throw error;
    }
    Package package(path);
    // Checked before the running service is stopped, so a package that fails validation does not
    // cost the machine its working service.
    if (!package.Validate(false)) {
        throw TesselServiceInstallerException::PackageValidation(path);
    }
    ZTL::SessionInfo running;
    bool compare = true;
    // A service that cannot be reached has no version to compare, so the failure is logged and the
    // upgrade goes ahead. By then VerifyCommunication may already have reloaded the job or reset
    // folder permissions.
    try {
        VerifyCommunication(running);
    } catch (const std::exception& error) {
        installerLog().info(std::string("Error communicating with service: ") + error.what());
        compare = false;
    }
    if (compare && !WantsTesselUpgrade(package, running)) {
        installerLog().info(
            "Tarnby Service with this version is installed and running. Ignoring upgrade");
        // The skipped package's points are credited in full, so that the progress total still adds
        // up.
        _engine.IncrementProgress(_engine.GetTotalProgressPointsForPackage(path));
        return;
    }
    // Taken from the old service's session, since that version can no longer be asked for once the
    // new one runs; the logout itself waits until the upgraded service has answered.
    const bool signOut = running.serviceVersion == kSignOutVersion;
    installerLog().info("stopping Tarnby Service...");
    std::string output;
    const int stopped = ServiceLaunchControl::Get()->Stop(kServiceLabel, output);
    if (stopped != 0) {
        installerLog().warn("attempt to stop Tarnby Service returned " + std::to_string(stopped));
    } else {
        installerLog().info("Tarnby Service stopped.");
    }
    // Drops what the engine knew of the old service; the handshake after the deploy fills it
    // again.
    _engine.GetSessionInfo().Clear();
    DeployResult result;
    try {
        const bool registerProducts = false;
        const bool runPostflights = true;
        result = _engine.DeployPackage(package, registerProducts, runPostflights,
                                       _engine.GetTotalProgressPointsForPackage(path));
    } catch (const ZTDeploymentException& error) {
        // A thrown failure is turned into an error result, so that it takes the same rollback path
        // as a returned one.
        installerLog().error(std::string("upgrade of Tarnby Service failed: ") + error.what());
        _engine.AddDeployError(error);
        result = {kResult_failed, error.code, error.what()};
    }
    if (IsErrorResult(result.result)) {
        // The old service's files are back; it must answer again, and the upgrade failed.
        installerLog().warn("upgrade of Tarnby Service failed with error " +
                            std::to_string(result.result));
        // Rollback has to come first, so that the handshake tests the old service and not the
        // failed one. If that stays silent, VerifyCommunication throws and DeployFailed is not
        // reached.
        _engine.Rollback();
        ZTL::SessionInfo restored;
        VerifyCommunication(restored);
        throw TesselServiceInstallerException::DeployFailed(result.result);
    }
    ZTL::SessionInfo upgraded;
    VerifyCommunication(upgraded);
    // VerifyCommunication filled only the local session, so the engine's own is filled by one more
    // handshake. Its result is not tested here; TesselIsAvailable gives the verdict.
    handshake(_engine.GetSessionInfo());
    if (!_engine.TesselIsAvailable()) {
        installerLog().error("Upgraded Tarnby Service failed to start up / handshake.");
        installerLog().error("Tarnby Service is not available.");
        throw TesselServiceInstallerException::UpgradedServiceSilent(result.result);
    }
    if (signOut) {
        std::string outcome;
        ZTL::Utils::RunCommand({GetCommandLineToolPath(), "user", "logout"}, outcome);
        installerLog().info("Log out user command result: " + outcome);
    }
}

bool TesselServiceInstaller::WantsTesselUpgrade(const Package& package,
                                                const ZTL::SessionInfo& session) {
    const PackageManifest& manifest = package.GetManifest();
    const std::string packageVersion = manifest.GetProductVersion();
    const std::string packageBuild = manifest.GetProductDataValue("buildstamp");
    installerLog().info("Install version: " + session.serviceVersion +
                        " (build: " + session.buildStamp + ")");
    installerLog().info("Package version:" + packageVersion + " (build: " + packageBuild + ")");
    const Version ours(packageVersion);
    const Version theirs(session.serviceVersion);
    // An older service is upgraded and a newer one is kept. At equal versions a differing build
    // counts whether lower or higher: package build "1a" against "1b" compares 26 with 27 and
    // upgrades. Builds without leading hexadecimal digits both read as 0 and count as equal.
    if (theirs < ours) {
        return true;
    }
    return ours == theirs && leadingHex(packageBuild) != leadingHex(session.buildStamp);
}

void TesselServiceInstaller::VerifyCommunication(ZTL::SessionInfo& session) {
    installerLog().info("Verifying service connectivity");
    // Sleeps after each failed try, the last included, so a silent service costs
    // kHandshakeAttempts delays in this round and as many again in the second, besides the
    // diagnosis between them.
    const auto attempt = [&session] {
        for (int i = 0; i < kHandshakeAttempts; ++i) {
            if (handshake(session)) {
                return true;
            }
            pause(GetRetryDelay());
        }
        return false;
    };
    if (!attempt()) {
        installerLog().error("Failed to handshake with Tarnby Service");
        // May itself throw, for a missing plist or an unusable shared folder, and that exception
        // then takes the place of ServiceSilent. A normal return promises nothing about the
        // service, hence the second round.
        DiagnoseServiceIssues();
        installerLog().info("Attempting reconnection with service");
        if (!attempt()) {
            installerLog().error("Failed to handshake with Tarnby Service");
            throw TesselServiceInstallerException::ServiceSilent();
        }
    }
    installerLog().info("Successfully connected to Tarnby Service");
    installerLog().info("-------");
    // The log shows whether a token is set, not the token.
    installerLog().info("kx.api: " + std::string(session.sessionToken.empty() ? "" : "(set)"));
    installerLog().info("kx.version: " + session.serviceVersion);
    installerLog().info("kx.buildstamp: " + session.buildStamp);
    installerLog().info("kx.serviceVariation: " + session.serviceVariation);
}

void TesselServiceInstaller::VerifyAndFixFolderPermissions(bool checkSocket) {
    installerLog().info("VerifyAndFixFolderPermissions");
    installerLog().info("Shared folder check");
    const std::string shared = GetSharedFolder();
    struct stat status;
    if (::lstat(shared.c_str(), &status) != 0) {
        installerLog().warn("Shared folder is missing; attempting to create: '" + shared + "'");
        const int made = ZTL::FileUtils::MakedirsNoFollow(shared, PermissionRepair::kFolderMode);
        // A nonzero return is taken as an errno value and becomes the exception's text.
        if (made != 0) {
            throw TesselServiceInstallerException::FileError(std::strerror(made));
        }
    } else if (!S_ISDIR(status.st_mode)) {
        // A link or a file where the folder belongs: root does not write through it.
        throw TesselServiceInstallerException::FileError("not a folder: " + shared);
    } else {
        installerLog().info("Shared folder exists: '" + shared + "'");
    }
    installerLog().info("Forcing permissions cleanup for '" + shared + "'");
    const PermissionRepair::Outcome outcome = PermissionRepair::RepairBelow(shared);
    // An unopenable top folder ends the work here; failures on single entries below it do not.
    if (!outcome.walked) {
        throw TesselServiceInstallerException::FileError("cannot open " + shared);
    }
    installerLog().info("Number of file permissions updated: " + std::to_string(outcome.changed));

    if (checkSocket) {
        installerLog().info("Domain socket check");
        const std::string socket = ServiceSocketPath();
        // None of the outcomes in this block throws. The second lstat, after a successful unlink,
        // tells whether the name is really gone or something has put it back at once.
        if (::lstat(socket.c_str(), &status) == 0) {
            installerLog().info("Domain socket already exists");
            if (!S_ISSOCK(status.st_mode)) {
                // Only a socket left by a dead service is cleared; anything else is not ours.
                installerLog().warn("Not a socket, left in place: " + socket);
            } else if (::unlink(socket.c_str()) != 0) {
                installerLog().error(std::string("Error removing domain socket: ") +
                                     std::strerror(errno));
            } else if (::lstat(socket.c_str(), &status) != 0) {
                installerLog().info("Domain socket has been removed");
            } else {
                installerLog().warn("Domain still remains");
            }
        }
    }

    installerLog().info("Service path check");
    const std::string services = GetServicesFolder();
    // The folder may be absent before a first install, which is no error. RepairFolder touches the
    // folder alone, not what it holds, and its failure is only logged.
    if (::lstat(services.c_str(), &status) != 0) {
        return;
    }
    installerLog().info("Services path already exists at '" + services + "'");
    if (!PermissionRepair::RepairFolder(services)) {
        installerLog().error("cannot set the permissions of " + services);
    }
}

void TesselServiceInstaller::DiagnoseServiceIssues() {
    diagnostics().error("Tessel service had difficulty connecting.");
    diagnostics().warn("Diagnosing connectivity issues");
    const std::string plist = GetPlistPath();
    struct stat status;
    const bool hasPlist = ::stat(plist.c_str(), &status) == 0;
    diagnostics().info("Does service plist exist at '" + plist + "' ? " +
                       (hasPlist ? "Yes" : "No"));
    if (!hasPlist) {
        diagnostics().crit("LaunchDaemon plist is missing:  " + plist);
        throw TesselServiceInstallerException::PlistMissing(plist);
    }
    bool running = serviceRunning();
    if (!running) {
        diagnostics().warn(std::string(kServiceLabel) + " appears to not be running");
        diagnostics().info("launching service again and retrying");
        // launchctl's answer is dropped here; the list that follows shows whether the load worked.
        loadService();
        running = serviceRunning();
        if (!running) {
            diagnostics().warn(std::string(kServiceLabel) + " appears to not be running");
        }
    }
    if (running) {
        ZTL::SessionInfo session;
        if (handshake(session)) {
            diagnostics().info(std::string(kServiceLabel) +
                               " seems to be running again: kx.verison: " + session.serviceVersion);
            return;
        }
        // Listed as running but deaf to a handshake: the job is unloaded before the check below
        // removes its socket, and the loop can then load it afresh.
        unloadService();
    } else {
        diagnostics().warn(std::string(kServiceLabel) + " is still not running");
    }
    diagnostics().warn("Reverifying permissions ");
    VerifyAndFixFolderPermissions(true);
    // Escalates by round: the first loads the job, the second runs the repair script and reloads,
    // and the third only checks what the second achieved. A service still absent is not reported
    // to the caller, which finds out by its own handshakes.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (serviceRunning()) {
            return;
        }
        diagnostics().warn(std::string(kServiceLabel) + " is still not running");
        if (attempt == 0) {
            loadService();
        } else if (attempt == 1) {
            diagnostics().info("Attempting to fix custom user/group");
            std::string output;
            if (runRepairScript(output)) {
                diagnostics().info(output);
            }
            diagnostics().info(unloadService());
            diagnostics().info(loadService());
        }
    }
}

// ---- Service package deployer ----

std::chrono::milliseconds ServiceDeployer::GetCheckDelay() {
    return std::chrono::milliseconds(checkDelayMs.load());
}

void ServiceDeployer::SetCheckDelay(std::chrono::milliseconds delay) {
    checkDelayMs = delay.count();
}

ServiceDeployer::ServiceDeployer()
    : _label(TesselServiceInstaller::kServiceLabel),
      _plistPath(TesselServiceInstaller::GetPlistPath()),
      _isServicePackage(true) {}

// For null or another product the members keep their defaults; no label or plist path is set.
ServiceDeployer::ServiceDeployer(const Package* package) {
    if (package != nullptr &&
        package->GetManifest().GetProductId() == TesselServiceInstaller::kServiceIdentifier) {
        _label = TesselServiceInstaller::kServiceLabel;
        _plistPath = TesselServiceInstaller::GetPlistPath();
        _isServicePackage = true;
    }
}

bool ServiceDeployer::IsServiceInstalled() const {
    struct stat plist;
    struct stat app;
    // Both the plist and the app bundle must be there, as either one alone cannot give a service
    // that starts.
    const bool installed =
        ::stat(_plistPath.c_str(), &plist) == 0 && S_ISREG(plist.st_mode) &&
        ::stat((TesselServiceInstaller::GetServicesFolder() + "/Tarnby Service.app").c_str(),
               &app) == 0 &&
        S_ISDIR(app.st_mode);
    std::cout << "[v] OSIsServiceInstalled returns " << (installed ? "true" : "false") << std::endl;
    return installed;
}

bool ServiceDeployer::IsServiceRunning() const {
    std::string output;
    const int code = ServiceLaunchControl::Get()->List(_label, output);
    std::cout << "[v] DEBUG: launchctl list results: " << std::endl
              << output << std::endl
              << "...result code was " << code << std::endl;
    // launchctl list prints a PID entry only for a job with a live process, so a job that is
    // merely loaded is not running by this test, though serviceRunning above would accept it.
    return code == 0 && output.find("\"PID\" = ") != std::string::npos;
}

// Unloading takes the job out of launchd, so a keep-alive setting cannot start it again as it
// could after a plain stop.
int ServiceDeployer::StopService() const {
    std::string output;
    const int code = ServiceLaunchControl::Get()->Unload(_plistPath, output);
    std::cout << "[v] DEBUG: launchctl unload results: " << std::endl
              << output << std::endl
              << "...result code was " << code << std::endl;
    return code;
}

// A 0 is launchctl's answer to the load, not proof that a process is up; both setup methods poll
// IsServiceRunning afterwards for that.
int ServiceDeployer::StartService() const {
    std::cout << "[v] DEBUG: running command: launchctl load -w " << _plistPath << std::endl;
    std::string output;
    const int code = ServiceLaunchControl::Get()->Load(_plistPath, true, output);
    std::cout << "[v] DEBUG: launchctl load results: " << std::endl
              << output << std::endl
              << "...result code was " << code << std::endl;
    return code;
}

// Answers 0 when the service runs already or is seen running within kStartChecks checks,
// launchctl's own code when the load fails, and -1 when the service is not installed or does not
// come up. A running service is left alone, unlike in DoPostUpgradeSetup.
int ServiceDeployer::DoPostInstallSetup() const {
    int result = -1;
    if (!IsServiceInstalled()) {
        result = -1;
    } else if (IsServiceRunning()) {
        std::cout << "[v] service is running." << std::endl;
        result = 0;
    } else {
        result = StartService();
        if (result == 0) {
            // Back to -1 for the wait, so that only a check that sees the service running turns it
            // into 0.
            result = -1;
            for (int i = 0; i < kStartChecks; ++i) {
                if (IsServiceRunning()) {
                    std::cout << "[v] service is running." << std::endl;
                    result = 0;
                    break;
                }
                pause(GetCheckDelay());
            }
            if (result != 0) {
                std::cout << "WARNING: service failed to start in DoPostInstallSetup" << std::endl;
            }
        }
    }
    std::cout << "[v] DEBUG DoPostInstallSetup returning " << result << std::endl;
    return result;
}

int ServiceDeployer::DoPostUpgradeSetup() const {
    // A process started before the upgrade still runs the replaced program, so it has to end
    // before the new one can start.
    if (IsServiceRunning()) {
        StopService();
        pause(GetCheckDelay());
    }
    // StopService's code is not consulted; what counts is whether the service still shows a PID
    // after one delay. A load would not replace a live process, so that case ends in -1 without a
    // start.
    if (!IsServiceInstalled() || IsServiceRunning()) {
        return -1;
    }
    const int started = StartService();
    if (started != 0) {
        return started;
    }
    for (int i = 0; i < kStartChecks; ++i) {
        if (IsServiceRunning()) {
            return 0;
        }
        pause(GetCheckDelay());
    }
    return -1;
}

}  // namespace ZT
