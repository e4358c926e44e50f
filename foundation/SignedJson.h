#pragma once

#include <string>

namespace json {
class Object;
class UnknownElement;
}  // namespace json

namespace Plenora {

// One RSA public key checks every signed document the service reads: "endpoint.config", the
// master product set and push messages. Built in; a PEM file kVerifyKeyFileName in the service's
// support folder replaces it when it is a regular file of root or the service's user that group
// and others cannot write (otherwise it is ignored with a log line); a process may set its own.
// Any RSA size is accepted. The private half of the built-in key is kept out of the tree; see
// foundation/tools/README.md for signing documents and for moving to a new pair.
extern const char* const kBuiltInVerifyKeyPem;  // RSA 2048, SubjectPublicKeyInfo
extern const char* const kVerifyKeyFileName;    // "verify_key.pem"

class SignedJsonVerifyKey {
  public:
    // The key in force, as a DER SubjectPublicKeyInfo.
    static std::string currentDer();
    // Installs a PEM public key for this process (tests); an empty text drops it.
    static void set(const std::string& pem);
};

// True only when the base64 signature (line breaks allowed) is a valid RSA PKCS#1 v1.5 SHA-256
// signature, by the key in force, over the element's text as json::Writer writes it with its
// control bytes raw (json::ControlBytes::kRaw).
bool VerifySignedJsonElement(const json::UnknownElement& element, const std::string& signature);
bool VerifySignedJson(const json::Object& object, const std::string& signature);

// Signs the document's member as the checks above expect: the base64 signature, on one line, by
// the RSA private key of the PEM text, goes into "signature" (replaced where it stands, else
// appended). False, with the reason, when the member is missing or the key cannot sign.
bool SignJsonMember(json::Object& document, const std::string& member,
                    const std::string& privateKeyPem, std::string& error);

}  // namespace Plenora
