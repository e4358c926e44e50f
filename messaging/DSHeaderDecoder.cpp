/*
 * Assembles a frame header from reads of any size and builds the header that begins a reply in the
 * same form. accept gathers the preamble through _acceptOrGetPreamble, which settles the version,
 * and the version then fixes the full header size. Both steps append to one buffer and share one
 * count of received bytes, so a header may be split at any byte. Once a header is complete, reset
 * has to come before the next one.
 */
#include "messaging/DSHeaderDecoder.h"

#include <algorithm>
#include <cstring>

namespace ZT {

const char kIpcPreamble[4] = {'A', 'A', 'A', 'A'};
const char kIpcLegacyPreamble[4] = {'S', 'X', 'N', 'C'};

namespace {
constexpr size_t kPreambleSize = 4;
constexpr size_t kLegacyLengthOffset = 8;
}  // namespace

kx_ipc_hdr_s MakeIpcHeader(uint8_t kind, uint64_t connectionId, uint64_t bodyLength) {
    kx_ipc_hdr_s header;
    std::memcpy(header.preamble, kIpcPreamble, kPreambleSize);
    header.kind = kind;
    header.reserved = 0;
    header.status = 0;
    header.connectionId = connectionId;
    header.bodyLength = bodyLength;
    return header;
}

DSHeaderDecoder::DSHeaderDecoder() : _headerVersion(kPreambleIncomplete), _received(0), _ready(false) {}

DSHeaderDecoder::~DSHeaderDecoder() = default;

uint32_t DSHeaderDecoder::_acceptOrGetPreamble(const uint8_t* bytes, size_t count,
                                               size_t& consumed) {
    if (_headerVersion != kPreambleIncomplete) {
        return _headerVersion;
    }
    // With 3 bytes held and 10 offered, take is 1, so nothing beyond the preamble is compared
    // below.
    const size_t take = std::min<size_t>(kPreambleSize - _received, count);
    std::memcpy(_buffer + _received, bytes, take);
    _received += take;
    consumed += take;
    if (_received < kPreambleSize) {
        return _headerVersion;
    }
    if (std::memcmp(_buffer, kIpcPreamble, kPreambleSize) == 0) {
        _headerVersion = kCurrent;
    } else if (std::memcmp(_buffer, kIpcLegacyPreamble, kPreambleSize) == 0) {
        _headerVersion = kLegacy;
    } else {
        _headerVersion = kUnrecognised;
    }
    return _headerVersion;
}

void DSHeaderDecoder::accept(const uint8_t* bytes, size_t count, size_t& consumed) {
    consumed = 0;
    if (bytes == nullptr || count == 0 || _ready) {
        return;
    }
    const uint32_t version = _acceptOrGetPreamble(bytes, count, consumed);
    // The order of the enum matters: incomplete (0) and unrecognised (1) both stop here. After an
    // unrecognised preamble later calls consume nothing until reset.
    if (version < kLegacy) {
        return;
    }
    const size_t headerSize = version == kLegacy ? kIpcLegacyHeaderSize : kIpcHeaderSize;
    // A first read of 30 bytes in the current form gives 4 to the preamble and min(24 - 4, 30 - 4)
    // = 20 here; consumed is 24 and 6 body bytes remain.
    const size_t take = std::min<size_t>(headerSize - _received, count - consumed);
    std::memcpy(_buffer + _received, bytes + consumed, take);
    consumed += take;
    _received += take;
    if (_received == headerSize) {
        _ready = true;
    }
}

void DSHeaderDecoder::reset() {
    _headerVersion = kPreambleIncomplete;
    // The buffer needs no clearing, as new bytes overwrite the old before the count covers them.
    _received = 0;
    _ready = false;
}

bool DSHeaderDecoder::getHeader(kx_ipc_hdr_s& header) const {
    if (!_ready) {
        return false;
    }
    if (_headerVersion == kCurrent) {
        std::memcpy(&header, _buffer, kIpcHeaderSize);
        return true;
    }
    // The legacy length sits at offset 8, where the current struct has the connection id, so the
    // fields are copied one by one.
    std::memcpy(header.preamble, _buffer, kPreambleSize);
    header.kind = _buffer[4];
    header.reserved = _buffer[5];
    std::memcpy(&header.status, _buffer + 6, sizeof(header.status));
    header.connectionId = 0;
    std::memcpy(&header.bodyLength, _buffer + kLegacyLengthOffset, sizeof(header.bodyLength));
    return true;
}

bool DSHeaderDecoder::ready() const {
    return _ready;
}

uint32_t DSHeaderDecoder::getHeaderVersion() const {
    return _headerVersion;
}

std::string DSHeaderDecoder::CreateReplyBuffer(const kx_ipc_hdr_s& header) {
    // The preamble that getHeader copied picks the form. Status and length go out as they stand in
    // the header, so the caller sets the reply's values first.
    if (std::memcmp(header.preamble, kIpcPreamble, kPreambleSize) == 0) {
        return std::string(reinterpret_cast<const char*>(&header), kIpcHeaderSize);
    }
    if (std::memcmp(header.preamble, kIpcLegacyPreamble, kPreambleSize) == 0) {
        std::string reply(kIpcLegacyHeaderSize, '\0');
        std::memcpy(&reply[0], kIpcLegacyPreamble, kPreambleSize);
        reply[4] = static_cast<char>(header.kind);
        reply[5] = 0;
        std::memcpy(&reply[6], &header.status, sizeof(header.status));
        std::memcpy(&reply[kLegacyLengthOffset], &header.bodyLength, sizeof(header.bodyLength));
        return reply;
    }
    return std::string();
}

}  // namespace ZT
