#pragma once

#include <string>

#include "service/catalogue/ProductManager.h"

namespace Plenora {

// The renderer: one product folder, "lumbra" in the programs folder or the folder that
// LUMBRA_COREDATAPATH names when it exists, versioned by the first line of its release notes.
// The scan always reports that one folder, at 0.0.0.0 when nothing says otherwise.
class LumbraProductManager : public ProductManager {
  public:
    static constexpr const char* kPathVariable = "LUMBRA_COREDATAPATH";
    static constexpr const char* kReleaseNotes = "release_notes.txt";
    // A longer first line is not searched.
    static constexpr size_t kMaxNotesLineLength = 4096;

    bool matchesProductIdentifier(const std::string& identifier,
                                  const std::string& versionCriteria) const override;
    Installations scanInstallations() const override;
    void noteInputs(ScanWitness& witness) const override;

    // The folder the scan looks in.
    static std::string productFolder();
    // The version in the first line of the release notes ("3.5.19", "3.5.*"); 0.0.0.0 when
    // there is none.
    static ZT::Version readReleaseNotesVersion(const std::string& folder);
};

}  // namespace Plenora
