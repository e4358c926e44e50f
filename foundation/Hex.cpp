/*
 * Converts bytes to hexadecimal text and back through a digit table and HexDigitValue. Encoding
 * writes the high half of each byte first, and decoding expects the same order.
 */
#include "foundation/Hex.h"

namespace ZT {

namespace {
const char* digitsOf(HexLetters letters) {
    return letters == HexLetters::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
}
}  // namespace

std::string HexEncode(const void* bytes, size_t length, HexLetters letters) {
    const char* digits = digitsOf(letters);
    // Read as unsigned, since a negative char would index outside the digit table. Byte 0xAF gives
    // 10 and 15, so "af".
    const auto* in = static_cast<const unsigned char*>(bytes);
    std::string text(2 * length, '\0');
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = digits[in[i] >> 4];
        text[2 * i + 1] = digits[in[i] & 0x0F];
    }
    return text;
}

void HexAppendByte(std::string& out, unsigned char byte, HexLetters letters) {
    const char* digits = digitsOf(letters);
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

bool HexDecode(const char* text, size_t length, std::string& bytes) {
    bytes.clear();
    if (length % 2 != 0) {
        return false;
    }
    // Decoded into a local string, so a bad digit midway leaves the output empty rather than
    // partly filled.
    std::string out(length / 2, '\0');
    for (size_t i = 0; i < length; i += 2) {
        const int high = HexDigitValue(text[i]);
        const int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out[i / 2] = static_cast<char>(high << 4 | low);
    }
    bytes.swap(out);
    return true;
}

}  // namespace ZT
