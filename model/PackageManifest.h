/*
 * Holds the description of a package release in memory and converts it to and from JSON. A caller
 * fills a manifest through the setters or with initWithJsonObject, then reads it through the
 * getters or writes it with populateJsonObject, which needs a name to be set first. A manifest can
 * carry further manifests as content variations, held by RefPtr under string keys. Such a
 * variation is a subclass that adds a rank and overrides both JSON methods, so it goes through the
 * same virtual calls as a plain manifest. The fields include no lock, so sharing one instance
 * between threads needs one outside.
 */
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/RefPtr.h"
#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"
#include "model/HostApplication.h"
#include "model/PackageDependency.h"
#include "model/Version.h"
#include "model/VersionCriteria.h"

// Declared ahead because the manifest's map refers to this class, while the class derives from the
// manifest and so can be defined only after it.
class PackageVariationManifest;

// The package store a URL points into.
enum class PackageRegistryStream : int32_t { Test = 0, QA = 1, Production = 2 };

// One release of one package: identity, payload, criteria, requirements, hosts, dependencies,
// keywords, content streams, replaced content and content variations; JSON format "1.3".
class PackageManifest : public Serializable, public Deserializable {
  public:
    static const char* const kManifestFormatVersion;

    // Construction, copying and destruction are defined out of line: they handle the map of
    // variation handles, whose target type is still incomplete at this point.
    PackageManifest();
    PackageManifest(const PackageManifest& other);
    PackageManifest& operator=(const PackageManifest& other);
    ~PackageManifest() override;

    bool setName(const std::string& name);
    // Name and platform go through functions with a bool result; the text setters from here on
    // store what they get, an empty string included.
    void setReleaseType(const std::string& v) { _releaseType = v; }
    void setDescription(const std::string& v) { _description = v; }
    void setAuthor(const std::string& v) { _author = v; }
    void setUUID(const std::string& v) { _uuid = v; }
    void setOrg(const std::string& v) { _org = v; }
    void setType(const std::string& v) { _type = v; }
    void setFamily(const std::string& v) { _family = v; }
    void setPayloadFilename(const std::string& v) { _payloadFilename = v; }
    void setPayloadMD5Hash(const std::string& v) { _payloadMD5 = v; }
    void setVersion(const ZT::Version& v) { _version = v; }
    void setPayloadFilesize(int64_t v) { _payloadSize = v; }
    // Takes the number as it is, so zero and negative values are kept here, unlike in the text
    // overload below.
    void setBuildDate(int64_t seconds) { _buildDate = seconds; }
    // "%Y-%m-%dT%H:%M:%SZ" read as UTC; kept only when the instant is after the epoch.
    void setBuildDate(const std::string& text);
    bool setPlatform(const std::string& platform);
    // Throws std::runtime_error "Manifest format not supported" for a major format above 1.
    void setManifestFormatVersion(const std::string& version);
    void setPriorInstallationCriteria(const ZT::VersionCriteria& c) { _priorCriteria = c; }
    void setPaidUpgradeVersionCriteria(const ZT::VersionCriteria& c) { _paidUpgradeCriteria = c; }
    void setTesselRequirements(const ZT::VersionCriteria& c) { _tesselReqs = c; }
    // Both parameters are strings, the notes first and the locale second, so swapped arguments
    // still compile.
    void setReleaseNotes(const std::string& notes, const std::string& locale);
    // The keywords are a set: adding "synth" twice keeps one entry, while "Synth" is a second one.
    void addKeyword(const std::string& keyword) { _keywords.insert(keyword); }
    void addKeywords(const std::vector<std::string>& keywords);
    void addDependency(const PackageDependency& dependency);
    void assignContentStreams(const std::vector<std::string>& streams);
    void assignContentStreams(const std::string& commaSeparated);
    // Changes the flag alone; the list of streams keeps what it held.
    void setShouldLimitAvailabilityToContentStreams(bool v) { _lockToContentStreams = v; }
    // Replaces the earlier list instead of adding to it. Order and repeated identifiers are kept,
    // since the list is a vector.
    void setReplacedContentIdentifierList(
        const std::vector<std::pair<std::string, ZT::Version>>& list) {
        _replacesContent = list;
    }
    // One criteria object is held per platform and the last call wins. To ask for two conditions,
    // put both into one object first. The key is taken as given, without a call to
    // isValidPlatform.
    void setPlatformRequirement(const std::string& platform, const ZT::VersionCriteria& c) {
        _platformRequirements[platform] = c;
    }
    void setHardwareRequirement(const std::string& key, const std::string& value) {
        _hardwareRequirements[key] = value;
    }
    void addSupportedHost(const std::string& key, const HostApplication& host);
    void addContentVariation(const std::string& key, const PackageManifest& manifest, double rank);
    void promoteSelfAsContentVariation(const std::string& key, double rank);

    // The getters that return references give out the live members: a later setter call shows
    // through them, and they must not outlive the manifest.
    const std::string& getName() const { return _name; }
    const std::string& getPlatform() const { return _platform; }
    const std::string& getReleaseType() const { return _releaseType; }
    const std::string& getManifestFormatVersion() const { return _formatVersion; }
    const std::string& getDescription() const { return _description; }
    const std::string& getAuthor() const { return _author; }
    const ZT::Version& getVersion() const { return _version; }
    const std::string& getOrg() const { return _org; }
    const std::string& getType() const { return _type; }
    const std::string& getFamily() const { return _family; }
    const std::string& getUUID() const { return _uuid; }
    const std::string& getPayloadFilename() const { return _payloadFilename; }
    const std::string& getPayloadMD5Hash() const { return _payloadMD5; }
    int64_t getPayloadFilesize() const { return _payloadSize; }
    int64_t getBuildDate() const { return _buildDate; }
    void getBuildDate(std::string& out) const;
    bool shouldLimitAvailabilityToContentStreams() const { return _lockToContentStreams; }
    bool getReleaseNotesForLocale(std::string& out, const std::string& locale) const;
    bool getReleaseNotesForAllLocalesAsJson(std::string& out) const;
    size_t getKeywords(std::vector<std::string>& out) const;
    size_t getDependencies(std::vector<PackageDependency>& out) const;
    bool hasDependency(const std::string& name, ZT::VersionCriteria* criteria = nullptr) const;
    bool getPriorInstallationCriteria(ZT::VersionCriteria& out) const;
    bool getTesselRequirements(ZT::VersionCriteria& out) const;
    bool getPaidUpgradeVersionCriteria(ZT::VersionCriteria& out) const;
    size_t getReplacedContentIdentifierList(
        std::vector<std::pair<std::string, ZT::Version>>& out) const;
    const std::vector<std::string>& getContentStreams() const { return _contentStreams; }
    const std::map<std::string, HostApplication>& getSupportedHosts() const {
        return _supportedHosts;
    }
    const std::map<std::string, std::string>& getHardwareRequirements() const {
        return _hardwareRequirements;
    }
    const std::map<std::string, ZT::VersionCriteria>& getPlatformRequirements() const {
        return _platformRequirements;
    }
    const std::map<std::string, RefPtr<PackageVariationManifest>>& getContentVariations() const {
        return _contentVariations;
    }
    std::string getTargetProductIdentifier() const;
    std::string getDeployedUrl(PackageRegistryStream stream) const;
    // The platform requirement for the key, or "*" when there is none.
    ZT::VersionCriteria getPlatformRequirement(const std::string& platform) const;

    static const char* const* getValidPlatformKeys();
    static bool isValidPlatform(const std::string& platform);

    // Throws std::runtime_error "Package name must be set before serializing" without a name.
    bool populateJsonObject(json::Object& object) const override;
    virtual bool populateOverview(json::Object& object) const;
    // Reads into fresh collections; false without a valid name or a version.
    bool initWithJsonObject(const json::Object& object) override;

  private:
    std::string _name;
    std::string _uuid;
    std::string _description;
    std::string _author;
    std::string _platform;
    std::string _org;
    std::string _type;
    std::string _family;
    std::string _releaseType;
    ZT::Version _version;
    // Starts at 0, a value the text setter cannot store, because it keeps only instants after the
    // epoch.
    int64_t _buildDate = 0;
    std::string _payloadFilename;
    std::string _payloadMD5;
    int64_t _payloadSize = 0;
    ZT::VersionCriteria _priorCriteria;
    ZT::VersionCriteria _paidUpgradeCriteria;
    ZT::VersionCriteria _tesselReqs;
    // Ordered by the comparison of PackageDependency, so two dependencies that compare as
    // equivalent cannot both be held.
    std::set<PackageDependency> _dependencies;
    std::set<std::string> _keywords;
    std::map<std::string, std::string> _releaseNotes;
    std::map<std::string, HostApplication> _supportedHosts;
    std::vector<std::string> _contentStreams;
    bool _lockToContentStreams = false;
    std::string _formatVersion;
    std::vector<std::pair<std::string, ZT::Version>> _replacesContent;
    std::map<std::string, ZT::VersionCriteria> _platformRequirements;
    std::map<std::string, std::string> _hardwareRequirements;
    std::map<std::string, RefPtr<PackageVariationManifest>> _contentVariations;

    // Needed besides the inheritance: these fields are private, and deriving from the class alone
    // would not let the variation reach them.
    friend class PackageVariationManifest;
};

// An alternative content package of a release: a manifest of its own with a rank.
class PackageVariationManifest : public PackageManifest {
  public:
    PackageVariationManifest() = default;
    // Copies the manifest into the base part and leaves the rank at 0 until setContentRank is
    // called. A variation passed as a plain PackageManifest reference loses its rank this way;
    // copying it as a PackageVariationManifest keeps it.
    explicit PackageVariationManifest(const PackageManifest& manifest)
        : PackageManifest(manifest) {}

    double getContentRank() const { return _contentRank; }
    void setContentRank(double rank) { _contentRank = rank; }

    // Both JSON methods are overridden because the base versions know nothing of the rank, a field
    // of this class.
    bool populateJsonObject(json::Object& object) const override;
    bool initWithJsonObject(const json::Object& object) override;

  private:
    double _contentRank = 0;
};
