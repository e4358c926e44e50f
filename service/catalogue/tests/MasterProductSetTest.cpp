/*
 * Checks how a signed master product set is verified, read and chosen: the set built into the
 * service, an external file that may replace it, and the tool that signs one. A set is JSON with a
 * version, a products array and a signature that covers the written text of that array only;
 * initWithJson accepts it when the signature fits the current verification key. That key is shared
 * by the whole process, so it must be set before anything is loaded, and tests that install their
 * own reset it at the end. ExternalMasterSetTest signs its sets with a key made for each test, and
 * SigningToolTest builds on that fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "foundation/FileActionHelper.h"
#include "foundation/ServiceFolders.h"
#include "foundation/SignedJson.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Writer.h"
#include "foundation/tools/SignJsonTool.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/TesselProductsManifest.h"
#include "testing/FakeSignedSession.h"
#include "testing/Log4CppCapture.h"
#include "testing/PrimedProductDatabase.h"
#include "testing/TestRoot.h"

using ZT::ProductController;
using ZT::test::Log4CppCapture;
using ZT::test::PrimedProductDatabase;
using ZT::test::SessionSigningKey;

namespace {

// Keeps the order of the products, so comparing two of these lists also compares their order.
std::vector<std::string> identifiers(const std::vector<ZTL::ProductData>& products) {
    std::vector<std::string> out;
    for (const auto& product : products) {
        out.push_back(product.GetValue(ZTL::kProductIdentifierKey));
    }
    return out;
}

// The type is stored as text, so it is compared with "0" or "1" here, while GetProductType() used
// below gives a number.
size_t countOfType(const std::vector<ZTL::ProductData>& products, const std::string& type) {
    return static_cast<size_t>(std::count_if(products.begin(), products.end(), [&](const auto& p) {
        return p.GetValue(ZTL::kProductTypeKey) == type;
    }));
}

// ---- The built-in set ----

class BuiltInMasterSetTest : public ::testing::Test {
  protected:
    void SetUp() override { Plenora::SignedJsonVerifyKey::set(""); }  // the default key
};

TEST_F(BuiltInMasterSetTest, VerifiesWithTheDefaultKeyAndHoldsTheProductLine) {
    TesselProductsManifest manifest;
    ASSERT_TRUE(manifest.initWithJson(ProductController::builtInMasterSetText()));
    EXPECT_EQ(manifest.version, ZT::Version(2022, 6, 2, 0));
    EXPECT_EQ(manifest.createdOn, "2022-03-15T14:44:52.000Z");
    EXPECT_EQ(manifest.releaseNotes, "Plenora-3.0");

    const auto& products = manifest.products;
    EXPECT_EQ(products.size(), 49u);
    EXPECT_EQ(countOfType(products, "0"), 12u);
    // 12 and 37 add up to the 49 entries, so no entry has another type or lacks one.
    EXPECT_EQ(countOfType(products, "1"), 37u);

    const auto ids = identifiers(products);
    const std::set<std::string> topLevel = [&] {
        std::set<std::string> out;
        for (const auto& p : products) {
            if (p.GetProductType() == 0) {
                out.insert(p.GetValue(ZTL::kProductIdentifierKey));
            }
        }
        return out;
    }();
    std::set<std::string> suites;
    for (const auto& p : products) {
        if (p.GetProductType() == 1) {
            // Gathers the distinct suites that the type 1 entries name. Several entries share a
            // suite, so 37 of them yield only 6.
            suites.insert(p.GetValue(ZTL::kSuiteIdentifierKey));
        }
        EXPECT_EQ(p.GetValue(ZTL::kProductInstallStateKey), "-1");
        EXPECT_FALSE(p.HasValue("parent")) << "not a product-data key";
    }
    EXPECT_EQ(suites.size(), 6u);
    // Five of the six suites are themselves type 0 entries of the set. One is named by its members
    // without having an entry, so code that looks up a suite must cope with finding none.
    EXPECT_EQ(std::count_if(suites.begin(), suites.end(),
                            [&](const std::string& s) { return topLevel.count(s) == 1; }),
              5);
    for (const char* named :
         {"net.veltro.halcyon", "net.veltro.flockrender", "com.lumbra3d.lumbra", "net.veltro.vexa",
          "net.veltro.vexacore", "com.tarnby.quelt", "com.tarnby.vantor.dyadix",
          "com.tarnby.standalone.dyadix", "com.tarnby.skarn.looks"}) {
        // Exactly one, so a doubled entry fails here just as a missing one does.
        EXPECT_EQ(std::count(ids.begin(), ids.end(), named), 1) << named;
    }
    for (const char* word : {"brimo", "strida"}) {
        // Looks for the word anywhere inside an identifier; just one identifier may contain it.
        EXPECT_EQ(std::count_if(ids.begin(), ids.end(),
                                [&](const std::string& id) {
                                    return id.find(word) != std::string::npos;
                                }),
                  1)
            << word;
    }
    EXPECT_EQ(std::count_if(products.begin(), products.end(),
                            [](const auto& p) { return p.HasValue(ZTL::kContentStreamsKey); }),
              1);

    // The source carries "parent" twice, although reading drops it.
    const std::string text = ProductController::builtInMasterSetText();
    // Counts in the raw text, since the parsed products no longer have the member. Each search
    // starts one character after the last hit, so the same place is not found twice.
    size_t parents = 0;
    for (size_t at = text.find("\"parent\""); at != std::string::npos;
         at = text.find("\"parent\"", at + 1)) {
        ++parents;
    }
    EXPECT_EQ(parents, 2u);
}

TEST_F(BuiltInMasterSetTest, OneChangedCharacterInAnyEntryFailsTheSignature) {
    json::Object document;
    json::Reader::Read(document, ProductController::builtInMasterSetText());
    const std::string signature = json::String(document["signature"]);
    // Refers into document, which therefore has to stay alive and unchanged during the loop.
    const json::Array& entries = document["products"];
    ASSERT_TRUE(ProductController::verifyProductsSignature(entries, signature));

    for (size_t i = 0; i < entries.Size(); ++i) {
        // Starts again from the intact entries each time, so exactly one entry differs from what
        // was signed.
        json::Array changed = entries;
        json::Object& entry = changed[i];
        // The last character of the entry's last value.
        std::string& value = static_cast<json::String&>(std::prev(entry.End())->element).Value();
        // Picks a replacement that is sure to differ: a final "0" becomes "x", and a final "x"
        // becomes "y".
        value.back() = value.back() == 'x' ? 'y' : 'x';
        EXPECT_FALSE(ProductController::verifyProductsSignature(changed, signature)) << i;
    }
}

TEST_F(BuiltInMasterSetTest, TheControllerHoldsItWhenNoExternalSetExists) {
    // Attached before the controller is built, because the set is loaded and the line logged in
    // the constructor.
    Log4CppCapture log("products");
    ProductController controller;
    EXPECT_EQ(controller.masterSetVersion(), ZT::Version(2022, 6, 2, 0));
    EXPECT_EQ(controller.masterProducts().size(), 49u);
    EXPECT_EQ(log.count("External skeleton set could not be found"), 1u);
}

// Another key configured (a development or test installation's web services): the built-in set,
// signed with the built-in key, is left out and said so, not checked and failed at every start.
TEST(ProductControllerWithoutASet, BuildsEmptyAtZero) {
    SessionSigningKey other(1024);
    Plenora::SignedJsonVerifyKey::set(other.publicKeyPem());
    Log4CppCapture mainLog("main");
    Log4CppCapture productsLog("products");
    ProductController controller;
    EXPECT_TRUE(controller.masterProducts().empty());
    EXPECT_EQ(controller.masterSetVersion(), ZT::Version(0, 0, 0, 0));
    EXPECT_EQ(mainLog.countAt(log4cpp::Priority::ERROR,
                              "TesselProductsManifest is not authentic. Signature failed."),
              0u);
    EXPECT_EQ(productsLog.count(
                  "Built-in master product set left out: another verification key is configured"),
              1u);
    // A plain TEST has no TearDown, so the key is reset here; otherwise later tests in the process
    // would verify against this one.
    Plenora::SignedJsonVerifyKey::set("");
}

// ---- External sets ----

json::Object parse(const std::string& text) {
    json::Object object;
    json::Reader::Read(object, text);
    return object;
}

std::string write(const json::Object& object) {
    return json::Writer::ToString(object);
}

// The master set read with a built-in set of version 2022.6.2 that verifies with a test key.
class ExternalMasterSetTest : public ::testing::Test {
  protected:
    // The set that plays the built-in one is signed with the same key that is configured here, so
    // it verifies, and a refused external file has something to fall back to.
    void SetUp() override {
        Plenora::SignedJsonVerifyKey::set(_key.publicKeyPem());
        _builtIn = PrimedProductDatabase::signedMasterSet(
            _key, PrimedProductDatabase::builtInProducts(), "2022.6.2");
    }
    void TearDown() override { Plenora::SignedJsonVerifyKey::set(""); }

    static std::vector<ZTL::ProductData> twoProducts() {
        std::vector<ZTL::ProductData> products(2);
        products[0].SetValue("identifier", "com.example.one");
        products[0].SetValue("version", "1.0");
        products[1].SetValue("identifier", "com.example.two");
        products[1].SetValue("version", "2.0");
        return products;
    }
    std::string signedSet(const std::string& version,
                          const std::vector<ZTL::ProductData>& products = twoProducts()) const {
        return PrimedProductDatabase::signedMasterSet(_key, products, version);
    }

    // The identifiers show whose products were taken and the version shows which number is in
    // force. They are kept apart because they need not come from the same set.
    struct Loaded {
        std::vector<std::string> identifiers;
        std::string version;
    };
    // Reads the external file from its fixed path on each call, so a test changes the outcome just
    // by changing that file.
    Loaded load() const {
        std::vector<ZTL::ProductData> products;
        ZT::Version version;
        ProductController::loadMasterProductSet(_builtIn, products, version);
        return {identifiers(products), version.GetLegacyVersionString()};
    }

    SessionSigningKey _key{1024};
    std::string _builtIn;
};

TEST_F(ExternalMasterSetTest, TakenOnlyWhenItVerifiesAndIsNewer) {
    const std::vector<std::string> builtInIds = identifiers(PrimedProductDatabase::builtInProducts());
    const std::vector<std::string> externalIds = {"com.example.one", "com.example.two"};
    const std::string path = PrimedProductDatabase::externalMasterSetPath();

    // A set signed over other spacing, or over its entries' members in another order.
    auto reformatted = [&](bool reorder) {
        // Both variants are signed with the accepted key, but over text that differs from what the
        // service writes for the products. The signature then does not fit, though the contents
        // are the same.
        json::Object document = parse(signedSet("2022.7.1"));
        // This is a copy, so the document keeps its original member order and only the signed text
        // is changed.
        json::Array products = document["products"];
        std::string signedText;
        if (reorder) {
            for (auto& entry : products) {
                json::Object& object = entry;
                // The member is copied out before Erase, which would leave the iterator pointing
                // at nothing. For the first entry, identifier and version become version and
                // identifier.
                const json::Object::Member first = *object.Begin();
                object.Erase(object.Begin());
                object.Insert(first);
            }
            signedText = json::Writer::ToString(products);
        } else {
            signedText = json::Writer::ToString(products);
            // Dropping the tabs leaves the JSON meaning the same, yet changes the bytes that are
            // signed.
            signedText.erase(std::remove(signedText.begin(), signedText.end(), '\t'),
                             signedText.end());
        }
        document["signature"] = json::String(_key.signBase64(signedText));
        return write(document);
    };
    auto without = [&](const char* member) {
        json::Object document = parse(signedSet("2022.7.1"));
        // The signature covers the products only, so it still fits after "version" is removed;
        // that row is refused for the missing member itself.
        document.Erase(document.Find(member));
        return write(document);
    };
    auto nonObjectEntry = [&] {
        json::Object document = parse(signedSet("2022.7.1"));
        json::Array products = document["products"];
        products.Insert(json::String("com.example.three"));
        // The extra entry went into a copy, so the array has to be put back for it to reach the
        // written text.
        document["products"] = products;
        return write(document);
    };
    SessionSigningKey otherKey(1024);

    // One row stands apart: a newer set with a valid signature but no products leaves the list
    // empty while the version stays at 2022.6.2. The rows with an equal or older version fall back
    // to the built-in set, and no log line is demanded for them.
    struct Case {
        std::string name;
        std::string text;  // empty: no file
        std::vector<std::string> identifiers;
        std::string version;
        const char* logged;  // a line that must be logged, or null
    } const cases[] = {
        {"no file", "", builtInIds, "2022.6.2", "External skeleton set could not be found"},
        {"equal version", signedSet("2022.6.2"), builtInIds, "2022.6.2", nullptr},
        {"older", signedSet("2021.1.0"), builtInIds, "2022.6.2", nullptr},
        {"newer", signedSet("2022.7.1"), externalIds, "2022.7.1",
         "Found external master product set v: 2022.7.1"},
        {"newer, signed over other spacing", reformatted(false), builtInIds, "2022.6.2",
         "failed to parse config file "},
        {"newer, signed over another member order", reformatted(true), builtInIds, "2022.6.2",
         "failed to parse config file "},
        {"newer, another key", PrimedProductDatabase::signedMasterSet(otherKey, twoProducts(), "2022.7.1"),
         builtInIds, "2022.6.2", "failed to parse config file "},
        {"newer, no products", signedSet("2022.7.1", {}), {}, "2022.6.2", nullptr},
        {"no \"products\"", without("products"), builtInIds, "2022.6.2",
         "failed to parse config file "},
        {"no \"signature\"", without("signature"), builtInIds, "2022.6.2",
         "failed to parse config file "},
        {"no \"version\"", without("version"), builtInIds, "2022.6.2",
         "failed to parse config file "},
        {"an entry that is not an object", nonObjectEntry(), builtInIds, "2022.6.2",
         "failed to parse config file "},
        {"not JSON", "{\"version\": ", builtInIds, "2022.6.2", "failed to parse config file "},
    };
    for (const Case& c : cases) {
        ::unlink(path.c_str());
        // The file of the row before has just been removed, so an empty text means that nothing is
        // at the path.
        if (!c.text.empty()) {
            PrimedProductDatabase::writeExternalMasterSet(c.text);
        }
        // A new capture for each row, so a line logged for one row cannot satisfy the next.
        Log4CppCapture log("products");
        const Loaded loaded = load();
        EXPECT_EQ(loaded.identifiers, c.identifiers) << c.name;
        EXPECT_EQ(loaded.version, c.version) << c.name;
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << c.name;
        }
        // The line may appear only where the external set's version is taken. This also holds the
        // rows without a demanded log line to silence on this point, including the one with no
        // products.
        EXPECT_EQ(log.contains("Found external master product set"),
                  c.version == "2022.7.1")
            << c.name;
    }
}

TEST_F(ExternalMasterSetTest, ReadOnlyAsARegularFileWithinTheLimit) {
    const std::string valid = signedSet("2022.7.1");
    const std::string path = PrimedProductDatabase::externalMasterSetPath();
    PrimedProductDatabase::writeExternalMasterSet(valid);
    // Shows that the file is accepted as it stands, so the refusals below can come only from the
    // link or the size.
    ASSERT_EQ(load().version, "2022.7.1");

    // Through a symbolic link.
    const std::string target = ZT::test::TestRoot::makeFolder("elsewhere") + "/set.json";
    // The valid file is moved away and a link to it put in its place: the contents are the same,
    // only the kind of file differs.
    ASSERT_EQ(::rename(path.c_str(), target.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    {
        Log4CppCapture log("products");
        EXPECT_EQ(load().version, "2022.6.2");
        EXPECT_TRUE(log.contains("failed to parse config file " + path));
        EXPECT_TRUE(log.contains("External master product set refused: "));
    }
    ::unlink(path.c_str());

    // Above the limit, even when white space is all that makes it so.
    std::string oversize = valid;
    // Spaces after the closing brace change neither the JSON nor the signed products, so only the
    // length can cause the refusal.
    oversize.resize(ProductController::kMaxExternalMasterSetBytes + 1, ' ');
    PrimedProductDatabase::writeExternalMasterSet(oversize);
    EXPECT_EQ(load().version, "2022.6.2");
    // Cuts a single space, which brings the file to exactly the limit. That size is still
    // accepted, so the limit is inclusive.
    oversize.resize(ProductController::kMaxExternalMasterSetBytes);
    PrimedProductDatabase::writeExternalMasterSet(oversize);
    EXPECT_EQ(load().version, "2022.7.1");
}

TEST_F(ExternalMasterSetTest, EntriesKeepStringMembersOnly) {
    // Signed by hand: entries with members the reader drops.
    json::Object entry = parse(
        "{\"identifier\": \"com.example.one\", \"version\": \"1.0\", \"legacy_product_id\": 7,"
        " \"parent\": \"com.example.zero\", \"content_streams\": \"production,beta\","
        " \"display_name\": null, \"product_type\": \"1\"}");
    json::Array products;
    products.Insert(entry);
    json::Object document;
    document["version"] = json::String("2022.7.1");
    document["signature"] = json::String("");
    document["products"] = products;
    std::string error;
    // Signs the products and stores the result in the document, so the odd members below are part
    // of what the signature covers.
    ASSERT_TRUE(Plenora::SignJsonMember(document, "products", _key.privateKeyPem(), error));

    TesselProductsManifest manifest;
    ASSERT_TRUE(manifest.initWithJson(write(document)));
    ASSERT_EQ(manifest.products.size(), 1u);
    const ZTL::ProductData& product = manifest.products[0];
    EXPECT_EQ(product.GetValue("identifier"), "com.example.one");
    EXPECT_EQ(product.GetValue("product_type"), "1");
    EXPECT_EQ(product.GetValue("content_streams"), "production,beta");
    // Three different reasons for dropping a member: this one is a number, "parent" is a string
    // under a key that product data does not have, and "display_name" is null. None of them makes
    // the set fail.
    EXPECT_FALSE(product.HasValue("legacy_product_id"));
    EXPECT_FALSE(product.HasValue("parent"));
    EXPECT_FALSE(product.HasValue("display_name"));

    // Written back, "content_streams" is not among the product-data keys.
    json::Object written;
    // Reading and writing are therefore not symmetric: "content_streams" is kept when read, but
    // lost when the product is written back this way.
    SerializableProductData(product).populateJsonObject(written);
    EXPECT_EQ(written.Find("content_streams"), written.End());
    EXPECT_NE(written.Find("identifier"), written.End());
}

// ---- The signing tool ----

class SigningToolTest : public ExternalMasterSetTest {
  protected:
    // Runs the tool on an unsigned copy of the built-in set; the signed text.
    std::string signBuiltIn(const SessionSigningKey& key) {
        const std::string folder = ZT::test::TestRoot::makeFolder("tool");
        json::Object document = parse(ProductController::builtInMasterSetText());
        // The old signature is blanked, so a set that verifies afterwards can only have got its
        // signature from the tool.
        document["signature"] = json::String("");
        // Both temporary streams are closed at the end of their statements, so the files are
        // complete before the tool reads them.
        std::ofstream(folder + "/set.json") << write(document);
        std::ofstream(folder + "/key.pem") << key.privateKeyPem();
        std::ostringstream out;
        std::ostringstream err;
        // The arguments are the private key file, the JSON file and the name of the member to
        // sign. The signed text goes to the first stream and messages go to the second, which is
        // printed if the tool does not return 0.
        EXPECT_EQ(ZT::RunSignJsonTool({folder + "/key.pem", folder + "/set.json", "products"}, out,
                                      err),
                  0)
            << err.str();
        return out.str();
    }
};

TEST_F(SigningToolTest, MakesASetTheServiceAccepts) {
    const std::string signedText = signBuiltIn(_key);
    TesselProductsManifest manifest;
    EXPECT_TRUE(manifest.initWithJson(signedText));
    EXPECT_EQ(manifest.products.size(), 49u);

    std::string tampered = signedText;
    // Both names have 12 characters, so one letter changes and the length stays. The name must
    // occur in the set, as replace throws when find has returned npos.
    tampered.replace(tampered.find("Tarnby Quelt"), 12, "Tarnby Quilt");
    EXPECT_FALSE(TesselProductsManifest().initWithJson(tampered));

    SessionSigningKey other(1024);
    // The text is untouched here; only the configured key changes, and that alone must make the
    // same set fail.
    Plenora::SignedJsonVerifyKey::set(other.publicKeyPem());
    EXPECT_FALSE(TesselProductsManifest().initWithJson(signedText));
}

TEST_F(SigningToolTest, TheKeyFileCountsOnlyWhenOthersCannotWriteIt) {
    const std::string signedText = signBuiltIn(_key);
    // Takes away the key that SetUp installed, so that verification has to turn to the key file
    // written below.
    Plenora::SignedJsonVerifyKey::set("");
    const std::string keyFile = ZT::ServiceSupportFolder() + "/" + Plenora::kVerifyKeyFileName;
    ASSERT_TRUE(ZT::FileActionHelper::CreateFolderIfNotExists(ZT::ServiceSupportFolder(), true));
    std::ofstream(keyFile) << _key.publicKeyPem();
    // Set explicitly, because the mode of a newly created file depends on the process's umask.
    ASSERT_EQ(::chmod(keyFile.c_str(), 0644), 0);
    EXPECT_TRUE(TesselProductsManifest().initWithJson(signedText));
    // 0666 adds write permission for group and others. The file still holds the right key, so the
    // refusal below comes from its mode alone, and it shows that the mode is looked at again for
    // each verification.
    ASSERT_EQ(::chmod(keyFile.c_str(), 0666), 0);
    EXPECT_FALSE(TesselProductsManifest().initWithJson(signedText));
}

}  // namespace
