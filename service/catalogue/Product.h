#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"
#include "model/ProductData.h"

namespace Plenora {

// The stored product data that a product record of the local API ("/qvo/v1") presents.
class ProductPrivate : public Serializable {
  public:
    ProductPrivate() = default;
    explicit ProductPrivate(const ZTL::ProductData& data) { product.Assign(data); }
    // The record's JSON (Product::populateJsonObject).
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new ProductPrivate(product); }

    ZTL::ProductData product;
};

// A product as the local API shows it to its clients: its identity, whether it is installed
// and, in the full form, where to buy it. A value that the data lacks is written as an empty
// text; no member is left out.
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

    // "identifier", "displayName", "version", "uuid", "isInstalled".
    bool populateJsonObject(json::Object& object) const override;
    // The same, then "isTarnbyProduct", "isMobileApp", "buyUrl".
    virtual bool populateFullJsonObject(json::Object& object) const;
    Serializable* clone() const override { return new Product(*this); }

  private:
    std::unique_ptr<ProductPrivate> _private;
};

// One object per product (populateJsonObject), in list order.
json::Array SerializeToJsonArray(const std::vector<Product>& products);

}  // namespace Plenora
