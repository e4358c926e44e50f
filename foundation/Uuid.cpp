/*
 * Builds random version 4 UUID text. Both public functions share makeVersion4 and differ only in
 * the digit table they pass, which sets the letter case.
 */
#include "foundation/Uuid.h"

#include <cstdint>
#include <stdexcept>

#include <openssl/rand.h>

namespace ZT {

namespace {

std::string makeVersion4(const char* digits) {
    uint8_t bytes[16];
    // A failed generator throws, so unfilled bytes never become an identifier.
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
        throw std::runtime_error("Could not generate random bytes for an identifier");
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    // The top two bits become 10, so 0xFF turns into 0xBF and this byte's first digit is 8, 9, A
    // or B.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace

std::string GenerateUUIDString() {
    return makeVersion4("0123456789ABCDEF");
}

std::string GenerateBoostUUIDString() {
    return makeVersion4("0123456789abcdef");
}

}  // namespace ZT
