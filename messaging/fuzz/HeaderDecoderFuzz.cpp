// Arbitrary bytes in arbitrary splits: the decoder never reads or writes beyond its header, and
// the header it assembles equals the first bytes of the stream, however they were split.
#include "messaging/DSHeaderDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first byte picks the split pattern; the rest is the stream.
    const uint8_t pattern = data[0];
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    ZT::DSHeaderDecoder decoder;
    size_t at = 0;
    size_t headerBytes = 0;
    for (unsigned round = 0; at < length; ++round) {
        const size_t piece =
            std::min<size_t>(1 + ((pattern >> (round % 8)) & 0x7) * (round + 1), length - at);
        size_t consumed = 0;
        decoder.accept(stream + at, piece, consumed);
        if (consumed > piece) {
            __builtin_trap();
        }
        headerBytes += consumed;
        at += piece;
    }
    kx_ipc_hdr_s header;
    if (decoder.getHeader(header)) {
        const bool current = decoder.getHeaderVersion() == ZT::DSHeaderDecoder::kCurrent;
        const size_t expected = current ? ZT::kIpcHeaderSize : ZT::kIpcLegacyHeaderSize;
        if (headerBytes != expected || std::memcmp(header.preamble, stream, 4) != 0) {
            __builtin_trap();
        }
        if (current && std::memcmp(&header, stream, ZT::kIpcHeaderSize) != 0) {
            __builtin_trap();
        }
        ZT::DSHeaderDecoder::CreateReplyBuffer(header);
    } else if (decoder.getHeaderVersion() == ZT::DSHeaderDecoder::kUnrecognised &&
               headerBytes != 4) {
        __builtin_trap();
    }
    return 0;
}
