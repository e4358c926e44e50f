#pragma once

// A Serializable written against RapidJSON: a subclass fills the root object in
// _populateRapidJsonObject and is written with RapidJSON's pretty writer; when it does not,
// the Cajun side (populateJsonObject) is used instead.

#include <iosfwd>
#include <string>

#include <rapidjson/fwd.h>

#include "foundation/json/Serializable.h"

class SerializableRapidJson : public Serializable {
  public:
    typedef rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator> Allocator;

    // Converts what _populateRapidJsonObject writes; appended after what `object` holds.
    bool populateJsonObject(json::Object& object) const override;
    bool serializeToJson(std::ostream& out) const override;

    // _populateRapidJsonObject, or else populateJsonObject converted and appended to `target`.
    bool populateRapidJsonObject(rapidjson::Value& target, Allocator& allocator) const;
    // Throws std::runtime_error "Could not serialize object".
    std::string toJson() const;

    // Fills the root object; the base writes nothing and answers false.
    virtual bool _populateRapidJsonObject(rapidjson::Value& target, Allocator& allocator) const;
};

std::ostream& operator<<(std::ostream& out, const SerializableRapidJson& serializable);
std::ostream& operator<<(std::ostream& out, const SerializableRapidJson* serializable);
