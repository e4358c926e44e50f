#pragma once

#include <string>
#include <vector>

class TiXmlElement;

namespace ZT {

// One "payload" of a package manifest: what it is, where it goes, what it needs, and the scripts,
// shortcuts and preconditions that come with it. Plain value.
class PayloadEntry {
  public:
    static constexpr const char* kPayloadXMLElementName = "payload";

    enum EPayloadType {
        kPayloadType_invalid = 0,
        kPayloadType_app,
        kPayloadType_plugin,
        kPayloadType_presets,
        kPayloadType_library,
        kPayloadType_framework,
        kPayloadType_resource,
        kPayloadType_help,
        kPayloadType_script,
        kPayloadType_patch,
        kPayloadType_fonts,
        kPayloadType_adobe_extension,
        kPayloadType_locale_resource,
    };

    enum EDeployment {
        kDeployment_invalid = 0,
        kDeployment_app,
        kDeployment_sysdir,
        kDeployment_hostplugins,
        kDeployment_hostpresets,
        kDeployment_hostscripts,
        kDeployment_run,
        kDeployment_fonts,
        kDeployment_adobe_cep,
    };

    enum EConditionType { kConditionType_regkey = 0, kConditionType_file = 1 };
    enum EMatchPolicy { kMatchPolicy_skip = 0, kMatchPolicy_force = 1 };

    struct SDependency {
        EPayloadType m_dependencyType = kPayloadType_invalid;
        std::string m_product;
    };
    // Carried for the other desktop platform; only logged here.
    struct SRegistryEntry {
        std::string m_os;
        std::string m_root;
        std::string m_key;
        std::string m_name;
        std::string m_value;
    };
    struct SShortcut {
        std::string m_sysdir;
        std::string m_subdir;
        std::string m_original;
        std::string m_type;
        bool m_failOnError = false;
    };
    struct SPreOrPostflight {
        std::string m_sourcePath;
        std::string m_command;
        std::string m_os;
        std::string m_id;
        std::string m_description;
        std::string m_helpUrl;
        bool m_failOnError = true;
        bool m_isPreflight = false;
        bool m_isWebViewBootstrapInstaller = false;
    };
    struct SPrecondition {
        EConditionType m_conditionType = kConditionType_regkey;
        EMatchPolicy m_matchPolicy = kMatchPolicy_skip;
        std::string m_text;
    };

    // Fills the entry from a "payload" element; false when it lacks "id" or "type", or has no
    // deployment its type could default to. Dropped sub-items are reported on standard error.
    bool ParseXMLElement(const TiXmlElement* payload);
    // The source of the "locale-source" that best fits the user's language.
    bool ChooseLocaleSource(const std::vector<const TiXmlElement*>& localeSources,
                            std::string& source);

    bool SupportsCurrentOS() const;
    // "*", "linux..." and "posix" apply here; an empty os never does.
    bool SupportsCurrentPlatform() const;
    // The running OS version within the inclusive bounds that are set.
    bool SupportsCurrentPlatformVersion() const;

    bool HasWildcard() const;
    bool IsApplicationDeployment() const;
    bool IsHostAppDeployment() const;
    bool IsSysDirDeployment() const;
    bool IsAdobeCEFDeployment() const;
    bool IsZxpFile() const;

    static EPayloadType TypeFromKeyword(const std::string& keyword);

    EPayloadType GetType() const { return m_type; }
    EDeployment GetDeployment() const { return m_deployment; }
    const std::string& GetID() const { return m_id; }
    const std::string& GetOS() const { return m_os; }
    const std::string& GetMinOSVersion() const { return m_minOSVersion; }
    const std::string& GetMaxOSVersion() const { return m_maxOSVersion; }
    const std::string& GetSource() const { return m_source; }
    const std::string& GetSubpath() const { return m_subpath; }
    const std::string& GetSysDir() const { return m_sysdir; }
    const std::vector<std::string>& GetHosts() const { return m_hosts; }
    const std::vector<SDependency>& GetDependencies() const { return m_dependencies; }
    const std::vector<std::string>& GetParents() const { return m_parents; }
    const std::vector<SRegistryEntry>& GetRegistryEntries() const { return m_registryEntries; }
    const std::vector<SShortcut>& GetShortcuts() const { return m_shortcuts; }
    const std::vector<SPreOrPostflight>& GetPreflights() const { return m_preflights; }
    const std::vector<SPreOrPostflight>& GetPostflights() const { return m_postflights; }
    const std::vector<SPrecondition>& GetPreconditions() const { return m_preconditions; }

  private:
    void readFlights(const TiXmlElement* payload, bool preflights);

    EPayloadType m_type = kPayloadType_invalid;
    EDeployment m_deployment = kDeployment_invalid;
    std::string m_id;
    std::string m_os;
    std::string m_minOSVersion;
    std::string m_maxOSVersion;
    std::string m_source;
    std::string m_subpath;
    std::string m_sysdir;
    std::vector<std::string> m_hosts;
    std::vector<SDependency> m_dependencies;
    std::vector<std::string> m_parents;
    std::vector<SRegistryEntry> m_registryEntries;
    std::vector<SShortcut> m_shortcuts;
    std::vector<SPreOrPostflight> m_preflights;
    std::vector<SPreOrPostflight> m_postflights;
    std::vector<SPrecondition> m_preconditions;
};

}  // namespace ZT
