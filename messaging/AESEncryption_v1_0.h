#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TesselAuthSession;

// Input of one AES-256-CBC operation: data, 32-byte key, 16-byte IV.
struct kx_crypt_input_s {
    const uint8_t* data;
    size_t dataLength;
    const uint8_t* key;
    size_t keyLength;
    const uint8_t* iv;
    size_t ivLength;
};

// Mode 0 encrypts, 1 decrypts, with PKCS#7 padding. On success *out is a new buffer of
// *outLength bytes (free with delete[]) and the result is 0; otherwise -1.
int _kx_enc_dec_mac(int mode, const kx_crypt_input_s& input, uint8_t** out, size_t* outLength);

// Body encryption of requests sent with a signed session.
class AESEncryption_v1_0 {
  public:
    static bool encrypt(const TesselAuthSession& session, const std::string& input,
                        std::string& output);
    static bool decrypt(const TesselAuthSession& session, const std::string& input,
                        std::string& output);
};

// Standard base64 as the clients send it: one line, no line feeds.
std::string kx_encode64(const std::string& bytes);
// The same text appended to `out`.
void kx_append64(std::string& out, const std::string& bytes);
// Decodes standard base64, skipping line feeds; false for any other text.
bool kx_get_base64_decoded(const char* text, std::string& bytes);
// The decoded bytes, or an empty text when the input does not decode.
std::string kx_decode64(const std::string& text);
