/*
 * Checks how a product record is turned into JSON for clients, filled from JSON, and converted to
 * and from a database row. The record keeps its values as text under string keys in `data`, so the
 * tests set keys there, run one conversion and compare what came out. The purchase address and the
 * numeric legacy id are derived during the conversion and sit under clientInfo, apart from the
 * plain product values. In the table-driven tests the assertion message carries the case's name or
 * input, since one loop runs all the cases.
 */
#include <gtest/gtest.h>

#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "service/catalogue/TesselProductData.h"
#include "service/database/Product.h"

using ZT::TesselProductData;

namespace {

// The referral joins with '?' when the address has no query and with '&' when it has one. A query
// that already ends in '?' or '&' gets no second separator: "p?a=1&" becomes "p?a=1&ref=tessel". A
// fragment has to stay last, so "p?a=1#buy" becomes "p?a=1&ref=tessel#buy"; behind the '#' the
// referral would not reach the server.
TEST(TesselProductDataTest, PurchaseUrlAddsTheReferralToTheQuery) {
    struct Case {
        const char* productUrl;
        const char* purchaseUrl;
    } const cases[] = {
        {"", "?ref=tessel"},
        {"https://www.tarnby.invalid/quelt", "https://www.tarnby.invalid/quelt?ref=tessel"},
        {"https://www.tarnby.invalid/p?line=quelt",
         "https://www.tarnby.invalid/p?line=quelt&ref=tessel"},
        {"https://www.tarnby.invalid/p?a=1&b=2", "https://www.tarnby.invalid/p?a=1&b=2&ref=tessel"},
        {"https://www.tarnby.invalid/p?", "https://www.tarnby.invalid/p?ref=tessel"},
        {"https://www.tarnby.invalid/p?a=1&", "https://www.tarnby.invalid/p?a=1&ref=tessel"},
        {"https://www.tarnby.invalid/p#buy", "https://www.tarnby.invalid/p?ref=tessel#buy"},
        {"https://www.tarnby.invalid/p?a=1#buy", "https://www.tarnby.invalid/p?a=1&ref=tessel#buy"},
    };
    for (const Case& c : cases) {
        ZTL::ProductData data;
        data.SetValue(ZTL::kProductUrlKey, c.productUrl);
        json::Object object;
        EXPECT_TRUE(TesselProductData(data).populateJsonObject(object));
        const json::Object& clientInfo = object["clientInfo"];
        EXPECT_EQ(json::String(clientInfo["purchaseUrl"]).Value(), c.purchaseUrl) << c.productUrl;
    }
}

TEST(TesselProductDataTest, JsonIsTheProductDataWithClientInfoLast) {
    ZTL::ProductData data;
    data.SetValue("identifier", "com.tarnby.quelt");
    data.SetValue("version", "2022.2.0");
    data.SetValue("legacy_product_id", "101");
    json::Object object;
    ASSERT_TRUE(TesselProductData(data).populateJsonObject(object));

    json::Object expected;
    // The expected object starts from the record's own GetJson text, so the comparison follows
    // whatever product keys that text holds and only clientInfo is spelled out by hand.
    ASSERT_TRUE(ZT::ParseJsonObject(data.GetJson(), expected));
    json::Object clientInfo;
    // The record holds the id as the text "101"; clients get it as a number.
    clientInfo["legacyProdId"] = json::Number(101);
    clientInfo["purchaseUrl"] = json::String("?ref=tessel");
    expected["clientInfo"] = clientInfo;
    EXPECT_EQ(object, expected);
    // End() is one past the last member, so the member before it is the last one written.
    EXPECT_EQ(std::prev(object.End())->name, "clientInfo");
    EXPECT_EQ(json::String(object["identifier"]).Value(), "com.tarnby.quelt");
}

// The outcome depends on what the record holds after reading, not on the JSON alone. A numeric
// identifier is passed over: with none held the read fails, while a held "x.y" stays and the read
// succeeds. Without a version the read fails, yet "a.b" has already been stored.
TEST(TesselProductDataTest, ReadingTakesProductKeysGivenAsText) {
    struct Case {
        const char* name;
        const char* json;
        const char* identifierBefore;
        bool result;
        const char* identifierAfter;
    } const cases[] = {
        {"both as text", R"({"identifier": "a.b", "version": "1.0"})", "", true, "a.b"},
        {"identifier a number", R"({"identifier": 12, "version": "1.0"})", "", false, ""},
        {"identifier a number, one held", R"({"identifier": 12, "version": "1.0"})", "x.y", true,
         "x.y"},
        {"no version", R"({"identifier": "a.b"})", "", false, "a.b"},
        {"unknown keys", R"({"identifier": "a.b", "version": "1.0", "colour": "red"})", "", true,
         "a.b"},
    };
    for (const Case& c : cases) {
        TesselProductData product;
        // An empty string in the table stands for a record that has no identifier key set, not for
        // one set to an empty value.
        if (*c.identifierBefore != '\0') {
            product.data.SetValue("identifier", c.identifierBefore);
        }
        json::Object object;
        json::Reader::Read(object, c.json);
        EXPECT_EQ(product.initWithJsonObject(object), c.result) << c.name;
        EXPECT_EQ(product.data.GetValue("identifier"), c.identifierAfter) << c.name;
        EXPECT_FALSE(product.data.HasValue("colour")) << c.name;
    }
}

// Twelve keys go in and ten reach the row: install_state and category_name are left behind.
// Numbers held as text, such as "201", become integers in the row.
TEST(TesselProductDataTest, RowsConvertBothWays) {
    TesselProductData product;
    for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
             {"identifier", "com.tarnby.quelt.corva"},
             {"version", "2022.2.0"},
             {"product_type", "1"},
             {"display_name", "Quelt Corva"},
             {"buildstamp", "b42"},
             {"product_url", "https://www.tarnby.invalid/corva"},
             {"suite_identifier", "com.tarnby.quelt"},
             {"suite_version", "2022.2.0"},
             {"minimum_suite_version", "2022.1.0"},
             {"legacy_product_id", "201"},
             {"install_state", "2"},
             {"category_name", "Effects"}}) {
        product.data.SetValue(key, value);
    }
    const ZTL::Product row = product.toProduct();
    EXPECT_FALSE(row.HasDatabaseID());
    EXPECT_EQ(row.installState, -1) << "the install state is not carried over";
    EXPECT_EQ(row.identifier, "com.tarnby.quelt.corva");
    EXPECT_EQ(row.version, "2022.2.0");
    EXPECT_EQ(row.productType, 1);
    EXPECT_EQ(row.displayName, "Quelt Corva");
    EXPECT_EQ(row.buildstamp, "b42");
    EXPECT_EQ(row.productUrl, "https://www.tarnby.invalid/corva");
    EXPECT_EQ(row.suiteIdentifier, "com.tarnby.quelt");
    EXPECT_EQ(row.suiteVersion, "2022.2.0");
    EXPECT_EQ(row.minimumSuiteVersion, "2022.1.0");
    EXPECT_EQ(row.legacyProductId, 201);
    EXPECT_EQ(row.categoryName, "") << "not among the fields carried";

    // The way back starts from a copy given an install state and an id, as a stored row has. In
    // this direction the install state is carried over.
    ZTL::Product stored = row;
    stored.installState = 2;
    stored.SetDatabaseID(17);
    TesselProductData back;
    back.setValuesFromPersistable(stored);
    EXPECT_EQ(back.data.GetValue("identifier"), "com.tarnby.quelt.corva");
    EXPECT_EQ(back.data.GetValue("install_state"), "2");
    EXPECT_EQ(back.data.GetValue("suite_identifier"), "com.tarnby.quelt");
    EXPECT_EQ(back.data.GetLegacyProductId(), 201);
}

}  // namespace
