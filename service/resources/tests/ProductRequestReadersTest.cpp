#include <gtest/gtest.h>

#include <string>

#include "foundation/Url.h"
#include "messaging/ServerRequest.h"
#include "service/resources/ProductRequestReaders.h"

using namespace std::string_literals;

namespace {

ZT::ProductListOptions listOptions(const std::string& query, const std::string& body) {
    const ZT::Url url =
        ZT::Url::CreateFromAbsoluteURL("ds://localhost/tessel/v1/products/list" + query);
    RefPtr<ZT::ServerRequest> request(new ZT::ServerRequest(url, ZT::eServerRequestPost, body));
    return ZT::ReadProductListOptions(*request);
}

// "a": then `depth` arrays inside each other; with the root object the nesting is depth + 1.
std::string nested(int depth) {
    return R"({"detail": "false", "a": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

std::string manyMembers(const std::string& repeated) {
    std::string text = "{";
    for (int i = 0; i < 100; ++i) {
        text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    }
    return text + repeated + R"("detail": "false"})";
}

}  // namespace

// The body counts only when it reads whole as one JSON object with no name given twice in any
// of its objects; then only its top-level string members "detail" and "filter" count.
TEST(ProductListOptions, QueryAndBodyRules) {
    constexpr bool T = true;
    constexpr bool F = false;
    struct Case {
        std::string query;
        std::string body;
        bool detail;
        bool installedOnly;
    } cases[] = {
        // No body, or a root of another kind.
        {"", "", T, F},
        {"?detail=false&filter=installed", "", F, T},
        {"", "{}", T, F},
        {"", "[]", T, F},
        {"", R"([{"detail": "false", "filter": "installed"}])", T, F},
        {"", R"("detail")", T, F},
        {"", "12", T, F},
        {"", "null", T, F},
        {"?detail=false&filter=installed", "[]", F, T},
        // "detail": a string starting with 'f' in either case turns it off; other kinds are
        // ignored.
        {"", R"({"detail": "false"})", F, F},
        {"", R"({"detail": "False"})", F, F},
        {"", R"({"detail": "f"})", F, F},
        {"", R"({"detail": "Fnord"})", F, F},
        {"", R"({"detail": "true"})", T, F},
        {"", R"({"detail": ""})", T, F},
        {"", R"({"detail": " false"})", T, F},
        {"", R"({"detail": "no"})", T, F},
        {"", R"({"detail": 0})", T, F},
        {"", R"({"detail": false})", T, F},
        {"", R"({"detail": null})", T, F},
        {"", R"({"detail": {"detail": "false"}})", T, F},
        {"", R"({"detail": ["false"]})", T, F},
        // "filter": "installed" exactly, as a string.
        {"", R"({"filter": "installed"})", T, T},
        {"", R"({"filter": "Installed"})", T, F},
        {"", R"({"filter": "installed "})", T, F},
        {"", R"({"filter": "other"})", T, F},
        {"", R"({"filter": 1})", T, F},
        {"", R"({"filter": true})", T, F},
        {"", R"({"filter": ["installed"]})", T, F},
        {"", R"({"detail": "f", "filter": "installed"})", F, T},
        // Only top-level members count.
        {"", R"({"a": {"detail": "false", "filter": "installed"}})", T, F},
        {"", R"({"a": [{"detail": "false"}, "filter", "installed"]})", T, F},
        {"", R"({"a": {"b": {"detail": "f"}}, "filter": "other"})", T, F},
        // Escapes are read before the value or the name is looked at.
        {"", R"({"detail": "\u0066alse"})", F, F},
        {"", R"({"detail": "\u0046"})", F, F},
        {"", R"({"detail": "\u00e9"})", T, F},
        {"", R"({"\u0064etail": "false", "filt\u0065r": "\u0069nstalled"})", F, T},
        {"", R"({"detail\u0000": "false"})", T, F},
        // The query and the body: either source turns detail off or the filter on.
        {"?detail=false", R"({"detail": "true"})", F, F},
        {"?detail=true", R"({"detail": "false"})", F, F},
        {"?filter=other", R"({"filter": "installed"})", T, T},
        {"?filter=installed", R"({"filter": "other"})", T, T},
        {"?detail=no&filter=installed", R"({"detail": "f"})", F, T},
        {"?detail=false", R"({"filter": "installed"})", F, T},
        {"?filter=installed", R"({"detail": "false"})", F, T},
        {"?detail=f", "not json", F, F},
        {"?filter=installed", "not json", T, T},
        // A name given twice in any object of the body: the whole body is ignored.
        {"", R"({"x": "detail", "y": "false", "installed": "filter"})", T, F},
        {"", R"({"detail": "true", "x": "f", "filter": "other", "y": "installed"})", T, F},
        {"", "{\n  \"detail\" :\t\"Fa\",\n  \"filter\" : \"installed\"\n}\n", F, T},
        {"", R"({"detail": "false", "detail": "true"})", T, F},
        {"", R"({"detail": "true", "detail": "false"})", T, F},
        {"", R"({"filter": "installed", "filter": "installed"})", T, F},
        {"", R"({"detail": "false", "a": {"x": 1, "x": 2}})", T, F},
        {"", R"({"detail": "false", "a": [{"x": 1, "y": {"z": 1, "z": 1}}]})", T, F},
        {"", R"({"detail": "false", "det\u0061il": "x"})", T, F},
        {"?detail=false", R"({"filter": "installed", "filter": "x"})", F, F},
        // Equal names in different objects are not repeats; names differ past a NUL.
        {"", R"({"detail": "false", "a": {"detail": 1}, "b": {"detail": 2}})", F, F},
        {"", R"({"detail": "false", "a": [{"x": 1}, {"x": 1}], "x": 1})", F, F},
        {"", R"({"a\u0000b": 1, "a\u0000c": 1, "detail": "f"})", F, F},
        {"", R"({"a\u0000b": 1, "a\u0000b": 1, "detail": "f"})", T, F},
        {"", manyMembers(""), F, F},
        {"", manyMembers(R"("k57": 0, )"), T, F},
        {"", manyMembers(R"("detail": "true", )"), T, F},
        // Numbers, nesting and size around the members.
        {"",
         R"({"n": -1.5e10, "m": 18446744073709551616, "i": 123456789012345678901234567890,)"
         R"( "z": -0, "u": 1e-400, "detail": "false", "filter": "installed"})",
         F, T},
        {"", R"({"x": [1, [2, {"y": [true, null, "s"]}]], "detail": "false"})", F, F},
        {"", R"({"big": ")" + std::string(1 << 20, 'x') + R"(", "detail": "false"})", F, F},
        {"", nested(511), F, F},
        // Text that does not read: the body is ignored.
        {"", R"({"detail": "false")", T, F},
        {"", R"({"detail": "false",})", T, F},
        {"", R"({"detail": "false"} x)", T, F},
        {"", R"({"detail": "false"}{})", T, F},
        {"", " \n\t{\"detail\": \"false\"} \r\n", F, F},
        {"", "{\"detail\": \"false\"}\0x"s, T, F},
        {"", "{\"detail\": \"false\"}\0"s, T, F},
        {"", "\xEF\xBB\xBF{\"detail\": \"false\"}", T, F},
        {"", R"({"detail": "false", "n": NaN})", T, F},
        {"", R"({"detail": "false", "n": Infinity})", T, F},
        {"", R"({"detail": "false", "n": 1e400})", T, F},
        {"", R"({"detail": "false", "n": -1e400})", T, F},
        {"", R"({"detail": "false", "n": 01})", T, F},
        {"", R"({"detail": "false", "n": 1.})", T, F},
        {"", R"({"detail": "false"} /* note */)", T, F},
        {"", R"({'detail': 'false'})", T, F},
        {"", R"({"detail": "false", "s": "\x"})", T, F},
        {"", R"({"detail": "false", "s": "\ud800"})", T, F},
        {"", "{\"detail\": \"false\", \"s\": \"a\tb\"}", T, F},
        {"", nested(512), T, F},
        // Bytes that are not UTF-8 are taken as they are.
        {"", "{\"s\": \"\xff\xfe\", \"detail\": \"false\"}", F, F},
    };
    for (const Case& c : cases) {
        const ZT::ProductListOptions options = listOptions(c.query, c.body);
        const std::string shown = c.query + " " + c.body.substr(0, 200);
        EXPECT_EQ(options.detail, c.detail) << shown;
        EXPECT_EQ(options.installedOnly, c.installedOnly) << shown;
    }
}
