/*
 * Works out where folders and files lie, from environment variables, the password database and the
 * link /proc/self/exe. System getters put the root prefix before a fixed path, per-user getters go
 * through userFolder or xdgUserFolder, and the getters for the running program start from
 * executablePath. The environment is read again on each call, so a changed variable takes effect
 * at once. The one piece of shared state is the resources folder override, which needs its mutex.
 * Results come back through an output string, with false when a folder cannot be worked out.
 */
#include "foundation/PlatformLocations.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/FileActionHelper.h"

namespace ZT {

namespace {

// Longest path that the executable lookup accepts.
constexpr size_t kMaxPathLength = PATH_MAX;
// Buffer for one password database entry.
constexpr size_t kPasswdBufferSize = 16384;

std::mutex g_resourcesMutex;
std::string g_resourcesDir;  // guarded by g_resourcesMutex; empty means the installed folder

// Stops at one character, so "/" survives as the root while "/srv//" becomes "/srv". An empty path
// comes back empty.
std::string trimTrailingDividers(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// An absolute value of an environment variable, or empty.
std::string absoluteEnv(const char* name) {
    const char* value = ::getenv(name);
    // A relative or empty value counts as unset, so callers move on to their fallback instead of
    // building a path that depends on the working directory.
    if (value == nullptr || value[0] != '/') {
        return std::string();
    }
    return trimTrailingDividers(value);
}

// Takes the variable when it is absolute, else the home folder plus the relative part. The output
// is assigned only at the end, so a failed home lookup leaves it alone.
bool userFolder(const char* xdgVariable, const char* homeRelative, std::string& out) {
    std::string folder = absoluteEnv(xdgVariable);
    if (folder.empty()) {
        std::string home;
        if (!PlatformLocations::getUserHomeDir(home)) {
            return false;
        }
        folder = home;
        FileActionHelper::AppendPathComponent(folder, homeRelative);
    }
    out = folder;
    return true;
}

// The XDG user folder (desktop, documents, videos): the variable itself, then the user's
// user-dirs.dirs file, then the usual name in the home folder.
bool xdgUserFolder(const char* key, const char* fallback, std::string& out) {
    // The home folder is fetched first because both the "$HOME/" expansion and the final fallback
    // need it; without one the lookup fails even if the variable is set.
    std::string home;
    if (!PlatformLocations::getUserHomeDir(home)) {
        return false;
    }
    std::string folder = absoluteEnv(key);
    std::string config;
    if (folder.empty() && PlatformLocations::getUserPreferencesDir(config)) {
        std::ifstream in(config + "/user-dirs.dirs");
        const std::string prefix = std::string(key) + "=\"";
        std::string line;
        while (std::getline(in, line)) {
            // An empty line fails the prefix comparison, so back() is never called on an empty
            // string.
            if (line.compare(0, prefix.size(), prefix) != 0 || line.back() != '"') {
                continue;
            }
            std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
            // The match takes six characters but substr(5) keeps the slash: with home "/home/u",
            // "$HOME/Desk" becomes "/home/u/Desk". The loop does not stop at a hit, so the last
            // acceptable line for the key wins.
            if (value.compare(0, 6, "$HOME/") == 0) {
                value = home + value.substr(5);
            }
            // Only absolute values; "$HOME" alone means "not set" by that file's convention.
            if (!value.empty() && value[0] == '/' && value.find("/..") == std::string::npos) {
                folder = trimTrailingDividers(value);
            }
        }
    }
    if (folder.empty()) {
        folder = home + "/" + fallback;
    }
    out = folder;
    return true;
}

// readlink adds no terminator and cuts long targets silently. A result that fills the whole buffer
// may therefore be cut and is refused, and a shorter one is resized to the length returned.
bool executablePath(std::string& out) {
    std::string buffer(kMaxPathLength, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", &buffer[0], buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) {
        return false;
    }
    buffer.resize(static_cast<size_t>(n));
    out = buffer;
    return true;
}

// stat follows links, so a link to nothing counts as absent, while a folder counts as present just
// like a file. The output changes only on a hit.
bool setIfPresent(const std::string& path, std::string& out) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    out = path;
    return true;
}

// Wrapping the name in slashes lets one search find a component at the start, middle or end: ".."
// becomes "/../" and "a/.." becomes "/a/../", while "a..b" passes. A trailing slash is refused
// too, as "a/" becomes "/a//".
bool isSafeRelativeName(const std::string& name) {
    if (name.empty() || name[0] == '/') {
        return false;
    }
    const std::string wrapped = "/" + name + "/";
    return wrapped.find("/../") == std::string::npos && wrapped.find("/./") == std::string::npos &&
           wrapped.find("//") == std::string::npos;
}

}  // namespace

std::string PlatformLocations::getRootPrefix() {
    const char* root = ::getenv("TARNBY_ROOT");
    if (root == nullptr || root[0] != '/') {
        return std::string();
    }
    std::string prefix = trimTrailingDividers(root);
    // The real root becomes empty because getSystemPath joins by plain concatenation: "/" before
    // "/etc" would give "//etc".
    return prefix == "/" ? std::string() : prefix;
}

// The argument must begin with a slash, as none is added: prefix "/tmp/t" and "/etc" give
// "/tmp/t/etc".
std::string PlatformLocations::getSystemPath(const std::string& absolutePath) {
    return getRootPrefix() + absolutePath;
}

bool PlatformLocations::getUserHomeDir(std::string& out) {
    std::string home = absoluteEnv("HOME");
    if (home.empty()) {
        struct passwd entry;
        struct passwd* found = nullptr;
        std::string buffer(kPasswdBufferSize, '\0');
        if (::getpwuid_r(::getuid(), &entry, &buffer[0], buffer.size(), &found) == 0 && found &&
            found->pw_dir != nullptr) {
            // pw_dir points into the local buffer, so the text is copied into home before the
            // buffer goes out of scope.
            home = trimTrailingDividers(found->pw_dir);
        }
    }
    if (home.empty()) {
        return false;
    }
    out = home;
    return true;
}

bool PlatformLocations::getHomeDirForUser(std::string& out, const std::string& userName) {
    out.clear();
    if (userName.empty()) {
        return false;
    }
    struct passwd entry;
    struct passwd* found = nullptr;
    std::string buffer(kPasswdBufferSize, '\0');
    if (::getpwnam_r(userName.c_str(), &entry, &buffer[0], buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return false;
    }
    // The comparison is by user id, not name, so a second account name with the same id also gets
    // HOME. That path is used without the root prefix. If the lookup fails, the output is still
    // empty from the clear above and the method returns false.
    if (found->pw_uid == ::getuid()) {
        getUserHomeDir(out);
    } else {
        // Other users' folders lie under the root folder like every system path.
        out = getSystemPath(trimTrailingDividers(found->pw_dir));
    }
    return !out.empty();
}

bool PlatformLocations::getUserDesktopDir(std::string& out) {
    return xdgUserFolder("XDG_DESKTOP_DIR", "Desktop", out);
}

bool PlatformLocations::getMoviesDir(std::string& out) {
    return xdgUserFolder("XDG_VIDEOS_DIR", "Videos", out);
}

bool PlatformLocations::getUserDocumentsDir(std::string& out) {
    return xdgUserFolder("XDG_DOCUMENTS_DIR", "Documents", out);
}

bool PlatformLocations::getUserAppSupportDir(std::string& out) {
    return userFolder("XDG_DATA_HOME", ".local/share", out);
}

bool PlatformLocations::getUserPreferencesDir(std::string& out) {
    return userFolder("XDG_CONFIG_HOME", ".config", out);
}

bool PlatformLocations::getUserLogDir(std::string& out) {
    return userFolder("XDG_STATE_HOME", ".local/state", out);
}

bool PlatformLocations::getUserCachesDir(std::string& out) {
    return userFolder("XDG_CACHE_HOME", ".cache", out);
}

bool PlatformLocations::getSystemAppSupportDir(std::string& out) {
    out = getSystemPath("/var/lib");
    return true;
}

bool PlatformLocations::getProgramFilesDir(std::string& out) {
    out = getSystemPath("/opt");
    return true;
}

bool PlatformLocations::getSystemLogDir(std::string& out) {
    out = getSystemPath("/var/log");
    return true;
}

bool PlatformLocations::getReceiptsDir(std::string& out) {
    out = getSystemPath("/var/lib/Receipts");
    return true;
}

bool PlatformLocations::getSharedDir(std::string& out) {
    out = getSystemPath("/var/opt");
    return true;
}

bool PlatformLocations::getFxPlugDir(std::string& out) {
    out = getSystemPath("/usr/local/lib/FxPlug");
    return true;
}

bool PlatformLocations::getSystemPreferencesDir(std::string& out) {
    out = getSystemPath("/etc");
    return true;
}

bool PlatformLocations::getLaunchDaemonsDir(std::string& out) {
    out = getSystemPath("/etc/launchd/LaunchDaemons");
    return true;
}

bool PlatformLocations::getPrivilegedHelperToolsDir(std::string& out) {
    out = getSystemPath("/usr/local/libexec/PrivilegedHelperTools");
    return true;
}

bool PlatformLocations::getSocketDir(std::string& out) {
    out = getSystemPath("/tmp");
    return true;
}

bool PlatformLocations::getRunDir(std::string& out) {
    out = getSystemPath("/run/tarnby");
    return true;
}

// Goes up two levels from the executable: "/opt/x/bin/tool" gives the folder "/opt/x/bin" and then
// the prefix "/opt/x".
bool PlatformLocations::getFolderContainingApp(std::string& out) {
    std::string binaryFolder;
    if (!getPathToBinary(binaryFolder, false)) {
        return false;
    }
    return FileActionHelper::GetParentFolderPath(binaryFolder, out);
}

bool PlatformLocations::getPathToBinary(std::string& out, bool fullPath) {
    std::string executable;
    if (!executablePath(executable)) {
        return false;
    }
    if (fullPath) {
        out = executable;
        return true;
    }
    return FileActionHelper::GetParentFolderPath(executable, out);
}

bool PlatformLocations::getPathToLibraries(std::string& out) {
    std::string prefix;
    if (!getFolderContainingApp(prefix)) {
        return false;
    }
    out = FileActionHelper::AppendPathComponent(prefix, "Frameworks");
    return true;
}

bool PlatformLocations::getMainBundleResourcesDir(std::string& out) {
    {
        // The override is copied while the lock is held, and the inner block releases it before
        // the executable is looked up.
        std::lock_guard<std::mutex> lock(g_resourcesMutex);
        if (!g_resourcesDir.empty()) {
            out = g_resourcesDir;
            return true;
        }
    }
    std::string executable;
    std::string prefix;
    if (!executablePath(executable) || !getFolderContainingApp(prefix)) {
        return false;
    }
    std::string program;
    // The program name is the executable's own file name, so "/opt/x/bin/tool" leads to
    // "/opt/x/share/tool". Renaming the executable moves its resources folder as well.
    FileActionHelper::GetFileNameFromPath(executable, program);
    FileActionHelper::AppendPathComponent(prefix, "share");
    out = FileActionHelper::AppendPathComponent(prefix, program);
    return true;
}

// An empty folder removes the override, and later lookups go back to the installed folder.
void PlatformLocations::setMainBundleResourcesDir(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_resourcesMutex);
    g_resourcesDir = trimTrailingDividers(folder);
}

bool PlatformLocations::getPathToBundleResource(const std::string& name, std::string& out,
                                                const std::vector<std::string>* subFolders,
                                                const std::string* bundleResourcesDir) {
    if (!isSafeRelativeName(name)) {
        return false;
    }
    std::string resources;
    if (bundleResourcesDir != nullptr) {
        resources = trimTrailingDividers(*bundleResourcesDir);
    } else if (!getMainBundleResourcesDir(resources)) {
        return false;
    }
    // AppendPathComponent extends its first argument, so the search works on a copy and resources
    // stays intact for the sub-folders below.
    std::string candidate = resources;
    if (setIfPresent(FileActionHelper::AppendPathComponent(candidate, name), out)) {
        return true;
    }
    if (subFolders == nullptr) {
        return false;
    }
    for (const auto& sub : *subFolders) {
        // An unacceptable sub-folder is skipped and the search goes on, unlike an unacceptable
        // name, which ends the call at once.
        if (!isSafeRelativeName(sub)) {
            continue;
        }
        candidate = resources;
        FileActionHelper::AppendPathComponent(candidate, sub);
        if (setIfPresent(FileActionHelper::AppendPathComponent(candidate, name), out)) {
            return true;
        }
    }
    return false;
}

bool PlatformLocations::getPathDivider(std::string& out) {
    out = "/";
    return true;
}

}  // namespace ZT
