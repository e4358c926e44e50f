#pragma once

#include <string>
#include <vector>

#include "foundation/json/Serializable.h"

namespace ZT {

// One available update: the release that updates an installed product. Its JSON writes each
// member that is not empty, in the order "name", "uuid", "productId", "productDisplayName",
// "parentProductIdentifier", "releaseNotes", "version"; an update without a name writes nothing
// and fails.
class ProductUpdate : public Serializable {
  public:
    bool populateJsonObject(json::Object& object) const override;

    std::string name;                // the release's content identifier
    std::string productId;           // the installed product it updates
    std::string productDisplayName;  // that product's display name
    std::string parentProductIdentifier;
    std::string version;  // the release's version, short form
    std::string uuid;     // the release's UUID
    std::string releaseNotes;
};

using ProductUpdateList = std::vector<ProductUpdate>;

}  // namespace ZT
