#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"

namespace ZT {

// The service's answer to an event-stream listener registration.
class TesselAddEventStreamListener_Response : public Deserializable, public Serializable {
  public:
    // The uuid is optional; the result is whether "eventStreamRequestId" was read.
    bool initWithJsonObject(const json::Object& object) override;
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override {
        return new TesselAddEventStreamListener_Response(*this);
    }

    int64_t eventStreamRequestId = 0;
    std::string eventStreamUuid;
};

}  // namespace ZT
