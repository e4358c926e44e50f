#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"

// The client's view of one service task, as activity events carry it under "task".
class TesselActivityTask : public Serializable, public Deserializable {
  public:
    class Context : public Serializable, public Deserializable {
      public:
        bool populateJsonObject(json::Object& object) const override;
        // Reads the members present with the right type; always true.
        bool initWithJsonObject(const json::Object& object) override;
        Serializable* clone() const override { return new Context(*this); }

        std::string identifier;
        int64_t numWorkItems = 1;
        int64_t requestTypeId = 3;
        int64_t totalBytesForAllPayloads = 0;
        int64_t workItemIdx = 0;
    };

    bool populateJsonObject(json::Object& object) const override;
    // Reads the members present with the right type; false when "context" is no object.
    bool initWithJsonObject(const json::Object& object) override;
    Serializable* clone() const override { return new TesselActivityTask(*this); }

    Context context;
    std::string currentStage;
    int64_t currentStageIdx = 0;
    int64_t eventStreamRequestId = 0;
    int64_t numOfStages = 0;
    double percentComplete = 0.0;  // a fraction, 0 to 1
    double progress = 0.0;
    double taskId = 0.0;
    double total = 1.0;
    std::string type;
};
