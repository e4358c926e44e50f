#pragma once

#include <cstddef>

struct evp_md_ctx_st;

namespace ZT {

// The MD5 digest (RFC 1321) over a context record, computed by the crypto library. Kept in this
// namespace: the global names belong to the crypto library itself.
struct MD5_CTX {
    MD5_CTX() = default;
    ~MD5_CTX();
    MD5_CTX(const MD5_CTX&) = delete;
    MD5_CTX& operator=(const MD5_CTX&) = delete;

    evp_md_ctx_st* digest = nullptr;
};

constexpr size_t kMD5DigestLength = 16;

void MD5_Init(MD5_CTX* context);
void MD5_Update(MD5_CTX* context, const void* data, size_t length);
// Writes the digest and ends it; the context can be started again with MD5_Init.
void MD5_Final(unsigned char digest[kMD5DigestLength], MD5_CTX* context);

}  // namespace ZT
