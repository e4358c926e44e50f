/*
 * Resolves the system folder tokens used by packages to paths on this platform. A token is first
 * looked up to get an enum value, and that value then selects the path, built from a platform
 * lookup, a fixed location or an environment variable, with subfolders added where needed. Tokens
 * and folders without a match do not raise an error: they end as the unknown value and as an empty
 * path. Whether a folder applies on this OS is a separate question with its own list, so callers
 * need both answers.
 */
#include "deploy/package/SystemDirs.h"

#include <cstdlib>
#include <map>

#include "foundation/PlatformLocations.h"
#include "model/FileUtils.h"

namespace ZT {

namespace {

using ZTL::FileUtils::AppendFilePathComponent;

// Components below the mapped base folders, as the formats name them.
constexpr const char* kCompanyFolder = "Tarnby";
constexpr const char* kTesselDataFolder = ".tessel";
constexpr const char* kDeployFolder = ".ztdeploy";
constexpr const char* kHistoryFolder = "history";
// Appended one at a time, in this order, below the application support folder.
constexpr const char* kCepComponents[] = {"Adobe", "CEP", "extensions"};
constexpr const char* kCommonDocsFolder = "Documents";
constexpr const char* kLaunchAgentsPath = "/etc/launchd/LaunchAgents";
constexpr const char* kFrameworksPath = "/usr/local/lib";
constexpr const char* kFontsPath = "/usr/local/share/fonts";
constexpr const char* kOfxPluginsPath = "/usr/OFX/Plugins";
// Returned exactly as written, while the fixed Linux paths above first pass through
// PlatformLocations::getSystemPath.
constexpr const char* kWinSystem32Path = "C:\\Windows\\System32";

// Built once, on first use, under the static-initialisation guard.
const std::map<std::string, ESystemDir>& tokenMap() {
    // The programdata and commonappdata tokens share one enum value, so the token cannot be
    // recovered from the enum. Keys must differ in their text: of two equal keys, std::map keeps
    // only one.
    static const std::map<std::string, ESystemDir> map = {
        {SystemDirs::kSysDirToken_absolutepath, kSystemDir_absolutepath},
        {SystemDirs::kSysDirToken_applications, kSystemDir_applications},
        {SystemDirs::kSysDirToken_appsupport, kSystemDir_appsupport},
        {SystemDirs::kSysDirToken_commondocs, kSystemDir_commondocs},
        {SystemDirs::kSysDirToken_frameworks, kSystemDir_frameworks},
        {SystemDirs::kSysDirToken_tesselData, kSystemDir_tesselData},
        {SystemDirs::kSysDirToken_launchagents, kSystemDir_launchagents},
        {SystemDirs::kSysDirToken_launchdaemons, kSystemDir_launchdaemons},
        {SystemDirs::kSysDirToken_localappdata, kSystemDir_localappdata},
        {SystemDirs::kSysDirToken_ofxplugins, kSystemDir_ofxplugins},
        {SystemDirs::kSysDirToken_programdata, kSystemDir_programdata},
        {SystemDirs::kSysDirToken_commonappdata, kSystemDir_programdata},
        {SystemDirs::kSysDirToken_programfiles, kSystemDir_programfiles},
        {SystemDirs::kSysDirToken_programfiles32, kSystemDir_programfiles32},
        {SystemDirs::kSysDirToken_TarnbyLogs, kSystemDir_TarnbyLogs},
        {SystemDirs::kSysDirToken_TarnbyUserLogs, kSystemDir_TarnbyUserLogs},
        {SystemDirs::kSysDirToken_ztdeployhistory, kSystemDir_ztdeployhistory},
        {SystemDirs::kSysDirToken_startmenu, kSystemDir_startmenu},
        {SystemDirs::kSysDirToken_temp, kSystemDir_temp},
        {SystemDirs::kSysDirToken_userappsupport, kSystemDir_userappsupport},
        {SystemDirs::kSysDirToken_usersshared, kSystemDir_usersshared},
        {SystemDirs::kSysDirToken_winsystem32, kSystemDir_winsystem32},
        {SystemDirs::kSysDirToken_fonts, kSystemDir_fonts},
        {SystemDirs::kSysDirToken_adobe_cep, kSystemDir_adobe_cep},
    };
    return map;
}

std::string sharedPath() {
    std::string path;
    PlatformLocations::getSharedDir(path);
    return path;
}

std::string appSupportPath() {
    std::string path;
    PlatformLocations::getSystemAppSupportDir(path);
    return path;
}

}  // namespace

// The match is exact, case included. An unknown token gives kSystemDir_unknown, for which GetPath
// returns an empty string and IsSupportedInCurrentOS returns false.
ESystemDir SystemDirs::TokenToEnum(const std::string& token) {
    const auto& map = tokenMap();
    const auto found = map.find(token);
    return found == map.end() ? kSystemDir_unknown : found->second;
}

// An empty result means there is no path for the folder. That covers the values left to the
// default branch, such as absolutepath, programdata and startmenu. A path alone does not show that
// the folder applies here: commondocs and winsystem32 yield one although IsSupportedInCurrentOS
// rejects them.
std::string SystemDirs::GetPath(ESystemDir dir) {
    std::string path;
    switch (dir) {
        case kSystemDir_applications:
            PlatformLocations::getProgramFilesDir(path);
            break;
        case kSystemDir_appsupport:
            path = appSupportPath();
            break;
        case kSystemDir_commondocs:
            path = AppendFilePathComponent(sharedPath(), kCommonDocsFolder);
            break;
        case kSystemDir_frameworks:
            path = PlatformLocations::getSystemPath(kFrameworksPath);
            break;
        case kSystemDir_tesselData:
            path = AppendFilePathComponent(AppendFilePathComponent(sharedPath(), kCompanyFolder),
                                           kTesselDataFolder);
            break;
        case kSystemDir_launchagents:
            path = PlatformLocations::getSystemPath(kLaunchAgentsPath);
            break;
        case kSystemDir_launchdaemons:
            PlatformLocations::getLaunchDaemonsDir(path);
            break;
        case kSystemDir_localappdata:
            // getenv returns null for an unset variable, and a std::string must not be assigned
            // null, so the path then stays empty.
            if (const char* value = std::getenv("LOCALAPPDATA")) {
                path = value;
            }
            break;
        case kSystemDir_ofxplugins:
            path = PlatformLocations::getSystemPath(kOfxPluginsPath);
            break;
        case kSystemDir_TarnbyLogs:
            PlatformLocations::getSystemLogDir(path);
            path = AppendFilePathComponent(path, kCompanyFolder);
            break;
        case kSystemDir_TarnbyUserLogs:
            // The company folder is added only when the lookup reports success, so a failed lookup
            // is not turned into a path made of that folder alone.
            if (PlatformLocations::getUserLogDir(path)) {
                path = AppendFilePathComponent(path, kCompanyFolder);
            }
            break;
        case kSystemDir_ztdeployhistory:
            // The innermost call runs first, giving the shared folder, then Tarnby, then
            // .ztdeploy, then history. The tesselData folder sits beside .ztdeploy under the same
            // company folder.
            path = AppendFilePathComponent(
                AppendFilePathComponent(AppendFilePathComponent(sharedPath(), kCompanyFolder),
                                        kDeployFolder),
                kHistoryFolder);
            break;
        case kSystemDir_temp:
            path = ZTL::FileUtils::GetTempDirectory();
            break;
        case kSystemDir_userappsupport:
            PlatformLocations::getUserAppSupportDir(path);
            break;
        case kSystemDir_usersshared:
            path = sharedPath();
            break;
        case kSystemDir_winsystem32:
            path = kWinSystem32Path;
            break;
        case kSystemDir_fonts:
            path = PlatformLocations::getSystemPath(kFontsPath);
            break;
        case kSystemDir_adobe_cep:
            path = appSupportPath();
            for (const char* component : kCepComponents) {
                path = AppendFilePathComponent(path, component);
            }
            break;
        default:
            break;
    }
    return path;
}

// The second argument is unnamed and has no effect; the result is the same as that of GetPath.
std::string SystemDirs::GetOSPath(ESystemDir dir, ESystemDir) {
    return GetPath(dir);
}

// Lists the folders that do not apply, so an enum value added later counts as supported until it
// is named here, while GetPath returns an empty path for it until it gets a case. Supported does
// not imply a path either: absolutepath is supported, yet GetPath returns nothing for it.
bool SystemDirs::IsSupportedInCurrentOS(ESystemDir dir) {
    switch (dir) {
        case kSystemDir_unknown:
        case kSystemDir_commondocs:
        case kSystemDir_localappdata:
        case kSystemDir_programdata:
        case kSystemDir_programfiles:
        case kSystemDir_programfiles32:
        case kSystemDir_startmenu:
        case kSystemDir_winsystem32:
            return false;
        default:
            return true;
    }
}

}  // namespace ZT
