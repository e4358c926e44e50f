#pragma once

#include <cstdint>

#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"

namespace ZT {

// The service's change log: {"eventTime", "needsAccountRefresh", "changes": {}}. Nothing in the
// service produces one yet.
class ServiceChangeLog : public Serializable {
  public:
    bool populateJsonObject(json::Object& object) const override {
        object["eventTime"] = json::Number(static_cast<double>(eventTime));
        object["needsAccountRefresh"] = json::Boolean(needsAccountRefresh);
        object["changes"] = json::Object();
        return true;
    }
    Serializable* clone() const override { return new ServiceChangeLog(*this); }

    bool needsAccountRefresh = false;
    int64_t eventTime = 0;
};

}  // namespace ZT
