#pragma once

// The JSON write interface of every record, and the builder for ad-hoc payloads:
//
//   class Record : public Serializable {
//       bool populateJsonObject(json::Object& object) const override { ... return true; }
//   };
//   std::string text = _JSON_BUILDER().string("name", "x").int32("count", 3).toJson();

#include <cstdint>
#include <iosfwd>
#include <string>

#include "foundation/json/Elements.h"

class Serializable {
  public:
    virtual ~Serializable() = default;

    // Fills `object`; false means that nothing was written.
    virtual bool populateJsonObject(json::Object& object) const;
    // Writes the object in the Cajun layout and flushes; false (and nothing written) when
    // populateJsonObject fails or the object holds a number that is not finite.
    virtual bool serializeToJson(std::ostream& out) const;
    // A new copy; a class that does not override it throws std::logic_error.
    virtual Serializable* clone() const;

    // The text of serializeToJson; throws std::runtime_error "Could not serialize object".
    std::string toJson() const;
};

std::ostream& operator<<(std::ostream& out, const Serializable& serializable);
std::ostream& operator<<(std::ostream& out, const Serializable* serializable);

// A Serializable that is itself the payload: setting a name again replaces the value in place,
// a new name is appended.
class SerializableJsonObject : public json::Object, public Serializable {
  public:
    SerializableJsonObject() = default;
    explicit SerializableJsonObject(const json::Object& object) : json::Object(object) {}

    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new SerializableJsonObject(*this); }

    SerializableJsonObject& string(const std::string& name, const std::string& value);
    SerializableJsonObject& int32(const std::string& name, int32_t value);
    // Stored as a double: magnitudes above 2^53 are rounded.
    SerializableJsonObject& int64(const std::string& name, int64_t value);
    SerializableJsonObject& number(const std::string& name, double value);
    SerializableJsonObject& boolean(const std::string& name, bool value);
    SerializableJsonObject& object(const std::string& name, const json::Object& value);
    // Set only when value.populateJsonObject succeeds; otherwise the builder is unchanged.
    SerializableJsonObject& object(const std::string& name, const Serializable& value);
    // A builder is both an object and a Serializable: this picks the plain copy.
    SerializableJsonObject& object(const std::string& name, const SerializableJsonObject& value);
    SerializableJsonObject& array(const std::string& name, const json::Array& value);

  private:
    SerializableJsonObject& set(const std::string& name, const json::UnknownElement& value);
};

// The temporary builder written inline wherever a payload is assembled.
class _JSON_BUILDER : public SerializableJsonObject {};
