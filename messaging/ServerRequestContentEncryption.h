#pragma once

#include <cstdint>
#include <string>

#include "foundation/RefPtr.h"

namespace ZT {

// The cipher of one session, through which a server decrypts encrypted request bodies and
// encrypts their replies. One process-wide lookup maps a session id to its cipher.
class ServerRequestContentEncryption {
  public:
    using Query = bool (*)(uint64_t sessionId, RefPtr<ServerRequestContentEncryption>& cipher);

    virtual ~ServerRequestContentEncryption() = default;
    virtual bool encrypt(const std::string& plain, std::string& cipher) = 0;
    virtual bool decrypt(const std::string& cipher, std::string& plain) = 0;

    // Installs the lookup once per process; a second call throws std::runtime_error.
    static void installEncryptionQuery(Query query);
    // False when no lookup is installed, else the lookup's answer.
    static bool getBySessionId(uint64_t sessionId, RefPtr<ServerRequestContentEncryption>& cipher);
};

}  // namespace ZT
