/*
 * Runs the installation of a set of package archives and undoes it when a package fails. BeginRun
 * resets the state of the earlier run, DeployPackages takes the archives in order, and EndRun
 * makes the outcome final by dropping the rollback data. Each archive is validated, compared with
 * what is already installed, extracted if need be, put down, registered with the service where
 * that applies, and recorded in receipts and uninstall scripts. The steps share one
 * DeployRollback, which is told of each saved item and registration, and the lists of installed
 * ids and deployed packages that the closing dependency check reads. Trouble travels either as a
 * DeployResult with an error value or as an exception, and the two are undone in different places.
 */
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

// Formats a float without trailing zeros, for log lines: std::to_string gives "12.500000", which
// becomes "12.5", and "100.000000" is cut to "100." and then loses the point. The point stops the
// search for a last non-zero character, so the zeros of "100" itself are kept.
std::string number(float value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

// Gives 0 for a path that cannot be read and also for anything that is not a regular file, so a
// package that exists only as an extracted folder counts as having no size and gets no progress
// points.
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
    // Takes charge of the path without creating anything. An object that was never given a path,
    // or was given an empty one, deletes nothing.
    void own(const std::string& path) { _path = path; }

  private:
    std::string _path;
};

}  // namespace

// The listener is a plain pointer that is not deleted here, so it must outlive this object; null
// means no progress reports. The locator parameter is moved into _hostLocator, and HostAppCheck is
// then built from the member, not from the emptied parameter. Members are initialised in the order
// of their declaration, so _hostLocator has to stay declared before _hostAppCheck.
Deploy::Deploy(bool verbose, bool callService, bool legacyUninstall,
               ProgressListenerInterface* listener,
               std::shared_ptr<const AppBundleLocator> hostLocator)
    : _rollback(std::make_unique<DeployRollback>(verbose)),
      _hostLocator(std::move(hostLocator)),
      _hostAppCheck(std::make_unique<HostAppCheck>(false, _hostLocator)),
      _history(std::make_unique<DeployHistory>(DeployHistory::GetDefaultLocation())),
      _uninstallScriptMaker(std::make_unique<UninstallScriptMaker>()),
      _callService(callService),
      _verbose(verbose),
      _legacyUninstall(legacyUninstall),
      _progressListener(listener) {
    if (_progressListener != nullptr) {
        // Set before the report so that the listener's first value is 1 and not 0.
        _progress = 1.0f;
        ReportProgress("Preparing to install...", 0);
    }
    log().debug("ZT::Deploy::LoadValidationInfo");
}

Deploy::Deploy(const Options& options, ProgressListenerInterface* listener,
               std::shared_ptr<const AppBundleLocator> hostLocator)
    : Deploy(options.verbose, options.callService, options.legacyUninstall, listener,
             std::move(hostLocator)) {}

// Defined here because a unique_ptr needs the complete type to delete what it holds, and the
// headers of the owned classes are included above.
Deploy::~Deploy() = default;

// Has to come before SetPackagePaths and before _serviceProducts is filled, because it empties the
// paths, the byte total and the service's product list. Calling it later would leave
// ShouldInstallPackage with no registered versions to compare and every package with zero progress
// points.
void Deploy::BeginRun() {
    // The earlier run is over: its originals are no longer needed, and it must not be undone by
    // a failure of this one.
    _rollback->CleanUpStash();
    // A new object rather than a cleared one: what the earlier run noted for undoing goes away
    // with the old object. The current verbose setting has to be handed over again.
    _rollback = std::make_unique<DeployRollback>(_verbose);
    {
        // The flag is guarded because Cancel may be called from another thread than the one that
        // installs. A cancel that arrives before this point is forgotten, as it belongs to the
        // earlier run.
        std::lock_guard<std::mutex> lock(_cancelMutex);
        _cancelled = false;
    }
    ClearDeployErrors();
    _installedIds.clear();
    _deployedPackages.clear();
    _serviceProducts.clear();
    _packagePaths.clear();
    _totalArchiveBytes = 0;
    _legacyInstallRecords.clear();
    _suiteData = ZTL::ProductData();
    _freshServiceInstall = false;
    _replacedReceipts.clear();
    // History and host check are built afresh, so that this run does not work with what the
    // earlier objects may have read before its packages were put down.
    _history = std::make_unique<DeployHistory>(DeployHistory::GetDefaultLocation());
    _hostAppCheck = std::make_unique<HostAppCheck>(false, _hostLocator);
    _progress = 0;
}

// Call this only once the run is known to be good. After the journal is ended and the stash is
// cleaned up, the replaced originals are no longer there to be put back.
void Deploy::EndRun() {
    _rollback->EndJournal();
    _rollback->CleanUpStash();
    // The receipts of replaced versions are deleted this late because a rollback brings those
    // versions back, and they then need their receipts. A receipt that cannot be removed is only
    // logged, since the installation itself has succeeded.
    for (const auto& receipt : _replacedReceipts) {
        if (!DeployHistory::RemoveInstallationReceipt(receipt.first, receipt.second)) {
            log().warn("could not remove the receipt of " + receipt.first + " " + receipt.second);
        }
    }
    _replacedReceipts.clear();
}

// The rollback object keeps its own copy of the setting, so both have to change together.
void Deploy::SetVerbose(bool verbose) {
    _verbose = verbose;
    _rollback->SetVerbose(verbose);
}

// The products named here get a manifest in the deploy history from recordInstallation and are
// passed over by writeUninstallScript. Adding an identifier therefore changes both.
bool Deploy::IsHistoryManifestProduct(const std::string& identifier) {
    return identifier == kServiceIdentifier || identifier == "com.tarnby.application-manager" ||
           identifier == "net.veltro.app-manager";
}

// ---- Progress ----

float Deploy::GetTotalProgressPointsForPackage(const std::string& archive) const {
    // The package's share of kFolderProgressPoints by archive size: an archive of 30 MB in a run
    // of 120 MB gets a quarter of them. An unset total gives 0 and avoids a division by zero. The
    // division is done in double so that large byte counts keep their precision.
    const uint64_t size = fileSize(archive);
    if (_totalArchiveBytes == 0 || size == 0) {
        return 0;
    }
    return static_cast<float>(static_cast<double>(size) / static_cast<double>(_totalArchiveBytes) *
                              kFolderProgressPoints);
}

void Deploy::IncrementProgress(float points) {
    // The cap keeps the sum of package shares and rounding from passing kMaxIncrementalProgress,
    // whatever is added. With a cap of 90, for example, 88 plus 5 would give 90.
    _progress = std::min(kMaxIncrementalProgress, _progress + points);
}

// The listener is called even without text or error, which serves to pass on the bare progress
// value. It receives a whole number cut down, not rounded, so 41.8 arrives as 41. The log gets a
// line only when there is a text or an error.
void Deploy::ReportProgress(const char* text, int error) {
    if (_progressListener != nullptr) {
        _progressListener->UpdateProgress(static_cast<int>(_progress), text, error);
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
    // Only sets a flag and returns at once. DeployPackage tests it before it touches a package and
    // throws ZTDeploymentCancelledException; DeployPackages tests it again after its loop, to
    // leave out the dependency check.
    log().debug("ZT::Deploy::Cancel");
    std::lock_guard<std::mutex> lock(_cancelMutex);
    _cancelled = true;
}

bool Deploy::IsCancelled() const {
    std::lock_guard<std::mutex> lock(_cancelMutex);
    return _cancelled;
}

void Deploy::AddDeployError(const ZTDeploymentException& exception) {
    AddDeployError(DeployError(exception));
}

// Errors are added under their own mutex, apart from the cancel flag, so that another thread can
// read the list while the run goes on. The other overload ends here too.
void Deploy::AddDeployError(const DeployError& error) {
    std::lock_guard<std::mutex> lock(_errorMutex);
    _deployErrors.push_back(error);
}

void Deploy::ClearDeployErrors() {
    std::lock_guard<std::mutex> lock(_errorMutex);
    _deployErrors.clear();
}

// Hands out a copy, replacing whatever the caller's vector held. The list may then grow or be
// cleared without disturbing the caller.
size_t Deploy::GetDeployementErrors(std::vector<DeployError>& errors) const {
    std::lock_guard<std::mutex> lock(_errorMutex);
    errors = _deployErrors;
    return errors.size();
}

// Undoes the files first, then the registrations in the service, and stops the service last. The
// order matters: the service has to be running while its product records are put back, and it is
// stopped only if this run installed it fresh.
void Deploy::Rollback() {
    log().warn("Rolling back installation");
    // The replaced versions are back: so are their receipts.
    _replacedReceipts.clear();
    _rollback->Rollback();
    if (_callService) {
        // Uses the session data that the last handshake in TesselIsAvailable was given. Without
        // the service nothing was registered, so there is nothing to take back.
        _rollback->RollbackTesselData(_client, _sessionInfo);
    }
    if (_freshServiceInstall) {
        log().info("stopping Tarnby Service...");
        std::string output;
        const int status =
            ServiceLaunchControl::Get()->Stop(ServiceLaunchControl::kServiceLabel, output);
        if (status == 0) {
            log().info("Tarnby Service stopped.");
        } else {
            log().warn("attempt to stop Tarnby Service returned " + std::to_string(status));
        }
    }
}

// For a failure that arrives as an exception: the error is logged and stored before the undoing
// starts, so the cause is on record ahead of any messages from the rollback. A package that ends
// with an error result is rolled back inside DeployPackage instead and does not come through here.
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
    // The check waits until all packages are down, so their order does not matter: with the
    // archives A and B, A may depend on B. After a cancel it is left out, because packages not yet
    // reached would show up as missing.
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

// Resolves the path and keeps the list that EnsureDependencies walks. A path with neither an
// archive nor an extracted folder throws before anything is changed.
DeployResult Deploy::DeployPackage(const std::string& archive, bool registerProducts) {
    log().info("DeployPackage: '" + archive + "' register: " + (registerProducts ? "Yes" : "No"));
    Package package(archive);
    if (!package.ZipExists() && !package.ExtractedDirExists()) {
        throw std::runtime_error("File not found at path " + archive);
    }
    _deployedPackages.push_back(package);
    const float points = GetTotalProgressPointsForPackage(archive);
    // Works on the element in the vector, not on the local copy, so that what the pipeline loads
    // into the Package is there for the dependency check. The pipeline holds references into this
    // element, so nothing may be added to _deployedPackages while it runs.
    const DeployResult result =
        DeployPackage(_deployedPackages.back(), registerProducts, true, points);
    // A package that was passed over or failed leaves the list again, so its dependencies are not
    // demanded.
    if (result.result != kResult_installed) {
        _deployedPackages.pop_back();
    }
    return result;
}

// Leaves up to three traces: a history manifest for the few products of IsHistoryManifestProduct,
// a receipt for each product, and an installation record if the service accepted it. Each file
// that was saved is noted with the rollback, so a later failure removes it. A trace that cannot be
// saved is only logged and does not fail the package.
void Deploy::recordInstallation(const PackageManifest& manifest, const ZTL::ProductData& registered,
                                bool wasRegistered) {
    const std::string& productId = manifest.GetProductId();
    std::string path;
    if (IsHistoryManifestProduct(productId)) {
        if (_history->SaveManifest(manifest, path)) {
            _rollback->AddInstalledItem(productId, "manifest", path);
        } else {
            log().warn("failed to create history manifest file at " + path);
        }
    }
    if (DeployHistory::SaveInstallationReceipt(manifest, path)) {
        _rollback->AddInstalledItem(productId, "manifest", path);
        // The service's update rule: this version takes the place of those of its range.
        const Version installed(manifest.GetProductVersion());
        // The receipt just saved is in this list as well, and the comparison by text leaves it
        // out. The others in the range are only queued; EndRun deletes them, and Rollback drops
        // the queue so that they stay.
        for (const std::string& version : DeployHistory::GetReceiptVersions(productId)) {
            if (version != manifest.GetProductVersion() &&
                Version(version).IsInSameDot5Range(installed)) {
                _replacedReceipts.emplace_back(productId, version);
            }
        }
    } else {
        log().warn("failed to create installation receipt" + path);
    }
    if (wasRegistered) {
        if (DeployHistory::SaveInstallationRecord(manifest, registered, path)) {
            _rollback->AddInstalledItem(productId, "manifest", path);
        } else {
            log().warn("failed to create installation record " + path);
        }
    }
}

// Writes a script for products that ask for one in the manifest or that carry an app or plugin
// payload, except the history manifest products. The standalone form is given the list of
// installed files, while the service-based form is not. A script that cannot be written is only
// logged.
void Deploy::writeUninstallScript(Package& package, const std::vector<std::string>& files) {
    const PackageManifest& manifest = package.GetManifest();
    const std::string& productId = manifest.GetProductId();
    if (!IsHistoryManifestProduct(productId) &&
        (manifest.GetUninstall() || manifest.HasPayloadOfType(PayloadEntry::kPayloadType_app) ||
         manifest.HasPayloadOfType(PayloadEntry::kPayloadType_plugin))) {
        bool written;
        if (_callService) {
            log().info("Writing service-based uninstall script for " + productId);
            written = _uninstallScriptMaker->MakeZtuninstallScript(package, _suiteData);
        } else {
            log().info("Writing standalone uninstall script for " + productId);
            written = _uninstallScriptMaker->MakeUninstallScript(files, package, _suiteData, "");
        }
        if (!written) {
            log().warn("failed to create uninstall script segment for " + productId);
        }
    } else {
        log().info("Skipping uninstall script creation for " + productId);
    }
}

// The pipeline for one package. It throws for a cancel, a failed validation or a failed
// extraction, and returns an error result, after calling Rollback itself, when the payloads or the
// registration fail. A caller must treat both as failures but must roll back only for the
// exceptions.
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
    // Part of the package's points is shown at once and the rest is kept for the payload step, so
    // the total stays the same: of 20 points with a start share of 1, 19 remain. A package with 1
    // point or less has no separate start step.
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
    if (_errorFlag) {
        log().fatal("creating a fatal error for testing purposes.");
        throw ZTDeploymentPackageException::GeneralValidationError(package.GetPackageName());
    }
    if (!ShouldInstallPackage(package)) {
        log().info("Skipping package " + manifest.GetProductId() + " (v. " +
                   manifest.GetProductVersion() + ")");
        // A package that is passed over still uses up its remaining points, or the progress would
        // end too low.
        if (points > 0) {
            IncrementProgress(points);
            ReportProgress("Installing packages...", 0);
        }
        return DeployResult();
    }
    text += "...";
    // Told to the rollback before any payload is put down, so that what follows can be tied to
    // this product and version.
    _rollback->NotePackage(manifest.GetProductId(), manifest.GetProductVersion());
    if (_verbose) {
        std::cout << text << std::endl;
    }
    ReportProgress(text.c_str(), 0);

    // Lives until the method returns or throws, because the payload, registration and script steps
    // may still need the extracted files. A folder that existed beforehand is never handed to it
    // and so is not deleted.
    TemporaryFolder extraction;
    if (!package.ExtractedDirExists()) {
        const std::string folder =
            ZTL::FileUtils::GetUniqueTempPath("tmp", ZTL::FileUtils::GetTempDirectory());
        // Handed over before the extraction starts, so a half-filled folder is deleted too when
        // the extraction fails.
        extraction.own(folder);
        if (folder.empty() || !package.ExtractZipToDir(folder)) {
            log().error("Failed to extract package " + package.GetPackageName());
            throw ZTDeploymentPackageException::PackageExtractionError(package.GetPackageName());
        }
    }

    std::vector<std::string> files;
    // Fills the list of installed files, which the registration and the standalone uninstall
    // script use below.
    result = DeployPackagePayloads(package, false, files, runPostflights, points, text);
    const std::string& productId = manifest.GetProductId();
    if (result.result == kResult_installed) {
        log().info("DeployPackagePayloads: success for '" + productId + "'");
        ZTL::ProductData registered;
        bool wasRegistered = false;
        // Registration needs the service, the manifest's consent, the caller's consent and an
        // identifier. When it fails, the result turns into an error: no receipt or script is
        // written, and the package is rolled back below although its files went down well.
        if (_callService && manifest.GetRegister() && registerProducts &&
            manifest.HasProductData("identifier")) {
            const int status = RegisterInstalledPackage(package, files, &registered);
            wasRegistered = !IsErrorResult(status);
            if (IsErrorResult(status)) {
                result = {kResult_failed, kDeployCode_ProductRegistrationFailed,
                          WithServiceCause("Attempt to register " + productId +
                                           " failed with error " + std::to_string(status))};
                log().error(result.message);
            }
        }
        if (!IsErrorResult(result.result)) {
            recordInstallation(manifest, registered, wasRegistered);
            writeUninstallScript(package, files);
        }
    }
    // The id counts as installed for the dependency check from here on. A failed legacy
    // registration is only logged and does not change the result.
    if (!IsErrorResult(result.result)) {
        _installedIds.push_back(productId);
        if (_legacyUninstall) {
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

// Only writes the log line; it is the callers that return false to skip the package.
void Deploy::refuseOlderRelease(const std::string& id, const std::string& version,
                                const std::string& installed) const {
    // Skipped either way: nothing of the newer release is replaced. For a caller other than root
    // the log says it was refused rather than merely passed over.
    if (_refuseOlderReleases) {
        log().warn("Refused " + id + " " + version + ": only an administrator can replace " +
                   installed + " with an older release.");
    }
}

// Decides in a fixed order: the skip list, the packages left out when installing through the app,
// then a version comparison against either the deploy history or the service's list. Only a
// strictly newer installed version stops the package, so the same version is installed again. It
// throws instead of answering when older releases must be refused but the service that knows the
// installed version cannot be reached.
bool Deploy::ShouldInstallPackage(Package& package) {
    const PackageManifest& manifest = package.GetManifest();
    const std::string packageName = package.GetPackageName();
    const std::string& id = manifest.GetProductId();
    const std::string& version = manifest.GetProductVersion();
    if (!_skipList.empty() &&
        (std::find(_skipList.begin(), _skipList.end(), packageName) != _skipList.end() ||
         std::find(_skipList.begin(), _skipList.end(), id) != _skipList.end())) {
        return false;
    }
    const std::string name = manifest.GetProductDataValue("display_name");
    const std::string stamp = manifest.GetProductDataValue("buildstamp");

    bool byHistory = !manifest.GetRegister();
    if (_installingViaApp) {
        // The name is lowered before the search, and a match anywhere in it leaves the package
        // out, so version numbers or endings in the file name do not matter.
        const std::string lower = LowerAscii(packageName);
        for (const char* excluded : kPackagesToExcludeFromZtaInstalls) {
            if (lower.find(excluded) != std::string::npos) {
                return false;
            }
        }
        if (PackageStem(packageName) == kSorrelPackage) {
            if (!_hostedSxVersion.empty() && Version(_hostedSxVersion) == Version(version)) {
                return false;
            }
            // With a different or unknown hosted version the package is judged by the deploy
            // history, even if its manifest asks for registration.
            byHistory = true;
        }
    }
    // The deploy history holds only what is not registered with the service: without the
    // service a caller other than root could put an older release over a registered product.
    if (!byHistory && _refuseOlderReleases && !TesselIsAvailable()) {
        throw ZTDeploymentSystemException::OperationNotSupported(
            "The installed version of " + id + " cannot be checked: the service is not running.");
    }
    // Reached without the service only if older releases need not be refused or the product is one
    // the history covers; the test above has thrown in the other cases.
    if (byHistory || !TesselIsAvailable()) {
        const std::vector<std::string> installed = _history->GetInstalledProductIds();
        if (std::find(installed.begin(), installed.end(), id) != installed.end()) {
            // A product can have manifests of several versions, so each key is compared and a
            // single newer one is enough to skip the package.
            for (const std::string& key : _history->GetInstalledManifestKeys()) {
                const std::string newer = DeployHistory::GetVersionFromManifestKey(key);
                if (DeployHistory::GetProductIdFromManifestKey(key) == id &&
                    Version(version) < Version(newer)) {
                    refuseOlderRelease(id, version, newer);
                    return false;
                }
            }
        }
        return true;
    }
    bool found = false;
    // Goes on after a match, as the service may list a product in more than one version and any
    // newer one must stop the installation.
    for (const ZTL::ProductData& product : _serviceProducts) {
        if (product.GetValue("identifier") != id) {
            continue;
        }
        found = true;
        const std::string installed = product.GetValue("version");
        if (Version(version) < Version(installed)) {
            refuseOlderRelease(id, version, installed);
            log().debug("Skipping install of " + name + " v. " + version +
                        "; newer version installed.");
            return false;
        }
        // An equal version is overwritten whatever its build stamp; the stamps only choose the log
        // line.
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

// A dependency is met by a package installed in this run or by one in the deploy history, which is
// read here, after the packages went down. Payloads not meant for this system are left out, so
// their dependencies are not demanded. The first one missing ends the check with an exception,
// which DeployPackages turns into a rolled back run.
void Deploy::EnsureDependencies() {
    log().info("Checking product dependencies");
    ReportProgress("Checking product dependencies...", 0);
    const std::vector<std::string> historyIds = _history->GetInstalledProductIds();
    for (const Package& package : _deployedPackages) {
        for (const PayloadEntry& payload : package.GetManifest().GetPayloadEntries()) {
            if (!payload.SupportsCurrentOS()) {
                continue;
            }
            for (const PayloadEntry::SDependency& dependency : payload.GetDependencies()) {
                const std::string& product = dependency.m_product;
                if (std::find(_installedIds.begin(), _installedIds.end(), product) ==
                        _installedIds.end() &&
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

// Always writes the path, emptying it for an unknown identifier. An entry stored with an empty
// path counts as not found.
bool Deploy::GetPackagePathByIdentifier(const std::string& identifier, std::string& path) const {
    const auto found = _packagePaths.find(identifier);
    path = found == _packagePaths.end() ? std::string() : found->second;
    return !path.empty();
}

// The byte total is the divisor for each package's progress share, so it has to cover the same
// archives that are then deployed.
void Deploy::SetPackagePaths(const std::map<std::string, std::string>& paths, uint64_t totalBytes) {
    _packagePaths = paths;
    _totalArchiveBytes = totalBytes;
}

// ---- Service ----

bool Deploy::TesselIsAvailable() {
    if (!_callService) {
        return false;
    }
    const int32_t result = ZTL::ProductAPI::Handshake(_sessionInfo);
    if (result != 0) {
        log().warn("Is Tarnby Service Available? -- Handshake failed with result " +
                   std::to_string(result));
        return false;
    }
    return true;
}

// Copies what the manifest says about the product into a record for the service. The three
// required values are checked before the first one is written, so a manifest lacking one throws
// and leaves the record as it was. Optional values are copied only if present, so that no empty
// entries are made.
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
    // Without a minimum of its own the product asks for the suite version it came with: a
    // suite_version of "7.2" alone also gives a minimum_suite_version of "7.2".
    const std::string minimum = manifest.GetProductDataValue("minimum_suite_version");
    if (!minimum.empty()) {
        record.SetValue("minimum_suite_version", minimum);
    } else if (manifest.HasProductData("suite_version")) {
        record.SetValue("minimum_suite_version", manifest.GetProductDataValue("suite_version"));
    }
    // Hosts are gathered over all payloads for this system, in the order first met and without
    // repeats. The installed ones are a subset of the supported ones, which is why they are set
    // inside the test for supported hosts below.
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
        if (_hostAppCheck->FindHosts(false)) {
            for (const std::string& host : payload.GetHosts()) {
                if (_hostAppCheck->HostIsInstalled(host) &&
                    std::find(installed.begin(), installed.end(), host) == installed.end()) {
                    installed.push_back(host);
                }
            }
        }
    }
    auto join = [](const std::vector<std::string>& items) {
        std::string text;
        for (const std::string& item : items) {
            // The comma goes before each item but the first, so "a" and "b" give "a,b".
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

// Notes with the rollback what was registered and what stood there before. The earlier state comes
// from _serviceProducts, the list held for this run, so that list must not be refreshed before
// this point or the new registration could pass for the old one. With no version in the same range
// the prior record stays empty. The key joins both values, as in "com.tarnby.sorrel_v2.1".
void Deploy::stashRegistration(const ZTL::ProductData& record) {
    const std::string identifier = record.GetValue("identifier");
    const std::string version = record.GetValue("version");
    ZTL::ProductData prior;
    for (const ZTL::ProductData& product : _serviceProducts) {
        if (product.GetValue("identifier") == identifier &&
            Version(product.GetValue("version")).IsInSameDot5Range(Version(version))) {
            prior = product;
            break;
        }
    }
    _rollback->RegisterTesselData(identifier + "_v" + version, record, prior);
}

// Builds the record, sends it, and hands it to the caller for the installation record. The output
// is filled only on success, and a null pointer is accepted if the caller does not want it.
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
    const int32_t status = _client.AddOrUpdateProduct(record);
    if (IsErrorResult(status)) {
        log().error("RegisterInstalledProduct request returned " + std::to_string(status));
        return status;
    }
    // Noted only once the service has accepted the record, as a refused one leaves nothing to take
    // back.
    stashRegistration(record);
    if (registered != nullptr) {
        *registered = record;
    }
    return status;
}

// Adds the client's last failure on a line of its own, or returns the message unchanged if there
// is none. Call it right after the failed request, before another one can replace that failure.
std::string Deploy::WithServiceCause(const std::string& message) const {
    const std::string cause = _client.LastFailure().describe();
    return cause.empty() ? message : message + "\n" + cause;
}

// Fills in the placeholders of a tool's argument list. The host tokens are replaced inside an
// argument, so "--key=${HostAppVKey}" with the key "K5" becomes "--key=K5", and at most one token
// is replaced per argument, the key being tried first. The files token has to be the whole
// argument and turns into one argument per file, so paths with spaces stay whole; with no files it
// disappears.
std::vector<std::string> Deploy::LegacyUninstallArguments(const LegacyInstallRecord& record) {
    static const std::string kHostKeyToken = "${HostAppVKey}";
    static const std::string kHostNameToken = "${HostAppVName}";
    static const std::string kFilesToken = "${Files-to-uninstall}";
    std::vector<std::string> arguments;
    // Taken by value because the replacement changes the text, and the record must keep its
    // tokens.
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
    for (const LegacyInstallRecord& record : _legacyInstallRecords) {
        status = LegacyUninstallRegistration::Register(LegacyUninstallArguments(record));
    }
    // DeployPackage calls this after each package that succeeds, so the records are dropped here
    // to keep the next call from registering them again.
    _legacyInstallRecords.clear();
    return status;
}

// Throws on every call and uses none of its arguments, so a caller has to have the archives on
// disk already.
void Deploy::DownloadContent(const std::string&, const std::string&, const std::string&, long,
                             long long) {
    log().debug("ZT::Deploy::DownloadContent");
    throw std::runtime_error("this helper does not download content");
}

}  // namespace ZT
