/*
 * Remembers the paths of folders and files, then copies them into one staging folder and zips that
 * folder. The add methods copy nothing, so the sources must still exist when build runs. Added
 * files are staged last and overwrite, so of two files with one name the later one stays.
 */
#include "app/services/SupportPackage.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "app/services/CopyDir.h"
#include "foundation/FileActionHelper.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/SystemInfo.h"
#include "foundation/Zip.h"

namespace fs = std::filesystem;

namespace ZT {

namespace {

constexpr const char* kLogComponent = "SupportPackage";

// The last path component, trailing slashes ignored, less its extension.
std::string folderCopyName(const std::string& path) {
    fs::path folder(path);
    // A trailing slash leaves the file name empty: "/var/logs/" is cut to "/var/logs" and yields
    // "logs". The root is its own parent, so without the last test the loop would not end.
    while (!folder.empty() && folder.filename().empty() && folder != folder.root_path()) {
        folder = folder.parent_path();
    }
    return folder.stem().string();
}

}  // namespace

SupportPackage::SupportPackage() {
    if (!FileActionHelper::CreateTemporaryFolder(_temporaryFolder)) {
        throw std::runtime_error("Could not create a temporary folder for the support package");
    }
}

SupportPackage::~SupportPackage() {
    // With an error code a failed removal does not throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(_temporaryFolder, ignored);
}

void SupportPackage::addDirToPackage(const std::string& path) {
    _folders.push_back(path);
}

void SupportPackage::addFileToPackage(const std::string& path) {
    _files.push_back(path);
}

void SupportPackage::build(const std::string& zipPath) {
    SystemInfo info;
    info.queryInfo();
    const std::string staging = _temporaryFolder + "/" + kStagingFolderName;
    std::error_code error;
    fs::create_directory(staging, error);
    if (error) {
        throw std::runtime_error("Could not stage the support package: " + error.message());
    }
    {
        // The inner block closes the stream, so the text is written out before the folder is
        // zipped.
        std::ofstream overview(staging + "/" + kOverviewFileName, std::ios::binary);
        overview << info.toJson() << '\n';
    }
    // A missing hardware report costs a warning, not the package.
    if (!MachineProfile::write(staging + "/" + kMachineReportFileName, _profiler)) {
        logTo(Logger::getSharedInstance()->getLoggingComponent(kLogComponent), kLogWarning,
              "Could not write the machine report");
    }
    for (const std::string& folder : _folders) {
        const std::string name = folderCopyName(folder);
        // "." would name the staging folder itself and ".." the folder above it, so such paths are
        // skipped.
        if (name.empty() || name == "." || name == "..") {
            continue;
        }
        CopyDir(folder, staging + "/" + name);
    }
    for (const std::string& file : _files) {
        const fs::path name = fs::path(file).filename();
        if (name.empty()) {
            continue;
        }
        // A failure lands in the error code instead of an exception, so the remaining files are
        // still copied.
        fs::copy_file(file, fs::path(staging) / name, fs::copy_options::overwrite_existing, error);
    }
    Zip zip(zipPath);
    zip.addDirectory(staging, true, _temporaryFolder);
    if (!zip.save()) {
        throw std::runtime_error("Could not write the support package " + zipPath);
    }
}

}  // namespace ZT
