#pragma once

#include <cstddef>
#include <string>

namespace ZT {

// Standard base64 (RFC 4648 alphabet, "=" padding) in the layout that stored and exchanged texts
// use: a line feed after every 72 characters and one at the end, so an empty input encodes to
// "\n". Decoding skips every character outside the alphabet and never fails.
class Base64 {
  public:
    static std::string encode(const void* bytes, size_t length);
    static std::string encode(const std::string& bytes) {
        return encode(bytes.data(), bytes.size());
    }
    static std::string decode(const char* text, size_t length);
    static std::string decode(const std::string& text) { return decode(text.data(), text.size()); }
};

}  // namespace ZT
