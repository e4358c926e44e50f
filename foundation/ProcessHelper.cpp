/*
 * Finds processes and desktop entries by name, and names the calling thread. The process search
 * walks /proc afresh on each call and reads the exe link of each numeric folder until one matches;
 * the desktop-entry search builds an ordered folder list and tests one candidate file in each. No
 * state is kept between calls, so a result can be out of date as soon as it returns.
 */
#include "foundation/ProcessHelper.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/FileActionHelper.h"
#include "foundation/PlatformLocations.h"
#include "foundation/StringUtils.h"

namespace ZT {
namespace {

// Room for an executable path read from /proc.
constexpr size_t kExecutablePathBytes = 4096;
// A thread name holds this many bytes besides its NUL.
constexpr size_t kThreadNameBytes = 15;

// readlink adds no NUL, so the target is built from the returned length. A result that fills the
// buffer may have been cut and counts as a failure, so a partial path is never passed on; target
// keeps its old value whenever this gives false.
bool readLinkTarget(const std::string& link, std::string& target) {
    std::vector<char> buffer(kExecutablePathBytes);
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) {
        return false;
    }
    target.assign(buffer.data(), static_cast<size_t>(length));
    return true;
}

bool isPid(const char* name) {
    for (const char* c = name; *c; ++c) {
        if (!std::isdigit(static_cast<unsigned char>(*c))) {
            return false;
        }
    }
    return *name != '\0';
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool ProcessHelper::GetProcessWithName(const std::string& name, int64_t& processId) {
    processId = -1;
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
        std::string path;
        // Entries whose exe link cannot be read are passed over, such as kernel threads, processes
        // of other users without permission, and those that ended since the listing.
        if (!isPid(entry->d_name) ||
            !readLinkTarget(std::string("/proc/") + entry->d_name + "/exe", path)) {
            continue;
        }
        std::string fileName;
        FileActionHelper::GetFileNameFromPath(path, fileName, true);
        if (fileName == name) {
            processId = std::strtoll(entry->d_name, nullptr, 10);
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

bool ProcessHelper::GetAppPathByBundleId(const std::string& bundleId, std::string& path) {
    path.clear();
    const std::vector<std::string> paths = GetAppPathsByBundleId(bundleId);
    if (paths.empty()) {
        return false;
    }
    path = paths.front();
    return true;
}

std::vector<std::string> ProcessHelper::GetAppPathsByBundleId(const std::string& bundleId) {
    std::vector<std::string> paths;
    // A desktop-entry id is a file name: nothing that could lead out of the folders.
    if (bundleId.empty() || bundleId.find('/') != std::string::npos || bundleId[0] == '.') {
        return paths;
    }
    std::vector<std::string> folders;
    std::string userData;
    if (PlatformLocations::getUserAppSupportDir(userData)) {
        folders.push_back(userData);
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    if (dataDirs && *dataDirs) {
        // Relative entries are ignored, as the XDG rules ask. The default folders stand in only
        // when the variable is unset or empty, not when all its entries are dropped here.
        for (const std::string& folder : StringSplit(dataDirs, ":")) {
            if (!folder.empty() && folder[0] == '/') {
                folders.push_back(folder);
            }
        }
    } else {
        folders.push_back(PlatformLocations::getSystemPath("/usr/local/share"));
        folders.push_back(PlatformLocations::getSystemPath("/usr/share"));
    }
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/applications/" + bundleId + ".desktop";
        if (isRegularFile(candidate)) {
            paths.push_back(candidate);
        }
    }
    return paths;
}

std::string ProcessHelper::GetCurrentExecutablePath() {
    std::string path;
    PlatformLocations::getPathToBinary(path, true);
    return path;
}

void ProcessHelper::ConvertToDaemon(const std::string& displayName) {
    std::string name = displayName.substr(0, kThreadNameBytes);
    // Never cut a character in two.
    if (name.size() < displayName.size()) {
        // displayName[end] is the first byte left out. While it is a UTF-8 continuation byte the
        // cut moves back: with 14 ASCII letters and then a two-byte character, end goes from 15 to
        // 14 and the whole character is dropped.
        size_t end = name.size();
        while (end > 0 && (static_cast<unsigned char>(displayName[end]) & 0xC0) == 0x80) {
            --end;
        }
        name.resize(end);
    }
    ::pthread_setname_np(::pthread_self(), name.c_str());
}

}  // namespace ZT
