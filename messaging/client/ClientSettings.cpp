#include "messaging/client/ClientSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "foundation/Base64.h"
#include "foundation/PlatformLocations.h"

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
std::string gSessionPublicKey;

constexpr size_t kMaxPublicKeyFileBytes = 16 * 1024;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// The public key installed beside a service key that replaces the built-in one. Trusted only as
// a regular file of root or of this user that nobody else may change.
bool readInstalledPublicKey(std::string& base64Der) {
    std::string folder;
    ZT::PlatformLocations::getSystemAppSupportDir(folder);
    const std::string path = folder + "/Veltro/Service/" + kSessionPublicKeyFileName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    std::string pem;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        (info.st_uid == 0 || info.st_uid == ::geteuid()) &&
        (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
        static_cast<size_t>(info.st_size) <= kMaxPublicKeyFileBytes) {
        pem.resize(static_cast<size_t>(info.st_size));
        const ssize_t got = ::read(fd, &pem[0], pem.size());
        pem.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    ::close(fd);
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::unique_ptr<EVP_PKEY, PKeyFree> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        return false;
    }
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key.get(), &der);
    if (length <= 0) {
        return false;
    }
    base64Der = ZT::Base64::encode(der, static_cast<size_t>(length));
    OPENSSL_free(der);
    return true;
}
}  // namespace

std::string HandshakeClientId() {
    const char* value = std::getenv(kHandshakeClientIdEnvVar);
    if (value != nullptr && *value != '\0') {
        return value;
    }
    return kDefaultHandshakeClientId;
}

std::string SessionPublicKey() {
    {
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
