#include "messaging/AESEncryption_v1_0.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

#include "messaging/TesselAuthSession.h"

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kIvBytes = 16;
constexpr size_t kBlockBytes = 16;

// Fetched once: fetching the algorithm for every message costs more than encrypting a short one.
// Kept for the life of the process.
const EVP_CIPHER* aes256Cbc() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    return cipher;
}

// One cipher context per thread and direction, kept between messages: a new context and its key
// schedule for every message cost more than the message itself. A message under the key of the
// one before sets only its IV; any failure drops the key, so the next message starts afresh.
class CachedContext {
  public:
    ~CachedContext() {
        EVP_CIPHER_CTX_free(_context);
        OPENSSL_cleanse(_key, sizeof(_key));
    }

    // The context ready for a message under `key` and `iv`; null when it cannot be made.
    EVP_CIPHER_CTX* prepare(bool encrypt, const uint8_t* key, const uint8_t* iv) {
        if (_context == nullptr) {
            _context = EVP_CIPHER_CTX_new();
            if (_context == nullptr) {
                return nullptr;
            }
        }
        if (_keyed && CRYPTO_memcmp(_key, key, kKeyBytes) == 0) {
            if (EVP_CipherInit_ex(_context, nullptr, nullptr, nullptr, iv, -1) == 1) {
                return _context;
            }
            forget();
        }
        const EVP_CIPHER* cipher = aes256Cbc();
        if (cipher == nullptr ||
            EVP_CipherInit_ex(_context, cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
            EVP_CIPHER_CTX_set_padding(_context, 1) != 1) {
            forget();
            return nullptr;
        }
        std::memcpy(_key, key, kKeyBytes);
        _keyed = true;
        return _context;
    }

    void forget() {
        _keyed = false;
        OPENSSL_cleanse(_key, sizeof(_key));
    }

  private:
    EVP_CIPHER_CTX* _context = nullptr;
    uint8_t _key[kKeyBytes] = {};
    bool _keyed = false;
};

bool validInput(int mode, const kx_crypt_input_s& input) {
    return (mode == 0 || mode == 1) && input.key != nullptr && input.keyLength == kKeyBytes &&
           input.iv != nullptr && input.ivLength == kIvBytes &&
           (input.data != nullptr || input.dataLength == 0) &&
           input.dataLength <= static_cast<size_t>(INT_MAX) - kBlockBytes;
}

// One AES-256-CBC pass over the input into `out` (at least dataLength + one block); the number
// of bytes written, or -1.
long cryptInto(int mode, const kx_crypt_input_s& input, uint8_t* out) {
    thread_local CachedContext contexts[2];
    CachedContext& cached = contexts[mode];
    EVP_CIPHER_CTX* context = cached.prepare(mode == 0, input.key, input.iv);
    if (context == nullptr) {
        return -1;
    }
    int written = 0;
    int finalWritten = 0;
    static const uint8_t kNothing = 0;
    if (EVP_CipherUpdate(context, out, &written, input.data != nullptr ? input.data : &kNothing,
                         static_cast<int>(input.dataLength)) != 1 ||
        EVP_CipherFinal_ex(context, out + written, &finalWritten) != 1) {
        cached.forget();
        return -1;
    }
    return static_cast<long>(written) + finalWritten;
}

bool run(int mode, const TesselAuthSession& session, const std::string& input,
         std::string& output) {
    const std::string& key = session.getKey();
    const std::string& iv = session.getIV();
    kx_crypt_input_s crypt{reinterpret_cast<const uint8_t*>(input.data()), input.size(),
                           reinterpret_cast<const uint8_t*>(key.data()),   key.size(),
                           reinterpret_cast<const uint8_t*>(iv.data()),    iv.size()};
    if (!validInput(mode, crypt)) {
        return false;
    }
    std::string result(input.size() + kBlockBytes, '\0');
    const long length = cryptInto(mode, crypt, reinterpret_cast<uint8_t*>(&result[0]));
    if (length < 0) {
        return false;
    }
    result.resize(static_cast<size_t>(length));
    output.swap(result);
    return true;
}

}  // namespace

int _kx_enc_dec_mac(int mode, const kx_crypt_input_s& input, uint8_t** out, size_t* outLength) {
    if (out == nullptr || outLength == nullptr || !validInput(mode, input)) {
        return -1;
    }
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[input.dataLength + kBlockBytes]);
    const long length = cryptInto(mode, input, buffer.get());
    if (length < 0) {
        return -1;
    }
    *outLength = static_cast<size_t>(length);
    *out = buffer.release();
    return 0;
}

bool AESEncryption_v1_0::encrypt(const TesselAuthSession& session, const std::string& input,
                                 std::string& output) {
    return run(0, session, input, output);
}

bool AESEncryption_v1_0::decrypt(const TesselAuthSession& session, const std::string& input,
                                 std::string& output) {
    return run(1, session, input, output);
}
