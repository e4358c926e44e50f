#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/json/Serializable.h"
#include "model/ProductData.h"

namespace json {
class Array;
}

namespace Plenora {

// The product data behind a subscription-API product record.
class ProductPrivate : public Serializable {
  public:
    ProductPrivate() = default;
    explicit ProductPrivate(const ZTL::ProductData& data) : data(data) {}

    // Every product-data value that is set, as strings.
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new ProductPrivate(*this); }

    ZTL::ProductData data;
};

// A product as the subscription API ("/qvo/v1") and the application's interface present it: a
// value around the stored product data. Absent values are written as empty strings (flags as
// false); no member is ever left out.
class Product : public Serializable {
  public:
    Product();
    explicit Product(const ZTL::ProductData& data);
    Product(const Product& other);
    Product& operator=(const Product& other);
    ~Product() override;

    std::string getIdentifier() const;
    std::string getDisplayName() const;
    std::string getVersion() const;
    const ZTL::ProductData& getProductData() const;

    // {"identifier", "displayName", "version", "uuid", "isInstalled"}; "isInstalled" is true
    // for install state 1 or 2.
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new Product(*this); }
    // The same five members, then "isTarnbyProduct", "isMobileApp" and "buyUrl".
    virtual bool populateFullJsonObject(json::Object& object) const;

  private:
    std::unique_ptr<ProductPrivate> _private;
};

// One object per product (populateJsonObject), in list order; a product that does not write
// is left out.
json::Array SerializeToJsonArray(const std::vector<Product>& products);

}  // namespace Plenora
