#pragma once

#include <cstddef>
#include <string>

namespace ZT {

// The product database's own per-machine secret, for installations without a session key file:
// the built-in session key is the same on every machine and lies in a program anyone can read,
// so a pass phrase derived from it protects nothing. The secret is random, made once, and kept in
// the service's support folder for root alone.
extern const char* const kDatabaseSecretFileName;  // "products_db.key"

constexpr size_t kDatabaseSecretBytes = 32;
constexpr unsigned kDatabaseSecretFileMode = 0600;

// Whether the installation has its own session key file (then the database's pass phrase stays
// the one derived from it, and no secret of its own is needed).
bool HasSessionKeyFile();

// The pass phrase from the secret file, made first when there is none (`created` tells).
// False, with the reason, when a file is there but is not to be trusted or does not read, or
// when a new one cannot be written: never a second, different secret for the same database.
bool LoadOrCreateDatabaseSecret(std::string& passphrase, bool& created, std::string& error);

}  // namespace ZT
