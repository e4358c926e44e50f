#pragma once

#include <string>

namespace ZTL {

// True only when `signatureBase64` is a valid RSA PKCS#1 v1.5 SHA-256 signature, by the key in
// `publicKeyBase64` (DER SubjectPublicKeyInfo), over the bytes of `message` up to its first NUL.
bool VerifySessionSignature(const std::string& message, const std::string& signatureBase64,
                            const std::string& publicKeyBase64);

}  // namespace ZTL
