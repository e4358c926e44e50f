/*
 * Keeps a product record whose values are read and written as text under string keys. keyIndex
 * turns a key into its position in kAllKeys; the install state, three flags and the installed file
 * paths have typed fields, other listed keys use _texts, and unlisted keys go to _otherValues.
 * Reads pass through typedValue or valueWithKeyAt, which render typed fields as text, and the JSON
 * writers build on these. ParseJsonText feeds strings back through SetValue. The order of
 * kAllKeys, the index constants and the size of the record must stay in step.
 */
#include "model/ProductData.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "foundation/json/picojson.h"
#include "model/LibraryVersion.h"
#include "model/Utils.h"

namespace ZTL {

// These strings serve both as arguments of GetValue and SetValue and as member names in the JSON
// text, so changing one changes the data format as well.
const char* const kProductIdentifierKey = "identifier";
const char* const kProductVersionKey = "version";
const char* const kProductTypeKey = "product_type";
const char* const kProductUrlKey = "product_url";
const char* const kProductBuyUrlKey = "buy_url";
const char* const kProductDisplayNameKey = "display_name";
const char* const kProductIsMobileKey = "is_mobile_app";
const char* const kProductIsTarnbyProductKey = "is_tarnby_product";
const char* const kSuiteIdentifierKey = "suite_identifier";
const char* const kSuiteVersionKey = "suite_version";
const char* const kSuiteDisplayNameKey = "suite_display_name";
const char* const kMinimumSuiteVersionKey = "minimum_suite_version";
const char* const kProductCategoryNameKey = "category_name";
const char* const kProductVisibilityKey = "product_visibility";
const char* const kProductBuildstampKey = "buildstamp";
const char* const kProductAcknowledgementPath = "acknowledgement_path";
const char* const kProductInstallStateKey = "install_state";
const char* const kProductInstalledDateTimeKey = "installed_datetime";
const char* const kProductInstalledHostsKey = "installed_hosts";
const char* const kProductSupportedHostsKey = "supported_hosts";
const char* const kProductInstallPolicy_uninstall = "uninstall";
const char* const kProductInstallPolicy_upgrade = "upgrade";
const char* const kLegacyProductIdKey = "legacy_product_id";
const char* const kProductInstalledFilePathsKey = "installed_file_paths";
const char* const kProductUpgradeAvailableKey = "upgrade_available_flag";
const char* const kProductUpdateAvailableKey = "update_available_flag";
const char* const kProductUpgradeUuidKey = "upgrade_mf_uuid";
const char* const kProductUpdateUuidKey = "update_mf_uuid";
const char* const kProductUpdateVersionKey = "update_mf_version";

// The names from here to the list below are not in kAllKeys. A value set under one of them goes to
// _otherValues, where GetValue finds it, but GetJson does not write it.
const char* const kProductPackageUrlKey = "product_package_url";
const char* const kProductLocalPathKey = "product_local_path";
const char* const kContentStreamsKey = "content_streams";
const char* const kProductPlatformKey = "platform";
const char* const kProductUpgradeVersionKey = "upgrade_mf_version";
const char* const kPackageUrlKey = "package_url";
const char* const kPackagePathKey = "package_path";
const char* const kPackageIdentifierKey = "package_identifier";
const char* const kPackageTypeKey = "package_type";
const char* const kPackageSaveLocationKey = "package_save_location";
const char* const kOptionalRequestContextKey = "request_context";
const char* const kTesselDeploymentTypeKey = "deployment_type";
const char* const kTesselDeploymentKeepExistingVersionsKey = "keep_existing_versions";
const char* const kAnalyticsFramesRenderedKey = "frames_rendered";
const char* const kOS_posix = "posix";

// A key's position here is its index into _texts. Inserting or moving an entry shifts the ones
// after it, so the index constants below and kKeyCount must be changed along with it.
const std::vector<std::string> kAllKeys = {
    kProductIdentifierKey,
    kProductVersionKey,
    kProductTypeKey,
    kProductUrlKey,
    kProductBuyUrlKey,
    kProductDisplayNameKey,
    kProductIsMobileKey,
    kProductIsTarnbyProductKey,
    kSuiteIdentifierKey,
    kSuiteVersionKey,
    kSuiteDisplayNameKey,
    kMinimumSuiteVersionKey,
    kProductCategoryNameKey,
    kProductVisibilityKey,
    kProductBuildstampKey,
    kProductAcknowledgementPath,
    kProductInstallStateKey,
    kProductInstalledDateTimeKey,
    kProductInstalledHostsKey,
    kProductSupportedHostsKey,
    kProductInstallPolicy_uninstall,
    kProductInstallPolicy_upgrade,
    kLegacyProductIdKey,
    kProductInstalledFilePathsKey,
    kProductUpgradeAvailableKey,
    kProductUpdateAvailableKey,
    kProductUpgradeUuidKey,
    kProductUpdateUuidKey,
    kProductUpdateVersionKey,
};

namespace {

// Bounds for numbers that arrive as text. SetValue applies the first pair when storing,
// GetProductType the second pair when reading.
const int32_t kMinInstallState = -1;
const int32_t kMaxInstallState = 3;
const int32_t kMinProductType = -1;
const int32_t kMaxProductType = 4;

// A JSON string literal of the text; quotes, backslashes and control characters are escaped,
// slashes are kept as they are.
std::string quoted(const std::string& text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Positions in kAllKeys of the keys that the record reads itself, and of those held in typed
// fields.
constexpr size_t kIdentifierIndex = 0;
constexpr size_t kVersionIndex = 1;
constexpr size_t kDisplayNameIndex = 5;
constexpr size_t kIsMobileIndex = 6;
constexpr size_t kIsTarnbyIndex = 7;
constexpr size_t kInstallStateIndex = 16;
constexpr size_t kUninstallIndex = 20;
constexpr size_t kFilePathsIndex = 23;
// One past the last valid position, so it cannot collide with a real index and can be a case of
// its own in the switches below.
constexpr size_t kNotAKey = ProductData::kKeyCount;

// The position of the key in kAllKeys, or kNotAKey.
size_t keyIndex(const std::string& key) {
    // Built once, on the first lookup. The string_view keys point into the strings of kAllKeys,
    // which is const and lives as long as the program, and they allow a lookup without copying the
    // key.
    static const std::unordered_map<std::string_view, size_t> indexes = [] {
        // These checks tie the constants to the list: after a reordering, a build with assertions
        // stops at the first lookup. With NDEBUG defined they vanish, and values would land in the
        // wrong fields.
        assert(kAllKeys.size() == ProductData::kKeyCount);
        assert(kAllKeys[kIdentifierIndex] == kProductIdentifierKey);
        assert(kAllKeys[kVersionIndex] == kProductVersionKey);
        assert(kAllKeys[kDisplayNameIndex] == kProductDisplayNameKey);
        assert(kAllKeys[kIsMobileIndex] == kProductIsMobileKey);
        assert(kAllKeys[kIsTarnbyIndex] == kProductIsTarnbyProductKey);
        assert(kAllKeys[kInstallStateIndex] == kProductInstallStateKey);
        assert(kAllKeys[kUninstallIndex] == kProductInstallPolicy_uninstall);
        assert(kAllKeys[kFilePathsIndex] == kProductInstalledFilePathsKey);
        std::unordered_map<std::string_view, size_t> table;
        for (size_t index = 0; index < kAllKeys.size(); ++index) {
            table.emplace(kAllKeys[index], index);
        }
        return table;
    }();
    const auto found = indexes.find(key);
    return found != indexes.end() ? found->second : kNotAKey;
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

void ProductData::Assign(const ProductData& other) {
    if (this != &other) {
        *this = other;
    }
}

// Expects a position below kKeyCount; callers deal with kNotAKey first, since the default branch
// indexes _texts directly.
std::string ProductData::typedValue(size_t index) const {
    switch (index) {
        case kInstallStateIndex:
            return std::to_string(_installState);
        case kFilePathsIndex:
            // Text stored through SetValue takes precedence over the list of paths; without it the
            // list is rendered as a JSON array.
            return _hasFilePathsText ? _texts[index] : GetInstalledFilePathsJSONArray();
        case kUninstallIndex:
            return boolText(_uninstall);
        case kIsMobileIndex:
            return boolText(_isMobileApp);
        case kIsTarnbyIndex:
            return boolText(_isTarnbyProduct);
        default:
            return _texts[index];
    }
}

// Gives null when there is no value to show, and otherwise a pointer either into _texts, which
// saves a copy, or to the caller's scratch string. The pointer holds only until scratch is reused
// or the record changes.
const std::string* ProductData::valueWithKeyAt(size_t index, std::string& scratch) const {
    switch (index) {
        case kFilePathsIndex:
            if (_installedFilePaths.empty()) {
                return nullptr;
            }
            scratch = typedValue(index);
            return &scratch;
        // The install state and the flags have no empty form, so they count as present even when
        // they hold "false" or the number for no state.
        case kInstallStateIndex:
        case kUninstallIndex:
        case kIsMobileIndex:
        case kIsTarnbyIndex:
            scratch = typedValue(index);
            return &scratch;
        default:
            return _texts[index].empty() ? nullptr : &_texts[index];
    }
}

std::string ProductData::GetValue(const std::string& key) const {
    const size_t index = keyIndex(key);
    if (index != kNotAKey) {
        return typedValue(index);
    }
    const auto it = _otherValues.find(key);
    // An unknown key gives an empty string, the same answer as for a key stored with empty text.
    return it != _otherValues.end() ? it->second : std::string();
}

void ProductData::SetValue(const std::string& key, const std::string& value) {
    const size_t index = keyIndex(key);
    switch (index) {
        case kInstallStateIndex: {
            int32_t state = kNoInstallState;
            // Text that is no number, or is outside -1 to 3, resets the state and does not keep
            // the earlier one: "2" stores 2, while "7" and "done" store kNoInstallState.
            if (!Utils::TryStringToNumber(value, state, nullptr, 10) || state < kMinInstallState ||
                state > kMaxInstallState) {
                state = kNoInstallState;
            }
            _installState = state;
            break;
        }
        case kUninstallIndex:
            _uninstall = Utils::StringToBool(value, false);
            break;
        case kIsMobileIndex:
            _isMobileApp = Utils::StringToBool(value, false);
            break;
        case kIsTarnbyIndex:
            _isTarnbyProduct = Utils::StringToBool(value, false);
            break;
        case kNotAKey:
            _otherValues[key] = value;
            break;
        default:
            // The flag only ever turns on here, so setting another key leaves it alone. Once it is
            // on, GetValue returns the stored text for the file paths, and paths added to the list
            // do not show there until ClearValue turns it off.
            _hasFilePathsText = _hasFilePathsText || index == kFilePathsIndex;
            _texts[index] = value;
    }
}

void ProductData::ClearValue(const std::string& key) {
    const size_t index = keyIndex(key);
    switch (index) {
        case kInstallStateIndex:
            _installState = kNoInstallState;
            break;
        case kUninstallIndex:
            _uninstall = false;
            break;
        case kIsMobileIndex:
            _isMobileApp = false;
            break;
        case kIsTarnbyIndex:
            _isTarnbyProduct = false;
            break;
        case kNotAKey:
            _otherValues.erase(key);
            break;
        default:
            // Drops the stored text but not the list itself, so GetValue goes back to rendering
            // _installedFilePaths.
            _hasFilePathsText = _hasFilePathsText && index != kFilePathsIndex;
            _texts[index].clear();
    }
}

bool ProductData::HasValue(const std::string& key) const {
    const size_t index = keyIndex(key);
    // File paths and unlisted keys are judged by the text of GetValue instead. For the paths, an
    // empty list renders as "[]", which counts as a value here, whereas valueWithKeyAt gives null
    // for it.
    if (index != kNotAKey && index != kFilePathsIndex) {
        std::string scratch;
        return valueWithKeyAt(index, scratch) != nullptr;
    }
    return !GetValue(key).empty();
}

bool ProductData::ValueTypeIsInteger(const std::string& key) const {
    // Tells which keys hold numbers; GetJson still writes their values as JSON strings.
    return key == kProductTypeKey || key == kProductInstallStateKey || key == kLegacyProductIdKey;
}

std::vector<std::string> ProductData::GetKeys(bool withValuesOnly) const {
    // The full list holds the known keys whether set or not, and leaves out names kept in
    // _otherValues.
    if (!withValuesOnly) {
        return kAllKeys;
    }
    std::vector<std::string> keys;
    ForEachValue([&keys](const std::string& key, const std::string&) { keys.push_back(key); });
    return keys;
}

std::string ProductData::GetJson() const {
    // picojson's bytes of the object, written without building it: names in byte order.
    static const std::vector<size_t> byName = [] {
        std::vector<size_t> order(kAllKeys.size());
        for (size_t index = 0; index < order.size(); ++index) {
            order[index] = index;
        }
        // picojson keeps an object in a std::map, which orders names as std::string comparison
        // does. Sorting positions by that comparison, once per process, gives the same member
        // order.
        std::sort(order.begin(), order.end(),
                  [](size_t a, size_t b) { return kAllKeys[a] < kAllKeys[b]; });
        return order;
    }();
    std::string out = "{";
    std::string scratch;
    for (const size_t index : byName) {
        // The result may point to scratch, which the next turn overwrites, so it is written out
        // before then.
        const std::string* value = valueWithKeyAt(index, scratch);
        if (value == nullptr || value->empty()) {
            continue;
        }
        // Looks at the output and not at a counter, because members without a value are skipped
        // and the first one written may come late in the order.
        if (out.size() > 1) {
            out += ',';
        }
        picojson::append_string(out, kAllKeys[index]);
        out += ':';
        // Everything is written as a string: a flag appears as "false" in quotes, and the file
        // paths as one string that contains the text of an array.
        picojson::append_string(out, *value);
    }
    out += '}';
    return out;
}

std::string ProductData::GetJsonForKeys(const std::vector<std::string>& keys) const {
    std::string out = "{ ";
    // Keeps the caller's order and writes each requested key, with "" for an empty value, where
    // GetJson would leave it out. No keys at all give "{ }".
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) {
            out += ", ";
        }
        out += quoted(keys[i]) + ": ";
        const std::string value = GetValue(keys[i]);
        picojson::value array;
        // The installed file paths are an array already, unless a caller stored other text there.
        if (keys[i] == kProductInstalledFilePathsKey && picojson::parse(array, value).empty() &&
            array.is<picojson::array>()) {
            out += value;
        } else {
            out += quoted(value);
        }
    }
    out += "}";
    return out;
}

bool ProductData::ParseJsonText(const std::string& text) {
    picojson::value root;
    // A false result means that the text is not JSON. The code after it expects the root to be an
    // object, and installed_file_paths to be a string or an array of strings.
    if (!picojson::parse(root, text).empty()) {
        return false;
    }
    const picojson::object& obj = root.get<picojson::object>();
    for (const auto& member : obj) {
        const picojson::value& v = member.second;
        // Members are merged into the record; values it already has under other keys stay. Strings
        // go through SetValue, so "install_state":"2" is stored, while the bare number 2 is passed
        // over. Paths given as a string are kept as text, and an array extends the list.
        if (v.is<std::string>()) {
            SetValue(member.first, v.get<std::string>());
        } else if (member.first == kProductInstalledFilePathsKey) {
            for (const auto& element : v.get<picojson::array>()) {
                _installedFilePaths.push_back(element.get<std::string>());
            }
        }
    }
    return true;
}

// The two unnamed flags have no effect on the result. content_streams is the one key here that is
// not in kAllKeys, so its value comes from _otherValues.
std::vector<std::string> ProductData::GetRequestKeys(bool leaveOutInstallKeys, bool, bool) {
    std::vector<std::string> keys = {
        kProductIdentifierKey,
        kProductVersionKey,
        kProductTypeKey,
        kSuiteIdentifierKey,
        kSuiteVersionKey,
        kMinimumSuiteVersionKey,
        kLegacyProductIdKey,
        kProductBuildstampKey,
        kProductCategoryNameKey,
        kProductVisibilityKey,
        kProductSupportedHostsKey,
        kProductUpgradeAvailableKey,
        kProductUpdateAvailableKey,
        kProductUpdateVersionKey,
        kProductUpdateUuidKey,
        kProductUpgradeUuidKey,
        kProductUrlKey,
        kProductBuyUrlKey,
        kProductDisplayNameKey,
        kProductIsMobileKey,
        kProductIsTarnbyProductKey,
        kSuiteDisplayNameKey,
        kProductAcknowledgementPath,
        kContentStreamsKey,
    };
    if (!leaveOutInstallKeys) {
        // These five go at the end, so the keys before them keep the same order in either case.
        keys.insert(keys.end(), {kProductInstallStateKey, kProductInstalledDateTimeKey,
                                 kProductInstalledFilePathsKey, kProductInstallPolicy_uninstall,
                                 kProductInstallPolicy_upgrade});
    }
    return keys;
}

std::string ProductData::GetInstalledFilePathsJSONArray() const {
    std::string out = "[";
    for (size_t i = 0; i < _installedFilePaths.size(); ++i) {
        if (i) {
            out += ", ";
        }
        // The paths /a and /b give [ "/a",  "/b"] with two spaces after the comma, and an empty
        // list gives "[]". JSON readers ignore the extra spaces, but a comparison of the raw text
        // does not.
        out += " " + quoted(_installedFilePaths[i]);
    }
    out += "]";
    return out;
}

void ProductData::AddInstalledFilePath(const std::string& path) {
    // Keeps repeats out and the order of first addition intact. The whole list is searched for
    // each path, so adding many paths takes quadratic time.
    if (!Utils::StringInVector(path, _installedFilePaths)) {
        _installedFilePaths.push_back(path);
    }
}

void ProductData::AddInstalledFilePaths(const std::vector<std::string>& paths) {
    for (const auto& p : paths) {
        AddInstalledFilePath(p);
    }
}

int32_t ProductData::GetLegacyProductId() const {
    int32_t id = 0;
    // Missing or unreadable text gives kNoLegacyProductId. Unlike the product type, a number that
    // parses is returned without a range check.
    return Utils::TryStringToNumber(GetValue(kLegacyProductIdKey), id, nullptr, 10)
               ? id
               : kNoLegacyProductId;
}

int32_t ProductData::GetProductType() const {
    int32_t type = 0;
    // The text is stored unchecked and judged on reading: "4" gives 4, while "9", "x" and a
    // missing value give -1. Since "-1" is in range as well, the result does not tell a stored -1
    // from a missing type.
    if (Utils::TryStringToNumber(GetValue(kProductTypeKey), type, nullptr, 10) &&
        type >= kMinProductType && type <= kMaxProductType) {
        return type;
    }
    return -1;
}

uint32_t ProductData::GetVersionBetweenDots(const std::string& version, unsigned index) {
    auto pieces = Utils::StringSplit(version, '.');
    if (!pieces.empty() && pieces.back().empty()) {
        pieces.pop_back();
    }
    // Index 1 of "12.3.1" gives 3; index 3 is past the end and gives 0. A piece that is no number,
    // as in "12.x", gives 0 too, so 0 may mean absent.
    if (index >= pieces.size()) {
        return 0;
    }
    unsigned int value = 0;
    return Utils::TryStringToNumber(pieces[index], value, nullptr, 10) ? value : 0;
}

bool ProductData::operator<(const ProductData& other) const {
    // Orders by display name, then identifier, then version, comparing the first two byte by byte,
    // so capitals sort before small letters. Records that agree in these three are equivalent here
    // whatever else differs, and a std::set would keep one of them.
    const std::string& name = _texts[kDisplayNameIndex];
    const std::string& otherName = other._texts[kDisplayNameIndex];
    if (name != otherName) {
        return name < otherName;
    }
    const std::string& id = _texts[kIdentifierIndex];
    const std::string& otherId = other._texts[kIdentifierIndex];
    if (id != otherId) {
        return id < otherId;
    }
    const std::string& version = _texts[kVersionIndex];
    const std::string& otherVersion = other._texts[kVersionIndex];
    // Equal texts are settled here without building two Version objects. Differing ones are
    // compared as versions, because as text "10.0" would sort before "9.0".
    if (version == otherVersion) {
        return false;
    }
    return Version(version) < Version(otherVersion);
}

}  // namespace ZTL
