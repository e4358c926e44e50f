/*
 * Checks RSA signatures over JSON values against a verification key that can come from three
 * places. A key set for the process wins, then the key file in the service's support folder, then
 * the built-in key. An element is written back to text, and that text is what the signature must
 * match.
 */
#include "service/host/SignedJson.h"

#include <sys/stat.h>

#include <mutex>

#include "foundation/Base64.h"
#include "foundation/Logger.h"
#include "foundation/ProtectedFile.h"
#include "foundation/RsaSignature.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Writer.h"
#include "service/host/SessionKey.h"

namespace Plenora {

const char* const kBuiltInVerifyKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDk2OYEt8efmMaGRfuA8fbhCoyk\n"
    "SwQLrLJt+kybbHItWfMriImIBlivH/T9BqwOF/bBN0N3I3anWCsir3N5zbd9kSvW\n"
    "T/g6NpFfO6gPrk6F53DhJG49qK2T6kSXYKHMif+hneijQBv/Mj9KmNgpWGFXSpxJ\n"
    "URqbOIcJ4q4NLjTbJwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
const char* const kVerifyKeyFileName = "verify_key.pem";

namespace {

constexpr size_t kMaxVerifyKeyFileBytes = 16 * 1024;

// Guards gProcessKeyDer, where an empty string means that no key has been set for the process.
std::mutex gKeyMutex;
std::string gProcessKeyDer;

}  // namespace

std::string SignedJsonVerifyKey::currentDer() {
    {
        std::lock_guard<std::mutex> lock(gKeyMutex);
        if (!gProcessKeyDer.empty()) {
            return gProcessKeyDer;
        }
    }
    // Reached without the lock, so file access does not hold up other callers. The result is not
    // cached: while no process key is set, each call reads the file again and a replaced file
    // counts from the next call on.
    const std::string path = ZT::ServiceSupportFolder() + "/" + kVerifyKeyFileName;
    std::string pem;
    std::string error;
    // The mask names the write bits of group and others but not their read bits, as a public key
    // is no secret.
    switch (ZT::ReadProtectedFile(path, kMaxVerifyKeyFileBytes, S_IWGRP | S_IWOTH, pem, error)) {
        case ZT::ProtectedFileResult::kMissing:
            break;
        case ZT::ProtectedFileResult::kRefused:
            ZT::logTo(ZT::Logger::getSharedInstance()->getLoggingComponent("main"), ZT::kLogWarning,
                      "Verification key file ignored: " + error);
            break;
        case ZT::ProtectedFileResult::kRead: {
            std::string der = ZT::RsaPublicKeyDerFromPem(pem);
            if (!der.empty()) {
                return der;
            }
            ZT::logTo(ZT::Logger::getSharedInstance()->getLoggingComponent("main"), ZT::kLogWarning,
                      "Verification key file ignored: '" + path + "' holds no RSA public key");
            break;
        }
    }
    return ZT::RsaPublicKeyDerFromPem(kBuiltInVerifyKeyPem);
}

void SignedJsonVerifyKey::set(const std::string& pem) {
    // Parsed before the lock is taken. An empty pem, or one that yields no key, leaves der empty,
    // and the swap then returns currentDer() to the file and the built-in key.
    std::string der = pem.empty() ? std::string() : ZT::RsaPublicKeyDerFromPem(pem);
    std::lock_guard<std::mutex> lock(gKeyMutex);
    gProcessKeyDer.swap(der);
}

bool VerifySignedJsonElement(const json::UnknownElement& element, const std::string& signature) {
    try {
        // The signer must have signed the same bytes that Writer produces here; a text with other
        // spacing or member order does not verify, even if its values are equal.
        const std::string text = json::Writer::ToString(element);
        return ZT::VerifyRsaSha256(SignedJsonVerifyKey::currentDer(), text.data(), text.size(),
                                   ZT::Base64::decode(signature));
    } catch (const std::exception&) {
        return false;  // an element that cannot be written is not signed
    }
}

bool VerifySignedJson(const json::Object& object, const std::string& signature) {
    return VerifySignedJsonElement(json::UnknownElement(object), signature);
}

}  // namespace Plenora
