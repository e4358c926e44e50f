/*
 * Uses OpenSSL to check RSA SHA-256 signatures and to turn PEM public keys into the DER form that
 * the check takes. Both functions turn away keys of other types and report a failure only as false
 * or an empty string.
 */
#include "foundation/RsaSignature.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "foundation/OpenSslPtr.h"

namespace ZT {

bool VerifyRsaSha256(const std::string& publicKeyDer, const void* data, size_t length,
                     const std::string& signature) {
    if (publicKeyDer.empty() || signature.empty()) {
        return false;
    }
    const auto* cursor = reinterpret_cast<const unsigned char*>(publicKeyDer.data());
    // d2i_PUBKEY moves the pointer it is given past the bytes it read, so it gets a separate
    // cursor.
    EvpPkeyPtr key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(publicKeyDer.size())));
    if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) {
        return false;
    }
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        return false;
    }
    // Only 1 means a match: a mismatch gives 0 and other errors may be negative, so testing for
    // non-zero would accept them.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), static_cast<const unsigned char*>(data), length) == 1;
}

std::string RsaPublicKeyDerFromPem(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return std::string();
    }
    EvpPkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) {
        return std::string();
    }
    // Starting from null makes i2d_PUBKEY allocate the buffer, which has to be released with
    // OPENSSL_free once copied.
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key.get(), &der);
    if (length <= 0) {
        return std::string();
    }
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

}  // namespace ZT
