#include "foundation/Base64.h"

#include <array>
#include <cstdint>

namespace ZT {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A line feed follows every 18 groups of three bytes (72 characters).
constexpr size_t kGroupsPerLine = 18;
constexpr size_t kBytesPerLine = 3 * kGroupsPerLine;

// The value of each byte in the alphabet; -1 for every other byte, padding included.
constexpr std::array<int8_t, 256> decodingTable() {
    std::array<int8_t, 256> table{};
    for (int8_t& value : table) {
        value = -1;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
    return table;
}
constexpr std::array<int8_t, 256> kDecoding = decodingTable();
}  // namespace

// Both directions write straight into the result, sized once from the input, with a table
// lookup per character: encrypted request and reply bodies go through here once each.
std::string Base64::encode(const void* bytes, size_t length) {
    // Four characters per started group, a line feed per full line, and the final line feed.
    std::string result((length + 2) / 3 * 4 + length / kBytesPerLine + 1, '\0');
    const auto* in = static_cast<const unsigned char*>(bytes);
    char* out = &result[0];
    const size_t groups = length / 3;
    for (size_t group = 0; group < groups; ++group, in += 3) {
        const uint32_t triple = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
        *out++ = kAlphabet[triple >> 18];
        *out++ = kAlphabet[(triple >> 12) & 0x3F];
        *out++ = kAlphabet[(triple >> 6) & 0x3F];
        *out++ = kAlphabet[triple & 0x3F];
        if ((group + 1) % kGroupsPerLine == 0) {
            *out++ = '\n';
        }
    }
    // A last, partial group is padded and never ends a line of its own.
    const size_t rest = length - 3 * groups;
    if (rest > 0) {
        const uint32_t first = in[0];
        const uint32_t second = rest > 1 ? in[1] : 0;
        *out++ = kAlphabet[first >> 2];
        *out++ = kAlphabet[((first & 0x03) << 4) | (second >> 4)];
        *out++ = rest > 1 ? kAlphabet[(second & 0x0F) << 2] : '=';
        *out++ = '=';
    }
    *out = '\n';
    return result;
}

std::string Base64::decode(const char* text, size_t length) {
    // Every character of the alphabet adds six bits, and each eight make a byte: four
    // characters give three bytes, a trailing two or three one or two. Anything else is skipped.
    std::string result(length / 4 * 3 + 3, '\0');
    size_t written = 0;
    uint32_t bits = 0;
    int pending = 0;
    for (size_t i = 0; i < length; ++i) {
        const int8_t value = kDecoding[static_cast<unsigned char>(text[i])];
        if (value < 0) {
            continue;
        }
        bits = (bits << 6) | static_cast<uint32_t>(value);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            result[written++] = static_cast<char>((bits >> pending) & 0xFF);
        }
    }
    result.resize(written);
    return result;
}

}  // namespace ZT
