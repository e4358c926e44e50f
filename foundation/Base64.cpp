#include "foundation/Base64.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <b64/cdecode.h>
#include <b64/cencode.h>
}

namespace ZT {

namespace {
// Input is fed to the codec in chunks of this size, so buffers stay bounded for large inputs.
constexpr size_t kChunkSize = 0x100000;
// Worst case of one encoded chunk: 4/3 of the input, a line feed per 72 characters, the end.
constexpr size_t kEncodedChunkCapacity = kChunkSize * 2 + 16;
}  // namespace

std::string Base64::encode(const void* bytes, size_t length) {
    base64_encodestate state;
    base64_init_encodestate(&state);
    std::vector<char> out(kEncodedChunkCapacity);
    std::string result;
    result.reserve(length / 3 * 4 + length / 54 + 8);
    const char* in = static_cast<const char*>(bytes);
    for (size_t offset = 0; offset < length; offset += kChunkSize) {
        const size_t n = std::min(kChunkSize, length - offset);
        const int written =
            base64_encode_block(in + offset, static_cast<int>(n), out.data(), &state);
        result.append(out.data(), static_cast<size_t>(written));
    }
    const int tail = base64_encode_blockend(out.data(), &state);
    result.append(out.data(), static_cast<size_t>(tail));
    return result;
}

std::string Base64::decode(const std::string& text) {
    base64_decodestate state;
    base64_init_decodestate(&state);
    std::vector<char> out(kChunkSize);
    std::string result;
    result.reserve(text.size() / 4 * 3 + 3);
    for (size_t offset = 0; offset < text.size(); offset += kChunkSize) {
        const size_t n = std::min(kChunkSize, text.size() - offset);
        const int written =
            base64_decode_block(text.data() + offset, static_cast<int>(n), out.data(), &state);
        result.append(out.data(), static_cast<size_t>(written));
    }
    return result;
}

}  // namespace ZT
