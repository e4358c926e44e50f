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
