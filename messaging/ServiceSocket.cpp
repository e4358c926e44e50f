/*
 * Works out where the service's socket, lock, property list and database lie, by asking
 * PlatformLocations for a folder and appending a fixed name. It also keeps a symbolic link at the
 * older socket name, which is made or removed only after a check of what is there now, and gathers
 * the user ids accepted for the server. Last, it lists the database copies that a repair set
 * aside, recognised by file name alone.
 */
#include "messaging/ServiceSocket.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/PlatformLocations.h"

namespace ZT {

namespace {
const char kServiceSocketName[] = "xkx_link";
const char kServicePlistName[] = "com.tarnby.service.plist";
const char kServiceLockName[] = "tarnby-service.lock";
// Begins with a slash, unlike the names above, because ServiceDatabasePath appends it to the
// folder directly.
const char kServiceDatabase[] = "/Tarnby/.service/products.db";
}  // namespace

std::string ServiceSocketPath() {
    std::string folder;
    PlatformLocations::getRunDir(folder);
    return folder + "/" + kServiceSocketName;
}

std::string LegacyServiceSocketPath() {
    std::string folder;
    if (!PlatformLocations::getSocketDir(folder)) {
        folder = PlatformLocations::getSystemPath("/tmp");
    }
    return folder + "/" + kServiceSocketName;
}

namespace {

// Whether the path is our link: a symbolic link of this user to the service socket.
bool isOurLink(const std::string& path) {
    struct stat info {};
    // lstat describes the link itself; stat would follow it to the socket, and S_ISLNK would not
    // hold.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        return false;
    }
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    // readlink writes no terminator, so the string is built from the returned length.
    return length > 0 && std::string(target, static_cast<size_t>(length)) == ServiceSocketPath();
}

}  // namespace

bool LinkLegacyServiceSocket(std::string& why) {
    const std::string legacy = LegacyServiceSocketPath();
    // symlink fails on a name that exists, so a link already in place has to count as success
    // before it is tried.
    if (isOurLink(legacy)) {
        return true;
    }
    // A stale socket of our own from an earlier build goes; anything else is someone's.
    struct stat info {};
    if (::lstat(legacy.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
        info.st_uid == ::geteuid()) {
        ::unlink(legacy.c_str());
    }
    if (::symlink(ServiceSocketPath().c_str(), legacy.c_str()) != 0) {
        why = legacy + " is taken (" + std::strerror(errno) + "); it was left alone";
        return false;
    }
    return true;
}

void UnlinkLegacyServiceSocket() {
    const std::string legacy = LegacyServiceSocketPath();
    if (isOurLink(legacy)) {
        ::unlink(legacy.c_str());
    }
}

std::vector<uint32_t> ServicePeerUids() {
    std::vector<uint32_t> uids{0, static_cast<uint32_t>(::geteuid())};
    const std::string root = PlatformLocations::getRootPrefix();
    struct stat info {};
    if (!root.empty() && ::stat(root.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        uids.push_back(static_cast<uint32_t>(info.st_uid));
    }
    // std::unique drops only neighbouring duplicates, hence the sort: user 501 who owns the root
    // folder gives {0, 501, 501}, then {0, 501}.
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    return uids;
}

std::string ServicePlistPath() {
    std::string folder;
    PlatformLocations::getLaunchDaemonsDir(folder);
    return folder + "/" + kServicePlistName;
}

std::string ServiceLockPath() {
    std::string folder;
    PlatformLocations::getRunDir(folder);
    return folder + "/" + kServiceLockName;
}

std::string ServiceDatabasePath() {
    std::string folder;
    PlatformLocations::getSharedDir(folder);
    return folder + kServiceDatabase;
}

std::vector<MovedAsideDatabase> MovedAsideDatabases(const std::string& database) {
    // The path must contain a slash. "/data/products.db" splits into the folder "/data" and the
    // prefix "products.db-repair-".
    const std::string folder = database.substr(0, database.rfind('/'));
    const std::string prefix = database.substr(database.rfind('/') + 1) + "-repair-";
    std::vector<MovedAsideDatabase> copies;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return copies;
    }
    const auto number = [](const std::string& text, long long& value) {
        // Eighteen digits always fit a long long, so std::stoll cannot throw; value is untouched
        // on failure.
        if (text.empty() || text.size() > 18 ||
            text.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        value = std::stoll(text);
        return true;
    };
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const std::string rest = name.substr(prefix.size());
        const size_t dash = rest.find('-');
        MovedAsideDatabase copy;
        // After the prefix, "1700000000" is seconds alone and "1700000000-2" is seconds and
        // attempt. "1700000000-wal" fails both forms, which keeps companion files out.
        if (number(rest, copy.seconds) ||
            (dash != std::string::npos && number(rest.substr(0, dash), copy.seconds) &&
             number(rest.substr(dash + 1), copy.attempt))) {
            copy.path = folder + "/" + name;
            copies.push_back(copy);
        }
    }
    ::closedir(dir);
    // readdir gives no useful order. A copy without an attempt number has 0 and so precedes "-1"
    // of the same second.
    std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) {
        return a.seconds != b.seconds ? a.seconds < b.seconds : a.attempt < b.attempt;
    });
    return copies;
}

}  // namespace ZT
