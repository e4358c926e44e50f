/*
 * Signs and checks JSON elements by their written text. A check writes the element out, takes the
 * key in force and passes both with the decoded signature to VerifyRsaSha256(). Signing uses the
 * same writer and control-byte mode, and the two must change together, or signatures stop
 * matching. The key set for the process is the only mutable state shared between calls.
 */
#include "foundation/SignedJson.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "foundation/Base64.h"
#include "foundation/Logger.h"
#include "foundation/ProtectedFile.h"
#include "foundation/RsaSignature.h"
#include "foundation/ServiceFolders.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Writer.h"

namespace Plenora {

// The last choice in currentDer(). It must parse as an RSA public key, since an empty result there
// makes each check fail.
const char* const kBuiltInVerifyKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAiD0f6luyqeJc6DIzkOjN\n"
    "PVrvHdDjRu3NtgzPd8Dw2xJ/5refwBHgp25GQFjXfnKED6PJZ0YUOuO9FcNhS80h\n"
    "0aii0JXkox3EOnrSY+UsXws5ARJxv7KP0JvgvA8ybIHd154NIs80kwqMu8TXNvjs\n"
    "a/lkNXtDCRAVNG9vZFEyJCkPUSIZae/BAgszkdllbGP3RfdIDCZZgQ4ctdT8tCRd\n"
    "EHiPegvwVYnvTCyj74mGaGyCNjDtafTHR8ZOFsrsJOJmGbhzKjWYoEPxP13OfMpE\n"
    "sukK7PLzAM6ynQ0oZ8Jg+vgJHxjQNgItbjNjSDPsj7mjbdZzDmqd8ddm5Dt0cKbw\n"
    "wQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
const char* const kVerifyKeyFileName = "verify_key.pem";

namespace {

constexpr size_t kMaxVerifyKeyFileBytes = 16 * 1024;

// Guards gProcessKeyDer, which is empty while no process key is installed.
std::mutex gKeyMutex;
std::string gProcessKeyDer;

}  // namespace

// Tries the process key, then the key file, then the built-in key. The file is read again on each
// call that finds no process key, so a replaced file counts from the next check without a restart.
// The lock is dropped before the file is read.
std::string SignedJsonVerifyKey::currentDer() {
    {
        std::lock_guard<std::mutex> lock(gKeyMutex);
        if (!gProcessKeyDer.empty()) {
            return gProcessKeyDer;
        }
    }
    const std::string path = ZT::ServiceSupportFolder() + "/" + kVerifyKeyFileName;
    std::string pem;
    std::string error;
    switch (ZT::ReadProtectedFile(path, kMaxVerifyKeyFileBytes, S_IWGRP | S_IWOTH, pem, error)) {
        // Having no key file is an ordinary case, so it falls back to the built-in key without a
        // log line.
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
    // A text that holds no RSA public key also gives an empty DER, so it drops the installed key
    // just as an empty text does. Parsing happens before the lock is taken, which then covers only
    // the swap.
    std::string der = pem.empty() ? std::string() : ZT::RsaPublicKeyDerFromPem(pem);
    std::lock_guard<std::mutex> lock(gKeyMutex);
    gProcessKeyDer.swap(der);
}

bool VerifySignedJsonElement(const json::UnknownElement& element, const std::string& signature) {
    try {
        // Signers sign the Cajun text, control bytes as they are.
        const std::string text = json::Writer::ToString(element, json::ControlBytes::kRaw);
        return ZT::VerifyRsaSha256(SignedJsonVerifyKey::currentDer(), text.data(), text.size(),
                                   ZT::Base64::decode(signature));
    } catch (const std::exception&) {
        return false;  // an element that cannot be written is not signed
    }
}

bool VerifySignedJson(const json::Object& object, const std::string& signature) {
    return VerifySignedJsonElement(json::UnknownElement(object), signature);
}

bool SignJsonMember(json::Object& document, const std::string& member,
                    const std::string& privateKeyPem, std::string& error) {
    const auto signedMember = document.Find(member);
    if (signedMember == document.End()) {
        error = "the document has no member \"" + member + "\"";
        return false;
    }
    std::string text;
    try {
        text = json::Writer::ToString(signedMember->element, json::ControlBytes::kRaw);
    } catch (const std::exception& e) {
        error = std::string("the member cannot be written: ") + e.what();
        return false;
    }
    const std::string signature = ZT::SignRsaSha256(privateKeyPem, text.data(), text.size());
    if (signature.empty()) {
        error = "the key text holds no RSA private key that can sign";
        return false;
    }
    std::string base64 = ZT::Base64::encode(signature);
    base64.erase(std::remove(base64.begin(), base64.end(), '\n'), base64.end());
    // The document is changed only here, after the last check, so a false return leaves it as it
    // was. The signature covers the named member alone: editing that member calls for signing
    // again, while changes to other members do not affect it.
    document["signature"] = json::String(base64);
    return true;
}

}  // namespace Plenora
