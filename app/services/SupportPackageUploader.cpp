/*
 * Builds the support zip in a fixed order: the name comes from the clock, the file is reserved on
 * the desktop, the contents are gathered, and SupportPackage writes over the reserved file.
 * Version information and logs lie in temporary folders that must last until package.build
 * returns, because the package stores just their paths. The host is optional: without it the notes
 * are empty and no logs are added.
 */
#include "app/services/SupportPackageUploader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "app/services/AppServicesHost.h"
#include "app/services/SupportPackage.h"
#include "foundation/FileActionHelper.h"
#include "foundation/PlatformLocations.h"
#include "foundation/TaskClock.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"

namespace fs = std::filesystem;

namespace ZT {

namespace {

// The last part and kBuildNumber both say 21, but neither is derived from the other; a new build
// number has to be entered in both.
constexpr int kVersion[] = {2024, 0, 0, 21};
constexpr const char* kBuildNumber = "21";
constexpr const char* kProductName = "vam";
constexpr const char* kBrand = "Veltro";

// "Mmm d yyyy" from the compiler's "Mmm dd yyyy", whose day is padded with a blank.
std::string buildDate() {
    std::string date = __DATE__;
    // In "Jan  5 2024" the two blanks start at index 3 and one is erased, which leaves "Jan 5
    // 2024". A two-digit day has no double blank and stays as it is.
    const size_t doubled = date.find("  ");
    if (doubled != std::string::npos) {
        date.erase(doubled, 1);
    }
    return date;
}

// Removes a folder tree when it goes out of scope.
class FolderRemover {
  public:
    explicit FolderRemover(std::string path) : _path(std::move(path)) {}
    // An empty path means that there is nothing to remove, so callers can declare the object
    // whether or not they got a folder.
    ~FolderRemover() {
        if (!_path.empty()) {
            std::error_code ignored;
            fs::remove_all(_path, ignored);
        }
    }
    // With two removers for one path, the first to go would delete the folder while the other
    // still stands for it.
    FolderRemover(const FolderRemover&) = delete;
    FolderRemover& operator=(const FolderRemover&) = delete;

  private:
    std::string _path;
};

// Creates the zip's file exclusively under the first free name: the name itself, then name-1,
// name-2 ... Answers its path; throws when the desktop refuses.
std::string reserveZipPath(const std::string& folder, const std::string& name) {
    // Counts on a name that ends in ".zip", as those from zipNameFor do. For "Report.zip" the
    // third try is "Report-2.zip".
    const std::string stem = name.substr(0, name.size() - 4);  // without ".zip"
    for (int suffix = 0; suffix <= SupportPackageUploader::kMaxNameSuffix; ++suffix) {
        const std::string path =
            folder + "/" + (suffix == 0 ? name : stem + "-" + std::to_string(suffix) + ".zip");
        // O_EXCL makes the check for a free name and the creation one step, so two builds in the
        // same minute cannot get the same file. The empty file holds the name until the zip is
        // written.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // A taken name is the one error that another suffix can cure.
        if (errno != EEXIST) {
            throw std::runtime_error("Could not create " + path + ": " + std::strerror(errno));
        }
    }
    throw std::runtime_error("No free name for the support package in " + folder);
}

}  // namespace

std::string SupportPackageUploader::zipNameFor(int64_t unixSeconds) {
    const time_t when = static_cast<time_t>(unixSeconds);
    struct tm local {};
    localtime_r(&when, &local);
    char stamp[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124, 2, 5, 9 and 7 give "2024_03_05_09_07".
    std::snprintf(stamp, sizeof stamp, "%d_%02d_%02d_%02d_%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    return std::string(kZipPrefix) + "_" + stamp + ".zip";
}

std::string SupportPackageUploader::productInfoJson(const std::string& notes) {
    // The version becomes an array of numbers, [2024, 0, 0, 21], whereas the build number further
    // down is a string.
    json::Array version;
    for (int part : kVersion) {
        version.Insert(json::Number(part));
    }
    SerializableJsonObject product;
    product.string("name", kProductName).string("brand", kBrand).array("version", version);
    SerializableJsonObject build;
    build.string("buildDate", buildDate())
        .string("buildTime", __TIME__)
        .string("commit", sourceCommit())
        .string("notes", notes)
        .string("buildNo", kBuildNumber);
    SerializableJsonObject info;
    info.object("product", product).object("extendedBuildInfo", build);
    return info.toJson() + "\n";
}

std::string SupportPackageUploader::buildSupportPackage() {
    const std::string name = zipNameFor(TaskClock::current()->nowSeconds());
    std::string desktop;
    PlatformLocations::getUserDesktopDir(desktop);
    std::error_code error;
    fs::create_directories(desktop, error);
    if (error) {
        throw std::runtime_error("Could not create the desktop folder " + desktop + ": " +
                                 error.message());
    }
    // Reserved before the try block, so the handler can only remove a file that this call created.
    const std::string zipPath = reserveZipPath(desktop, name);
    try {
        AppServicesHost* host = AppServicesHost::current();
        SupportPackage package;
        package.setProfiler(_profiler);

        std::string infoFolder;
        // Without this folder the package is still built, just without the product information;
        // the cleared path also leaves removeInfo with nothing to do.
        if (!FileActionHelper::CreateTemporaryFolder(infoFolder)) {
            infoFolder.clear();
        }
        FolderRemover removeInfo(infoFolder);
        if (!infoFolder.empty()) {
            const std::string infoPath = infoFolder + "/" + kProductInfoFileName;
            std::ofstream out(infoPath, std::ios::binary | std::ios::trunc);
            out << productInfoJson(host ? host->getWebConfig().serviceVariation : std::string());
            // Closing flushes the buffer, so a late write error shows in the stream's state and an
            // incomplete file is not added.
            out.close();
            if (out) {
                package.addFileToPackage(infoPath);
            }
        }

        std::string logsFolder;
        // The order matters: a null host ends the test before collectLogs is called, and an empty
        // folder path counts as no logs.
        const bool haveLogs = host && host->collectLogs(logsFolder) && !logsFolder.empty();
        // The collected folder is this call's to delete; the remover runs at the end of the try
        // block, after the build has copied from it.
        FolderRemover removeLogs(haveLogs ? logsFolder : std::string());
        if (haveLogs) {
            package.addDirToPackage(logsFolder);
        }
        package.build(zipPath);
    } catch (...) {
        // A throwing removal would replace the exception that is being passed on.
        std::error_code ignored;
        fs::remove(zipPath, ignored);
        throw;
    }
    return zipPath;
}

}  // namespace ZT
