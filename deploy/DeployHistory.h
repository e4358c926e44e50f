#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ZTL {
class ProductData;
}

namespace ZT {

class PackageManifest;

// The helper's two records of what it installed, both copies of package manifests keyed by
// "<product identifier>_v<version>": the deploy history (one "<key>_ztmanifest.xml" per version,
// never replaced once written) and the installation receipts ("<key>-receipt.xml" in the shared
// receipts folder, replaced on every install; the service deletes them by that name). Beside a
// receipt of a product the service registered lies its registration record ("<key>-receipt.json":
// the product record as sent, with its installed file paths), from which the service registers the
// product again when its database had to start empty.
// Files are written whole (temporary file, fsync, rename), never through a link, in folders made
// 0755. An identifier or version that could not safely name a file writes nothing.
class DeployHistory {
  public:
    static constexpr const char* kManifestSuffix = "_ztmanifest.xml";
    static constexpr const char* kReceiptSuffix = "-receipt.xml";
    static constexpr const char* kRecordSuffix = "-receipt.json";
    static constexpr const char* kKeySeparator = "_v";
    static constexpr const char* kReceiptsFolderName = "Installation Receipts";
    static constexpr unsigned kFolderMode = 0755;
    static constexpr unsigned kFileMode = 0644;

    explicit DeployHistory(const std::string& folder);
    virtual ~DeployHistory();

    // The "history" system folder.
    static std::string GetDefaultLocation();
    // The shared "Tarnby/Installation Receipts" folder.
    static std::string GetReceiptsFolder();

    static std::string MakeManifestKey(const std::string& productId, const std::string& version);
    // The text before the first "_v"; the whole key without one.
    static std::string GetProductIdFromManifestKey(const std::string& key);
    // The text after the first "_v"; the whole key without one or with nothing after it.
    static std::string GetVersionFromManifestKey(const std::string& key);
    // The last component without "_ztmanifest.xml" (unchanged with another ending).
    static std::string GetManifestKeyFromPath(const std::string& path);
    // Whether a product identifier or version may become part of a file name: non-empty, not "."
    // or "..", and only A-Z a-z 0-9 . _ + -.
    static bool IsSafeKeyPart(const std::string& text);

    // The user who installed a product through the helper, who may uninstall it without an
    // administrator: one file per identifier in the "installers" folder of the default history
    // location, written at the first install and kept through that user's updates, removed when
    // the product is uninstalled. Once another user installs over it, it is root's
    // (kAdministratorsOnly): neither user may remove what the other installed.
    static constexpr const char* kInstallersFolderName = "installers";
    static constexpr int64_t kAdministratorsOnly = 0;
    static void RecordInstallingUser(const std::string& productId, uint32_t uid);
    // -1 when none is recorded (installed before the records were kept, or by an unknown hand):
    // then too only an administrator may uninstall it.
    static int64_t InstallingUser(const std::string& productId);
    static void ForgetInstallingUser(const std::string& productId);

    std::string GetManifestPath(const std::string& key) const;
    // The history files, read from the folder on the first call that finds any.
    const std::vector<std::string>& GetInstalledManifestPaths();
    std::vector<std::string> GetInstalledManifestKeys();
    // Each identifier once, in first-seen order.
    std::vector<std::string> GetInstalledProductIds();

    bool LoadManifest(const std::string& key, PackageManifest& manifest);
    // Writes the history file unless one exists; true when one exists afterwards.
    bool SaveManifest(const PackageManifest& manifest, std::string& path);
    // Writes or replaces the receipt; true when it was written.
    static bool SaveInstallationReceipt(const PackageManifest& manifest, std::string& path);
    // Writes or replaces the registration record beside the receipt; true when it was written.
    static bool SaveInstallationRecord(const PackageManifest& manifest,
                                       const ZTL::ProductData& record, std::string& path);
    // The versions of the product that have a receipt or a registration record, each once.
    static std::vector<std::string> GetReceiptVersions(const std::string& productId);
    // True when the receipt is gone (deleted or never there); its record goes with it.
    static bool RemoveInstallationReceipt(const std::string& productId, const std::string& version);

  private:
    std::string _folder;
    std::vector<std::string> _installedManifestPaths;
};

}  // namespace ZT
