#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "companions/installer/PackageInfo.h"
#include "companions/installer/XMLStringsResource.h"
#include "deploy/HostAppCheck.h"
#include "deploy/InstallValidation.h"
#include "foundation/Processes.h"
#include "messaging/client/ProductAPI.h"
#include "messaging/client/TesselClient.h"
#include "model/ProductData.h"

namespace ZT {

class AppBundleLocator;
class PackageManifest;

// Names of the processes the installer looks for.
namespace ProcessConstants {
extern const char* const kTarnbyApp_name;
extern const char* const kVeltroApp_name;
extern const char* const kAdobeAfterEffects_name;
extern const char* const kAppleFinalCutProX_name;
extern const char* const kEDIUS_name;
extern const char* const kHitFilm_name;
extern const char* const kAppleMotion_name;
extern const char* const kAvidMediaComposer_name;
extern const char* const kDaVinciResolve_name;
extern const char* const kAdobe_PremierePro_pathPart;
extern const char* const kHalcyon_name;
extern const char* const kVexa_name;
extern const char* const kVexaCore_name;
extern const char* const kLumbra_name;
}  // namespace ProcessConstants

// "a", "a and b", "a, b and c": the items for a sentence; nothing for no items.
void CreateStrinStreamOfListWithCommas(const std::vector<std::string>& items, std::ostream& out);

// Everything the installer wizard shows or decides: the packages of the bundle and whether they
// are intact, the suite's name and version, the interface texts, the installed and running host
// applications and products, and the notice an installation leaves with the service. One per
// process, made by Get; used from the main thread, and read-only from the deployer's thread once
// initialised.
class InstallerModel {
  public:
    static const char* const kStringKey_InstallerTitle;
    static const char* const kStringKey_InstallerTitleNoVersion;
    static const char* const kStringKey_WelcomeParagraph1;
    static const char* const kStringKey_SystemRequirements;
    static const char* const kStringKey_InstallerWaitMessage;
    static const char* const kStringToken_productname;
    static const char* const kStringToken_version;
    static const char* const kStringToken_endl;
    static const char* const kProductKey_display_name;
    static const char* const kProductKey_version;
    static const char* const kProductKey_legacy_product_id;

    static const char* const kStringsResourceName;  // "ztstrings.xml" in the resources folder
    static const char* const kPackagesFolderName;   // "packages"
    static const char* const kStringsCorruptLine;
    static constexpr unsigned kReceiptFolderMode = 0755;

    // The process's model, made with this platform's host locator and process table; initialised
    // on first use. The program installs its validation rows before.
    static InstallerModel& Get();

    // A model over the given host locator (this platform's when null) and process snapshot.
    InstallerModel(std::shared_ptr<const AppBundleLocator> locator,
                   std::vector<ProcessInfo> processSnapshot);
    explicit InstallerModel(std::shared_ptr<const AppBundleLocator> locator = nullptr);
    InstallerModel(const InstallerModel&) = delete;
    InstallerModel& operator=(const InstallerModel&) = delete;
    virtual ~InstallerModel();

    // The start-up sequence; runs once.
    void Initialize();

    std::string OSGetPackagesDirectory() const;
    void OSLoadStrings();
    bool ScanPackagesDirectory();
    void LogStartupInfo();
    bool ValidatePackages();

    // A fresh client's product handshake into the record; whether the service answered.
    bool IsTesselRunning(ZTL::SessionInfo& sessionInfo) const;

    std::vector<std::string> GetPackageIdentifiers(bool shownOnly) const;
    // Copies; an empty record when none matches.
    PackageInfo GetPackageInfo(const std::string& identifier) const;
    PackageInfo GetPackageInfo(size_t index) const;

    bool AllPackagesMissingHosts() const;
    bool SomePackagesMissingHosts() const;
    // The running processes of the hosts the packages go into; whether there are any.
    bool GetRunningHosts(std::vector<ProcessInfo>& out, bool reload);
    bool IsTarnbyAppRunning(bool reload);
    bool IsVeltroAppRunning(bool reload);
    // Appends the display names of running desktop products.
    void GetVeltroProductsRunning(std::vector<std::string>& out, bool reload);

    // Tells the service that this installer finished; whether it took the notice.
    bool NotifyOfInstallComplete();

    // Files the licence as the receipt of the user's agreement to this suite, in
    // "<shared>/Tarnby/Installation Receipts/EULA"; the first receipt for a name and version
    // stays. Whether a receipt is in place.
    bool StoreEulaAcceptance();
    // "<display name>_v<version>_EULA.rtf", "/" and NUL in the name made "_"; empty for the
    // display names "", "." and "..".
    static std::string EulaReceiptName(const std::string& displayName, const std::string& version);

    bool packagesValid = false;
    bool canRegisterWithService = false;
    std::string packagesDirectory;
    std::vector<std::string> packagePaths;
    std::string suiteJsonPath;
    std::vector<PackageInfo> packages;
    bool containsService = false;
    HostAppCheck hostCheck;
    XMLStringsResource strings;
    ZTL::ProductData suiteData;
    bool initialized = false;
    Processes processes;
    // Where a reload takes the running processes from; empty: the system's process table, only
    // the programs of this installation's root (Processes::OfThisRoot).
    std::function<std::vector<ProcessInfo>()> processSource;

    // The processes of this desktop: those shown on another display than this program's
    // (another user's or another test's session) are not the user's to quit here. Processes
    // whose display cannot be read stay.
    static std::vector<ProcessInfo> OnThisDesktop(std::vector<ProcessInfo> processes);
    ZTL::TesselClient client;
    ZTL::SessionInfo sessionInfo;

  private:
    void reloadProcesses();
    void analyseHosts(const PackageManifest& manifest, PackageInfo& info) const;
};

}  // namespace ZT
