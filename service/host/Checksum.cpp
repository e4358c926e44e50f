/*
 * Computes CRC-32, MD5 and xxHash checksums, over whole files or over data fed in pieces. An
 * algorithm object makes a running state, folds bytes into it through process(), and the state's
 * finalize() turns it into an immutable value. calculateForFile() drives that sequence over an
 * opened file, with a progress function that may stop it. States and values carry a type code,
 * which is checked before they are cast to their concrete class.
 */
#include "service/host/Checksum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "foundation/Hex.h"
#include "foundation/MD5.h"

namespace ZT {

namespace {

// Sixteen digits for 64 bits plus the terminator make 17. Leading zeros are not written:
// 0x0000ab12 gives "ab12", and zero gives "0".
std::string hexText(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

// The error number is an argument so that building the message cannot change it: string work may
// overwrite errno.
[[noreturn]] void throwFileError(const char* what, const std::string& path, int error) {
    throw std::runtime_error(std::string(what) + " '" + path + "': " + std::strerror(error));
}

// Closes the file on every way out of calculateForFile(), exceptions included. It cannot be
// copied, as two owners would close the same descriptor twice.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : _fd(fd) {}
    ~FileDescriptor() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return _fd; }

  private:
    int _fd;
};

// Reads up to `length` bytes, retrying interrupted and short reads; 0 only at the end of the file.
size_t readChunk(int fd, char* buffer, size_t length, const std::string& path) {
    size_t filled = 0;
    while (filled < length) {
        const ssize_t got = ::read(fd, buffer + filled, length - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwFileError("Could not read checksum of", path, errno);
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<size_t>(got);
    }
    return filled;
}

// Guards the static_casts in the process() methods: a state made by another algorithm would
// otherwise be accessed as the wrong class.
void checkStateType(const ChecksumPrivateData& state, uint8_t type) {
    if (state.getType() != type) {
        throw std::invalid_argument("checksum state of another algorithm");
    }
}

}  // namespace

// The previous result goes back in just as it came out, since zlib handles the inversion at both
// ends itself. crc32_z takes a full size_t length, so a large piece is not truncated to 32 bits. A
// null buffer gives 0, whatever the previous value.
uint32_t ComputeCRC32(const void* buffer, size_t length, uint32_t previousCrc) {
    // zlib's braided CRC-32 gives the same values at twice the speed of slicing by eight.
    return static_cast<uint32_t>(
        crc32_z(previousCrc, static_cast<const Bytef*>(buffer), static_cast<z_size_t>(length)));
}

// ---- Values ----

bool NoChecksumValue::isEqual(const ChecksumValueBase& other) const {
    // Two cancelled results are equal to each other, so a caller that must know the data was
    // really checked has to look at the type as well.
    return other.getType() == kChecksumNone;
}

bool CRC32ChecksumValue::isEqual(const ChecksumValueBase& other) const {
    // The type is compared first, because the cast is valid only for a value of this class.
    return other.getType() == kChecksumCRC32 &&
           static_cast<const CRC32ChecksumValue&>(other)._crc == _crc;
}

std::string CRC32ChecksumValue::toString() const {
    return hexText(_crc);
}

MD5ChecksumValue::MD5ChecksumValue(const unsigned char digest[kDigestBytes]) {
    std::memcpy(_digest, digest, kDigestBytes);
}

bool MD5ChecksumValue::isEqual(const ChecksumValueBase& other) const {
    return other.getType() == kChecksumMD5 &&
           std::memcmp(static_cast<const MD5ChecksumValue&>(other)._digest, _digest,
                       kDigestBytes) == 0;
}

std::string MD5ChecksumValue::toString() const {
    return HexEncode(_digest, kDigestBytes);
}

bool XXHashChecksumValue::isEqual(const ChecksumValueBase& other) const {
    return other.getType() == kChecksumXXHash &&
           static_cast<const XXHashChecksumValue&>(other)._digest == _digest;
}

std::string XXHashChecksumValue::toString() const {
    return hexText(_digest);
}

// ---- Running states ----

RefPtr<ChecksumValueBase> ChecksumCRC32PrivateData::finalize() {
    return RefPtr<ChecksumValueBase>(new CRC32ChecksumValue(crc));
}

struct ChecksumMD5Private::Context {
    MD5_CTX md5;
};

ChecksumMD5Private::ChecksumMD5Private()
    : ChecksumPrivateData(kChecksumMD5), _context(new Context()) {
    MD5_Init(&_context->md5);
}

ChecksumMD5Private::~ChecksumMD5Private() = default;

void ChecksumMD5Private::reset() {
    MD5_Init(&_context->md5);
}

void ChecksumMD5Private::update(const void* data, size_t length) {
    MD5_Update(&_context->md5, data, length);
}

RefPtr<ChecksumValueBase> ChecksumMD5Private::finalize() {
    unsigned char digest[MD5ChecksumValue::kDigestBytes];
    // MD5_Final folds the padding and the length into the context, so reset() must come before any
    // new data.
    MD5_Final(digest, &_context->md5);
    return RefPtr<ChecksumValueBase>(new MD5ChecksumValue(digest));
}

struct ChecksumXXHashPrivate::State {
    XXH64_state_t* xxh;
};

ChecksumXXHashPrivate::ChecksumXXHashPrivate()
    : ChecksumPrivateData(kChecksumXXHash), _state(new State{XXH64_createState()}) {
    // A destructor does not run for an object whose constructor throws, so the holder is freed
    // here.
    if (_state->xxh == nullptr) {
        delete _state;
        throw std::bad_alloc();
    }
    XXH64_reset(_state->xxh, 0);
}

ChecksumXXHashPrivate::~ChecksumXXHashPrivate() {
    XXH64_freeState(_state->xxh);
    delete _state;
}

void ChecksumXXHashPrivate::reset() {
    // The same seed as in the constructor; with another one, a reused state would give different
    // values for the same data.
    XXH64_reset(_state->xxh, 0);
}

void ChecksumXXHashPrivate::update(const void* data, size_t length) {
    XXH64_update(_state->xxh, data, length);
}

RefPtr<ChecksumValueBase> ChecksumXXHashPrivate::finalize() {
    // Taking the digest leaves the xxHash state unchanged, so update() may still follow and a
    // later finalize() covers all the data.
    return RefPtr<ChecksumValueBase>(new XXHashChecksumValue(XXH64_digest(_state->xxh)));
}

// ---- Algorithms ----

std::unique_ptr<ChecksumAlgorithm> ChecksumAlgorithm::create(int type) {
    switch (type) {
        case kChecksumCRC32:
            return std::make_unique<ChecksumCRC32>();
        case kChecksumMD5:
            return std::make_unique<ChecksumMD5>();
        case kChecksumXXHash:
            return std::make_unique<ChecksumXXHash>();
        default:
            // kChecksumNone ends up here too: it marks a cancelled result and has no algorithm.
            // Callers must test for null, as BackgroundChecksum's constructor does.
            return nullptr;
    }
}

bool ChecksumAlgorithm::checksumsMatch(const RefPtr<ChecksumValueBase>& first,
                                       const RefPtr<ChecksumValueBase>& second) const {
    return !first.isNull() && !second.isNull() && first->isEqual(*second);
}

RefPtr<ChecksumValueBase> ChecksumAlgorithm::calculateForFile(const std::string& path, int32_t tag,
                                                              ProgressFunction progress,
                                                              void* userData) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        throwFileError("Could not open file for checksum", path, errno);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        throwFileError("Could not read checksum of", path, errno);
    }
    // A directory can be opened read-only without error, so it is turned away here with a clear
    // message before any reading.
    if (S_ISDIR(info.st_mode)) {
        throwFileError("Could not read checksum of", path, EISDIR);
    }
    // Only a regular file has a meaningful size; for a pipe or a device the progress function gets
    // 0 as the total and must not divide by it.
    const int64_t totalBytes = progress != nullptr && S_ISREG(info.st_mode) ? info.st_size : 0;
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<char[]> buffer(new char[kReadChunkBytes + 1]);  // std::bad_alloc when short
    std::unique_ptr<ChecksumPrivateData> state = createPrivateData();
    int64_t bytesRead = 0;
    for (;;) {
        const size_t got = readChunk(file.get(), buffer.get(), kReadChunkBytes, path);
        if (got == 0) {
            break;
        }
        process(*state, buffer.get(), got);
        bytesRead += static_cast<int64_t>(got);
        // With 4 MiB chunks, a 10 MiB file reports 4, 8 and 10 MiB. Returning false at 8 MiB gives
        // a NoChecksumValue; at 10 MiB the one-byte read below finds the end and the checksum
        // stands. That byte is never hashed, which is harmless because finding one means the
        // result is discarded.
        if (progress != nullptr && !progress(bytesRead, totalBytes, tag, userData)) {
            // A cancel counts only while bytes remain: a finished checksum is kept.
            char next = 0;
            const size_t more = readChunk(file.get(), &next, 1, path);
            if (more == 0) {
                break;
            }
            return RefPtr<ChecksumValueBase>(new NoChecksumValue());
        }
    }
    // An empty file gets here without a progress call and yields the checksum of no data, which
    // for CRC-32 is "0".
    return state->finalize();
}

std::unique_ptr<ChecksumPrivateData> ChecksumCRC32::createPrivateData() const {
    return std::make_unique<ChecksumCRC32PrivateData>();
}

void ChecksumCRC32::process(ChecksumPrivateData& state, const void* data, size_t length) const {
    checkStateType(state, getType());
    auto& crcState = static_cast<ChecksumCRC32PrivateData&>(state);
    crcState.crc = ComputeCRC32(data, length, crcState.crc);
}

std::unique_ptr<ChecksumPrivateData> ChecksumMD5::createPrivateData() const {
    return std::make_unique<ChecksumMD5Private>();
}

void ChecksumMD5::process(ChecksumPrivateData& state, const void* data, size_t length) const {
    checkStateType(state, getType());
    static_cast<ChecksumMD5Private&>(state).update(data, length);
}

std::unique_ptr<ChecksumPrivateData> ChecksumXXHash::createPrivateData() const {
    return std::make_unique<ChecksumXXHashPrivate>();
}

void ChecksumXXHash::process(ChecksumPrivateData& state, const void* data, size_t length) const {
    checkStateType(state, getType());
    static_cast<ChecksumXXHashPrivate&>(state).update(data, length);
}

}  // namespace ZT
