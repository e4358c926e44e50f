#include "foundation/MD5.h"

#include <cstring>

namespace ZT {
namespace {

constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(abs(sin(i + 1)) * 2^32)
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

uint32_t rotateLeft(uint32_t value, uint32_t bits) {
    return (value << bits) | (value >> (32 - bits));
}

void transform(MD5_CTX* context, const unsigned char* input) {
    uint32_t* x = context->block;
    for (int i = 0; i < 16; ++i) {
        x[i] = static_cast<uint32_t>(input[i * 4]) |
               (static_cast<uint32_t>(input[i * 4 + 1]) << 8) |
               (static_cast<uint32_t>(input[i * 4 + 2]) << 16) |
               (static_cast<uint32_t>(input[i * 4 + 3]) << 24);
    }
    uint32_t a = context->state[0];
    uint32_t b = context->state[1];
    uint32_t c = context->state[2];
    uint32_t d = context->state[3];
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f = 0;
        uint32_t g = 0;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = d;
        d = c;
        c = b;
        b = b + rotateLeft(a + f + kSine[i] + x[g], kShift[i]);
        a = next;
    }
    context->state[0] += a;
    context->state[1] += b;
    context->state[2] += c;
    context->state[3] += d;
}

}  // namespace

void MD5_Init(MD5_CTX* context) {
    std::memset(context, 0, sizeof *context);
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

void MD5_Update(MD5_CTX* context, const void* data, size_t length) {
    const unsigned char* input = static_cast<const unsigned char*>(data);
    size_t used = context->count[0] % 64;
    const uint64_t total =
        ((static_cast<uint64_t>(context->count[1]) << 32) | context->count[0]) + length;
    context->count[0] = static_cast<uint32_t>(total);
    context->count[1] = static_cast<uint32_t>(total >> 32);
    if (used > 0) {
        const size_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(context->buffer + used, input, take);
        used += take;
        input += take;
        length -= take;
        if (used < 64) {
            return;
        }
        transform(context, context->buffer);
    }
    for (; length >= 64; input += 64, length -= 64) {
        transform(context, input);
    }
    if (length > 0) {
        std::memcpy(context->buffer, input, length);
    }
}

void MD5_Final(unsigned char digest[kMD5DigestLength], MD5_CTX* context) {
    const uint64_t bits =
        ((static_cast<uint64_t>(context->count[1]) << 32) | context->count[0]) * 8;
    unsigned char lengthBytes[8];
    for (int i = 0; i < 8; ++i) {
        lengthBytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    static const unsigned char kPadding[64] = {0x80};
    const size_t used = context->count[0] % 64;
    MD5_Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
    MD5_Update(context, lengthBytes, sizeof lengthBytes);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest[i * 4 + j] = static_cast<unsigned char>(context->state[i] >> (8 * j));
        }
    }
    std::memset(context, 0, sizeof *context);
}

}  // namespace ZT
