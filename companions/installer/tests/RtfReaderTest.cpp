/*
 * Small RTF documents go into the reader, and the results are compared as plain text, as styled
 * runs, or by the two ends and the length of the text. The documents are written inline, so a case
 * shows its input beside the expected output. Raw upper-half bytes and line ends are given with
 * C++ escapes, because a raw string would hide them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companions/installer/RtfReader.h"

using ZT::RtfReader;
using ZT::RtfRun;

TEST(RtfReader, TextOfDocuments) {
    struct Case {
        const char* name;
        std::string document;
        std::string text;
    } cases[] = {
        {"paragraphs and lines", R"({\rtf1\ansi One\par Two\line Three\par})", "One\nTwo\nThree\n"},
        {"line ends in the source are not text", "{\\rtf1 a\r\nb\\\nc}", "ab\nc"},
        {"escaped braces and backslash", R"({\rtf1 \{x\}\\})", "{x}\\"},
        {"tables of the header skipped",
         R"({\rtf1{\fonttbl{\f0\fswiss Helvetica;}}{\colortbl;\red0\green0\blue0;}{\stylesheet{\s0 Normal;}}{\info{\title T}}Body})",
         "Body"},
        {"ignorable destinations skipped", R"({\rtf1{\*\generator W;}{\*\anything {nested} x}y})", "y"},
        {"hex characters are Windows-1252", R"({\rtf1 \'93q\'94 caf\'e9 \'80})",
         "\u201Cq\u201D caf\u00E9 \u20AC"},
        {"unicode with its fallback skipped", R"({\rtf1 \u169? 2024 \uc2\u8364XYz})",
         "\u00A9 2024 \u20ACz"},
        {"negative unicode and a surrogate pair", R"({\rtf1 \u-4064?\u-10179?\u-8694?})",
         "\uF020\U0001F60A"},
        {"a lone surrogate becomes a replacement", R"({\rtf1 \u-10179?x})", "\uFFFDx"},
        {"symbols", R"({\rtf1 a\tab b\~c\_d\-e\emdash\bullet})", "a\tb\u00A0c\u2011de\u2014\u2022"},
        {"table rows skipped", R"({\rtf1 before\par\trowd\cellx100 A\cell B\cell\row after})",
         "before\nafter"},
        {"field result kept, instruction skipped",
         R"({\rtf1{\field{\*\fldinst HYPERLINK "x"}{\fldrslt link}}})", "link"},
        {"binary data skipped", "{\\rtf1 a\\bin3 {}xc}", "ac"},
        {"raw upper-half bytes read as Windows-1252", "{\\rtf1 \x93q\x94}", "\u201Cq\u201D"},
        {"unbalanced and truncated input", "{\\rtf1 a}}}b{{\\'9", "ab"},
        {"unknown words ignored", R"({\rtf1\pard\qc\sa200\f0\fs24 x\cf1 y})", "xy"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RtfReader::PlainText(c.document), c.text);
    }
}

TEST(RtfReader, BoldAndItalicRuns) {
    const std::string document =
        R"({\rtf1 plain {\b bold {\i both} bold}\i italic\plain plain\b1 B\b0 b})";
    // The blank that ends a control word is not text, so "\i italic" yields "italic". Closing the
    // inner group brings back bold without italic.
    const std::vector<RtfRun> expected = {
        {"plain ", false, false}, {"bold ", true, false}, {"both", true, true},
        {" bold", true, false},   {"italic", false, true}, {"plain", false, false},
        {"B", true, false},       {"b", false, false},
    };
    EXPECT_EQ(RtfReader::Read(document), expected);
}

TEST(RtfReader, DeepNestingDropsOnlyWhatIsTooDeep) {
    std::string document = "{\\rtf1 a";
    for (size_t i = 0; i < RtfReader::kMaxDepth + 10; ++i) {
        document += "{x";
    }
    for (size_t i = 0; i < RtfReader::kMaxDepth + 10; ++i) {
        document += "}";
    }
    document += "b}";
    const std::string text = RtfReader::PlainText(document);
    EXPECT_EQ(text.front(), 'a');
    EXPECT_EQ(text.back(), 'b');
    // The outer group uses one level. With a limit of 100, 98 x's would remain, and a and b make
    // 100.
    EXPECT_EQ(text.size(), 2 + RtfReader::kMaxDepth - 2);  // the groups within the limit
}

TEST(RtfReader, TheShippedLicenceReads) {
    // The bundle's own agreement: a bold heading, italic words, typographic quotes, ©.
    const std::string text = RtfReader::PlainText(
        "{\\rtf1\\ansi{\\fonttbl{\\f0 H;}}{\\b TITLE}\\par{\\i \\'93as is\\'94}\\par\\u169? 2024}");
    EXPECT_EQ(text, "TITLE\n\u201Cas is\u201D\n\u00A9 2024");
}
