/*
 * Sets up a signed master product set for tests and primes the shared database from it. The
 * constructor's steps depend on their order: the verification key, the external file and the
 * shared database must all be in place before the first call to controller(), which reaches the
 * process-wide instance. The static helpers hold no state, so a test can also build, sign and
 * write a set without a fixture.
 */
#include "testing/PrimedProductDatabase.h"

#include <fstream>
#include <stdexcept>

#include "foundation/FileActionHelper.h"
#include "foundation/SignedJson.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Writer.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/TesselProductsManifest.h"
#include "testing/FakeSignedSession.h"

namespace ZT {
namespace test {

PrimedProductDatabase::PrimedProductDatabase(const std::vector<ZTL::ProductData>& products,
                                             const std::string& version)
    : _key(std::make_unique<SessionSigningKey>(1024)), _database(std::make_unique<TestDatabase>()) {
    Plenora::SignedJsonVerifyKey::set(_key->publicKeyPem());
    writeExternalMasterSet(signedMasterSet(*_key, products, version));
    _database->configureSharedInstance();

    // The first use of the controller here comes after the key, file and database are set, so an
    // instance created by this call can find all three.
    ProductController& owner = controller();
    // A difference in either version or product count means the controller holds another set;
    // throwing here keeps that set from being primed into the test's database.
    if (owner.masterSetVersion() != Version(version) ||
        owner.masterProducts().size() != products.size()) {
        throw std::logic_error("the product controller was made before the test's master set");
    }
    owner.primeMasterProductSet();
}

PrimedProductDatabase::~PrimedProductDatabase() {
    Plenora::SignedJsonVerifyKey::set("");
}

ProductController& PrimedProductDatabase::controller() const {
    return ProductController::getInstance();
}

std::vector<ZTL::ProductData> PrimedProductDatabase::builtInProducts() {
    json::Object document;
    json::Reader::Read(document, ProductController::builtInMasterSetText());
    std::vector<ZTL::ProductData> products;
    const json::Array& entries = document["products"];
    for (const json::UnknownElement& entry : entries) {
        SerializableProductData product;
        product.initWithJsonObject(entry);
        // The vector's element type is ZTL::ProductData, so only that part of the parsed product
        // is kept.
        products.push_back(product);
    }
    return products;
}

std::string PrimedProductDatabase::signedMasterSet(const SessionSigningKey& key,
                                                   const std::vector<ZTL::ProductData>& products,
                                                   const std::string& version,
                                                   const std::string& releaseNotes) {
    TesselProductsManifest manifest;
    manifest.products = products;
    manifest.releaseNotes = releaseNotes;
    json::Object document;
    manifest.populateJsonObject(document);
    // Set after populateJsonObject, so the caller's version replaces any the manifest wrote.
    document["version"] = json::String(version);
    std::string error;
    if (!Plenora::SignJsonMember(document, "products", key.privateKeyPem(), error)) {
        throw std::runtime_error("cannot sign the test master set: " + error);
    }
    return json::Writer::ToString(document);
}

std::string PrimedProductDatabase::externalMasterSetPath() {
    return ProductController::configsFolder() + "/" + ProductController::kMasterSetFileName;
}

void PrimedProductDatabase::writeExternalMasterSet(const std::string& text) {
    const std::string path = externalMasterSetPath();
    const std::string folder = ProductController::configsFolder();
    if (!FileActionHelper::CreateFolderIfNotExists(folder, true)) {
        throw std::runtime_error("cannot make " + folder);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing pushes buffered bytes out before the check. A failed open or insertion is caught
    // here too, since the stream's failure state persists.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace test
}  // namespace ZT
