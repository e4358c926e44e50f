/*
 * Reads XML property lists into a tree of PlistValue and converts such trees to JSON. ReadFile
 * loads a bounded regular file and passes its text to Parse, which checks the raw text, lets
 * TinyXML build the document and has readValue turn the elements into values recursively. ToJson
 * walks the finished tree in the same recursive way. A failure at any depth makes the whole
 * operation return false, and the caller's root is assigned only after a complete parse.
 */
#include "model/PropertyList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <tinyxml.h>

#include "foundation/XmlDepth.h"
#include "foundation/json/Elements.h"
#include "model/UniqueFd.h"
#include "model/Utils.h"

namespace ZTL {

namespace {

struct LeafType {
    const char* element;
    PlistValue::Type type;
};

// Elements whose value is their text. Booleans are missing because their value is the element
// name, which readValue handles before it searches this table.
constexpr LeafType kLeafTypes[] = {
    {"string", PlistValue::Type::string}, {"integer", PlistValue::Type::integer},
    {"real", PlistValue::Type::real},     {"date", PlistValue::Type::date},
    {"data", PlistValue::Type::data},
};

std::string elementText(const TiXmlElement* element) {
    // TinyXML returns null for an element without text, such as an empty string element; that
    // becomes an empty value and not an error.
    const char* text = element->GetText();
    return text != nullptr ? text : std::string();
}

// Calls itself for nested containers, so its stack use depends on the nesting limit that Parse
// enforces beforehand. After a false return `out` may be partly filled and must be discarded.
bool readValue(const TiXmlElement* element, PlistValue& out) {
    const char* name = element->Value();
    if (std::strcmp(name, "dict") == 0) {
        out.type = PlistValue::Type::dict;
        for (const TiXmlElement* key = element->FirstChildElement(); key != nullptr;
             key = key->NextSiblingElement()) {
            if (std::strcmp(key->Value(), "key") != 0) {
                return false;
            }
            // Keys and values are siblings that alternate. For key a, string 1, key b, true, the
            // first round reads a with 1, then moves `key` onto the value so that the loop step
            // lands on b. A last key without a value fails the parse. Repeated keys are all
            // stored, in document order.
            const TiXmlElement* value = key->NextSiblingElement();
            PlistValue entry;
            if (value == nullptr || !readValue(value, entry)) {
                return false;
            }
            out.entries.emplace_back(elementText(key), std::move(entry));
            key = value;
        }
        return true;
    }
    if (std::strcmp(name, "array") == 0) {
        out.type = PlistValue::Type::array;
        for (const TiXmlElement* item = element->FirstChildElement(); item != nullptr;
             item = item->NextSiblingElement()) {
            out.items.emplace_back();
            if (!readValue(item, out.items.back())) {
                return false;
            }
        }
        return true;
    }
    if (std::strcmp(name, "true") == 0 || std::strcmp(name, "false") == 0) {
        out.type = PlistValue::Type::boolean;
        out.text = name;
        return true;
    }
    for (const LeafType& leaf : kLeafTypes) {
        if (std::strcmp(name, leaf.element) == 0) {
            out.type = leaf.type;
            out.text = elementText(element);
            return true;
        }
    }
    return false;
}

}  // namespace

const PlistValue* PlistValue::find(const std::string& key) const {
    // The first entry wins when a key is repeated. The returned pointer refers into `entries` and
    // is valid only while that vector is unchanged.
    for (const auto& entry : entries) {
        if (entry.first == key) {
            return &entry.second;
        }
    }
    return nullptr;
}

std::string PlistValue::stringValue(const std::string& key) const {
    const PlistValue* value = find(key);
    // A missing key, a value of another type and an empty string all give the same empty result;
    // callers that need to tell them apart must use find.
    return value != nullptr && value->type == Type::string ? value->text : std::string();
}

// The size is tested first, which bounds the work of the two scans after it. Nesting is measured
// on the raw text because it has to be known before anything recursive runs on it.
bool PropertyList::Parse(const std::string& text, PlistValue& root) {
    // Property lists are UTF-8 by definition.
    if (text.size() > kMaxBytes || !Utils::IsUtf8(text) ||
        XmlNestingDepth(text) > kMaxNestingDepth) {
        return false;
    }
    TiXmlDocument document;
    ParseXmlText(document, text, TIXML_ENCODING_UTF8);
    const TiXmlElement* plist = document.RootElement();
    if (document.Error() || plist == nullptr || std::strcmp(plist->Value(), "plist") != 0) {
        return false;
    }
    const TiXmlElement* first = plist->FirstChildElement();
    PlistValue value;
    // The plist element must hold exactly one value; none or a second one is rejected.
    if (first == nullptr || first->NextSiblingElement() != nullptr || !readValue(first, value)) {
        return false;
    }
    root = std::move(value);
    return true;
}

bool PropertyList::ReadFile(const std::string& path, PlistValue& root) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    // fstat asks the open descriptor, so type and size belong to the very file that is read, even
    // if the path is replaced meanwhile.
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<size_t>(st.st_size) > kMaxBytes) {
        return false;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    // A read may deliver fewer bytes than asked for, hence the loop. End of file and an error both
    // end it, and the text is then cut to the bytes that arrived, leaving Parse to judge them.
    while (done < text.size()) {
        const ssize_t n = ::read(fd.get(), &text[done], text.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    text.resize(done);
    return Parse(text, root);
}

bool PropertyList::ToJson(const PlistValue& value, json::UnknownElement& out) {
    switch (value.type) {
        case PlistValue::Type::dict: {
            json::Object object;
            for (const auto& entry : value.entries) {
                json::UnknownElement element;
                if (!ToJson(entry.second, element)) {
                    return false;
                }
                // Keeps the first of repeated keys, in agreement with PlistValue::find. A later
                // duplicate is still converted above, so it can fail the conversion.
                if (object.Find(entry.first) == object.end()) {
                    object.Insert(json::Object::Member(entry.first, element));
                }
            }
            out = object;
            return true;
        }
        case PlistValue::Type::array: {
            json::Array array;
            for (const auto& item : value.items) {
                json::UnknownElement element;
                if (!ToJson(item, element)) {
                    return false;
                }
                array.Insert(element);
            }
            out = array;
            return true;
        }
        case PlistValue::Type::integer:
        case PlistValue::Type::real: {
            const std::string text = Utils::Trim(value.text);
            char* end = nullptr;
            const double number = std::strtod(text.c_str(), &end);
            // The whole text must be a number: "12px" stops strtod at the p and fails, and "1e999"
            // overflows to infinity and fails. Empty text needs its own test because strtod then
            // leaves `end` at the start, which is also the end.
            if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(number)) {
                return false;
            }
            out = json::Number(number);
            return true;
        }
        case PlistValue::Type::boolean:
            out = json::Boolean(value.text == "true");
            return true;
        case PlistValue::Type::string:
        case PlistValue::Type::date:
        case PlistValue::Type::data:
            out = json::String(value.text);
            return true;
        case PlistValue::Type::none:
            break;
    }
    return false;
}

}  // namespace ZTL
