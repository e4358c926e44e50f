#include "deploy/Deploy.h"

#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include <log4cpp/Category.hh>

#include "deploy/DeployHistory.h"
#include "deploy/DeployRollback.h"
#include "deploy/HostAppCheck.h"
#include "deploy/LegacyUninstallRegistration.h"
#include "deploy/PackageNames.h"
#include "deploy/UninstallScriptMaker.h"
#include "foundation/Log4Cpp.h"
#include "foundation/StringUtils.h"
#include "model/DateTime.h"
#include "model/FileUtils.h"
#include "model/ProgressListenerInterface.h"
#include "model/Version.h"
#include "platform/launchd/ServiceLaunchControl.h"

namespace ZT {

namespace {

constexpr const char* kServiceIdentifier = "com.tarnby.service";
constexpr const char* kSorrelPackage = "com.tarnby.sorrel";
// Packages the installer application brings along itself.
const char* const kPackagesToExcludeFromZtaInstalls[] = {"com.tarnby.service", "com.tarnby.app"};

log4cpp::Category& log() {
    return log4cpp::Category::getInstance(ZTL::kLogCategory_ztdeploy_detail);
}

std::string number(float value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

uint64_t fileSize(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)
               ? static_cast<uint64_t>(status.st_size)
               : 0;
}

// The extraction folder the engine made for one package, deleted however the pipeline ends.
class TemporaryFolder {
  public:
    TemporaryFolder() = default;
    ~TemporaryFolder() {
        if (!_path.empty()) {
            log().info("Cleaning up temp files at " + _path);
            const int result = ZTL::FileUtils::DeleteNoFollow(_path);
            if (result != 0) {
                log().error("attempt to remove temp files returned " + std::to_string(result));
            }
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    void own(const std::string& path) { _path = path; }

  private:
    std::string _path;
};

}  // namespace

Deploy::Deploy(bool verbose, bool callService, bool legacyUninstall,
               ProgressListenerInterface* listener,
               std::shared_ptr<const AppBundleLocator> hostLocator)
    : rollback_(std::make_unique<DeployRollback>(verbose)),
      hostLocator_(std::move(hostLocator)),
      hostAppCheck_(std::make_unique<HostAppCheck>(false, hostLocator_)),
      history_(std::make_unique<DeployHistory>(DeployHistory::GetDefaultLocation())),
      uninstallScriptMaker_(std::make_unique<UninstallScriptMaker>()),
      callService_(callService),
      verbose_(verbose),
      legacyUninstall_(legacyUninstall),
      progressListener_(listener) {
    if (progressListener_ != nullptr) {
        progress_ = 1.0f;
        ReportProgress("Preparing to install...", 0);
    }
    log().debug("ZT::Deploy::LoadValidationInfo");
}

Deploy::Deploy(const Options& options, ProgressListenerInterface* listener,
               std::shared_ptr<const AppBundleLocator> hostLocator)
    : Deploy(options.verbose, options.callService, options.legacyUninstall, listener,
             std::move(hostLocator)) {}

Deploy::~Deploy() = default;

void Deploy::BeginRun() {
    // The earlier run is over: its originals are no longer needed, and it must not be undone by
    // a failure of this one.
    rollback_->CleanUpStash();
    rollback_ = std::make_unique<DeployRollback>(verbose_);
    {
        std::lock_guard<std::mutex> lock(cancelMutex_);
        cancelled_ = false;
    }
    ClearDeployErrors();
    installedIds_.clear();
    deployedPackages_.clear();
    serviceProducts_.clear();
    packagePaths_.clear();
    totalArchiveBytes_ = 0;
    legacyInstallRecords_.clear();
    suiteData_ = ZTL::ProductData();
    freshServiceInstall_ = false;
    history_ = std::make_unique<DeployHistory>(DeployHistory::GetDefaultLocation());
    hostAppCheck_ = std::make_unique<HostAppCheck>(false, hostLocator_);
    progress_ = 0;
}

void Deploy::EndRun() {
    rollback_->EndJournal();
}

void Deploy::SetVerbose(bool verbose) {
    verbose_ = verbose;
    rollback_->SetVerbose(verbose);
}

bool Deploy::IsHistoryManifestProduct(const std::string& identifier) {
    return identifier == kServiceIdentifier || identifier == "com.tarnby.application-manager" ||
           identifier == "net.veltro.app-manager";
}

// ---- Progress ----

float Deploy::GetTotalProgressPointsForPackage(const std::string& archive) const {
    const uint64_t size = fileSize(archive);
    if (totalArchiveBytes_ == 0 || size == 0) {
        return 0;
    }
    return static_cast<float>(static_cast<double>(size) / static_cast<double>(totalArchiveBytes_) *
                              kFolderProgressPoints);
}

void Deploy::IncrementProgress(float points) {
    progress_ = std::min(kMaxIncrementalProgress, progress_ + points);
}

void Deploy::ReportProgress(const char* text, int error) {
    if (progressListener_ != nullptr) {
        progressListener_->UpdateProgress(static_cast<int>(progress_), text, error);
    }
    const bool hasText = text != nullptr && *text != '\0';
    if (hasText && error != 0) {
        log().error(std::string(text) + " - error: " + std::to_string(error));
    } else if (hasText) {
        log().info(text);
    } else if (error != 0) {
        log().error(std::to_string(error));
    }
}

// ---- Cancel, errors, rollback ----

void Deploy::Cancel() {
    log().debug("ZT::Deploy::Cancel");
    std::lock_guard<std::mutex> lock(cancelMutex_);
    cancelled_ = true;
}

bool Deploy::IsCancelled() const {
    std::lock_guard<std::mutex> lock(cancelMutex_);
    return cancelled_;
}

void Deploy::AddDeployError(const ZTDeploymentException& exception) {
    AddDeployError(DeployError(exception));
}

void Deploy::AddDeployError(const DeployError& error) {
    std::lock_guard<std::mutex> lock(errorMutex_);
    deployErrors_.push_back(error);
}

void Deploy::ClearDeployErrors() {
    std::lock_guard<std::mutex> lock(errorMutex_);
    deployErrors_.clear();
}

size_t Deploy::GetDeployementErrors(std::vector<DeployError>& errors) const {
    std::lock_guard<std::mutex> lock(errorMutex_);
    errors = deployErrors_;
    return errors.size();
}

void Deploy::Rollback() {
    log().warn("Rolling back installation");
    rollback_->Rollback();
    if (callService_) {
        rollback_->RollbackTesselData(client_, sessionInfo_);
    }
    if (freshServiceInstall_) {
        log().info("stopping Tarnby Service...");
        std::string output;
        const int status = ServiceLaunchControl::Get()->Stop(ServiceLaunchControl::kServiceLabel, output);
        if (status == 0) {
            log().info("Tarnby Service stopped.");
        } else {
            log().warn("attempt to stop Tarnby Service returned " + std::to_string(status));
        }
    }
}

void Deploy::failRun(const ZTDeploymentException& exception) {
    log().crit(exception.what());
    AddDeployError(exception);
    Rollback();
}

// ---- Packages ----

DeployResult Deploy::DeployPackages(const std::vector<std::string>& archives,
                                    bool registerProducts) {
    log().info("DeployPackages: path-count: " + std::to_string(archives.size()) +
               " register: " + (registerProducts ? "Yes" : "No"));
    DeployResult result;
    if (archives.empty()) {
        log().info("No packages to deploy. no-op");
        return result;
    }
    ReportProgress("Installing packages...", 0);
    bool failed = false;
    for (size_t i = 0; i < archives.size(); ++i) {
        log().info("==============================");
        log().info(" Installing package [" + std::to_string(i + 1) + "/" +
                   std::to_string(archives.size()) + "]");
        log().info("==============================");
        result = DeployPackage(archives[i], registerProducts);
        if (IsErrorResult(result.result)) {
            log().crit("Error deploying package: '" + archives[i] +
                       "' err:" + std::to_string(result.result));
            failed = true;
            break;
        }
    }
    if (!failed && !IsCancelled()) {
        ReportProgress("Verifying installation...", 0);
        try {
            EnsureDependencies();
        } catch (const ZTDeploymentException& missing) {
            // A package whose dependency nothing installed is a failed run, undone like one.
            failRun(missing);
            result = {kResult_failed, missing.code, missing.what()};
            failed = true;
        }
    }
    if (IsCancelled()) {
        ReportProgress("Cancelling install...", 0);
    } else if (failed) {
        ReportProgress("An error has occured", 0);
    }
    return result;
}

DeployResult Deploy::DeployPackage(const std::string& archive, bool registerProducts) {
    log().info("DeployPackage: '" + archive + "' register: " + (registerProducts ? "Yes" : "No"));
    Package package(archive);
    if (!package.ZipExists() && !package.ExtractedDirExists()) {
        throw std::runtime_error("File not found at path " + archive);
    }
    deployedPackages_.push_back(package);
    const float points = GetTotalProgressPointsForPackage(archive);
    const DeployResult result =
        DeployPackage(deployedPackages_.back(), registerProducts, true, points);
    if (result.result != kResult_installed) {
        deployedPackages_.pop_back();
    }
    return result;
}

DeployResult Deploy::DeployPackage(Package& package, bool registerProducts, bool runPostflights,
                                   float points) {
    log().info("DeployPackage: '" + package.GetPackageName() + "' points: " + number(points));
    if (IsCancelled()) {
        log().warn("Installation cancelled; rolling back");
        throw ZTDeploymentCancelledException();
    }
    DeployResult result = ValidatePackage(package);
    const PackageManifest& manifest = package.GetManifest();
    const std::string name = manifest.HasProductData("display_name")
                                 ? manifest.GetProductDataValue("display_name")
                                 : package.GetPackageName();
    std::string text = "Installing " + name;
    if (manifest.GetShowTimeWarning()) {
        text += ", this may take a while";
    }
    if (points > 1) {
        IncrementProgress(kPackageStartPoints);
        points -= kPackageStartPoints;
        ReportProgress(text.c_str(), 0);
    }
    if (IsErrorResult(result.result)) {
        log().error("Package validation of " + package.GetPackageName() + " failed with error " +
                    std::to_string(result.result));
        throw ZTDeploymentPackageException::GeneralValidationError(package.GetPackageName());
    }
    if (errorFlag_) {
        log().fatal("creating a fatal error for testing purposes.");
        throw ZTDeploymentPackageException::GeneralValidationError(package.GetPackageName());
    }
    if (!ShouldInstallPackage(package)) {
        log().info("Skipping package " + manifest.GetProductId() + " (v. " +
                   manifest.GetProductVersion() + ")");
        if (points > 0) {
            IncrementProgress(points);
            ReportProgress("Installing packages...", 0);
        }
        return DeployResult();
    }
    text += "...";
    rollback_->NotePackage(manifest.GetProductId(), manifest.GetProductVersion());
    if (verbose_) {
        std::cout << text << std::endl;
    }
    ReportProgress(text.c_str(), 0);

    TemporaryFolder extraction;
    if (!package.ExtractedDirExists()) {
        const std::string folder =
            ZTL::FileUtils::GetUniqueTempPath("tmp", ZTL::FileUtils::GetTempDirectory());
        extraction.own(folder);
        if (folder.empty() || !package.ExtractZipToDir(folder)) {
            log().error("Failed to extract package " + package.GetPackageName());
            throw ZTDeploymentPackageException::PackageExtractionError(package.GetPackageName());
        }
    }

    std::vector<std::string> files;
    result = DeployPackagePayloads(package, false, files, runPostflights, points, text);
    const std::string& productId = manifest.GetProductId();
    if (result.result == kResult_installed) {
        log().info("DeployPackagePayloads: success for '" + productId + "'");
        ZTL::ProductData registered;
        bool wasRegistered = false;
        if (callService_ && manifest.GetRegister() && registerProducts &&
            manifest.HasProductData("identifier")) {
            const int status = RegisterInstalledPackage(package, files, &registered);
            wasRegistered = !IsErrorResult(status);
            if (IsErrorResult(status)) {
                result = {kResult_failed, kDeployCode_ProductRegistrationFailed,
                          "Attempt to register " + productId + " failed with error " +
                              std::to_string(status)};
                log().error(result.message);
            }
        }
        if (!IsErrorResult(result.result)) {
            std::string path;
            if (IsHistoryManifestProduct(productId)) {
                if (history_->SaveManifest(manifest, path)) {
                    rollback_->AddInstalledItem(productId, "manifest", path);
                } else {
                    log().warn("failed to create history manifest file at " + path);
                }
            }
            if (DeployHistory::SaveInstallationReceipt(manifest, path)) {
                rollback_->AddInstalledItem(productId, "manifest", path);
            } else {
                log().warn("failed to create installation receipt" + path);
            }
            if (wasRegistered) {
                if (DeployHistory::SaveInstallationRecord(manifest, registered, path)) {
                    rollback_->AddInstalledItem(productId, "manifest", path);
                } else {
                    log().warn("failed to create installation record " + path);
                }
            }
            if (!IsHistoryManifestProduct(productId) &&
                (manifest.GetUninstall() ||
                 manifest.HasPayloadOfType(PayloadEntry::kPayloadType_app) ||
                 manifest.HasPayloadOfType(PayloadEntry::kPayloadType_plugin))) {
                bool written;
                if (callService_) {
                    log().info("Writing service-based uninstall script for " + productId);
                    written = uninstallScriptMaker_->MakeZtuninstallScript(package, suiteData_);
                } else {
                    log().info("Writing standalone uninstall script for " + productId);
                    written =
                        uninstallScriptMaker_->MakeUninstallScript(files, package, suiteData_, "");
                }
                if (!written) {
                    log().warn("failed to create uninstall script segment for " + productId);
                }
            } else {
                log().info("Skipping uninstall script creation for " + productId);
            }
        }
    }
    if (!IsErrorResult(result.result)) {
        installedIds_.push_back(productId);
        if (legacyUninstall_) {
            const int status = RegisterLegacyUninstall();
            if (status != 0) {
                log().warn("legacy uninstall registration returned " + std::to_string(status));
            }
        }
    } else {
        log().error("Installation cannot complete, rolling back; error value is " +
                    std::to_string(result.result));
        Rollback();
    }
    return result;
}

bool Deploy::ShouldInstallPackage(Package& package) {
    const PackageManifest& manifest = package.GetManifest();
    const std::string packageName = package.GetPackageName();
    const std::string& id = manifest.GetProductId();
    const std::string& version = manifest.GetProductVersion();
    if (!skipList_.empty() &&
        (std::find(skipList_.begin(), skipList_.end(), packageName) != skipList_.end() ||
         std::find(skipList_.begin(), skipList_.end(), id) != skipList_.end())) {
        return false;
    }
    const std::string name = manifest.GetProductDataValue("display_name");
    const std::string stamp = manifest.GetProductDataValue("buildstamp");

    bool byHistory = !manifest.GetRegister();
    if (installingViaApp_) {
        const std::string lower = LowerAscii(packageName);
        for (const char* excluded : kPackagesToExcludeFromZtaInstalls) {
            if (lower.find(excluded) != std::string::npos) {
                return false;
            }
        }
        if (PackageStem(packageName) == kSorrelPackage) {
            if (!hostedSxVersion_.empty() && Version(hostedSxVersion_) == Version(version)) {
                return false;
            }
            byHistory = true;
        }
    }
    if (byHistory || !TesselIsAvailable()) {
        const std::vector<std::string> installed = history_->GetInstalledProductIds();
        if (std::find(installed.begin(), installed.end(), id) != installed.end()) {
            for (const std::string& key : history_->GetInstalledManifestKeys()) {
                if (DeployHistory::GetProductIdFromManifestKey(key) == id &&
                    Version(version) < Version(DeployHistory::GetVersionFromManifestKey(key))) {
                    return false;
                }
            }
        }
        return true;
    }
    bool found = false;
    for (const ZTL::ProductData& product : serviceProducts_) {
        if (product.GetValue("identifier") != id) {
            continue;
        }
        found = true;
        const std::string installed = product.GetValue("version");
        if (Version(version) < Version(installed)) {
            log().debug("Skipping install of " + name + " v. " + version +
                        "; newer version installed.");
            return false;
        }
        if (Version(version) == Version(installed)) {
            if (!product.HasValue("buildstamp")) {
                log().debug("Overwriting " + name + " v. " + version +
                            "; already installed version has no buildstamp.");
            } else if (product.GetValue("buildstamp") == stamp) {
                log().debug("Overwriting " + name + " v. " + version +
                            " with identical build installed.");
            }
        }
        log().debug("Upgrading " + name + " v. " + installed + " to v. " + version + " build " +
                    stamp);
    }
    if (!found) {
        log().debug("No existing installation of " + name + " found in Tarnby Service database.");
    }
    return true;
}

DeployResult Deploy::ValidatePackage(Package& package) {
    log().info("ValidatePackage: '" + package.GetPackageName() + "'");
    if (!package.Validate(false)) {
        const std::string message = "package.Validate() failed for " + package.GetPackageName();
        log().error(message);
        return {kResult_failed, kDeployCode_PackageValidateFailed, message};
    }
    return DeployResult();
}

void Deploy::EnsureDependencies() {
    log().info("Checking product dependencies");
    ReportProgress("Checking product dependencies...", 0);
    const std::vector<std::string> historyIds = history_->GetInstalledProductIds();
    for (const Package& package : deployedPackages_) {
        for (const PayloadEntry& payload : package.GetManifest().GetPayloadEntries()) {
            if (!payload.SupportsCurrentOS()) {
                continue;
            }
            for (const PayloadEntry::SDependency& dependency : payload.GetDependencies()) {
                const std::string& product = dependency.m_product;
                if (std::find(installedIds_.begin(), installedIds_.end(), product) ==
                        installedIds_.end() &&
                    std::find(historyIds.begin(), historyIds.end(), product) == historyIds.end()) {
                    log().error("product " +
                                package.GetManifest().GetProductDataValue("display_name") +
                                " requires package " + product + ", not found or installed.");
                    throw ZTDeploymentPackageException::DependencyMissing(package.GetPackageName(),
                                                                          product);
                }
            }
        }
    }
}

bool Deploy::GetPackagePathByIdentifier(const std::string& identifier, std::string& path) const {
    const auto found = packagePaths_.find(identifier);
    path = found == packagePaths_.end() ? std::string() : found->second;
    return !path.empty();
}

void Deploy::SetPackagePaths(const std::map<std::string, std::string>& paths, uint64_t totalBytes) {
    packagePaths_ = paths;
    totalArchiveBytes_ = totalBytes;
}

// ---- Service ----

bool Deploy::TesselIsAvailable() {
    if (!callService_) {
        return false;
    }
    const int32_t result = ZTL::ProductAPI::Handshake(sessionInfo_);
    if (result != 0) {
        log().warn("Is Tarnby Service Available? -- Handshake failed with result " +
                   std::to_string(result));
        return false;
    }
    return true;
}

void Deploy::SetProductDataFromManifest(ZTL::ProductData& record, const PackageManifest& manifest) {
    log().debug("ZT::Deploy::SetProductDataFromManifest");
    log().debug("product ID: " + manifest.GetProductId());
    if (!manifest.HasProductData("identifier")) {
        throw std::logic_error("product identifier not set in manifest.");
    }
    if (!manifest.HasProductData("version")) {
        throw std::logic_error("product version not set in manifest.");
    }
    if (!manifest.HasProductData("product_type")) {
        throw std::logic_error("product type not set in manifest.");
    }
    for (const char* key : {"identifier", "version", "product_type"}) {
        record.SetValue(key, manifest.GetProductDataValue(key));
    }
    for (const char* key :
         {"display_name", "product_url", "suite_identifier", "suite_version", "suite_display_name",
          "legacy_product_id", "buildstamp", "category_name", "product_visibility"}) {
        if (manifest.HasProductData(key)) {
            record.SetValue(key, manifest.GetProductDataValue(key));
        }
    }
    const std::string minimum = manifest.GetProductDataValue("minimum_suite_version");
    if (!minimum.empty()) {
        record.SetValue("minimum_suite_version", minimum);
    } else if (manifest.HasProductData("suite_version")) {
        record.SetValue("minimum_suite_version", manifest.GetProductDataValue("suite_version"));
    }
    std::vector<std::string> supported;
    std::vector<std::string> installed;
    for (const PayloadEntry& payload : manifest.GetPayloadEntries()) {
        if (!payload.SupportsCurrentOS()) {
            continue;
        }
        for (const std::string& host : payload.GetHosts()) {
            if (std::find(supported.begin(), supported.end(), host) == supported.end()) {
                supported.push_back(host);
            }
        }
        if (hostAppCheck_->FindHosts(false)) {
            for (const std::string& host : payload.GetHosts()) {
                if (hostAppCheck_->HostIsInstalled(host) &&
                    std::find(installed.begin(), installed.end(), host) == installed.end()) {
                    installed.push_back(host);
                }
            }
        }
    }
    auto join = [](const std::vector<std::string>& items) {
        std::string text;
        for (const std::string& item : items) {
            text += (text.empty() ? "" : ",") + item;
        }
        return text;
    };
    if (!supported.empty()) {
        record.SetValue("supported_hosts", join(supported));
        if (!installed.empty()) {
            record.SetValue("installed_hosts", join(installed));
        }
    }
}

void Deploy::stashRegistration(const ZTL::ProductData& record) {
    const std::string identifier = record.GetValue("identifier");
    const std::string version = record.GetValue("version");
    ZTL::ProductData prior;
    for (const ZTL::ProductData& product : serviceProducts_) {
        if (product.GetValue("identifier") == identifier &&
            Version(product.GetValue("version")).IsInSameDot5Range(Version(version))) {
            prior = product;
            break;
        }
    }
    rollback_->RegisterTesselData(identifier + "_v" + version, record, prior);
}

int Deploy::RegisterInstalledPackage(Package& package, const std::vector<std::string>& files,
                                     ZTL::ProductData* registered) {
    log().info("Registering package " + package.GetPackageName());
    if (!TesselIsAvailable()) {
        log().error("Tarnby Service not available");
        return -2;
    }
    ZTL::ProductData record;
    record.SetValue("install_state", "1");
    record.SetValue("installed_datetime", ZTL::DateTime::CurrentTimeString(ZTL::kFormatISO8601));
    SetProductDataFromManifest(record, package.GetManifest());
    record.AddInstalledFilePaths(files);
    const int32_t status = client_.AddOrUpdateProduct(record);
    if (IsErrorResult(status)) {
        log().error("RegisterInstalledProduct request returned " + std::to_string(status));
        return status;
    }
    stashRegistration(record);
    if (registered != nullptr) {
        *registered = record;
    }
    return status;
}

std::vector<std::string> Deploy::LegacyUninstallArguments(const LegacyInstallRecord& record) {
    static const std::string kHostKeyToken = "${HostAppVKey}";
    static const std::string kHostNameToken = "${HostAppVName}";
    static const std::string kFilesToken = "${Files-to-uninstall}";
    std::vector<std::string> arguments;
    for (std::string argument : record.toolArguments) {
        size_t at;
        if ((at = argument.find(kHostKeyToken)) != std::string::npos) {
            arguments.push_back(argument.replace(at, kHostKeyToken.size(), record.hostVersionKey));
        } else if ((at = argument.find(kHostNameToken)) != std::string::npos) {
            arguments.push_back(argument.replace(at, kHostNameToken.size(), record.hostName));
        } else if (argument == kFilesToken) {
            arguments.insert(arguments.end(), record.files.begin(), record.files.end());
        } else {
            arguments.push_back(argument);
        }
    }
    return arguments;
}

int Deploy::RegisterLegacyUninstall() {
    int status = 0;
    for (const LegacyInstallRecord& record : legacyInstallRecords_) {
        status = LegacyUninstallRegistration::Register(LegacyUninstallArguments(record));
    }
    legacyInstallRecords_.clear();
    return status;
}

void Deploy::DownloadContent(const std::string&, const std::string&, const std::string&, long,
                             long long) {
    log().debug("ZT::Deploy::DownloadContent");
    throw std::runtime_error("this helper does not download content");
}

}  // namespace ZT
