#include "foundation/json/JsonParse.h"

#include <locale.h>
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <istream>

#include <rapidjson/istreamwrapper.h>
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

struct StreamParse {
    std::istream& in;
    rapidjson::ParseResult result;

    bool operator()(rapidjson::Document& document) {
        rapidjson::IStreamWrapper stream(in);
        rapidjson::Reader reader;
        DepthLimitedHandler handler(document);
        result = reader.Parse<kJsonParseFlags>(stream, handler);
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
