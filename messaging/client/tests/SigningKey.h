/*
 * Makes an RSA key pair with OpenSSL and gives out its public half and its signatures as Base64
 * text. The pair is made in the constructor and freed in the destructor, and the const methods
 * leave it unchanged, so one object can sign many messages.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <string>

#include "foundation/Base64.h"

namespace client_test {

// An RSA key pair made for one test: the public half as the client imports it, and signatures
// as the service makes them.
class SigningKey {
  public:
    explicit SigningKey(int bits = 1024) {
        _key = EVP_RSA_gen(bits);
        if (_key == nullptr) {
            throw std::runtime_error("key generation failed");
        }
    }
    ~SigningKey() { EVP_PKEY_free(_key); }
    // The object owns a raw key pointer; a copy would free the same key twice.
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    std::string publicKeyBase64() const {
        unsigned char* der = nullptr;
        // With der null, OpenSSL allocates the buffer itself, so it must be released with
        // OPENSSL_free after encoding.
        const int length = i2d_PUBKEY(_key, &der);
        std::string text = ZT::Base64::encode(der, static_cast<size_t>(length));
        OPENSSL_free(der);
        return text;
    }

    std::string signBase64(const std::string& message) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        size_t length = 0;
        std::string signature;
        // The EVP_DigestSign call in this condition has no output buffer and only asks for the
        // largest signature length.
        if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, _key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &length,
                           reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) == 1) {
            signature.resize(length);
            EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(&signature[0]), &length,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size());
            // Signing sets length to the bytes really written, which may be fewer than the
            // maximum.
            signature.resize(length);
        }
        EVP_MD_CTX_free(ctx);
        return ZT::Base64::encode(signature);
    }

  private:
    EVP_PKEY* _key = nullptr;
};

}  // namespace client_test
