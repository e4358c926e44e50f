#include "foundation/json/JsonParse.h"

#include <istream>

#include <rapidjson/istreamwrapper.h>
#include <rapidjson/reader.h>

#include "foundation/json/StringStreamBuf.h"

namespace ZT {
namespace {

// The standard grammar, read exactly: the faster default rounding can change the last digits,
// so a number written by this layer would not come back as the same double.
constexpr unsigned kJsonParseFlags = rapidjson::kParseFullPrecisionFlag;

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
    bool RawNumber(const char* str, rapidjson::SizeType length, bool copy) {
        return m_document.RawNumber(str, length, copy);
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
