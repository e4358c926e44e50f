/*
 * Checks how a machine identifier is built from four texts: each is hashed with SHA-256, and the
 * last 12 bytes of the four digests are joined and written as hex. fixedSources supplies constant
 * texts, so the expected characters can be worked out separately with hexOfLastDigestBytes. The
 * later tests cover sources that throw, byte counts that cannot be shared out, and the decimal
 * form of integers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "service/host/HardwareIdentifier.h"

namespace {

ZT::HardwareIdentifierSources fixedSources(const std::string& memorySerial = "RAM-1") {
    ZT::HardwareIdentifierSources sources;
    sources.macAddress = [] { return std::string("02:42:ac:11:00:02"); };
    sources.motherBoardSerial = [] { return std::string("C02XL0GHJGH5"); };
    sources.memoryBoardSerial = [memorySerial] { return memorySerial; };
    sources.hardwareUUID = [] { return std::string("564D8F1A-0000-4C1B-9E3A-1F2E3D4C5B6A"); };
    return sources;
}

// For a 32-byte digest and a count of 12 the loop runs over bytes 20 to 31. count must not exceed
// the digest size, because the unsigned subtraction would wrap and the loop would add nothing.
std::string hexOfLastDigestBytes(const std::string& text, size_t count) {
    std::vector<unsigned char> digest;
    EXPECT_TRUE(ZT::Sha256Digest(text.data(), text.size(), digest));
    std::string hex;
    char pair[3];
    for (size_t i = digest.size() - count; i < digest.size(); ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

TEST(HardwareIdentifier, ComposesTwelveDigestBytesOfEachSourceInOrder) {
    std::string first;
    std::string again;
    ASSERT_TRUE(ZT::ComposeHardwareIdentifier(first, fixedSources()));
    ASSERT_TRUE(ZT::ComposeHardwareIdentifier(again, fixedSources()));
    EXPECT_EQ(first, again);
    // Four shares of 12 bytes are 48 bytes, and two digits per byte make 96 characters.
    ASSERT_EQ(first.size(), 96u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(first.substr(0, 24), hexOfLastDigestBytes("02:42:ac:11:00:02", 12));

    // Only the memory board serial changes: characters 49 to 72 and no other.
    std::string changed;
    ASSERT_TRUE(ZT::ComposeHardwareIdentifier(changed, fixedSources("RAM-2")));
    EXPECT_EQ(changed.substr(0, 48), first.substr(0, 48));
    EXPECT_NE(changed.substr(48, 24), first.substr(48, 24));
    EXPECT_EQ(changed.substr(72), first.substr(72));
}

TEST(HardwareIdentifier, FailingSourcesCountAsEmptyText) {
    ZT::HardwareIdentifierSources failing;
    // The return type has to be spelled out: a body that only throws would be deduced as void,
    // which does not fit a source of strings.
    const auto fail = []() -> std::string {
        throw std::runtime_error("No en0 interface configured.");
    };
    failing.macAddress = fail;
    failing.motherBoardSerial = fail;
    failing.memoryBoardSerial = fail;
    failing.hardwareUUID = fail;
    std::string identifier;
    ASSERT_TRUE(ZT::ComposeHardwareIdentifier(identifier, failing));
    // The hash of no bytes is still a full digest, so the identifier keeps its length when a
    // source fails.
    const std::string empty = hexOfLastDigestBytes("", 12);
    EXPECT_EQ(identifier, empty + empty + empty + empty);

    // The machine's own sources always give an identifier, whatever they can read.
    std::string system;
    EXPECT_TRUE(ZT::ComposeHardwareIdentifier(system));
    EXPECT_EQ(system.size(), 96u);
}

TEST(HardwareIdentifier, CompositionNeedsAnEvenShareOfAtMostOneDigest) {
    struct Case {
        size_t texts;
        size_t target;
        bool composes;
    } cases[] = {
        {3, 48, true},                                  // 16 bytes of each digest
        {4, 48, true},  {5, 48, false},                 // 48 is not a multiple of 5
        {1, 48, false},                                 // 48 bytes of one 32-byte digest
        {1, 32, true},  {0, 48, false}, {4, 2, false},  // fewer bytes than texts
    };
    for (const Case& c : cases) {
        std::vector<std::string> texts;
        for (size_t i = 0; i < c.texts; ++i) {
            texts.push_back("id" + std::to_string(i));
        }
        // The marker byte shows that a refused call leaves the output alone and that a successful
        // one replaces the old content.
        std::vector<unsigned char> out = {0xAA};
        EXPECT_EQ(ZT::ComposeIdentifierBytes(texts, c.target, out), c.composes)
            << c.texts << " texts, " << c.target << " bytes";
        if (c.composes) {
            EXPECT_EQ(out.size(), c.target);
        } else {
            EXPECT_EQ(out, std::vector<unsigned char>{0xAA});
        }
    }
    std::vector<unsigned char> three;
    ASSERT_TRUE(ZT::ComposeIdentifierBytes({"a", "b", "c"}, 48, three));
    std::vector<unsigned char> digestOfB;
    ZT::Sha256Digest("b", 1, digestOfB);
    // With shares of 16 bytes the second text fills bytes 16 to 31, taken from the same positions
    // of its digest.
    EXPECT_TRUE(std::equal(three.begin() + 16, three.begin() + 32, digestOfB.begin() + 16));
}

TEST(HardwareIdentifier, LongToStringIsPlainDecimal) {
    // The minimum has no positive counterpart in 64 bits, so negating it first would overflow.
    EXPECT_EQ(ZT::LongToString(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(ZT::LongToString(42), "42");
    EXPECT_EQ(ZT::LongToString(0), "0");
}

}  // namespace
