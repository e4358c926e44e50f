/*
 * Converts product data between client JSON, the keyed values of a database record and a database
 * row. Everything passes through the one data member, which the two loading methods fill key by
 * key and the writing methods only read. Loading merges: a key the source lacks keeps the value it
 * had.
 */
#include "service/catalogue/TesselProductData.h"

#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "model/Persistable.h"
#include "service/database/Product.h"

namespace ZT {

bool TesselProductData::populateJsonObject(json::Object& object) const {
    const bool parsed = ParseJsonObject(data.GetJson(), object);
    json::Object clientInfo;
    clientInfo["legacyProdId"] = json::Number(data.GetLegacyProductId());
    clientInfo["purchaseUrl"] = json::String(purchaseUrl(data.GetValue(ZTL::kProductUrlKey)));
    // Assigned after the parse, so that it replaces a member of that name in the product data's
    // own JSON.
    object["clientInfo"] = clientInfo;
    return parsed;
}

bool TesselProductData::initWithJsonObject(const json::Object& object) {
    try {
        for (const std::string& key : data.GetKeys(false)) {
            std::string value;
            if (GetJsonType<json::String, std::string>(key, value, object)) {
                data.SetValue(key, value);
            }
        }
        // Looks at the merged data, so an identifier or version set before the call counts too. A
        // false result does not undo values already taken.
        return data.HasValue(ZTL::kProductIdentifierKey) && data.HasValue(ZTL::kProductVersionKey);
    } catch (const std::exception&) {
        return false;
    }
}

void TesselProductData::setValuesFromPersistable(const ZTL::Persistable& record) {
    for (const std::string& key : record.GetKeys()) {
        data.SetValue(key, record.GetValue(key));
    }
}

ZTL::Product TesselProductData::toProduct() const {
    ZTL::Product product;
    product.legacyProductId = data.GetLegacyProductId();
    product.productType = data.GetProductType();
    product.displayName = data.GetValue(ZTL::kProductDisplayNameKey);
    product.version = data.GetValue(ZTL::kProductVersionKey);
    product.buildstamp = data.GetValue(ZTL::kProductBuildstampKey);
    product.identifier = data.GetValue(ZTL::kProductIdentifierKey);
    product.productUrl = data.GetValue(ZTL::kProductUrlKey);
    product.suiteIdentifier = data.GetValue(ZTL::kSuiteIdentifierKey);
    product.suiteVersion = data.GetValue(ZTL::kSuiteVersionKey);
    product.minimumSuiteVersion = data.GetValue(ZTL::kMinimumSuiteVersionKey);
    return product;
}

std::string TesselProductData::purchaseUrl(const std::string& productUrl) {
    const size_t fragmentAt = productUrl.find('#');
    // Without a fragment, find gives npos and substr takes the whole URL. Splitting first keeps a
    // '?' inside the fragment from counting as a query: "p#a?b" becomes "p?ref=tessel#a?b".
    std::string url = productUrl.substr(0, fragmentAt);
    const std::string fragment =
        fragmentAt == std::string::npos ? std::string() : productUrl.substr(fragmentAt);
    if (url.find('?') == std::string::npos) {
        url += "?";
    } else if (url.back() != '?' && url.back() != '&') {
        // A URL ending in '?' or '&' needs no separator: "p?x=1" becomes "p?x=1&ref=tessel", but
        // "p?" becomes "p?ref=tessel".
        url += "&";
    }
    return url + kPurchaseReferral + fragment;
}

}  // namespace ZT
