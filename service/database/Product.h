#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/Persistable.h"

namespace ZTL {

class ProductData;

// One row of "ZTL_Product": a product or suite version the service knows, installed or only
// known from the master product set. Columns read and write as text (the database layer's
// form); the typed fields hold the same values for the code that works with products.
//
// "version_maj" and "version_min" have no field: they are computed from the version text when
// the row is written and ignored when it is read. For some product lines the version column
// holds the short display version (GetVersion), not the text the record was given.
class Product : public Persistable {
  public:
    static const char* const kTableName;
    static const char* const kProductIdKey;
    static const char* const kVersionMajorKey;
    static const char* const kVersionMinorKey;
    // The suite column of rows that join "ZTL_ProductSuite"; accepted and ignored.
    static const char* const kSuiteIdKey;

    // Ranges that SetValue enforces.
    static constexpr int32_t kMinProductType = -1;
    static constexpr int32_t kMaxProductType = 4;
    static constexpr int32_t kMinVisibility = -1;
    static constexpr int32_t kMaxVisibility = 4;
    static constexpr int32_t kMinInstallState = -1;
    static constexpr int32_t kMaxInstallState = 3;
    // Suites and stand-alone products in the master set; their members are mostly kMemberType.
    static constexpr int32_t kSuiteType = 0;
    static constexpr int32_t kMemberType = 1;

    Product() = default;
    Product(const Product& other) : Persistable() { Assign(other); }
    // Rows are read into vectors by the thousand; moving keeps their texts where they are.
    Product(Product&& other) = default;
    ~Product() override = default;

    bool HasValue(const std::string& key) const override;
    std::string GetValue(const std::string& key) const override;
    // False for a key that is not a column and for a product type or install state out of
    // range (the field keeps its value).
    bool SetValue(const std::string& key, const std::string& value) override;
    std::vector<std::string> GetKeys() const override;
    // A column's position for SetColumnValue, found once for many rows; kNoColumn when the key
    // names none. SetColumnValue(ColumnOf(key), value) is SetValue(key, value).
    static constexpr size_t kNoColumn = SIZE_MAX;
    static size_t ColumnOf(const std::string& key);
    bool SetColumnValue(size_t column, const std::string& value);
    std::string GetTableName() const override;
    Product* Clone() const override;

    // Copies every field and the database id, so a copy updates or deletes the same row.
    virtual Product& Assign(const Product& other);
    Product& operator=(const Product& other) { return Assign(other); }
    using Persistable::Assign;

    // The version as it is shown and stored: for identifiers of the "halcyon" and "flock" lines
    // up to major 2022, "major.minor" with the minor number padded to three digits; otherwise
    // the version text as given.
    std::string GetVersion() const;
    // Major, minor and patch of the version text; 0 from the first part that is not a number.
    void GetVersionParts(int32_t& major, int32_t& minor, int32_t& patch) const;

    // A plain, case-sensitive substring test; true for the empty text.
    bool IdentifierContains(const std::string& text) const;
    bool IsInstalled() const { return installState >= 1 && installState <= 3; }
    bool IsInstallStateOneOrTwo() const { return installState == 1 || installState == 2; }
    bool IsMobileApp() const;
    bool IsTarnbyProduct() const;

    // Every column that has a value, plus the mobile and maker flags when they hold.
    void FillProductData(ProductData& data) const;
    // Every column the product data has a value for; rejected values leave their field.
    void SetFromProductData(const ProductData& data);

    int32_t productType = -1;
    std::string identifier;
    std::string version;
    std::string productUrl;
    std::string buyUrl;
    std::string displayName;
    std::string categoryName;
    std::string suiteIdentifier;
    std::string suiteVersion;
    std::string suiteDisplayName;
    std::string minimumSuiteVersion;
    int32_t productVisibility = -1;
    int32_t installState = -1;
    std::string installedDateTime;
    std::string installedHosts;
    std::string supportedHosts;
    int32_t legacyProductId = 0;
    std::string buildstamp;
    bool upgradeAvailable = false;
    std::string upgradeManifestUuid;
    std::string upgradeManifestVersion;
    bool updateAvailable = false;
    std::string updateManifestUuid;
    std::string updateManifestVersion;

  private:
    // By position in GetKeys; the text fields only, else null.
    std::string* textField(size_t column);
    const std::string* textField(size_t column) const;
    bool hasValueAt(size_t column) const;
    std::string valueAt(size_t column) const;
};

}  // namespace ZTL
