#pragma once

#include <string>
#include <vector>

namespace ZT {

// Where the platform keeps things. The only place that knows the system folders: every system
// path lies under the root folder TARNBY_ROOT ("/" when unset), and every per-user path follows
// HOME and the XDG variables, so tests point the whole system at a temporary folder.
// Paths come without a trailing divider. On false an output is left as it was unless stated.
class PlatformLocations {
  public:
    // ---- Roots ----

    // TARNBY_ROOT without a trailing divider; empty for the real root "/".
    static std::string getRootPrefix();
    // A system path such as "/var/lib" under the root folder.
    static std::string getSystemPath(const std::string& absolutePath);

    // ---- Per-user folders ----

    // $HOME, else the password database entry of the current user.
    static bool getUserHomeDir(std::string& out);
    // Clears the output; the home folder of the named user (the current user's is $HOME).
    static bool getHomeDirForUser(std::string& out, const std::string& userName);
    static bool getUserDesktopDir(std::string& out);
    static bool getMoviesDir(std::string& out);
    static bool getUserDocumentsDir(std::string& out);
    // $XDG_DATA_HOME (~/.local/share).
    static bool getUserAppSupportDir(std::string& out);
    // $XDG_CONFIG_HOME (~/.config).
    static bool getUserPreferencesDir(std::string& out);
    // $XDG_STATE_HOME (~/.local/state).
    static bool getUserLogDir(std::string& out);
    // $XDG_CACHE_HOME (~/.cache).
    static bool getUserCachesDir(std::string& out);

    // ---- System folders (under the root; no file-system access) ----

    // /var/lib
    static bool getSystemAppSupportDir(std::string& out);
    // /opt
    static bool getProgramFilesDir(std::string& out);
    // /var/log; always true.
    static bool getSystemLogDir(std::string& out);
    // /var/opt: the folder that every user shares.
    static bool getSharedDir(std::string& out);
    // /var/lib/Receipts: the legacy uninstall registry.
    static bool getReceiptsDir(std::string& out);
    // /etc/launchd/LaunchDaemons
    static bool getLaunchDaemonsDir(std::string& out);
    // /usr/local/libexec/PrivilegedHelperTools
    static bool getPrivilegedHelperToolsDir(std::string& out);
    // /usr/local/lib/FxPlug: the shared folder of one family of host plug-ins.
    static bool getFxPlugDir(std::string& out);
    // /etc: system-wide preference files of other vendors' applications.
    static bool getSystemPreferencesDir(std::string& out);
    // /tmp, for local sockets.
    static bool getSocketDir(std::string& out);
    // /run/tarnby: the launch layer's own state (pids, service sockets) and the service's lock.
    static bool getRunDir(std::string& out);

    // ---- The running program ----

    // The folder above the executable's folder (the program's install prefix).
    static bool getFolderContainingApp(std::string& out);
    // The executable (full path) or its folder.
    static bool getPathToBinary(std::string& out, bool fullPath);
    // The executable folder's parent followed by "Frameworks".
    static bool getPathToLibraries(std::string& out);
    // The resources folder of the running program: <prefix>/share/<program>, unless a test or an
    // uninstalled build set another one.
    static bool getMainBundleResourcesDir(std::string& out);
    static void setMainBundleResourcesDir(const std::string& folder);
    // A resource file of a bundle: its resources folder first, then each sub-folder in order.
    // The bundle is given by its resources folder; null means the running program's. Names that
    // are empty, absolute or climb out of the folder are refused.
    static bool getPathToBundleResource(const std::string& name, std::string& out,
                                        const std::vector<std::string>* subFolders = nullptr,
                                        const std::string* bundleResourcesDir = nullptr);

    static bool getPathDivider(std::string& out);
    static const char* getPathDivider() { return "/"; }
    static const char* getAllValidPathDividers() { return "/"; }
};

}  // namespace ZT
