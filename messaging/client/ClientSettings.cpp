#include "messaging/client/ClientSettings.h"

#include <cstdlib>
#include <mutex>

namespace ZTL {

const char* const kDefaultHandshakeClientId = "k7vq2m9xw4tb";
const char* const kHandshakeClientIdEnvVar = "TARNBY_HANDSHAKE_CLIENT_ID";

const char* const kBuiltInSessionPublicKey =
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDfobibS7nl0uIo9lVmHO3vJ/6G\n"
    "24mX4IR9DQb68DStxi2817bFj2lPWxoKYZ57aicgrxhkhxOgcDYrq4NrGW6qdfRm\n"
    "NTbT8V/eVRByzJecaj1TP0tRjvxHUX2XUQhdf56GgMI6kC0QDuVhxohwJIcmDHhZ\n"
    "GtSMIRV+QgcH5c42KwIDAQAB\n";

namespace {
std::mutex gKeyMutex;
std::string gSessionPublicKey;
}  // namespace

std::string HandshakeClientId() {
    const char* value = std::getenv(kHandshakeClientIdEnvVar);
    if (value != nullptr && *value != '\0') {
        return value;
    }
    return kDefaultHandshakeClientId;
}

std::string SessionPublicKey() {
    std::lock_guard<std::mutex> lock(gKeyMutex);
    return gSessionPublicKey.empty() ? std::string(kBuiltInSessionPublicKey) : gSessionPublicKey;
}

void SetSessionPublicKey(const std::string& base64Der) {
    std::lock_guard<std::mutex> lock(gKeyMutex);
    gSessionPublicKey = base64Der;
}

}  // namespace ZTL
