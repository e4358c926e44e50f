#include "foundation/json/JsonParse.h"

#include <locale.h>
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <streambuf>

#include <rapidjson/reader.h>

#include "foundation/json/StringStreamBuf.h"

namespace ZT {
namespace {

// The standard grammar, with number text handed over as text: RapidJSON's own conversion
// changes the last digits of many doubles in its default mode and misreads some long numbers
// in its full-precision mode, so a number this layer wrote would not come back as written.
constexpr unsigned kJsonParseFlags = rapidjson::kParseNumbersAsStringsFlag;

locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool isIntegerText(const char* text, size_t length) {
    return std::none_of(text, text + length,
                        [](char c) { return c == '.' || c == 'e' || c == 'E'; });
}

// Forwards every event to the document and stops the parse when nesting grows too deep.
class DepthLimitedHandler {
  public:
    explicit DepthLimitedHandler(rapidjson::Document& document) : m_document(document) {}

    bool Null() { return m_document.Null(); }
    bool Bool(bool b) { return m_document.Bool(b); }
    bool Int(int i) { return m_document.Int(i); }
    bool Uint(unsigned u) { return m_document.Uint(u); }
    bool Int64(int64_t i) { return m_document.Int64(i); }
    bool Uint64(uint64_t u) { return m_document.Uint64(u); }
    bool Double(double d) { return m_document.Double(d); }
    // The same kinds as RapidJSON's own numbers: integers that fit 64 bits keep their integer
    // kinds, everything else is a double.
    bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
        if (isIntegerText(str, length)) {
            if (str[0] == '-') {
                int64_t value = 0;
                const auto result = std::from_chars(str, str + length, value);
                if (result.ec == std::errc() && result.ptr == str + length) {
                    return value >= INT32_MIN ? m_document.Int(static_cast<int>(value))
                                              : m_document.Int64(value);
                }
            } else {
                uint64_t value = 0;
                const auto result = std::from_chars(str, str + length, value);
                if (result.ec == std::errc() && result.ptr == str + length) {
                    return value <= UINT32_MAX ? m_document.Uint(static_cast<unsigned>(value))
                                               : m_document.Uint64(value);
                }
            }
        }
        double value = 0;
        return numberFromJsonText(str, length, value) && m_document.Double(value);
    }
    bool String(const char* str, rapidjson::SizeType length, bool copy) {
        return m_document.String(str, length, copy);
    }
    bool StartObject() { return enter() && m_document.StartObject(); }
    bool Key(const char* str, rapidjson::SizeType length, bool copy) {
        return m_document.Key(str, length, copy);
    }
    bool EndObject(rapidjson::SizeType memberCount) {
        --m_depth;
        return m_document.EndObject(memberCount);
    }
    bool StartArray() { return enter() && m_document.StartArray(); }
    bool EndArray(rapidjson::SizeType elementCount) {
        --m_depth;
        return m_document.EndArray(elementCount);
    }

  private:
    bool enter() { return ++m_depth <= kMaxJsonNestingDepth; }

    rapidjson::Document& m_document;
    unsigned m_depth = 0;
};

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
    bool atEnd() const {
        return m_buffer == nullptr || m_buffer->sgetc() == Traits::eof();
    }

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

struct StreamParse {
    std::istream& in;
    rapidjson::ParseResult result;

    bool operator()(rapidjson::Document& document) {
        StreamBufReader stream(in.good() ? in.rdbuf() : nullptr);
        rapidjson::Reader reader;
        DepthLimitedHandler handler(document);
        result = reader.Parse<kJsonParseFlags>(stream, handler);
        if (!result.IsError() && !stream.atEnd()) {
            // The grammar ended at a NUL byte that is not the end of the text.
            result.Set(rapidjson::kParseErrorDocumentRootNotSingular, stream.Tell());
        }
        return !result.IsError();
    }
};

}  // namespace

bool numberFromJsonText(const char* text, size_t length, double& value) {
    const std::string copy(text, length);  // strtod wants a terminated string
    char* end = nullptr;
    const double parsed = strtod_l(copy.c_str(), &end, cLocale());
    // A literal just above the largest double rounds to infinity, which no JSON writer can
    // write back: it is out of range like 1e400.
    if (end != copy.c_str() + copy.size() || !std::isfinite(parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

rapidjson::ParseResult parseJsonDocument(rapidjson::Document& document, std::istream& in) {
    document.SetNull();
    StreamParse parse{in, {}};
    document.Populate(parse);
    return parse.result;
}

rapidjson::ParseResult parseJsonDocument(rapidjson::Document& document, const std::string& text) {
    StringStreamBuf buffer(text);
    std::istream in(&buffer);
    return parseJsonDocument(document, in);
}

}  // namespace ZT
