#pragma once

#include <cstddef>
#include <cstdint>

namespace ZT {

// The MD5 digest of RFC 1321 over a plain context record. Kept in this namespace: the global names
// belong to the crypto library, whose own digest code would otherwise bind to these.
struct MD5_CTX {
    uint32_t count[2];  // bytes so far, low and high word
    uint32_t state[4];
    unsigned char buffer[64];
    uint32_t block[16];
};

constexpr size_t kMD5DigestLength = 16;

void MD5_Init(MD5_CTX* context);
void MD5_Update(MD5_CTX* context, const void* data, size_t length);
// Pads, writes the digest and clears the whole context.
void MD5_Final(unsigned char digest[kMD5DigestLength], MD5_CTX* context);

}  // namespace ZT
