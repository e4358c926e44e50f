/*
 * Keeps the list of host applications found on this machine and answers questions about it by
 * token and version. The constructor registers the detectors, FindHosts runs them and gathers
 * their records in _found, and the query methods only read that list. FindHosts must therefore
 * come first, or each query answers as if nothing were installed. A record can also be written as
 * JSON or turned into the names used by older uninstall entries.
 */
#include "deploy/HostAppCheck.h"

#include "foundation/json/Writer.h"

#include <cstdio>
#include <iostream>

#include "deploy/AppBundleLocator.h"
#include "deploy/HostAppDetector.h"
#include "foundation/Logger.h"
#include "model/LibraryVersion.h"

namespace ZT {

// Tokens are compared exactly, including case. Detectors keep the address of their token and read
// it when they accept a host, so these strings must live as long as the detectors do.
const std::string HostAppCheck::kHostToken_AdobeAE = "aftereffects";
const std::string HostAppCheck::kHostToken_AdobeAE_MediaCore = "aftereffectsMC";
const std::string HostAppCheck::kHostToken_AdobePremiere = "premiere";
const std::string HostAppCheck::kHostToken_AdobeAEPlusPremiere = "aftereffects+premiere";
const std::string HostAppCheck::kHostToken_Edius = "edius";
const std::string HostAppCheck::kHostToken_FinalCutPro = "finalcutprox";
const std::string HostAppCheck::kHostToken_GenericOFX = "ofx";
const std::string HostAppCheck::kHostToken_HitFilm = "hitfilm";
const std::string HostAppCheck::kHostToken_MediaComposer = "mediacomposer";
const std::string HostAppCheck::kHostToken_Motion = "motion";
const std::string HostAppCheck::kHostToken_Resolve = "resolve";
const std::string HostAppCheck::kHostToken_Vegas = "vegas";
const std::string HostAppCheck::kHostToken_Unreal5_1 = "unreal5_1";
const std::string HostAppCheck::kHostToken_Unreal5_0 = "unreal5_0";
const std::string HostAppCheck::kHostToken_Unreal4 = "unreal4";

namespace {

// A suffix chosen by the first rule whose prefix the version starts with.
struct LegacySuffix {
    const char* prefix;
    // The two suffixes differ only where the name has a dot: "CC15_3" in the key is "CC15.3" in
    // the name.
    const char* keySuffix;
    const char* nameSuffix;
};

// Order matters because the first matching prefix wins: "13.8" and "13.5" must stand before "13".
// Version 13.8.1 gives CC15_3, while 13.2 falls through to "13" and gives CC14.
constexpr LegacySuffix kAfterEffectsSuffixes[] = {
    {"16.0", "CC19", "CC19"},     {"15.0", "CC18", "CC18"}, {"14.0", "CC17", "CC17"},
    {"13.8", "CC15_3", "CC15.3"}, {"13.5", "CC15", "CC15"}, {"13", "CC14", "CC14"},
    {"12", "CC", "CC"},           {"11", "CS6", "CS6"},
};

// Premiere numbers its releases differently, so the tables can't be merged: "13.0" is CC19 here,
// but falls under CC14 for After Effects. No prefix here begins another, so the order has no
// effect.
constexpr LegacySuffix kPremiereSuffixes[] = {
    {"13.0", "CC19", "CC19"},   {"12.0", "CC18", "CC18"}, {"11.0", "CC17", "CC17"},
    {"10", "CC15_3", "CC15.3"}, {"7", "CC", "CC"},        {"8", "CC14", "CC14"},
    {"9", "CC15", "CC15"},      {"6", "CS6", "CS6"},
};

// Appends to both strings on a match and leaves both untouched when no prefix fits.
template <size_t N>
void appendSuffix(const LegacySuffix (&rules)[N], const std::string& version, std::string& key,
                  std::string& name) {
    for (const LegacySuffix& rule : rules) {
        // A version shorter than the prefix compares as different, so plain "13" passes over
        // "13.8" and "13.5" and matches "13".
        if (version.compare(0, std::char_traits<char>::length(rule.prefix), rule.prefix) == 0) {
            key += rule.keySuffix;
            name += rule.nameSuffix;
            return;
        }
    }
}

}  // namespace

std::string HostAppSpec::ToJSON() const {
    // Pointers avoid copying the strings, and the table's order is the order of the output. The
    // kind is not written.
    const std::pair<const char*, const std::string*> fields[] = {
        {"hostAbbreviation", &hostAbbreviation}, {"hostDisplayName", &hostDisplayName},
        {"hostVersion", &hostVersion},           {"hostAppPath", &hostAppPath},
        {"hostPluginPath", &hostPluginPath},     {"hostSharedPath", &hostSharedPath},
        {"hostPresetsPath", &hostPresetsPath},   {"hostScriptsPath", &hostScriptsPath},
        {"hostDocsPath", &hostDocsPath},         {"hostData", &hostData},
    };
    std::string json = "{";
    for (const auto& field : fields) {
        if (field.second->empty()) {
            continue;
        }
        json += "\n  ";
        ::json::AppendQuoted(json, field.first);
        json += ": ";
        ::json::AppendQuoted(json, *field.second);
        json += ',';
    }
    // Each member ends in a comma, and the last one becomes the line break before the closing
    // brace. With no members the text still ends in "{", so the result is "{}".
    if (json.back() == ',') {
        json.back() = '\n';
    }
    return json + "}";
}

void HostAppSpec::GetLegacyMacUninstallTokens(std::string& key, std::string& displayName) const {
    // The kind selects the table and the version selects the suffix. Premiere 12.0.1 gives the key
    // "PremiereProCC18" and the name "Premiere Pro CC18"; with no matching prefix the key stays
    // "PremierePro".
    switch (kind) {
        case kHostApp_AdobeAE:
        case kHostApp_AdobeAE_MediaCore:
        case kHostApp_AdobeAEPlusPremiere:
            key = "AfterEffects";
            displayName = "After Affects ";
            appendSuffix(kAfterEffectsSuffixes, hostVersion, key, displayName);
            break;
        case kHostApp_AdobePremiere:
            key = "PremierePro";
            displayName = "Premiere Pro ";
            appendSuffix(kPremiereSuffixes, hostVersion, key, displayName);
            break;
        default:
            std::cout << "*** WARNING: *** legacy tokens for Mac uninstall only implemented for "
                         "Adobe so far."
                      << std::endl;
            break;
    }
}

// The detectors are built from a reference to the locator. The _locator member is declared before
// _detectors, so it is destroyed after them and the reference holds for their whole life.
HostAppCheck::HostAppCheck(bool verbose, std::shared_ptr<const AppBundleLocator> locator)
    : _locator(locator ? std::move(locator) : AppBundleLocator::CreateDefault()),
      _verbose(verbose) {
    const AppBundleLocator& l = *_locator;
    // The order of registration is the order in which the detectors run, and so the order of the
    // records in _found.
    AddHostAppDector(std::make_shared<AdobeAEDetector_Mac>(l));
    AddHostAppDector(std::make_shared<AdobePremiereDetector_Mac>(l));
    AddHostAppDector(std::make_shared<FinalCutProDetector_Mac>(l));
    AddHostAppDector(std::make_shared<HitFilmDetector_Mac>(l));
    AddHostAppDector(std::make_shared<MediaComposerDetector_Mac>(l));
    AddHostAppDector(std::make_shared<MotionDetector_Mac>(l));
    AddHostAppDector(std::make_shared<ResolveDetector_Mac>(l));
    AddHostAppDector(std::make_shared<UnrealDetector_Mac>(l));
    AddHostAppDector(std::make_shared<Unreal4Detector_Mac>(l));
}

HostAppCheck::~HostAppCheck() = default;

// A detector added after the first FindHosts runs only when a later call is forced.
void HostAppCheck::AddHostAppDector(const std::shared_ptr<HostAppDetector>& detector) {
    _detectors.push_back(detector);
}

bool HostAppCheck::FindHosts(bool force) {
    if (force || !_ran) {
        if (_verbose) {
            std::cout << "Running host detectors" << std::flush;
        }
        for (const auto& detector : _detectors) {
            // A fresh list for each detector keeps its result about its own finds, and records are
            // taken over only when it reports success.
            std::vector<HostAppSpec> found;
            if (detector->Run(found)) {
                _found.insert(_found.end(), found.begin(), found.end());
            }
        }
        // Set even when nothing was found, so an empty result is not searched for again unless
        // forced.
        _ran = true;
    }
    return !_found.empty();
}

// The alias works by kind and in one direction: "aftereffects+premiere" matches an After Effects
// or a Premiere record, but "premiere" does not match After Effects.
bool HostAppCheck::IsHostAbbreviationAlias(const std::string& token, const HostAppSpec& spec) {
    if (token == kHostToken_AdobeAE_MediaCore) {
        return spec.kind == kHostApp_AdobeAE;
    }
    if (token == kHostToken_AdobeAEPlusPremiere) {
        return spec.kind == kHostApp_AdobeAE || spec.kind == kHostApp_AdobePremiere;
    }
    return false;
}

bool HostAppCheck::matches(const std::string& token, const HostAppSpec& spec) {
    return spec.hostAbbreviation == token || IsHostAbbreviationAlias(token, spec);
}

bool HostAppCheck::HostIsInstalled(const std::string& token) const {
    for (const HostAppSpec& spec : _found) {
        if (matches(token, spec)) {
            return true;
        }
    }
    return false;
}

// The list is cleared before the search, so when nothing matches the caller gets an empty list and
// false, never leftovers from an earlier query.
bool HostAppCheck::MatchHostSpecs(const std::string& token, std::vector<HostAppSpec>& out) const {
    out.clear();
    for (const HostAppSpec& spec : _found) {
        if (matches(token, spec)) {
            out.push_back(spec);
        }
    }
    return !out.empty();
}

// One matching installation is enough. With 13.8.1 installed and "13.5" asked for, the answer is
// true on the major number alone but false once matchMinor is set.
bool HostAppCheck::HostVersionIsInstalled(const std::string& token, const std::string& version,
                                          bool matchMinor, bool matchPatch) const {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    ZTL::Version(version).getVersionParts(major, minor, patch);
    for (const HostAppSpec& spec : _found) {
        if (!matches(token, spec)) {
            continue;
        }
        int32_t hostMajor = 0;
        int32_t hostMinor = 0;
        int32_t hostPatch = 0;
        ZTL::Version(spec.hostVersion).getVersionParts(hostMajor, hostMinor, hostPatch);
        // Goes on to the next record instead of returning, because several versions of one host
        // can be installed side by side.
        if (hostMajor != major) {
            continue;
        }
        if (matchMinor && hostMinor != minor) {
            continue;
        }
        // The patch number counts only when the minor number is compared too; matchPatch alone
        // changes nothing.
        if (matchMinor && matchPatch && hostPatch != patch) {
            continue;
        }
        return true;
    }
    return false;
}

EHostApp HostAppCheck::TokenToHostApp(const std::string& token) {
    // The position in this array is the kind returned, so the order must follow the EHostApp
    // values from 0: "premiere" at index 2 gives kHostApp_AdobePremiere. The Unreal tokens are not
    // in it and give kHostApp_Unknown.
    const std::string* tokens[] = {
        &kHostToken_AdobeAE,       &kHostToken_AdobeAE_MediaCore,
        &kHostToken_AdobePremiere, &kHostToken_AdobeAEPlusPremiere,
        &kHostToken_Edius,         &kHostToken_FinalCutPro,
        &kHostToken_GenericOFX,    &kHostToken_HitFilm,
        &kHostToken_MediaComposer, &kHostToken_Motion,
        &kHostToken_Resolve,       &kHostToken_Vegas,
    };
    for (EHostApp kind = 0; kind < static_cast<EHostApp>(sizeof tokens / sizeof tokens[0]);
         ++kind) {
        if (*tokens[kind] == token) {
            return kind;
        }
    }
    return kHostApp_Unknown;
}

// Writes one info line for each record, and nothing when the list is empty.
void HostAppCheck::LogInstalledHosts() const {
    LoggingComponent* log = Logger::getSharedInstance()->getLoggingComponent("deploy");
    for (const HostAppSpec& spec : _found) {
        logTo(log, kLogInfo,
              "host found: " + spec.hostDisplayName + " (v" + spec.hostVersion + ") plugins: \"" +
                  spec.hostSharedPath + "\"");
    }
}

}  // namespace ZT
