#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "foundation/Base64.h"

namespace {

std::string bytesOf(size_t n) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) {
        bytes.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    }
    return bytes;
}

// The standard encoding in one line, from an independent implementation.
std::string standardBase64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string withoutLineFeeds(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

TEST(Base64, EncodesKnownVectorsWithTrailingLineFeed) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", "\n"},
        {"f", "Zg==\n"},
        {"fo", "Zm8=\n"},
        {"foo", "Zm9v\n"},
        {"foob", "Zm9vYg==\n"},
        {"fooba", "Zm9vYmE=\n"},
        {"foobar", "Zm9vYmFy\n"},
        {std::string("\xff\xfe\x00", 3), "//4A\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZT::Base64::encode(c.in), c.out) << c.in;
    }
}

TEST(Base64, BreaksLinesAfterSeventyTwoCharacters) {
    const std::string b54 = bytesOf(54);
    const std::string e54 = ZT::Base64::encode(b54);
    EXPECT_EQ(e54, standardBase64(b54) + "\n\n");
    EXPECT_EQ(e54.size(), 74u);

    const std::string b55 = bytesOf(55);
    const std::string e55 = ZT::Base64::encode(b55);
    const std::string standard = standardBase64(b55);
    ASSERT_EQ(standard.size(), 76u);
    EXPECT_EQ(e55, standard.substr(0, 72) + "\n" + standard.substr(72) + "\n");

    const std::string b500 = bytesOf(500);
    const std::string e500 = ZT::Base64::encode(b500);
    EXPECT_EQ(withoutLineFeeds(e500), standardBase64(b500));
    size_t start = 0;
    for (size_t nl = e500.find('\n'); nl != std::string::npos; nl = e500.find('\n', start)) {
        EXPECT_LE(nl - start, 72u);
        start = nl + 1;
    }
    EXPECT_EQ(start, e500.size());
}

TEST(Base64, DecodesWithOrWithoutLineBreaksAndSkipsForeignCharacters) {
    for (size_t n : {0u, 1u, 2u, 3u, 54u, 55u, 1000u}) {
        const std::string bytes = bytesOf(n);
        const std::string encoded = ZT::Base64::encode(bytes);
        EXPECT_EQ(ZT::Base64::decode(encoded), bytes) << n;
        EXPECT_EQ(ZT::Base64::decode(withoutLineFeeds(encoded)), bytes) << n;
    }
    const struct {
        std::string in, out;
    } cases[] = {
        {"Zm9v\r\nYmFy", "foobar"}, {" Zm 9v ", "foo"}, {"Zm9vYg", "foob"}, {"Zm9vYmE", "fooba"},
        {"Zm9vY", "foo"},           {"!!!", ""},        {"", ""},
        // Padding is skipped like any other foreign character: what follows it still counts.
        {"Zg==Zg==", std::string("f\x06\x60", 3)}, {"Zm9v\xc3\xa9YmFy", "foobar"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZT::Base64::decode(c.in), c.out) << c.in;
    }
}

// Every length, short or spanning the codec's 1 MiB chunks, gives the standard text with a line
// feed after each 72 characters and at the end, and decodes back whole, with or without them.
TEST(Base64, LengthsAroundLineAndChunkBoundariesRoundTrip) {
    constexpr size_t kChunk = 0x100000;
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 220; ++n) {
        lengths.push_back(n);
    }
    for (size_t n = kChunk - 4; n <= kChunk + 4; ++n) {
        lengths.push_back(n);
    }
    lengths.push_back(2 * kChunk + 1);
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        const std::string bytes = bytesOf(n);
        const std::string encoded = ZT::Base64::encode(bytes);
        const std::string standard = standardBase64(bytes);
        ASSERT_EQ(encoded.size(), standard.size() + n / 54 + 1);
        ASSERT_EQ(encoded.back(), '\n');
        ASSERT_EQ(withoutLineFeeds(encoded), standard);
        for (size_t line = 72; line < standard.size(); line += 73) {
            ASSERT_EQ(encoded[line], '\n');
        }
        ASSERT_EQ(ZT::Base64::decode(encoded), bytes);
        ASSERT_EQ(ZT::Base64::decode(standard), bytes);
    }
}

// The one-line layout is the standard text; strict decoding takes it back with line breaks
// anywhere and refuses every other departure, leaving nothing behind.
TEST(Base64, OneLineLayoutAndStrictDecoding) {
    for (size_t n : {0u, 1u, 2u, 3u, 54u, 55u, 1000u}) {
        SCOPED_TRACE(n);
        const std::string bytes = bytesOf(n);
        const std::string line = ZT::Base64::encodeLine(bytes);
        EXPECT_EQ(line, standardBase64(bytes));
        std::string appended = "head:";
        ZT::Base64::appendLine(appended, bytes.data(), bytes.size());
        EXPECT_EQ(appended, "head:" + line);
        std::string decoded;
        ASSERT_TRUE(ZT::Base64::decodeStrict(line.data(), line.size(), decoded));
        EXPECT_EQ(decoded, bytes);
        const std::string lines = ZT::Base64::encode(bytes);
        ASSERT_TRUE(ZT::Base64::decodeStrict(lines.data(), lines.size(), decoded));
        EXPECT_EQ(decoded, bytes);
    }
    const struct {
        std::string in;
        bool ok;
        std::string out;
    } cases[] = {
        {"", true, ""},
        {"\r\n", true, ""},
        {"Zg==", true, "f"},
        {"Zm8=", true, "fo"},
        {"Zm9vYmFy", true, "foobar"},
        {"Zm9v\r\nYm\nFy\r", true, "foobar"},
        {"//4A", true, std::string("\xff\xfe\x00", 3)},
        {"Zm9", false, ""},          // a part group
        {"Zm9vY", false, ""},        // a part group after whole ones
        {"Zg", false, ""},           // padding left out
        {"Zm9v!", false, ""},        // outside the alphabet
        {" Zm9v", false, ""},        // spaces are not line breaks
        {"Zm\xc3\xa9v", false, ""},  // neither are other bytes
        {"Zg==Zg==", false, ""},     // a group after the padded one
        {"Z===", false, ""},         // padding too early in its group
        {"=Zm9", false, ""},         // padding first
        {"Zg=a", false, ""},         // a character after padding
        {std::string("Zm9v\0", 5), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string bytes = "kept";
        EXPECT_EQ(ZT::Base64::decodeStrict(c.in.data(), c.in.size(), bytes), c.ok);
        EXPECT_EQ(bytes, c.out);
    }
}

}  // namespace
