#include "foundation/json/Reader.h"

#include <istream>
#include <utility>

#include <rapidjson/error/en.h>

#include "foundation/json/JsonConversions.h"
#include "foundation/json/JsonParse.h"
#include "foundation/json/StringStreamBuf.h"

namespace json {
namespace {

UnknownElement readElement(std::istream& in) {
    rapidjson::Document document;
    const rapidjson::ParseResult result = ZT::parseJsonDocument(document, in);
    if (result.IsError()) {
        throw Exception(std::string("JSON parse error at offset ") +
                        std::to_string(result.Offset()) + ": " +
                        rapidjson::GetParseError_En(result.Code()));
    }
    UnknownElement element;
    ZT::rapidValueToCajunValue(document, element);
    return element;
}

template <typename ElementT>
void readAs(ElementT& out, std::istream& in) {
    UnknownElement element = readElement(in);
    // "Bad cast" when the root is another kind; then moved, as a copy would cost a second tree.
    const ElementT& checked = static_cast<const ElementT&>(std::as_const(element));
    out = std::move(const_cast<ElementT&>(checked));
}

}  // namespace

void Reader::Read(Object& object, std::istream& in) {
    readAs(object, in);
}
void Reader::Read(Array& array, std::istream& in) {
    readAs(array, in);
}
void Reader::Read(UnknownElement& element, std::istream& in) {
    element = readElement(in);
}

void Reader::Read(Object& object, const std::string& text) {
    StringStreamBuf buffer(text);
    std::istream in(&buffer);
    Read(object, in);
}

void Reader::Read(UnknownElement& element, const std::string& text) {
    StringStreamBuf buffer(text);
    std::istream in(&buffer);
    Read(element, in);
}

}  // namespace json

namespace ZT {

bool ParseJsonObject(const std::string& text, json::Object& object) {
    json::Object parsed;
    try {
        json::Reader::Read(parsed, text);
    } catch (const std::exception&) {
        return false;
    }
    for (const json::Object::Member& member : parsed) {
        object[member.name] = member.element;
    }
    return true;
}

}  // namespace ZT
