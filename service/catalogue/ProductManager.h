#pragma once

#include <list>
#include <map>
#include <string>

#include "model/Version.h"
#include "service/catalogue/ProductRuntimeInfo.h"
#include "service/catalogue/ScanWitness.h"

namespace Plenora {

// Finds the installations of one of the maker's applications that the service does not install
// itself, by reading the disk. Scanners only read: nothing they find is written or deleted here.
class ProductManager {
  public:
    struct Installation {
        ZT::Version version;
        std::string installationPath;
    };
    using Installations = std::map<ZT::Version, ProductRuntimeInfo>;

    virtual ~ProductManager() = default;

    // Whether the identifier belongs to this application (a substring test of the lower-cased
    // identifier); the version criteria text is not looked at.
    virtual bool matchesProductIdentifier(const std::string& identifier,
                                          const std::string& versionCriteria) const = 0;
    // One entry per version found, oldest first; a later installation of a version replaces an
    // earlier one. What cannot be read is skipped.
    virtual Installations scanInstallations() const = 0;
    // The path of the first listed installation whose version the criteria text matches ("*"
    // when empty); empty when none does.
    virtual std::string findInstallationPath(const std::string& version) const;
    // None of the maker's applications lists its installations this way: empty.
    virtual std::list<Installation> listInstallations() const { return {}; }

    // Later scans note each path they read in the witness (none when null), which must outlive
    // them.
    void setWitness(ScanWitness* witness) { _witness = witness; }
    // Notes what the scan's paths are made from besides the disk: the root folder, settings.
    virtual void noteInputs(ScanWitness& witness) const;

  protected:
    // Called before the path is read.
    void witness(const std::string& path) const;

    // The criteria text findInstallationPath matches with.
    virtual std::string criteriaFor(const std::string& version) const { return version; }
    // The lower-cased identifier contains the text.
    static bool identifierContains(const std::string& identifier, const std::string& text);

  private:
    ScanWitness* _witness = nullptr;
};

}  // namespace Plenora
