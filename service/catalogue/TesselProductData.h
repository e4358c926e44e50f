#pragma once

#include <string>

#include "foundation/json/Serializable.h"
#include "model/ProductData.h"

namespace ZTL {
class Persistable;
class Product;
}  // namespace ZTL

namespace ZT {

// A product as the service hands it to clients and reads it from their requests: the product
// data's own JSON plus "clientInfo" {"legacyProdId", "purchaseUrl"}.
class TesselProductData : public Serializable {
  public:
    // Marks a purchase made from the application.
    static constexpr const char* kPurchaseReferral = "ref=tessel";

    TesselProductData() = default;
    explicit TesselProductData(const ZTL::ProductData& data) : data(data) {}

    // False when the product data's JSON is not an object; "clientInfo" is set either way.
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new TesselProductData(*this); }

    // Takes every product-data key the object holds as a string; other kinds and unknown keys
    // are ignored. True when the product then has an identifier and a version.
    virtual bool initWithJsonObject(const json::Object& object);
    // Copies every column of the record, in its key order.
    void setValuesFromPersistable(const ZTL::Persistable& record);
    // A new row (no database id, install state -1) with the product's identity, type, names,
    // URL and suite.
    ZTL::Product toProduct() const;

    // The product page with the referral added to its query: "?ref=tessel" for a URL without
    // one (or an empty URL), "&ref=tessel" for a URL that has one, before any fragment.
    static std::string purchaseUrl(const std::string& productUrl);

    ZTL::ProductData data;
};

}  // namespace ZT
