#include "foundation/Base64.h"

#include <algorithm>

extern "C" {
#include <b64/cdecode.h>
#include <b64/cencode.h>
}

namespace ZT {

namespace {
// Input is fed to the codec in chunks of at most this size: its lengths are ints.
constexpr size_t kChunkSize = 0x100000;
// The codec puts a line feed after every 18 groups of three bytes (72 characters).
constexpr size_t kBytesPerLine = 54;
}  // namespace

// Both directions write straight into the result, sized once from the input: short texts, such
// as the bodies of encrypted requests, cost no more than their own length.
std::string Base64::encode(const void* bytes, size_t length) {
    base64_encodestate state;
    base64_init_encodestate(&state);
    // Four characters per started group, a line feed per full line, and the final line feed.
    std::string result((length + 2) / 3 * 4 + length / kBytesPerLine + 1, '\0');
    const char* in = static_cast<const char*>(bytes);
    size_t written = 0;
    for (size_t offset = 0; offset < length; offset += kChunkSize) {
        const size_t n = std::min(kChunkSize, length - offset);
        written += static_cast<size_t>(
            base64_encode_block(in + offset, static_cast<int>(n), &result[written], &state));
    }
    written += static_cast<size_t>(base64_encode_blockend(&result[written], &state));
    result.resize(written);
    return result;
}

std::string Base64::decode(const std::string& text) {
    base64_decodestate state;
    base64_init_decodestate(&state);
    // Every four characters of the alphabet give three bytes; anything else gives none.
    std::string result(text.size() / 4 * 3 + 3, '\0');
    size_t written = 0;
    for (size_t offset = 0; offset < text.size(); offset += kChunkSize) {
        const size_t n = std::min(kChunkSize, text.size() - offset);
        written += static_cast<size_t>(base64_decode_block(text.data() + offset,
                                                           static_cast<int>(n), &result[written],
                                                           &state));
    }
    result.resize(written);
    return result;
}

}  // namespace ZT
