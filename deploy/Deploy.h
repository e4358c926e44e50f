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
    // as they are (the journal that would undo them at the next start is retired), the
    // originals it moved aside go, and the receipts of the versions it replaced go too.
    void EndRun();

    void SetVerbose(bool verbose);
    void SetCallService(bool callService) { _callService = callService; }
    bool GetCallService() const { return _callService; }
    void SetInstallingViaApp(bool viaApp) { _installingViaApp = viaApp; }
    void SetHostedSxVersion(const std::string& version) { _hostedSxVersion = version; }
    void SetLegacyUninstall(bool legacy) { _legacyUninstall = legacy; }
    void SetErrorFlag(bool errorFlag) { _errorFlag = errorFlag; }
    void SetSkipVeltroAppGui(bool skip) { _skipVeltroAppGui = skip; }
    // For a caller other than root: a package the service registers is refused (the run fails)
    // when the service cannot say what is installed, so that the deploy history, which holds no
    // such products, never stands in for it; an older release is skipped as for anyone, and the
    // refusal logged. Set per run.
    void SetRefuseOlderReleases(bool refuse) { _refuseOlderReleases = refuse; }
    void SetSkipList(const std::vector<std::string>& skipList) { _skipList = skipList; }
    void SetProgressListener(ProgressListenerInterface* listener) { _progressListener = listener; }
    ProgressListenerInterface* GetProgressListener() const { return _progressListener; }

    // ---- Packages ----
    DeployResult DeployPackages(const std::vector<std::string>& archives, bool registerProducts);
    DeployResult DeployPackage(const std::string& archive, bool registerProducts);
    // The package pipeline.
    DeployResult DeployPackage(Package& package, bool registerProducts, bool runPostflights,
                               float points);
    bool ShouldInstallPackage(Package& package);
    // Logs the refusal of an older release for a caller other than root.
    void refuseOlderRelease(const std::string& id, const std::string& version,
                            const std::string& installed) const;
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
    float GetProgress() const { return _progress; }
    void SetProgress(float progress) { _progress = progress; }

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
        _serviceProducts = products;
    }
    const std::vector<ZTL::ProductData>& GetServiceProducts() const { return _serviceProducts; }
    ZTL::ProductData& GetSuiteData() { return _suiteData; }
    ZTL::TesselClient& GetClient() { return _client; }
    // The message of a failed service request with the client's cause on a line of its own
    // (a full disk, the service gone, ...), for the installer to show.
    std::string WithServiceCause(const std::string& message) const;
    ZTL::SessionInfo& GetSessionInfo() { return _sessionInfo; }
    DeployRollback& GetRollback() { return *_rollback; }
    HostAppCheck& GetHostAppCheck() { return *_hostAppCheck; }
    DeployHistory& GetHistory() { return *_history; }
    std::vector<LegacyInstallRecord>& GetLegacyInstallRecords() { return _legacyInstallRecords; }
    const std::vector<std::string>& GetInstalledIds() const { return _installedIds; }
    void SetFreshServiceInstall(bool fresh) { _freshServiceInstall = fresh; }
    bool GetFreshServiceInstall() const { return _freshServiceInstall; }
    bool IsVerbose() const { return _verbose; }
    bool IsInstallingViaApp() const { return _installingViaApp; }
    bool GetSkipVeltroAppGui() const { return _skipVeltroAppGui; }

    // Installing a package of these identifiers also records its manifest in the history.
    static bool IsHistoryManifestProduct(const std::string& identifier);

  private:
    // After a package's payloads went in (and it was registered when `wasRegistered`): its
    // history manifest, installation receipt and record, each noted for the rollback.
    void recordInstallation(const PackageManifest& manifest, const ZTL::ProductData& registered,
                            bool wasRegistered);
    // The uninstall script segment of an installed package that asks for one, or has an
    // application or plug-in payload: service-based, or standalone without the service.
    void writeUninstallScript(Package& package, const std::vector<std::string>& files);
    // Reads the suite record into _suiteData: the folder's suite file unless profile packages
    // ask for one made from the products, else one made from the first product package that
    // names its suite. True when a suite record was read.
    bool readSuiteRecord(const std::string& suiteFile, bool hasProfilePackages,
                         const std::vector<std::string>& productPackages);
    // Before the packages of a folder: reads the installed records for the rollback when
    // products are registered, and registers the suite (a failure lands in `result`). False
    // when the run must stop with `result`.
    bool registerWithService(bool registerProducts, bool suiteKnown, DeployResult& result);
    // The preflight, main and postflight packages and the acknowledgements of a folder, in that
    // order, each group only after the earlier ones succeeded; `result` is the registration's.
    DeployResult deployPackageGroups(const std::vector<std::string>& preflightPackages,
                                     const std::vector<std::string>& mainPackages,
                                     const std::vector<std::string>& postflightPackages,
                                     const std::string& acknowledgementsFile, bool registerProducts,
                                     DeployResult result);
    // Keeps a record the service took for the rollback, with the one it replaced: the first
    // installed record of the identifier in the same dot-5 version range.
    void stashRegistration(const ZTL::ProductData& record);
    // Records the failure, reports it and rolls the run back.
    void failRun(const ZTDeploymentException& exception);

    mutable std::mutex _errorMutex;
    std::vector<DeployError> _deployErrors;
    ZTL::ProductData _suiteData;
    std::unique_ptr<DeployRollback> _rollback;
    std::shared_ptr<const AppBundleLocator> _hostLocator;
    std::unique_ptr<HostAppCheck> _hostAppCheck;
    std::unique_ptr<DeployHistory> _history;
    std::unique_ptr<UninstallScriptMaker> _uninstallScriptMaker;
    bool _callService;
    bool _installingViaApp = false;
    std::string _hostedSxVersion;
    bool _verbose;
    bool _legacyUninstall;
    mutable std::mutex _cancelMutex;
    bool _cancelled = false;
    bool _errorFlag = false;
    std::vector<std::string> _installedIds;
    std::vector<Package> _deployedPackages;
    ZTL::SessionInfo _sessionInfo;
    ZTL::TesselClient _client;
    std::vector<ZTL::ProductData> _serviceProducts;
    bool _freshServiceInstall = false;
    // Receipts (identifier, version) of the versions this run's installs replaced; removed when
    // the run ends without a rollback.
    std::vector<std::pair<std::string, std::string>> _replacedReceipts;
    bool _skipVeltroAppGui = false;
    bool _refuseOlderReleases = false;
    std::vector<std::string> _skipList;
    std::map<std::string, std::string> _packagePaths;
    uint64_t _totalArchiveBytes = 0;
    std::vector<LegacyInstallRecord> _legacyInstallRecords;
    ProgressListenerInterface* _progressListener;
    float _progress = 0;
};

}  // namespace ZT
