/*
 * Checks how a product record turns into JSON, how copies behave, and how Halcyon is found by
 * identifier and version. Records are built in memory from key and value texts, so nothing is read
 * from disk. The JSON is made compact before comparison, which leaves member order and values as
 * what counts. A small subclass feeds the version lookup a fixed list.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "foundation/json/Writer.h"
#include "model/ProductData.h"
#include "service/catalogue/HLCProductManager.h"
#include "service/catalogue/Product.h"
#include "testing/CompactJson.h"

using Plenora::HLCProductManager;
using Plenora::Product;
using ZT::test::CompactJson;

namespace {

ZTL::ProductData productData(const char* installState, bool withOptional) {
    ZTL::ProductData data;
    data.SetValue(ZTL::kProductIdentifierKey, "net.veltro.halcyon");
    // The quotes have to come out escaped in the JSON texts.
    data.SetValue(ZTL::kProductDisplayNameKey, "Halcyon \"3D\"");
    data.SetValue(ZTL::kProductVersionKey, "2024.1.0");
    data.SetValue(ZTL::kProductInstallStateKey, installState);
    if (withOptional) {
        data.SetValue("uuid", "U-1");
        data.SetValue(ZTL::kProductBuyUrlKey, "https://shop.example.invalid/h");
        // "true" here and "1" in the next line are two spellings that must both be read as true.
        data.SetValue(ZTL::kProductIsTarnbyProductKey, "true");
        data.SetValue(ZTL::kProductIsMobileKey, "1");
    }
    return data;
}

std::string basic(const Product& product) {
    json::Object object;
    EXPECT_TRUE(product.populateJsonObject(object));
    return CompactJson(json::Writer::ToString(object));
}

std::string full(const Product& product) {
    json::Object object;
    EXPECT_TRUE(product.populateFullJsonObject(object));
    return CompactJson(json::Writer::ToString(object));
}

TEST(SubscriptionProductTest, WritesItsBasicAndFullFormsWithEveryMember) {
    // Install state "0" means not installed, while "1" and "2" both give isInstalled true. The
    // rows without the optional values show that members are still written, as empty strings or
    // false.
    struct Case {
        const char* installState;
        bool withOptional;
        const char* basic;
        const char* fullTail;
    } const cases[] = {
        {"0", false,
         R"({"identifier":"net.veltro.halcyon","displayName":"Halcyon \"3D\"","version":"2024.1.0","uuid":"","isInstalled":false})",
         R"("isTarnbyProduct":false,"isMobileApp":false,"buyUrl":""})"},
        {"1", true,
         R"({"identifier":"net.veltro.halcyon","displayName":"Halcyon \"3D\"","version":"2024.1.0","uuid":"U-1","isInstalled":true})",
         R"("isTarnbyProduct":true,"isMobileApp":true,"buyUrl":"https://shop.example.invalid/h"})"},
        {"2", false,
         R"({"identifier":"net.veltro.halcyon","displayName":"Halcyon \"3D\"","version":"2024.1.0","uuid":"","isInstalled":true})",
         R"("isTarnbyProduct":false,"isMobileApp":false,"buyUrl":""})"},
    };
    for (const Case& c : cases) {
        const Product product(productData(c.installState, c.withOptional));
        EXPECT_EQ(basic(product), c.basic) << c.installState;
        // Cuts the closing brace off the basic form, so that a comma and the tail, which brings
        // its own brace, can follow. The full form must therefore begin with the basic members in
        // the same order.
        const std::string basicPart = std::string(c.basic).substr(0, std::string(c.basic).size() - 1);
        EXPECT_EQ(full(product), basicPart + "," + c.fullTail) << c.installState;
    }
}

TEST(SubscriptionProductTest, CopiesOwnTheirDataAndTheArrayKeepsTheListOrder) {
    Product first(productData("1", true));
    Product copy(first);
    Product assigned;
    assigned = first;
    // Overwriting the original would show through in the copies if they shared its data.
    first = Product();  // the copies keep their own data
    EXPECT_EQ(copy.getIdentifier(), "net.veltro.halcyon");
    EXPECT_EQ(assigned.getVersion(), "2024.1.0");
    EXPECT_EQ(assigned.getDisplayName(), "Halcyon \"3D\"");
    EXPECT_EQ(first.getIdentifier(), "");

    // An empty list must give an empty array, not null.
    EXPECT_EQ(json::Writer::ToString(Plenora::SerializeToJsonArray({})), "[]");
    ZTL::ProductData other = productData("0", false);
    other.SetValue(ZTL::kProductIdentifierKey, "net.veltro.vexa");
    const json::Array array = Plenora::SerializeToJsonArray({copy, Product(other)});
    ASSERT_EQ(array.Size(), 2u);
    const std::string text = CompactJson(json::Writer::ToString(array));
    EXPECT_LT(text.find("net.veltro.halcyon"), text.find("net.veltro.vexa"));
}

// The lookup by version over a listing the test gives.
class ListedHalcyon : public HLCProductManager {
  public:
    explicit ListedHalcyon(std::list<Installation> listed) : _listed(std::move(listed)) {}
    // Replaces the source of the installations, while findInstallationPath is still the base
    // class's code under test.
    std::list<Installation> listInstallations() const override { return _listed; }

  private:
    std::list<Installation> _listed;
};

TEST(SubscriptionProductTest, HalcyonIsFoundByIdentifierAndItsInstallationsByVersion) {
    const HLCProductManager halcyon;
    // The last row is one letter short: a part of the identifier is not enough, whereas a longer
    // identifier containing the whole one matches.
    struct IdCase {
        const char* identifier;
        bool matches;
    } const ids[] = {
        {"net.veltro.halcyon", true},  {"Net.Veltro.HALCYON", true},
        {"net.veltro.halcyon.render", true}, {"", false}, {"net.veltro.halcyo", false},
    };
    for (const IdCase& c : ids) {
        EXPECT_EQ(halcyon.matchesProductIdentifier(c.identifier, ""), c.matches) << c.identifier;
    }

    // The order matters: an empty version asks for the first entry of the list, so 2023.2.0 is
    // returned although 2024.1.0.5 is newer.
    const ListedHalcyon listed({{ZT::Version("2023.2.0"), "/opt/Halcyon 2023/Halcyon.app"},
                                {ZT::Version("2024.1.0.5"), "/opt/Halcyon 2024/Halcyon.app"}});
    const ListedHalcyon none({});
    // A version that is not listed, such as 2025.1, gives an empty path, not the nearest one.
    struct LookupCase {
        const ListedHalcyon* manager;
        const char* version;
        const char* path;
    } const lookups[] = {
        {&listed, "", "/opt/Halcyon 2023/Halcyon.app"},
        {&listed, "2024.1.0.5", "/opt/Halcyon 2024/Halcyon.app"},
        {&listed, "2025.1", ""},
        {&none, "", ""},
        {&none, "2024.1", ""},
    };
    for (const LookupCase& c : lookups) {
        EXPECT_EQ(c.manager->findInstallationPath(c.version), c.path) << c.version;
    }
}

}  // namespace
