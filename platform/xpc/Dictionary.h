#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace ZT {
namespace xpc {

// The value kinds a message may carry.
enum class ValueType : uint8_t {
    kUInt64 = 1,
    kInt64 = 2,
    kBool = 3,
    kString = 4,
    kData = 5,
};

// A message of the local message transport: named, typed values. Getters answer the zero value
// (0, false, null) for a key that is absent or holds another type, so a reader never has to tell
// the two apart. A dictionary also knows where it sits in a conversation: a received message may
// expect a reply, and a reply names the message it answers.
class Dictionary {
  public:
    // Limits a received message must keep; a frame beyond any of them ends the connection.
    static constexpr size_t kMaxMessageBytes = 4u * 1024u * 1024u;
    static constexpr size_t kMaxEntries = 256;
    static constexpr size_t kMaxKeyLength = 255;

    // The frame: a 32-bit little-endian length of what follows, then kHeaderBytes of header
    // (version, flags, two reserved bytes, the sender's serial and the serial answered), then the
    // entries.
    static constexpr size_t kLengthBytes = 4;
    static constexpr size_t kHeaderBytes = 20;
    static constexpr uint8_t kWireVersion = 1;

    enum class DecodeResult {
        kOk,
        kTruncated,     // fewer bytes than the frame's parts announce
        kTooLarge,      // beyond kMaxMessageBytes
        kBadHeader,     // unknown version or flags, reserved bytes set, no serial
        kTooManyEntries,
        kBadKey,        // empty, longer than kMaxKeyLength, holding a NUL, or repeated
        kBadValue,      // unknown type, a bool other than 0 or 1, a string holding a NUL
        kTrailingBytes,
    };

    Dictionary() = default;

    void setUInt64(const std::string& key, uint64_t value);
    void setInt64(const std::string& key, int64_t value);
    void setBool(const std::string& key, bool value);
    // A string ends at its first NUL, as the platform's C strings do.
    void setString(const std::string& key, const std::string& value);
    void setData(const std::string& key, const void* bytes, size_t length);
    void setData(const std::string& key, const std::string& bytes) {
        setData(key, bytes.data(), bytes.size());
    }
    void remove(const std::string& key) { _values.erase(key); }

    bool has(const std::string& key) const { return _values.count(key) != 0; }
    // False when absent; otherwise the type in `type`.
    bool typeOf(const std::string& key, ValueType& type) const;
    uint64_t getUInt64(const std::string& key) const;
    int64_t getInt64(const std::string& key) const;
    bool getBool(const std::string& key) const;
    const std::string* getString(const std::string& key) const;
    const std::string* getData(const std::string& key) const;
    size_t size() const { return _values.size(); }
    bool empty() const { return _values.empty(); }

    // A reply to this message, bound to it; only a message that expects one can have one.
    bool expectsReply() const { return _expectsReply; }
    Dictionary createReply() const;
    bool isReply() const { return _replyTo != 0; }

    // The whole frame, length prefix included. Throws std::length_error when the message would
    // break a limit that its receiver enforces.
    std::string encode() const;
    // Reads the frame body (what follows the length prefix) into `out`, replacing its content.
    static DecodeResult decode(const uint8_t* bytes, size_t length, Dictionary& out);
    static const char* describe(DecodeResult result);

    bool operator==(const Dictionary& other) const;
    bool operator!=(const Dictionary& other) const { return !(*this == other); }

  private:
    friend class Connection;

    struct Value {
        ValueType type;
        uint64_t number = 0;  // uint64, int64 (two's complement) and bool
        std::string bytes;    // string and data
        bool operator==(const Value& other) const {
            return type == other.type && number == other.number && bytes == other.bytes;
        }
    };
    const Value* find(const std::string& key, ValueType type) const;
    void put(const std::string& key, Value value);

    std::map<std::string, Value> _values;
    // Conversation fields; the connection sets them when it sends or receives.
    uint64_t _serial = 0;
    uint64_t _replyTo = 0;
    bool _expectsReply = false;
};

}  // namespace xpc
}  // namespace ZT
