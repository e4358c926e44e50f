#pragma once

#include <string>
#include <vector>

#include "deploy/HostAppCheck.h"

namespace ZT {

class AppBundleLocator;

// Finds the installations of one host application. The base holds the bundle reading all
// detectors share; each detector appends one record per accepted installation.
class HostAppDetector {
  public:
    explicit HostAppDetector(const AppBundleLocator& locator) : _locator(locator) {}
    virtual ~HostAppDetector();

    // Appends the records found; whether this detector found any.
    virtual bool Run(std::vector<HostAppSpec>& out) = 0;

    // Appends the application folders registered for the bundle identifier.
    bool GetAppPathsForBundleID(const std::string& bundleId, std::vector<std::string>& paths) const;
    // Fills path, name and version from the bundle; false when nothing is at the path or the
    // version is below a given minimum.
    bool GetSpecFromPath(const std::string& appPath, HostAppSpec& spec,
                         const std::string& minimumVersion) const;
    // Each entry of the property list's dictionary that holds a non-empty text under the key,
    // with the suffix's length cut from its end; texts shorter than the suffix give nothing.
    static bool GetAppPathsFromPlist(const std::string& plistPath, const std::string& key,
                                     const std::string& suffix, std::vector<std::string>& paths);
    // Replaces the list with the regular files directly in the folder whose names match.
    static bool MatchFilesInDirectory(const std::string& folder, const std::string& pattern,
                                      std::vector<std::string>& paths);
    static bool FileExistsAtPath(const std::string& path);
    static bool FolderExistsAtPath(const std::string& path);

  protected:
    const AppBundleLocator& _locator;
};

// The detectors whose applications are found by bundle identifier and whose records differ only
// in kind, token, minimum version and folders.
class BundleIdHostDetector : public HostAppDetector {
  public:
    struct Profile {
        std::vector<std::string> bundleIds;
        std::string minimumVersion;
        EHostApp kind;
        const std::string* token;
        // Sets the folders of an accepted record.
        void (*setPaths)(HostAppSpec& spec);
    };

    BundleIdHostDetector(const AppBundleLocator& locator, Profile profile)
        : HostAppDetector(locator), _profile(std::move(profile)) {}
    bool Run(std::vector<HostAppSpec>& out) override;

  protected:
    // Records the accepted installation; the default sets kind, token and folders.
    virtual void accept(HostAppSpec& spec, std::vector<HostAppSpec>& out);

    Profile _profile;
};

class AdobeAEDetector_Mac : public BundleIdHostDetector {
  public:
    explicit AdobeAEDetector_Mac(const AppBundleLocator& locator);
};

class AdobePremiereDetector_Mac : public HostAppDetector {
  public:
    static constexpr const char* kPathsPlistName = "com.Adobe.Premiere Pro.paths.plist";
    static constexpr const char* kPluginInstallPathKey = "PluginInstallPath";
    static constexpr const char* kPluginPathSuffix = "/Contents/Plug-Ins/Common";

    using HostAppDetector::HostAppDetector;
    bool Run(std::vector<HostAppSpec>& out) override;
};

class FinalCutProDetector_Mac : public BundleIdHostDetector {
  public:
    explicit FinalCutProDetector_Mac(const AppBundleLocator& locator);
};

class HitFilmDetector_Mac : public BundleIdHostDetector {
  public:
    explicit HitFilmDetector_Mac(const AppBundleLocator& locator);
};

class MediaComposerDetector_Mac : public BundleIdHostDetector {
  public:
    explicit MediaComposerDetector_Mac(const AppBundleLocator& locator);
};

class MotionDetector_Mac : public BundleIdHostDetector {
  public:
    explicit MotionDetector_Mac(const AppBundleLocator& locator);
};

class ResolveDetector_Mac : public BundleIdHostDetector {
  public:
    explicit ResolveDetector_Mac(const AppBundleLocator& locator);
};

// Kind and token follow the version: 5.1 and 5.0 only; 5.2 and later are not this host.
class UnrealDetector_Mac : public BundleIdHostDetector {
  public:
    explicit UnrealDetector_Mac(const AppBundleLocator& locator);
    bool Run(std::vector<HostAppSpec>& out) override;

  protected:
    void accept(HostAppSpec& spec, std::vector<HostAppSpec>& out) override;
};

class Unreal4Detector_Mac : public BundleIdHostDetector {
  public:
    explicit Unreal4Detector_Mac(const AppBundleLocator& locator);
};

}  // namespace ZT
