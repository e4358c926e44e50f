#pragma once

#include <string>
#include <vector>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"
#include "model/ProductData.h"
#include "model/Version.h"

// One entry of the master products manifest. Reads the product-data keys and
// "content_streams" when they are JSON strings (anything else, "parent" among it, is dropped);
// writes the product-data keys that have a value.
class SerializableProductData : public ZTL::ProductData, public Deserializable, public Serializable {
  public:
    SerializableProductData() = default;
    explicit SerializableProductData(const ZTL::ProductData& source);

    bool initWithJsonObject(const json::Object& object) override;
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new SerializableProductData(*this); }
};

// The master products manifest: every product the service knows by name, signed.
//
//   {"version", "createdOn", "signature", "releaseNotes", "products": [{...}, ...]}
//
// Only "products" is signed: the signature is RSA PKCS#1 v1.5 SHA-256, in base64, over the
// array as json::Writer writes it, members in document order, checked with the service's one
// verification key (foundation/SignedJson.h). Reading succeeds only for a well-formed document
// whose signature verifies; a document that fails keeps no products.
class TesselProductsManifest : public Deserializable, public Serializable {
  public:
    TesselProductsManifest();

    bool initWithJsonObject(const json::Object& object) override;
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new TesselProductsManifest(*this); }

    std::vector<ZTL::ProductData> products;
    ZT::Version version;
    std::string signature;
    std::string createdOn;
    std::string releaseNotes;

  private:
    bool read(const json::Object& object);
};
