#pragma once

#include <string>
#include <vector>

#include "app/services/MachineProfile.h"

namespace ZT {

// Stages a support package in a private temporary folder and zips it: the folder
// "veltro_support" holds the machine description ("overview.json"), the hardware report
// ("machine.spx"), copies of the added folders and the added files. The temporary folder is
// removed when the package is destroyed, whatever the outcome.
class SupportPackage {
  public:
    static constexpr const char* kStagingFolderName = "veltro_support";
    static constexpr const char* kOverviewFileName = "overview.json";
    static constexpr const char* kMachineReportFileName = "machine.spx";

    // Creates the temporary folder; throws std::runtime_error when it cannot.
    SupportPackage();
    ~SupportPackage();
    SupportPackage(const SupportPackage&) = delete;
    SupportPackage& operator=(const SupportPackage&) = delete;

    // A folder copied under its last path component, less any extension.
    void addDirToPackage(const std::string& path);
    // A file copied under its file name.
    void addFileToPackage(const std::string& path);
    // The hardware profiler (see MachineProfile::write).
    void setProfiler(const std::string& profiler) { _profiler = profiler; }

    // Stages everything and writes the zip at `zipPath`, replacing its content. Folders and files
    // that cannot be copied are missing from the zip. Throws std::runtime_error when the zip
    // cannot be created or completed.
    void build(const std::string& zipPath);

    const std::string& temporaryFolder() const { return _temporaryFolder; }

  private:
    std::string _temporaryFolder;
    std::vector<std::string> _folders;
    std::vector<std::string> _files;
    std::string _profiler = MachineProfile::kDefaultProfiler;
};

}  // namespace ZT
