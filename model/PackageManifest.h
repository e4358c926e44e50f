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

class PackageVariationManifest;

// The package store a URL points into.
enum class PackageRegistryStream : int32_t { Test = 0, QA = 1, Production = 2 };

// One release of one package: identity, payload, criteria, requirements, hosts, dependencies,
// keywords, content streams, replaced content and content variations; JSON format "1.3".
class PackageManifest : public Serializable, public Deserializable {
  public:
    static const char* const kManifestFormatVersion;

    PackageManifest();
    PackageManifest(const PackageManifest& other);
    PackageManifest& operator=(const PackageManifest& other);
    ~PackageManifest() override;

    bool setName(const std::string& name);
    void setReleaseType(const std::string& v) { releaseType_ = v; }
    void setDescription(const std::string& v) { description_ = v; }
    void setAuthor(const std::string& v) { author_ = v; }
    void setUUID(const std::string& v) { uuid_ = v; }
    void setOrg(const std::string& v) { org_ = v; }
    void setType(const std::string& v) { type_ = v; }
    void setFamily(const std::string& v) { family_ = v; }
    void setPayloadFilename(const std::string& v) { payloadFilename_ = v; }
    void setPayloadMD5Hash(const std::string& v) { payloadMD5_ = v; }
    void setVersion(const ZT::Version& v) { version_ = v; }
    void setPayloadFilesize(int64_t v) { payloadSize_ = v; }
    void setBuildDate(int64_t seconds) { buildDate_ = seconds; }
    // "%Y-%m-%dT%H:%M:%SZ" read as UTC; kept only when the instant is after the epoch.
    void setBuildDate(const std::string& text);
    bool setPlatform(const std::string& platform);
    // Throws std::runtime_error "Manifest format not supported" for a major format above 1.
    void setManifestFormatVersion(const std::string& version);
    void setPriorInstallationCriteria(const ZT::VersionCriteria& c) { priorCriteria_ = c; }
    void setPaidUpgradeVersionCriteria(const ZT::VersionCriteria& c) { paidUpgradeCriteria_ = c; }
    void setTesselRequirements(const ZT::VersionCriteria& c) { tesselReqs_ = c; }
    void setReleaseNotes(const std::string& notes, const std::string& locale);
    void addKeyword(const std::string& keyword) { keywords_.insert(keyword); }
    void addKeywords(const std::vector<std::string>& keywords);
    void addDependency(const PackageDependency& dependency);
    void assignContentStreams(const std::vector<std::string>& streams);
    void assignContentStreams(const std::string& commaSeparated);
    void setShouldLimitAvailabilityToContentStreams(bool v) { lockToContentStreams_ = v; }
    void setReplacedContentIdentifierList(
        const std::vector<std::pair<std::string, ZT::Version>>& list) {
        replacesContent_ = list;
    }
    void setPlatformRequirement(const std::string& platform, const ZT::VersionCriteria& c) {
        platformRequirements_[platform] = c;
    }
    void setHardwareRequirement(const std::string& key, const std::string& value) {
        hardwareRequirements_[key] = value;
    }
    void addSupportedHost(const std::string& key, const HostApplication& host);
    void addContentVariation(const std::string& key, const PackageManifest& manifest, double rank);
    void promoteSelfAsContentVariation(const std::string& key, double rank);

    const std::string& getName() const { return name_; }
    const std::string& getPlatform() const { return platform_; }
    const std::string& getReleaseType() const { return releaseType_; }
    const std::string& getManifestFormatVersion() const { return formatVersion_; }
    const std::string& getDescription() const { return description_; }
    const std::string& getAuthor() const { return author_; }
    const ZT::Version& getVersion() const { return version_; }
    const std::string& getOrg() const { return org_; }
    const std::string& getType() const { return type_; }
    const std::string& getFamily() const { return family_; }
    const std::string& getUUID() const { return uuid_; }
    const std::string& getPayloadFilename() const { return payloadFilename_; }
    const std::string& getPayloadMD5Hash() const { return payloadMD5_; }
    int64_t getPayloadFilesize() const { return payloadSize_; }
    int64_t getBuildDate() const { return buildDate_; }
    void getBuildDate(std::string& out) const;
    bool shouldLimitAvailabilityToContentStreams() const { return lockToContentStreams_; }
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
    const std::vector<std::string>& getContentStreams() const { return contentStreams_; }
    const std::map<std::string, HostApplication>& getSupportedHosts() const {
        return supportedHosts_;
    }
    const std::map<std::string, std::string>& getHardwareRequirements() const {
        return hardwareRequirements_;
    }
    const std::map<std::string, ZT::VersionCriteria>& getPlatformRequirements() const {
        return platformRequirements_;
    }
    const std::map<std::string, RefPtr<PackageVariationManifest>>& getContentVariations() const {
        return contentVariations_;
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
    std::string name_;
    std::string uuid_;
    std::string description_;
    std::string author_;
    std::string platform_;
    std::string org_;
    std::string type_;
    std::string family_;
    std::string releaseType_;
    ZT::Version version_;
    int64_t buildDate_ = 0;
    std::string payloadFilename_;
    std::string payloadMD5_;
    int64_t payloadSize_ = 0;
    ZT::VersionCriteria priorCriteria_;
    ZT::VersionCriteria paidUpgradeCriteria_;
    ZT::VersionCriteria tesselReqs_;
    std::set<PackageDependency> dependencies_;
    std::set<std::string> keywords_;
    std::map<std::string, std::string> releaseNotes_;
    std::map<std::string, HostApplication> supportedHosts_;
    std::vector<std::string> contentStreams_;
    bool lockToContentStreams_ = false;
    std::string formatVersion_;
    std::vector<std::pair<std::string, ZT::Version>> replacesContent_;
    std::map<std::string, ZT::VersionCriteria> platformRequirements_;
    std::map<std::string, std::string> hardwareRequirements_;
    std::map<std::string, RefPtr<PackageVariationManifest>> contentVariations_;

    friend class PackageVariationManifest;
};

// An alternative content package of a release: a manifest of its own with a rank.
class PackageVariationManifest : public PackageManifest {
  public:
    PackageVariationManifest() = default;
    explicit PackageVariationManifest(const PackageManifest& manifest)
        : PackageManifest(manifest) {}

    double getContentRank() const { return contentRank_; }
    void setContentRank(double rank) { contentRank_ = rank; }

    bool populateJsonObject(json::Object& object) const override;
    bool initWithJsonObject(const json::Object& object) override;

  private:
    double contentRank_ = 0;
};
