#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "deploy/package/PayloadEntry.h"

class TiXmlDocument;

namespace ZT {

// One parsed XML package manifest: the product a package installs, its installer policy, the
// values of its product record and its payloads. Parsing never throws: a failure is false and
// an error line in the "deploy" log. Text too large or nested too deep is refused before the
// XML reader sees it, so hostile manifests cannot exhaust the stack.
// Not the JSON package manifest of the data model (::PackageManifest).
class PackageManifest {
  public:
    static constexpr const char* kManifestFileSuffix = "_ztmanifest.xml";
    // Most bytes of manifest text read into memory and parsed.
    static constexpr size_t kMaxManifestBytes = 4 << 20;
    // Deepest element nesting accepted; the XML reader recurses once per level.
    static constexpr int kMaxNestingDepth = 64;

    PackageManifest();
    PackageManifest(const PackageManifest& other);
    PackageManifest& operator=(const PackageManifest& other);
    ~PackageManifest();

    bool ParseManifestXML(const std::string& text);
    bool ParseManifestFile(const std::string& path);
    // Fills the fields from the parsed document.
    bool ProcessXMLDocument();
    // Resets everything a parse fills, except the remembered path and text.
    void Clear();
    // Copies another manifest's fields, not its parsed document.
    void Assign(const PackageManifest& other);

    bool HasPayloadOfType(PayloadEntry::EPayloadType type) const;
    bool HasProductData(const std::string& key) const;
    std::string GetProductDataValue(const std::string& key) const;

    // The first regular file of the folder (not recursive) whose path ends with the suffix.
    static bool FindManifestFile(const std::string& folder, std::string& path,
                                 const std::string& suffix = kManifestFileSuffix);
    static bool IsManifestFileName(const std::string& name,
                                   const std::string& suffix = kManifestFileSuffix);
    // The deepest element nesting the XML reader would enter for the text (an upper bound).
    static int NestingDepth(const std::string& text);

    const std::vector<PayloadEntry>& GetPayloadEntries() const { return m_payloadEntries; }
    const std::string& GetManifestVersion() const { return m_manifestVersion; }
    const std::string& GetProductId() const { return m_productId; }
    const std::string& GetProductShortName() const { return m_productShortName; }
    const std::string& GetProductVersion() const { return m_productVersion; }
    int32_t GetLegacyProductID() const { return m_legacyProductId; }
    bool GetShow() const { return m_show; }
    bool GetRegister() const { return m_register; }
    bool GetUninstall() const { return m_uninstall; }
    bool GetUninstallOnUpgrade() const { return m_uninstallOnUpgrade; }
    const std::string& GetUpgrade() const { return m_upgrade; }
    bool GetShowTimeWarning() const { return m_showTimeWarning; }
    const std::vector<std::string>& GetLegacyUninstallToolArgs() const {
        return m_legacyUninstallToolArgs;
    }
    const std::string& GetManifestKey() const { return m_manifestKey; }
    const std::map<std::string, std::string>& GetProductData() const { return m_productData; }
    const std::string& GetManifestFilePath() const { return m_manifestFilePath; }
    const std::string& GetManifestText() const { return m_manifestText; }

  private:
    // Refuses text the reader must not see; logs with the prefix on refusal.
    bool parseText(const std::string& text, const char* errorPrefix);

    std::vector<PayloadEntry> m_payloadEntries;
    std::string m_manifestVersion;
    std::string m_productId;
    std::string m_productShortName;
    std::string m_productVersion;
    int32_t m_legacyProductId = 0;
    bool m_show = false;
    bool m_register = false;
    bool m_uninstall = false;
    bool m_uninstallOnUpgrade = false;
    std::string m_upgrade;
    bool m_showTimeWarning = false;
    std::vector<std::string> m_legacyUninstallToolArgs;
    std::string m_manifestKey;
    std::map<std::string, std::string> m_productData;
    std::string m_manifestFilePath;
    std::string m_manifestText;
    std::unique_ptr<TiXmlDocument> m_document;
};

}  // namespace ZT
