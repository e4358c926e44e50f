#pragma once

#include <string>

#include "service/catalogue/ProductManager.h"

namespace Plenora {

// The 3D application: bundles "Halcyon.app" in the folders of the programs folder whose name
// holds "Halcyon", versioned by the "resource/version.h" beside the bundle. From release 26 on
// the application needs its embedded renderer, the non-empty "lumbra" folder beside the bundle.
class HLCProductManager : public ProductManager {
  public:
    static constexpr const char* kBundleName = "Halcyon.app";
    // Lines of a version header longer than this are not searched.
    static constexpr size_t kMaxHeaderLineLength = 4096;
    static constexpr size_t kMaxHeaderBytes = 1 << 20;

    // The check is on for the application itself and off for the companion product that shares
    // this scanner.
    explicit HLCProductManager(bool embeddedRendererCheck = true)
        : _embeddedRendererCheck(embeddedRendererCheck) {}

    bool matchesProductIdentifier(const std::string& identifier,
                                  const std::string& versionCriteria) const override;
    Installations scanInstallations() const override;
    void noteInputs(ScanWitness& witness) const override;

    // Reads "HLC_V1".."HLC_V4" numbers of the header beside the installation (beside its
    // bundle for a path ending in ".app" or ".exe"); false, version untouched, when there are
    // none. 2024, 1, 0 read as 2024.1.0; a release numbering below 2023 joins the second and
    // later numbers: 26, 1, 0 read as 26.10.
    bool readVersionHeader(const std::string& installationPath, ZT::Version& version) const;
    // True when the check is off, or the folder holds a non-empty "lumbra" folder.
    bool hasEmbeddedRenderer(const std::string& folder) const;

  protected:
    std::string criteriaFor(const std::string& version) const override;

  private:
    bool _embeddedRendererCheck;
};

}  // namespace Plenora
