/*
 * Deletes a recorded path once it has passed the refusal checks. remove asks isRefused first,
 * which splits the path into components, counts those below the root prefix and compares the
 * rejoined path with the base folders. A path that passes goes to DeleteNoFollow, and either step
 * can supply the reason for a failure.
 */
#include "service/catalogue/RecordedPathRemoval.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/PlatformLocations.h"
#include "model/FileUtils.h"

namespace ZT {
namespace RecordedPathRemoval {
namespace {

// Gives paths with the same components the same text, so they can be compared as strings; no
// components give "/".
std::string joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& part : parts) {
        path += "/" + part;
    }
    return path.empty() ? "/" : path;
}

// Every base folder that a recorded path must never be, normalised.
std::vector<std::string> baseFolders() {
    using Getter = bool (*)(std::string&);
    static const Getter getters[] = {
        &PlatformLocations::getSystemAppSupportDir,
        &PlatformLocations::getProgramFilesDir,
        &PlatformLocations::getSystemLogDir,
        &PlatformLocations::getSharedDir,
        &PlatformLocations::getLaunchDaemonsDir,
        &PlatformLocations::getPrivilegedHelperToolsDir,
        &PlatformLocations::getFxPlugDir,
        &PlatformLocations::getSystemPreferencesDir,
        &PlatformLocations::getSocketDir,
        &PlatformLocations::getRunDir,
        &PlatformLocations::getUserHomeDir,
        &PlatformLocations::getUserDesktopDir,
        &PlatformLocations::getMoviesDir,
        &PlatformLocations::getUserDocumentsDir,
        &PlatformLocations::getUserAppSupportDir,
        &PlatformLocations::getUserPreferencesDir,
        &PlatformLocations::getUserLogDir,
        &PlatformLocations::getUserCachesDir,
    };
    std::vector<std::string> folders;
    std::vector<std::string> parts;
    for (Getter getter : getters) {
        std::string folder;
        // A location that its getter cannot supply has no path to compare with and adds no entry.
        if (getter(folder) && ZTL::FileUtils::SplitAbsolutePath(folder, parts)) {
            folders.push_back(joined(parts));
        }
    }
    return folders;
}

}  // namespace

bool isRefused(const std::string& path, std::string& reason) {
    std::vector<std::string> parts;
    if (!ZTL::FileUtils::SplitAbsolutePath(path, parts)) {
        reason = "not an absolute path without '.' or '..' components";
        return true;
    }
    std::vector<std::string> rootParts;
    ZTL::FileUtils::SplitAbsolutePath(PlatformLocations::getRootPrefix(), rootParts);
    size_t below = parts.size();
    // With the root prefix "/a/b", "/a/b/c" has 3 - 2 = 1 component below it and is refused, while
    // "/a/b/c/d" has 2 and goes on. A path outside the prefix is counted whole.
    if (!rootParts.empty() && parts.size() >= rootParts.size() &&
        std::equal(rootParts.begin(), rootParts.end(), parts.begin())) {
        below = parts.size() - rootParts.size();
    }
    if (below < kMinComponents) {
        reason = "too close to the root folder";
        return true;
    }
    const std::string normalised = joined(parts);
    for (const std::string& folder : baseFolders()) {
        // Only the folder itself is refused: for a base folder "/x/y", the path "/x/y/z" passes
        // this check.
        if (normalised == folder) {
            reason = "a base folder of the system";
            return true;
        }
    }
    return false;
}

int remove(const std::string& path, std::string& reason) {
    if (isRefused(path, reason)) {
        // isRefused has already filled in the reason.
        return EPERM;
    }
    const int result = ZTL::FileUtils::DeleteNoFollow(path);
    if (result != 0) {
        // The result itself is the error number, so errno is not consulted; on success the
        // caller's reason stays untouched.
        reason = std::strerror(result);
    }
    return result;
}

}  // namespace RecordedPathRemoval
}  // namespace ZT
