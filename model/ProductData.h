#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ZTL {

// Key names of product records: column names of the product table and member names of the
// product JSON.
extern const char* const kProductIdentifierKey;
extern const char* const kProductVersionKey;
extern const char* const kProductTypeKey;
extern const char* const kProductUrlKey;
extern const char* const kProductBuyUrlKey;
extern const char* const kProductDisplayNameKey;
extern const char* const kProductIsMobileKey;
extern const char* const kProductIsTarnbyProductKey;
extern const char* const kSuiteIdentifierKey;
extern const char* const kSuiteVersionKey;
extern const char* const kSuiteDisplayNameKey;
extern const char* const kMinimumSuiteVersionKey;
extern const char* const kProductCategoryNameKey;
extern const char* const kProductVisibilityKey;
extern const char* const kProductBuildstampKey;
extern const char* const kProductAcknowledgementPath;
extern const char* const kProductInstallStateKey;
extern const char* const kProductInstalledDateTimeKey;
extern const char* const kProductInstalledHostsKey;
extern const char* const kProductSupportedHostsKey;
extern const char* const kProductInstallPolicy_uninstall;
extern const char* const kProductInstallPolicy_upgrade;
extern const char* const kLegacyProductIdKey;
extern const char* const kProductInstalledFilePathsKey;
extern const char* const kProductUpgradeAvailableKey;
extern const char* const kProductUpdateAvailableKey;
extern const char* const kProductUpgradeUuidKey;
extern const char* const kProductUpdateUuidKey;
extern const char* const kProductUpdateVersionKey;

extern const char* const kProductPackageUrlKey;
extern const char* const kProductLocalPathKey;
extern const char* const kContentStreamsKey;
extern const char* const kProductPlatformKey;
extern const char* const kProductUpgradeVersionKey;
extern const char* const kPackageUrlKey;
extern const char* const kPackagePathKey;
extern const char* const kPackageIdentifierKey;
extern const char* const kPackageTypeKey;
extern const char* const kPackageSaveLocationKey;
extern const char* const kOptionalRequestContextKey;
extern const char* const kTesselDeploymentTypeKey;
extern const char* const kTesselDeploymentKeepExistingVersionsKey;
extern const char* const kAnalyticsFramesRenderedKey;
extern const char* const kOS_posix;

// Every key of a product record, in GetKeys order.
extern const std::vector<std::string> kAllKeys;

// The product record: text values by key, with a few keys held in typed fields.
class ProductData {
  public:
    static constexpr int32_t kNoInstallState = -1;
    static constexpr int32_t kNoLegacyProductId = 9999999;
    static constexpr size_t kKeyCount = 29;  // the size of kAllKeys

    ProductData() = default;
    void Assign(const ProductData& other);

    std::string GetValue(const std::string& key) const;
    void SetValue(const std::string& key, const std::string& value);
    void ClearValue(const std::string& key);
    bool HasValue(const std::string& key) const;
    bool ValueTypeIsInteger(const std::string& key) const;
    // Keys of kAllKeys; with withValuesOnly only those that have a value.
    std::vector<std::string> GetKeys(bool withValuesOnly) const;
    // visit(key, value) for each key of GetKeys(true) with its GetValue, in that order, without
    // copying the keys or the stored texts.
    template <typename Visit>
    void ForEachValue(Visit&& visit) const {
        std::string scratch;
        for (size_t index = 0; index < kKeyCount; ++index) {
            if (const std::string* value = valueWithKeyAt(index, scratch)) {
                visit(kAllKeys[index], *value);
            }
        }
    }

    // Compact JSON object of every key with a value, all values as strings.
    std::string GetJson() const;
    // "{ "k": "v", ...}" for the given keys, installed file paths as an array.
    std::string GetJsonForKeys(const std::vector<std::string>& keys) const;
    // False on a syntax error; throws std::runtime_error when the text is not an object or
    // installed_file_paths is neither a string nor an array of strings.
    bool ParseJsonText(const std::string& text);

    static std::vector<std::string> GetRequestKeys(bool leaveOutInstallKeys, bool unused1 = false,
                                                   bool unused2 = false);

    std::string GetInstalledFilePathsJSONArray() const;
    void AddInstalledFilePath(const std::string& path);
    void AddInstalledFilePaths(const std::vector<std::string>& paths);
    void ClearInstalledFilePaths() { _installedFilePaths.clear(); }
    const std::vector<std::string>& GetInstalledFilePaths() const { return _installedFilePaths; }

    int32_t GetLegacyProductId() const;
    int32_t GetProductType() const;
    static uint32_t GetVersionBetweenDots(const std::string& version, unsigned index);

    // By display name, then identifier, then version (compared as a library version).
    bool operator<(const ProductData& other) const;

  private:
    // The value at kAllKeys[index] when GetKeys(true) lists it, else null; typed values are
    // written into `scratch`.
    const std::string* valueWithKeyAt(size_t index, std::string& scratch) const;
    std::string typedValue(size_t index) const;

    // Texts of the keys of kAllKeys by position (the typed ones stay empty); other keys in the
    // map. Listing a product reads every key, so the common ones avoid a search by name.
    std::array<std::string, kKeyCount> _texts;
    std::map<std::string, std::string> _otherValues;
    // Installed file paths given as text replace the list's JSON in GetValue.
    bool _hasFilePathsText = false;
    int32_t _installState = kNoInstallState;
    bool _uninstall = false;
    bool _isMobileApp = false;
    bool _isTarnbyProduct = false;
    std::vector<std::string> _installedFilePaths;
};

}  // namespace ZTL
