/*
 * Checks how a naming template read from JSON resolves to text, which templates are refused, and
 * that a template survives being written out and read again. The string builders make JSON
 * elements, components() wraps them into one template, load() parses it and makeContext() supplies
 * the token values for resolve(). SetUp() fixes the time zone before a test formats a time.
 * Expected texts that depend on today's date are worked out at run time, with "{year}" as the
 * placeholder in the case table.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "service/host/NamingTemplate.h"
#include "service/host/TokenContext.h"

namespace {

// kNone means that resolve() gets a null context, not an empty one. The other two differ in what
// happens to a token without a value: kLenient leaves it in the text, kStrict makes a text element
// fail.
enum class Context { kNone, kLenient, kStrict };

// Times are formatted in UTC so that key-path times give fixed texts.
class NamingTemplateTest : public ::testing::Test {
  protected:
    // localtime_r need not read TZ again by itself, so tzset has to follow setenv. In another zone
    // the key-path time 86400 would not come out as 1970-01-02 00:00.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // Uses localtime_r, so the year is that of the zone set in SetUp(). tm_year counts from 1900,
    // so 124 stands for 2024.
    static std::string currentYear() {
        const time_t now = std::time(nullptr);
        struct tm local = {};
        localtime_r(&now, &local);
        return std::to_string(local.tm_year + 1900);
    }

    // Gives null both for text that is not a JSON object and for a template that createFromJson
    // refuses. The first also records a failure, so a typing slip in a test's JSON cannot pass as
    // the refusal which that test expects.
    static std::unique_ptr<ZT::NamingTemplate> load(const std::string& text) {
        json::Object object;
        if (!ZT::ParseJsonObject(text, object)) {
            ADD_FAILURE() << "not JSON: " << text;
            return nullptr;
        }
        return ZT::NamingTemplate::createFromJson(object);
    }

    // Lenient keeps tokens without a value as written, as the "resolveNaming" resource does.
    static std::unique_ptr<ZT::TokenContext> makeContext(
        Context kind, const std::map<std::string, std::string>& values) {
        // The values are ignored here: the case "no context keeps tokens" supplies take=7 and
        // still expects ${take} in the result.
        if (kind == Context::kNone) {
            return nullptr;
        }
        // The constructor flag and setKeepUnresolved are set from the same kind, so no context
        // here is both strict and keeping its tokens.
        auto context = std::make_unique<ZT::TokenContext>(kind == Context::kStrict);
        context->setKeepUnresolved(kind == Context::kLenient);
        // The dictionary is built from the map's range and so holds its own copies of the case's
        // values.
        context->addDictionary(RefPtr<ZT::TokenContext::Dictionary>(
            new ZT::TokenContext::Dictionary(values.begin(), values.end())));
        return context;
    }
};

// The offset goes in without quotes and so reaches the parser as a JSON number. That lets the
// cases pass fractions, exponents and values beyond 64 bits, such as 2.9 or 1e19, exactly as
// written.
std::string autonum(const std::string& keyPath, const std::string& offset) {
    return R"({"type": "autonum", "keypath": ")" + keyPath + R"(", "startingOffset": )" + offset +
           "}";
}

// Neither argument is escaped, so a quote or a backslash in one would break the JSON. An empty key
// path still writes the "keypath" member, with an empty value.
std::string dated(const std::string& keyPath, const std::string& format) {
    return R"({"type": "datetime", "keypath": ")" + keyPath + R"(", "format": ")" + format + "\"}";
}

// The list is pasted in as it is, so the caller puts the commas between elements. An empty list
// gives "components": [], which is a valid template that resolves to an empty text.
std::string components(const std::string& list) {
    return R"({"tag": "t", "displayName": "d", "components": [)" + list + "]}";
}

TEST_F(NamingTemplateTest, ResolvesTemplatesInContexts) {
    const std::string year = currentYear();
    // Some expected values by their sums: 7 + 1 gives 8, and 2.9 is cut to 2, so 1 + 2 gives 3.
    // 9223372036854774784 is 2^63 - 1024, which still fits in 64 bits, but adding 999999 passes
    // the maximum and the element adds nothing. 3723 seconds are 1 h, 2 min and 3 s, hence
    // 01:02:03.
    struct Case {
        const char* name;
        std::string json;
        Context context;
        std::map<std::string, std::string> values;
        // False in just one case, a text element whose token is missing in a strict context. A
        // number element in the same position adds nothing, and resolve() still returns true.
        bool resolves;
        std::string expected;  // "{year}" stands for the current year
    } cases[] = {
        {"shot and year",
         components(R"({"type": "text", "value": "Shot_"},)" + autonum("take", "1") +
                    R"(,{"type": "path"},{"type": "datetime", "format": "%Y"})"),
         Context::kLenient, {{"take", "7"}}, true, "Shot_8/{year}"},
        {"six digits of seven", components(autonum("take", "0")), Context::kLenient,
         {{"take", "1234567"}}, true, "123456"},
        {"negative number", components(autonum("take", "-5")), Context::kLenient,
         {{"take", "-3"}}, true, "-8"},
        {"fraction of the offset dropped", components(autonum("take", "2.9")), Context::kLenient,
         {{"take", "1"}}, true, "3"},
        {"offset beyond 64 bits keeps 0", components(autonum("take", "1e19")), Context::kLenient,
         {{"take", "5"}}, true, "5"},
        {"offset of 2^63 keeps 0", components(autonum("take", "9223372036854775808")),
         Context::kLenient, {{"take", "5"}}, true, "5"},
        {"sum above the range adds nothing", components(autonum("take", "9223372036854774784")),
         Context::kLenient, {{"take", "999999"}}, true, ""},
        {"sum below the range adds nothing",
         components(autonum("take", "-9223372036854775808")), Context::kLenient,
         {{"take", "-1"}}, true, ""},
        {"number that is not a number", components(autonum("take", "0")), Context::kLenient,
         {{"take", "12ab"}}, true, ""},
        {"number token left as written", components(autonum("take", "0")), Context::kLenient, {},
         true, ""},
        {"number token missing in a strict context", components(autonum("take", "0")),
         Context::kStrict, {}, true, ""},
        {"key path part before the colon", components(autonum("take:int", "1")),
         Context::kLenient, {{"take", "41"}}, true, "42"},
        {"mixed-case type", components(dated("when", "%Y-%m-%d %H:%M")), Context::kLenient,
         {{"when", "86400"}}, true, "1970-01-02 00:00"},
        {"DateTime spelt in mixed case",
         components(R"({"type": "DateTime", "keypath": "when", "format": "%H:%M:%S"})"),
         Context::kLenient, {{"when", "3723"}}, true, "01:02:03"},
        {"time 0 is now", components(dated("when", "%Y")), Context::kLenient, {{"when", "0"}},
         true, "{year}"},
        {"time that is not a number is now", components(dated("when", "%Y")), Context::kLenient,
         {{"when", "soon"}}, true, "{year}"},
        {"time beyond the calendar is now", components(dated("when", "%Y")), Context::kLenient,
         {{"when", "9223372036854775807"}}, true, "{year}"},
        {"date longer than its buffer adds nothing",
         components(dated("", std::string(81, 'x'))), Context::kNone, {}, true, ""},
        {"default date format", components(R"({"type": "datetime", "keypath": "when"})"),
         Context::kLenient, {{"when", "951782400"}}, true, "2000_02_29"},
        {"empty components", components(""), Context::kLenient, {}, true, ""},
        {"no context keeps tokens",
         components(R"({"type": "text", "value": "a_${take}"},)" + autonum("take", "1") + "," +
                    dated("when", "%Y")),
         Context::kNone, {{"take", "7"}, {"when", "86400"}}, true, "a_${take}{year}"},
        {"lenient context keeps a missing token",
         components(R"({"type": "text", "value": "${take}_${scene}"})"), Context::kLenient,
         {{"take", "7"}}, true, "7_${scene}"},
        {"strict context stops at a missing token",
         components(R"({"type": "text", "value": "a"}, {"type": "text", "value": "${scene}"},)"
                    R"({"type": "text", "value": "b"})"),
         Context::kStrict, {}, false, "a"},
        {"unknown and untyped elements skipped",
         components(R"({"type": "text", "value": "x"}, {"type": "bogus", "value": "y"},)"
                    R"({"value": "z"}, {"type": 3}, {"type": "path"})"),
         Context::kNone, {}, true, "x/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ZT::NamingTemplate> naming = load(c.json);
        // Ends the whole test, not just this case, because the lines below use the pointer.
        ASSERT_NE(naming, nullptr);
        std::unique_ptr<ZT::TokenContext> context = makeContext(c.context, c.values);
        // Starting from a filled string shows that resolve() replaces what was there. The cases
        // that expect an empty text would otherwise find "stale".
        std::string out = "stale";
        EXPECT_EQ(naming->resolve(out, context.get()), c.resolves);
        std::string expected = c.expected;
        // Replaces the first placeholder, which is enough as no case holds two. The 6 is the
        // length of "{year}".
        const size_t at = expected.find("{year}");
        if (at != std::string::npos) {
            expected.replace(at, 6, year);
        }
        // Compared even when resolve() returns false: the strict case expects "a", the text
        // gathered before the missing token, without the "b" that follows it.
        EXPECT_EQ(out, expected);
    }
}

TEST_F(NamingTemplateTest, RefusesMalformedTemplates) {
    // Each text is valid JSON, so the refusal comes from createFromJson. "components" must be
    // present and be an array of objects, and a "tag" or "displayName" that is present must be a
    // string. An element's odd type is no ground for refusal: {"type": 3} loads and is skipped in
    // the test above.
    const char* const texts[] = {
        R"({"tag": "t"})",
        R"({"components": {}})",
        R"({"components": "text"})",
        R"({"components": [{"type": "text"}, 1]})",
        R"({"components": [[]]})",
        R"({"components": [], "tag": 3})",
        R"({"components": [], "displayName": null})",
    };
    for (const char* text : texts) {
        EXPECT_EQ(load(text), nullptr) << text;
    }
}

TEST_F(NamingTemplateTest, WritesComponentsBackAndReloads) {
    // The input differs from what is written back: the type "Text" comes out in lower case, the
    // key path of the text element is kept though nothing there uses it, and the datetime element
    // gains the default format.
    std::unique_ptr<ZT::NamingTemplate> naming = load(
        components(R"({"type": "Text", "value": "Shot_${take}", "keypath": "ignored"},)" +
                   autonum("take", "1") + R"(,{"type": "path"},{"type": "datetime"})"));
    ASSERT_NE(naming, nullptr);
    EXPECT_EQ(naming->getTag(), "t");
    ASSERT_EQ(naming->getComponentCount(), 4u);
    EXPECT_STREQ(naming->getComponent(1).getType(), "autonum");

    json::Object written;
    ASSERT_TRUE(naming->populateJsonObject(written));
    std::string text = naming->toJson();
    // Ten characters and the terminator fit the 16-byte buffer, and strftime returns the length
    // without the terminator, which gives the string its exact size.
    const std::string today = [] {
        const time_t now = std::time(nullptr);
        char buffer[16];
        struct tm local = {};
        localtime_r(&now, &local);
        return std::string(buffer, std::strftime(buffer, sizeof(buffer), "%Y_%m_%d", &local));
    }();
    // The text is compared in full, so member order and tabs count too. "resolvedValue" is what
    // resolving without values gives: the token stays as written, the number adds nothing, the
    // path element adds the slash and the date follows.
    EXPECT_EQ(text,
              "{\n\t\"components\" : [\n"
              "\t\t{\n\t\t\t\"value\" : \"Shot_${take}\",\n\t\t\t\"keypath\" : \"ignored\",\n"
              "\t\t\t\"type\" : \"text\"\n\t\t},\n"
              "\t\t{\n\t\t\t\"startingOffset\" : 1,\n\t\t\t\"keypath\" : \"take\",\n"
              "\t\t\t\"type\" : \"autonum\"\n\t\t},\n"
              "\t\t{\n\t\t\t\"type\" : \"path\"\n\t\t},\n"
              "\t\t{\n\t\t\t\"format\" : \"%Y_%m_%d\",\n\t\t\t\"type\" : \"datetime\"\n\t\t}\n"
              "\t],\n\t\"tag\" : \"t\",\n\t\"displayName\" : \"d\",\n"
              "\t\"resolvedValue\" : \"Shot_${take}/" +
                  today + "\"\n}");

    // Equal text after reloading means that the lower-cased type and the filled-in format read
    // back unchanged.
    std::unique_ptr<ZT::NamingTemplate> again = ZT::NamingTemplate::createFromJson(written);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->toJson(), text);
    // clone() hands over a raw pointer that the caller owns, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<Serializable> copy(naming->clone());
    EXPECT_EQ(copy->toJson(), text);
}

}  // namespace
