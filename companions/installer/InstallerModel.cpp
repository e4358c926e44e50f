/*
 * Collects what an installation depends on: the packages and suite data in the resources, the host
 * applications installed, the programs running and whether the service answers. Initialize() does
 * this once, in an order where later steps use the results of earlier ones, and ends by turning
 * each validated package file into an entry of `packages`. The queries about packages and hosts
 * then read that list. The queries about running programs search a snapshot of processes, which
 * they renew when asked to reload. After an installation the last methods report it to the service
 * and store the licence receipt.
 */
#include "companions/installer/InstallerModel.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>

#include "companions/installer/LicenceFile.h"
#include "deploy/AppBundleLocator.h"
#include "deploy/package/Package.h"
#include "foundation/PlatformLocations.h"
#include "foundation/SystemLog.h"
#include "model/FileUtils.h"
#include "model/Utils.h"

namespace ZT {

namespace ProcessConstants {
const char* const kTarnbyApp_name = "Tarnby Application Manager";
const char* const kVeltroApp_name = "veltro-app";
const char* const kAdobeAfterEffects_name = "After Effects";
const char* const kAppleFinalCutProX_name = "Final Cut Pro";
const char* const kEDIUS_name = "n/a";
const char* const kHitFilm_name = "HitFilmPro";
const char* const kAppleMotion_name = "Motion";
const char* const kAvidMediaComposer_name = "AvidMediaComposer";
const char* const kDaVinciResolve_name = "Resolve";
// Searched for within process paths, unlike the neighbouring entries, which are searched for as
// names.
const char* const kAdobe_PremierePro_pathPart = "Contents/MacOS/Adobe Premiere Pro";
const char* const kHalcyon_name = "Halcyon";
const char* const kVexa_name = "Vexa";
const char* const kVexaCore_name = "VexaCore";
const char* const kLumbra_name = "lumbra";
}  // namespace ProcessConstants

const char* const InstallerModel::kStringKey_InstallerTitle = "installer.title";
const char* const InstallerModel::kStringKey_InstallerTitleNoVersion = "installer.title.noversion";
const char* const InstallerModel::kStringKey_WelcomeParagraph1 = "installer.welcome.p-1";
const char* const InstallerModel::kStringKey_SystemRequirements = "installer.welcome.sysreq";
const char* const InstallerModel::kStringKey_InstallerWaitMessage = "installer.wait.message";
// Placeholders in the loaded strings; Initialize() replaces them with the suite's display name,
// its version and a line break.
const char* const InstallerModel::kStringToken_productname = "${PRODUCTNAME}";
const char* const InstallerModel::kStringToken_version = "${VERSION}";
const char* const InstallerModel::kStringToken_endl = "${endl}";
const char* const InstallerModel::kProductKey_display_name = "display_name";
const char* const InstallerModel::kProductKey_version = "version";
const char* const InstallerModel::kProductKey_legacy_product_id = "legacy_product_id";
const char* const InstallerModel::kStringsResourceName = "ztstrings.xml";
const char* const InstallerModel::kPackagesFolderName = "packages";
const char* const InstallerModel::kStringsCorruptLine =
    "com.tarnby installer ERROR - resource corruption - could not parse strings resource.";

namespace {

const char* const kLogCategory = "deploy";
const char* const kServicePrefix = "com.tarnby.service";

log4cpp::Category& log() {
    return log4cpp::Category::getInstance(kLogCategory);
}

// The display part of an X display name, without the screen (":1.0" is ":1").
std::string displayOnly(const std::string& name) {
    // The dot is looked for only after the last colon, so dots in a host name survive:
    // "my.host:10.0" becomes "my.host:10". A name without such a dot comes back whole.
    const size_t colon = name.rfind(':');
    const size_t dot = name.find('.', colon == std::string::npos ? 0 : colon);
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The display variables of a process's start environment; false when it cannot be read.
bool displaysOf(int32_t pid, std::string& x11, std::string& wayland) {
    // Linux keeps the environment a process was started with here, as entries ending in NUL.
    // Variables the process sets for itself later normally do not appear, and another user's file
    // needs extra rights to read.
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    if (!in) {
        return false;
    }
    std::string entry;
    while (std::getline(in, entry, '\0')) {
        // 8 and 16 are the lengths of the two keys with their equals signs. Comparing from the
        // start of the entry keeps "WAYLAND_DISPLAY=" from being taken for "DISPLAY=".
        if (entry.compare(0, 8, "DISPLAY=") == 0) {
            x11 = displayOnly(entry.substr(8));
        } else if (entry.compare(0, 16, "WAYLAND_DISPLAY=") == 0) {
            wayland = entry.substr(16);
        }
    }
    return true;
}

void appendAll(std::vector<ProcessInfo>& out, const std::vector<ProcessInfo>& found) {
    out.insert(out.end(), found.begin(), found.end());
}

}  // namespace

// Joins the items as in a sentence: "A", "A and B", "A, B and C". An empty list writes nothing.
void CreateStrinStreamOfListWithCommas(const std::vector<std::string>& items, std::ostream& out) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out << (i + 1 == items.size() ? " and " : ", ");
        }
        out << items[i];
    }
}

// The instance is created on the first call and never deleted, so no destructor runs for it at
// exit. Initialize() is called each time but returns at once after the first.
InstallerModel& InstallerModel::Get() {
    static InstallerModel* instance = new InstallerModel();
    instance->Initialize();
    return *instance;
}

// Uses the given snapshot unfiltered; the system's processes are not read until a query asks for a
// reload.
InstallerModel::InstallerModel(std::shared_ptr<const AppBundleLocator> locator,
                               std::vector<ProcessInfo> processSnapshot)
    : hostCheck(false, std::move(locator)), processes(std::move(processSnapshot)) {}

InstallerModel::InstallerModel(std::shared_ptr<const AppBundleLocator> locator)
    : hostCheck(false, std::move(locator)) {
    reloadProcesses();
}

// Removes processes that demonstrably belong to another desktop. A display counts only when both
// sides have one: with ":1.0" here, a process on ":2" goes, while one on ":1.1" stays because the
// screen part is cut off. A difference in either the X11 or the Wayland display is enough to
// remove it.
std::vector<ProcessInfo> InstallerModel::OnThisDesktop(std::vector<ProcessInfo> processes) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const std::string ownX11 = x11 != nullptr ? displayOnly(x11) : std::string();
    const std::string ownWayland = wayland != nullptr ? wayland : std::string();
    if (ownX11.empty() && ownWayland.empty()) {
        return processes;  // no desktop of our own to compare with
    }
    processes.erase(
        std::remove_if(processes.begin(), processes.end(),
                       [&](const ProcessInfo& process) {
                           std::string theirX11;
                           std::string theirWayland;
                           if (!displaysOf(process.processId, theirX11, theirWayland)) {
                               // An environment that cannot be read proves nothing, so the process
                               // stays in the list.
                               return false;
                           }
                           return (!theirX11.empty() && !ownX11.empty() && theirX11 != ownX11) ||
                                  (!theirWayland.empty() && !ownWayland.empty() &&
                                   theirWayland != ownWayland);
                       }),
        processes.end());
    return processes;
}

InstallerModel::~InstallerModel() = default;

void InstallerModel::Initialize() {
    if (initialized) {
        return;
    }
    // Set before the work starts, so a nested call returns at once and a failed scan is not
    // repeated by later calls.
    initialized = true;
    hostCheck.FindHosts(false);
    // The order matters: the scan reads the suite data that the token replacement and the log use,
    // and the strings must be loaded before their tokens can be replaced. The hosts are found
    // first because both the log and the package validation consult them.
    const bool scanned = ScanPackagesDirectory();
    OSLoadStrings();
    strings.ReplaceTokens(kStringToken_productname, suiteData.GetValue(kProductKey_display_name));
    strings.ReplaceTokens(kStringToken_version, suiteData.GetValue(kProductKey_version));
    strings.ReplaceTokens(kStringToken_endl, "\n");
    LogStartupInfo();
    // Without a package and readable suite data there is nothing to validate, and `packagesValid`
    // keeps the value it had.
    if (scanned) {
        packagesValid = ValidatePackages();
    }
}

std::string InstallerModel::OSGetPackagesDirectory() const {
    std::string resources;
    PlatformLocations::getMainBundleResourcesDir(resources);
    return ZTL::FileUtils::AppendFilePathComponent(resources, kPackagesFolderName);
}

// Unreadable strings are reported in the system log and do not stop the initialization.
void InstallerModel::OSLoadStrings() {
    std::string resources;
    PlatformLocations::getMainBundleResourcesDir(resources);
    if (!strings.ReadResource(
            ZTL::FileUtils::AppendFilePathComponent(resources, kStringsResourceName))) {
        SystemLog::Write(kStringsCorruptLine);
    }
}

// Fills `packagePaths` and the suite data from the top level of the packages folder; subfolders
// are not entered. True needs both at least one package file and a suite file that was read and
// parsed.
bool InstallerModel::ScanPackagesDirectory() {
    namespace fs = std::filesystem;
    packagesDirectory = OSGetPackagesDirectory();
    if (!ZTL::FileUtils::DirectoryExists(packagesDirectory)) {
        return false;
    }
    std::error_code error;
    // The error code makes a failure to open or advance end the loop instead of throwing; paths
    // collected up to then are kept.
    for (fs::directory_iterator entry(packagesDirectory, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!entry->is_regular_file()) {
            continue;
        }
        const fs::path& path = entry->path();
        const std::string extension = path.extension().string();
        // The comparison is case-sensitive: "a.zip" is taken, "a.ZIP" is not.
        if (extension == ".zip" || extension == ".ztpkg") {
            packagePaths.push_back(path.string());
        } else if (extension == ".json") {
            // The first JSON file met becomes the suite file; a further one is logged and
            // otherwise ignored.
            if (suiteJsonPath.empty()) {
                suiteJsonPath = path.string();
            } else {
                std::ostringstream line;
                line << "WARNING: found additional json file at root level of packages dir: "
                     << std::quoted(path.string());
                log().error(line.str());
            }
        }
    }

    bool suiteRead = false;
    if (!suiteJsonPath.empty() && ZTL::FileUtils::FileExists(suiteJsonPath)) {
        std::string text;
        // ReadTextFile reports success as 0, and the text is parsed only after a successful read.
        suiteRead =
            ZTL::FileUtils::ReadTextFile(suiteJsonPath, text) == 0 && suiteData.ParseJsonText(text);
        if (!suiteRead) {
            std::cerr << "ERROR: failed to read suite data from file " << suiteJsonPath
                      << std::endl;
        }
    }
    return !packagePaths.empty() && suiteRead;
}

// Needs the suite data and the hosts to be in place already. It also makes a handshake of its own
// with the service, whose answer is used just for these lines.
void InstallerModel::LogStartupInfo() {
    const std::string equals(58, '=');
    const std::string dashes(58, '-');
    const char* path = std::getenv("PATH");
    ZTL::SessionInfo serviceInfo;
    const bool serviceAvailable = IsTesselRunning(serviceInfo);

    log4cpp::Category& out = log();
    out.info("");
    out.info("");
    out.info(equals);
    out.info("Installer: " + suiteData.GetValue(kProductKey_display_name) + " [" +
             suiteData.GetValue("identifier") + "]");
    out.info("Version: " + suiteData.GetValue(kProductKey_version));
    out.info("Platform: Linux");
    out.info("InstallerCore: 1.1");
    // The moment this source file was compiled, which need not be when the program was linked.
    out.info(std::string("Build date: ") + __DATE__ + " @ " + __TIME__);
    out.info(dashes);
    out.info("env.systemLocale: unknown");
    out.info("env.userLocale: unknown");
    out.info("env.machineUser: '" + ZTL::Utils::GetUser() + "'");
    // getenv gives null for an unset variable, and a null pointer must not be appended to a
    // std::string.
    out.info(std::string("env.systemPath: ") + (path != nullptr ? path : ""));
    out.info("env.packagesDir: '" + packagesDirectory + "'");
    out.info("env.workingDir: ''");
    out.info(dashes);
    out.info(std::string("kx.isServiceAvailable: ") + (serviceAvailable ? "Yes" : "No"));
    out.info("kx.api: " + serviceInfo.apiVersion);
    out.info("kx.version: " + serviceInfo.serviceVersion);
    out.info("kx.buildstamp: " + serviceInfo.buildStamp);
    out.info("kx.serviceVariation: " + serviceInfo.serviceVariation);
    out.info("kx.clientVersion:1.6");
    out.info(dashes);
    hostCheck.LogInstalledHosts();
    out.info(equals);
    out.info("");
}

// Checks each package file and describes it in `packages`. The first one that fails ends the run
// with false, while entries of packages already checked stay in the list, so the list is complete
// and sorted only when the result is true.
bool InstallerModel::ValidatePackages() {
    std::vector<std::string> knownNames;
    InstallValidation::GetPackageZipNames(knownNames);
    if (knownNames.empty()) {
        log().crit("This installer build does not include validation information.");
        return false;
    }
    for (const std::string& path : packagePaths) {
        const std::string name = ZTL::FileUtils::Basename(path);
        InstallInfo expected;
        if (!InstallValidation::GetInfoForPackage(name, expected)) {
            log().error("Authorization info missing for package: '" + name + "'");
            return false;
        }
        // The digest is compared before the package is opened, so a file that does not match is
        // never parsed.
        if (!InstallValidation::DigestMatches(expected, path)) {
            log().error("MD5 mismatch for package: '" + name + "'");
            return false;
        }
        std::unique_ptr<Package> package;
        // A constructor that throws is turned into a logged failure, so the exception does not
        // leave Initialize().
        try {
            package = std::make_unique<Package>(path);
        } catch (const std::exception& error) {
            log().error(error.what());
            return false;
        }
        if (!package->Validate(false)) {
            return false;
        }
        const PackageManifest& manifest = package->GetManifest();
        PackageInfo info;
        info.identifier = manifest.GetProductId();
        info.packagePath = path;
        info.show = manifest.GetShow();
        info.legacyProductId = manifest.GetLegacyProductID();
        // A value in the product data takes precedence over the manifest's own field. strtol
        // yields 0 for text that does not begin with a number.
        if (manifest.HasProductData(kProductKey_legacy_product_id)) {
            const std::string text = manifest.GetProductDataValue(kProductKey_legacy_product_id);
            info.legacyProductId = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
        }
        // Version and display name follow the same precedence, falling back to the product version
        // and the identifier.
        info.version = manifest.HasProductData(kProductKey_version)
                           ? manifest.GetProductDataValue(kProductKey_version)
                           : manifest.GetProductVersion();
        info.displayName = manifest.HasProductData(kProductKey_display_name)
                               ? manifest.GetProductDataValue(kProductKey_display_name)
                               : info.identifier;
        // A prefix test: "com.tarnby.service" matches, and so does any longer identifier that
        // starts with it.
        if (info.identifier.compare(0, std::string(kServicePrefix).size(), kServicePrefix) == 0) {
            log().info("Installer contains com.tarnby.service");
            containsService = true;
        }
        if (manifest.GetRegister()) {
            canRegisterWithService = true;
        }
        analyseHosts(manifest, info);
        packages.push_back(std::move(info));
    }
    // When no package brings the service, registration depends on one already running, and the
    // answer replaces whatever the manifests asked for. With a service package in the set, the
    // manifests' wishes stand.
    if (!containsService) {
        ZTL::SessionInfo serviceInfo;
        canRegisterWithService = IsTesselRunning(serviceInfo);
    }
    // Indexes passed to GetPackageInfo and the order of GetPackageIdentifiers follow this sorting.
    std::sort(packages.begin(), packages.end());
    return true;
}

// Decides whether the package is of use without a host application. Payload entries for other
// systems are skipped. One remaining entry that is no host deployment and names no hosts settles
// it: the package requires none, even if other entries name some. Hosts recorded from earlier
// entries stay in `installedHosts` in that case.
void InstallerModel::analyseHosts(const PackageManifest& manifest, PackageInfo& info) const {
    bool hostFound = false;
    for (const PayloadEntry& entry : manifest.GetPayloadEntries()) {
        if (!entry.SupportsCurrentOS()) {
            continue;
        }
        const std::vector<std::string>& hosts = entry.GetHosts();
        if (!entry.IsHostAppDeployment() && hosts.empty()) {
            info.requiresHost = false;
            info.hostInstalled = false;
            return;
        }
        for (const std::string& token : hosts) {
            if (hostCheck.HostIsInstalled(token)) {
                // Several entries can name the same host; each is recorded once.
                if (std::find(info.installedHosts.begin(), info.installedHosts.end(), token) ==
                    info.installedHosts.end()) {
                    info.installedHosts.push_back(token);
                }
                hostFound = true;
                // One installed host satisfies this entry; the loop goes on with the next entry,
                // which may still show that no host is required.
                break;
            }
        }
    }
    // Also reached when no entry suits this system: the package then counts as requiring a host
    // and having none.
    info.requiresHost = true;
    info.hostInstalled = hostFound;
}

// A client made for this one call keeps the check apart from the session held in `client`, which
// NotifyOfInstallComplete() uses. A handshake result of 0 means that the service answered.
bool InstallerModel::IsTesselRunning(ZTL::SessionInfo& info) const {
    ZTL::TesselClient fresh;
    return fresh.Handshake(info) == 0;
}

std::vector<std::string> InstallerModel::GetPackageIdentifiers(bool shownOnly) const {
    std::vector<std::string> identifiers;
    for (const PackageInfo& info : packages) {
        if (!shownOnly || info.show) {
            identifiers.push_back(info.identifier);
        }
    }
    return identifiers;
}

// An unknown identifier gives a default-constructed PackageInfo rather than an error; the look-up
// by index does the same beyond the end.
PackageInfo InstallerModel::GetPackageInfo(const std::string& identifier) const {
    for (const PackageInfo& info : packages) {
        if (info.identifier == identifier) {
            return info;
        }
    }
    return PackageInfo();
}

PackageInfo InstallerModel::GetPackageInfo(size_t index) const {
    return index < packages.size() ? packages[index] : PackageInfo();
}

// True when at least one package is shown and each shown one lacks its host. With two shown
// packages of which one lacks its host, this is false and SomePackagesMissingHosts() is true.
// Nothing shown gives false in both.
bool InstallerModel::AllPackagesMissingHosts() const {
    bool anyRequires = false;
    for (const PackageInfo& info : packages) {
        if (!info.show) {
            continue;
        }
        if (!info.requiresHost || info.hostInstalled) {
            return false;
        }
        anyRequires = true;
    }
    return anyRequires;
}

bool InstallerModel::SomePackagesMissingHosts() const {
    return std::any_of(packages.begin(), packages.end(), [](const PackageInfo& info) {
        return info.show && info.requiresHost && !info.hostInstalled;
    });
}

// Collects the distinct hosts found for the packages, then searches the snapshot for their
// programs. The output is cleared first, so it holds the result of this call alone.
bool InstallerModel::GetRunningHosts(std::vector<ProcessInfo>& out, bool reload) {
    out.clear();
    std::vector<std::string> tokens;
    for (const PackageInfo& info : packages) {
        for (const std::string& token : info.installedHosts) {
            if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) {
                tokens.push_back(token);
            }
        }
    }
    // With no installed hosts the method ends before the reload, so the snapshot stays as it was
    // even when a reload was asked for.
    if (tokens.empty()) {
        return false;
    }
    if (reload) {
        reloadProcesses();
    }
    // Different tokens can lead to the same program. The flags limit each of these two searches to
    // one run: tokens for After Effects and for After Effects plus Premiere together list After
    // Effects once, where a second search would add its processes again.
    bool afterEffectsSearched = false;
    bool premiereSearched = false;
    std::vector<ProcessInfo> found;
    // `found` is shared by all the searches and appended whole each time, so this relies on a
    // search replacing its contents and not adding to them.
    const auto byName = [&](const char* name) {
        processes.GetProcessesWithName(name, found);
        appendAll(out, found);
    };
    const auto afterEffects = [&] {
        if (!afterEffectsSearched) {
            afterEffectsSearched = true;
            byName(ProcessConstants::kAdobeAfterEffects_name);
        }
    };
    const auto premiere = [&] {
        if (!premiereSearched) {
            premiereSearched = true;
            processes.GetProcessesWithPathSubstring(ProcessConstants::kAdobe_PremierePro_pathPart,
                                                    found);
            appendAll(out, found);
        }
    };
    for (const std::string& token : tokens) {
        switch (HostAppCheck::TokenToHostApp(token)) {
            case kHostApp_AdobeAE:
            case kHostApp_AdobeAE_MediaCore:
                afterEffects();
                break;
            case kHostApp_AdobePremiere:
                premiere();
                break;
            case kHostApp_AdobeAEPlusPremiere:
                afterEffects();
                premiere();
                break;
            case kHostApp_Edius:
                byName(ProcessConstants::kEDIUS_name);
                break;
            case kHostApp_FinalCutPro:
                byName(ProcessConstants::kAppleFinalCutProX_name);
                break;
            case kHostApp_HitFilm:
                byName(ProcessConstants::kHitFilm_name);
                break;
            case kHostApp_MediaComposer:
                byName(ProcessConstants::kAvidMediaComposer_name);
                break;
            case kHostApp_Motion:
                byName(ProcessConstants::kAppleMotion_name);
                break;
            case kHostApp_Resolve:
                byName(ProcessConstants::kDaVinciResolve_name);
                break;
            // A token without a program to look for adds nothing to the result.
            default:
                break;
        }
    }
    return !out.empty();
}

// A process source that has been set stands in for the system's list and skips the restriction to
// this root. The desktop filter applies to both.
void InstallerModel::reloadProcesses() {
    std::vector<ProcessInfo> all;
    if (processSource) {
        all = processSource();
    } else {
        Processes::GetAllProcesses(all);
        all = Processes::OfThisRoot(std::move(all));
    }
    processes = Processes(OnThisDesktop(std::move(all)));
}

// Without a reload the answer comes from the last snapshot, so a program started or ended since
// then is not noticed. The same holds for the two queries that follow.
bool InstallerModel::IsTarnbyAppRunning(bool reload) {
    if (reload) {
        reloadProcesses();
    }
    return processes.HasProcessWithName(ProcessConstants::kTarnbyApp_name);
}

bool InstallerModel::IsVeltroAppRunning(bool reload) {
    if (reload) {
        reloadProcesses();
    }
    return processes.HasProcessWithName(ProcessConstants::kVeltroApp_name);
}

// Appends to the output without clearing it, unlike GetRunningHosts(), so a caller who reuses a
// vector keeps its earlier names. A product with several processes appears once for each of them.
void InstallerModel::GetVeltroProductsRunning(std::vector<std::string>& out, bool reload) {
    if (reload) {
        reloadProcesses();
    }
    std::vector<ProcessInfo> found;
    const auto appendNames = [&] {
        for (const ProcessInfo& process : found) {
            out.push_back(process.GetDisplayName());
        }
    };
    for (const char* name : {ProcessConstants::kHalcyon_name, ProcessConstants::kVexa_name,
                             ProcessConstants::kVexaCore_name}) {
        processes.GetProcessesWithName(name, found);
        appendNames();
    }
    // The last product is searched for by a substring of the name, the others by name.
    processes.GetProcessesWithLikeNameSubstring(ProcessConstants::kLumbra_name, found);
    appendNames();
}

bool InstallerModel::NotifyOfInstallComplete() {
    // The handshake is made only when there is no token yet. If it fails, nothing is posted and
    // the result is false.
    if (ZTL::ProductAPI::GetTesselToken().empty() && client.Handshake(sessionInfo) != 0) {
        return false;
    }
    const ZTL::TesselClient::HelperToolSource source{"install", "ztinstaller", "0"};
    const ZTL::TesselClient::HelperToolTargetContent target{
        suiteData.GetValue("identifier"), suiteData.GetValue(kProductKey_version)};
    const ZTL::TesselClient::HelperToolCompletion completion;
    return client.PostHelperToolCompletion(source, target, completion) == 0;
}

// Slashes and NUL characters in the display name become underscores, since neither can be part of
// a file name: "A/B" with version "1.2" gives "A_B_v1.2_EULA.rtf". An empty name, "." and ".."
// give an empty result, which StoreEulaAcceptance() treats as a failure.
std::string InstallerModel::EulaReceiptName(const std::string& displayName,
                                            const std::string& version) {
    if (displayName.empty() || displayName == "." || displayName == "..") {
        return "";
    }
    std::string name = displayName;
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\0', '_');
    return name + "_v" + version + "_EULA.rtf";
}

// Stores the receipt under a name made from the suite's display name and version, so each version
// gets its own. The suite data must have been read before. A failure is logged as a warning and
// returned as false.
bool InstallerModel::StoreEulaAcceptance() {
    const std::string name = EulaReceiptName(suiteData.GetValue(kProductKey_display_name),
                                             suiteData.GetValue(kProductKey_version));
    if (name.empty()) {
        log().warn("No licence receipt: the suite has no usable name.");
        return false;
    }
    std::string folder;
    PlatformLocations::getSharedDir(folder);
    // The receipt goes to "Tarnby/Installation Receipts/EULA" below the shared folder.
    for (const char* component : {"Tarnby", "Installation Receipts", "EULA"}) {
        folder += "/";
        folder += component;
    }
    // Each missing folder is made 0755; links in the way are not followed.
    int error = ZTL::FileUtils::MakedirsNoFollow(folder, kReceiptFolderMode);
    // The receipt is written only once its folder is there. Both steps report through the same
    // errno-style code, which the checks below evaluate.
    if (error == 0) {
        error = MacStoreEula(folder + "/" + name);
    }
    if (error == EEXIST) {
        return true;  // the first receipt stays
    }
    if (error != 0) {
        log().warn("No licence receipt in '" + folder + "': " + std::strerror(error));
        return false;
    }
    return true;
}

}  // namespace ZT
