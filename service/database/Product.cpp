#include "service/database/Product.h"

#include <utility>

#include "model/LibraryVersion.h"
#include "model/ProductData.h"
#include "model/Utils.h"

namespace ZTL {

const char* const Product::kTableName = "ZTL_Product";
const char* const Product::kProductIdKey = "product_id";
const char* const Product::kVersionMajorKey = "version_maj";
const char* const Product::kVersionMinorKey = "version_min";
const char* const Product::kSuiteIdKey = "suite_id";

namespace {

// Product lines whose stored version is the short display version.
const char* const kShortVersionLines[] = {"halcyon", "flock"};
// The last major version of those lines that is shown in the short form.
const int32_t kLastShortVersionMajor = 2022;
const size_t kShortVersionMinorDigits = 3;
const char* const kMobileAppMarkers[] = {"brimo", "strida"};
const char* const kMakerIdentifierPrefix = "com.tarnby";

std::string padded(int32_t number, size_t digits) {
    std::string text = std::to_string(number);
    if (number >= 0 && text.size() < digits) {
        text.insert(0, digits - text.size(), '0');
    }
    return text;
}

bool inRange(int32_t value, int32_t low, int32_t high) {
    return value >= low && value <= high;
}

}  // namespace

std::vector<std::string> Product::GetKeys() const {
    return {kProductIdKey,
            kProductTypeKey,
            kProductIdentifierKey,
            kProductVersionKey,
            kVersionMajorKey,
            kVersionMinorKey,
            kProductUrlKey,
            kProductBuyUrlKey,
            kProductDisplayNameKey,
            kProductVisibilityKey,
            kProductCategoryNameKey,
            kProductInstallStateKey,
            kProductInstalledDateTimeKey,
            kProductInstalledHostsKey,
            kProductSupportedHostsKey,
            kLegacyProductIdKey,
            kProductBuildstampKey,
            kSuiteIdentifierKey,
            kSuiteVersionKey,
            kSuiteDisplayNameKey,
            kMinimumSuiteVersionKey,
            kProductUpgradeAvailableKey,
            kProductUpgradeUuidKey,
            kProductUpgradeVersionKey,
            kProductUpdateAvailableKey,
            kProductUpdateUuidKey,
            kProductUpdateVersionKey};
}

std::string Product::GetTableName() const {
    return kTableName;
}

std::string* Product::textField(const std::string& key) {
    return const_cast<std::string*>(static_cast<const Product*>(this)->textField(key));
}

const std::string* Product::textField(const std::string& key) const {
    const std::pair<const char*, const std::string*> fields[] = {
        {kProductIdentifierKey, &identifier},
        {kProductUrlKey, &productUrl},
        {kProductBuyUrlKey, &buyUrl},
        {kProductDisplayNameKey, &displayName},
        {kProductCategoryNameKey, &categoryName},
        {kSuiteIdentifierKey, &suiteIdentifier},
        {kSuiteVersionKey, &suiteVersion},
        {kSuiteDisplayNameKey, &suiteDisplayName},
        {kMinimumSuiteVersionKey, &minimumSuiteVersion},
        {kProductInstalledDateTimeKey, &installedDateTime},
        {kProductInstalledHostsKey, &installedHosts},
        {kProductSupportedHostsKey, &supportedHosts},
        {kProductBuildstampKey, &buildstamp},
        {kProductUpgradeUuidKey, &upgradeManifestUuid},
        {kProductUpgradeVersionKey, &upgradeManifestVersion},
        {kProductUpdateUuidKey, &updateManifestUuid},
        {kProductUpdateVersionKey, &updateManifestVersion},
    };
    for (const auto& field : fields) {
        if (key == field.first) {
            return field.second;
        }
    }
    return nullptr;
}

bool Product::HasValue(const std::string& key) const {
    if (key == kProductIdKey) {
        return HasDatabaseID();
    }
    if (key == kProductTypeKey) {
        return productType != -1;
    }
    if (key == kProductVisibilityKey) {
        return productVisibility != -1;
    }
    if (key == kProductInstallStateKey) {
        return installState != -1;
    }
    if (key == kLegacyProductIdKey) {
        return legacyProductId != 0;
    }
    if (key == kVersionMajorKey || key == kVersionMinorKey) {
        return !version.empty();
    }
    if (key == kProductUpgradeAvailableKey) {
        return upgradeAvailable;
    }
    if (key == kProductUpdateAvailableKey) {
        return updateAvailable;
    }
    return !GetValue(key).empty();
}

std::string Product::GetValue(const std::string& key) const {
    if (key == kProductIdKey) {
        // The id column is 64-bit; "no row" reads as -1.
        return Utils::Int64ToString(static_cast<int64_t>(databaseID_));
    }
    if (key == kProductTypeKey) {
        return Utils::IntToString(productType);
    }
    if (key == kProductVisibilityKey) {
        return Utils::IntToString(productVisibility);
    }
    if (key == kProductInstallStateKey) {
        return Utils::IntToString(installState);
    }
    if (key == kLegacyProductIdKey) {
        return Utils::IntToString(legacyProductId);
    }
    if (key == kProductVersionKey) {
        return GetVersion();
    }
    if (key == kVersionMajorKey || key == kVersionMinorKey) {
        int32_t major = 0;
        int32_t minor = 0;
        int32_t patch = 0;
        GetVersionParts(major, minor, patch);
        return Utils::IntToString(key == kVersionMajorKey ? major : minor);
    }
    if (key == kProductUpgradeAvailableKey) {
        return upgradeAvailable ? "1" : "0";
    }
    if (key == kProductUpdateAvailableKey) {
        return updateAvailable ? "1" : "0";
    }
    const std::string* field = textField(key);
    return field ? *field : std::string();
}

bool Product::SetValue(const std::string& key, const std::string& value) {
    if (key == kProductTypeKey || key == kProductInstallStateKey) {
        const bool isType = key == kProductTypeKey;
        int32_t number = 0;
        if (!Utils::TryStringToNumber(value, number, nullptr, 10) ||
            !inRange(number, isType ? kMinProductType : kMinInstallState,
                     isType ? kMaxProductType : kMaxInstallState)) {
            return false;
        }
        (isType ? productType : installState) = number;
        return true;
    }
    if (key == kProductVisibilityKey) {
        int32_t number = 0;
        const bool valid = Utils::TryStringToNumber(value, number, nullptr, 10) &&
                           inRange(number, kMinVisibility, kMaxVisibility);
        productVisibility = valid ? number : -1;
        return true;
    }
    if (key == kProductIdKey) {
        long long id = 0;
        databaseID_ = Utils::TryStringToNumber(value, id, nullptr, 10) ? static_cast<uint64_t>(id)
                                                                       : kNoDatabaseID;
        return true;
    }
    if (key == kLegacyProductIdKey) {
        int32_t number = 0;
        legacyProductId = Utils::TryStringToNumber(value, number, nullptr, 10) ? number : 0;
        return true;
    }
    if (key == kProductUpgradeAvailableKey) {
        upgradeAvailable = Utils::StringToBool(value, false);
        return true;
    }
    if (key == kProductUpdateAvailableKey) {
        updateAvailable = Utils::StringToBool(value, false);
        return true;
    }
    if (key == kVersionMajorKey || key == kVersionMinorKey || key == kSuiteIdKey) {
        return true;
    }
    if (key == kProductVersionKey) {
        version = value;
        return true;
    }
    std::string* field = textField(key);
    if (!field) {
        return false;
    }
    *field = value;
    return true;
}

Product* Product::Clone() const {
    return new Product(*this);
}

Product& Product::Assign(const Product& other) {
    if (this != &other) {
        databaseID_ = other.databaseID_;
        productType = other.productType;
        identifier = other.identifier;
        version = other.version;
        productUrl = other.productUrl;
        buyUrl = other.buyUrl;
        displayName = other.displayName;
        categoryName = other.categoryName;
        suiteIdentifier = other.suiteIdentifier;
        suiteVersion = other.suiteVersion;
        suiteDisplayName = other.suiteDisplayName;
        minimumSuiteVersion = other.minimumSuiteVersion;
        productVisibility = other.productVisibility;
        installState = other.installState;
        installedDateTime = other.installedDateTime;
        installedHosts = other.installedHosts;
        supportedHosts = other.supportedHosts;
        legacyProductId = other.legacyProductId;
        buildstamp = other.buildstamp;
        upgradeAvailable = other.upgradeAvailable;
        upgradeManifestUuid = other.upgradeManifestUuid;
        upgradeManifestVersion = other.upgradeManifestVersion;
        updateAvailable = other.updateAvailable;
        updateManifestUuid = other.updateManifestUuid;
        updateManifestVersion = other.updateManifestVersion;
        json_.clear();
    }
    return *this;
}

void Product::GetVersionParts(int32_t& major, int32_t& minor, int32_t& patch) const {
    Version(version).getVersionParts(major, minor, patch);
}

std::string Product::GetVersion() const {
    if (version.empty()) {
        return version;
    }
    bool shortForm = false;
    for (const char* line : kShortVersionLines) {
        shortForm = shortForm || IdentifierContains(line);
    }
    if (!shortForm) {
        return version;
    }
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    GetVersionParts(major, minor, patch);
    if (major > kLastShortVersionMajor) {
        return version;
    }
    return Utils::IntToString(major) + "." + padded(minor, kShortVersionMinorDigits);
}

bool Product::IdentifierContains(const std::string& text) const {
    return identifier.find(text) != std::string::npos;
}

bool Product::IsMobileApp() const {
    for (const char* marker : kMobileAppMarkers) {
        if (IdentifierContains(marker)) {
            return true;
        }
    }
    return false;
}

bool Product::IsTarnbyProduct() const {
    return IdentifierContains(kMakerIdentifierPrefix);
}

void Product::FillProductData(ProductData& data) const {
    for (const auto& key : GetKeys()) {
        if (HasValue(key)) {
            data.SetValue(key, GetValue(key));
        }
    }
    if (IsMobileApp()) {
        data.SetValue(kProductIsMobileKey, "true");
    }
    if (IsTarnbyProduct()) {
        data.SetValue(kProductIsTarnbyProductKey, "true");
    }
}

void Product::SetFromProductData(const ProductData& data) {
    for (const auto& key : GetKeys()) {
        if (data.HasValue(key)) {
            SetValue(key, data.GetValue(key));
        }
    }
}

}  // namespace ZTL
