/*
 * Reads the signed product list into plain product data and writes it back. Reading goes through
 * read, which fills the members step by step and checks the signature last; its caller turns a
 * thrown exception into a plain failure. Each entry passes through SerializableProductData in both
 * directions, since products holds only the ProductData part.
 */
#include "service/catalogue/TesselProductsManifest.h"

#include <log4cpp/Category.hh>

#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "model/DateTime.h"
#include "service/catalogue/ProductController.h"

namespace {

const char* const kVersionKey = "version";
const char* const kSignatureKey = "signature";
const char* const kCreatedOnKey = "createdOn";
const char* const kReleaseNotesKey = "releaseNotes";
const char* const kProductsKey = "products";

// The keys an entry is read with: every product-data key, then "content_streams".
std::vector<std::string> entryKeys() {
    // Asked of an empty product, so the list cannot depend on which values are set.
    std::vector<std::string> keys = ZTL::ProductData().GetKeys(false);
    keys.emplace_back(ZTL::kContentStreamsKey);
    return keys;
}

}  // namespace

SerializableProductData::SerializableProductData(const ZTL::ProductData& source) {
    for (const std::string& key : source.GetKeys(true)) {
        SetValue(key, source.GetValue(key));
    }
    if (source.HasValue(ZTL::kContentStreamsKey)) {
        SetValue(ZTL::kContentStreamsKey, source.GetValue(ZTL::kContentStreamsKey));
    }
}

bool SerializableProductData::initWithJsonObject(const json::Object& object) {
    static const std::vector<std::string> keys = entryKeys();
    for (const std::string& key : keys) {
        std::string value;
        if (GetJsonType<json::String, std::string>(key, value, object)) {
            SetValue(key, value);
        }
    }
    // An entry without one usable key is still accepted, as an empty product.
    return true;
}

bool SerializableProductData::populateJsonObject(json::Object& object) const {
    for (const std::string& key : GetKeys(true)) {
        object[key] = json::String(GetValue(key));
    }
    return true;
}

TesselProductsManifest::TesselProductsManifest()
    : version("0.1"), createdOn(ZTL::DateTime().GetISO8601String()) {}

bool TesselProductsManifest::initWithJsonObject(const json::Object& object) {
    try {
        return read(object);
    } catch (const std::exception&) {
        // An exception can come after some entries were already stored; without this they would
        // stay behind unverified.
        products.clear();
        return false;
    }
}

bool TesselProductsManifest::read(const json::Object& object) {
    products.clear();
    std::string text;
    if (!GetJsonType<json::String, std::string>(kVersionKey, text, object)) {
        return false;
    }
    version = ZT::Version(text);
    if (!GetJsonType<json::String, std::string>(kSignatureKey, signature, object)) {
        return false;
    }
    // These two are optional: the results are ignored, whereas a missing version, signature or
    // product list ends the read.
    GetJsonType<json::String, std::string>(kCreatedOnKey, createdOn, object);
    GetJsonType<json::String, std::string>(kReleaseNotesKey, releaseNotes, object);

    const auto member = object.Find(kProductsKey);
    if (member == object.End()) {
        return false;
    }
    // An array of objects only: the casts throw "Bad cast" for any other shape.
    const json::Array& entries = member->element;
    for (const json::UnknownElement& entry : entries) {
        SerializableProductData product;
        product.initWithJsonObject(entry);
        // Stores a sliced copy, only the ProductData part, which populateJsonObject wraps again to
        // write it.
        products.push_back(product);
    }

    // The check runs over the array as received, not over the products read from it, so members
    // that the entries drop are still covered. It comes after the entries are stored, hence the
    // clearing on failure.
    if (!ZT::ProductController::verifyProductsSignature(member->element, signature)) {
        log4cpp::Category::getInstance("main").error(
            "TesselProductsManifest is not authentic. Signature failed.");
        products.clear();
        return false;
    }
    return true;
}

bool TesselProductsManifest::populateJsonObject(json::Object& object) const {
    object[kVersionKey] = json::String(version.GetLegacyVersionString());
    object[kCreatedOnKey] = json::String(createdOn);
    // Written as held: nothing here signs, so a caller that changes products has to supply a
    // matching signature.
    object[kSignatureKey] = json::String(signature);
    object[kReleaseNotesKey] = json::String(releaseNotes);
    json::Array entries;
    for (const ZTL::ProductData& product : products) {
        json::Object entry;
        SerializableProductData(product).populateJsonObject(entry);
        entries.Insert(entry);
    }
    object[kProductsKey] = entries;
    return true;
}
