#pragma once

#include <cstddef>
#include <string>

namespace ZT {

// Hexadecimal text of bytes, two digits a byte, and back: the one codec that digests, tokens,
// escapes and colours are written and read with.
enum class HexLetters { Lower, Upper };

std::string HexEncode(const void* bytes, size_t length, HexLetters letters = HexLetters::Lower);
inline std::string HexEncode(const std::string& bytes, HexLetters letters = HexLetters::Lower) {
    return HexEncode(bytes.data(), bytes.size(), letters);
}
// The two digits of one byte, appended to `out`.
void HexAppendByte(std::string& out, unsigned char byte, HexLetters letters = HexLetters::Lower);

// The value of one digit, either case; -1 for any other character.
constexpr int HexDigitValue(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}
// The bytes of an even run of digits, either case. False, with `bytes` empty, for anything else.
bool HexDecode(const char* text, size_t length, std::string& bytes);
inline bool HexDecode(const std::string& text, std::string& bytes) {
    return HexDecode(text.data(), text.size(), bytes);
}

}  // namespace ZT
