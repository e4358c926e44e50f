/*
 * Checks the MD5 functions against fixed known digests and against OpenSSL on pseudo-random input.
 * The helpers feed the same bytes either in one Update or cut into pieces, and digests are
 * compared as hex text so that a failure is readable. A context goes through Init, then Update as
 * often as needed, then Final.
 */
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "foundation/MD5.h"

namespace {

std::string hex(const unsigned char* bytes, size_t length) {
    std::string text;
    // Two digits and the terminating zero. The width in %02x keeps leading zeros, so byte 0x0c
    // gives "0c" and 16 bytes give 32 characters.
    char digits[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

std::string digestWhole(const std::string& input) {
    ZT::MD5_CTX context;
    ZT::MD5_Init(&context);
    ZT::MD5_Update(&context, input.data(), input.size());
    unsigned char digest[ZT::kMD5DigestLength];
    ZT::MD5_Final(digest, &context);
    return hex(digest, sizeof digest);
}

// The last piece may be shorter: 65 bytes in pieces of 64 are fed as 64 and 1. The piece size must
// not be 0, or the loop would not advance.
std::string digestInPieces(const std::string& input, size_t piece) {
    ZT::MD5_CTX context;
    ZT::MD5_Init(&context);
    for (size_t at = 0; at < input.size(); at += piece) {
        ZT::MD5_Update(&context, input.data() + at, std::min(piece, input.size() - at));
    }
    unsigned char digest[ZT::kMD5DigestLength];
    ZT::MD5_Final(digest, &context);
    return hex(digest, sizeof digest);
}

std::string digestByLibrary(const std::string& input) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr);
    // The buffer has room for the largest digest OpenSSL offers, so length, 16 for MD5, says how
    // much of it is filled.
    return hex(digest, length);
}

TEST(MD5, ReferenceVectors) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, digestWhole(c.first)) << c.first;
    }
}

TEST(MD5, AnySplitOfTheInputGivesTheSameDigestAsTheLibrary) {
    // The fixed seed gives the same input on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Lengths around the 56- and 64-byte padding boundaries, and a long one.
    for (size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 10000u}) {
        // Padding adds one byte and an 8-byte length to fill 64-byte blocks: 55 + 9 = 64 still
        // fits one block, while 56 needs a second.
        std::string input(length, '\0');
        for (char& c : input) {
            c = static_cast<char>(random());
        }
        const std::string expected = digestByLibrary(input);
        EXPECT_EQ(expected, digestWhole(input)) << length;
        // Pieces of 63 leave a block one byte short, so the next Update must fill it and carry 62
        // bytes over.
        for (size_t piece : {1u, 3u, 63u, 64u, 100u}) {
            EXPECT_EQ(expected, digestInPieces(input, piece)) << length << "/" << piece;
        }
    }
}

TEST(MD5, ContextStartsAgainAfterFinal) {
    ZT::MD5_CTX context;
    unsigned char first[ZT::kMD5DigestLength];
    unsigned char second[ZT::kMD5DigestLength];
    ZT::MD5_Init(&context);
    ZT::MD5_Update(&context, "abc", 3);
    ZT::MD5_Final(first, &context);
    // The same context is used again, so Init must clear whatever the first digest left in it.
    ZT::MD5_Init(&context);
    ZT::MD5_Update(&context, "abc", 3);
    ZT::MD5_Final(second, &context);
    EXPECT_EQ(hex(first, sizeof first), digestByLibrary("abc"));
    EXPECT_EQ(hex(second, sizeof second), digestByLibrary("abc"));
}

}  // namespace
