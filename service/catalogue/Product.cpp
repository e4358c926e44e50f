/*
 * Wraps stored product data as a value and writes it as JSON in a basic or a full form. Each
 * Product owns a ProductPrivate through a unique pointer, and the getters and both writers read
 * from its data. populateFullJsonObject starts from the basic members and adds to them, while
 * SerializeToJsonArray uses only the basic form.
 */
#include "service/catalogue/Product.h"

#include "foundation/json/Elements.h"

namespace Plenora {
namespace {

constexpr const char* kUuidKey = "uuid";

}  // namespace

bool ProductPrivate::populateJsonObject(json::Object& object) const {
    for (const std::string& key : data.GetKeys(true)) {
        object[key] = json::String(data.GetValue(key));
    }
    return true;
}

Product::Product() : _private(new ProductPrivate()) {}

Product::Product(const ZTL::ProductData& data) : _private(new ProductPrivate(data)) {}

// Copies the data and not the pointer, so that changing or destroying one product leaves the other
// untouched.
Product::Product(const Product& other)
    : Serializable(other), _private(new ProductPrivate(*other._private)) {}

Product& Product::operator=(const Product& other) {
    if (this != &other) {
        // The new copy is complete before reset releases the old data; if copying throws, this
        // product keeps what it had.
        _private.reset(new ProductPrivate(*other._private));
    }
    return *this;
}

Product::~Product() = default;

std::string Product::getIdentifier() const {
    return _private->data.GetValue(ZTL::kProductIdentifierKey);
}

std::string Product::getDisplayName() const {
    return _private->data.GetValue(ZTL::kProductDisplayNameKey);
}

std::string Product::getVersion() const {
    return _private->data.GetValue(ZTL::kProductVersionKey);
}

const ZTL::ProductData& Product::getProductData() const {
    return _private->data;
}

bool Product::populateJsonObject(json::Object& object) const {
    const ZTL::ProductData& data = _private->data;
    const std::string state = data.GetValue(ZTL::kProductInstallStateKey);
    object["identifier"] = json::String(getIdentifier());
    object["displayName"] = json::String(getDisplayName());
    object["version"] = json::String(getVersion());
    object["uuid"] = json::String(data.GetValue(kUuidKey));
    // The state is stored as text and compared exactly, so an absent state, "0" or "true" all read
    // as not installed.
    object["isInstalled"] = json::Boolean(state == "1" || state == "2");
    return true;
}

bool Product::populateFullJsonObject(json::Object& object) const {
    const ZTL::ProductData& data = _private->data;
    populateJsonObject(object);
    // The flags here are stored as the word "true"; a "1", which would count as an install state,
    // reads as false.
    object["isTarnbyProduct"] = json::Boolean(data.GetValue(ZTL::kProductIsTarnbyProductKey) == "true");
    object["isMobileApp"] = json::Boolean(data.GetValue(ZTL::kProductIsMobileKey) == "true");
    object["buyUrl"] = json::String(data.GetValue(ZTL::kProductBuyUrlKey));
    return true;
}

json::Array SerializeToJsonArray(const std::vector<Product>& products) {
    json::Array array;
    for (const Product& product : products) {
        json::Object object;
        if (product.populateJsonObject(object)) {
            array.Insert(object);
        }
    }
    return array;
}

}  // namespace Plenora
