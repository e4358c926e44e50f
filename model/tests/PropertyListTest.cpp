/*
 * Checks the two steps that turn XML property list text into JSON: PropertyList::Parse fills a
 * PlistValue, and PropertyList::ToJson turns that value into a json element. The tables cover
 * values that convert, lists that parse but have no JSON form, and texts that already fail at
 * parsing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "foundation/json/Elements.h"
#include "foundation/json/Writer.h"
#include "model/PropertyList.h"

namespace {

// Wraps a body in the XML declaration and the plist element, so a case needs to spell out just the
// value under test.
std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
           "</plist>";
}

// Each kind of value as JSON; a value that cannot be a JSON number spoils the whole conversion.
TEST(PropertyListTest, ValuesBecomeJson) {
    struct Case {
        const char* body;
        const char* json;  // null: no conversion
    } const cases[] = {
        {"<dict><key>CFBundleName</key><string>Halcyon</string>"
         "<key>Count</key><integer>3</integer><key>On</key><true/><key>Off</key><false/></dict>",
         R"({"CFBundleName":"Halcyon","Count":3,"On":true,"Off":false})"},
        {"<dict><key>When</key><date>2024-01-02T03:04:05Z</date><key>Blob</key><data>AAEC</data>"
         "</dict>",
         R"({"When":"2024-01-02T03:04:05Z","Blob":"AAEC"})"},
        {"<array><real>1.5</real><dict><key>a</key><array/></dict></array>",
         R"([1.5,{"a":[]}])"},
        {"<dict><key>k</key><string>first</string><key>k</key><string>second</string></dict>",
         R"({"k":"first"})"},
        {"<dict><key>n</key><real>nan</real></dict>", nullptr},
        {"<dict><key>n</key><integer>12abc</integer></dict>", nullptr},
    };
    // Parsing must succeed even for the rows without JSON: "nan" and "12abc" are refused by
    // ToJson, not by Parse. Of two equal keys the first wins, so "k" stays "first".
    for (const Case& c : cases) {
        ZTL::PlistValue value;
        ASSERT_TRUE(ZTL::PropertyList::Parse(plist(c.body), value)) << c.body;
        json::UnknownElement element;
        const bool converted = ZTL::PropertyList::ToJson(value, element);
        EXPECT_EQ(converted, c.json != nullptr) << c.body;
        if (converted && c.json != nullptr) {
            std::string text = json::Writer::ToString(element);
            // The writer's layout is stripped before comparing. Blanks inside string values go
            // too, so an expected text must not hold any.
            text.erase(std::remove_if(text.begin(), text.end(),
                                      [](char ch) { return ch == ' ' || ch == '\n' || ch == '\t'; }),
                       text.end());
            EXPECT_EQ(text, c.json) << c.body;
        }
    }
}

TEST(PropertyListTest, BinaryAndMalformedListsAreRefused) {
    const std::string texts[] = {
        std::string("bplist00\xd1\x01\x02SkeyUvalue", 20),
        plist("<dict><key>a</key>"),
        "not a property list",
    };
    for (const std::string& text : texts) {
        ZTL::PlistValue value;
        EXPECT_FALSE(ZTL::PropertyList::Parse(text, value)) << text;
    }
}

}  // namespace
