/*
 * Hands out one fixed encryption session, signed with an RSA key made for the test, through a
 * FakeService. install first sets up the process-wide cipher lookup, then adds a node whose
 * handler replies with the session message and its signature. Requests that name the fixed
 * connection id are then matched to a FixedSessionCipher, which works with that same session.
 * Session key and IV are shared by the whole process, while each FakeSignedSession makes its own
 * signing key.
 */
#include "testing/FakeSignedSession.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <mutex>
#include <stdexcept>

#include "foundation/Base64.h"
#include "foundation/json/picojson.h"
#include "messaging/AESEncryption_v1_0.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequestContentEncryption.h"
#include "messaging/ServicePaths.h"
#include "messaging/TesselAuthSession.h"
#include "testing/FakeService.h"

namespace ZT {
namespace test {

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Holds no state of its own: both directions read the shared session, so any number of instances
// can stand for the same connection.
class FixedSessionCipher : public ServerRequestContentEncryption {
  public:
    bool encrypt(const std::string& plain, std::string& cipher) override {
        return AESEncryption_v1_0::encrypt(FakeSignedSession::session(), plain, cipher);
    }
    bool decrypt(const std::string& cipher, std::string& plain) override {
        return AESEncryption_v1_0::decrypt(FakeSignedSession::session(), cipher, plain);
    }
};

bool lookupFixedSession(uint64_t id, RefPtr<ServerRequestContentEncryption>& cipher) {
    // Any other id is reported as unknown and leaves cipher untouched.
    if (id != FakeSignedSession::kConnectionId) {
        return false;
    }
    cipher = RefPtr<ServerRequestContentEncryption>(new FixedSessionCipher());
    return true;
}

}  // namespace

SessionSigningKey::SessionSigningKey(int bits) {
    _key = EVP_RSA_gen(static_cast<unsigned int>(bits));
    // Throwing here skips the destructor, which is fine as there is no key to free.
    if (_key == nullptr) {
        throw std::runtime_error("test signing key could not be made");
    }
}

SessionSigningKey::~SessionSigningKey() {
    EVP_PKEY_free(_key);
}

std::string SessionSigningKey::publicKeyBase64() const {
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_PUBKEY allocates the buffer itself, so it must be released with
    // OPENSSL_free once encoded. A length of zero or less means failure and gives an empty string.
    const int length = i2d_PUBKEY(_key, &der);
    if (length <= 0) {
        return std::string();
    }
    const std::string text = Base64::encode(der, static_cast<size_t>(length));
    OPENSSL_free(der);
    return text;
}

std::string SessionSigningKey::publicKeyPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    std::string pem;
    if (bio != nullptr && PEM_write_bio_PUBKEY(bio, _key) == 1) {
        char* data = nullptr;
        // data points into the BIO's own memory, so the text has to be copied before BIO_free.
        const long length = BIO_get_mem_data(bio, &data);
        pem.assign(data, static_cast<size_t>(length));
    }
    BIO_free(bio);
    return pem;
}

std::string SessionSigningKey::privateKeyPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    std::string pem;
    // The traditional writer gives the PKCS#1 "RSA PRIVATE KEY" form.
    if (bio != nullptr && PEM_write_bio_PrivateKey_traditional(bio, _key, nullptr, nullptr, 0,
                                                               nullptr, nullptr) == 1) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        pem.assign(data, static_cast<size_t>(length));
    }
    BIO_free(bio);
    return pem;
}

std::string SessionSigningKey::privateKeyDer() const {
    unsigned char* der = nullptr;
    // For an RSA key this is the PKCS#1 structure, the same content that privateKeyPem wraps in
    // PEM.
    const int length = i2d_PrivateKey(_key, &der);
    if (length <= 0) {
        return std::string();
    }
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

std::string SessionSigningKey::signBase64(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    size_t length = 0;
    // With a null output, EVP_DigestSign only reports the room a signature needs; the second call
    // below signs. A 2048-bit key gives 256 bytes, which become 344 Base64 characters. Any failure
    // gives an empty string.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, _key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, bytes, message.size()) != 1) {
        return std::string();
    }
    std::string signature(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(&signature[0]), &length, bytes,
                       message.size()) != 1) {
        return std::string();
    }
    // The second call stores the true length, which may be less than the room asked for.
    signature.resize(length);
    return Base64::encode(signature);
}

const TesselAuthSession& FakeSignedSession::session() {
    static const TesselAuthSession fixed = [] {
        TesselAuthSession s;
        // 32 and 16 bytes are the key and IV sizes of AES-256-CBC, which CipherWithBadPadding
        // relies on.
        s.set(kConnectionId, std::string(32, 'k'), std::string(16, 'v'));
        return s;
    }();
    return fixed;
}

std::string FakeSignedSession::message() {
    picojson::object record;
    // picojson keeps numbers as doubles, so the id stays exact only up to 2^53.
    record["connectionId"] = picojson::value(static_cast<double>(kConnectionId));
    record["tesselApiVersion"] = picojson::value("1.6");
    record["tesselHttp"] = picojson::value(0.0);
    record["tesselWs"] = picojson::value(0.0);
    record["tesselBuildStamp"] = picojson::value("test");
    record["tesselServerVersion"] = picojson::value("1.0");
    record["tesselAuth"] = picojson::value(Base64::encode(session().getKey()));
    record["tesselVec"] = picojson::value(Base64::encode(session().getIV()));
    return picojson::value(record).serialize();
}

FakeSignedSession::FakeSignedSession() : _key(std::make_shared<SessionSigningKey>()) {}

FakeSignedSession::~FakeSignedSession() = default;

void FakeSignedSession::installLookup() {
    // The lookup is process-wide and installed once; every fake service shares it.
    static std::once_flag installed;
    std::call_once(installed, [] {
        ServerRequestContentEncryption::installEncryptionQuery(&lookupFixedSession);
    });
}

void FakeSignedSession::install(FakeService& service, Alteration alter) const {
    installLookup();
    // The handler shares ownership of the key, so it can go on signing after this
    // FakeSignedSession is gone.
    const std::shared_ptr<SessionSigningKey> key = _key;
    auto issue = [key, alter](const RefPtr<ServerRequest>& request) -> int16_t {
        std::string text = message();
        // Signed before alter runs: a text that alter changes no longer matches its signature,
        // unless alter replaces that as well.
        std::string signature = key->signBase64(text);
        if (alter) {
            alter(text, signature);
        }
        picojson::object reply;
        reply["signature"] = picojson::value(signature);
        // The message travels as a string inside the reply, not as nested JSON, so the client can
        // check the signature over exactly the bytes that were signed.
        reply["msg"] = picojson::value(text);
        request->respond(picojson::value(reply).serialize());
        return 0;
    };
    service.addHandler(ServicePaths::Tessel::kV1Path,
                       RefPtr<ServerResourceHandlerBase>(new BasicServerHandlerPart(
                           ServicePaths::Tessel::kSession, {}, {}, issue)));
}

// Encrypts one block with the right key but without valid padding. The plain text ends in a zero
// byte, while PKCS#7 padding ends in a value from 1 to 16, so a decryption that checks padding
// must fail on its last step, not because of a wrong key.
std::string CipherWithBadPadding(const TesselAuthSession& session) {
    const unsigned char block[16] = {'{', '}', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    unsigned char cipher[32];
    int length = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>(session.getKey().data()),
                       reinterpret_cast<const unsigned char*>(session.getIV().data()));
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // With padding off, 16 bytes in give 16 bytes out at once, so no final call is needed. The
    // length check below catches an update that produced nothing.
    EVP_EncryptUpdate(ctx, cipher, &length, block, sizeof block);
    EVP_CIPHER_CTX_free(ctx);
    if (length != 16) {
        throw std::runtime_error("could not encrypt the test block");
    }
    return Base64::encode(cipher, 16);
}

}  // namespace test
}  // namespace ZT
