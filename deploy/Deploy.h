#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "deploy/DeployResult.h"
#include "deploy/ZTDeploymentException.h"
#include "deploy/package/Package.h"
#include "deploy/package/PayloadEntry.h"
#include "messaging/client/ProductAPI.h"
#include "messaging/client/TesselClient.h"
#include "model/ProductData.h"

namespace ZT {

class AppBundleLocator;
class DeployHistory;
class DeployRollback;
class HostAppCheck;
class ProgressListenerInterface;
class UninstallScriptMaker;
struct InstallInfo;

// What an application or host payload leaves for the legacy uninstall registry.
struct LegacyInstallRecord {
    std::vector<std::string> toolArguments;
    std::string hostVersionKey;
    std::string hostName;
    std::vector<std::string> files;
};

// The deploy engine: installs product packages as root. Per package it decides whether to
// install, validates and extracts the archive, places the payloads by kind (with their scripts,
// shortcuts and preconditions), registers the product with the service, records history,
// receipts and uninstall scripts, and on failure undoes its work through the rollback stash.
//
// One engine serves many runs of the helper's runner; BeginRun starts each afresh, so nothing of
// one run (cancel, progress, errors, the stash) reaches the next. A run happens on one thread;
// Cancel and the error list may be used from others.
class Deploy {
  public:
    // Increments never push the progress past this; only a folder deployment sets 98 and 100.
    static constexpr float kMaxIncrementalProgress = 97.0f;
    // The archives of one folder share these points by size.
    static constexpr float kFolderProgressPoints = 90.0f;
    static constexpr float kPackageStartPoints = 0.25f;
    // Folders the engine makes for payloads.
    static constexpr unsigned kFolderMode = 0755;

    // What an engine does besides deploying, all off unless named at the call:
    // `Deploy engine(Deploy::Options().callingService(), listener)`.
    struct Options {
        bool verbose = false;
        // Registers what it deploys with the service, and stops the service to replace it.
        bool callService = false;
        // Records each product for the legacy uninstaller too.
        bool legacyUninstall = false;

        Options& beingVerbose() {
            verbose = true;
            return *this;
        }
        Options& callingService() {
            callService = true;
            return *this;
        }
        Options& withLegacyUninstall() {
            legacyUninstall = true;
            return *this;
        }
    };

    Deploy(bool verbose, bool callService, bool legacyUninstall,
           ProgressListenerInterface* listener,
           std::shared_ptr<const AppBundleLocator> hostLocator = nullptr);
    explicit Deploy(const Options& options, ProgressListenerInterface* listener = nullptr,
                    std::shared_ptr<const AppBundleLocator> hostLocator = nullptr);
    virtual ~Deploy();
    Deploy(const Deploy&) = delete;
    Deploy& operator=(const Deploy&) = delete;

    // Starts a run afresh: commits the earlier run's stash (its originals are no longer needed)
    // and makes a new one, clears the cancel request, the error list and every per-run list
    // (ids, packages, service products, package map, legacy records), reads the history anew
    // and sets the progress to 0.
    void BeginRun();
    // The run is over, done or rolled back: a helper that dies from here on leaves its changes
    // as they are (the journal that would undo them at the next start is retired).
    void EndRun();

    void SetVerbose(bool verbose);
    void SetCallService(bool callService) { callService_ = callService; }
    bool GetCallService() const { return callService_; }
    void SetInstallingViaApp(bool viaApp) { installingViaApp_ = viaApp; }
    void SetHostedSxVersion(const std::string& version) { hostedSxVersion_ = version; }
    void SetLegacyUninstall(bool legacy) { legacyUninstall_ = legacy; }
    void SetErrorFlag(bool errorFlag) { errorFlag_ = errorFlag; }
    void SetSkipVeltroAppGui(bool skip) { skipVeltroAppGui_ = skip; }
    void SetSkipList(const std::vector<std::string>& skipList) { skipList_ = skipList; }
    void SetProgressListener(ProgressListenerInterface* listener) { progressListener_ = listener; }
    ProgressListenerInterface* GetProgressListener() const { return progressListener_; }

    // ---- Packages ----
    DeployResult DeployPackages(const std::vector<std::string>& archives, bool registerProducts);
    DeployResult DeployPackage(const std::string& archive, bool registerProducts);
    // The package pipeline.
    DeployResult DeployPackage(Package& package, bool registerProducts, bool runPostflights,
                               float points);
    bool ShouldInstallPackage(Package& package);
    DeployResult ValidatePackage(Package& package);
    // Throws the dependency error for the first dependency that nothing installed.
    void EnsureDependencies();

    // ---- Packages folders ----
    // Every package of one folder: the service first, then the preflight, main and postflight
    // groups, the suite record and the acknowledgements. Deployment exceptions pass through,
    // except the service installer's, which is rolled back and returned as the result.
    DeployResult DeployPackagesFromDirectory(const std::string& folder,
                                             const std::vector<std::string>& skip,
                                             bool registerProducts);
    // One file into a folder, the present one stashed; throws 11005 when the copy fails.
    DeployResult DeployFileToDirectory(const std::string& source, const std::string& folder,
                                       bool keepExisting);
    // Legacy clean-up before a folder deployment.
    void DeleteLink();
    void DeleteZTA();

    // ---- Uninstall and repair ----
    int UninstallPackages(const std::vector<std::string>& keys);
    int UninstallPackage(const std::string& manifestPath);
    bool TesselGetProductFiles(const std::string& identifier, const std::string& version,
                               std::vector<std::string>& files);
    // 0, or -1 when the service's repair failed.
    int RepairProducts(const std::vector<std::string>& identifiers);

    // ---- Progress ----
    float GetTotalProgressPointsForPackage(const std::string& archive) const;
    void IncrementProgress(float points);
    void ReportProgress(const char* text, int error);
    float GetProgress() const { return progress_; }
    void SetProgress(float progress) { progress_ = progress; }

    // ---- Cancel, errors, rollback ----
    void Cancel();
    bool IsCancelled() const;
    bool WantsRollbacks() const { return true; }
    void Rollback();
    void AddDeployError(const ZTDeploymentException& exception);
    void AddDeployError(const DeployError& error);
    void ClearDeployErrors();
    size_t GetDeployementErrors(std::vector<DeployError>& errors) const;

    // ---- Service ----
    bool TesselIsAvailable();
    // `registered`, when given, receives the record the service took.
    int RegisterInstalledPackage(Package& package, const std::vector<std::string>& files,
                                 ZTL::ProductData* registered = nullptr);
    // Throws std::logic_error for a manifest without identifier, version or product type.
    void SetProductDataFromManifest(ZTL::ProductData& record, const PackageManifest& manifest);
    // Hands the legacy install records made since the last call to the legacy uninstall
    // registry, with their tokens filled in, and forgets them: 0 when there were none, else the
    // registry's status for the last record.
    int RegisterLegacyUninstall();
    // The registry arguments of one record.
    static std::vector<std::string> LegacyUninstallArguments(const LegacyInstallRecord& record);
    // Never downloads: throws std::runtime_error.
    void DownloadContent(const std::string& identifier, const std::string& version,
                         const std::string& folder, long taskId, long long eventStreamId);

    // ---- Payloads ----
    DeployResult DeployPackagePayloads(Package& package, bool unused,
                                       std::vector<std::string>& files, bool runPostflights,
                                       float points, const std::string& text);
    DeployResult DeployPayload(const PayloadEntry& payload, Package& package,
                               std::vector<std::string>& files);
    DeployResult DeployFontPayload(const PayloadEntry& payload, Package& package,
                                   std::vector<std::string>& files);
    DeployResult DeployAdobeExtensionPayload(const PayloadEntry& payload, Package& package,
                                             std::vector<std::string>& files);
    DeployResult DeployAppPayload(const PayloadEntry& payload, Package& package,
                                  std::vector<std::string>& files);
    DeployResult DeployHostPayload(const PayloadEntry& payload, Package& package,
                                   std::vector<std::string>& files);
    DeployResult DeploySysDirPayload(const PayloadEntry& payload, Package& package,
                                     std::vector<std::string>& files, bool keepExisting);
    DeployResult DeployPayloadToDirectory(const PayloadEntry& payload, Package& package,
                                          const std::string& target,
                                          std::vector<std::string>& files, bool keepExisting);
    bool DetermineDeploymentDirectory(const PayloadEntry& payload, std::string& folder,
                                      const std::string& defaultToken);
    bool RequiredHostsFound(const PayloadEntry& payload);

    // ---- Payload scripts, shortcuts and preconditions ----
    // 0 skip the payload, 1 force it, -1 no decision.
    int CheckPayloadPreconditions(const PayloadEntry& payload);
    // 1 when something ran, 0 when the flight has neither script nor command; throws 11015.
    int RunPreOrPostflight(const PayloadEntry::SPreOrPostflight& flight, const Package& package);
    int MakeRegistryEntry(const PayloadEntry::SRegistryEntry& entry, bool unused);
    // 0 nothing to do, 1 created, other values failed; throws 11008 when it must not fail.
    int MakeShortcut(const PayloadEntry::SShortcut& shortcut, const PayloadEntry& payload,
                     const std::vector<std::string>& payloadFiles, std::vector<std::string>& files);

    // ---- State the other deploy steps share ----
    bool GetPackagePathByIdentifier(const std::string& identifier, std::string& path) const;
    void SetPackagePaths(const std::map<std::string, std::string>& paths, uint64_t totalBytes);
    void SetServiceProducts(const std::vector<ZTL::ProductData>& products) {
        serviceProducts_ = products;
    }
    const std::vector<ZTL::ProductData>& GetServiceProducts() const { return serviceProducts_; }
    ZTL::ProductData& GetSuiteData() { return suiteData_; }
    ZTL::TesselClient& GetClient() { return client_; }
    ZTL::SessionInfo& GetSessionInfo() { return sessionInfo_; }
    DeployRollback& GetRollback() { return *rollback_; }
    HostAppCheck& GetHostAppCheck() { return *hostAppCheck_; }
    DeployHistory& GetHistory() { return *history_; }
    std::vector<LegacyInstallRecord>& GetLegacyInstallRecords() { return legacyInstallRecords_; }
    const std::vector<std::string>& GetInstalledIds() const { return installedIds_; }
    void SetFreshServiceInstall(bool fresh) { freshServiceInstall_ = fresh; }
    bool GetFreshServiceInstall() const { return freshServiceInstall_; }
    bool IsVerbose() const { return verbose_; }
    bool IsInstallingViaApp() const { return installingViaApp_; }
    bool GetSkipVeltroAppGui() const { return skipVeltroAppGui_; }

    // Installing a package of these identifiers also records its manifest in the history.
    static bool IsHistoryManifestProduct(const std::string& identifier);

  private:
    // Keeps a record the service took for the rollback, with the one it replaced: the first
    // installed record of the identifier in the same dot-5 version range.
    void stashRegistration(const ZTL::ProductData& record);
    // Records the failure, reports it and rolls the run back.
    void failRun(const ZTDeploymentException& exception);

    mutable std::mutex errorMutex_;
    std::vector<DeployError> deployErrors_;
    ZTL::ProductData suiteData_;
    std::unique_ptr<DeployRollback> rollback_;
    std::shared_ptr<const AppBundleLocator> hostLocator_;
    std::unique_ptr<HostAppCheck> hostAppCheck_;
    std::unique_ptr<DeployHistory> history_;
    std::unique_ptr<UninstallScriptMaker> uninstallScriptMaker_;
    bool callService_;
    bool installingViaApp_ = false;
    std::string hostedSxVersion_;
    bool verbose_;
    bool legacyUninstall_;
    mutable std::mutex cancelMutex_;
    bool cancelled_ = false;
    bool errorFlag_ = false;
    std::vector<std::string> installedIds_;
    std::vector<Package> deployedPackages_;
    ZTL::SessionInfo sessionInfo_;
    ZTL::TesselClient client_;
    std::vector<ZTL::ProductData> serviceProducts_;
    bool freshServiceInstall_ = false;
    bool skipVeltroAppGui_ = false;
    std::vector<std::string> skipList_;
    std::map<std::string, std::string> packagePaths_;
    uint64_t totalArchiveBytes_ = 0;
    std::vector<LegacyInstallRecord> legacyInstallRecords_;
    ProgressListenerInterface* progressListener_;
    float progress_ = 0;
};

}  // namespace ZT
