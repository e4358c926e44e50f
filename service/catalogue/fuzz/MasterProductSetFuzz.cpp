// Master product set text from arbitrary bytes: parsing, the document's shape, the entries, the
// canonical text the signature covers and the check itself never crash, and nothing the fuzzer
// writes verifies (it cannot forge the test key's signature).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/SignedJson.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "service/catalogue/TesselProductsManifest.h"
#include "testing/FakeSignedSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool keySet = [] {
        ZT::test::SessionSigningKey key(1024);
        Plenora::SignedJsonVerifyKey::set(key.publicKeyPem());
        return true;
    }();
    (void)keySet;
    const std::string input(reinterpret_cast<const char*>(data), size);

    TesselProductsManifest manifest;
    if (manifest.initWithJson(input) || !manifest.products.empty()) {
        std::abort();
    }
    // Whatever entries parse are written back as the service would write them.
    try {
        json::Object document;
        json::Reader::Read(document, input);
        const json::Array& entries = document["products"];
        for (const json::UnknownElement& entry : entries) {
            SerializableProductData product;
            product.initWithJsonObject(entry);
            product.toJson();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
