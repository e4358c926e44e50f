#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"

namespace Plenora {

// What GET "/qvo/v1/service" tells about the running service; members are written in this order.
class QVServiceInfoResponse : public Serializable, public Deserializable {
  public:
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new QVServiceInfoResponse(*this); }
    // Takes each member present with its type; the others keep their values.
    bool initWithJsonObject(const json::Object& object) override;

    std::string apiVersion = "2.1.0";
    std::string appVersion;
    std::string buildDate;
    std::string dbSchemaVersion;
    bool isWebServiceEnabled = false;
    std::string platform;
    std::string serviceVariation = "production";
    int64_t uptime = 0;
    int64_t webservicePort = 0;
};

// One line a client program wants written into the service's log.
class QVServiceLogRequest : public Deserializable {
  public:
    // Every member is optional; one missing or of another type keeps its default.
    bool initWithJsonObject(const json::Object& object) override;

    std::string componentName = "External";
    std::string logLevel = "info";
    std::string message;
    bool shouldEncrypt = false;
};

}  // namespace Plenora
