#include "sorrel/remote/SxChannelFrameParser.h"

#include <cstring>
#include <limits>

namespace SX_2_3 {

char* SxChannelFrameParser::appendSpace(size_t size) {
    // Delivered bytes are dropped before the buffer grows, so it holds at most one frame and
    // one read more.
    _buffer.resize(_committed);
    if (_start != 0 && _start >= _committed / 2) {
        _buffer.erase(0, _start);
        _committed -= _start;
        _start = 0;
    }
    _buffer.resize(_committed + size);
    return &_buffer[_committed];
}

bool SxChannelFrameParser::feed(const char* data, size_t size, const FrameHandler& onFrame) {
    if (size == 0) {
        return !_broken;
    }
    std::memcpy(appendSpace(size), data, size);
    return commit(size, onFrame);
}

bool SxChannelFrameParser::parseHeader() {
    const char* begin = _buffer.data() + _start;
    const size_t available = _committed - _start;
    const size_t window = available < kMaxHeaderBytes ? available : kMaxHeaderBytes;
    const void* colonAt = std::memchr(begin, ':', window);
    if (colonAt == nullptr) {
        if (available >= kMaxHeaderBytes) {
            _broken = true;
        }
        return false;
    }
    const size_t colon = static_cast<const char*>(colonAt) - begin;
    const void* barAt = std::memchr(begin, '|', colon);
    if (barAt == nullptr) {
        _broken = true;
        return false;
    }
    const size_t bar = static_cast<const char*>(barAt) - begin;
    // Decimal digits up to the first other byte; none give 0.
    uint64_t length = 0;
    for (size_t i = 0; i < bar && begin[i] >= '0' && begin[i] <= '9'; ++i) {
        length = length * 10 + static_cast<uint64_t>(begin[i] - '0');
        if (length > _maxFrameBytes) {
            _broken = true;
            return false;
        }
    }
    int type = 0;
    for (size_t i = bar + 1; i < colon && begin[i] >= '0' && begin[i] <= '9'; ++i) {
        if (type > (std::numeric_limits<int>::max() - 9) / 10) {
            type = -1;  // out of range: a message, as every type other than raw
            break;
        }
        type = type * 10 + (begin[i] - '0');
    }
    _length = length;
    _type = type;
    _headerBytes = colon + 1;
    // A large frame is then read into place without regrowing the buffer on the way.
    const size_t needed = _start + _headerBytes + static_cast<size_t>(_length);
    if (_buffer.capacity() < needed) {
        _buffer.reserve(needed);
    }
    return true;
}

bool SxChannelFrameParser::commit(size_t filled, const FrameHandler& onFrame,
                                  const std::function<bool()>& keepGoing) {
    if (_broken) {
        return false;
    }
    // appendSpace grew the buffer by its size; drop the part that was not filled.
    _committed = _committed + filled <= _buffer.size() ? _committed + filled : _buffer.size();
    _buffer.resize(_committed);
    while (_start < _buffer.size()) {
        if (keepGoing && !keepGoing()) {
            break;
        }
        if (_headerBytes == 0 && !parseHeader()) {
            break;
        }
        const size_t frameEnd = _start + _headerBytes + static_cast<size_t>(_length);
        if (_buffer.size() < frameEnd) {
            break;
        }
        const char* payload = _buffer.data() + _start + _headerBytes;
        const size_t length = static_cast<size_t>(_length);
        const int type = _type;
        _start = frameEnd;
        _headerBytes = 0;
        onFrame(type, payload, length);
    }
    if (_start == _buffer.size()) {
        _buffer.clear();
        _start = 0;
        _committed = 0;
    }
    return !_broken;
}

}  // namespace SX_2_3
