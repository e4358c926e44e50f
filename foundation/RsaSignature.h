#pragma once

#include <cstddef>
#include <string>

namespace ZT {

// True only when `signature` (raw bytes) is a valid RSA PKCS#1 v1.5 SHA-256 signature over the
// bytes, by the RSA key in `publicKeyDer` (a DER SubjectPublicKeyInfo). Any key size.
bool VerifyRsaSha256(const std::string& publicKeyDer, const void* data, size_t length,
                     const std::string& signature);

// The DER SubjectPublicKeyInfo of the first RSA public key in a PEM text; empty when none.
std::string RsaPublicKeyDerFromPem(const std::string& pem);

}  // namespace ZT
