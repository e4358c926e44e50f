/*
 * Finds installed host applications and fills in the folders where their plug-ins go. Most
 * detectors are just a profile: bundle ids, a minimum version, a kind, a token and a function that
 * sets the folders. BundleIdHostDetector::Run takes each bundle id, asks the locator for
 * application paths, reads each one with GetSpecFromPath and hands it to accept, which completes
 * the record and appends it. Premiere has its own Run, which takes its paths from a property list,
 * and the Unreal detector has its own accept, which picks the kind by version.
 */
#include "deploy/HostAppDetector.h"

#include <dirent.h>
#include <sys/stat.h>

#include "deploy/AppBundleLocator.h"
#include "deploy/package/SystemDirs.h"
#include "foundation/PlatformLocations.h"
#include "model/FileUtils.h"
#include "model/LibraryVersion.h"
#include "model/PropertyList.h"

namespace ZT {

namespace {

using ZTL::FileUtils::AppendFilePathComponent;

// The folder that holds the application: "/Applications/Host/Host.app" gives "/Applications/Host".
// It needs hostAppPath, which GetSpecFromPath sets before a profile's setPaths runs. A path
// without a slash gives an empty string.
std::string appFolder(const HostAppSpec& spec) {
    const size_t slash = spec.hostAppPath.rfind('/');
    return slash == std::string::npos ? std::string() : spec.hostAppPath.substr(0, slash);
}

// The two parts are simply joined, so the argument must begin with a slash.
std::string appSupport(const char* below) {
    return SystemDirs::GetPath(kSystemDir_appsupport) + below;
}

std::string fxPlugFolder() {
    std::string path;
    PlatformLocations::getFxPlugDir(path);
    return path;
}

std::string ofxFolder() {
    return SystemDirs::GetPath(kSystemDir_ofxplugins);
}

// Climbs two levels from the application's folder: for "/UE/Engine/Binaries/Mac/Editor.app" the
// result leads to "/UE/Engine/Plugins/Marketplace". The ".." parts stay in the string and are left
// to the file system to resolve.
std::string marketplaceFolder(const HostAppSpec& spec) {
    return appFolder(spec) + "/../../Plugins/Marketplace";
}

constexpr const char* kMediaCore70 = "/Adobe/Common/Plug-ins/7.0/MediaCore";
constexpr const char* kMediaCoreCS6 = "/Adobe/Common/Plug-ins/CS6/MediaCore";

}  // namespace

HostAppDetector::~HostAppDetector() = default;

// Appends to the list and reports whether it holds anything at all, so pass an empty list to learn
// about this bundle id alone.
bool HostAppDetector::GetAppPathsForBundleID(const std::string& bundleId,
                                             std::vector<std::string>& paths) const {
    for (const std::string& path : _locator.ApplicationPaths(bundleId)) {
        paths.push_back(path);
    }
    return !paths.empty();
}

// Fills the record from the bundle and checks the minimum version last, so after a false result
// the record may be partly filled and must be dropped.
bool HostAppDetector::GetSpecFromPath(const std::string& appPath, HostAppSpec& spec,
                                      const std::string& minimumVersion) const {
    if (!ZTL::FileUtils::FileOrDirectoryExists(appPath)) {
        return false;
    }
    spec.hostAppPath = appPath;
    std::string name;
    std::string version;
    _locator.ReadBundleInfo(appPath, name, version);
    // An empty value from the bundle does not overwrite what the record already holds.
    if (!version.empty()) {
        spec.hostVersion = version;
    }
    if (!name.empty()) {
        spec.hostDisplayName = name;
    }
    // The minimum applies only when both versions are known: against "13", version 12.1 is
    // refused, but an application whose version can't be read is accepted.
    if (!spec.hostVersion.empty() && !minimumVersion.empty()) {
        return ZTL::Version(spec.hostVersion) >= ZTL::Version(minimumVersion);
    }
    return true;
}

// Each entry of the property list may hold a path that ends in a known suffix; cutting it off
// leaves the application's path. With the suffix "/Contents/x", "/Applications/A.app/Contents/x"
// gives "/Applications/A.app".
bool HostAppDetector::GetAppPathsFromPlist(const std::string& plistPath, const std::string& key,
                                           const std::string& suffix,
                                           std::vector<std::string>& paths) {
    ZTL::PlistValue root;
    if (!ZTL::PropertyList::ReadFile(plistPath, root)) {
        // A file that can't be read adds nothing, and the result then depends on what the caller
        // had already put in the list.
        return !paths.empty();
    }
    for (const auto& entry : root.entries) {
        const std::string text = entry.second.stringValue(key);
        // The suffix is cut by length alone; a shorter text names no application.
        if (text.size() <= suffix.size()) {
            continue;
        }
        paths.push_back(text.substr(0, text.size() - suffix.size()));
    }
    return !paths.empty();
}

// Unlike the two path lookups above, this replaces the list. The paths come in the order readdir
// gives them, which is not sorted, and a folder that can't be opened gives an empty list and
// false.
bool HostAppDetector::MatchFilesInDirectory(const std::string& folder, const std::string& pattern,
                                            std::vector<std::string>& paths) {
    paths.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string path = AppendFilePathComponent(folder, entry->d_name);
        // The pattern is tested against the bare name, not the whole path. The check for a regular
        // file also drops "." and "..".
        if (FileExistsAtPath(path) && ZTL::FileUtils::FileNameMatch(pattern, entry->d_name)) {
            paths.push_back(path);
        }
    }
    ::closedir(dir);
    return !paths.empty();
}

// stat follows symbolic links, so a link to a regular file counts. Application bundles are folders
// and fail here, which is why GetSpecFromPath uses a check that takes either.
bool HostAppDetector::FileExistsAtPath(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HostAppDetector::FolderExistsAtPath(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The list may already hold records and accept may turn a host down, so success is judged by
// whether the list grew.
bool BundleIdHostDetector::Run(std::vector<HostAppSpec>& out) {
    const size_t before = out.size();
    for (const std::string& bundleId : _profile.bundleIds) {
        std::vector<std::string> candidates;
        GetAppPathsForBundleID(bundleId, candidates);
        for (const std::string& path : candidates) {
            // A new record for each path, so nothing from a refused application carries over to
            // the next.
            HostAppSpec spec;
            if (GetSpecFromPath(path, spec, _profile.minimumVersion)) {
                accept(spec, out);
            }
        }
    }
    return out.size() > before;
}

// Reads through the profile's token pointer, which must not be null here. The folders are set
// last, from the path that GetSpecFromPath stored.
void BundleIdHostDetector::accept(HostAppSpec& spec, std::vector<HostAppSpec>& out) {
    spec.kind = _profile.kind;
    spec.hostAbbreviation = *_profile.token;
    _profile.setPaths(spec);
    out.push_back(spec);
}

// Covers the release and beta bundle ids from version 13 on.
AdobeAEDetector_Mac::AdobeAEDetector_Mac(const AppBundleLocator& locator)
    : BundleIdHostDetector(locator, {{"com.adobe.AfterEffects", "com.adobe.AfterEffectsBeta"},
                                     "13",
                                     kHostApp_AdobeAE,
                                     &HostAppCheck::kHostToken_AdobeAE,
                                     [](HostAppSpec& spec) {
                                         // Plug-ins, presets and scripts lie beside each installed
                                         // copy, while the shared folder is the same for every
                                         // version found.
                                         const std::string folder = appFolder(spec);
                                         spec.hostPluginPath = folder + "/Plug-ins";
                                         spec.hostSharedPath = appSupport(kMediaCore70);
                                         spec.hostPresetsPath = folder + "/Presets";
                                         spec.hostScriptsPath = folder + "/Scripts";
                                     }}) {}

// Looks in a property list of plug-in install paths rather than asking the locator for a bundle
// id. Listed applications that no longer exist, or whose known version is below 8, are skipped.
bool AdobePremiereDetector_Mac::Run(std::vector<HostAppSpec>& out) {
    std::string preferences;
    PlatformLocations::getSystemPreferencesDir(preferences);
    std::vector<std::string> candidates;
    GetAppPathsFromPlist(AppendFilePathComponent(preferences, kPathsPlistName),
                         kPluginInstallPathKey, kPluginPathSuffix, candidates);
    const size_t before = out.size();
    for (const std::string& path : candidates) {
        HostAppSpec spec;
        if (!GetSpecFromPath(path, spec, "8")) {
            continue;
        }
        // The generic accept is not used on this path, so the kind and token are set here.
        spec.kind = kHostApp_AdobePremiere;
        spec.hostAbbreviation = HostAppCheck::kHostToken_AdobePremiere;
        int32_t major = 0;
        int32_t minor = 0;
        int32_t patch = 0;
        ZTL::Version(spec.hostVersion).getVersionParts(major, minor, patch);
        spec.hostSharedPath = appSupport(major == 6 ? kMediaCoreCS6 : kMediaCore70);
        out.push_back(spec);
    }
    return out.size() > before;
}

// The empty minimum means any version is accepted, as in the profiles below.
FinalCutProDetector_Mac::FinalCutProDetector_Mac(const AppBundleLocator& locator)
    : BundleIdHostDetector(locator,
                           {{"com.apple.FinalCut"},
                            "",
                            kHostApp_FinalCutPro,
                            &HostAppCheck::kHostToken_FinalCutPro,
                            [](HostAppSpec& spec) { spec.hostSharedPath = fxPlugFolder(); }}) {}

// Two bundle ids share one token, so each installed edition gives its own record and a query by
// token returns them all.
HitFilmDetector_Mac::HitFilmDetector_Mac(const AppBundleLocator& locator)
    : BundleIdHostDetector(locator,
                           {{"com.fxhome.HitFilmPro", "com.fxhome.HitFilm3Pro"},
                            "",
                            kHostApp_HitFilm,
                            &HostAppCheck::kHostToken_HitFilm,
                            [](HostAppSpec& spec) { spec.hostSharedPath = ofxFolder(); }}) {}

MediaComposerDetector_Mac::MediaComposerDetector_Mac(const AppBundleLocator& locator)
    : BundleIdHostDetector(locator, {{"com.avid.mediacomposer"},
                                     "",
                                     kHostApp_MediaComposer,
                                     &HostAppCheck::kHostToken_MediaComposer,
                                     [](HostAppSpec& spec) {
                                         // Sets the plug-in folder and leaves hostSharedPath
                                         // empty, unlike the other profiles with an empty minimum
                                         // version.
                                         spec.hostPluginPath = appSupport("/Avid/AVX2_Plug-ins");
                                     }}) {}

// Uses the same FxPlug folder as Final Cut Pro, so both hosts get the same shared path.
MotionDetector_Mac::MotionDetector_Mac(const AppBundleLocator& locator)
    : BundleIdHostDetector(locator,
                           {{"com.apple.motionapp"},
                            "",
                            kHostApp_Motion,
                            &HostAppCheck::kHostToken_Motion,
                            [](HostAppSpec& spec) { spec.hostSharedPath = fxPlugFolder(); }}) {}

// The standard and Lite ids both count as Resolve and share the OFX folder with HitFilm.
ResolveDetector_Mac::ResolveDetector_Mac(const AppBundleLocator& locator)
    : BundleIdHostDetector(
          locator,
          {{"com.blackmagic-design.DaVinciResolve", "com.blackmagic-design.DaVinciResolveLite"},
           "",
           kHostApp_Resolve,
           &HostAppCheck::kHostToken_Resolve,
           [](HostAppSpec& spec) { spec.hostSharedPath = ofxFolder(); }}) {}

// The kind is unknown and the token null because one bundle id covers several releases; the accept
// below chooses both from the version and never reads the token pointer.
UnrealDetector_Mac::UnrealDetector_Mac(const AppBundleLocator& locator)
    : BundleIdHostDetector(
          locator,
          {{"com.epicgames.UnrealEditor"}, "", kHostApp_Unknown, nullptr, [](HostAppSpec& spec) {
               spec.hostSharedPath = marketplaceFolder(spec);
           }}) {}

bool UnrealDetector_Mac::Run(std::vector<HostAppSpec>& out) {
    BundleIdHostDetector::Run(out);
    return !out.empty();
}

// Versions from 5.2.0 on are left out, 5.1.x becomes unreal5_1 and 5.0.x becomes unreal5_0. A host
// with no readable version is still appended, with an unknown kind and an empty abbreviation.
void UnrealDetector_Mac::accept(HostAppSpec& spec, std::vector<HostAppSpec>& out) {
    _profile.setPaths(spec);
    if (!spec.hostVersion.empty()) {
        const ZTL::Version version(spec.hostVersion);
        if (version >= ZTL::Version("5.2.0")) {
            return;
        }
        // The newer release must be tested first: 5.1.4 is also at least 5.0.0 and would otherwise
        // be recorded as unreal5_0.
        if (version >= ZTL::Version("5.1.0")) {
            spec.kind = kHostApp_Unreal5_1;
            spec.hostAbbreviation = HostAppCheck::kHostToken_Unreal5_1;
        } else if (version >= ZTL::Version("5.0.0")) {
            spec.kind = kHostApp_Unreal5_0;
            spec.hostAbbreviation = HostAppCheck::kHostToken_Unreal5_0;
        }
    }
    out.push_back(spec);
}

// The version 4 editor has its own bundle id, so a fixed kind and token are enough and the generic
// accept serves.
Unreal4Detector_Mac::Unreal4Detector_Mac(const AppBundleLocator& locator)
    : BundleIdHostDetector(
          locator, {{"com.epicgames.UE4Editor"},
                    "",
                    kHostApp_Unreal4,
                    &HostAppCheck::kHostToken_Unreal4,
                    [](HostAppSpec& spec) { spec.hostSharedPath = marketplaceFolder(spec); }}) {}

}  // namespace ZT
