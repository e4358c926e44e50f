/*
 * Builds a JSON payload directly as a RapidJSON object, one chained call per member. The setters
 * make a value with this object's own allocator and pass it to add, which appends it and returns
 * the builder. When the payload is written or nested, _populateRapidJsonObject copies the members
 * into the target it is given.
 */
#include "foundation/json/SerializableRapidJsonObject.h"

#include "foundation/json/JsonConversions.h"

SerializableRapidJsonObject::SerializableRapidJsonObject() {
    // A RapidJSON value starts as null; it must be an object before the first AddMember.
    SetObject();
}

bool SerializableRapidJsonObject::_populateRapidJsonObject(rapidjson::Value& target,
                                                           Allocator& allocator) const {
    // Members are copied, not moved, since this method is const and the target may use another
    // allocator. The builder can thus be written more than once.
    for (auto it = MemberBegin(); it != MemberEnd(); ++it) {
        rapidjson::Value name(it->name, allocator);
        rapidjson::Value value(it->value, allocator);
        target.AddMember(name, value, allocator);
    }
    return true;
}

Serializable* SerializableRapidJsonObject::clone() const {
    auto* copy = new SerializableRapidJsonObject();
    // Copying into the new object's own allocator lets the clone outlive this one.
    copy->CopyFrom(*this, copy->GetAllocator());
    return copy;
}

// Moves `value` into the object and leaves it null, so the setters pass a local. Its memory must
// come from this object's allocator. Names are not looked up: adding "a" twice gives two members.
SerializableRapidJsonObject& SerializableRapidJsonObject::add(const std::string& name,
                                                              rapidjson::Value& value) {
    rapidjson::Value key(name.data(), static_cast<rapidjson::SizeType>(name.size()),
                         GetAllocator());
    AddMember(key, value, GetAllocator());
    return *this;
}

SerializableRapidJsonObject& SerializableRapidJsonObject::string(const std::string& name,
                                                                 const std::string& value) {
    // The length is given explicitly, so a NUL byte inside the text does not cut it short.
    rapidjson::Value v(value.data(), static_cast<rapidjson::SizeType>(value.size()),
                       GetAllocator());
    return add(name, v);
}

SerializableRapidJsonObject& SerializableRapidJsonObject::number(const std::string& name,
                                                                 double value) {
    rapidjson::Value v(value);
    return add(name, v);
}

SerializableRapidJsonObject& SerializableRapidJsonObject::int32(const std::string& name,
                                                                int32_t value) {
    rapidjson::Value v(value);
    return add(name, v);
}

SerializableRapidJsonObject& SerializableRapidJsonObject::int64(const std::string& name,
                                                                int64_t value) {
    // Kept as a 64-bit integer, so 9007199254740993 stays exact, with no passage through a double.
    rapidjson::Value v(value);
    return add(name, v);
}

SerializableRapidJsonObject& SerializableRapidJsonObject::boolean(const std::string& name,
                                                                  bool value) {
    rapidjson::Value v(value);
    return add(name, v);
}

SerializableRapidJsonObject& SerializableRapidJsonObject::array(const std::string& name,
                                                                const rapidjson::Value& value) {
    // Copied, so the caller's value stays intact and may be released afterwards. The kind is not
    // checked, here or in object.
    rapidjson::Value v(value, GetAllocator());
    return add(name, v);
}

SerializableRapidJsonObject& SerializableRapidJsonObject::object(const std::string& name,
                                                                 const rapidjson::Value& value) {
    rapidjson::Value v(value, GetAllocator());
    return add(name, v);
}

SerializableRapidJsonObject& SerializableRapidJsonObject::jsonObject(const std::string& name,
                                                                     const json::Object& value) {
    rapidjson::Document converted;
    ZT::cajunToRapid(value, converted);
    // `converted` dies at return together with its allocator, so the tree is copied into this
    // object's allocator first.
    rapidjson::Value v(converted, GetAllocator());
    return add(name, v);
}
