#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ZT {

// Secret text (database keys, key material) kept XOR-masked with a random pad, so its plain bytes
// lie in memory only while a caller holds the one revealed copy. Every buffer is wiped before it
// is freed. No lock: one thread at a time uses an instance.
class MaskedString {
  public:
    // Smallest buffer (capacity + terminating byte) that a non-empty string grows to.
    static constexpr size_t kMinBufferSize = 5;

    MaskedString();
    // A length of 0 takes the whole NUL-terminated text; otherwise the length is cut to the
    // text's NUL-terminated length unless exactLength is set.
    explicit MaskedString(const char* text, size_t length = 0, bool exactLength = false);
    // The same, then the source's bytes are zeroed (the caller still frees the buffer).
    MaskedString(char* text, size_t length, bool wipeSource, bool exactLength);
    MaskedString(const MaskedString& other);
    MaskedString& operator=(const MaskedString& other);
    ~MaskedString();

    void assign(const char* text, size_t length = 0, bool exactLength = false);
    void assign(char* text, size_t length, bool wipeSource, bool exactLength);
    void append(const char* text, size_t length);
    void append(const MaskedString& other);

    // Compare without revealing either side: lengths, then every unmasked byte in constant time.
    bool equals(const MaskedString& other) const;
    bool equals(const char* text) const;

    // A new plain, NUL-terminated copy, or null while an earlier copy is still out. The copy
    // lives until wipePlain (or destruction).
    const char* c_str();
    // The same; the caller may change the copy in place, and wipePlain stores it back.
    char* c_strForUpdate();
    // Writes an updatable copy back, then zeroes and frees the copy.
    void wipePlain();

    size_t size() const;
    bool empty() const { return size() == 0; }
    // CRC-32 of the plain text; 0 for the empty text.
    uint32_t checksum() const { return _checksum; }
    // Size of the masked buffers (capacity + 1).
    size_t bufferSize() const { return capacity() + 1; }

  private:
    size_t capacity() const;
    uint8_t plainAt(size_t i) const { return _masked[i] ^ _pad[i]; }
    // Appends `length` plain bytes read through byteAt(i), masking and checksumming as it goes.
    template <typename ByteAt>
    void appendBytes(size_t length, ByteAt byteAt);
    void setLength(size_t length);
    void grow(size_t minCapacity);
    void clear();
    void storeText(const uint8_t* text, size_t length);
    void release();

    // The revealed copy and its size, null when none is out.
    char* _revealed = nullptr;
    size_t _revealedSize = 0;
    std::unique_ptr<uint8_t[]> _masked;
    std::unique_ptr<uint8_t[]> _pad;
    // Length and capacity, each XOR-ed with the first pad byte taken as a signed char.
    int32_t _maskedLength = 0;
    int32_t _maskedCapacity = 0;
    uint32_t _checksum = 0;
    bool _writeBack = false;
};

}  // namespace ZT
