#pragma once

#include <string>
#include <vector>

namespace ZTL {
class ProductData;
}

namespace ZT {

class Package;
class PackageManifest;

// Writes the uninstall scripts the deploy engine leaves per product: a bash script in the shared
// "uninstall" folder that grows by one section per deployed package. The standalone form deletes
// the installed paths ("rm -rf" lines); the service-based form calls the uninstaller tool with the
// product's identifier and version. Paths are written only when absolute and normalised, and
// identifiers and versions only when they pass DeployHistory::IsSafeKeyPart. The file is opened
// for appending without following a link and is mode 0755 (never writable by group or others):
// root runs it. UninstallScriptReader reads a script back without a shell.
class UninstallScriptMaker {
  public:
    static constexpr unsigned kScriptMode = 0755;
    static constexpr unsigned kFolderMode = 0755;

    UninstallScriptMaker();
    virtual ~UninstallScriptMaker();

    // "<shared>/Tarnby/uninstall".
    static std::string GetScriptDirectory();
    // "<application support>/Tarnby/Services/ztuninstaller".
    static std::string GetUninstallerToolPath();

    // "uninstall-<identifier>_v<version>.sh" in the script folder, from the product record when
    // it has both values, else from the manifest; false (path unset) when they cannot name a file.
    bool DetermineUninstallScriptPath(const Package& package, const ZTL::ProductData& product);
    bool DetermineUninstallScriptPath(const PackageManifest& manifest,
                                      const ZTL::ProductData& product);

    // The standalone script; false when nothing could be written.
    bool MakeUninstallScript(const std::vector<std::string>& files, const Package& package,
                             const ZTL::ProductData& product, const std::string& extraPath);
    bool MakeUninstallScript(const std::vector<std::string>& files, const PackageManifest& manifest,
                             const ZTL::ProductData& product, const std::string& extraPath);
    // The service-based script; true without writing when the script already calls the tool for
    // this identifier and version; false when nothing could be written.
    bool MakeZtuninstallScript(const Package& package, const ZTL::ProductData& product);
    bool MakeZtuninstallScript(const PackageManifest& manifest, const ZTL::ProductData& product);

    // The quoted tool path and its arguments; empty when a value is refused.
    static std::string MakeZTUninstallLine(const std::string& toolPath,
                                           const std::string& identifier,
                                           const std::string& version);
    // Nothing to register on this platform.
    void OSRegisterUninstall(const ZTL::ProductData& product);

    const std::string& GetScriptPath() const { return _scriptPath; }

  private:
    // Steps 1 to 3 of both writers: the path, the existing lines, and the start of a new script.
    bool begin(const PackageManifest& manifest, const ZTL::ProductData& product, bool serviceBased,
               std::vector<std::string>& existingLines, bool& exists, std::string& text);
    bool append(const std::string& text);

    std::string _scriptPath;
};

}  // namespace ZT
