/*
 * Turns one payload element of a manifest into a filled entry and then answers questions about it.
 * Parsing settles the type first, then the deployment, because the fallback place depends on the
 * type, and the default system folder in turn depends on the deployment. The source is read
 * directly or picked by locale. The nested lists follow, each item judged alone, so a bad item is
 * dropped without failing the payload. The queries work from the stored fields, plus the running
 * OS version where bounds are checked.
 */
#include "deploy/package/PayloadEntry.h"

#include <tinyxml.h>

#include <iostream>

#include "deploy/package/ManifestXML.h"
#include "deploy/package/XmlUtils.h"
#include "foundation/LocaleStrings.h"
#include "foundation/Logger.h"
#include "foundation/OSUtils.h"
#include "foundation/StringUtils.h"
#include "model/LibraryVersion.h"

namespace ZT {

namespace {

typedef ManifestXML X;

// The os values that apply on this platform.
constexpr const char* kLinuxOsPrefix = "linux";
constexpr const char* kPosixOs = "posix";

// Only the locale choice reports here; the warnings and errors written in this code go to standard
// error, so the two have to be looked for in different places.
void logInfo(const std::string& text) {
    logTo(Logger::getSharedInstance()->getLoggingComponent("deploy"), kLogInfo, text);
}

// Matches the whole keyword, case included, and gives invalid for one not in the table, so that
// the caller can fall back on the type. k_hostapp and k_hostplugins lead to the same place. The
// fonts deployment has no row: it is reached only through defaultDeployment.
PayloadEntry::EDeployment deploymentFromKeyword(const std::string& keyword) {
    static const struct {
        const char* keyword;
        PayloadEntry::EDeployment deployment;
    } kDeployments[] = {
        {X::k_app, PayloadEntry::kDeployment_app},
        {X::k_sysdir, PayloadEntry::kDeployment_sysdir},
        {X::k_hostplugins, PayloadEntry::kDeployment_hostplugins},
        {X::k_hostapp, PayloadEntry::kDeployment_hostplugins},
        {X::k_hostpresets, PayloadEntry::kDeployment_hostpresets},
        {X::k_hostscripts, PayloadEntry::kDeployment_hostscripts},
        {X::k_run, PayloadEntry::kDeployment_run},
        {X::k_adobe_cep, PayloadEntry::kDeployment_adobe_cep},
    };
    for (const auto& d : kDeployments) {
        if (keyword == d.keyword) {
            return d.deployment;
        }
    }
    return PayloadEntry::kDeployment_invalid;
}

// Each child named `item` of the first child named `list`.
template <class Visit>
void forEachItem(const TiXmlElement* payload, const char* list, const char* item, Visit visit) {
    std::vector<const TiXmlElement*> items;
    XmlUtils::GetGrandchildElementVector(payload, list, item, items);
    for (const TiXmlElement* element : items) {
        visit(element);
    }
}

// Where a payload without a known "deployment" goes by its type; invalid when its type has no
// such place.
PayloadEntry::EDeployment defaultDeployment(PayloadEntry::EPayloadType type) {
    switch (type) {
        case PayloadEntry::kPayloadType_app:
            return PayloadEntry::kDeployment_app;
        case PayloadEntry::kPayloadType_plugin:
            return PayloadEntry::kDeployment_hostplugins;
        case PayloadEntry::kPayloadType_fonts:
            return PayloadEntry::kDeployment_fonts;
        case PayloadEntry::kPayloadType_adobe_extension:
            return PayloadEntry::kDeployment_adobe_cep;
        // Types such as library, presets or script have no place of their own, so such a payload
        // must name a known deployment or its parse fails.
        default:
            return PayloadEntry::kDeployment_invalid;
    }
}

// One "condition" item; false, with a warning, when its type, policy or text is missing or
// unknown.
bool readPrecondition(const TiXmlElement* e, PayloadEntry::SPrecondition& condition) {
    // Type, policy and text are checked in that order and the first problem ends the read, so an
    // item gives at most one warning. On false the condition may be partly filled, and the caller
    // drops it.
    std::string type;
    std::string policy;
    XmlUtils::GetAttributeValue(e, X::k_type, type);
    XmlUtils::GetAttributeValue(e, X::k_matchpolicy, policy);
    if (type == X::k_conditiontype_regkey || type == X::k_conditiontype_file) {
        condition.m_conditionType = type == X::k_conditiontype_file
                                        ? PayloadEntry::kConditionType_file
                                        : PayloadEntry::kConditionType_regkey;
    } else {
        std::cerr << "WARNING: unsupported/unset precondition type encountered.\n";
        return false;
    }
    if (policy == X::k_matchpolicy_skip || policy == X::k_matchpolicy_force) {
        condition.m_matchPolicy = policy == X::k_matchpolicy_force
                                      ? PayloadEntry::kMatchPolicy_force
                                      : PayloadEntry::kMatchPolicy_skip;
    } else {
        std::cerr << "WARNING: precondition with unsupported/unset match policy encountered.\n";
        return false;
    }
    if (!XmlUtils::GetElementText(e, condition.m_text) || condition.m_text.empty()) {
        std::cerr << "WARNING: precondition missing child text.\n";
        return false;
    }
    return true;
}

// Unlike preconditions and shortcuts, nothing is checked here: an entry comes back whatever
// attributes the element has, so no registry item is dropped.
PayloadEntry::SRegistryEntry readRegistryEntry(const TiXmlElement* e) {
    PayloadEntry::SRegistryEntry entry;
    XmlUtils::GetAttributeValue(e, X::k_os, entry.m_os);
    XmlUtils::GetAttributeValue(e, X::k_root, entry.m_root);
    XmlUtils::GetAttributeValue(e, X::k_key, entry.m_key);
    XmlUtils::GetAttributeValue(e, X::k_name, entry.m_name);
    XmlUtils::GetElementText(e, entry.m_value);
    return entry;
}

// One "shortcut" item; false, with a warning, when it names no original or no system folder.
bool readShortcut(const TiXmlElement* e, PayloadEntry::SShortcut& shortcut) {
    XmlUtils::GetChildElementText(e, X::k_subdir, shortcut.m_subdir);
    // The folder is taken only from the child's type attribute, whereas the payload's own sysdir
    // element may also give it as text.
    XmlUtils::GetAttributeValue(e->FirstChildElement(X::k_sysdir), X::k_type, shortcut.m_sysdir);
    XmlUtils::GetBoolAttributeValue(e, X::k_failonerror, shortcut.m_failOnError);
    const TiXmlElement* original = e->FirstChildElement(X::k_original);
    XmlUtils::GetElementText(original, shortcut.m_original);
    XmlUtils::GetAttributeValue(original, X::k_type, shortcut.m_type);
    if (shortcut.m_original.empty() || shortcut.m_sysdir.empty()) {
        std::cerr << "WARNING: invalid shortcut encountered, missing original and/or sysdir "
                     "value.\n";
        return false;
    }
    return true;
}

}  // namespace

// Serves both the payload's own type and the types of its dependencies. An unknown keyword gives
// invalid rather than an error, so each caller decides what that means.
PayloadEntry::EPayloadType PayloadEntry::TypeFromKeyword(const std::string& keyword) {
    static const struct {
        const char* keyword;
        EPayloadType type;
    } kTypes[] = {
        {X::k_app, kPayloadType_app},
        {X::k_plugin, kPayloadType_plugin},
        {X::k_presets, kPayloadType_presets},
        {X::k_library, kPayloadType_library},
        {X::k_framework, kPayloadType_framework},
        {X::k_resource, kPayloadType_resource},
        {X::k_help, kPayloadType_help},
        {X::k_script, kPayloadType_script},
        {X::k_patch, kPayloadType_patch},
        {X::k_font, kPayloadType_fonts},
        {X::k_adobe_extension, kPayloadType_adobe_extension},
        {X::k_locale_resource, kPayloadType_locale_resource},
    };
    for (const auto& t : kTypes) {
        if (keyword == t.keyword) {
            return t.type;
        }
    }
    return kPayloadType_invalid;
}

// The reset comes first so that a reused entry keeps nothing of an earlier payload, which matters
// because the lists below are only appended to. On false the fields read so far stay set, so the
// entry is meaningful only after true.
bool PayloadEntry::ParseXMLElement(const TiXmlElement* payload) {
    *this = PayloadEntry();
    std::string type;
    if (payload == nullptr || !XmlUtils::GetAttributeValue(payload, X::k_id, m_id) ||
        !XmlUtils::GetAttributeValue(payload, X::k_type, type)) {
        return false;
    }
    // An unknown type does not end the parse by itself: with a known deployment the entry is
    // accepted as kPayloadType_invalid, and without one the default below finds no place and the
    // parse fails.
    m_type = TypeFromKeyword(type);
    // A payload without an os applies on each platform. The wildcard has to be stored here, since
    // SupportsCurrentPlatform rejects an empty os.
    if (!XmlUtils::GetAttributeValue(payload, X::k_os, m_os)) {
        m_os = X::k_wildcard;
    }
    XmlUtils::GetAttributeValue(payload, X::k_os_min_version, m_minOSVersion);
    XmlUtils::GetAttributeValue(payload, X::k_os_max_version, m_maxOSVersion);

    std::string deployment;
    XmlUtils::GetAttributeValue(payload, X::k_deployment, deployment);
    m_deployment = deploymentFromKeyword(deployment);
    // A missing and a misspelled deployment are treated alike. A plugin with an unknown keyword
    // ends up in hostplugins with no message, while a library with the same keyword reaches the
    // error below.
    if (m_deployment == kDeployment_invalid) {
        m_deployment = defaultDeployment(m_type);
    }
    if (m_deployment == kDeployment_invalid) {
        std::cerr << "ERROR: invalid deployment type: \"" << deployment << "\"\n";
        return false;
    }

    // The result of the choice is not part of the parse result: when no locale fits, m_source
    // stays empty from the reset and the payload is still accepted.
    if (m_type == kPayloadType_locale_resource) {
        std::vector<const TiXmlElement*> sources;
        XmlUtils::GetGrandchildElementVector(payload, X::k_locale_sources, X::k_locale_source,
                                             sources);
        ChooseLocaleSource(sources, m_source);
    } else {
        XmlUtils::GetChildElementText(payload, X::k_source, m_source);
    }
    XmlUtils::GetChildElementText(payload, X::k_subpath, m_subpath);

    // An explicit sysdir element switches the defaults off, even when it yields no value. Its type
    // attribute wins over its text.
    if (const TiXmlElement* sysdir = payload->FirstChildElement(X::k_sysdir)) {
        if (!XmlUtils::GetAttributeValue(sysdir, X::k_type, m_sysdir)) {
            XmlUtils::GetElementText(sysdir, m_sysdir);
        }
    } else if (m_deployment == kDeployment_adobe_cep) {
        m_sysdir = X::k_adobe_cep;
    } else if (m_deployment == kDeployment_fonts) {
        m_sysdir = X::k_font;
    }

    // Hosts, dependencies, parents and flights that lack a required value are skipped here without
    // a warning; preconditions and shortcuts write one.
    forEachItem(payload, X::k_hosts, X::k_hostref, [this](const TiXmlElement* e) {
        std::string host;
        if (XmlUtils::GetElementText(e, host)) {
            m_hosts.push_back(host);
        }
    });
    forEachItem(payload, X::k_dependencies, X::k_dependency, [this](const TiXmlElement* e) {
        SDependency dependency;
        std::string type;
        if (XmlUtils::GetAttributeValue(e, X::k_product, dependency.m_product) &&
            XmlUtils::GetAttributeValue(e, X::k_type, type)) {
            // A dependency with an unknown type is kept as kPayloadType_invalid; only a missing
            // product or type attribute drops it.
            dependency.m_dependencyType = TypeFromKeyword(type);
            m_dependencies.push_back(dependency);
        }
    });
    forEachItem(payload, X::k_parents, X::k_parent, [this](const TiXmlElement* e) {
        std::string idref;
        if (XmlUtils::GetAttributeValue(e, X::k_idref, idref)) {
            m_parents.push_back(idref);
        }
    });
    forEachItem(payload, X::k_preconditions, X::k_condition, [this](const TiXmlElement* e) {
        SPrecondition condition;
        if (readPrecondition(e, condition)) {
            m_preconditions.push_back(condition);
        }
    });
    forEachItem(payload, X::k_registryentries, X::k_registry, [this](const TiXmlElement* e) {
        m_registryEntries.push_back(readRegistryEntry(e));
    });
    forEachItem(payload, X::k_shortcuts, X::k_shortcut, [this](const TiXmlElement* e) {
        SShortcut shortcut;
        if (readShortcut(e, shortcut)) {
            m_shortcuts.push_back(shortcut);
        }
    });
    // The two kinds are stored in separate vectors, so the order of these calls does not affect
    // the result.
    readFlights(payload, false);
    readFlights(payload, true);
    return true;
}

// One reader serves both kinds: the flag picks the element names, the target vector and the value
// of m_isPreflight.
void PayloadEntry::readFlights(const TiXmlElement* payload, bool preflights) {
    const char* list = preflights ? X::k_preflights : X::k_postflights;
    const char* item = preflights ? X::k_preflight : X::k_postflight;
    forEachItem(payload, list, item, [&](const TiXmlElement* e) {
        SPreOrPostflight flight;
        // The command child is tried first, and the source attribute is read only when there is
        // none. A flight that has both therefore keeps its command and an empty m_sourcePath; one
        // with neither is skipped.
        if (!XmlUtils::GetChildElementText(e, X::k_command, flight.m_command) &&
            !XmlUtils::GetAttributeValue(e, X::k_source, flight.m_sourcePath)) {
            return;
        }
        XmlUtils::GetAttributeValue(e, X::k_os, flight.m_os);
        XmlUtils::GetAttributeValue(e, X::k_helpurl, flight.m_helpUrl);
        XmlUtils::GetAttributeValue(e, X::k_description, flight.m_description);
        XmlUtils::GetAttributeValue(e, X::k_id, flight.m_id);
        // The element name stands in for a missing id, so several flights without one share the
        // same id and it cannot serve as a unique key.
        if (flight.m_id.empty()) {
            flight.m_id = item;
        }
        // The field starts as true, the opposite of a shortcut's m_failOnError.
        XmlUtils::GetBoolAttributeValue(e, X::k_failonerror, flight.m_failOnError);
        flight.m_isPreflight = preflights;
        if (!preflights) {
            XmlUtils::GetBoolAttributeValue(e, X::k_isWebViewInstaller,
                                            flight.m_isWebViewBootstrapInstaller);
            m_postflights.push_back(flight);
        } else {
            m_preflights.push_back(flight);
        }
    });
}

// Works in two passes: the first gathers the locale names on offer, the second finds the element
// that carries the chosen name. The source is written only just before returning true, so on false
// the caller's string is unchanged.
bool PayloadEntry::ChooseLocaleSource(const std::vector<const TiXmlElement*>& localeSources,
                                      std::string& source) {
    logInfo("Determining best locale source to use for current OS...");
    std::vector<std::string> candidates;
    for (const TiXmlElement* e : localeSources) {
        std::string locale;
        if (XmlUtils::GetChildElementText(e, X::k_os_locale, locale)) {
            candidates.push_back(locale);
        }
    }
    std::string locale = Locale::OSLocale::Get();
    if (locale.empty()) {
        locale = Locale::OSLocale::kDefaultLocale;
    }
    logInfo("OS Locale detected: " + locale);
    const std::string best = Locale::Chooser::BestForLocale(candidates, "", locale, false);
    logInfo("Locale source found to use: " + best);
    if (best.empty()) {
        return false;
    }
    // The locale declared in this loop hides the OS locale above and holds the element's own name.
    // If two elements share the best locale, the first one that also has a source wins.
    for (const TiXmlElement* e : localeSources) {
        std::string locale;
        std::string text;
        if (XmlUtils::GetChildElementText(e, X::k_os_locale, locale) && locale == best &&
            XmlUtils::GetChildElementText(e, X::k_source, text)) {
            source = text;
            return true;
        }
    }
    return false;
}

bool PayloadEntry::SupportsCurrentOS() const {
    // The platform is tested first, so the OS version is not looked up for a payload meant for
    // another platform.
    return SupportsCurrentPlatform() && SupportsCurrentPlatformVersion();
}

bool PayloadEntry::SupportsCurrentPlatform() const {
    // The 5 is the length of kLinuxOsPrefix and must change with it. Thus "linux-x64" matches by
    // its first five characters, while "lin" does not; the posix value must match in full.
    return m_os == X::k_wildcard || m_os.compare(0, 5, kLinuxOsPrefix) == 0 || m_os == kPosixOs;
}

bool PayloadEntry::SupportsCurrentPlatformVersion() const {
    const ZTL::Version running(OSUtils::GetOSVersion());
    // The strict comparison lets a minimum equal to the running version pass. An empty bound is
    // tested first and never turned into a version.
    if (!m_minOSVersion.empty() && ZTL::Version(m_minOSVersion) > running) {
        return false;
    }
    return m_maxOSVersion.empty() || !(ZTL::Version(m_maxOSVersion) < running);
}

bool PayloadEntry::HasWildcard() const {
    // Looks at the source alone, not the subpath, and knows no pattern character but the star.
    return m_source.find('*') != std::string::npos;
}

bool PayloadEntry::IsApplicationDeployment() const {
    // Type or deployment is enough, so an app payload sent to a sysdir also passes
    // IsSysDirDeployment. These tests overlap, and the order in which a caller asks them matters.
    return m_type == kPayloadType_app || m_deployment == kDeployment_app;
}

bool PayloadEntry::IsHostAppDeployment() const {
    return m_type == kPayloadType_plugin || m_deployment == kDeployment_hostplugins ||
           m_deployment == kDeployment_hostpresets || m_deployment == kDeployment_hostscripts;
}

bool PayloadEntry::IsSysDirDeployment() const {
    // The folder name is required too. The default folder given to fonts and adobe_cep payloads
    // does not make them pass, as their deployment differs.
    return m_deployment == kDeployment_sysdir && !m_sysdir.empty();
}

bool PayloadEntry::IsAdobeCEFDeployment() const {
    return m_deployment == kDeployment_adobe_cep || m_type == kPayloadType_adobe_extension;
}

// Only the text after the last slash and then after its last dot counts: "panels/Color.v2.zxp"
// gives "Color.v2.zxp", then "zxp", and passes. A name without a dot fails.
bool PayloadEntry::IsZxpFile() const {
    const size_t slash = m_source.find_last_of('/');
    const std::string last = slash == std::string::npos ? m_source : m_source.substr(slash + 1);
    const size_t dot = last.find_last_of('.');
    return dot != std::string::npos && LowerAscii(last.substr(dot + 1)) == "zxp";
}

}  // namespace ZT
