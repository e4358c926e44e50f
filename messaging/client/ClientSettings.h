#pragma once

#include <string>

namespace ZTL {

// The identifier every client sends in the product handshake and the service compares with its
// own copy. It is a shared secret of the programs, so it lives in one place: the built-in default
// can be replaced for a whole installation through the environment variable named below.
extern const char* const kDefaultHandshakeClientId;
extern const char* const kHandshakeClientIdEnvVar;  // "TARNBY_HANDSHAKE_CLIENT_ID"
std::string HandshakeClientId();

// The public key (standard base64 of a DER SubjectPublicKeyInfo) that checks the service's
// signature on a signed session: the one a process installed (tests sign with a key pair made at
// run time), else the PEM file kSessionPublicKeyFileName in the service's support folder that an
// installation with its own service key puts there (a regular file of root or this user, writable
// by nobody else), else the built-in key. An empty text drops the installed one.
extern const char* const kBuiltInSessionPublicKey;
extern const char* const kSessionPublicKeyFileName;  // "session_key.pub.pem"
std::string SessionPublicKey();
void SetSessionPublicKey(const std::string& base64Der);

}  // namespace ZTL
