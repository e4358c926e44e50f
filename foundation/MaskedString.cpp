/*
 * Keeps text as two buffers of equal size, where plain byte i is _masked[i] ^ _pad[i]. Text comes
 * in through storeText, appendBytes or the copy assignment, which mask it byte by byte, call grow
 * first when the buffers are too small, and then set length and checksum. Length and capacity are
 * keyed with _pad[0], so they must be read before the pad changes and encoded again afterwards. A
 * plain copy goes out through c_str or c_strForUpdate, and wipePlain must end it before the next
 * one can be made.
 */
#include "foundation/MaskedString.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace ZT {

namespace {

// An empty string keeps two small buffers of zeros: length and capacity 0.
constexpr size_t kEmptyBufferSize = 4;

// Works out the CRC step for each byte value at compile time. Entry 128 shifts right seven times
// down to 1, and the eighth round, finding the low bit set, leaves 0xEDB88320.
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

// One byte into a running CRC-32 state (the state is the complement of the published value).
inline uint32_t crcStep(uint32_t state, uint8_t byte) {
    return kCrcTable[(state ^ byte) & 0xFF] ^ (state >> 8);
}

// For the seven bytes "abc\0def" a length of 7 gives 3, or 7 with exactLength. A length of 0 runs
// strlen even with exactLength, so the text must then be NUL-terminated.
size_t effectiveLength(const char* text, size_t length, bool exactLength) {
    if (!text) {
        return 0;
    }
    if (length == 0) {
        return std::strlen(text);
    }
    return exactLength ? length : strnlen(text, length);
}

std::unique_ptr<uint8_t[]> zeroBuffer(size_t size) {
    return std::unique_ptr<uint8_t[]>(new uint8_t[size]());
}

void wipeAndFree(std::unique_ptr<uint8_t[]>& buffer, size_t size) {
    if (buffer) {
        // A plain memset right before the free could be dropped by the compiler as a dead store;
        // OPENSSL_cleanse is not.
        OPENSSL_cleanse(buffer.get(), size);
        buffer.reset();
    }
}

}  // namespace

MaskedString::MaskedString()
    : _masked(zeroBuffer(kEmptyBufferSize)), _pad(zeroBuffer(kEmptyBufferSize)) {}

MaskedString::MaskedString(const char* text, size_t length, bool exactLength) : MaskedString() {
    assign(text, length, exactLength);
}

MaskedString::MaskedString(char* text, size_t length, bool wipeSource, bool exactLength)
    : MaskedString() {
    assign(text, length, wipeSource, exactLength);
}

MaskedString::MaskedString(const MaskedString& other) : MaskedString() {
    *this = other;
}

MaskedString& MaskedString::operator=(const MaskedString& other) {
    // Without this check, clear() below would erase the source along with the target.
    if (&other == this) {
        return *this;
    }
    const size_t length = other.size();
    clear();
    if (capacity() < length) {
        grow(2 * length);
    }
    // Re-mask byte by byte with our own pad; no plain copy of the text is built.
    for (size_t i = 0; i < length; ++i) {
        _masked[i] = other.plainAt(i) ^ _pad[i];
    }
    _masked[length] = _pad[length];
    setLength(length);
    _checksum = other._checksum;
    return *this;
}

MaskedString::~MaskedString() {
    release();
}

void MaskedString::assign(const char* text, size_t length, bool exactLength) {
    const size_t n = effectiveLength(text, length, exactLength);
    storeText(reinterpret_cast<const uint8_t*>(text), n);
}

void MaskedString::assign(char* text, size_t length, bool wipeSource, bool exactLength) {
    const size_t n = effectiveLength(text, length, exactLength);
    storeText(reinterpret_cast<const uint8_t*>(text), n);
    if (wipeSource && n) {
        OPENSSL_cleanse(text, n);
    }
}

template <typename ByteAt>
void MaskedString::appendBytes(size_t length, ByteAt byteAt) {
    if (length == 0) {
        return;
    }
    const size_t start = size();
    const size_t end = start + length;
    if (capacity() < end) {
        // grow keeps the same plain bytes under a new pad, so a self-append can still read them
        // through plainAt; its reads stay below start and its writes begin there.
        grow(2 * end);
    }
    // The checksum is the complement of the running state, so this resumes the CRC where the old
    // text ended. For an empty text, 0 turns into the all-ones start value.
    uint32_t state = ~_checksum;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = byteAt(i);
        _masked[start + i] = byte ^ _pad[start + i];
        state = crcStep(state, byte);
    }
    _masked[end] = _pad[end];
    setLength(end);
    _checksum = ~state;
}

void MaskedString::append(const char* text, size_t length) {
    if (!text) {
        return;
    }
    appendBytes(length, [text](size_t i) { return static_cast<uint8_t>(text[i]); });
}

void MaskedString::append(const MaskedString& other) {
    // Read the other's length first: appending a string to itself doubles it.
    appendBytes(other.size(), [&other](size_t i) { return other.plainAt(i); });
}

bool MaskedString::equals(const MaskedString& other) const {
    const size_t length = size();
    // Differing checksums prove the texts differ; equal ones prove nothing.
    if (length != other.size() || _checksum != other._checksum) {
        return false;
    }
    uint8_t diff = 0;
    for (size_t i = 0; i < length; ++i) {
        diff |= plainAt(i) ^ other.plainAt(i);
    }
    return diff == 0;
}

bool MaskedString::equals(const char* text) const {
    const size_t length = size();
    if ((text ? std::strlen(text) : 0) != length) {
        return false;
    }
    uint8_t diff = 0;
    for (size_t i = 0; i < length; ++i) {
        diff |= plainAt(i) ^ static_cast<uint8_t>(text[i]);
    }
    return diff == 0;
}

const char* MaskedString::c_str() {
    if (_revealed) {
        return nullptr;
    }
    const size_t length = size();
    _revealedSize = length + 1;
    _revealed = new char[_revealedSize];
    for (size_t i = 0; i < length; ++i) {
        _revealed[i] = static_cast<char>(plainAt(i));
    }
    _revealed[length] = '\0';
    _writeBack = false;
    return _revealed;
}

char* MaskedString::c_strForUpdate() {
    if (!c_str()) {
        return nullptr;
    }
    _writeBack = true;
    return _revealed;
}

void MaskedString::wipePlain() {
    if (!_revealed) {
        return;
    }
    if (_writeBack) {
        // The strnlen bound keeps the read inside the copy: a caller may shorten the text but not
        // lengthen it. With "secret" revealed, a NUL written at index 3 stores "sec".
        storeText(reinterpret_cast<const uint8_t*>(_revealed),
                  strnlen(_revealed, _revealedSize - 1));
        _writeBack = false;
    }
    OPENSSL_cleanse(_revealed, _revealedSize);
    delete[] _revealed;
    _revealed = nullptr;
    _revealedSize = 0;
}

size_t MaskedString::size() const {
    // The pad byte is sign-extended, so the key can flip all 32 bits: with 0xF0 the key is -16, a
    // length of 5 is stored as -11, and the same XOR gives 5 back.
    const auto key = static_cast<int32_t>(static_cast<int8_t>(_pad[0]));
    return static_cast<size_t>(static_cast<uint32_t>(_maskedLength ^ key));
}

size_t MaskedString::capacity() const {
    const auto key = static_cast<int32_t>(static_cast<int8_t>(_pad[0]));
    return static_cast<size_t>(static_cast<uint32_t>(_maskedCapacity ^ key));
}

void MaskedString::setLength(size_t length) {
    const auto key = static_cast<int32_t>(static_cast<int8_t>(_pad[0]));
    _maskedLength = static_cast<int32_t>(length) ^ key;
}

void MaskedString::grow(size_t minCapacity) {
    const size_t length = size();
    const size_t oldSize = capacity() + 1;
    const size_t newSize = std::max({kMinBufferSize, minCapacity + 1, length + 1});
    // Sizes are kept in int32_t and RAND_bytes takes an int. As callers ask for twice the length
    // they need, growth fails from 2^30 bytes on. Both throws come before the old buffers are
    // touched.
    if (newSize > static_cast<size_t>(INT32_MAX)) {
        throw std::length_error("masked string too long");
    }

    auto pad = zeroBuffer(newSize);
    if (RAND_bytes(pad.get(), static_cast<int>(newSize)) != 1) {
        throw std::runtime_error("no random bytes for the masked string's pad");
    }
    auto masked = zeroBuffer(newSize);
    std::memcpy(masked.get(), pad.get(), newSize);  // all plain zeros
    for (size_t i = 0; i < length; ++i) {
        masked[i] = _masked[i] ^ _pad[i] ^ pad[i];
        _masked[i] = 0;
        _pad[i] = 0;
    }
    wipeAndFree(_masked, oldSize);
    wipeAndFree(_pad, oldSize);
    _masked = std::move(masked);
    _pad = std::move(pad);

    const auto key = static_cast<int32_t>(static_cast<int8_t>(_pad[0]));
    _maskedLength = static_cast<int32_t>(length) ^ key;
    _maskedCapacity = static_cast<int32_t>(newSize - 1) ^ key;
}

// A masked byte equal to its pad byte reads as plain zero. Buffers and capacity are kept, and
// _checksum is left for the caller to set.
void MaskedString::clear() {
    const size_t length = size();
    for (size_t i = 0; i < length; ++i) {
        _masked[i] = _pad[i];
    }
    setLength(0);
}

void MaskedString::storeText(const uint8_t* text, size_t length) {
    clear();
    if (capacity() < length) {
        grow(2 * length);
    }
    uint32_t state = ~0u;
    for (size_t i = 0; i < length; ++i) {
        _masked[i] = text[i] ^ _pad[i];
        state = crcStep(state, text[i]);
    }
    _masked[length] = _pad[length];
    setLength(length);
    _checksum = ~state;
}

void MaskedString::release() {
    // Dropping the flag first makes wipePlain discard a pending edit instead of storing it into
    // buffers about to be freed.
    _writeBack = false;
    wipePlain();
    const size_t bufferSize = _masked ? capacity() + 1 : 0;
    // An empty string reports a size of 1 but owns kEmptyBufferSize bytes; grown buffers are
    // larger than that, so the maximum fits both.
    wipeAndFree(_masked, std::max(bufferSize, kEmptyBufferSize));
    wipeAndFree(_pad, std::max(bufferSize, kEmptyBufferSize));
    _maskedLength = 0;
    _maskedCapacity = 0;
    _checksum = 0;
}

}  // namespace ZT
