#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ZT {

class AppBundleLocator;
class HostAppDetector;

// Kind of a host application; -1 is unknown.
using EHostApp = int32_t;

enum : EHostApp {
    kHostApp_Unknown = -1,
    kHostApp_AdobeAE = 0,
    kHostApp_AdobeAE_MediaCore = 1,
    kHostApp_AdobePremiere = 2,
    kHostApp_AdobeAEPlusPremiere = 3,
    kHostApp_Edius = 4,
    kHostApp_FinalCutPro = 5,
    kHostApp_GenericOFX = 6,
    kHostApp_HitFilm = 7,
    kHostApp_MediaComposer = 8,
    kHostApp_Motion = 9,
    kHostApp_Resolve = 10,
    kHostApp_Vegas = 11,
    kHostApp_Unreal5_1 = 12,
    kHostApp_Unreal5_0 = 13,
    kHostApp_Unreal4 = 14,
};

// One installed host application and the folders payloads for it go to.
struct HostAppSpec {
    EHostApp kind = kHostApp_Unknown;
    std::string hostAbbreviation;
    std::string hostDisplayName;
    std::string hostVersion;
    std::string hostAppPath;
    std::string hostPluginPath;
    std::string hostSharedPath;
    std::string hostPresetsPath;
    std::string hostScriptsPath;
    std::string hostDocsPath;
    std::string hostData;

    // The non-empty fields as a JSON object, one member a line; "{}" when all are empty.
    std::string ToJSON() const;
    // The legacy registry key and display name of an After Effects or Premiere host; other
    // kinds leave both as they are and print a warning.
    void GetLegacyMacUninstallTokens(std::string& key, std::string& displayName) const;
};

// Finds the installed host applications once and answers which ones are there. Used by one
// thread at a time.
class HostAppCheck {
  public:
    static const std::string kHostToken_AdobeAE;
    static const std::string kHostToken_AdobeAE_MediaCore;
    static const std::string kHostToken_AdobePremiere;
    static const std::string kHostToken_AdobeAEPlusPremiere;
    static const std::string kHostToken_Edius;
    static const std::string kHostToken_FinalCutPro;
    static const std::string kHostToken_GenericOFX;
    static const std::string kHostToken_HitFilm;
    static const std::string kHostToken_MediaComposer;
    static const std::string kHostToken_Motion;
    static const std::string kHostToken_Resolve;
    static const std::string kHostToken_Vegas;
    static const std::string kHostToken_Unreal5_1;
    static const std::string kHostToken_Unreal5_0;
    static const std::string kHostToken_Unreal4;

    // The nine detectors, reading bundles through the locator (this platform's when null).
    explicit HostAppCheck(bool verbose, std::shared_ptr<const AppBundleLocator> locator = nullptr);
    virtual ~HostAppCheck();

    void AddHostAppDector(const std::shared_ptr<HostAppDetector>& detector);
    // Runs the detectors on the first call or when forced (a forced run appends again); whether
    // any host is known.
    bool FindHosts(bool force);
    bool HostIsInstalled(const std::string& token) const;
    // Replaces the list with the matching records, in detection order.
    bool MatchHostSpecs(const std::string& token, std::vector<HostAppSpec>& out) const;
    bool HostVersionIsInstalled(const std::string& token, const std::string& version,
                                bool matchMinor, bool matchPatch) const;
    static bool IsHostAbbreviationAlias(const std::string& token, const HostAppSpec& spec);
    // Kinds 0 to 11 by their exact token; -1 for anything else.
    static EHostApp TokenToHostApp(const std::string& token);
    void LogInstalledHosts() const;

    const std::vector<HostAppSpec>& GetFoundHosts() const { return _found; }

  private:
    static bool matches(const std::string& token, const HostAppSpec& spec);

    std::shared_ptr<const AppBundleLocator> _locator;
    std::vector<HostAppSpec> _found;
    bool _ran = false;
    std::vector<std::shared_ptr<HostAppDetector>> _detectors;
    bool _verbose;
};

}  // namespace ZT
