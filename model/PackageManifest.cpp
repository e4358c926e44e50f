/*
 * Holds the description of one package release, reads it from JSON, writes it back and derives
 * values from it, such as the download address and the paid upgrade range. Reading empties the
 * collections, insists on a valid name and a version, and then takes the optional members it
 * finds. Writing needs a name and throws without one. Content variations are manifests themselves,
 * so reading and writing recurse through the same methods, with a per-thread counter limiting how
 * deep reading may go.
 */
#include "model/PackageManifest.h"

#include <cstring>
#include <ctime>
#include <sstream>
#include <stdexcept>

#include "foundation/StringUtils.h"
#include "foundation/Uuid.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Writer.h"
#include "model/PackageURI.h"
#include "model/Utils.h"

const char* const PackageManifest::kManifestFormatVersion = "1.3";

namespace {

const char* const kDefaultAuthor = "Veltro";
// The platform this build runs on.
const char* const kDefaultPlatform = "linux";
const char* const kDefaultReleaseType = "full";
const char* const kDefaultVersion = "1.0";
// Shared by setBuildDate and getBuildDate, so a written date can be read back. The "Z" is literal
// text; both sides must therefore work in UTC.
const char* const kBuildDateFormat = "%Y-%m-%dT%H:%M:%SZ";
const char* const kInstallerSuffix = "-installer";
const char* const kProductionStoreBase = "https://packages.veltro.com/qv-package-production/";
const char* const kStagingStoreBase = "https://packages-staging.veltro.com/qv-package-qa/";
// Variations hold manifests that may hold variations again; deeper nesting is refused so that
// hostile input cannot exhaust the stack.
const int kMaxVariationDepth = 8;

// The null at the end stops the loops that walk this list. The keys must be lower case, because
// isValidPlatform lowers its argument before comparing.
const char* const kPlatformKeys[] = {"macos", "windows", "linux", "android", "ios",
                                     "tvos",  "watchos", "any",   nullptr};

// Kept per thread, so that manifests read at the same time on different threads do not use up each
// other's depth.
thread_local int t_readDepth = 0;

// Counts one running PackageManifest::initWithJsonObject for as long as it lives. The outermost
// manifest counts as 1, so seven levels of variations can be read below it and an eighth throws.
struct DepthGuard {
    DepthGuard() {
        if (++t_readDepth > kMaxVariationDepth) {
            // Undone by hand because the destructor does not run for an object whose constructor
            // throws; the count would otherwise stay raised for later reads on this thread.
            --t_readDepth;
            throw std::runtime_error("Content variations nested too deeply");
        }
    }
    ~DepthGuard() { --t_readDepth; }
};

bool readString(const json::Object& object, const char* key, std::string& out) {
    return GetJsonType<json::String, std::string>(key, out, object);
}

// The element's text, or the empty text when it is no string.
std::string textOf(const json::UnknownElement& element) {
    std::string out;
    GetJsonType<json::String, std::string>(out, element);
    return out;
}

// The pointer refers into the object itself, so it must not be used after the object is gone or
// changed. Null means that the key is missing.
const json::UnknownElement* member(const json::Object& object, const char* key) {
    const auto it = object.Find(key);
    return it == object.End() ? nullptr : &it->element;
}

bool isObject(const json::UnknownElement& e) {
    return ZT::json_lookup::elementAs<json::Object>(e) != nullptr;
}

bool isArray(const json::UnknownElement& e) {
    return ZT::json_lookup::elementAs<json::Array>(e) != nullptr;
}

// The member as an element of that kind, or null when it is missing or of another kind.
template <typename ElementT>
const ElementT* memberAs(const json::Object& object, const char* key) {
    const json::UnknownElement* e = member(object, key);
    return e ? ZT::json_lookup::elementAs<ElementT>(*e) : nullptr;
}

void setString(json::Object& object, const std::string& name, const std::string& value) {
    object[name] = json::String(value);
}

// Leaves the key out when the value is empty, so a reader finds no member rather than an empty
// text.
void setStringIfAny(json::Object& object, const std::string& name, const std::string& value) {
    if (!value.empty()) {
        setString(object, name, value);
    }
}

json::Object stringMap(const std::map<std::string, std::string>& values) {
    json::Object o;
    for (const auto& entry : values) {
        o[entry.first] = json::String(entry.second);
    }
    return o;
}

// "contentVariations": each member that reads as a variation, by its name.
void readContentVariations(const json::Object& object,
                           std::map<std::string, RefPtr<PackageVariationManifest>>& variations) {
    const json::UnknownElement* e = member(object, "contentVariations");
    if (e == nullptr) {
        return;
    }
    const json::Object& members = *e;
    for (const auto& m : members) {
        RefPtr<PackageVariationManifest> variation(new PackageVariationManifest);
        const json::Object empty;
        // A member that is not an object is read as the empty one, which has no name and so makes
        // initWithJsonObject return false. The empty object is a named local because the reference
        // has to stay valid through that call.
        const json::Object& source =
            isObject(m.element) ? static_cast<const json::Object&>(m.element) : empty;
        // A false result drops only this variation. The exception for too deep nesting is not
        // caught here and ends the reading of the outer manifest too.
        if (variation->initWithJsonObject(source)) {
            variations[m.name] = variation;
        }
    }
}

// "supportedHosts": each host by its key, up to the first member that is not an object.
void readSupportedHosts(const json::Object& object, std::map<std::string, HostApplication>& hosts) {
    const json::Object* members = memberAs<json::Object>(object, "supportedHosts");
    if (members == nullptr) {
        return;
    }
    for (const auto& m : *members) {
        if (!isObject(m.element)) {
            break;
        }
        HostApplication host;
        host.initWithJsonObject(m.element);
        // Set after the host has been read, so the key in the map decides, whatever the reading
        // left in this field.
        host.hostKey = m.name;
        hosts[m.name] = host;
    }
}

// "replacesContent": the [identifier, version] pairs; other items are passed over.
void readReplacesContent(const json::Object& object,
                         std::vector<std::pair<std::string, ZT::Version>>& replaced) {
    const json::UnknownElement* e = member(object, "replacesContent");
    if (e == nullptr) {
        return;
    }
    const json::Array& list = *e;
    for (const auto& element : list) {
        if (!isArray(element)) {
            continue;
        }
        const json::Array& pair = element;
        if (pair.Size() != 2) {
            continue;
        }
        // A pair is kept even if one of its items is no string: ["a.b", 5] gives "a.b" with a
        // version made from the empty text.
        replaced.emplace_back(textOf(pair[0]), ZT::Version(textOf(pair[1])));
    }
}

}  // namespace

// A new manifest gets its own UUID and the current time as build date, but no name.
// populateJsonObject throws until setName has accepted one.
PackageManifest::PackageManifest()
    : _uuid(ZT::GenerateUUIDString()),
      _author(kDefaultAuthor),
      _platform(kDefaultPlatform),
      _releaseType(kDefaultReleaseType),
      _version(kDefaultVersion),
      _buildDate(static_cast<int64_t>(::time(nullptr))),
      _tesselReqs("*"),
      _formatVersion(kManifestFormatVersion) {}

// A copy carries the UUID of its source; it does not get a new one.
PackageManifest::PackageManifest(const PackageManifest& other) = default;
PackageManifest& PackageManifest::operator=(const PackageManifest& other) = default;
PackageManifest::~PackageManifest() = default;

bool PackageManifest::setName(const std::string& name) {
    // Lowered before the check, so upper case letters alone do not make a name invalid. A rejected
    // name leaves the earlier one in place.
    const std::string lower = ZT::LowerAscii(name);
    if (!PackageURI::IsValidPkgName(lower)) {
        return false;
    }
    _name = lower;
    return true;
}

void PackageManifest::setBuildDate(const std::string& text) {
    // Zeroed so that a text without a leading year gives a defined result: the empty fields lie
    // before the epoch, timegm returns a negative number, and the earlier date is kept.
    struct tm tmv {};
    ::strptime(text.c_str(), kBuildDateFormat, &tmv);
    // timegm reads the fields as UTC and ignores the local time zone, matching gmtime_r in
    // getBuildDate.
    const int64_t seconds = static_cast<int64_t>(::timegm(&tmv));
    if (seconds > 0) {
        _buildDate = seconds;
    }
}

void PackageManifest::getBuildDate(std::string& out) const {
    const time_t t = static_cast<time_t>(_buildDate);
    struct tm tmv {};
    // Starts as the empty text, which is what the caller gets when the time cannot be broken down
    // into calendar fields.
    char buf[64] = "";
    if (::gmtime_r(&t, &tmv)) {
        std::strftime(buf, sizeof buf, kBuildDateFormat, &tmv);
    }
    out = buf;
}

bool PackageManifest::setPlatform(const std::string& platform) {
    const std::string lower = ZT::LowerAscii(platform);
    if (isValidPlatform(lower)) {
        _platform = lower;
        return true;
    }
    // Unlike setName, a rejected value also discards the earlier one. The platform is then empty,
    // and populateJsonObject leaves its key out.
    _platform.clear();
    return false;
}

// Only checks the version and stores nothing: a major of 1 passes whatever the minor is, a major
// of 2 throws.
void PackageManifest::setManifestFormatVersion(const std::string& version) {
    if (ZT::Version(version).major() > 1) {
        throw std::runtime_error("Manifest format not supported");
    }
}

void PackageManifest::setReleaseNotes(const std::string& notes, const std::string& locale) {
    if (locale.empty()) {
        return;
    }
    // Empty notes remove the entry for the locale, so setting an empty text is the way to delete
    // one.
    if (notes.empty()) {
        _releaseNotes.erase(locale);
    } else {
        _releaseNotes[locale] = notes;
    }
}

void PackageManifest::addKeywords(const std::vector<std::string>& keywords) {
    _keywords.insert(keywords.begin(), keywords.end());
}

void PackageManifest::addDependency(const PackageDependency& dependency) {
    // Dependencies compare by name alone, so an insert would leave an existing entry and its old
    // criteria in place. Erasing first makes the latest criteria win.
    _dependencies.erase(dependency);
    _dependencies.insert(dependency);
}

void PackageManifest::assignContentStreams(const std::vector<std::string>& streams) {
    // Adds to the streams already held; two calls accumulate, and duplicates are kept.
    _contentStreams.insert(_contentStreams.end(), streams.begin(), streams.end());
    // Runs over the whole list, so it also trims entries that initWithJsonObject stored as they
    // were read.
    for (auto& s : _contentStreams) {
        s = ZTL::Utils::TrimWS(s);
    }
}

void PackageManifest::assignContentStreams(const std::string& commaSeparated) {
    std::vector<std::string> pieces;
    std::istringstream in(commaSeparated);
    std::string piece;
    // Empty pieces between commas are kept, but a trailing comma adds none: "a, b,,c" gives "a",
    // "b", "" and "c" once trimmed, and "a," gives just "a".
    while (std::getline(in, piece, ',')) {
        pieces.push_back(piece);
    }
    assignContentStreams(pieces);
}

void PackageManifest::addSupportedHost(const std::string& key, const HostApplication& host) {
    // Works on a copy, so the caller's host keeps its own key while the stored one always agrees
    // with its place in the map.
    HostApplication entry(host);
    entry.hostKey = key;
    _supportedHosts[key] = entry;
}

void PackageManifest::addContentVariation(const std::string& key, const PackageManifest& manifest,
                                          double rank) {
    // The variation is built from a copy, so later changes to the fields of the given manifest do
    // not reach it. A variation already held under the same key is replaced.
    RefPtr<PackageVariationManifest> variation(new PackageVariationManifest(manifest));
    variation->setContentRank(rank);
    _contentVariations[key] = variation;
}

void PackageManifest::promoteSelfAsContentVariation(const std::string& key, double rank) {
    PackageManifest self(*this);
    // Without this, each promotion under a new key would wrap the earlier variations one level
    // deeper, and after eight of them the written manifest would exceed kMaxVariationDepth when
    // read. The variations of this object itself are untouched.
    self._contentVariations.clear();
    addContentVariation(key, self, rank);
}

bool PackageManifest::getReleaseNotesForLocale(std::string& out, const std::string& locale) const {
    if (locale.empty()) {
        return false;
    }
    const auto it = _releaseNotes.find(locale);
    if (it == _releaseNotes.end()) {
        return false;
    }
    out = it->second;
    return true;
}

bool PackageManifest::getReleaseNotesForAllLocalesAsJson(std::string& out) const {
    out.clear();
    // A failure while writing is reported through the result: the output stays empty and the
    // method returns false. Having no notes is no failure, since an empty JSON object is still
    // text.
    try {
        std::ostringstream text;
        json::Writer::Write(stringMap(_releaseNotes), text);
        out = text.str();
    } catch (const std::exception&) {
    }
    return !out.empty();
}

size_t PackageManifest::getKeywords(std::vector<std::string>& out) const {
    out.assign(_keywords.begin(), _keywords.end());
    return out.size();
}

size_t PackageManifest::getDependencies(std::vector<PackageDependency>& out) const {
    out.assign(_dependencies.begin(), _dependencies.end());
    return out.size();
}

bool PackageManifest::hasDependency(const std::string& name, ZT::VersionCriteria* criteria) const {
    // The search compares names only, so the default criteria in the probe play no part. Pass null
    // for the criteria to ask just whether the dependency exists.
    const auto it = _dependencies.find(PackageDependency(name, ZT::VersionCriteria()));
    if (it == _dependencies.end()) {
        return false;
    }
    if (criteria) {
        *criteria = it->criteria;
    }
    return true;
}

bool PackageManifest::getPriorInstallationCriteria(ZT::VersionCriteria& out) const {
    // When there is no valid query the output is left as it was, so the caller must look at the
    // result before using it.
    if (!_priorCriteria.hasValidQuery()) {
        return false;
    }
    out = _priorCriteria;
    return true;
}

bool PackageManifest::getTesselRequirements(ZT::VersionCriteria& out) const {
    if (!_tesselReqs.hasValidQuery()) {
        return false;
    }
    out = _tesselReqs;
    return true;
}

// Without explicit criteria, the bound is the start of the half of the major version that this
// release is in: 6.3 gives "<6.0" and 6.7 gives "<6.5". The result is therefore always true.
bool PackageManifest::getPaidUpgradeVersionCriteria(ZT::VersionCriteria& out) const {
    if (_paidUpgradeCriteria.hasValidQuery()) {
        out = _paidUpgradeCriteria;
    } else {
        out = ZT::VersionCriteria("<" + std::to_string(_version.major()) +
                                  (_version.minor() < 5 ? ".0" : ".5"));
    }
    return true;
}

size_t PackageManifest::getReplacedContentIdentifierList(
    std::vector<std::pair<std::string, ZT::Version>>& out) const {
    out = _replacesContent;
    return out.size();
}

std::string PackageManifest::getTargetProductIdentifier() const {
    // Cuts at the first occurrence and drops what follows as well: "a.b.tool-installer" and
    // "a.b.tool-installer-x" both give "a.b.tool". A name without the suffix is returned whole.
    const size_t pos = _name.find(kInstallerSuffix);
    return pos == std::string::npos ? _name : _name.substr(0, pos);
}

// Builds the address from pieces of the name. For "a.b.tool-installer" on linux the path after the
// store base is "installer/linux/b/tool/releases/", then the version and the payload file name.
// The first dotted part, here "a", is not used, nor is a fourth.
std::string PackageManifest::getDeployedUrl(PackageRegistryStream stream) const {
    std::string url =
        stream == PackageRegistryStream::Production ? kProductionStoreBase : kStagingStoreBase;
    const size_t dash = _name.find('-');
    const std::string head = dash == std::string::npos ? _name : _name.substr(0, dash);
    // Splits at the first dash only, so "a.b.tool-beta-installer" gives the suffix
    // "beta-installer".
    const std::string suffix = dash == std::string::npos ? "" : _name.substr(dash + 1);
    const auto parts = ZTL::Utils::StringSplit(head, '.');
    const std::string second = parts.size() > 1 ? parts[1] : "";
    const std::string third = parts.size() > 2 ? parts[2] : "";
    if (!suffix.empty()) {
        url += suffix + "/";
    }
    url += _platform + "/" + second + "/" + third + "/releases/" +
           _version.GetLegacyVersionString() + "/" + _payloadFilename;
    return url;
}

// A platform without an entry gets "*". The key is looked up exactly as given, without the
// lowering that isValidPlatform does.
ZT::VersionCriteria PackageManifest::getPlatformRequirement(const std::string& platform) const {
    const auto it = _platformRequirements.find(platform);
    return it == _platformRequirements.end() ? ZT::VersionCriteria("*") : it->second;
}

const char* const* PackageManifest::getValidPlatformKeys() {
    return kPlatformKeys;
}

bool PackageManifest::isValidPlatform(const std::string& platform) {
    const std::string lower = ZT::LowerAscii(platform);
    for (const char* const* key = kPlatformKeys; *key; ++key) {
        if (lower == *key) {
            return true;
        }
    }
    return false;
}

bool PackageManifest::populateJsonObject(json::Object& object) const {
    // Thrown before anything is written to the object. A variation without a name throws here too,
    // which ends the writing of the manifest that holds it.
    if (_name.empty()) {
        throw std::runtime_error("Package name must be set before serializing");
    }
    setString(object, "name", _name);
    setStringIfAny(object, "uuid", _uuid);
    setStringIfAny(object, "manifestSpec", _formatVersion);
    setStringIfAny(object, "releaseType", _releaseType);
    // Written even when empty, because initWithJsonObject refuses a manifest that has no version
    // member.
    setString(object, "version", _version.GetLegacyVersionString());
    setStringIfAny(object, "description", _description);
    setStringIfAny(object, "author", _author);
    setStringIfAny(object, "platform", _platform);

    json::Object variations;
    for (const auto& entry : _contentVariations) {
        if (!entry.second) {
            continue;
        }
        json::Object v;
        // Calls the override in PackageVariationManifest, which adds the rank to the common
        // members.
        if (entry.second->populateJsonObject(v)) {
            variations[entry.first] = v;
        }
    }
    object["contentVariations"] = variations;

    json::Object payload;
    setString(payload, "filename", _payloadFilename);
    setString(payload, "md5hash", _payloadMD5);
    // The size goes out as text, and initWithJsonObject accepts it only as text; change both
    // together.
    setString(payload, "filesize", std::to_string(_payloadSize));
    object["payload"] = payload;

    std::string buildDate;
    getBuildDate(buildDate);
    setString(object, "buildDate", buildDate);

    // Reused for three getters, two of which leave it unchanged when they return false. Each write
    // must stay inside its own condition, or the criteria of one key would end up under the next.
    ZT::VersionCriteria criteria;
    if (getPriorInstallationCriteria(criteria)) {
        setStringIfAny(object, "updateVersionCriteria", criteria.getQuery());
    }
    // This getter also succeeds with the derived bound, so a manifest read back holds that bound
    // as explicit criteria and no longer derives it from its version.
    if (getPaidUpgradeVersionCriteria(criteria)) {
        setStringIfAny(object, "paidUpgradeVersionCriteria", criteria.getQuery());
    }
    if (getTesselRequirements(criteria)) {
        setString(object, "tesselReqs", criteria.getQuery());
    }
    if (!_releaseNotes.empty()) {
        object["releaseNotes"] = stringMap(_releaseNotes);
    }
    // Written even when empty, unlike the release notes above. Reading makes no difference between
    // the two, since a missing section and an empty one both leave the collection empty.
    object["hardwareRequirements"] = stringMap(_hardwareRequirements);
    json::Object platforms;
    for (const auto& entry : _platformRequirements) {
        platforms[entry.first] = json::String(entry.second.getQuery());
    }
    object["platformRequirements"] = platforms;
    if (!_supportedHosts.empty()) {
        json::Object hosts;
        for (const auto& entry : _supportedHosts) {
            json::Object h;
            entry.second.populateJsonObject(h);
            hosts[entry.first] = h;
        }
        object["supportedHosts"] = hosts;
    }
    if (!_dependencies.empty()) {
        json::Object deps;
        for (const auto& d : _dependencies) {
            // Names are unique among the dependencies, so no member overwrites another.
            deps[d.name] = json::String(d.criteria.getQuery());
        }
        object["dependencies"] = deps;
    }
    if (!_keywords.empty()) {
        json::Array a;
        for (const auto& k : _keywords) {
            a.Insert(json::String(k));
        }
        object["keywords"] = a;
    }
    if (!_contentStreams.empty()) {
        json::Array a;
        for (const auto& s : _contentStreams) {
            a.Insert(json::String(s));
        }
        object["contentStreams"] = a;
    }
    object["lockToContentStreams"] = json::Boolean(_lockToContentStreams);
    if (!_replacesContent.empty()) {
        json::Array a;
        for (const auto& pair : _replacesContent) {
            // Must have exactly two items, identifier then version, because readReplacesContent
            // passes over arrays of another size.
            json::Array p;
            p.Insert(json::String(pair.first));
            p.Insert(json::String(pair.second.GetLegacyVersionString()));
            a.Insert(p);
        }
        object["replacesContent"] = a;
    }
    return true;
}

// Writes a short form without payload, variations or requirements. A missing name gives false
// here, where populateJsonObject throws.
bool PackageManifest::populateOverview(json::Object& object) const {
    if (_name.empty()) {
        return false;
    }
    setString(object, "name", _name);
    setStringIfAny(object, "uuid", _uuid);
    setStringIfAny(object, "releaseType", _releaseType);
    setStringIfAny(object, "description", _description);
    setStringIfAny(object, "version", _version.GetLegacyVersionString());
    std::string buildDate;
    getBuildDate(buildDate);
    setStringIfAny(object, "buildDate", buildDate);
    if (!_releaseNotes.empty()) {
        object["releaseNotes"] = stringMap(_releaseNotes);
    }
    return true;
}

bool PackageManifest::initWithJsonObject(const json::Object& object) {
    // Has to live until the method returns, because the nested variations are read inside this
    // call. Its destructor lowers the count on the early returns and on exceptions as well.
    DepthGuard depth;
    // Reading always starts from empty collections, so nothing of an earlier reading survives.
    _dependencies.clear();
    _keywords.clear();
    _releaseNotes.clear();
    _supportedHosts.clear();
    _contentStreams.clear();
    _replacesContent.clear();
    _platformRequirements.clear();
    _hardwareRequirements.clear();
    _contentVariations.clear();

    std::string text;
    if (readString(object, "manifestSpect", text)) {
        setManifestFormatVersion(text);
    }
    // A false result does not restore the earlier state: the collections are already empty, and if
    // only the version is missing the new name is already set.
    if (!readString(object, "name", text) || !setName(text)) {
        return false;
    }
    if (!readString(object, "version", text)) {
        return false;
    }
    _version = ZT::Version(text);
    readString(object, "uuid", _uuid);
    readString(object, "releaseType", _releaseType);
    readString(object, "description", _description);
    readString(object, "author", _author);
    // Build date, platform and the criteria keep their earlier values when their members are
    // absent. An unknown platform empties the field but does not stop the reading.
    if (readString(object, "platform", text)) {
        setPlatform(text);
    }

    readContentVariations(object, _contentVariations);
    if (const json::UnknownElement* e = member(object, "payload")) {
        const json::Object& payload = *e;
        readString(payload, "filename", _payloadFilename);
        readString(payload, "md5hash", _payloadMD5);
        if (readString(payload, "filesize", text)) {
            long long size = 0;
            // A text that is no number gives size 0 instead of failing the whole manifest.
            _payloadSize = ZTL::Utils::TryStringToNumber(text, size, nullptr, 10) ? size : 0;
        }
    }
    if (readString(object, "buildDate", text)) {
        setBuildDate(text);
    }
    if (readString(object, "updateVersionCriteria", text)) {
        _priorCriteria = ZT::VersionCriteria(text);
    }
    if (readString(object, "paidUpgradeVersionCriteria", text)) {
        _paidUpgradeCriteria = ZT::VersionCriteria(text);
    }
    if (readString(object, "tesselReqs", text)) {
        _tesselReqs = ZT::VersionCriteria(text);
    }
    // A section of the wrong kind is treated like a missing one. Here and in the sections below, a
    // value that is no string becomes the empty text while its key is kept.
    if (const json::Object* requirements = memberAs<json::Object>(object, "platformRequirements")) {
        for (const auto& m : *requirements) {
            _platformRequirements[m.name] = ZT::VersionCriteria(textOf(m.element));
        }
    }
    if (const json::Object* requirements = memberAs<json::Object>(object, "hardwareRequirements")) {
        for (const auto& m : *requirements) {
            _hardwareRequirements[m.name] = textOf(m.element);
        }
    }
    readSupportedHosts(object, _supportedHosts);
    if (const json::Object* notes = memberAs<json::Object>(object, "releaseNotes")) {
        for (const auto& m : *notes) {
            _releaseNotes[m.name] = textOf(m.element);
        }
    }
    if (const json::Object* dependencies = memberAs<json::Object>(object, "dependencies")) {
        for (const auto& m : *dependencies) {
            // Goes through addDependency, so the last one wins should a name come up twice.
            addDependency(PackageDependency(m.name, ZT::VersionCriteria(textOf(m.element))));
        }
    }
    if (const json::Array* keywords = memberAs<json::Array>(object, "keywords")) {
        for (const auto& k : *keywords) {
            _keywords.insert(textOf(k));
        }
    }
    if (const json::Array* streams = memberAs<json::Array>(object, "contentStreams")) {
        for (const auto& s : *streams) {
            _contentStreams.push_back(textOf(s));
        }
    }
    // Reset first, so that a reused object does not keep true from an earlier reading when the
    // member is absent.
    _lockToContentStreams = false;
    GetJsonType<json::Boolean, bool>("lockToContentStreams", _lockToContentStreams, object);
    readReplacesContent(object, _replacesContent);
    return true;
}

bool PackageVariationManifest::populateJsonObject(json::Object& object) const {
    // Throws when the name is empty, so the rank is added only to a complete manifest.
    PackageManifest::populateJsonObject(object);
    object["contentRank"] = json::Number(_contentRank);
    return true;
}

bool PackageVariationManifest::initWithJsonObject(const json::Object& object) {
    // The base reads the common members, including any nested variations, and releases its depth
    // count on return. The rank is left alone when it fails.
    if (!PackageManifest::initWithJsonObject(object)) {
        return false;
    }
    GetJsonType<json::Number, double>("contentRank", _contentRank, object);
    return true;
}
