// The deploy engine's packages-folder deployment, its legacy clean-up, uninstall and repair.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include <log4cpp/Category.hh>

#include "deploy/Deploy.h"
#include "deploy/DeployHistory.h"
#include "deploy/DeployRollback.h"
#include "deploy/PackageNames.h"
#include "deploy/ScriptMaker.h"
#include "deploy/TesselServiceInstaller.h"
#include "deploy/UninstallScriptMaker.h"
#include "deploy/UninstallScriptReader.h"
#include "deploy/package/SystemDirs.h"
#include "foundation/Log4Cpp.h"
#include "foundation/PlatformLocations.h"
#include "foundation/StringUtils.h"
#include "foundation/json/Writer.h"
#include "model/FileUtils.h"
#include "model/Utils.h"
#include "model/Version.h"

namespace ZT {

namespace {

// Matched against the archive's name as it is written, capitals included. With the service in use,
// a matching archive is set aside in redistPackage and joins none of the three deployed groups.
constexpr const char* kVCRedist2012PackagePrefix = "com.tarnby.vcredist-x64-2012";
// This identifier and the next one join the skip list when _skipVeltroAppGui is set, so the rest
// of the folder still installs without them.
constexpr const char* kVeltroAppGUIPackageIdentifier = "com.tarnby.app.zip";
constexpr const char* kQvrediredtPackageIdentifier = "net.veltro.qvredirect";
constexpr const char* kZtuninstallerIdentifier = "com.tarnby.ztuninstaller";
// Both prefixes are compared with the lower-cased file name, so they must stay in lower case here.
// "Preflight-Tools.zip" matches as well as "preflight-tools.zip".
constexpr const char* kPreflightPackagePrefix = "preflight-";
constexpr const char* kPostflightPackagePrefix = "postflight-";
constexpr const char* kApplicationManagerIdentifier = "com.tarnby.application-manager";
// Versions of the service and application manager below this are the legacy manager.
constexpr const char* kLegacyManagerVersion = "2.0.0";

log4cpp::Category& directoryLog() {
    return log4cpp::Category::getInstance(ZTL::kLogCategory_ztdeploy_detail);
}

// The part from the last dot on, dot included and in lower case: "Suite.ZIP" gives ".zip",
// "a.tar.gz" gives ".gz". A name without a dot gives an empty string, which matches none of the
// extensions the sorter looks for.
std::string extensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : LowerAscii(name.substr(dot));
}

// The regular files of a folder in directory order; links are not followed.
std::vector<std::string> regularFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened looks like an empty one to the caller.
    // DeployPackagesFromDirectory then ends with its "no packages" exception.
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        struct stat status;
        const std::string name = entry->d_name;
        // lstat looks at the entry itself, so a link to an archive fails the regular-file test and
        // is left out, as are subfolders. The order stays that of readdir, which promises none;
        // whatever must come first has to be placed by the sorter.
        if (::lstat((folder + "/" + name).c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

// A file that cannot be examined counts as 0 bytes, so it lowers the total used for sizing the
// work but does not stop the deployment.
uint64_t sizeOf(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

// The synthesized suite record in its fixed layout; values are escaped, so plain ones come out
// byte for byte as they always did and a quote in a name cannot break the record.
std::string suiteJson(const std::string& identifier, const std::string& version,
                      const std::string& name) {
    // For identifier "a.b", version "1.0" and name "Suite" the result is { "identifier":
    // "a.b","version": "1.0","product_type": "0","display_name": "Suite"}. The product type has to
    // be 0, since readSuiteRecord turns down a record of any other type.
    std::string json = "{ \"identifier\": ";
    ::json::AppendQuoted(json, identifier);
    json += ",\"version\": ";
    ::json::AppendQuoted(json, version);
    json += ",\"product_type\": \"0\",\"display_name\": ";
    ::json::AppendQuoted(json, name);
    json += "}";
    return json;
}

// A script that root will act on: a regular file that root (or this process's user) owns and
// that nobody else may change.
bool trustedScript(const std::string& path) {
    // A missing file and a link both give false, the link because lstat does not look through it.
    // The last test wants both foreign write bits clear: mode 0755 passes, while 0775 fails on the
    // group's bit and 0757 on the bit for others.
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           (status.st_uid == 0 || status.st_uid == ::geteuid()) &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// What a packages folder holds, sorted by the part each archive plays.
struct PackagesFolder {
    // Deployed between the preflight and the postflight group. When the service is not called,
    // every archive lands here, whatever its name.
    std::vector<std::string> mainPackages;
    // Deployed first. The order matters at the front: an archive of the ztuninstaller is put ahead
    // of those already found.
    std::vector<std::string> preflightPackages;
    std::vector<std::string> postflightPackages;
    // Archives without ".suites." in their name, as sources for a synthesized suite record. This
    // is a second view of the folder: the same path usually stands in one of the deployed groups
    // too.
    std::vector<std::string> productPackages;
    // Archives with both ".suites." and ".profile" in their name. One is enough to make
    // readSuiteRecord pass over the folder's own .json file.
    std::vector<std::string> profilePackages;
    // When several archives match, the last one read stays here. The suite and acknowledgements
    // files below go the other way and keep the first.
    std::string servicePackage;
    std::string redistPackage;
    std::string suiteFile;
    std::string acknowledgementsFile;
    // Counts each .zip and .ztpkg, the service and redistributable archives included, so a folder
    // holding just the service package does not count as empty.
    size_t archives = 0;
};

// Sorts the folder's regular files into `found`, adding each archive's size to `totalBytes` and
// its path to `packagePaths` by stem. Without the service every archive is a main package.
void sortPackagesFolder(const std::string& folder, bool callService, PackagesFolder& found,
                        uint64_t& totalBytes, std::map<std::string, std::string>& packagePaths) {
    for (const std::string& name : regularFiles(folder)) {
        const std::string path = folder + "/" + name;
        const std::string extension = extensionOf(name);
        if (extension == ".zip" || extension == ".ztpkg") {
            totalBytes += sizeOf(path);
            // The map belongs to the engine and is added to, not cleared. Two archives with the
            // same stem leave the path of the one read later.
            packagePaths[PackageStem(name)] = path;
            ++found.archives;
            // Nothing is sorted by role in this case. The product list stays empty too, so no
            // suite record can be synthesized from the archives.
            if (!callService) {
                found.mainPackages.push_back(path);
                continue;
            }
            const std::string lower = LowerAscii(name);
            // Two independent sortings follow. This first one serves the suite record, the next
            // one decides when the archive is deployed. "x.suites.y.profile.zip" becomes a profile
            // package here and a main package below, while "x.suites.y.zip" is neither product nor
            // profile but is still deployed as a main package.
            if (!ZTL::Utils::StringContains(lower, ".suites.")) {
                found.productPackages.push_back(path);
            } else if (ZTL::Utils::StringContains(lower, ".profile")) {
                found.profilePackages.push_back(path);
            }
            // The service package is kept out of the deployed groups because
            // TesselServiceInstaller installs it in a step of its own, before any group.
            if (TesselServiceInstaller::IsTesselPackage(name)) {
                directoryLog().info("Found Tarnby Service package '" + name + "'");
                found.servicePackage = path;
            } else if (ZTL::Utils::StringStartsWith(name, kVCRedist2012PackagePrefix)) {
                found.redistPackage = path;
            } else {
                directoryLog().info("Located package " + name);
                if (ZTL::Utils::StringStartsWith(name, kZtuninstallerIdentifier)) {
                    // Goes to the front rather than the end, because the folder's order is
                    // arbitrary and this archive has to precede the other preflight packages.
                    found.preflightPackages.insert(found.preflightPackages.begin(), path);
                } else if (ZTL::Utils::StringStartsWith(lower, kPreflightPackagePrefix)) {
                    found.preflightPackages.push_back(path);
                } else if (ZTL::Utils::StringStartsWith(lower, kPostflightPackagePrefix)) {
                    found.postflightPackages.push_back(path);
                } else {
                    found.mainPackages.push_back(path);
                }
            }
        } else if (extension == ".json") {
            // The first .json file read is used and later ones are just logged. With two of them
            // the choice follows directory order, so a packages folder should carry one.
            if (found.suiteFile.empty()) {
                directoryLog().info("Located suite .json file...");
                found.suiteFile = path;
            } else {
                directoryLog().warn("found additional json file at root level of packages dir: " +
                                    path);
            }
        } else if (extension == ".txt") {
            if (found.acknowledgementsFile.empty()) {
                directoryLog().info("Located acknowledgements file...");
                found.acknowledgementsFile = path;
            } else {
                directoryLog().warn(
                    "Found additional acknowledgements file at root level of packages "
                    "dir: " +
                    path);
            }
        }
    }
}

// A suite record made from the first product package that names its suite; empty when none
// does.
std::string synthesizedSuiteJson(const std::vector<std::string>& productPackages) {
    // Archives are tried in the order found, and the first that validates and names both a suite
    // identifier and a suite version supplies the record. The remaining archives are then not
    // opened.
    for (const std::string& archive : productPackages) {
        try {
            Package package(archive);
            if (!package.Validate(true)) {
                continue;
            }
            const PackageManifest& manifest = package.GetManifest();
            const std::string identifier = manifest.GetProductDataValue("suite_identifier");
            const std::string version = manifest.GetProductDataValue("suite_version");
            std::string name = manifest.GetProductDataValue("suite_display_name");
            if (name.empty()) {
                name = "Unknown";
            }
            // A beta suite has to show as one. Identifier "x-beta" with name "Studio" gives
            // "Studio Beta", while "Studio BETA 2" stays as it is because the name is compared in
            // lower case. A missing name has already become "Unknown" and turns into "Unknown
            // Beta".
            if (ZTL::Utils::StringContains(identifier, "-beta") &&
                !ZTL::Utils::StringContains(LowerAscii(name), "beta")) {
                name += " Beta";
            }
            // The identifier and version make up the product's identity and have no substitute,
            // unlike the display name. An archive lacking either is passed over and the next one
            // is tried.
            if (identifier.empty() || version.empty()) {
                continue;
            }
            return suiteJson(identifier, version, name);
        } catch (const std::exception&) {
            // An archive that cannot be read just does not serve as a source for the suite record.
            // Letting the exception out would end the deployment over a record that another
            // archive may still provide.
            continue;
        }
    }
    return std::string();
}

}  // namespace

// Fills _suiteData from the folder's .json file or, failing that, from the product packages, and
// tells whether a usable suite record was found. Without one the deployment goes on and merely
// leaves out the suite's registration.
bool Deploy::readSuiteRecord(const std::string& suiteFile, bool hasProfilePackages,
                             const std::vector<std::string>& productPackages) {
    bool suiteKnown = false;
    // Both sources go through the same test, so a synthesized record gets no easier treatment than
    // a file. _suiteData is reset first, because otherwise values of a rejected file could mix
    // with those of the second attempt.
    const auto acceptSuite = [&](const std::string& text) {
        _suiteData = ZTL::ProductData();
        if (!_suiteData.ParseJsonText(text)) {
            directoryLog().warn("failed to read suite data from file " + suiteFile);
        } else if (_suiteData.GetProductType() != 0) {
            directoryLog().warn("non-suite product type encountered in json file " + suiteFile);
        } else {
            suiteKnown = true;
        }
    };
    std::string suiteText;
    // With profile packages present the file is not even read, so suiteKnown stays false and the
    // synthesis below takes over.
    if (!suiteFile.empty() && !hasProfilePackages &&
        ZTL::FileUtils::ReadTextFile(suiteFile, suiteText) == 0) {
        acceptSuite(suiteText);
    }
    if (!suiteKnown) {
        directoryLog().info("Synthesizing suite info from products");
        const std::string json = synthesizedSuiteJson(productPackages);
        if (!json.empty()) {
            directoryLog().info(json);
            acceptSuite(json);
        } else {
            directoryLog().warn("SuiteInfo could not be synthesized");
            directoryLog().warn("failed to read suite data from file " + suiteFile);
        }
    }
    return suiteKnown;
}

// False means that the deployment must stop at once with `result`. A suite that the service
// refuses is handled differently: the failure is stored in `result`, true is returned, and
// deployPackageGroups then sees the error before it deploys a package.
bool Deploy::registerWithService(bool registerProducts, bool suiteKnown, DeployResult& result) {
    if (!_callService) {
        directoryLog().warn("This deployment ignores tarnby service registration.");
    } else {
        // The availability check and the list of installed records are needed just when products
        // are to be registered. They come before the first package, so a missing service is
        // noticed while no package has been deployed yet.
        if (registerProducts) {
            if (!TesselIsAvailable()) {
                const std::string message =
                    "Could not connect to local Tarnby Service to register installed products.";
                directoryLog().crit("** " + message);
                result = {kResult_failed, kDeployCode_ServiceNotConnected, message};
                return false;
            }
            if (TesselIsAvailable()) {
                // Without the installed records a rollback could not restore them.
                const int32_t listed = _client.GetProducts(
                    _serviceProducts, ZTL::TesselClient::ProductQuery().detailed().installedOnly());
                if (listed != 0) {
                    const std::string message =
                        "Could not read the installed products from Tarnby Service (error " +
                        std::to_string(listed) + ")";
                    directoryLog().crit("** " + message);
                    result = {kResult_failed, kDeployCode_ServiceNotConnected, message};
                    return false;
                }
            }
        }
        // Does not depend on registerProducts: a known suite is sent to the service even when the
        // individual products are not registered.
        if (suiteKnown) {
            directoryLog().info("Registering Suite Product Data with Tessel");
            const std::string identifier = _suiteData.GetValue("identifier");
            const std::string version = _suiteData.GetValue("version");
            directoryLog().info("Suite: " + identifier);
            directoryLog().info("Version: " + version);
            const int32_t status = _client.AddOrUpdateProduct(_suiteData);
            if (status != 0) {
                directoryLog().error(
                    "registration of suite with Tarnby Service failed with error " +
                    std::to_string(status));
                result = {kResult_failed, kDeployCode_SuiteRegistrationFailed,
                          WithServiceCause(
                              "Registration of suite with Tarnby Service failed with error " +
                              std::to_string(status))};
            } else {
                // Done after the service has accepted the record, so a refused suite leaves no
                // stashed registration behind.
                stashRegistration(_suiteData);
            }
        }
    }
    return true;
}

// Runs the groups in a fixed order: preflight, main, postflight, then the acknowledgements file.
// Each step starts only if the one before it left no error, and the error of the step that failed
// is the one returned, except that a preflight failure gets a code of its own.
DeployResult Deploy::deployPackageGroups(const std::vector<std::string>& preflightPackages,
                                         const std::vector<std::string>& mainPackages,
                                         const std::vector<std::string>& postflightPackages,
                                         const std::string& acknowledgementsFile,
                                         bool registerProducts, DeployResult result) {
    // The old application link and the legacy manager go first, so that the new packages are laid
    // down after the clean-up and cannot be hit by it.
    DeleteLink();
    DeleteZTA();
    directoryLog().info("Deploying Preflight Packages");
    // `result` may arrive with an error already in it, from the suite's registration. The
    // preflight packages are then skipped and the next test ends the deployment.
    if (!IsErrorResult(result.result)) {
        directoryLog().info("Preflight packages");
        directoryLog().info("-------------------");
        for (const std::string& path : preflightPackages) {
            directoryLog().info(path);
        }
        directoryLog().info("-------------------");
        // Preflight packages are registered whatever registerProducts says; the main and
        // postflight groups follow the parameter.
        result = DeployPackages(preflightPackages, true);
    }
    if (IsErrorResult(result.result)) {
        directoryLog().crit("** Preflight package install returned " +
                            std::to_string(result.result));
        // The earlier code is replaced by kDeployCode_PreflightInstallFailed and only the message
        // is carried over. A refused suite registration therefore also reaches the caller under
        // this code, with its own text at the end of the message.
        return {kResult_failed, kDeployCode_PreflightInstallFailed,
                "Preflight package install failed with error " + result.message};
    }
    directoryLog().info("Deploying Main Packages");
    directoryLog().info("------------------------");
    result = DeployPackages(mainPackages, registerProducts);
    if (IsErrorResult(result.result)) {
        directoryLog().error("Main package install returned " + std::to_string(result.result));
    }
    _progress = 98;
    ReportProgress("Completing installation.", 0);
    // After a failure in the main group the postflight packages are left out and `result` keeps
    // the main group's error. Running them would overwrite it, perhaps with a success.
    if (!IsErrorResult(result.result)) {
        result = DeployPackages(postflightPackages, registerProducts);
        if (IsErrorResult(result.result)) {
            directoryLog().error("Postflight package install returned " +
                                 std::to_string(result.result));
        }
    }
    if (!IsErrorResult(result.result) && !acknowledgementsFile.empty()) {
        const std::string target =
            SystemDirs::GetPath(kSystemDir_appsupport) + "/Tarnby/Documentation/Acknowledgements";
        // An acknowledgements file of the same name is stashed and replaced, since keepExisting is
        // false. A failed copy does not come back as a result but leaves this method as an
        // exception.
        result = DeployFileToDirectory(acknowledgementsFile, target, false);
        if (IsErrorResult(result.result)) {
            directoryLog().error("Acknowledgement install returned " +
                                 std::to_string(result.result));
        }
    }
    // A failed group is reported by the caller as a failure; "complete" would read as done.
    if (!IsErrorResult(result.result)) {
        _progress = 100;
        ReportProgress("Installation complete.", 0);
        // Comes last, so the suite is registered for uninstalling just when each step before it
        // has ended without an error.
        _uninstallScriptMaker->OSRegisterUninstall(_suiteData);
    }
    return result;
}

// Sorts the folder, settles the suite record, installs the service, registers the suite and then
// deploys the groups. Failures leave in two ways: a missing or empty folder and a failed file copy
// throw, whereas service, registration and package group errors come back in the result. Callers
// have to handle both.
DeployResult Deploy::DeployPackagesFromDirectory(const std::string& folder,
                                                 const std::vector<std::string>& skip,
                                                 bool registerProducts) {
    directoryLog().info("DeployPackagesFromDir: '" + folder +
                        "'  skip-count: " + std::to_string(skip.size()) +
                        " register: " + (registerProducts ? "Yes" : "No") +
                        " skipVeltroAppGui: " + (_skipVeltroAppGui ? "Yes" : "No"));
    DeployResult result;
    // The sorter adds to this total, so it must start from zero, or a second folder deployed with
    // the same engine would also count the first one's bytes.
    _totalArchiveBytes = 0;
    // Replaces the list of an earlier call, so the two GUI identifiers do not pile up when the
    // engine is used again.
    _skipList = skip;
    if (_skipVeltroAppGui) {
        _skipList.push_back(kVeltroAppGUIPackageIdentifier);
        _skipList.push_back(kQvrediredtPackageIdentifier);
    }
    // Moves one step but not past the cap for step-by-step progress, because the values 98 and 100
    // are set explicitly at the end.
    _progress = std::min(kMaxIncrementalProgress, _progress + 1);
    ReportProgress("Checking packages to install...", 0);
    directoryLog().info("---------------------------");
    directoryLog().info("Installing from directory '" + folder + "'");
    if (!ZTL::FileUtils::DirectoryExists(folder)) {
        directoryLog().error("'" + folder + "' is not a directory.");
        throw ZTDeploymentFileException::FolderNotFound(folder);
    }

    PackagesFolder found;
    sortPackagesFolder(folder, _callService, found, _totalArchiveBytes, _packagePaths);
    // Names for the sorted parts, not copies. They refer into `found`, which must outlive them.
    const std::vector<std::string>& mainPackages = found.mainPackages;
    const std::vector<std::string>& preflightPackages = found.preflightPackages;
    const std::vector<std::string>& postflightPackages = found.postflightPackages;
    const std::vector<std::string>& productPackages = found.productPackages;
    const std::vector<std::string>& profilePackages = found.profilePackages;
    const std::string& servicePackage = found.servicePackage;
    const std::string& redistPackage = found.redistPackage;
    const std::string& suiteFile = found.suiteFile;
    const std::string& acknowledgementsFile = found.acknowledgementsFile;
    const size_t archives = found.archives;

    // Checked before the suite record and the service are touched, so an empty folder changes
    // nothing on the system.
    if (archives == 0) {
        // An installer that finds nothing to install has failed, whatever else the folder holds.
        directoryLog().error("No package in '" + folder + "'");
        throw ZTDeploymentFileException::NoPackagesInFolder(folder);
    }

    // The suite record: the folder's own, unless profile packages ask for one made from the
    // products.
    const bool suiteKnown = readSuiteRecord(suiteFile, !profilePackages.empty(), productPackages);

    // The path serves just as a switch here: the installer receives the engine, not the archive's
    // path. The step precedes registerWithService because registration talks to the service that
    // may first have to be installed.
    if (!servicePackage.empty() && !_installingViaApp) {
        try {
            TesselServiceInstaller(*this).InstallTarnbyService();
        } catch (const TesselServiceInstallerException& error) {
            directoryLog().crit(std::string("** Tarnby Service install/update failed: ") +
                                error.what());
            // This error is returned rather than thrown, so recording it and rolling back are done
            // here. Other exception types pass through to the caller.
            AddDeployError(error);
            Rollback();
            return {kResult_failed, error.code, error.what()};
        }
    }

    // `result` already holds the reason when this gives false. No package group has been started
    // at that point.
    if (!registerWithService(registerProducts, suiteKnown, result)) {
        return result;
    }

    result = deployPackageGroups(preflightPackages, mainPackages, postflightPackages,
                                 acknowledgementsFile, registerProducts, result);
    (void)redistPackage;  // recognised so that it is never deployed
    return result;
}

// Puts one file into a folder under its own base name, with a note for the rollback. It returns
// kResult_installed both after copying and when an existing file was kept; a copy that fails
// throws.
DeployResult Deploy::DeployFileToDirectory(const std::string& source, const std::string& folder,
                                           bool keepExisting) {
    directoryLog().info("DeployFileToDirectory: '" + source + "' -> " + folder);
    DeployResult result;
    const std::string destination = folder + "/" + ZTL::FileUtils::Basename(source);
    if (folder.empty()) {
        directoryLog().warn("Destination path is an empty string, cannot process this payload.");
    }
    if (!ZTL::FileUtils::DirectoryExists(folder)) {
        directoryLog().info("Creating target dir: '" + folder + "'");
        // Nothing the engine makes is world-writable, below the shared folder included.
        ZTL::FileUtils::MakedirsNoFollow(folder, kFolderMode);
        if (!ZTL::FileUtils::DirectoryExists(folder)) {
            result = {kResult_folderFailed, kDeployCode_DirectoryCreationFailed,
                      "failed to create directory at " + folder};
            directoryLog().error(result.message);
        }
    }
    struct stat status;
    int copied = 0;
    // Anything at the destination counts as existing, even a link that leads nowhere, because
    // lstat does not follow it. Such an entry is then stashed like a file instead of being written
    // through.
    if (::lstat(destination.c_str(), &status) != 0) {
        // Noted before the copy starts, so that a file left half written by a failed copy is
        // already known to the rollback.
        _rollback->NotePlacement(destination);
        copied = ZTL::FileUtils::Copy(source, destination);
    } else if (keepExisting) {
        // Whatever is there stays untouched and is not compared with the source. Nothing is noted
        // for the rollback, which therefore has no reason to remove it.
        return {kResult_installed, kDeployCode_None, ""};
    } else {
        if (!_rollback->StashFilesAtPath(destination)) {
            // Overwriting what could not be kept aside would lose it.
            copied = -1;
        } else {
            directoryLog().info("Copy '" + source + "' -> " + folder);
            _rollback->NotePlacement(destination);
            copied = ZTL::FileUtils::Copy(source, destination);
        }
    }
    // The copy's own status is not taken as proof: the destination must exist afterwards. If it
    // does not, -1 sends the case down the same path as any other failed copy.
    if (copied == 0 && ::lstat(destination.c_str(), &status) != 0) {
        directoryLog().error("Despite apparent success, no destination file exists at " +
                             destination);
        copied = -1;
    }
    if (copied != 0) {
        directoryLog().error("File copy failed with error code " + std::to_string(copied));
        // Rolled back before the exception is made, so the callers up the line find the stashed
        // file handled even if they merely report the error.
        _rollback->Rollback();
        throw ZTDeploymentFileException::FileCopyFailed(source, folder, copied);
    }
    return {kResult_installed, kDeployCode_None, ""};
}

// Removes the entry itself. If it is a link, the application it points to stays where it is.
void Deploy::DeleteLink() {
    ZTL::FileUtils::DeleteNoFollow(SystemDirs::GetPath(kSystemDir_applications) + "/Vantrel.app");
}

// Removes legacy versions of the service and the application manager that the deploy history still
// lists: first what their uninstall scripts name, then the script and manifest, and finally the
// leftovers in shared and user folders. Without a matching history entry it changes nothing.
void Deploy::DeleteZTA() {
    DeployHistory history(DeployHistory::GetDefaultLocation());
    bool removed = false;
    // The list of paths is gathered before the loop begins, so deleting manifests inside the loop
    // does not disturb the walk.
    for (const std::string& manifest : history.GetInstalledManifestPaths()) {
        const std::string key = DeployHistory::GetManifestKeyFromPath(manifest);
        const std::string product = DeployHistory::GetProductIdFromManifestKey(key);
        const std::string version = DeployHistory::GetVersionFromManifestKey(key);
        // Both conditions must hold: one of the two identifiers, and a version below the limit.
        // Version 1.9.4 is removed, while 2.0.0 itself stays.
        if ((product != TesselServiceInstaller::kServiceIdentifier &&
             product != kApplicationManagerIdentifier) ||
            !(Version(version) < Version(kLegacyManagerVersion))) {
            continue;
        }
        // The script's name carries the service's identifier even when the entry is the
        // application manager's; just the version comes from the entry. Entries of both products
        // with the same version therefore share one script, and the second finds it already gone.
        const std::string script = UninstallScriptMaker::GetScriptDirectory() + "/uninstall-" +
                                   TesselServiceInstaller::kServiceIdentifier + "_v" + version +
                                   ScriptMaker::GetScriptFileSuffix();
        // The script is never handed to a shell: its delete and tool lines are done here.
        UninstallScriptContent content;
        if (!trustedScript(script)) {
            directoryLog().error("refusing the legacy uninstall script at " + script);
        } else if (UninstallScriptReader::ReadFile(script, content)) {
            for (const std::string& path : content.deletePaths) {
                ZTL::FileUtils::DeleteNoFollow(path);
            }
            for (const UninstallToolCall& call : content.toolCalls) {
                std::string output;
                // The tool gets its arguments as separate items. Its output and exit status are
                // not looked at, so a failing tool does not keep the rest of the clean-up from
                // running.
                ZTL::Utils::RunCommand({call.toolPath, "command=uninstall",
                                        "identifier=" + call.identifier, "version=" + call.version},
                                       output);
            }
        }
        // Runs whether the script was carried out, unreadable or refused. With the manifest gone
        // too, the next deployment does not come across this entry again.
        ZTL::FileUtils::DeleteNoFollow(script);
        ZTL::FileUtils::DeleteNoFollow(manifest);
        removed = true;
    }
    // The fixed leftovers below are touched just when a legacy entry was found, which spares an
    // ordinary deployment the walk through the home folders.
    if (!removed) {
        return;
    }
    const std::string appSupport = SystemDirs::GetPath(kSystemDir_appsupport);
    std::string shared;
    PlatformLocations::getSharedDir(shared);
    for (const std::string& path :
         {SystemDirs::GetPath(kSystemDir_applications) + "/Tarnby Application Manager.app",
          appSupport + "/Tarnby/Documentation/Acknowledgements/Application Manager",
          appSupport + "/Tarnby/Documentation/Acknowledgements/Tarnby Service",
          shared + "/Tarnby/Tarnby Application Manager", shared + "/Tarnby/Tarnby Service"}) {
        ZTL::FileUtils::DeleteNoFollow(path);
    }
    const std::string homes = PlatformLocations::getSystemPath("/home");
    DIR* dir = ::opendir(homes.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // These two entries must be skipped: with ".." the paths below would point beside the
        // homes folder, not into a user's home.
        if (name == "." || name == "..") {
            continue;
        }
        // A user's folders may hold links anywhere: the deletes follow none.
        const std::string home = homes + "/" + name;
        ZTL::FileUtils::DeleteNoFollow(home + "/.local/share/Tarnby/Tarnby Application Manager");
        ZTL::FileUtils::DeleteNoFollow(home + "/.config/Tarnby/Tarnby Application Manager");
    }
    ::closedir(dir);
}

// ---- Uninstall and repair ----

int Deploy::UninstallPackages(const std::vector<std::string>& keys) {
    directoryLog().info("UninstallPackages");
    int overall = 0;
    for (const std::string& key : keys) {
        const int status = UninstallPackage(_history->GetManifestPath(key));
        // A 1 is kept only while no other status has been noted, and an error replaces whatever is
        // there. Statuses 0, 1, 0 give 1. A failure does not stop the loop, so the remaining keys
        // are still handled, and of several errors the last is returned.
        if (status == 1 && overall == 0) {
            overall = 1;
        } else if (IsErrorResult(status)) {
            directoryLog().error("Uninstall failed for package " + key);
            overall = status;
        }
    }
    return overall;
}

int Deploy::UninstallPackage(const std::string& manifestPath) {
    const std::string line = "Uninstalling package based on manifest \"" + manifestPath + "\"";
    directoryLog().info(line);
    std::cout << line << std::endl;
    if (!TesselIsAvailable()) {
        return -1;
    }
    PackageManifest manifest;
    std::string text;
    if (ZTL::FileUtils::ReadTextFile(manifestPath, text) == 0 && manifest.ParseManifestXML(text)) {
        ZTL::ProductData record;
        SetProductDataFromManifest(record, manifest);
        std::vector<std::string> files;
        if (!TesselGetProductFiles(record.GetValue("identifier"), record.GetValue("version"),
                                   files)) {
            directoryLog().warn("Could not retrieve list of files to uninstall.");
        }
    }
    return 0;
}

bool Deploy::TesselGetProductFiles(const std::string&, const std::string&,
                                   std::vector<std::string>&) {
    directoryLog().debug("ZT::Deploy::TesselGetProductFiles");
    directoryLog().warn("unimplemented!");
    return false;
}

// The service is the one product with a repair of its own. Other identifiers are passed over
// without an error, so a list without the service gives 0. The first repair that throws ends the
// loop with -1.
int Deploy::RepairProducts(const std::vector<std::string>& identifiers) {
    directoryLog().info("RepairProducts");
    for (const std::string& identifier : identifiers) {
        if (identifier != TesselServiceInstaller::kServiceIdentifier) {
            continue;
        }
        try {
            TesselServiceInstaller(*this).Repair();
        } catch (const std::exception& error) {
            directoryLog().error(error.what());
            return -1;
        }
    }
    return 0;
}

}  // namespace ZT
