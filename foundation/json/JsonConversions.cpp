/*
 * Copies JSON trees between RapidJSON values and Cajun elements in both directions, by recursion:
 * a container converts its children, and a child that is itself a container comes back through the
 * same functions. Towards Cajun, a child enters its parent as a Null and is then filled in place.
 * Towards RapidJSON, a child is built in a local value and then moved into its parent, with memory
 * from one allocator passed down the calls. Stack use grows with the nesting of the input.
 */
#include "foundation/json/JsonConversions.h"

#include <cmath>
#include <stdexcept>

#include <rapidjson/document.h>

#include "foundation/json/CajunTypeResolver.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"

namespace ZT {
namespace {

json::UnknownElement toCajunScalar(const rapidjson::Value& value) {
    if (value.IsString()) {
        // The explicit length keeps a string whole when it has a NUL inside.
        return json::String(std::string(value.GetString(), value.GetStringLength()));
    }
    if (value.IsNull()) {
        return json::Null();
    }
    if (value.IsBool()) {
        return json::Boolean(value.GetBool());
    }
    if (value.IsInt()) {
        return json::Number(value.GetInt());
    }
    if (value.IsUint()) {
        return json::Number(value.GetUint());
    }
    if (value.IsInt64()) {
        // Doubles hold whole numbers exactly up to 2^53; past that the value is rounded, so
        // 9007199254740993 arrives as 9007199254740992.
        return json::Number(static_cast<double>(value.GetInt64()));
    }
    if (value.IsUint64()) {
        return json::Number(static_cast<double>(value.GetUint64()));
    }
    if (value.IsDouble()) {
        return json::Number(value.GetDouble());
    }
    throw std::runtime_error("Unsupported JSON value kind");
}

void toCajun(const rapidjson::Value& value, json::UnknownElement& element) {
    if (value.IsObject()) {
        // The new object drops whatever the element held, since the call below adds to the object
        // it is given.
        element = json::Object();
        rapidObjectToCajunObject(value, element);
    } else if (value.IsArray()) {
        element = json::Array();
        rapidArrayToCajunArray(value, element);
    } else {
        element = toCajunScalar(value);
    }
}

// Takes the first kind that fits: 2.5 and NaN stay doubles, 3.0 becomes an int, 3000000000.0 an
// unsigned, -3000000000.0 an int64.
void setNumber(double x, rapidjson::Value& value) {
    if (x != std::ceil(x) || std::isnan(x)) {
        value.SetDouble(x);
    } else if (x >= -2147483648.0 && x <= 2147483647.0) {
        value.SetInt(static_cast<int>(x));
    } else if (x >= 0.0 && x <= 4294967295.0) {
        value.SetUint(static_cast<unsigned>(x));
    } else if (x >= -json_lookup::kTwoPow63 && x <= json_lookup::kTwoPow63) {
        int64_t whole = 0;
        // The range test above ensures that this succeeds. 2^63 itself also comes here and is
        // stored as 9223372036854775807.
        json_lookup::convert(json::Number(x), whole);
        value.SetInt64(whole);
    } else if (x >= 0.0 && x <= json_lookup::kTwoPow64) {
        uint64_t whole = 0;
        json_lookup::convert(json::Number(x), whole);
        value.SetUint64(whole);
    } else {
        value.SetDouble(x);  // beyond every integer range, infinities included
    }
}

}  // namespace

void rapidObjectToCajunObject(const rapidjson::Value& value, json::Object& object) {
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
        const std::string name(it->name.GetString(), it->name.GetStringLength());
        // Insert throws on a name already in the object, and the members added before it stay
        // there.
        json::Object::iterator member = object.Insert(json::Object::Member(name));
        toCajun(it->value, member->element);
    }
}

void rapidArrayToCajunArray(const rapidjson::Value& value, json::Array& array) {
    for (auto it = value.Begin(); it != value.End(); ++it) {
        json::Array::iterator element = array.Insert(json::UnknownElement());
        toCajun(*it, *element);
    }
}

void rapidValueToCajunValue(const rapidjson::Value& value, json::UnknownElement& element) {
    toCajun(value, element);
}

void rapidDocToCajunDoc(const rapidjson::Document& document, json::Object& object) {
    // Tested before anything is inserted, so a wrong root leaves the object as it was.
    if (!document.IsObject()) {
        throw std::logic_error("The JSON document's root is not an object");
    }
    rapidObjectToCajunObject(document, object);
}

void cajunValueToRapidValue(const json::UnknownElement& element, rapidjson::Value& value,
                            RapidJsonAllocator& allocator) {
    const CajunTypeResolver kind = CajunTypeResolver::of(element);
    if (kind.isString) {
        const std::string& text = static_cast<const json::String&>(element).Value();
        // Copies the text into the allocator's memory, so the result does not depend on the
        // element, but must not outlive the allocator.
        value.SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    } else if (kind.isNull) {
        value.SetNull();
    } else if (kind.isBool) {
        value.SetBool(static_cast<const json::Boolean&>(element).Value());
    } else if (kind.isNumber) {
        setNumber(static_cast<const json::Number&>(element).Value(), value);
    } else if (kind.isArray) {
        const json::Array& array = element;
        value.SetArray();
        // Sized once, because a pool allocator does not reuse the smaller buffers that growing
        // would leave behind.
        value.Reserve(static_cast<rapidjson::SizeType>(array.Size()), allocator);
        for (const json::UnknownElement& item : array) {
            rapidjson::Value converted;
            cajunValueToRapidValue(item, converted, allocator);
            value.PushBack(converted, allocator);
        }
    } else if (kind.isObject) {
        const json::Object& object = element;
        value.SetObject();
        for (const json::Object::Member& member : object) {
            rapidjson::Value name(member.name.data(),
                                  static_cast<rapidjson::SizeType>(member.name.size()), allocator);
            rapidjson::Value converted;
            cajunValueToRapidValue(member.element, converted, allocator);
            // Moves both name and value, leaving the two locals null.
            value.AddMember(name, converted, allocator);
        }
    } else {
        throw std::runtime_error("Unsupported JSON element kind");
    }
}

void cajunDocToRapidDoc(const json::Object& object, rapidjson::Document& document) {
    if (!document.IsObject()) {
        document.SetObject();
    }
    RapidJsonAllocator& allocator = document.GetAllocator();
    for (const json::Object::Member& member : object) {
        rapidjson::Value name(member.name.data(),
                              static_cast<rapidjson::SizeType>(member.name.size()), allocator);
        rapidjson::Value converted;
        cajunValueToRapidValue(member.element, converted, allocator);
        // AddMember does not look for an equal name, so a document already holding "a" gets a
        // second "a".
        document.AddMember(name, converted, allocator);
    }
}

void rapidToCajun(const rapidjson::Document& document, json::Object& object) {
    rapidDocToCajunDoc(document, object);
}

void cajunToRapid(const json::Object& object, rapidjson::Document& document) {
    cajunDocToRapidDoc(object, document);
}

}  // namespace ZT
