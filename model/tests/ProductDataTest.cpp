/*
 * Exercises ProductData as a set of named text values in which some keys are backed by typed
 * fields and one by a list of installed paths. Values go in through SetValue, the path methods or
 * ParseJsonText, and come out through GetValue, ForEachValue and two JSON forms, which the tests
 * compare with one another. The order of the key table decides the order of walking. Later tests
 * cover sorting, number parsing and copying. Many of them reuse one record, so a check may depend
 * on the values set before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json/picojson.h"
#include "model/ProductData.h"

using ZTL::ProductData;

TEST(ProductDataKeys, KeyTableAndRequestKeys) {
    // The first, last and one middle position are pinned along with the count, so adding or moving
    // a key in the table shows up here.
    ASSERT_EQ(ZTL::kAllKeys.size(), 29u);
    EXPECT_EQ(ZTL::kAllKeys.front(), "identifier");
    EXPECT_EQ(ZTL::kAllKeys[16], "install_state");
    EXPECT_EQ(ZTL::kAllKeys.back(), "update_mf_version");
    // With false the whole table is returned, whether or not a key has a value; with true just the
    // keys that have something to show.
    EXPECT_EQ(ProductData().GetKeys(false), ZTL::kAllKeys);

    // The five installation keys come after the 24 others. Passing true first leaves them out, so
    // that list ends at "content_streams".
    const auto all = ProductData::GetRequestKeys(false, true, true);
    const auto noInstall = ProductData::GetRequestKeys(true);
    ASSERT_EQ(all.size(), 29u);
    ASSERT_EQ(noInstall.size(), 24u);
    EXPECT_EQ(noInstall.back(), "content_streams");
    EXPECT_EQ(std::vector<std::string>(all.begin() + 24, all.end()),
              (std::vector<std::string>{"install_state", "installed_datetime",
                                        "installed_file_paths", "uninstall", "upgrade"}));
}

TEST(ProductDataValues, TypedFieldsAndMap) {
    ProductData p;
    // Whole numbers from -1 to 3 are kept and other text is stored as -1. The complete text must
    // be a number, so "2 " with its trailing space is refused.
    struct Case {
        const char* text;
        const char* stored;
    } states[] = {{"3", "3"},   {"0", "0"}, {"-1", "-1"}, {"4", "-1"},
                  {"-2", "-1"}, {"", "-1"}, {"x", "-1"},  {"2 ", "-1"}};
    for (const auto& c : states) {
        p.SetValue("install_state", c.text);
        EXPECT_EQ(p.GetValue("install_state"), c.stored) << c.text;
    }
    // Keys backed by typed fields count as having a value even at their defaults: the state is -1
    // here and "uninstall" was not set at all.
    EXPECT_TRUE(p.HasValue("install_state"));
    EXPECT_TRUE(p.HasValue("uninstall"));
    EXPECT_EQ(p.GetValue("is_mobile_app"), "false");
    // "true" is recognised in this upper-case form as well and read back in lower case. An unknown
    // word sets the flag to false instead of keeping the old value.
    p.SetValue("is_mobile_app", "TRUE");
    EXPECT_EQ(p.GetValue("is_mobile_app"), "true");
    p.SetValue("is_mobile_app", "maybe");
    EXPECT_EQ(p.GetValue("is_mobile_app"), "false");

    // A name outside the key table can be stored and read back, but it stays out of the key list
    // and the JSON.
    p.SetValue("parent", "x");
    EXPECT_EQ(p.GetValue("parent"), "x");
    const auto keys = p.GetKeys(true);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "parent"), 0);
    EXPECT_EQ(p.GetJson().find("parent"), std::string::npos);

    // Adding drops a path already present and keeps the order of first use. The expected text pins
    // the exact spacing, with one space before each path and another after the comma.
    p.AddInstalledFilePaths({"/a", "/b", "/a"});
    EXPECT_EQ(p.GetInstalledFilePaths(), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(p.GetValue("installed_file_paths"), "[ \"/a\",  \"/b\"]");
    // Text set under this key hides the list without changing it. Clearing removes that text, so
    // the two paths are still there afterwards.
    p.SetValue("installed_file_paths", "text");
    EXPECT_EQ(p.GetValue("installed_file_paths"), "text");
    p.ClearValue("installed_file_paths");
    EXPECT_EQ(p.GetInstalledFilePaths().size(), 2u);  // the list is never cleared
    p.ClearValue("install_state");
    EXPECT_EQ(p.GetValue("install_state"), "-1");
    EXPECT_EQ(ProductData().GetInstalledFilePathsJSONArray(), "[]");

    EXPECT_TRUE(p.ValueTypeIsInteger("product_type"));
    EXPECT_TRUE(p.ValueTypeIsInteger("legacy_product_id"));
    EXPECT_FALSE(p.ValueTypeIsInteger("product_visibility"));
}

TEST(ProductDataValues, ForEachValueWalksGetKeysWithTheirValues) {
    // One helper collects what ForEachValue delivers, the other builds the same pairs from
    // GetKeys(true) and GetValue. Comparing vectors checks the order as well as the content.
    const auto pairsOf = [](const ProductData& p) {
        std::vector<std::pair<std::string, std::string>> pairs;
        p.ForEachValue([&pairs](const std::string& key, const std::string& value) {
            pairs.emplace_back(key, value);
        });
        return pairs;
    };
    const auto expectedOf = [](const ProductData& p) {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const std::string& key : p.GetKeys(true)) {
            pairs.emplace_back(key, p.GetValue(key));
        }
        return pairs;
    };
    ProductData p;
    EXPECT_EQ(pairsOf(p), expectedOf(p));
    // The last key of the table is set first, so the order of the pairs below can come from the
    // table alone and not from the order of the calls.
    p.SetValue("update_mf_version", "2");
    p.SetValue("identifier", "com.x");
    p.SetValue("buy_url", "https://shop.example/x");
    p.SetValue("parent", "ignored");
    p.SetValue("installed_datetime", "2024-01-01");
    p.SetValue("upgrade", "major");
    p.SetValue("install_state", "2");
    p.SetValue("is_tarnby_product", "true");
    p.SetValue("category_name", "Effects");
    p.ClearValue("category_name");
    EXPECT_FALSE(p.HasValue("category_name"));
    // HasValue is true for an empty list because its text is "[]", yet GetKeys(true) leaves the
    // key out until the list has a path.
    EXPECT_TRUE(p.HasValue("installed_file_paths"));  // the list's "[]"
    p.AddInstalledFilePath("/opt/x");
    const auto pairs = pairsOf(p);
    EXPECT_EQ(pairs, expectedOf(p));
    EXPECT_EQ(pairs.front(), std::make_pair(std::string("identifier"), std::string("com.x")));
    EXPECT_EQ(pairs.back(), std::make_pair(std::string("update_mf_version"), std::string("2")));
    // Ten pairs: seven values set above and still present, the two flags at their defaults, and
    // the path list. The cleared category and the unlisted "parent" add none.
    EXPECT_EQ(pairs.size(), 10u);

    // Text stored for the paths replaces the list's JSON until it is cleared.
    p.SetValue("installed_file_paths", "[\"/y\"]");
    EXPECT_EQ(pairsOf(p), expectedOf(p));
    EXPECT_EQ(p.GetValue("installed_file_paths"), "[\"/y\"]");
    p.ClearValue("installed_file_paths");
    EXPECT_EQ(p.GetValue("installed_file_paths"), "[ \"/opt/x\"]");
}

TEST(ProductDataJson, FreshRecordAndEscaping) {
    // A fresh record writes its four typed fields and nothing else. Numbers and flags are written
    // as JSON strings.
    EXPECT_EQ(ProductData().GetJson(),
              R"({"install_state":"-1","is_mobile_app":"false","is_tarnby_product":"false",)"
              R"("uninstall":"false"})");
    ProductData p;
    p.SetValue("display_name", "Say \"hi\"/\\");
    p.SetValue("product_type", "7");
    p.AddInstalledFilePath("/opt/a \"b\"");
    // Parsing the output back checks the escaping by its effect, without tying the test to one
    // spelling of it.
    picojson::value v;
    ASSERT_EQ(picojson::parse(v, p.GetJson()), "");
    const auto& obj = v.get<picojson::object>();
    EXPECT_EQ(obj.at("display_name").get<std::string>(), "Say \"hi\"/\\");
    EXPECT_EQ(obj.at("product_type").get<std::string>(), "7");
    // In this form the path list is a string that itself contains JSON, so it has to be parsed a
    // second time.
    picojson::value paths;
    ASSERT_EQ(picojson::parse(paths, obj.at("installed_file_paths").get<std::string>()), "");
    EXPECT_EQ(paths.get<picojson::array>().at(0).get<std::string>(), "/opt/a \"b\"");
}

TEST(ProductDataJson, ChosenKeysStayValidJson) {
    ProductData p;
    p.SetValue("identifier", "com.x");
    p.SetValue("display_name", "A \"quoted\" name\n");
    p.AddInstalledFilePaths({"/a\"b", "/c"});
    // This form differs from GetJson: it writes the requested keys even when empty, as with
    // "buy_url", and puts the path list in as a real array. The 17 characters compared below run
    // up to the opening quote of the first value.
    const std::string text =
        p.GetJsonForKeys({"identifier", "installed_file_paths", "display_name", "buy_url"});
    EXPECT_EQ(text.substr(0, 2), "{ ");
    EXPECT_EQ(text.substr(0, 17), "{ \"identifier\": \"");
    EXPECT_EQ(text.back(), '}');
    picojson::value v;
    ASSERT_EQ(picojson::parse(v, text), "") << text;
    const auto& obj = v.get<picojson::object>();
    EXPECT_EQ(obj.at("display_name").get<std::string>(), "A \"quoted\" name\n");
    EXPECT_EQ(obj.at("buy_url").get<std::string>(), "");
    EXPECT_EQ(obj.at("installed_file_paths").get<picojson::array>().size(), 2u);

    // Text a caller stored under the paths key is quoted rather than pasted.
    p.SetValue("installed_file_paths", "not [json");
    ASSERT_EQ(picojson::parse(v, p.GetJsonForKeys({"installed_file_paths"})), "");
    EXPECT_EQ(v.get<picojson::object>().at("installed_file_paths").get<std::string>(), "not [json");
}

TEST(ProductDataJson, ParsingRules) {
    ProductData p;
    EXPECT_FALSE(p.ParseJsonText("{broken"));
    // Values that are not JSON strings are skipped for ordinary keys, so neither the bare true nor
    // the number 5 is stored, and the call still succeeds.
    EXPECT_TRUE(p.ParseJsonText(R"({"is_mobile_app": true, "display_name": 5})"));
    EXPECT_EQ(p.GetValue("is_mobile_app"), "false");
    EXPECT_EQ(p.GetValue("display_name"), "");
    EXPECT_TRUE(
        p.ParseJsonText(R"({"is_mobile_app": "true", "installed_file_paths": ["/x", "/x"]})"));
    EXPECT_EQ(p.GetValue("is_mobile_app"), "true");
    EXPECT_EQ(p.GetInstalledFilePaths().size(), 2u);  // no duplicate test when reading
    // Broken syntax returns false, while valid JSON of the wrong shape throws: an array at the
    // top, a number for the paths, or a number among them.
    EXPECT_THROW(p.ParseJsonText("[1]"), std::runtime_error);
    EXPECT_THROW(p.ParseJsonText(R"({"installed_file_paths": 3})"), std::runtime_error);
    EXPECT_THROW(p.ParseJsonText(R"({"installed_file_paths": [3]})"), std::runtime_error);

    // A record read back from another's JSON keeps the paths as text only.
    ProductData source;
    source.SetValue("identifier", "com.x");
    source.AddInstalledFilePath("/a");
    ProductData copy;
    // GetJson writes the paths as a string, and a string under this key is stored as plain text,
    // not unpacked into the list.
    ASSERT_TRUE(copy.ParseJsonText(source.GetJson()));
    EXPECT_EQ(copy.GetValue("installed_file_paths"), "[ \"/a\"]");
    EXPECT_TRUE(copy.GetInstalledFilePaths().empty());
    // The key is listed according to the list and not the text, so a copy made this way would lose
    // its paths if written out again.
    const auto keys = copy.GetKeys(true);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "installed_file_paths"), 0);
}

TEST(ProductDataOrder, DisplayNameIdentifierVersion) {
    auto make = [](const char* name, const char* id, const char* version) {
        ProductData p;
        p.SetValue("display_name", name);
        p.SetValue("identifier", id);
        p.SetValue("version", version);
        return p;
    };
    // The display name decides first, then the identifier, then the version, so in the first row
    // the larger identifier and version do not matter. Versions compare by number: 2.0 comes
    // before 10.0, which a text comparison would reverse. "1.0" and "1.0.0" are not less than each
    // other in either direction, so sorting treats them as equal.
    struct Case {
        ProductData a, b;
        bool less;
    } cases[] = {
        {make("A", "z", "9"), make("B", "a", "1"), true},
        {make("B", "a", "1"), make("A", "z", "9"), false},
        {make("A", "a", "9"), make("A", "b", "1"), true},
        {make("A", "a", "2.0"), make("A", "a", "10.0"), true},
        {make("A", "a", "10.0"), make("A", "a", "2.0"), false},
        {make("A", "a", "1.0"), make("A", "a", "1.0.0"), false},
        {make("A", "a", "1.0.0"), make("A", "a", "1.0"), false},
        {make("A", "a", "1.0"), make("A", "a", "1.0"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a < c.b, c.less) << c.a.GetJson() << " < " << c.b.GetJson();
    }
}

TEST(ProductDataNumbers, LegacyIdTypeAndVersionParts) {
    ProductData p;
    // 9999999 is returned when the id is absent or its text is not entirely a number, as with
    // "12a". A negative number is accepted.
    EXPECT_EQ(p.GetLegacyProductId(), 9999999);
    p.SetValue("legacy_product_id", "12a");
    EXPECT_EQ(p.GetLegacyProductId(), 9999999);
    p.SetValue("legacy_product_id", "-12");
    EXPECT_EQ(p.GetLegacyProductId(), -12);
    // Types up to 4 are returned as numbers. An empty, larger or unreadable text gives -1, the
    // same result as a stored "-1", so callers cannot tell these apart.
    struct Case {
        const char* text;
        int32_t type;
    } types[] = {{"", -1}, {"5", -1}, {"4", 4}, {"-1", -1}, {"0", 0}, {"x", -1}};
    for (const auto& c : types) {
        p.SetValue("product_type", c.text);
        EXPECT_EQ(p.GetProductType(), c.type) << c.text;
    }
    // Parts are counted from 0, and a missing, empty, negative or non-numeric part gives 0. The
    // limit is that of 32 bits: 4294967295 is kept, while one more gives 0 and does not wrap
    // around. An empty part still takes its place, so index 2 of "1..3" is 3.
    struct Part {
        const char* version;
        unsigned index;
        uint32_t value;
    } parts[] = {{"2023.2.1", 1, 2},
                 {"2023.2.1", 3, 0},
                 {"2023.2.1", 0, 2023},
                 {"1..3", 1, 0},
                 {"1..3", 2, 3},
                 {"1.-2", 1, 0},
                 {"1.x", 1, 0},
                 {"1.4294967296", 1, 0},
                 {"1.4294967295", 1, 4294967295u},
                 {"1.", 1, 0},
                 {"", 0, 0}};
    for (const auto& c : parts) {
        EXPECT_EQ(ProductData::GetVersionBetweenDots(c.version, c.index), c.value)
            << c.version << "[" << c.index << "]";
    }
}

TEST(ProductDataCopy, AssignCopiesEverything) {
    ProductData a;
    a.SetValue("identifier", "com.x");
    a.SetValue("install_state", "2");
    a.SetValue("upgrade", "keep");
    a.AddInstalledFilePath("/p");
    ProductData b;
    b.Assign(a);
    EXPECT_EQ(b.GetJson(), a.GetJson());
    // Assigning a record to itself must leave it intact, which would fail if the target were
    // emptied before the source was read.
    b.Assign(b);
    EXPECT_EQ(b.GetJson(), a.GetJson());
}

// The compact JSON is picojson's serialisation of the object of every listed key that has a
// non-empty value: names in byte order, "\/" for a slash, control bytes escaped.
TEST(ProductDataJson, IsTheSerialisedObjectOfTheNonEmptyValues) {
    // The first record stays untouched, so the defaults of a fresh one are compared too.
    std::vector<ProductData> records(4);
    records[1].SetValue("identifier", "com.tarnby.quelt");
    records[1].SetValue("version", "2024.1");
    // An empty value is stored here to show that the key is then missing from the JSON.
    records[1].SetValue("suite_version", "");
    records[1].SetValue("install_state", "2");
    records[1].SetValue("is_mobile_app", "true");
    records[1].SetValue("parent", "not a listed key");
    // Every key gets text with quotes, a backslash, a slash, control bytes and UTF-8. Typed keys
    // cannot hold it and fall back to their defaults, so "install_state" becomes "-1". The space
    // after \x7f is needed, because c, a and f are hex digits and would otherwise extend the
    // escape.
    for (size_t index = 0; index < ZTL::kAllKeys.size(); ++index) {
        records[2].SetValue(ZTL::kAllKeys[index],
                            "v" + std::to_string(index) + " \"q\"\\ a/b \n\t\x01\x7f caf\xc3\xa9");
    }
    records[3].SetValue("display_name", "Z");
    records[3].SetValue("buy_url", "https://shop.example/?a=1&b=/2");
    records[3].AddInstalledFilePath("/opt/a \"b\"");
    records[3].AddInstalledFilePath("/opt/c");
    for (const ProductData& record : records) {
        // picojson's object is a std::map, so it sorts the names itself and the table order of
        // ForEachValue does not affect the comparison.
        picojson::object object;
        record.ForEachValue([&object](const std::string& key, const std::string& value) {
            if (!value.empty()) {
                object[key] = picojson::value(value);
            }
        });
        EXPECT_EQ(record.GetJson(), picojson::value(object).serialize());
    }
}
