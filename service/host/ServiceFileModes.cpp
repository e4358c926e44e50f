/*
 * Resets the permission bits of the service's private folders and files. serviceRules() lists the
 * paths, repair() walks them and repairOne() changes a single entry, adding a text to the returned
 * list for each change that succeeded. Entries that are missing, of another kind or owned by
 * another user are passed over, and one failure does not stop the rest.
 */
#include "service/host/ServiceFileModes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "foundation/Logger.h"
#include "foundation/ServiceFolders.h"
#include "model/FileUtils.h"
#include "service/host/DatabaseSecret.h"
#include "service/host/EndpointConfig.h"
#include "service/host/ProductMaintenanceTasks.h"
#include "service/host/SessionKey.h"
#include "service/host/TesselServer.h"

namespace ZT {

namespace {

// The reset request is read by the installer: it keeps its own mode.
constexpr const char* kKeptApartName = "reset.req";

// The mask leaves at most four octal digits, so the text and its terminator fit in eight bytes.
std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", mode & 07777);
    return text;
}

// Sets the mode of one file or folder of the service's user; never follows a link.
void repairOne(const std::string& path, unsigned mode, bool folder,
               std::vector<std::string>& changes, LoggingComponent* log) {
    // Check and change both go through this descriptor, so they reach the same file even if the
    // name is replaced meanwhile. O_NONBLOCK keeps the open from waiting on a FIFO.
    const int fd = ::open(path.c_str(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (folder ? O_DIRECTORY : 0));
    if (fd < 0) {
        return;
    }
    struct stat info {};
    // info keeps the mode from before the change, which the text below reports as the old one.
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() &&
        (folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode)) &&
        (info.st_mode & 07777) != mode) {
        if (::fchmod(fd, mode) == 0) {
            const std::string change = path + ": " + octal(info.st_mode) + " -> " + octal(mode);
            logTo(log, kLogWarning, "Repaired the mode of " + change);
            changes.push_back(change);
        } else {
            logTo(log, kLogError, "Could not repair the mode of " + path);
        }
    }
    ::close(fd);
}

}  // namespace

// Two rules may name the same folder: the second pass finds the modes right and reports nothing.
std::vector<ServiceFileModes::Rule> ServiceFileModes::serviceRules() {
    const std::string support = ServiceSupportFolder();
    return {
        {ZTL::FileUtils::Dirname(TesselServer::getProductDatabasePath()), kPrivateFolderMode, true},
        {ProductMaintenanceTasksOptions::defaultBackupFolder(), kPrivateFolderMode, true},
        {ZTL::FileUtils::Dirname(TesselServer::getAnalyticsDatabasePath()), kPrivateFolderMode,
         true},
        {support + "/" + kSessionKeyFileName, kPrivateFileMode, false},
        {support + "/" + kDatabaseSecretFileName, kPrivateFileMode, false},
        {support + "/" + Plenora::EndpointConfig::kFileName, kPrivateFileMode, false},
    };
}

std::vector<std::string> ServiceFileModes::repair(const std::vector<Rule>& rules,
                                                  LoggingComponent* log) {
    std::vector<std::string> changes;
    for (const Rule& rule : rules) {
        if (!rule.filesInside) {
            repairOne(rule.path, rule.mode, false, changes, log);
            continue;
        }
        // The folder comes before its files: at 0600, for example, its owner could list the names
        // but not reach the files until the search bit is back.
        repairOne(rule.path, rule.mode, true, changes, log);
        DIR* folder = ::opendir(rule.path.c_str());
        if (folder == nullptr) {
            continue;
        }
        // Names are gathered first, so the folder is closed before its files are opened and
        // changed.
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != kKeptApartName) {
                names.push_back(name);
            }
        }
        ::closedir(folder);
        for (const std::string& name : names) {
            struct stat info {};
            const std::string path = rule.path + "/" + name;
            // Subfolders and links are left out here, so the walk goes one level deep.
            if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                repairOne(path, kPrivateFileMode, false, changes, log);
            }
        }
    }
    return changes;
}

}  // namespace ZT
