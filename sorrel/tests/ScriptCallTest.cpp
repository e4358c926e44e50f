/*
 * Pins down the exact script text that SxBridgeJsBase builds for calls into the page. Text goes
 * into single-quoted literals, so whatever could end or break a literal has to be escaped. JSON
 * payloads and post keys go in unquoted and must therefore prove their form first. The functions
 * under test are static, so the tests share no state.
 */
#include <gtest/gtest.h>

#include <string>

#include "sorrel/api/SxBridgeJsBase.h"

using SX_2_3::SxBridgeJsBase;

TEST(ScriptCall, MessageTextIsEscapedForASingleQuotedLiteral) {
    struct Case {
        // A std::string because one case holds a NUL byte: its explicit length of 5 covers three
        // letters, the NUL and the digit.
        std::string text;
        const char* literal;
    } cases[] = {
        {"plain", "plain"},
        {"a\nb", "ab"},  // line feeds of the message are layout
        {"back\\slash", "back\\\\slash"},
        {"it's", "it\\'s"},
        {"cr\rhere", "cr\\rhere"},
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
        {std::string("nul\0" "1", 5), "nul\\x001"},
        {"\xE2\x80", "\xE2\x80"},          // a cut sequence is left alone
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},  // other characters too
        {"'\\'", "\\'\\\\\\'"},
        {"\xE2\n\x80\xA9", "\\u2029"},  // a separator whose bytes a dropped line feed joins
        {"\xE2\n\n\x80\n\xA8|", "\\u2028|"},
        {"\xE2\n\xE2\x80\xA8", "\xE2\\u2028"},
        {"\n\xE2\x80\n", "\xE2\x80"},
        {"\xE2\x80\n\xAA'\n", "\xE2\x80\xAA\\'"},
        {"{\n\t\"a\" : \"b\"\n}\n", "{\t\"a\" : \"b\"}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SxBridgeJsBase::MessageCall("from", c.text, nullptr, ""),
                  std::string("sx_bridge.onMessageFromTransport('from', '") + c.literal + "')")
            << c.literal;
    }
}

TEST(ScriptCall, SenderAndTextPayloadKeepTheirLineFeeds) {
    // Line feeds are content here, so they are written as \n instead of being dropped as in the
    // message text.
    const std::string payload = "x\ny";
    EXPECT_EQ(SxBridgeJsBase::MessageCall("a'\nb", "m", &payload, "text/plain"),
              "sx_bridge.onMessageFromTransport('a\\'\\nb', 'm', 'x\\ny')");
    // An empty payload leaves out the third argument, just as a null one does.
    const std::string empty;
    EXPECT_EQ(SxBridgeJsBase::MessageCall("f", "m", &empty, "text/plain"),
              "sx_bridge.onMessageFromTransport('f', 'm')");
}

// A raw payload becomes part of the script, so text after the first value would run as code: 1);x(
// would close the call and start another. The check must also read past a NUL byte, and must cope
// with 100000 nested brackets without running out of stack.
TEST(ScriptCall, JsonPayloadsGoInRawOnlyWhenTheyAreJson) {
    struct Case {
        std::string payload;
        bool raw;
    } cases[] = {
        {R"({"a":1})", true},
        {" [1, 2] ", true},
        {"\"s\xE2\x80\xA8\"", true},
        {"7", true},
        {"null", true},
        {"", false},
        {"{", false},
        {"{} {}", false},
        {"1);x(", false},
        {std::string("{}\0;evil()", 10), false},
        {"\"\xff\"", false},  // not UTF-8
        {"NaN", false},
        {std::string(100000, '[') + std::string(100000, ']'), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SxBridgeJsBase::IsJsonValue(c.payload), c.raw) << c.payload.substr(0, 20);
        const std::string call = SxBridgeJsBase::MessageCall("f", "m", &c.payload, "application/json");
        if (c.payload.empty()) {
            continue;
        }
        // A raw payload is the last thing before the closing bracket. A quoted one has a quote
        // there, so the ending cannot match.
        const std::string rawEnd = ", " + c.payload + ")";
        const bool endsRaw = call.size() >= rawEnd.size() &&
                             call.compare(call.size() - rawEnd.size(), rawEnd.size(), rawEnd) == 0;
        // U+2028 is valid inside a JSON string but is still escaped, so the call no longer ends in
        // the payload's own bytes and is compared whole.
        if (c.payload.find("\xE2\x80\xA8") != std::string::npos) {
            EXPECT_EQ(call, "sx_bridge.onMessageFromTransport('f', 'm', \"s\\u2028\")");
        } else {
            EXPECT_EQ(endsRaw, c.raw) << c.payload.substr(0, 20);
        }
    }
}

TEST(ScriptCall, PostBodyCallsTakeOnlyDecimalKeys) {
    struct Case {
        const char* key;
        const char* script;  // null: no call
    } cases[] = {
        {"1718000000000", "sx_bridge.getPostArgs(1718000000000);"},
        {"0", "sx_bridge.getPostArgs(0);"},
        {"", nullptr},
        {"12a", nullptr},
        {"1);alert(1", nullptr},
        {"-1", nullptr},
        {"'1'", nullptr},
    };
    for (const auto& c : cases) {
        // A marker that shows whether a refused key leaves the caller's string alone.
        std::string script = "unchanged";
        EXPECT_EQ(SxBridgeJsBase::PostArgsCall(c.key, script), c.script != nullptr) << c.key;
        EXPECT_EQ(script, c.script != nullptr ? c.script : "unchanged") << c.key;
    }
    EXPECT_EQ(SxBridgeJsBase::ViewStateCall(false),
              "sx_bridge.onViewStateUpdate('controlFocus', false)");
}
