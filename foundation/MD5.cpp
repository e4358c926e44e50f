#include "foundation/MD5.h"

#include <cstdlib>

#include <openssl/evp.h>

namespace ZT {
namespace {

// The digest calls fail only when memory runs out; there is no error to report to callers.
void check(int ok) {
    if (ok != 1) {
        std::abort();
    }
}

}  // namespace

MD5_CTX::~MD5_CTX() {
    EVP_MD_CTX_free(digest);
}

void MD5_Init(MD5_CTX* context) {
    if (context->digest == nullptr) {
        context->digest = EVP_MD_CTX_new();
        check(context->digest != nullptr);
    }
    check(EVP_DigestInit_ex(context->digest, EVP_md5(), nullptr));
}

void MD5_Update(MD5_CTX* context, const void* data, size_t length) {
    check(EVP_DigestUpdate(context->digest, data, length));
}

void MD5_Final(unsigned char digest[kMD5DigestLength], MD5_CTX* context) {
    unsigned int written = 0;
    check(EVP_DigestFinal_ex(context->digest, digest, &written));
}

}  // namespace ZT
