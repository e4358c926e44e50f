#include "foundation/json/Reader.h"

#include <cstdint>
#include <iterator>
#include <istream>
#include <utility>
#include <vector>

#include <rapidjson/error/en.h>

#include "foundation/json/JsonParse.h"

namespace json {

// Builds the elements as the parser reads the text, without a RapidJSON document between: a
// large body would otherwise be held twice. An object's names are checked once, at its end (see
// Object::FindRepeated()); a parse error anywhere in the text wins over a name given twice, and of
// names given twice the one that comes first in the text is reported.
class ElementBuilder {
  public:
    explicit ElementBuilder(UnknownElement& root) : m_root(root) {}

    bool Null() { return put(json::Null()); }
    bool Bool(bool b) { return put(Boolean(b)); }
    bool Int(int i) { return putNumber(i); }
    bool Uint(unsigned u) { return putNumber(u); }
    bool Int64(int64_t i) { return putNumber(static_cast<double>(i)); }
    bool Uint64(uint64_t u) { return putNumber(static_cast<double>(u)); }
    bool Double(double d) { return putNumber(d); }
    bool String(const char* str, rapidjson::SizeType length, bool) {
        static_cast<json::String&>(slot()).Value().assign(str, length);
        return true;
    }
    bool StartObject() {
        m_stack.push_back({&static_cast<Object&>(slot()), nullptr, m_keys.size()});
        return true;
    }
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        m_name.assign(str, length);  // keeps its buffer from name to name
        const Object::iterator member = m_stack.back().object->AppendUnchecked(m_name);
        m_member = &member->element;
        m_listed.push_back({Object::HashOfName(m_name), member});
        m_keys.push_back(m_keyCount++);
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        const Container& container = m_stack.back();
        Object& object = *container.object;
        const size_t count = m_keys.size() - container.firstKey;
        const size_t ordinal = object.FindRepeated(m_listed.data() + container.firstKey, count);
        if (ordinal < count) {
            const size_t place = m_keys[container.firstKey + ordinal];
            if (!m_duplicate || place < m_duplicatePlace) {
                m_duplicate = true;
                m_duplicatePlace = place;
                m_duplicateName = m_listed[container.firstKey + ordinal].member->name;
            }
        }
        m_keys.resize(container.firstKey);
        m_listed.resize(container.firstKey);
        m_stack.pop_back();
        return true;
    }
    bool StartArray() {
        m_stack.push_back({nullptr, &static_cast<json::Array&>(slot()), m_keys.size()});
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        m_stack.pop_back();
        return true;
    }

    // Throws for the first name that an object of the text gave twice.
    void CheckNames() const {
        if (m_duplicate) {
            throw Exception("Object member already exists: " + m_duplicateName);
        }
    }

  private:
    struct Container {
        Object* object;
        json::Array* array;
        size_t firstKey;  // in m_keys, where this object's names start
    };

    // Where the next value goes.
    UnknownElement& slot() {
        if (m_stack.empty()) {
            return m_root;
        }
        const Container& container = m_stack.back();
        if (container.array != nullptr) {
            return *container.array->Insert(UnknownElement());
        }
        return *m_member;
    }

    // Written in place: the slot is a new Null, so nothing is moved or destroyed.
    bool putNumber(double value) {
        static_cast<Number&>(slot()) = Number(value);
        return true;
    }

    bool put(UnknownElement&& element) {
        slot() = std::move(element);
        return true;
    }

    UnknownElement& m_root;
    // The open containers; an element's address stays put while its container grows (list
    // nodes, and a deque appended at its end).
    std::vector<Container> m_stack;
    UnknownElement* m_member = nullptr;
    std::string m_name;
    // The place in the text (the count of names before it) of each name of the open objects.
    std::vector<size_t> m_keys;
    // The members of the open objects, beside their places.
    std::vector<Object::Listed> m_listed;
    size_t m_keyCount = 0;
    bool m_duplicate = false;
    size_t m_duplicatePlace = 0;
    std::string m_duplicateName;
};

namespace {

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
    builder.CheckNames();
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
