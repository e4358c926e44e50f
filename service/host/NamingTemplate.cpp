/*
 * Turns a JSON description of a name into a list of components, resolves them into one string and
 * writes the description back to JSON. createFromJson picks a component class by its "type"
 * member; resolve lets each component append its part in order. A TokenContext supplies the values
 * behind key paths. Without one the components fall back to raw text, the current time or nothing,
 * which populateJsonObject uses for a preview. Failure is graded: an unknown key in a Text stops
 * the whole name, whereas an Autonumber adds nothing and a DateTime takes the current time.
 */
#include "service/host/NamingTemplate.h"

#include <charconv>
#include <cmath>
#include <ctime>

#include "foundation/StringUtils.h"
#include "foundation/json/GetJsonType.h"
#include "service/host/TokenContext.h"

namespace ZT {

namespace {

// The whole text as a signed decimal (an optional "-" and digits), nothing before or after.
bool parseDecimal(const std::string& text, int64_t& value) {
    // from_chars accepts neither a leading "+" nor white space, and a number too large for 64 bits
    // reports an error, so "+5", " 5" and "5x" are all refused.
    const char* const end = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && !text.empty();
}

// The member as a string when it is one; absent or of another type leaves the value.
void readTemplateString(const json::Object& element, const char* name, std::string& value) {
    GetJsonType<json::String>(name, value, element);
}

// An optional string member: true when absent or a string, false for any other type.
bool readOptionalTemplateString(const json::Object& object, const char* name, std::string& value) {
    // Stricter than readTemplateString: a member of the wrong type is reported, which makes
    // createFromJson reject the template instead of keeping a default.
    const json::Object::const_iterator it = object.Find(name);
    return it == object.End() || GetJsonType<json::String>(value, it->element);
}

// The comparison is exact, so the caller passes the type in lower case. An unknown type gives
// null, which the caller skips.
std::unique_ptr<Naming::Component> makeComponent(const std::string& type,
                                                 const json::Object& element) {
    if (type == Naming::Text::kType) {
        return std::make_unique<Naming::Text>(element);
    }
    if (type == Naming::PathDelim::kType) {
        return std::make_unique<Naming::PathDelim>(element);
    }
    if (type == Naming::Autonumber::kType) {
        return std::make_unique<Naming::Autonumber>(element);
    }
    if (type == Naming::DateTime::kType) {
        return std::make_unique<Naming::DateTime>(element);
    }
    return nullptr;
}

}  // namespace

namespace Naming {

Component::Component(const json::Object& element) {
    readTemplateString(element, "keypath", _keyPath);
}

Component::~Component() = default;

bool Component::populateJsonObject(json::Object& object) const {
    // The subclass writes its members first; keypath and type follow, so the type from getType is
    // the one that stands.
    populateOwnMembers(object);
    if (!_keyPath.empty()) {
        object["keypath"] = json::String(_keyPath);
    }
    object["type"] = json::String(getType());
    return true;
}

Text::Text(const json::Object& element) : Component(element) {
    readTemplateString(element, "value", _value);
}

bool Text::resolve(std::string& out, TokenContext* context) const {
    // Without a context the text goes out as written, with any "${...}" still in it.
    if (context == nullptr) {
        out += _value;
        return true;
    }
    try {
        out += context->resolveText(_value);
    } catch (const KeyError&) {
        // A token that cannot be resolved fails the component, and NamingTemplate::resolve then
        // gives up the whole name.
        return false;
    }
    return true;
}

void Text::populateOwnMembers(json::Object& object) const {
    object["value"] = json::String(_value);
}

bool PathDelim::resolve(std::string& out, TokenContext*) const {
    out += '/';
    return true;
}

Autonumber::Autonumber(const json::Object& element) : Component(element) {
    double offset = 0.0;
    // The fraction is dropped; a number outside the 64-bit range keeps the default.
    if (GetJsonType<json::Number>("startingOffset", offset, element)) {
        const double whole = std::trunc(offset);
        // The upper bound is exclusive because 2^63 itself does not fit in int64_t, and converting
        // a double outside the range is undefined. NaN fails both comparisons. An offset of 2.9
        // becomes 2, and -2.9 becomes -2.
        if (whole >= -json_lookup::kTwoPow63 && whole < json_lookup::kTwoPow63) {
            _startingOffset = static_cast<int64_t>(whole);
        }
    }
}

bool Autonumber::resolve(std::string& out, TokenContext* context) const {
    // Nothing to count from: the component adds no text but does not fail the name.
    if (context == nullptr || _keyPath.empty()) {
        return true;
    }
    std::string text;
    try {
        text = context->resolveText("${" + _keyPath + "}");
    } catch (const KeyError&) {
        return true;
    }
    int64_t number = 0;
    int64_t sum = 0;
    // The text is cut to kMaxDigits characters before parsing, and a sum that overflows is dropped
    // instead of wrapping. A token "7" with offset 3 appends "10"; a token that is no number
    // appends nothing.
    if (parseDecimal(text.substr(0, kMaxDigits), number) &&
        !__builtin_add_overflow(number, _startingOffset, &sum)) {
        out += std::to_string(sum);
    }
    return true;
}

void Autonumber::populateOwnMembers(json::Object& object) const {
    // An offset read from JSON was a whole double to begin with, so converting it back loses
    // nothing.
    object["startingOffset"] = json::Number(static_cast<double>(_startingOffset));
}

DateTime::DateTime(const json::Object& element) : Component(element) {
    readTemplateString(element, "format", _format);
}

bool DateTime::resolve(std::string& out, TokenContext* context) const {
    struct tm local = {};
    bool converted = false;
    std::string value;
    int64_t seconds = 0;
    // A missing key, a value that is no number and a value of 0 all count as no time given, and
    // the current time is used instead.
    if (context != nullptr && !_keyPath.empty() && context->lookupToken(_keyPath, value) &&
        parseDecimal(value, seconds) && seconds != 0) {
        const time_t stamp = static_cast<time_t>(seconds);
        // localtime_r returns null when the year does not fit in struct tm; that case falls back
        // to the current time as well.
        converted = localtime_r(&stamp, &local) != nullptr;
    }
    if (!converted) {
        const time_t now = std::time(nullptr);
        localtime_r(&now, &local);
    }
    char buffer[kFormatBufferBytes];
    // strftime returns 0 when the result does not fit the buffer, whose content is then
    // unspecified. Appending by length adds nothing in that case.
    const size_t length = std::strftime(buffer, sizeof(buffer), _format.c_str(), &local);
    out.append(buffer, length);
    return true;
}

void DateTime::populateOwnMembers(json::Object& object) const {
    object["format"] = json::String(_format);
}

}  // namespace Naming

NamingTemplate::~NamingTemplate() = default;

std::unique_ptr<NamingTemplate> NamingTemplate::createFromJson(const json::Object& object) {
    std::unique_ptr<NamingTemplate> result(new NamingTemplate());
    // A tag or displayName may be absent, but one that is not a string rejects the template, as do
    // a missing or non-array "components" and an element that is no object.
    if (!readOptionalTemplateString(object, "tag", result->_tag) ||
        !readOptionalTemplateString(object, "displayName", result->_displayName)) {
        return nullptr;
    }
    const json::Object::const_iterator components = object.Find("components");
    if (components == object.End()) {
        return nullptr;
    }
    const json::Array* elements = json_lookup::elementAs<json::Array>(components->element);
    if (elements == nullptr) {
        return nullptr;
    }
    for (const json::UnknownElement& element : *elements) {
        const json::Object* fields = json_lookup::elementAs<json::Object>(element);
        if (fields == nullptr) {
            return nullptr;
        }
        std::string type;
        // An element without a string "type" is passed over, as is one of an unknown type. Such
        // elements are not kept, so they are missing when the template is written back.
        if (!GetJsonType<json::String>("type", type, *fields)) {
            continue;
        }
        std::unique_ptr<Naming::Component> component = makeComponent(ZT::LowerAscii(type), *fields);
        if (component) {
            result->_components.push_back(std::move(component));
        }
    }
    return result;
}

bool NamingTemplate::resolve(std::string& out, TokenContext* context) const {
    // out is replaced, not extended. After a false return it holds the parts resolved so far and
    // is no usable name.
    out.clear();
    for (const std::unique_ptr<Naming::Component>& component : _components) {
        if (!component->resolve(out, context)) {
            return false;
        }
    }
    return true;
}

bool NamingTemplate::populateJsonObject(json::Object& object) const {
    json::Array components;
    for (const std::unique_ptr<Naming::Component>& component : _components) {
        json::Object fields;
        if (!component->populateJsonObject(fields)) {
            return false;
        }
        components.Insert(fields);
    }
    std::string resolved;
    // With no context the components shown here cannot fail, so the result needs no check. A Text
    // "a-${x}", a PathDelim and an Autonumber give the preview "a-${x}/".
    resolve(resolved, nullptr);
    object["components"] = components;
    object["tag"] = json::String(_tag);
    object["displayName"] = json::String(_displayName);
    object["resolvedValue"] = json::String(resolved);
    return true;
}

Serializable* NamingTemplate::clone() const {
    // The caller owns the returned object. Components are held by unique_ptr and cannot be shared,
    // so each is cloned in turn, which keeps their order.
    NamingTemplate* copy = new NamingTemplate();
    copy->_displayName = _displayName;
    copy->_tag = _tag;
    for (const std::unique_ptr<Naming::Component>& component : _components) {
        copy->_components.emplace_back(static_cast<Naming::Component*>(component->clone()));
    }
    return copy;
}

}  // namespace ZT
