/*
 * Turns a set of typed values into one length-prefixed byte frame and back. Setters store each
 * value as a number or as bytes under its type, and the getters look it up by key and type
 * together. encode writes header, entry count and entries through putLE, and decode reads the same
 * layout in the same order through Reader, so a change to one needs the matching change to the
 * other. The conversation fields travel in the header: decode fills them in, and createReply
 * copies a received serial into the answer.
 */
#include "platform/xpc/Dictionary.h"

#include <cstring>
#include <stdexcept>

namespace ZT {
namespace xpc {

namespace {

// Both bits may be set at once (0x03), for a reply that itself asks for a reply.
constexpr uint8_t kFlagExpectsReply = 0x01;
constexpr uint8_t kFlagReply = 0x02;
constexpr uint8_t kKnownFlags = kFlagExpectsReply | kFlagReply;
constexpr size_t kCountBytes = 4;

// Appends the low bytes of the value, lowest first, whatever the machine's own byte order: 258 in
// 2 bytes becomes 0x02, 0x01. At most 8 bytes, since a larger count would shift by the full width
// of the value.
void putLE(std::string& out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

// Reads the frame body front to back; every read checks what is left.
class Reader {
  public:
    Reader(const uint8_t* bytes, size_t length) : _bytes(bytes), _left(length) {}

    // Undoes putLE: 0x02, 0x01 gives 2 + (1 << 8) = 258. Count must not exceed 8. On a shortfall
    // nothing is consumed and the value keeps what it held.
    bool take(size_t count, uint64_t& value) {
        if (_left < count) {
            return false;
        }
        value = 0;
        for (size_t i = 0; i < count; ++i) {
            value |= static_cast<uint64_t>(_bytes[i]) << (8 * i);
        }
        advance(count);
        return true;
    }
    // The length is compared with what is left before anything is copied, so a huge announced size
    // costs no allocation.
    bool takeBytes(size_t count, std::string& out) {
        if (_left < count) {
            return false;
        }
        out.assign(reinterpret_cast<const char*>(_bytes), count);
        advance(count);
        return true;
    }
    size_t left() const { return _left; }

  private:
    // Callers have already checked that count is at most _left; otherwise the subtraction would
    // wrap round.
    void advance(size_t count) {
        _bytes += count;
        _left -= count;
    }

    const uint8_t* _bytes;
    size_t _left;
};

// A range test, so it relies on the enumerators being contiguous from kUInt64 to kData. decode
// must pass it before casting the byte to ValueType.
bool knownType(uint64_t type) {
    return type >= static_cast<uint64_t>(ValueType::kUInt64) &&
           type <= static_cast<uint64_t>(ValueType::kData);
}

}  // namespace

// Null for an absent key and for a type mismatch alike, which is how the getters come to treat the
// two the same. The pointer goes into the map and dies with the entry.
const Dictionary::Value* Dictionary::find(const std::string& key, ValueType type) const {
    const auto it = _values.find(key);
    return it != _values.end() && it->second.type == type ? &it->second : nullptr;
}

// Replaces type and value together, so setting a key again under another type leaves nothing of
// the old one.
void Dictionary::put(const std::string& key, Value value) {
    _values[key] = std::move(value);
}

void Dictionary::setUInt64(const std::string& key, uint64_t value) {
    put(key, Value{ValueType::kUInt64, value, {}});
}

// Kept as its bit pattern: -1 is stored as 0xffffffffffffffff, and getInt64 casts it back to -1.
void Dictionary::setInt64(const std::string& key, int64_t value) {
    put(key, Value{ValueType::kInt64, static_cast<uint64_t>(value), {}});
}

void Dictionary::setBool(const std::string& key, bool value) {
    put(key, Value{ValueType::kBool, value ? 1u : 0u, {}});
}

void Dictionary::setString(const std::string& key, const std::string& value) {
    // With no NUL, find gives npos and substr keeps the whole string; with one after "ab", only
    // "ab" is stored. encode relies on this cut, because decode refuses a string that holds a NUL.
    put(key, Value{ValueType::kString, 0, value.substr(0, value.find('\0'))});
}

// A null pointer stores an empty value whatever the length says; the key is still present
// afterwards.
void Dictionary::setData(const std::string& key, const void* bytes, size_t length) {
    Value value{ValueType::kData, 0, {}};
    if (bytes != nullptr) {
        value.bytes.assign(static_cast<const char*>(bytes), length);
    }
    put(key, std::move(value));
}

bool Dictionary::typeOf(const std::string& key, ValueType& type) const {
    const auto it = _values.find(key);
    if (it == _values.end()) {
        return false;
    }
    type = it->second.type;
    return true;
}

uint64_t Dictionary::getUInt64(const std::string& key) const {
    const Value* value = find(key, ValueType::kUInt64);
    return value != nullptr ? value->number : 0;
}

int64_t Dictionary::getInt64(const std::string& key) const {
    const Value* value = find(key, ValueType::kInt64);
    return value != nullptr ? static_cast<int64_t>(value->number) : 0;
}

bool Dictionary::getBool(const std::string& key) const {
    const Value* value = find(key, ValueType::kBool);
    return value != nullptr && value->number != 0;
}

// Points at the stored bytes, not at a copy, so it must not be used after the entry is removed or
// the dictionary destroyed.
const std::string* Dictionary::getString(const std::string& key) const {
    const Value* value = find(key, ValueType::kString);
    return value != nullptr ? &value->bytes : nullptr;
}

const std::string* Dictionary::getData(const std::string& key) const {
    const Value* value = find(key, ValueType::kData);
    return value != nullptr ? &value->bytes : nullptr;
}

// The answer starts with no entries, and its own serial is still 0. A dictionary just built by the
// caller expects no reply, so calling this on it throws.
Dictionary Dictionary::createReply() const {
    if (!_expectsReply || _serial == 0) {
        throw std::logic_error("xpc: the message expects no reply");
    }
    Dictionary reply;
    reply._replyTo = _serial;
    return reply;
}

// Entries go out in the map's key order, so the same values and conversation fields give the same
// bytes each time.
std::string Dictionary::encode() const {
    if (_values.size() > kMaxEntries) {
        throw std::length_error("xpc: too many entries in a message");
    }
    // Placeholder for the length, which is known only once the entries are written; the loop at
    // the end fills it in.
    std::string frame(kLengthBytes, '\0');
    frame.push_back(static_cast<char>(kWireVersion));
    uint8_t flags = 0;
    if (_expectsReply) {
        flags |= kFlagExpectsReply;
    }
    // The flag follows from the number because decode rejects a frame where the two disagree.
    if (_replyTo != 0) {
        flags |= kFlagReply;
    }
    frame.push_back(static_cast<char>(flags));
    putLE(frame, 0, 2);
    // Not checked here, yet decode refuses serial 0, so a serial has to be set before the frame
    // goes out.
    putLE(frame, _serial, 8);
    putLE(frame, _replyTo, 8);
    putLE(frame, _values.size(), kCountBytes);
    for (const auto& entry : _values) {
        const std::string& key = entry.first;
        // Same key rules as decode. The 255 limit also lets the length fit in its single byte.
        if (key.empty() || key.size() > kMaxKeyLength || key.find('\0') != std::string::npos) {
            throw std::length_error("xpc: a key a receiver would refuse");
        }
        frame.push_back(static_cast<char>(entry.second.type));
        frame.push_back(static_cast<char>(key.size()));
        frame += key;
        switch (entry.second.type) {
            case ValueType::kUInt64:
            case ValueType::kInt64:
                putLE(frame, entry.second.number, 8);
                break;
            case ValueType::kBool:
                frame.push_back(static_cast<char>(entry.second.number));
                break;
            case ValueType::kString:
            case ValueType::kData:
                // Tested before appending, so an oversized value is not copied first, and its size
                // is sure to fit the 4-byte field.
                if (entry.second.bytes.size() > kMaxMessageBytes) {
                    throw std::length_error("xpc: message too large");
                }
                putLE(frame, entry.second.bytes.size(), 4);
                frame += entry.second.bytes;
                break;
        }
        // Leaves out the prefix, as the length given to decode does. Checking after each entry
        // stops the frame from growing far past the limit.
        if (frame.size() - kLengthBytes > kMaxMessageBytes) {
            throw std::length_error("xpc: message too large");
        }
    }
    // A message with one bool under the key "on" has 20 header bytes, 4 of count and 1 + 1 + 2 + 1
    // for the entry: 29, so the prefix is 29, 0, 0, 0.
    const size_t bodyLength = frame.size() - kLengthBytes;
    for (size_t i = 0; i < kLengthBytes; ++i) {
        frame[i] = static_cast<char>((bodyLength >> (8 * i)) & 0xff);
    }
    return frame;
}

Dictionary::DecodeResult Dictionary::decode(const uint8_t* bytes, size_t length, Dictionary& out) {
    // Cleared first, and filled only from a complete result, so a failure leaves it empty rather
    // than half read.
    out = Dictionary();
    if (length > kMaxMessageBytes) {
        return DecodeResult::kTooLarge;
    }
    Reader reader(bytes, length);
    uint64_t version = 0, flags = 0, reserved = 0, serial = 0, replyTo = 0, count = 0;
    if (!reader.take(1, version) || !reader.take(1, flags) || !reader.take(2, reserved) ||
        !reader.take(8, serial) || !reader.take(8, replyTo) || !reader.take(kCountBytes, count)) {
        return DecodeResult::kTruncated;
    }
    const bool isReply = (flags & kFlagReply) != 0;
    // Flags 0x04 is refused as unknown, and 0x02 with a zero replyTo as contradictory. Serial 0 is
    // refused because createReply and isReply take 0 to mean no message.
    if (version != kWireVersion || (flags & ~static_cast<uint64_t>(kKnownFlags)) != 0 ||
        reserved != 0 || serial == 0 || isReply != (replyTo != 0)) {
        return DecodeResult::kBadHeader;
    }
    if (count > kMaxEntries) {
        return DecodeResult::kTooManyEntries;
    }
    Dictionary result;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t type = 0, keyLength = 0;
        std::string key;
        if (!reader.take(1, type) || !reader.take(1, keyLength) ||
            !reader.takeBytes(static_cast<size_t>(keyLength), key)) {
            return DecodeResult::kTruncated;
        }
        // No test against kMaxKeyLength is needed, as a one-byte length cannot exceed 255. A
        // repeated key is an error, not an overwrite, so each accepted entry stays in the result.
        if (key.empty() || key.find('\0') != std::string::npos || result.has(key)) {
            return DecodeResult::kBadKey;
        }
        if (!knownType(type)) {
            return DecodeResult::kBadValue;
        }
        Value value{static_cast<ValueType>(type), 0, {}};
        switch (value.type) {
            case ValueType::kUInt64:
            case ValueType::kInt64:
                if (!reader.take(8, value.number)) {
                    return DecodeResult::kTruncated;
                }
                break;
            case ValueType::kBool:
                if (!reader.take(1, value.number)) {
                    return DecodeResult::kTruncated;
                }
                // A 2 would read as true yet compare unequal to a true made by setBool, since
                // equality looks at the number.
                if (value.number > 1) {
                    return DecodeResult::kBadValue;
                }
                break;
            case ValueType::kString:
            case ValueType::kData: {
                uint64_t size = 0;
                if (!reader.take(4, size) ||
                    !reader.takeBytes(static_cast<size_t>(size), value.bytes)) {
                    return DecodeResult::kTruncated;
                }
                if (value.type == ValueType::kString &&
                    value.bytes.find('\0') != std::string::npos) {
                    return DecodeResult::kBadValue;
                }
                break;
            }
        }
        result._values.emplace(std::move(key), std::move(value));
    }
    // The count must account for the whole body: one byte left after the last entry fails the
    // message.
    if (reader.left() != 0) {
        return DecodeResult::kTrailingBytes;
    }
    result._serial = serial;
    result._replyTo = replyTo;
    result._expectsReply = (flags & kFlagExpectsReply) != 0;
    out = std::move(result);
    return DecodeResult::kOk;
}

const char* Dictionary::describe(DecodeResult result) {
    switch (result) {
        case DecodeResult::kOk:
            return "ok";
        case DecodeResult::kTruncated:
            return "truncated message";
        case DecodeResult::kTooLarge:
            return "message too large";
        case DecodeResult::kBadHeader:
            return "bad message header";
        case DecodeResult::kTooManyEntries:
            return "too many entries";
        case DecodeResult::kBadKey:
            return "bad key";
        case DecodeResult::kBadValue:
            return "bad value";
        case DecodeResult::kTrailingBytes:
            return "bytes after the last entry";
    }
    return "unknown";
}

// Compares entries only; serial, replyTo and the reply flag are ignored, so a received message can
// equal one built locally.
bool Dictionary::operator==(const Dictionary& other) const {
    return _values == other._values;
}

}  // namespace xpc
}  // namespace ZT
