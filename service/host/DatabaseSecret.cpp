/*
 * Keeps the database passphrase as lower-case hexadecimal text in a key file in the support
 * folder. A valid file is used as it is, a missing one is created from random bytes, and any other
 * state is an error.
 */
#include "service/host/DatabaseSecret.h"

#include <sys/stat.h>

#include <openssl/rand.h>

#include <cstring>

#include "foundation/Hex.h"
#include "foundation/ProtectedFile.h"
#include "foundation/ServiceFolders.h"
#include "model/FileUtils.h"
#include "service/host/SessionKey.h"

namespace ZT {

const char* const kDatabaseSecretFileName = "products_db.key";

namespace {

constexpr size_t kMaxSecretFileBytes = 1024;
constexpr unsigned kSupportFolderMode = 0755;

std::string secretPath() {
    return ServiceSupportFolder() + "/" + kDatabaseSecretFileName;
}

bool isHexText(const std::string& text) {
    return text.size() == 2 * kDatabaseSecretBytes &&
           text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

bool HasSessionKeyFile() {
    // lstat does not follow links, so a link counts as present even when its target is gone.
    struct stat info {};
    return ::lstat((ServiceSupportFolder() + "/" + kSessionKeyFileName).c_str(), &info) == 0;
}

bool LoadOrCreateDatabaseSecret(std::string& passphrase, bool& created, std::string& error) {
    created = false;
    const std::string path = secretPath();
    std::string content;
    switch (ReadProtectedFile(path, kMaxSecretFileBytes, S_IRWXG | S_IRWXO, content, error)) {
        // Only a missing file leads on to creation. Replacing a refused or malformed one would
        // lose the key of an existing database.
        case ProtectedFileResult::kRefused:
            return false;
        case ProtectedFileResult::kRead:
            // The file is written with a final newline, which is not part of the passphrase.
            while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) {
                content.pop_back();
            }
            if (!isHexText(content)) {
                WipeString(content);
                error = "'" + path + "' does not hold a database secret";
                return false;
            }
            passphrase.swap(content);
            return true;
        case ProtectedFileResult::kMissing:
            break;
    }

    unsigned char bytes[kDatabaseSecretBytes];
    // RAND_bytes reports success only with 1.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        error = "no random bytes for the database secret";
        return false;
    }
    std::string text = HexEncode(bytes, sizeof bytes);
    std::memset(bytes, 0, sizeof bytes);
    int rc = ZTL::FileUtils::MakedirsNoFollow(ServiceSupportFolder(), kSupportFolderMode);
    if (rc == 0) {
        text.push_back('\n');
        rc = ZTL::FileUtils::ReplaceFileNoFollow(path, text, kDatabaseSecretFileMode);
        // Removed again so that the caller gets the same text now as after a later load.
        text.pop_back();
    }
    if (rc != 0) {
        WipeString(text);
        error = "'" + path + "' could not be written: " + std::strerror(rc);
        return false;
    }
    // Set only after the write succeeded: a passphrase handed out without being stored would leave
    // its database unreadable at the next start.
    created = true;
    passphrase.swap(text);
    return true;
}

}  // namespace ZT
