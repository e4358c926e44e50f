/*
 * Cuts a byte stream into frames of the form "length|type:payload" and hands each finished one to
 * a callback. Bytes enter through feed, or are read into the space from appendSpace and then
 * reported to commit, which loops over the header parser. Undelivered bytes lie between _start and
 * _committed, and a bad header sets _broken, after which commit refuses further input.
 */
#include "sorrel/remote/SxChannelFrameParser.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace SX_2_3 {

void SxChannelFrameParser::reserve(size_t capacity) {
    if (capacity <= _capacity) {
        return;
    }
    // Uninitialised: every byte is read into before it is looked at.
    std::unique_ptr<char[]> larger(new char[capacity]);
    if (_committed > _start) {
        std::memcpy(larger.get(), _data.get() + _start, _committed - _start);
    }
    _committed -= _start;
    _spaceEnd = _spaceEnd >= _start ? _spaceEnd - _start : 0;
    _start = 0;
    _data = std::move(larger);
    _capacity = capacity;
}

char* SxChannelFrameParser::appendSpace(size_t size) {
    // Delivered bytes are dropped before the buffer grows, so it holds at most one frame and
    // one read more.
    if (_start != 0 && _start >= _committed / 2) {
        std::memmove(_data.get(), _data.get() + _start, _committed - _start);
        _committed -= _start;
        _start = 0;
    }
    if (_committed + size > _capacity) {
        reserve(std::max(_committed + size, _capacity * 2));
    }
    // Set after reserve, which moves the live bytes to the front of the new block and shifts
    // _committed with them. Pointers from an earlier call may dangle by now.
    _spaceEnd = _committed + size;
    return _data.get() + _committed;
}

bool SxChannelFrameParser::feed(const char* data, size_t size, const FrameHandler& onFrame) {
    if (size == 0) {
        return !_broken;
    }
    std::memcpy(appendSpace(size), data, size);
    return commit(size, onFrame);
}

bool SxChannelFrameParser::parseHeader() {
    const char* begin = _data.get() + _start;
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
    // With a limit of 1000, "5000" stops at its fourth digit; checking after each one ends a long
    // run early.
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
    // For "5|0:hello" at offset 0, colon is 3, so the header takes 4 bytes and the frame ends at
    // 9.
    _headerBytes = colon + 1;
    // A large frame is then read into place without regrowing the buffer on the way.
    reserve(_start + _headerBytes + static_cast<size_t>(_length));
    return true;
}

bool SxChannelFrameParser::commit(size_t filled, const FrameHandler& onFrame,
                                  const std::function<bool()>& keepGoing) {
    if (_broken) {
        return false;
    }
    // A read may fill less than it asked for; the clamp keeps the count within the space handed
    // out, and lowering _spaceEnd stops the same space from being committed twice.
    _committed = _committed + filled <= _spaceEnd ? _committed + filled : _spaceEnd;
    _spaceEnd = _committed;
    while (_start < _committed) {
        if (keepGoing && !keepGoing()) {
            break;
        }
        // Nonzero means the header was parsed on an earlier call and only payload is awaited.
        if (_headerBytes == 0 && !parseHeader()) {
            break;
        }
        const size_t frameEnd = _start + _headerBytes + static_cast<size_t>(_length);
        if (_committed < frameEnd) {
            break;
        }
        const char* payload = _data.get() + _start + _headerBytes;
        const size_t length = static_cast<size_t>(_length);
        const int type = _type;
        // State moves past the frame before the callback, so if that throws, the next commit
        // starts at the following frame. The payload pointer lasts only until the buffer is next
        // compacted or regrown.
        _start = frameEnd;
        _headerBytes = 0;
        onFrame(type, payload, length);
    }
    if (_start == _committed) {
        _start = 0;
        _committed = 0;
        _spaceEnd = 0;
    }
    return !_broken;
}

}  // namespace SX_2_3
