#include "messaging/client/SessionSignature.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "foundation/Base64.h"

namespace ZTL {

namespace {
struct PKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
}  // namespace

bool VerifySessionSignature(const std::string& message, const std::string& signatureBase64,
                            const std::string& publicKeyBase64) {
    const std::string der = ZT::Base64::decode(publicKeyBase64);
    const std::string signature = ZT::Base64::decode(signatureBase64);
    if (der.empty() || signature.empty()) {
        return false;
    }
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<EVP_PKEY, PKeyFree> key(
        d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
    if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) {
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        return false;
    }
    // The signed bytes end at the first NUL, as a C text would.
    const size_t length = strnlen(message.data(), message.size());
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), length) == 1;
}

}  // namespace ZTL
