/*
 * Checks the dictionary's wire form from both sides. Bodies put together by hand from header,
 * entry and bytesValue go to the decoder, while encoded dictionaries are decoded again through
 * roundTrip or compared at fixed offsets. The helpers build bodies without the length prefix, but
 * encode returns a whole frame, so the tests skip kLengthBytes before they look inside one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/xpc/Dictionary.h"

using ZT::xpc::Dictionary;
using Result = Dictionary::DecodeResult;

namespace {

// Frame bodies written by hand, so the tests pin the wire form rather than restate the encoder.
std::string le(uint64_t value, size_t bytes) {
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        // Least significant byte first: le(5, 8) gives 05 and then seven zero bytes.
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
    return out;
}

std::string header(uint8_t flags, uint64_t serial, uint64_t replyTo, uint32_t count,
                   uint8_t version = 1, uint16_t reserved = 0) {
    // Puts the version at offset 0, flags at 1, reserved at 2, serial at 4, the serial answered at
    // 12 and the entry count at 20, 24 bytes in all. The offsets 4 and 12 used further down depend
    // on this layout.
    return std::string(1, static_cast<char>(version)) + std::string(1, static_cast<char>(flags)) +
           le(reserved, 2) + le(serial, 8) + le(replyTo, 8) + le(count, 4);
}

std::string entry(uint8_t type, const std::string& key, const std::string& value) {
    // The key length takes a single byte, so keys passed here must stay within 255 bytes.
    return std::string(1, static_cast<char>(type)) + std::string(1, static_cast<char>(key.size())) +
           key + value;
}

std::string bytesValue(const std::string& text) {
    // A four-byte length and then the bytes, with no terminator: "abc" becomes 03 00 00 00 61 62
    // 63.
    return le(text.size(), 4) + text;
}

Result decode(const std::string& body, Dictionary& out) {
    return Dictionary::decode(reinterpret_cast<const uint8_t*>(body.data()), body.size(), out);
}

// Through the wire as a connection would send it: with a serial, which only a sender sets.
Dictionary roundTrip(const Dictionary& in) {
    std::string frame = in.encode();
    // This is the lowest byte of the serial. The decoder refuses a serial of zero, so an encoded
    // frame that was never sent could not be read back without this.
    frame[Dictionary::kLengthBytes + 4] = 1;
    Dictionary out;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_EQ(decode(frame.substr(Dictionary::kLengthBytes), out), Result::kOk);
    return out;
}

}  // namespace

TEST(XpcDictionary, TypedValuesAndZeroForAbsentOrOtherType) {
    Dictionary d;
    d.setUInt64("sid", 0xFFFFFFFFFFFFFFFFull);
    d.setInt64("rc", -400);
    d.setBool("yes", true);
    // The explicit length of 8 carries the NUL and "tail" into the std::string; built from the
    // bare literal it would already end at "1.5" and the test would prove nothing.
    d.setString("ver", std::string("1.5\0tail", 8));
    d.setData("data", std::string("a\0b", 3));

    const Dictionary read = roundTrip(d);
    // One side went through the wire with serial 1 and the other never had a serial, so this also
    // expects comparison to ignore it.
    EXPECT_EQ(read, d);
    EXPECT_EQ(read.getUInt64("sid"), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(read.getInt64("rc"), -400);
    EXPECT_TRUE(read.getBool("yes"));
    ASSERT_NE(read.getString("ver"), nullptr);
    EXPECT_EQ(*read.getString("ver"), "1.5");  // a string ends at its NUL
    ASSERT_NE(read.getData("data"), nullptr);
    EXPECT_EQ(*read.getData("data"), std::string("a\0b", 3));  // data keeps every byte

    EXPECT_EQ(read.getInt64("sid"), 0);  // another type reads as zero
    EXPECT_EQ(read.getUInt64("rc"), 0u);
    EXPECT_EQ(read.getString("data"), nullptr);
    EXPECT_EQ(read.getData("missing"), nullptr);
    EXPECT_FALSE(read.getBool("missing"));
}

TEST(XpcDictionary, RepliesBelongToTheMessageTheyAnswer) {
    Dictionary message;
    std::string body = header(0x01, 42, 0, 1) + entry(2, "len", le(5, 8));
    ASSERT_EQ(decode(body, message), Result::kOk);
    EXPECT_TRUE(message.expectsReply());
    EXPECT_FALSE(message.isReply());
    EXPECT_EQ(message.getInt64("len"), 5);

    Dictionary reply = message.createReply();
    reply.setInt64("rc", 0);
    EXPECT_TRUE(reply.isReply());
    const std::string frame = reply.encode();
    EXPECT_EQ(frame.substr(Dictionary::kLengthBytes + 12, 8), le(42, 8));  // "reply to" serial

    Dictionary plain;
    ASSERT_EQ(decode(header(0, 9, 0, 0), plain), Result::kOk);
    // Having a serial (9) is not enough: without the flag that asks for a reply, createReply
    // throws, so callers check expectsReply first.
    EXPECT_THROW(plain.createReply(), std::logic_error);
}

TEST(XpcDictionary, DecoderRefusesWhatBreaksTheFormatOrALimit) {
    // No entry follows the header, yet the expected result is kTooManyEntries and not kTruncated:
    // the count must be checked before entries are read.
    const std::string tooManyEntries = header(0, 1, 0, Dictionary::kMaxEntries + 1);
    // Each refused body names the result it must give, not just that it fails. In "data longer
    // than frame", for example, the length says 100 but three bytes follow, which must count as
    // truncated.
    struct Case {
        const char* what;
        std::string body;
        Result expected;
    } cases[] = {
        {"empty", "", Result::kTruncated},
        {"header cut", header(0, 1, 0, 0).substr(0, 19), Result::kTruncated},
        {"version", header(0, 1, 0, 0, 2), Result::kBadHeader},
        {"unknown flag", header(0x04, 1, 0, 0), Result::kBadHeader},
        {"reserved", header(0, 1, 0, 0, 1, 7), Result::kBadHeader},
        {"no serial", header(0, 0, 0, 0), Result::kBadHeader},
        {"reply flag without serial answered", header(0x02, 1, 0, 0), Result::kBadHeader},
        {"serial answered without reply flag", header(0, 1, 5, 0), Result::kBadHeader},
        {"entries", tooManyEntries, Result::kTooManyEntries},
        {"entry missing", header(0, 1, 0, 1), Result::kTruncated},
        {"empty key", header(0, 1, 0, 1) + entry(3, "", "\x01"), Result::kBadKey},
        {"NUL in key", header(0, 1, 0, 1) + entry(3, std::string("a\0", 2), "\x01"),
         Result::kBadKey},
        {"repeated key", header(0, 1, 0, 2) + entry(3, "a", "\x01") + entry(3, "a", "\x00"),
         Result::kBadKey},
        {"unknown type", header(0, 1, 0, 1) + entry(6, "a", ""), Result::kBadValue},
        {"bool 2", header(0, 1, 0, 1) + entry(3, "a", "\x02"), Result::kBadValue},
        {"NUL in string", header(0, 1, 0, 1) + entry(4, "s", bytesValue(std::string("x\0", 2))),
         Result::kBadValue},
        {"number cut", header(0, 1, 0, 1) + entry(1, "n", le(1, 7)), Result::kTruncated},
        {"data longer than frame", header(0, 1, 0, 1) + entry(5, "d", le(100, 4) + "abc"),
         Result::kTruncated},
        {"trailing", header(0, 1, 0, 0) + "x", Result::kTrailingBytes},
        {"fine", header(0, 1, 0, 1) + entry(5, "d", bytesValue("abc")), Result::kOk},
    };
    for (const auto& c : cases) {
        Dictionary out;
        // Filled beforehand so that a refusal has to clear old contents; a fresh dictionary would
        // be empty even if the decoder never touched it.
        out.setBool("stale", true);
        EXPECT_EQ(decode(c.body, out), c.expected) << c.what;
        if (c.expected != Result::kOk) {
            EXPECT_TRUE(out.empty()) << c.what;  // nothing half-read is left behind
        }
    }
    Dictionary out;
    // An all-zero body also lacks a serial, so kTooLarge shows that the size is checked before the
    // header.
    std::string huge(Dictionary::kMaxMessageBytes + 1, '\0');
    EXPECT_EQ(decode(huge, out), Result::kTooLarge);
}

TEST(XpcDictionary, EncoderRefusesWhatAReceiverWouldRefuse) {
    Dictionary many;
    // The <= adds one entry more than the limit, and the number in each key keeps the entries
    // distinct.
    for (size_t i = 0; i <= Dictionary::kMaxEntries; ++i) {
        many.setBool("k" + std::to_string(i), true);
    }
    EXPECT_THROW(many.encode(), std::length_error);

    Dictionary longKey;
    longKey.setBool(std::string(Dictionary::kMaxKeyLength + 1, 'k'), true);
    EXPECT_THROW(longKey.encode(), std::length_error);

    Dictionary big;
    // The value alone uses up the whole message limit, so the header and key push it over.
    big.setData("d", std::string(Dictionary::kMaxMessageBytes, 'x'));
    EXPECT_THROW(big.encode(), std::length_error);

    Dictionary longestKey;
    // A key of exactly the greatest length must still pass, which pins the limit from both sides.
    longestKey.setBool(std::string(Dictionary::kMaxKeyLength, 'k'), true);
    EXPECT_EQ(roundTrip(longestKey), longestKey);
}
