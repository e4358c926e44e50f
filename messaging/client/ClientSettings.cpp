/*
 * Supplies the two settings a client needs for its handshake and signed sessions: an identifier
 * and a public key. Both are looked up again on each call, with an override tried before the
 * built-in default. The key set by SetSessionPublicKey is shared by the whole process and guarded
 * by a mutex.
 */
#include "messaging/client/ClientSettings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "foundation/Base64.h"
#include "foundation/PlatformLocations.h"
#include "foundation/ProtectedFile.h"
#include "foundation/RsaSignature.h"

namespace ZTL {

const char* const kDefaultHandshakeClientId = "k7vq2m9xw4tb";
const char* const kHandshakeClientIdEnvVar = "TARNBY_HANDSHAKE_CLIENT_ID";

const char* const kBuiltInSessionPublicKey =
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCi46nKf2FOlsCD6JHKdQykMipK\n"
    "YdIKqofXjTRFXdrm9IZA0aVRMk9h9fwTYW5/axk1KI9cpxocgHcUzyshFhbpPlm1\n"
    "jyxJ4rtuHOUDCT5T41IA5DO7ZklujmMDCZPzQXhwZGamHGza2kNsQ0wmzvA9XqfS\n"
    "ge3T6PUrw7/NULrG2wIDAQAB\n";
const char* const kSessionPublicKeyFileName = "session_key.pub.pem";

namespace {
std::mutex gKeyMutex;
// Empty means that no key has been set in this process. Access it only while holding gKeyMutex.
std::string gSessionPublicKey;

constexpr size_t kMaxPublicKeyFileBytes = 16 * 1024;

// The public key installed beside a service key that replaces the built-in one. Trusted only as
// a regular file of root or of this user that nobody else may change.
bool readInstalledPublicKey(std::string& base64Der) {
    std::string folder;
    ZT::PlatformLocations::getSystemAppSupportDir(folder);
    const std::string path = folder + "/Veltro/Service/" + kSessionPublicKeyFileName;
    std::string pem;
    std::string ignored;
    // Every result other than kRead counts as no installed key, and the reason is dropped, so the
    // caller falls back to the built-in key. The size cap is 16 * 1024 = 16384 bytes.
    if (ZT::ReadProtectedFile(path, kMaxPublicKeyFileBytes, S_IWGRP | S_IWOTH, pem, ignored) !=
        ZT::ProtectedFileResult::kRead) {
        return false;
    }
    const std::string der = ZT::RsaPublicKeyDerFromPem(pem);
    if (der.empty()) {
        return false;
    }
    // Encoding the decoded DER again yields the base64 form that SessionPublicKey promises,
    // without the PEM header and footer lines.
    base64Der = ZT::Base64::encode(der);
    return true;
}
}  // namespace

std::string HandshakeClientId() {
    const char* value = std::getenv(kHandshakeClientIdEnvVar);
    // A variable that is set but empty is treated like an unset one.
    if (value != nullptr && *value != '\0') {
        return value;
    }
    return kDefaultHandshakeClientId;
}

std::string SessionPublicKey() {
    {
        // The inner scope releases the lock before the key file is read, so file access never
        // holds up another thread here. The returned text is a copy made under the lock.
        std::lock_guard<std::mutex> lock(gKeyMutex);
        if (!gSessionPublicKey.empty()) {
            return gSessionPublicKey;
        }
    }
    std::string installed;
    if (readInstalledPublicKey(installed)) {
        return installed;
    }
    return kBuiltInSessionPublicKey;
}

void SetSessionPublicKey(const std::string& base64Der) {
    std::lock_guard<std::mutex> lock(gKeyMutex);
    gSessionPublicKey = base64Der;
}

}  // namespace ZTL
