#pragma once

#include <string>

namespace ZT {

// The system folders that manifests name by token.
enum ESystemDir {
    kSystemDir_unknown = 0,
    kSystemDir_absolutepath,
    kSystemDir_applications,
    kSystemDir_appsupport,
    kSystemDir_commondocs,
    kSystemDir_frameworks,
    kSystemDir_tesselData,
    kSystemDir_launchagents,
    kSystemDir_launchdaemons,
    kSystemDir_localappdata,
    kSystemDir_ofxplugins,
    kSystemDir_programdata,
    kSystemDir_programfiles,
    kSystemDir_programfiles32,
    kSystemDir_TarnbyLogs,
    kSystemDir_TarnbyUserLogs,
    kSystemDir_ztdeployhistory,
    kSystemDir_startmenu,
    kSystemDir_temp,
    kSystemDir_userappsupport,
    kSystemDir_usersshared,
    kSystemDir_winsystem32,
    kSystemDir_fonts,
    kSystemDir_adobe_cep,
};

// Maps manifest tokens to system folders and those to their paths here (through
// PlatformLocations, so under the root folder). The token set also covers the other desktop
// platform, whose folders do not exist here.
class SystemDirs {
  public:
    static constexpr const char* kSysDirToken_absolutepath = "absolutepath";
    static constexpr const char* kSysDirToken_applications = "applications";
    static constexpr const char* kSysDirToken_appsupport = "appsupport";
    static constexpr const char* kSysDirToken_commondocs = "commondocs";
    static constexpr const char* kSysDirToken_frameworks = "frameworks";
    static constexpr const char* kSysDirToken_tesselData = "tessel";
    static constexpr const char* kSysDirToken_launchagents = "launchagents";
    static constexpr const char* kSysDirToken_launchdaemons = "launchdaemons";
    static constexpr const char* kSysDirToken_localappdata = "localappdata";
    static constexpr const char* kSysDirToken_ofxplugins = "ofx";
    static constexpr const char* kSysDirToken_programdata = "programdata";
    static constexpr const char* kSysDirToken_commonappdata = "commonappdata";
    static constexpr const char* kSysDirToken_programfiles = "programfiles";
    static constexpr const char* kSysDirToken_programfiles32 = "programfiles32";
    static constexpr const char* kSysDirToken_TarnbyLogs = "logs";
    static constexpr const char* kSysDirToken_TarnbyUserLogs = "userlogs";
    static constexpr const char* kSysDirToken_ztdeployhistory = "history";
    static constexpr const char* kSysDirToken_startmenu = "startmenu";
    static constexpr const char* kSysDirToken_temp = "temp";
    static constexpr const char* kSysDirToken_userappsupport = "userappsupport";
    static constexpr const char* kSysDirToken_usersshared = "usersshared";
    static constexpr const char* kSysDirToken_winsystem32 = "winsys";
    static constexpr const char* kSysDirToken_fonts = "fonts";
    static constexpr const char* kSysDirToken_adobe_cep = "adobe_cep";

    // Exact, case-sensitive; kSystemDir_unknown for an unknown token. Thread-safe.
    static ESystemDir TokenToEnum(const std::string& token);
    // The folder's path here; empty for folders without one.
    static std::string GetPath(ESystemDir dir);
    // GetPath of the first; the other platform's folder is not used here.
    static std::string GetOSPath(ESystemDir dir, ESystemDir otherPlatformDir);
    static bool IsSupportedInCurrentOS(ESystemDir dir);
};

}  // namespace ZT
