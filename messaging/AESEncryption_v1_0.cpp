#include "messaging/AESEncryption_v1_0.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

#include "messaging/TesselAuthSession.h"

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kIvBytes = 16;
constexpr size_t kBlockBytes = 16;

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Fetched once: fetching the algorithm for every message costs more than encrypting a short one.
// Kept for the life of the process.
const EVP_CIPHER* aes256Cbc() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    return cipher;
}

bool run(int mode, const TesselAuthSession& session, const std::string& input,
         std::string& output) {
    const std::string& key = session.getKey();
    const std::string& iv = session.getIV();
    kx_crypt_input_s crypt{reinterpret_cast<const uint8_t*>(input.data()), input.size(),
                           reinterpret_cast<const uint8_t*>(key.data()),   key.size(),
                           reinterpret_cast<const uint8_t*>(iv.data()),    iv.size()};
    uint8_t* buffer = nullptr;
    size_t length = 0;
    if (_kx_enc_dec_mac(mode, crypt, &buffer, &length) != 0) {
        return false;
    }
    output.assign(reinterpret_cast<const char*>(buffer), length);
    delete[] buffer;
    return true;
}

}  // namespace

int _kx_enc_dec_mac(int mode, const kx_crypt_input_s& input, uint8_t** out, size_t* outLength) {
    if (out == nullptr || outLength == nullptr || (mode != 0 && mode != 1) ||
        input.key == nullptr || input.keyLength != kKeyBytes || input.iv == nullptr ||
        input.ivLength != kIvBytes || (input.data == nullptr && input.dataLength != 0) ||
        input.dataLength > static_cast<size_t>(INT_MAX) - kBlockBytes) {
        return -1;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    const EVP_CIPHER* cipher = aes256Cbc();
    if (!context || cipher == nullptr ||
        EVP_CipherInit_ex(context.get(), cipher, nullptr, input.key, input.iv,
                          mode == 0 ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 1) != 1) {
        return -1;
    }
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[input.dataLength + kBlockBytes]);
    int written = 0;
    int finalWritten = 0;
    static const uint8_t kNothing = 0;
    if (EVP_CipherUpdate(context.get(), buffer.get(), &written,
                         input.data != nullptr ? input.data : &kNothing,
                         static_cast<int>(input.dataLength)) != 1 ||
        EVP_CipherFinal_ex(context.get(), buffer.get() + written, &finalWritten) != 1) {
        return -1;
    }
    *outLength = static_cast<size_t>(written + finalWritten);
    *out = new uint8_t[*outLength == 0 ? 1 : *outLength];
    std::memcpy(*out, buffer.get(), *outLength);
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

std::string kx_encode64(const std::string& bytes) {
    if (bytes.empty()) {
        return std::string();
    }
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(length < 0 ? 0 : static_cast<size_t>(length));
    return text;
}

bool kx_get_base64_decoded(const char* text, std::string& bytes) {
    if (text == nullptr) {
        return false;
    }
    std::string compact;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '\n' && *p != '\r') {
            compact += *p;
        }
    }
    bytes.clear();
    if (compact.empty()) {
        return true;
    }
    if (compact.size() % 4 != 0 || compact.size() > static_cast<size_t>(INT_MAX)) {
        return false;
    }
    std::string out(compact.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                       reinterpret_cast<const unsigned char*>(compact.data()),
                                       static_cast<int>(compact.size()));
    if (length < 0) {
        return false;
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t padding = 0;
    if (compact.back() == '=') {
        padding = compact[compact.size() - 2] == '=' ? 2 : 1;
    }
    out.resize(static_cast<size_t>(length) - padding);
    bytes.swap(out);
    return true;
}

std::string kx_decode64(const std::string& text) {
    std::string bytes;
    if (!kx_get_base64_decoded(text.c_str(), bytes)) {
        return std::string();
    }
    return bytes;
}
