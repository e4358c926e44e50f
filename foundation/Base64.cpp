#include "foundation/Base64.h"

#include <array>
#include <cstdint>
#include <cstring>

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

// Writes the groups of `length` bytes from `out` on, a line feed after every `groupsPerLine`
// groups (none when 0), and returns the end.
char* encodeGroups(const unsigned char* in, size_t length, char* out, size_t groupsPerLine) {
    const size_t groups = length / 3;
    for (size_t group = 0; group < groups; ++group, in += 3) {
        const uint32_t triple = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
        *out++ = kAlphabet[triple >> 18];
        *out++ = kAlphabet[(triple >> 12) & 0x3F];
        *out++ = kAlphabet[(triple >> 6) & 0x3F];
        *out++ = kAlphabet[triple & 0x3F];
        if (groupsPerLine != 0 && (group + 1) % groupsPerLine == 0) {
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
    return out;
}
}  // namespace

// Both directions write straight into the result, sized once from the input, with a table
// lookup per character: encrypted request and reply bodies go through here once each.
std::string Base64::encode(const void* bytes, size_t length) {
    // Four characters per started group, a line feed per full line, and the final line feed.
    std::string result((length + 2) / 3 * 4 + length / kBytesPerLine + 1, '\0');
    char* end =
        encodeGroups(static_cast<const unsigned char*>(bytes), length, &result[0], kGroupsPerLine);
    *end = '\n';
    return result;
}

void Base64::appendLine(std::string& out, const void* bytes, size_t length) {
    const size_t start = out.size();
    out.resize(start + (length + 2) / 3 * 4);
    if (length > 0) {
        encodeGroups(static_cast<const unsigned char*>(bytes), length, &out[start], 0);
    }
}

bool Base64::decodeStrict(const char* text, size_t length, std::string& bytes) {
    bytes.clear();
    std::string result(length / 4 * 3, '\0');
    size_t written = 0;
    uint32_t bits = 0;
    size_t inGroup = 0;
    size_t padding = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            continue;
        }
        if (padding > 0 && inGroup == 0) {
            return false;  // a group after the padded one
        }
        int8_t value = kDecoding[static_cast<unsigned char>(c)];
        if (c == '=' && inGroup >= 2) {
            ++padding;
            value = 0;
        } else if (value < 0 || padding > 0) {
            return false;
        }
        bits = (bits << 6) | static_cast<uint32_t>(value);
        if (++inGroup == 4) {
            result[written++] = static_cast<char>(bits >> 16);
            result[written++] = static_cast<char>(bits >> 8);
            result[written++] = static_cast<char>(bits);
            written -= padding;
            bits = 0;
            inGroup = 0;
        }
    }
    if (inGroup != 0) {
        return false;
    }
    result.resize(written);
    bytes.swap(result);
    return true;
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

void kx_append64(std::string& out, const std::string& bytes) {
    ZT::Base64::appendLine(out, bytes.data(), bytes.size());
}

std::string kx_encode64(const std::string& bytes) {
    return ZT::Base64::encodeLine(bytes);
}

bool kx_get_base64_decoded(const char* text, std::string& bytes) {
    if (text == nullptr) {
        bytes.clear();
        return false;
    }
    return ZT::Base64::decodeStrict(text, std::strlen(text), bytes);
}

std::string kx_decode64(const std::string& text) {
    std::string bytes;
    kx_get_base64_decoded(text.c_str(), bytes);
    return bytes;
}
