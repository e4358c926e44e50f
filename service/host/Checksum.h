#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/RefPtr.h"

namespace ZT {

// Type codes shared by algorithms, running states and values.
enum eChecksumType : uint8_t {
    kChecksumNone = 0,
    kChecksumCRC32 = 1,
    kChecksumMD5 = 2,
    kChecksumXXHash = 3,
};

// The CRC-32 of ISO 3309 / ITU-T V.42 (zlib's), continued from `previousCrc` (0 to start):
// feeding data in pieces gives the same value as one call over all of it.
uint32_t ComputeCRC32(const void* buffer, size_t length, uint32_t previousCrc);

// A finished checksum; immutable and shared.
class ChecksumValueBase {
  public:
    virtual ~ChecksumValueBase() = default;
    // True only for a value of the same type and the same digest.
    virtual bool isEqual(const ChecksumValueBase& other) const = 0;
    // Lower-case hexadecimal without prefix (MD5 always 32 digits, the others unpadded).
    virtual std::string toString() const = 0;
    virtual uint8_t getType() const = 0;
    virtual std::string getName() const = 0;
};

// The result of a cancelled calculation: "CHK_OFF", text "0", equal only to its kind.
class NoChecksumValue : public ChecksumValueBase {
  public:
    bool isEqual(const ChecksumValueBase& other) const override;
    std::string toString() const override { return "0"; }
    uint8_t getType() const override { return kChecksumNone; }
    std::string getName() const override { return "CHK_OFF"; }
};

class CRC32ChecksumValue : public ChecksumValueBase {
  public:
    explicit CRC32ChecksumValue(uint32_t crc) : _crc(crc) {}
    bool isEqual(const ChecksumValueBase& other) const override;
    std::string toString() const override;
    uint8_t getType() const override { return kChecksumCRC32; }
    std::string getName() const override { return "CRC32"; }
    uint32_t value() const { return _crc; }

  private:
    uint32_t _crc;
};

class MD5ChecksumValue : public ChecksumValueBase {
  public:
    static constexpr size_t kDigestBytes = 16;
    explicit MD5ChecksumValue(const unsigned char digest[kDigestBytes]);
    bool isEqual(const ChecksumValueBase& other) const override;
    std::string toString() const override;
    uint8_t getType() const override { return kChecksumMD5; }
    std::string getName() const override { return "MD5"; }

  private:
    unsigned char _digest[kDigestBytes];
};

class XXHashChecksumValue : public ChecksumValueBase {
  public:
    explicit XXHashChecksumValue(uint64_t digest) : _digest(digest) {}
    bool isEqual(const ChecksumValueBase& other) const override;
    std::string toString() const override;
    uint8_t getType() const override { return kChecksumXXHash; }
    std::string getName() const override { return "xxHash"; }
    uint64_t value() const { return _digest; }

  private:
    uint64_t _digest;
};

// The running state of one algorithm, for data that arrives in pieces.
class ChecksumPrivateData {
  public:
    explicit ChecksumPrivateData(uint8_t type) : _type(type) {}
    virtual ~ChecksumPrivateData() = default;
    ChecksumPrivateData(const ChecksumPrivateData&) = delete;
    ChecksumPrivateData& operator=(const ChecksumPrivateData&) = delete;

    virtual void reset() = 0;
    virtual RefPtr<ChecksumValueBase> finalize() = 0;
    uint8_t getType() const { return _type; }

  private:
    uint8_t _type;
};

class ChecksumCRC32PrivateData : public ChecksumPrivateData {
  public:
    ChecksumCRC32PrivateData() : ChecksumPrivateData(kChecksumCRC32) {}
    void reset() override { crc = 0; }
    RefPtr<ChecksumValueBase> finalize() override;

    uint32_t crc = 0;
};

class ChecksumMD5Private : public ChecksumPrivateData {
  public:
    ChecksumMD5Private();
    ~ChecksumMD5Private() override;
    void reset() override;
    RefPtr<ChecksumValueBase> finalize() override;
    void update(const void* data, size_t length);

  private:
    struct Context;
    std::unique_ptr<Context> _context;
};

class ChecksumXXHashPrivate : public ChecksumPrivateData {
  public:
    ChecksumXXHashPrivate();
    ~ChecksumXXHashPrivate() override;
    void reset() override;
    RefPtr<ChecksumValueBase> finalize() override;
    void update(const void* data, size_t length);

  private:
    struct State;
    State* _state;
};

// One checksum algorithm over whole files, read in large chunks, with a progress function that
// may cancel. An object serves one calculation at a time; values may be shared afterwards.
class ChecksumAlgorithm {
  public:
    // Called after every chunk with the bytes read so far, the file's size (0 when no progress
    // function was given), the caller's tag and user data; false cancels.
    using ProgressFunction = bool (*)(int64_t bytesRead, int64_t totalBytes, int32_t tag,
                                      void* userData);

    // Files are read this many bytes at a time into one buffer per calculation.
    static constexpr size_t kReadChunkBytes = 4 * 1024 * 1024;

    // The algorithm of a type code (1 CRC-32, 2 MD5, 3 xxHash); null for any other code.
    static std::unique_ptr<ChecksumAlgorithm> create(int type);

    virtual ~ChecksumAlgorithm() = default;

    // The file's checksum, or a NoChecksumValue when the progress function cancelled while
    // bytes remained (a cancel after the last chunk keeps the finished value). Throws
    // std::runtime_error naming the file when it cannot be opened or a read fails, and
    // std::bad_alloc when the read buffer cannot be had.
    RefPtr<ChecksumValueBase> calculateForFile(const std::string& path, int32_t tag,
                                               ProgressFunction progress, void* userData);

    virtual std::string getName() const = 0;
    virtual uint8_t getType() const = 0;
    // The first value's isEqual applied to the second; false when either is missing.
    bool checksumsMatch(const RefPtr<ChecksumValueBase>& first,
                        const RefPtr<ChecksumValueBase>& second) const;
    // A new running state of this algorithm's type.
    virtual std::unique_ptr<ChecksumPrivateData> createPrivateData() const = 0;
    // Folds the bytes into a state made by createPrivateData.
    virtual void process(ChecksumPrivateData& state, const void* data, size_t length) const = 0;
};

class ChecksumCRC32 : public ChecksumAlgorithm {
  public:
    std::string getName() const override { return "CRC32"; }
    uint8_t getType() const override { return kChecksumCRC32; }
    std::unique_ptr<ChecksumPrivateData> createPrivateData() const override;
    void process(ChecksumPrivateData& state, const void* data, size_t length) const override;
};

class ChecksumMD5 : public ChecksumAlgorithm {
  public:
    std::string getName() const override { return "MD5"; }
    uint8_t getType() const override { return kChecksumMD5; }
    std::unique_ptr<ChecksumPrivateData> createPrivateData() const override;
    void process(ChecksumPrivateData& state, const void* data, size_t length) const override;
};

class ChecksumXXHash : public ChecksumAlgorithm {
  public:
    std::string getName() const override { return "xxHash"; }
    uint8_t getType() const override { return kChecksumXXHash; }
    std::unique_ptr<ChecksumPrivateData> createPrivateData() const override;
    void process(ChecksumPrivateData& state, const void* data, size_t length) const override;
};

}  // namespace ZT
