#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/StringUtils.h"

namespace {

struct SplitCase {
    std::string text;
    std::string delimiter;
    std::vector<std::string> parts;
};

TEST(StringSplit, KeepsEveryPartIncludingEmptyOnes) {
    const SplitCase cases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {",a", ",", {"", "a"}},
        {"a,", ",", {"a", ""}},
        {"abc", ",", {"abc"}},
        {"", ",", {""}},
        {",", ",", {"", ""}},
        {"1.2.3", ".", {"1", "2", "3"}},
        {"a::b::c", "::", {"a", "b", "c"}},
        {"abc", "", {"abc"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZT::StringSplit(c.text, c.delimiter), c.parts) << "'" << c.text << "'";
    }
}

TEST(SubstringCount, CountsNonOverlappingFromTheLeft) {
    const struct {
        std::string text, needle;
        uint32_t count;
    } cases[] = {
        {"aaaa", "aa", 2}, {"aaa", "aa", 1}, {"abcabc", "abc", 2}, {"abc", "", 0},
        {"", "a", 0},      {"abc", "x", 0},  {"a.b.c", ".", 2},    {"ab", "abc", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZT::SubstringCount(c.text, c.needle), c.count) << c.text << " / " << c.needle;
    }
}

TEST(LowerAscii, LowersOnlyTheAsciiLetters) {
    const std::pair<std::string, std::string> cases[] = {
        {"ABC xyz", "abc xyz"},
        {"/Volumes/", "/volumes/"},
        {"@[`{", "@[`{"},  // the neighbours of A-Z and a-z
        {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZT::LowerAscii(c.first), c.second) << c.first;
    }
}

TEST(EscapeMarkup, EscapesWhatWouldEndTextOrAnAttribute) {
    const std::string kControls("tab\tline\nbell\x07nul\0end", 21);
    struct Case {
        std::string text;
        std::string markup;
        std::string xml;
    } cases[] = {
        {"a & b", "a &amp; b", "a &amp; b"},
        {"<tag attr=\"v\">", "&lt;tag attr=&quot;v&quot;&gt;", "&lt;tag attr=&quot;v&quot;&gt;"},
        {"it's", "it's", "it&apos;s"},
        {"&amp;", "&amp;amp;", "&amp;amp;"},
        {kControls, kControls, "tab\tline\nbellnulend"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZT::EscapeMarkup(c.text), c.markup) << c.text;
        EXPECT_EQ(ZT::EscapeXml(c.text), c.xml) << c.text;
    }
}

TEST(TrimBlanks, RemovesSpacesTabsAndLineEndsAtBothEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"  a b \t\r\n", "a b"},
        {"\n\tvalue", "value"},
        {"plain", "plain"},
        {" \t\r\n", ""},
        {"", ""},
        {"\va\v", "\va\v"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZT::TrimBlanks(c.first), c.second) << "'" << c.first << "'";
    }
}

TEST(ReplaceAllTokens, ReplacesEveryOccurrenceAndAlwaysEnds) {
    const struct {
        std::string text, token, replacement, expected;
    } cases[] = {
        {"a-b-c", "-", "+", "a+b+c"},
        {"abc", "x", "y", "abc"},
        {"", "x", "y", ""},
        {"abc", "", "y", "abc"},
        // A shrinking replacement also removes the occurrences it forms with its neighbours.
        {"aabb", "ab", "", ""},
        {"%v%-%v%", "%v%", "1.0", "1.0-1.0"},
        // Replacements that contain the token used to loop for ever: one pass, left to right.
        {"a", "a", "aa", "aa"},
        {"xax", "a", "[a]", "x[a]x"},
        {"aaa", "a", "ab", "ababab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZT::replaceAllTokens(c.text, c.token, c.replacement), c.expected)
            << c.text << " / " << c.token << " / " << c.replacement;
    }
}

TEST(UTF16toUTF8, ConvertsUpToTheFirstZeroAndSkipsIllFormedUnits) {
    EXPECT_EQ(ZT::UTF16toUTF8(u"abc"), "abc");
    EXPECT_EQ(ZT::UTF16toUTF8(u"\u00e9\u4e2d\U0001F600"), "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
    const char16_t withZero[] = {'a', 0, 'b', 0};
    EXPECT_EQ(ZT::UTF16toUTF8(withZero), "a");
    const char16_t loneTrail[] = {'a', 0xDC00, 'b', 0};
    EXPECT_EQ(ZT::UTF16toUTF8(loneTrail), "ab");
    EXPECT_EQ(ZT::UTF16toUTF8(static_cast<const char16_t*>(nullptr)), "");
}

TEST(UTF8CodePoints, CountsCompleteCodePointsAndStopsAtBrokenOnes) {
    const struct {
        const char* text;
        size_t count;
        const char* message;
    } cases[] = {
        {"", 0, ""},
        {"abc", 3, ""},
        {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", 3, ""},
        {"ab\xe4\xb8", 2, "NUL-terminated in the middle of a codepoint"},
        {"a\xe4x\xad", 1, "invalid byte in codepoint"},
        {"a\x80z", 1, ""},  // a continuation byte in lead position ends the count silently
        {"a\xf8z", 1, ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(ZT::UTF8CodePoints(c.text), c.count) << c.text;
        const std::string err = testing::internal::GetCapturedStderr();
        if (*c.message == 0) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        }
    }
}

TEST(UTF8toUTF32, DecodesIntoAnArrayWithRoomForTheEnd) {
    const char* text = "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";
    uint32_t out[5] = {7, 7, 7, 7, 7};
    EXPECT_EQ(ZT::UTF8toUTF32(text, out, 5), 4u);
    const uint32_t expected[5] = {'a', 0xE9, 0x4E2D, 0x1F600, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(out[i], expected[i]) << i;
    }

    uint32_t small[4] = {7, 7, 7, 7};
    testing::internal::CaptureStderr();
    EXPECT_EQ(ZT::UTF8toUTF32(text, small, 4), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("buffer is NULL or too small"),
              std::string::npos);
    for (uint32_t v : small) {
        EXPECT_EQ(v, 7u);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(ZT::UTF8toUTF32(text, nullptr, 10), 0u);
    testing::internal::GetCapturedStderr();
}

}  // namespace
