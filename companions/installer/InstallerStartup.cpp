#include "companions/installer/InstallerStartup.h"

#include <unistd.h>

#include <log4cpp/Category.hh>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "foundation/Log4Cpp.h"
#include "foundation/PlatformLocations.h"
#include "foundation/StringUtils.h"
#include "model/FileUtils.h"

namespace ZT {

namespace {

// A folder only this user can enter, for one configuration file; empty when none can be made.
// The temporary folder first; where it is missing (pkexec and sudo drop TMPDIR, and a root of
// its own has no tmp folder) the user's runtime folder, then the user's cache folder.
std::string makePrivateFolder() {
    std::vector<std::string> parents{ZTL::FileUtils::GetTempDirectory()};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        parents.emplace_back(runtime);
    }
    std::string caches;
    if (PlatformLocations::getUserCachesDir(caches) && !caches.empty()) {
        ZTL::FileUtils::MakedirsNoFollow(caches, InstallerStartup::kPrivateFolderMode);
        parents.push_back(caches);
    }
    for (const std::string& parent : parents) {
        std::string pattern = parent + "/tmpXXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            return pattern;
        }
    }
    return std::string();
}

// Whether the log file can go to the folder: it exists, made when missing, and this user may
// write into it.
bool logFolderWritable(const std::string& folder) {
    ZTL::FileUtils::MakedirsNoFollow(folder, InstallerStartup::kLogFolderMode);
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string InstallerStartup::LogFolder() {
    std::string shared;
    PlatformLocations::getSharedDir(shared);
    return shared + "/Tarnby/Logs";
}

bool InstallerStartup::ConfigureLogging(const std::string& logFileName, bool consoleOnly) {
    const std::string folder = makePrivateFolder();
    if (folder.empty()) {
        std::cerr << "Installer: cannot make a folder for the logging configuration in "
                  << ZTL::FileUtils::GetTempDirectory() << std::endl;
        return false;
    }
    const std::string logFolder = LogFolder();
    if (!consoleOnly && !logFolderWritable(logFolder)) {
        std::cerr << "Installer: cannot write to " << logFolder
                  << "; logging to the console only." << std::endl;
        consoleOnly = true;
    }
    const std::string config = folder + "/" + kConfigFileName;
    // The earlier configuration's appenders go first: log4cpp keeps them by name process-wide, and
    // a new one of the same name would leave the old one unreachable, never closed nor freed.
    log4cpp::Category::shutdownForced();
    const bool configured =
        ZTL::Log4Cpp::WriteDefaultLoggingConfiguration(config, logFileName, logFolder, consoleOnly) &&
        ZTL::Log4Cpp::ReadLoggingConfiguration(config);
    // Read once; nothing needs the file afterwards.
    ::unlink(config.c_str());
    ::rmdir(folder.c_str());
    return configured;
}

bool InstallerStartup::MarkInstallingViaApplication(int argc, const char* const* argv) {
    for (int i = 0; i < argc; ++i) {
        if (argv[i] != nullptr &&
            ZT::LowerAscii(argv[i]).find(kViaApplicationArgument) != std::string::npos) {
            ::setenv(kViaApplicationVariable, "1", 1);
            return true;
        }
    }
    return false;
}

}  // namespace ZT
