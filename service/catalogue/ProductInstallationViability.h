#pragma once

#include "foundation/RefPtr.h"
#include "foundation/json/Serializable.h"

class PackageManifest;

namespace ZT {

// The verdict on whether a release should be installed here for a machine user: a paid
// upgrade is not offered while no account is signed in.
class ProductInstallationViability : public Serializable {
  public:
    ProductInstallationViability() = default;
    explicit ProductInstallationViability(const RefPtr<PackageManifest>& manifest)
        : manifest(manifest) {}

    // {"shouldInstall", "product" (when judged: "uuid", "version", "name", "releaseType"),
    // "reasoning": {"hasUserLoggedIn", "isPaidUpgrade"}}.
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new ProductInstallationViability(*this); }

    RefPtr<PackageManifest> manifest;
    bool hasUserLoggedIn = false;
    bool isPaidUpgrade = false;
};

}  // namespace ZT
