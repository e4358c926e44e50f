/*
 * Checks hex encoding and decoding against fixed vectors and against each other. Encoding goes
 * through three entry points: a whole string, a pointer with a length, and bytes appended one at a
 * time. Decoding is checked by a round trip over the 256 byte values and by a table of malformed
 * texts, next to the value lookup for a single digit.
 */
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "foundation/Hex.h"

namespace {

using ZT::HexLetters;

TEST(Hex, EncodesKnownVectorsInEitherCase) {
    const struct {
        std::string bytes, lower, upper;
    } cases[] = {
        {"", "", ""},
        {std::string("\0", 1), "00", "00"},
        {"\x0f", "0f", "0F"},
        {"\xf0", "f0", "F0"},
        {std::string("\xff\xfe\x00\x01", 4), "fffe0001", "FFFE0001"},
        {"foo", "666f6f", "666F6F"},
        {"\x12\x34\x56\x78\x9a\xbc\xde", "123456789abcde", "123456789ABCDE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lower);
        EXPECT_EQ(ZT::HexEncode(c.bytes), c.lower);
        EXPECT_EQ(ZT::HexEncode(c.bytes.data(), c.bytes.size(), HexLetters::Upper), c.upper);
        // Starting from "#" shows that appending keeps what the string already holds: "foo" has to
        // end as "#666F6F".
        std::string appended = "#";
        for (char byte : c.bytes) {
            ZT::HexAppendByte(appended, static_cast<unsigned char>(byte), HexLetters::Upper);
        }
        EXPECT_EQ(appended, "#" + c.upper);
    }
}

TEST(Hex, EveryByteRoundTrips) {
    std::string all;
    // The counter is an int because a char cannot hold 256, so the loop would never end.
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    for (HexLetters letters : {HexLetters::Lower, HexLetters::Upper}) {
        std::string bytes;
        ASSERT_TRUE(ZT::HexDecode(ZT::HexEncode(all, letters), bytes));
        EXPECT_EQ(bytes, all);
    }
}

TEST(Hex, DigitValuesAndInvalidTextRefused) {
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        const std::string digits = "0123456789abcdef";
        // The index found doubles as the expected value: 'A' is lowered to 'a', found at 10, while
        // 'g' is not found and expects -1.
        const size_t lower = digits.find(static_cast<char>(std::tolower(c)));
        const bool isDigit = c != 0 && lower != std::string::npos && std::isxdigit(c);
        EXPECT_EQ(ZT::HexDigitValue(ch), isDigit ? static_cast<int>(lower) : -1) << c;
    }
    const struct {
        std::string text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"", true, ""},                            // nothing
        {"aB", true, "\xab"},                      // either case
        {"00ff", true, std::string("\0\xff", 2)},  // zero bytes kept
        {"a", false, ""},                          // odd length
        {"abc", false, ""},                        // odd length after whole bytes
        {"0g", false, ""},                         // not a digit
        {"0x1f", false, ""},                       // no prefix
        {" 1f", false, ""},                        // no spaces
        {"1f ", false, ""},                        // nor at the end
        {"-1", false, ""},                         // no sign
        {std::string("1\0", 2), false, ""},        // no NUL
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Preloading the output shows that refused text empties it: after "abc" it must be "",
        // neither "kept" nor the byte decoded from "ab".
        std::string bytes = "kept";
        EXPECT_EQ(ZT::HexDecode(c.text, bytes), c.ok);
        EXPECT_EQ(bytes, c.bytes);
    }
}

}  // namespace
