#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TesselAuthSession;
struct evp_pkey_st;

namespace ZT {
namespace test {

class FakeService;

// An RSA key pair made at test time: the public half as clients import it (standard base64 of a
// DER SubjectPublicKeyInfo) and signatures as the service makes them (PKCS#1 v1.5 over SHA-256,
// standard base64). No private key lives in the repository.
class SessionSigningKey {
  public:
    // Throws std::runtime_error when the key cannot be made.
    explicit SessionSigningKey(int bits = 1024);
    ~SessionSigningKey();
    SessionSigningKey(const SessionSigningKey&) = delete;
    SessionSigningKey& operator=(const SessionSigningKey&) = delete;

    std::string publicKeyBase64() const;
    // PEM texts of the two halves: SubjectPublicKeyInfo, and the private key in PKCS#1 form.
    std::string publicKeyPem() const;
    std::string privateKeyPem() const;
    // The DER of the private key in PKCS#1 form.
    std::string privateKeyDer() const;
    // Empty when signing fails.
    std::string signBase64(const std::string& message) const;

  private:
    evp_pkey_st* _key = nullptr;
};

// The service's side of signed sessions for tests: a "session" node under "/tessel/v1" that hands
// out one fixed session signed with a test key, and the process-wide lookup through which the
// server decrypts requests sent with that session and encrypts their replies. Clients must trust
// `key().publicKeyBase64()` to accept the session.
class FakeSignedSession {
  public:
    static constexpr uint64_t kConnectionId = 7;

    // The session as the service keeps it: kConnectionId, a 32-byte key and a 16-byte IV.
    static const TesselAuthSession& session();
    // The JSON text of the session record that the service signs.
    static std::string message();

    FakeSignedSession();
    // Out of line: a test program that links the web engine must not define the shared
    // pointer's release itself, or the engine binds to that sanitizer-instrumented copy.
    ~FakeSignedSession();

    const SessionSigningKey& key() const { return *_key; }

    // Changes the signed reply before it is sent: the message text and its base64 signature.
    using Alteration = std::function<void(std::string& message, std::string& signature)>;

    // Installs, once per process, the lookup through which servers decrypt requests sent with
    // session() and encrypt their replies. A process that installs a lookup of its own cannot
    // use this one.
    static void installLookup();

    // Adds the session node to `service` and installs the lookup; call it before the service
    // starts.
    void install(FakeService& service, Alteration alter = nullptr) const;

  private:
    std::shared_ptr<SessionSigningKey> _key;
};

// The base64 body of one AES-256-CBC block, under the session's key and IV, whose last byte
// decrypts to 0: padding that never verifies.
std::string CipherWithBadPadding(const TesselAuthSession& session);

}  // namespace test
}  // namespace ZT
