#include "foundation/json/Reader.h"

#include <cstdint>
#include <exception>
#include <istream>
#include <utility>
#include <vector>

#include <rapidjson/error/en.h>

#include "foundation/json/JsonParse.h"

namespace json {
namespace {

// Builds the elements as the parser reads the text, without a RapidJSON document between: a
// large body would otherwise be held twice. A parse error anywhere in the text wins over a name
// given twice, so after a duplicate the rest of the text is only checked.
class ElementBuilder {
  public:
    explicit ElementBuilder(UnknownElement& root) : m_root(root) {}

    bool Null() { return put(json::Null()); }
    bool Bool(bool b) { return put(Boolean(b)); }
    bool Int(int i) { return put(Number(i)); }
    bool Uint(unsigned u) { return put(Number(u)); }
    bool Int64(int64_t i) { return put(Number(static_cast<double>(i))); }
    bool Uint64(uint64_t u) { return put(Number(static_cast<double>(u))); }
    bool Double(double d) { return put(Number(d)); }
    bool String(const char* str, rapidjson::SizeType length, bool) {
        return put(json::String(std::string(str, length)));
    }
    bool StartObject() {
        if (UnknownElement* target = slot()) {
            *target = Object();
            m_stack.push_back({&static_cast<Object&>(*target), nullptr});
        }
        return true;
    }
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        if (m_duplicate) {
            return true;
        }
        try {
            m_member = &m_stack.back().object->Insert(Object::Member(std::string(str, length)))
                            ->element;
        } catch (const Exception&) {
            m_duplicate = std::current_exception();
        }
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return leave(); }
    bool StartArray() {
        if (UnknownElement* target = slot()) {
            *target = json::Array();
            m_stack.push_back({nullptr, &static_cast<json::Array&>(*target)});
        }
        return true;
    }
    bool EndArray(rapidjson::SizeType) { return leave(); }

    const std::exception_ptr& duplicate() const { return m_duplicate; }

  private:
    struct Container {
        Object* object;
        json::Array* array;
    };

    // Where the next value goes; null once building has stopped at a duplicate.
    UnknownElement* slot() {
        if (m_duplicate) {
            return nullptr;
        }
        if (m_stack.empty()) {
            return &m_root;
        }
        const Container& container = m_stack.back();
        if (container.array != nullptr) {
            return &*container.array->Insert(UnknownElement());
        }
        return m_member;
    }

    bool put(UnknownElement&& element) {
        if (UnknownElement* target = slot()) {
            *target = std::move(element);
        }
        return true;
    }

    bool leave() {
        if (!m_duplicate) {
            m_stack.pop_back();
        }
        return true;
    }

    UnknownElement& m_root;
    // The open containers; an element's address stays put while its container grows (list
    // nodes, and a deque appended at its end).
    std::vector<Container> m_stack;
    UnknownElement* m_member = nullptr;
    std::exception_ptr m_duplicate;
};

// `in` is a stream or the text itself, read in place.
template <typename SourceT>
UnknownElement readElement(SourceT& in) {
    UnknownElement element;
    ElementBuilder builder(element);
    const rapidjson::ParseResult result = ZT::parseJsonEvents(builder, in);
    if (result.IsError()) {
        throw Exception(std::string("JSON parse error at offset ") +
                        std::to_string(result.Offset()) + ": " +
                        rapidjson::GetParseError_En(result.Code()));
    }
    if (builder.duplicate()) {
        std::rethrow_exception(builder.duplicate());
    }
    return element;
}

template <typename ElementT, typename SourceT>
void readAs(ElementT& out, SourceT& in) {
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
    readAs(object, text);
}

void Reader::Read(UnknownElement& element, const std::string& text) {
    element = readElement(text);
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
