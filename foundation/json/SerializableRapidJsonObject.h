#pragma once

// A SerializableRapidJson that is itself the payload: a RapidJSON document whose root object
// collects the members in order. Unlike SerializableJsonObject nothing is replaced, so setting
// one name twice yields two members.

#include <cstdint>
#include <string>

#include <rapidjson/document.h>

#include "foundation/json/SerializableRapidJson.h"

class SerializableRapidJsonObject : public rapidjson::Document, public SerializableRapidJson {
  public:
    SerializableRapidJsonObject();

    bool _populateRapidJsonObject(rapidjson::Value& target, Allocator& allocator) const override;
    Serializable* clone() const override;

    SerializableRapidJsonObject& string(const std::string& name, const std::string& value);
    SerializableRapidJsonObject& number(const std::string& name, double value);
    SerializableRapidJsonObject& int32(const std::string& name, int32_t value);
    SerializableRapidJsonObject& int64(const std::string& name, int64_t value);
    SerializableRapidJsonObject& boolean(const std::string& name, bool value);
    SerializableRapidJsonObject& array(const std::string& name, const rapidjson::Value& value);
    SerializableRapidJsonObject& object(const std::string& name, const rapidjson::Value& value);
    SerializableRapidJsonObject& jsonObject(const std::string& name, const json::Object& value);

    using SerializableRapidJson::toJson;

  private:
    SerializableRapidJsonObject& add(const std::string& name, rapidjson::Value& value);
};
