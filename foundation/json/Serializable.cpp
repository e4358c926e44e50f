/*
 * Writes records as JSON text through the Cajun model and implements the chained payload builder.
 * A record supplies its members in populateJsonObject; serializeToJson turns them into text, and
 * toJson and the stream operators are built on that. In the builder the record is its own
 * json::Object, and the typed setters all end in the private set.
 */
#include "foundation/json/Serializable.h"

#include <ostream>
#include <sstream>
#include <stdexcept>

#include "foundation/json/Writer.h"

bool Serializable::populateJsonObject(json::Object&) const {
    return false;
}

bool Serializable::serializeToJson(std::ostream& out) const {
    json::Object object;
    if (!populateJsonObject(object)) {
        return false;
    }
    // The text is completed before the stream is touched, so an exception from the writer leaves
    // no partial output behind.
    std::string text;
    try {
        text = json::Writer::ToString(object);
    } catch (const json::Exception&) {
        return false;
    }
    out << text;
    out.flush();
    return true;
}

Serializable* Serializable::clone() const {
    throw std::logic_error("clone is not implemented for this record");
}

std::string Serializable::toJson() const {
    std::ostringstream out;
    // The call is virtual, so a subclass that replaces serializeToJson also changes this text.
    if (!serializeToJson(out)) {
        throw std::runtime_error("Could not serialize object");
    }
    return out.str();
}

// The result is dropped: a record that cannot be serialized adds nothing to the stream, and the
// caller gets no exception from that failure. Use toJson where it must be noticed.
std::ostream& operator<<(std::ostream& out, const Serializable& serializable) {
    serializable.serializeToJson(out);
    return out;
}

std::ostream& operator<<(std::ostream& out, const Serializable* serializable) {
    serializable->serializeToJson(out);
    return out;
}

bool SerializableJsonObject::populateJsonObject(json::Object& object) const {
    // The caller may pass this builder's own json::Object base, which already holds the members.
    // Another target is replaced as a whole, not merged.
    if (&object != static_cast<const json::Object*>(this)) {
        object = *this;
    }
    return true;
}

SerializableJsonObject& SerializableJsonObject::set(const std::string& name,
                                                    const json::UnknownElement& value) {
    (*this)[name] = value;
    return *this;
}

SerializableJsonObject& SerializableJsonObject::string(const std::string& name,
                                                       const std::string& value) {
    return set(name, json::String(value));
}

SerializableJsonObject& SerializableJsonObject::int32(const std::string& name, int32_t value) {
    return set(name, json::Number(value));
}

SerializableJsonObject& SerializableJsonObject::int64(const std::string& name, int64_t value) {
    // 9007199254740993, which is 2^53 + 1, is stored as 9007199254740992.
    return set(name, json::Number(static_cast<double>(value)));
}

SerializableJsonObject& SerializableJsonObject::number(const std::string& name, double value) {
    return set(name, json::Number(value));
}

SerializableJsonObject& SerializableJsonObject::boolean(const std::string& name, bool value) {
    return set(name, json::Boolean(value));
}

SerializableJsonObject& SerializableJsonObject::object(const std::string& name,
                                                       const json::Object& value) {
    return set(name, value);
}

SerializableJsonObject& SerializableJsonObject::object(const std::string& name,
                                                       const Serializable& value) {
    // Filled apart from the builder, so members written before a failure are discarded with this
    // local.
    json::Object populated;
    if (value.populateJsonObject(populated)) {
        set(name, populated);
    }
    return *this;
}

SerializableJsonObject& SerializableJsonObject::object(const std::string& name,
                                                       const SerializableJsonObject& value) {
    // Takes the members directly, without calling populateJsonObject, so an override of it in a
    // class derived from the builder has no effect here.
    return set(name, static_cast<const json::Object&>(value));
}

SerializableJsonObject& SerializableJsonObject::array(const std::string& name,
                                                      const json::Array& value) {
    return set(name, value);
}
