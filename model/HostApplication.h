#pragma once

#include <string>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"
#include "model/VersionCriteria.h"

// A host application that a plug-in release supports, with the host versions it supports.
class HostApplication : public Serializable, public Deserializable {
  public:
    HostApplication() = default;
    HostApplication(const HostApplication&) = default;
    HostApplication& operator=(const HostApplication&) = default;

    bool populateJsonObject(json::Object& object) const override;
    bool initWithJsonObject(const json::Object& object) override;

    std::string tag;
    std::string displayName;
    // The key the entry stands under in "supportedHosts"; set by the manifest reader.
    std::string hostKey;
    std::string helpUrl;
    ZT::VersionCriteria versionCriteria;
};
