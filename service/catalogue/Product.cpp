#include "service/catalogue/Product.h"

namespace Plenora {

namespace {

constexpr const char* kUuidKey = "uuid";
// Install states of a product that is on the disk (installed, or installed with an update).
constexpr int kInstalled = 1;
constexpr int kInstalledWithUpdate = 2;

bool isInstalled(const ZTL::ProductData& product) {
    const std::string state = product.GetValue(ZTL::kProductInstallStateKey);
    return state == std::to_string(kInstalled) || state == std::to_string(kInstalledWithUpdate);
}

}  // namespace

bool ProductPrivate::populateJsonObject(json::Object& object) const {
    object["identifier"] = json::String(product.GetValue(ZTL::kProductIdentifierKey));
    object["displayName"] = json::String(product.GetValue(ZTL::kProductDisplayNameKey));
    object["version"] = json::String(product.GetValue(ZTL::kProductVersionKey));
    object["uuid"] = json::String(product.GetValue(kUuidKey));
    object["isInstalled"] = json::Boolean(isInstalled(product));
    return true;
}

Product::Product() : _private(new ProductPrivate()) {}

Product::Product(const ZTL::ProductData& data) : _private(new ProductPrivate(data)) {}

Product::Product(const Product& other) : _private(new ProductPrivate(other._private->product)) {}

Product& Product::operator=(const Product& other) {
    if (this != &other) {
        _private.reset(new ProductPrivate(other._private->product));
    }
    return *this;
}

Product::~Product() = default;

std::string Product::getIdentifier() const {
    return _private->product.GetValue(ZTL::kProductIdentifierKey);
}

std::string Product::getDisplayName() const {
    return _private->product.GetValue(ZTL::kProductDisplayNameKey);
}

std::string Product::getVersion() const {
    return _private->product.GetValue(ZTL::kProductVersionKey);
}

bool Product::populateJsonObject(json::Object& object) const {
    return _private->populateJsonObject(object);
}

bool Product::populateFullJsonObject(json::Object& object) const {
    if (!populateJsonObject(object)) {
        return false;
    }
    const ZTL::ProductData& product = _private->product;
    object["isTarnbyProduct"] =
        json::Boolean(product.GetValue(ZTL::kProductIsTarnbyProductKey) == "true");
    object["isMobileApp"] = json::Boolean(product.GetValue(ZTL::kProductIsMobileKey) == "true");
    object["buyUrl"] = json::String(product.GetValue(ZTL::kProductBuyUrlKey));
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
