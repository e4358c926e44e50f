#pragma once

#include <cstdint>
#include <string>

#include "service/catalogue/ProductManager.h"

namespace Plenora {

// The sculpting application in its two editions: the vendor property lists in the folder
// "Veltro" of the system application-support folder name the folders it is installed in, and the
// application's own information list there gives its name, identifier and version.
class VexaProductManager : public ProductManager {
  public:
    enum Edition : int32_t { kStandard = 0, kCore = 1 };

    explicit VexaProductManager(int32_t edition = kStandard) : _edition(edition) {}

    bool matchesProductIdentifier(const std::string& identifier,
                                  const std::string& versionCriteria) const override;
    Installations scanInstallations() const override;
    void noteInputs(ScanWitness& witness) const override;

    // The folder of the vendor property lists.
    static std::string vendorFolder();

  private:
    // The information list of the application in the folder; empty when there is none.
    std::string infoListIn(const std::string& folder) const;

    int32_t _edition;
};

}  // namespace Plenora
