#pragma once

#include <string>

#include "foundation/json/Deserializable.h"

namespace ZT {

// The body of "appstartup". The page sends both values; the application does not act on them.
class AppStartupRequest : public Deserializable {
  public:
    ~AppStartupRequest() override = default;

    // A missing key, or one of another type, leaves its field as it was; always true.
    bool initWithJsonObject(const json::Object& object) override;

    std::string clientVersion;
    bool enableDebugLogging = false;
};

}  // namespace ZT
