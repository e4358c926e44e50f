#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace SX_2_3 {

// Cuts a byte stream into channel frames: "<length>|<type>:" and then exactly length payload
// bytes, each frame straight after the previous. Payloads may hold ":" and "|"; only the header
// is searched. Bytes are appended in place (appendSpace, then commit) so that large payloads are
// read without an extra copy, and a frame is delivered as soon as its last byte is there.
class SxChannelFrameParser {
  public:
    // The longest header: 20 length digits, "|", up to 10 type digits and ":". A longer run
    // without ":" is not a header.
    static constexpr size_t kMaxHeaderBytes = 32;
    // Larger frames break the stream rather than let the peer reserve arbitrary memory.
    static constexpr uint64_t kMaxChannelFrameBytes = 256ull * 1024 * 1024;

    // type, payload, length; the payload pointer is valid during the call only.
    using FrameHandler = std::function<void(int type, const char* payload, size_t length)>;

    explicit SxChannelFrameParser(uint64_t maxFrameBytes = kMaxChannelFrameBytes)
        : _maxFrameBytes(maxFrameBytes) {}

    // Room for `size` more bytes at the end of the stream; commit says how many were filled.
    char* appendSpace(size_t size);
    // Takes `filled` bytes of the space and delivers every complete frame while `keepGoing`
    // (checked before each frame) answers true. False once the stream is broken: no ":" within
    // a header's length, no "|" before the ":", or a length above the limit.
    bool commit(size_t filled, const FrameHandler& onFrame,
                const std::function<bool()>& keepGoing = nullptr);
    // appendSpace, copy and commit in one.
    bool feed(const char* data, size_t size, const FrameHandler& onFrame);

    // Bytes still missing from the frame under way, once its header is read; 0 otherwise.
    size_t missingBytes() const {
        const size_t end = _start + _headerBytes + static_cast<size_t>(_length);
        return _headerBytes != 0 && end > _committed ? end - _committed : 0;
    }
    // Bytes held for frames not yet complete.
    size_t buffered() const { return _committed - _start; }
    bool isBroken() const { return _broken; }

  private:
    // Reads the header at _start; false when it is incomplete (_broken set when it is bad).
    bool parseHeader();

    uint64_t _maxFrameBytes;
    // Grows to the largest frame seen and stays, so that a stream of large frames allocates once.
    void reserve(size_t capacity);

    std::unique_ptr<char[]> _data;
    size_t _capacity = 0;
    size_t _spaceEnd = 0;     // end of the space appendSpace handed out
    size_t _committed = 0;    // bytes of _data that hold stream data
    size_t _start = 0;        // first byte not yet delivered
    size_t _headerBytes = 0;  // of the frame at _start, once parsed; 0 before
    uint64_t _length = 0;
    int _type = 0;
    bool _broken = false;
};

}  // namespace SX_2_3
