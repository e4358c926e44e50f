#pragma once

#include <cstddef>
#include <string>

namespace ZT {

// Standard base64 (RFC 4648 alphabet, "=" padding), the one codec of the tree, in two layouts.
// encode: the layout that stored and exchanged texts use, a line feed after every 72 characters
// and one at the end, so an empty input encodes to "\n"; decode skips every character outside
// the alphabet and never fails. encodeLine: one line without line feeds, as clients send it;
// decodeStrict takes whole groups of four, skipping only line breaks, and refuses anything else.
class Base64 {
  public:
    static std::string encode(const void* bytes, size_t length);
    static std::string encode(const std::string& bytes) {
        return encode(bytes.data(), bytes.size());
    }
    static std::string decode(const char* text, size_t length);
    static std::string decode(const std::string& text) { return decode(text.data(), text.size()); }

    static void appendLine(std::string& out, const void* bytes, size_t length);
    static std::string encodeLine(const std::string& bytes) {
        std::string text;
        appendLine(text, bytes.data(), bytes.size());
        return text;
    }
    // False, with `bytes` empty, for a character outside the alphabet other than CR and LF,
    // padding anywhere but at the end of the last group, or a part group.
    static bool decodeStrict(const char* text, size_t length, std::string& bytes);
};

}  // namespace ZT

// The client library's names for the one-line layout and the strict decoding.
std::string kx_encode64(const std::string& bytes);
// The same text appended to `out`.
void kx_append64(std::string& out, const std::string& bytes);
// False for a null text and for what decodeStrict refuses.
bool kx_get_base64_decoded(const char* text, std::string& bytes);
// The decoded bytes, or an empty text when the input does not decode.
std::string kx_decode64(const std::string& text);
