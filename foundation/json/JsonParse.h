#pragma once

// How this layer turns text into a RapidJSON document, or into events for a model of its own.
// Included by .cpp files only.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

namespace ZT {

// Deeper nesting is refused: the parser, the conversions and the writer all recurse, and
// outside text must not be able to exhaust the stack.
constexpr unsigned kMaxJsonNestingDepth = 512;

// The value of a JSON number's text, correctly rounded and independent of the process locale;
// false when it is out of the double range (a tiny value underflows to zero and is kept).
bool numberFromJsonText(const char* text, size_t length, double& value);

// Parses with RapidJSON's standard grammar (nothing but white space after the root value).
// On failure the document is left null and the error is returned.
rapidjson::ParseResult parseJsonDocument(rapidjson::Document& document, std::istream& in);
rapidjson::ParseResult parseJsonDocument(rapidjson::Document& document, const std::string& text);

// Whether the names from `first` on (one object's, as an event reader collects them) hold none
// twice. A few are compared pair by pair, without a copy; more are sorted in `scratch`, which
// keeps its room between calls, so that no text can make the check quadratic.
bool namesAreDistinct(const std::vector<std::string>& names, size_t first,
                      std::vector<std::string_view>& scratch);

namespace json_parse {

// Number text as RapidJSON's own numbers: integers that fit 64 bits keep their integer kinds,
// everything else is a double. False when the number is out of range.
template <typename TargetT>
bool forwardNumber(TargetT& target, const char* str, size_t length);

// Forwards every event to the target (a rapidjson::Document or any handler of the same events)
// and stops the parse when nesting grows too deep.
template <typename TargetT>
class DepthLimitedHandler {
  public:
    explicit DepthLimitedHandler(TargetT& target) : m_target(target) {}

    bool Null() { return m_target.Null(); }
    bool Bool(bool b) { return m_target.Bool(b); }
    bool Int(int i) { return m_target.Int(i); }
    bool Uint(unsigned u) { return m_target.Uint(u); }
    bool Int64(int64_t i) { return m_target.Int64(i); }
    bool Uint64(uint64_t u) { return m_target.Uint64(u); }
    bool Double(double d) { return m_target.Double(d); }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
        return forwardNumber(m_target, str, length);
    }
    bool String(const char* str, rapidjson::SizeType length, bool copy) {
        return m_target.String(str, length, copy);
    }
    bool StartObject() { return enter() && m_target.StartObject(); }
    bool Key(const char* str, rapidjson::SizeType length, bool copy) {
        return m_target.Key(str, length, copy);
    }
    bool EndObject(rapidjson::SizeType memberCount) {
        --m_depth;
        return m_target.EndObject(memberCount);
    }
    bool StartArray() { return enter() && m_target.StartArray(); }
    bool EndArray(rapidjson::SizeType elementCount) {
        --m_depth;
        return m_target.EndArray(elementCount);
    }

  private:
    bool enter() { return ++m_depth <= kMaxJsonNestingDepth; }

    TargetT& m_target;
    unsigned m_depth = 0;
};

// The parts of the number rule that need no template.
enum class NumberKind { Int64, Uint64, Double, Invalid };
NumberKind classifyNumber(const char* str, size_t length, int64_t& signedValue,
                          uint64_t& unsignedValue, double& doubleValue);

template <typename TargetT>
bool forwardNumber(TargetT& target, const char* str, size_t length) {
    int64_t signedValue = 0;
    uint64_t unsignedValue = 0;
    double doubleValue = 0;
    switch (classifyNumber(str, length, signedValue, unsignedValue, doubleValue)) {
        case NumberKind::Int64:
            return signedValue >= INT32_MIN ? target.Int(static_cast<int>(signedValue))
                                            : target.Int64(signedValue);
        case NumberKind::Uint64:
            return unsignedValue <= UINT32_MAX ? target.Uint(static_cast<unsigned>(unsignedValue))
                                               : target.Uint64(unsignedValue);
        case NumberKind::Double:
            return target.Double(doubleValue);
        case NumberKind::Invalid:
            break;
    }
    return false;
}

// A RapidJSON input stream over the characters of a stream buffer. RapidJSON takes '\0' for the
// end of the text, so a NUL byte inside the text would end it early: "123", a NUL and anything
// after would read as 123. atEnd tells the real end from such a byte.
class StreamBufReader {
  public:
    typedef char Ch;

    explicit StreamBufReader(std::streambuf* buffer) : m_buffer(buffer) {}

    Ch Peek() const {
        const int c = m_buffer != nullptr ? m_buffer->sgetc() : Traits::eof();
        return c == Traits::eof() ? '\0' : Traits::to_char_type(c);
    }
    Ch Take() {
        const Ch c = Peek();
        if (!atEnd()) {
            m_buffer->sbumpc();
            ++m_count;
        }
        return c;
    }
    size_t Tell() const { return m_count; }
    bool atEnd() const { return m_buffer == nullptr || m_buffer->sgetc() == Traits::eof(); }

    // Never used for reading.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    size_t PutEnd(Ch*) { return 0; }

  private:
    using Traits = std::char_traits<char>;

    std::streambuf* m_buffer;
    size_t m_count = 0;
};

// The same reading over text in memory, without a call through the stream buffer per
// character: a 32 MiB body is read a character at a time.
class TextReader {
  public:
    typedef char Ch;

    TextReader(const char* text, size_t length) : m_begin(text), m_next(text), m_end(text + length) {}

    Ch Peek() const { return m_next != m_end ? *m_next : '\0'; }
    Ch Take() { return m_next != m_end ? *m_next++ : '\0'; }
    size_t Tell() const { return static_cast<size_t>(m_next - m_begin); }
    bool atEnd() const { return m_next == m_end; }

    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    size_t PutEnd(Ch*) { return 0; }

  private:
    const char* m_begin;
    const char* m_next;
    const char* m_end;
};

// The standard grammar, with number text handed over as text: RapidJSON's own conversion
// changes the last digits of many doubles in its default mode and misreads some long numbers
// in its full-precision mode, so a number this layer wrote would not come back as written.
constexpr unsigned kParseFlags = rapidjson::kParseNumbersAsStringsFlag;

template <typename StreamT, typename TargetT>
rapidjson::ParseResult parseEvents(StreamT& stream, TargetT& target) {
    rapidjson::Reader reader;
    DepthLimitedHandler<TargetT> handler(target);
    rapidjson::ParseResult result = reader.Parse<kParseFlags>(stream, handler);
    if (!result.IsError() && !stream.atEnd()) {
        // The grammar ended at a NUL byte that is not the end of the text.
        result.Set(rapidjson::kParseErrorDocumentRootNotSingular, stream.Tell());
    }
    return result;
}

}  // namespace json_parse

// The events of the text, with the grammar, depth limit and number kinds of parseJsonDocument,
// to a handler of RapidJSON's events.
template <typename TargetT>
rapidjson::ParseResult parseJsonEvents(TargetT& target, std::istream& in) {
    json_parse::StreamBufReader stream(in.good() ? in.rdbuf() : nullptr);
    return json_parse::parseEvents(stream, target);
}
template <typename TargetT>
rapidjson::ParseResult parseJsonEvents(TargetT& target, const std::string& text) {
    json_parse::TextReader stream(text.data(), text.size());
    return json_parse::parseEvents(stream, target);
}

}  // namespace ZT
