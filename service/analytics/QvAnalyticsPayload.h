#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"

namespace Plenora {

// One line of an analytics upload: {"event":{"name","params","sessionId","timeStamp"}}.
class QvAnalyticsPayload : public Serializable, public Deserializable {
  public:
    class Event : public Serializable, public Deserializable {
      public:
        // The event's parameters as one object: a key that occurs twice keeps its first
        // position and takes its last value.
        class Params : public Serializable, public Deserializable {
          public:
            bool populateJsonObject(json::Object& object) const override;
            Serializable* clone() const override { return new Params(*this); }
            // Every string member, in order.
            bool initWithJsonObject(const json::Object& object) override;

            std::vector<std::pair<std::string, std::string>> items;
        };

        bool populateJsonObject(json::Object& object) const override;
        Serializable* clone() const override { return new Event(*this); }
        bool initWithJsonObject(const json::Object& object) override;

        std::string name;
        Params params;
        std::string sessionId;
        int64_t timeStamp = 0;  // seconds since 1970
    };

    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new QvAnalyticsPayload(*this); }
    bool initWithJsonObject(const json::Object& object) override;

    Event event;
};

}  // namespace Plenora
