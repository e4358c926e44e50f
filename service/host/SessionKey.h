#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace ZT {

// The service's RSA session key: it signs every signed-session reply, and signatures of fixed
// texts serve as pass phrases of the encrypted stores, so an installation's key never changes.
// The key is built in as masked material (the DER of the PKCS#1 key, bytes reversed, each XORed
// with one mask byte); a key file in the service's support folder replaces it. Clients trust the
// matching public half (built in, or the public key file installed beside the key file).

// Names of the key files in the service's support folder (/var/lib/Veltro/Service).
extern const char* const kSessionKeyFileName;  // "session_key.pem", PEM, RSA

// The key file is refused when larger than this.
constexpr size_t kMaxSessionKeyFileBytes = 64 * 1024;

// The service's support folder under TARNBY_ROOT.
std::string ServiceSupportFolder();

// The key text (base64 of the DER key in the stored layout) from masked material.
std::string RebuildSessionKeyText(const unsigned char* material, size_t length, unsigned char mask);

// The session key text: the key file's when there is one, else the built-in key. False, with
// the reason in `error`, when a key file exists but is not a regular file owned by root or the
// service's user, is readable or writable by group or others, or holds no RSA private key; the
// built-in key then does not stand in, since the pass phrases would change with it.
bool LoadSessionKeyText(std::string& keyText, std::string& error);

// The PEM text of a key text: 64 characters a line and one final line feed, whatever the key's
// size (the stored layout of 72-character lines is not what PEM readers accept).
std::string SessionKeyPemText(const char* keyText);

// Signs the bytes of `text` (up to its NUL) with RSA PKCS#1 v1.5 over SHA-256. The signature's
// base64 with a line feed after every 64 characters and none at the end; null when the key text
// holds no RSA private key or a signing step fails.
std::unique_ptr<char[]> signWithPrivateKey(const char* keyText, const char* text);

// Overwrites a string that held secret text before it is released.
void WipeString(std::string& secret);

}  // namespace ZT
