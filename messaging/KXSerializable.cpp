/*
 * Turns payloads into compact JSON text by way of a picojson object. The base class's three
 * writers each have populateJsonObject fill a local object first, so a payload that declines
 * leaves the output untouched. The builder class keeps its members in a map and returns itself
 * from each setter so that calls can be chained.
 */
#include "messaging/KXSerializable.h"

#include <ostream>

bool KXSerializable::serializeToJson(std::ostream& out) const {
    picojson::object object;
    if (!populateJsonObject(object)) {
        return false;
    }
    out << picojson::value(std::move(object)).serialize();
    return true;
}

std::string KXSerializable::toJson() const {
    picojson::object object;
    if (!populateJsonObject(object)) {
        return std::string();
    }
    return picojson::value(std::move(object)).serialize();
}

bool KXSerializable::appendJson(std::string& out) const {
    picojson::object object;
    if (!populateJsonObject(object)) {
        return false;
    }
    picojson::append_object(out, object);
    return true;
}

bool KXSerializableObj::appendJson(std::string& out) const {
    picojson::append_object(out, _members);
    return true;
}

bool KXSerializableObj::populateJsonObject(picojson::object& object) const {
    // A caller may pass this payload's own map, which needs no copy; any other object has its
    // earlier contents replaced, not merged.
    if (&object != &_members) {
        object = _members;
    }
    return true;
}

KXSerializableObj& KXSerializableObj::string(const std::string& name, const std::string& value) {
    _members[name] = picojson::value(value);
    return *this;
}

KXSerializableObj& KXSerializableObj::int32(const std::string& name, int32_t value) {
    // A double holds any int32_t exactly.
    _members[name] = picojson::value(static_cast<double>(value));
    return *this;
}

KXSerializableObj& KXSerializableObj::int64(const std::string& name, int64_t value) {
    _members[name] = picojson::value(static_cast<double>(value));
    return *this;
}

KXSerializableObj& KXSerializableObj::number(const std::string& name, double value) {
    _members[name] = picojson::value(value);
    return *this;
}

KXSerializableObj& KXSerializableObj::boolean(const std::string& name, bool value) {
    _members[name] = picojson::value(value);
    return *this;
}

KXSerializableObj& KXSerializableObj::object(const std::string& name, const KXSerializable& value) {
    picojson::object object;
    // The nested payload is captured as it is now, so later changes to it do not show here. When
    // it declines, a value already stored under the name stays.
    if (value.populateJsonObject(object)) {
        _members[name] = picojson::value(std::move(object));
    }
    return *this;
}

KXSerializableObj& KXSerializableObj::array(const std::string& name, const picojson::array& value) {
    _members[name] = picojson::value(value);
    return *this;
}
