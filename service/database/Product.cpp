/*
 * Maps a product record to and from its database row, one column at a time. A column name is
 * hashed to a Column index, and switches over that index test, read or write the matching field,
 * with the plain text columns sharing textField. The enum and the name list must keep the same
 * order, because an index from one is used in the other. FillProductData and SetFromProductData
 * carry the same values to and from ProductData. Versions are stored as given but may be shortened
 * when read.
 */
#include "service/database/Product.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "model/LibraryVersion.h"
#include "model/ProductData.h"
#include "model/Utils.h"

namespace ZTL {

// SQLite ignores letter case in table names, so statements that write ZTL_PRODUCT reach this table
// as well.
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

// Fills up with zeros on the left: 5 with 3 digits becomes "005", while 1234 stays as it is.
// Negative numbers are left alone, since the zeros would land in front of the sign.
std::string padded(int32_t number, size_t digits) {
    std::string text = std::to_string(number);
    if (number >= 0 && text.size() < digits) {
        text.insert(0, digits - text.size(), '0');
    }
    return text;
}

// Both limits belong to the range.
bool inRange(int32_t value, int32_t low, int32_t high) {
    return value >= low && value <= high;
}

}  // namespace

namespace {

// The columns in GetKeys order, then the suite column that joined rows carry.
enum Column : size_t {
    kIdColumn,
    kTypeColumn,
    kIdentifierColumn,
    kVersionColumn,
    kVersionMajorColumn,
    kVersionMinorColumn,
    kUrlColumn,
    kBuyUrlColumn,
    kDisplayNameColumn,
    kVisibilityColumn,
    kCategoryNameColumn,
    kInstallStateColumn,
    kInstalledDateTimeColumn,
    kInstalledHostsColumn,
    kSupportedHostsColumn,
    kLegacyIdColumn,
    kBuildstampColumn,
    kSuiteIdentifierColumn,
    kSuiteVersionColumn,
    kSuiteDisplayNameColumn,
    kMinimumSuiteVersionColumn,
    kUpgradeAvailableColumn,
    kUpgradeUuidColumn,
    kUpgradeVersionColumn,
    kUpdateAvailableColumn,
    kUpdateUuidColumn,
    kUpdateVersionColumn,
    // Number of the table's own columns (27), and the limit of loops over them.
    kColumnCount,
    // Shares the value of kColumnCount, so it lies just past the table's columns: it has an index
    // for loading joined rows, but loops up to kColumnCount leave it out.
    kSuiteIdColumn = kColumnCount,
    kNotAColumn,
};

// The position of a name is its Column value, so a new column has to be added at the same place
// here and in the enum; otherwise values would end up in the wrong fields.
const std::vector<std::string>& columnNames() {
    static const std::vector<std::string> names = {Product::kProductIdKey,
                                                   kProductTypeKey,
                                                   kProductIdentifierKey,
                                                   kProductVersionKey,
                                                   Product::kVersionMajorKey,
                                                   Product::kVersionMinorKey,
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
    return names;
}

// Rows are read and written a column name at a time, so the name is found by hashing rather
// than by comparing it with every column's.
Column columnOf(const std::string& key) {
    // The views point into the strings of columnNames, which are static and not changed after they
    // are built, so the keys stay valid without a copy.
    static const std::unordered_map<std::string_view, Column> columns = [] {
        std::unordered_map<std::string_view, Column> table;
        const auto& names = columnNames();
        for (size_t column = 0; column < names.size(); ++column) {
            table.emplace(names[column], static_cast<Column>(column));
        }
        table.emplace(Product::kSuiteIdKey, kSuiteIdColumn);
        return table;
    }();
    // The match is exact, including letter case. An unknown name gives kNotAColumn, which reads as
    // empty and is refused on writing.
    const auto found = columns.find(key);
    return found != columns.end() ? found->second : kNotAColumn;
}

}  // namespace

std::vector<std::string> Product::GetKeys() const {
    return columnNames();
}

std::string Product::GetTableName() const {
    return kTableName;
}

std::string* Product::textField(size_t column) {
    // The cast takes back only the const added on this line, as the object itself is not const in
    // this overload.
    return const_cast<std::string*>(static_cast<const Product*>(this)->textField(column));
}

// Null stands for a column that is not plain text, and callers rely on that to tell the two kinds
// apart. The version column is left out on purpose of its readers: hasValueAt, valueAt and
// SetColumnValue each handle it before they come here.
const std::string* Product::textField(size_t column) const {
    switch (column) {
        case kIdentifierColumn:
            return &identifier;
        case kUrlColumn:
            return &productUrl;
        case kBuyUrlColumn:
            return &buyUrl;
        case kDisplayNameColumn:
            return &displayName;
        case kCategoryNameColumn:
            return &categoryName;
        case kSuiteIdentifierColumn:
            return &suiteIdentifier;
        case kSuiteVersionColumn:
            return &suiteVersion;
        case kSuiteDisplayNameColumn:
            return &suiteDisplayName;
        case kMinimumSuiteVersionColumn:
            return &minimumSuiteVersion;
        case kInstalledDateTimeColumn:
            return &installedDateTime;
        case kInstalledHostsColumn:
            return &installedHosts;
        case kSupportedHostsColumn:
            return &supportedHosts;
        case kBuildstampColumn:
            return &buildstamp;
        case kUpgradeUuidColumn:
            return &upgradeManifestUuid;
        case kUpgradeVersionColumn:
            return &upgradeManifestVersion;
        case kUpdateUuidColumn:
            return &updateManifestUuid;
        case kUpdateVersionColumn:
            return &updateManifestVersion;
        default:
            return nullptr;
    }
}

bool Product::HasValue(const std::string& key) const {
    return hasValueAt(columnOf(key));
}

// Each field has a mark for "not set": -1 for type, visibility and install state, 0 for the legacy
// id, empty for texts. A false flag counts as not set too, so FillProductData passes on a flag
// only when it is true.
bool Product::hasValueAt(size_t column) const {
    switch (column) {
        case kIdColumn:
            return HasDatabaseID();
        case kTypeColumn:
            return productType != -1;
        case kVisibilityColumn:
            return productVisibility != -1;
        case kInstallStateColumn:
            return installState != -1;
        case kLegacyIdColumn:
            return legacyProductId != 0;
        case kVersionMajorColumn:
        case kVersionMinorColumn:
        // Major and minor have no fields of their own; they are present exactly when there is a
        // version text to derive them from.
        case kVersionColumn:
            return !version.empty();
        case kUpgradeAvailableColumn:
            return upgradeAvailable;
        case kUpdateAvailableColumn:
            return updateAvailable;
        default: {
            const std::string* field = textField(column);
            return field != nullptr && !field->empty();
        }
    }
}

std::string Product::GetValue(const std::string& key) const {
    return valueAt(columnOf(key));
}

std::string Product::valueAt(size_t column) const {
    switch (column) {
        case kIdColumn:
            // The id column is 64-bit; "no row" reads as -1.
            return Utils::Int64ToString(static_cast<int64_t>(_databaseID));
        case kTypeColumn:
            return Utils::IntToString(productType);
        case kVisibilityColumn:
            return Utils::IntToString(productVisibility);
        case kInstallStateColumn:
            return Utils::IntToString(installState);
        case kLegacyIdColumn:
            return Utils::IntToString(legacyProductId);
        case kVersionColumn:
            // May be the short display form, so the text read here can differ from the version
            // field.
            return GetVersion();
        case kVersionMajorColumn:
        case kVersionMinorColumn: {
            int32_t major = 0;
            int32_t minor = 0;
            int32_t patch = 0;
            // Parsed from the full stored version, not from the short form that GetVersion may
            // give.
            GetVersionParts(major, minor, patch);
            return Utils::IntToString(column == kVersionMajorColumn ? major : minor);
        }
        case kUpgradeAvailableColumn:
            return upgradeAvailable ? "1" : "0";
        case kUpdateAvailableColumn:
            return updateAvailable ? "1" : "0";
        default: {
            const std::string* field = textField(column);
            return field ? *field : std::string();
        }
    }
}

// Lets a caller look a name up once and then pass the index to SetColumnValue for each row. The
// suite id column of joined rows gets an index as well.
size_t Product::ColumnOf(const std::string& key) {
    const Column column = columnOf(key);
    return column == kNotAColumn ? kNoColumn : column;
}

bool Product::SetValue(const std::string& key, const std::string& value) {
    return SetColumnValue(columnOf(key), value);
}

bool Product::SetColumnValue(size_t index, const std::string& value) {
    // Checked before the cast, so an index of 28 or more becomes kNotAColumn, reaches the default
    // case and is refused.
    const Column column = index < kNotAColumn ? static_cast<Column>(index) : kNotAColumn;
    switch (column) {
        case kTypeColumn:
        case kInstallStateColumn: {
            const bool isType = column == kTypeColumn;
            int32_t number = 0;
            // Type and install state are the strict columns: a value that is no number or lies out
            // of range gives false and leaves the field unchanged. The parse comes first, so the
            // range is tested only on a number that was really read.
            if (!Utils::TryStringToNumber(value, number, nullptr, 10) ||
                !inRange(number, isType ? kMinProductType : kMinInstallState,
                         isType ? kMaxProductType : kMaxInstallState)) {
                return false;
            }
            (isType ? productType : installState) = number;
            return true;
        }
        case kVisibilityColumn: {
            int32_t number = 0;
            const bool valid = Utils::TryStringToNumber(value, number, nullptr, 10) &&
                               inRange(number, kMinVisibility, kMaxVisibility);
            // Unlike type and install state, a bad visibility does not fail the load; the field
            // falls back to -1, its "not set" value.
            productVisibility = valid ? number : -1;
            return true;
        }
        case kIdColumn: {
            long long id = 0;
            // Text that is not a number makes the record one without a row, rather than keeping an
            // id from earlier use.
            _databaseID = Utils::TryStringToNumber(value, id, nullptr, 10)
                              ? static_cast<uint64_t>(id)
                              : kNoDatabaseID;
            return true;
        }
        case kLegacyIdColumn: {
            int32_t number = 0;
            legacyProductId = Utils::TryStringToNumber(value, number, nullptr, 10) ? number : 0;
            return true;
        }
        case kUpgradeAvailableColumn:
            upgradeAvailable = Utils::StringToBool(value, false);
            return true;
        case kUpdateAvailableColumn:
            updateAvailable = Utils::StringToBool(value, false);
            return true;
        case kVersionMajorColumn:
        case kVersionMinorColumn:
        // These columns are accepted but not stored: major and minor follow from the version text,
        // and the suite id belongs to the join. Answering false would make them look like unknown
        // columns.
        case kSuiteIdColumn:
            return true;
        case kVersionColumn:
            version = value;
            return true;
        default: {
            std::string* field = textField(column);
            // Reached with no field only for a name or index that is not a column.
            if (!field) {
                return false;
            }
            *field = value;
            return true;
        }
    }
}

// The copy is allocated with new and belongs to the caller.
Product* Product::Clone() const {
    return new Product(*this);
}

// Copies field by field into the existing object, so its strings can reuse the room they already
// have. A new field must be added here by hand, or it keeps its old value after an assignment.
Product& Product::Assign(const Product& other) {
    if (this != &other) {
        _databaseID = other._databaseID;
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
        // Emptied rather than copied. The self-assignment test above matters for this line, since
        // without it assigning a record to itself would clear it.
        _json.clear();
    }
    return *this;
}

void Product::GetVersionParts(int32_t& major, int32_t& minor, int32_t& patch) const {
    Version(version).getVersionParts(major, minor, patch);
}

// Gives the stored version, except for the product lines in kShortVersionLines up to major version
// 2022, which get major and padded minor only. Parts 2021, 5 and 1 become "2021.005"; with major
// 2023 the stored text comes back unchanged.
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
    // The patch part is dropped here, so versions that differ only in it read the same.
    return Utils::IntToString(major) + "." + padded(minor, kShortVersionMinorDigits);
}

// Finds the text at any position and with exact letter case; an empty text is found in every
// identifier.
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
    const auto& names = columnNames();
    for (size_t column = 0; column < kColumnCount; ++column) {
        // Columns without a value are skipped, so the target gets no entry for them instead of an
        // empty text or a -1.
        if (hasValueAt(column)) {
            data.SetValue(names[column], valueAt(column));
        }
    }
    // Both marks are worked out from the identifier and have no column. They are written only when
    // true, so a missing key stands for no.
    if (IsMobileApp()) {
        data.SetValue(kProductIsMobileKey, "true");
    }
    if (IsTarnbyProduct()) {
        data.SetValue(kProductIsTarnbyProductKey, "true");
    }
}

void Product::SetFromProductData(const ProductData& data) {
    for (const auto& key : GetKeys()) {
        // A column missing from the data leaves its field as it was, so this merges into the
        // record and does not reset it first.
        if (data.HasValue(key)) {
            // The result is not looked at: a type or install state out of range is passed over,
            // the field keeps its earlier value and the remaining columns are still set.
            SetValue(key, data.GetValue(key));
        }
    }
}

}  // namespace ZTL
