#pragma once

#include <cstdint>
#include <string>

#include "model/ProductData.h"
#include "model/Utils.h"
#include "service/database/Product.h"

namespace ZT {

// One product of a listing, read in place from its row: the record that the row's product data,
// its suite's identity and its acknowledgements file make, without building that record. A
// listing of thousands is written straight from its rows this way.
class ListedProduct {
  public:
    // The suite and the path are the listing's; both may be absent (null, empty).
    ListedProduct(const ZTL::Product& row, const ZTL::Product* suite,
                  const std::string& acknowledgementPath)
        : _row(row), _suite(suite), _acknowledgementPath(acknowledgementPath) {}

    // The record: the row's product data, the suite's identifier, name and version when there
    // is a suite, and the acknowledgements path when there is one.
    void fill(ZTL::ProductData& data) const {
        _row.FillProductData(data);
        if (_suite != nullptr) {
            data.SetValue(ZTL::kSuiteIdentifierKey, _suite->identifier);
            data.SetValue(ZTL::kSuiteDisplayNameKey, _suite->displayName);
            data.SetValue(ZTL::kSuiteVersionKey, _suite->GetVersion());
        }
        if (!_acknowledgementPath.empty()) {
            data.SetValue(ZTL::kProductAcknowledgementPath, _acknowledgementPath);
        }
    }

    // visit(key, value) exactly as the record of fill visits them in ProductData::ForEachValue:
    // the keys of ZTL::kAllKeys in order, those without a value left out, the typed ones always.
    template <typename Visit>
    void forEachValue(Visit&& visit) const {
        const ZTL::Product& row = _row;
        std::string number;
        const auto text = [&](size_t index, const std::string& value) {
            if (!value.empty()) {
                visit(ZTL::kAllKeys[index], value);
            }
        };
        const auto integer = [&](size_t index, int32_t value) {
            number = ZTL::Utils::IntToString(value);
            visit(ZTL::kAllKeys[index], number);
        };
        static const std::string kTrue = "true";
        static const std::string kFalse = "false";
        static const std::string kSet = "1";
        // Positions in ZTL::kAllKeys, each named by its key.
        text(0, row.identifier);  // identifier
        if (!row.version.empty()) {
            const std::string version = row.GetVersion();
            text(1, version);  // version
        }
        if (row.productType != -1) {
            integer(2, row.productType);  // product_type
        }
        text(3, row.productUrl);  // product_url
        text(4, row.buyUrl);  // buy_url
        text(5, row.displayName);  // display_name
        visit(ZTL::kAllKeys[6], row.IsMobileApp() ? kTrue : kFalse);  // is_mobile_app
        visit(ZTL::kAllKeys[7], row.IsTarnbyProduct() ? kTrue : kFalse);  // is_tarnby_product
        if (_suite != nullptr) {
            text(8, _suite->identifier);  // suite_identifier
            const std::string suiteVersion = _suite->GetVersion();
            text(9, suiteVersion);  // suite_version
            text(10, _suite->displayName);  // suite_display_name
        } else {
            text(8, row.suiteIdentifier);
            text(9, row.suiteVersion);
            text(10, row.suiteDisplayName);
        }
        text(11, row.minimumSuiteVersion);  // minimum_suite_version
        text(12, row.categoryName);  // category_name
        if (row.productVisibility != -1) {
            integer(13, row.productVisibility);  // product_visibility
        }
        text(14, row.buildstamp);  // buildstamp
        text(15, _acknowledgementPath);  // acknowledgement_path
        number = std::to_string(row.installState);
        visit(ZTL::kAllKeys[16], number);  // install_state
        text(17, row.installedDateTime);  // installed_datetime
        text(18, row.installedHosts);  // installed_hosts
        text(19, row.supportedHosts);  // supported_hosts
        visit(ZTL::kAllKeys[20], kFalse);  // "uninstall": never a column
        // "upgrade" and "installed_file_paths" are no columns either: never listed.
        if (row.legacyProductId != 0) {
            integer(22, row.legacyProductId);  // legacy_product_id
        }
        if (row.upgradeAvailable) {
            visit(ZTL::kAllKeys[24], kSet);  // upgrade_available_flag
        }
        if (row.updateAvailable) {
            visit(ZTL::kAllKeys[25], kSet);  // update_available_flag
        }
        text(26, row.upgradeManifestUuid);  // upgrade_mf_uuid
        text(27, row.updateManifestUuid);  // update_mf_uuid
        text(28, row.updateManifestVersion);  // update_mf_version
    }

    // The values of the record's summary.
    const std::string& identifier() const { return _row.identifier; }
    std::string version() const { return _row.GetVersion(); }
    const std::string& displayName() const { return _row.displayName; }
    int32_t productType() const { return _row.productType; }

  private:
    const ZTL::Product& _row;
    const ZTL::Product* _suite;
    const std::string& _acknowledgementPath;
};

}  // namespace ZT
