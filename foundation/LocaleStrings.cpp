/*
 * Finds the translation table that best fits a locale and loads it as a flat map from dotted keys
 * to texts. A loader gets the wanted locale when it is built and reports the one it settled on
 * through the reference passed to loadStrings; a folder search leaves it empty when nothing fits.
 * StandardLoader picks a folder, FolderLoader lets Chooser pick a file in it, and JSONLoader
 * flattens the file's nested objects. Strings keeps the result for lookups, Serializer turns it
 * back into JSON, flat or nested, and combineTable merges several tables.
 */
#include "foundation/LocaleStrings.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include <rapidjson/document.h>

#include "foundation/FileActionHelper.h"
#include "foundation/PlatformLocations.h"
#include "foundation/StringUtils.h"

namespace ZT {
namespace Locale {
namespace {

// Deeper tables are cut off rather than walked without bound.
constexpr unsigned kMaxTableDepth = 64;
constexpr const char* kTableExtension = "json";

std::string tablePrefix(const std::string& tableName) {
    return tableName.empty() ? std::string() : tableName + "_";
}

// Flattens nested objects by joining names with dots: {"menu":{"open":"Open"}} becomes menu.open =
// Open. An element's type is found by trying: a cast to the wrong type throws, so text is tried
// first, then object.
void walkCajun(const std::string& prefix, const json::Object& object, Table& table,
               unsigned depth) {
    if (depth > kMaxTableDepth) {
        return;
    }
    for (const auto& member : object) {
        const std::string key = prefix.empty() ? member.name : prefix + "." + member.name;
        try {
            // The right side is evaluated before table[key], so a failed cast leaves no empty
            // entry behind.
            table[key] = static_cast<const json::String&>(member.element).Value();
            continue;
        } catch (const json::Exception&) {
        }
        try {
            walkCajun(key, static_cast<const json::Object&>(member.element), table, depth + 1);
        } catch (const json::Exception&) {
            // Numbers, booleans, arrays and null are not texts.
        }
    }
}

// A copy of the text owned by the document.
rapidjson::Value textValue(const std::string& text, SerializableRapidJson::Allocator& allocator) {
    // The length is passed along, so a text with a NUL character inside is copied whole.
    return rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// base is taken by value because each AppendPathComponent call extends it in place.
std::string translationFolder(std::string base, const std::string& appName,
                              const std::string& subFolder) {
    FileActionHelper::AppendPathComponent(base, StandardLoader::kBrandFolder);
    FileActionHelper::AppendPathComponent(base, appName);
    FileActionHelper::AppendPathComponent(base, StandardLoader::kTranslationsFolder);
    if (!subFolder.empty()) {
        FileActionHelper::AppendPathComponent(base, subFolder);
    }
    return base;
}

}  // namespace

// ---- Strings ----

Strings::Strings(const Loader& loader) {
    // loadStrings fills in _locale, so the locale can be split only afterwards.
    _table = loader.loadStrings(_locale);
    splitLocale();
}

Strings::Strings(const Table& table, const std::string& locale) : _table(table), _locale(locale) {
    splitLocale();
}

void Strings::splitLocale() {
    Chooser::GetLanguageAndCountry(_locale, _language, _country, _variant);
}

// A key without a text comes back as itself, so a gap in a table shows the key rather than
// nothing.
std::string Strings::str(const std::string& key) const {
    const auto found = _table.find(key);
    return found == _table.end() ? key : found->second;
}

// ---- Loaders ----

StandardLoader::StandardLoader(const std::string& appName, const std::string& tableName,
                               const std::string& locale, bool developer,
                               const std::string& subFolder)
    : _appName(appName),
      _tableName(tableName),
      _locale(locale),
      _developer(developer),
      _subFolder(subFolder) {}

std::string StandardLoader::GetTranslationFolder(const std::string& appName,
                                                 const std::string& subFolder) {
    std::string base;
    PlatformLocations::getSystemAppSupportDir(base);
    return translationFolder(base, appName, subFolder);
}

std::string StandardLoader::GetDeveloperTranslationFolder(const std::string& appName,
                                                          const std::string& subFolder) {
    std::string base;
    PlatformLocations::getUserAppSupportDir(base);
    return translationFolder(base, appName, subFolder);
}

Table StandardLoader::loadStrings(std::string& locale) const {
    if (_developer) {
        const std::string folder = GetDeveloperTranslationFolder(_appName, _subFolder);
        // Once the user's folder exists it decides alone: if no table in it fits, the result is
        // empty and the system folder is not tried.
        if (FileActionHelper::IsDirectory(folder)) {
            return FolderLoader(folder, _tableName, _locale).loadStrings(locale);
        }
    }
    return FolderLoader(GetTranslationFolder(_appName, _subFolder), _tableName, _locale)
        .loadStrings(locale);
}

FolderLoader::FolderLoader(const std::string& folder, const std::string& tableName,
                           const std::string& locale)
    : _folder(folder), _tableName(tableName), _locale(locale) {}

// locale goes in as the wanted locale and is replaced by that of the chosen file. When nothing
// fits, both it and path are empty, and JSONLoader walks its empty object, giving an empty table.
Table FolderLoader::loadStrings(std::string& locale) const {
    locale = _locale;
    const std::string path = FindStringTable(_folder, _tableName, locale);
    return JSONLoader(path, locale).loadStrings(locale);
}

std::string FolderLoader::FindStringTable(const std::string& folder, const std::string& tableName,
                                          std::string& locale) {
    std::vector<std::string> items;
    if (!FileActionHelper::IsDirectory(folder) ||
        !FileActionHelper::GetDirectoryItems(folder, items)) {
        locale.clear();
        return std::string();
    }
    std::vector<std::string> names;
    for (const std::string& item : items) {
        std::string name;
        FileActionHelper::GetFileNameFromPath(item, name);
        names.push_back(name);
    }
    const std::string chosen = Chooser::BestForLocale(names, tableName, locale, true);
    if (chosen.empty()) {
        locale.clear();
        return std::string();
    }
    std::string path = folder;
    return FileActionHelper::AppendPathComponent(path, chosen);
}

// Looks for one file name only, with no fallback: table app and locale de-DE need app_de-DE.json.
std::string FolderLoader::FindExactStringTable(const std::string& folder,
                                               const std::string& tableName,
                                               const std::string& locale) {
    std::string path = folder;
    FileActionHelper::AppendPathComponent(path,
                                          tablePrefix(tableName) + locale + "." + kTableExtension);
    return FileActionHelper::DoesPathExist(path) ? path : std::string();
}

JSONLoader::JSONLoader(const std::string& path, const std::string& locale)
    : _path(path), _locale(locale) {}

JSONLoader::JSONLoader(const json::Object& object, const std::string& locale)
    : _object(object), _locale(locale) {}

Table JSONLoader::loadStrings(std::string& locale) const {
    locale = _locale;
    Table table;
    if (!_path.empty()) {
        JSONLoadHelper helper(table);
        if (!helper.initWithContentsOfFile(_path)) {
            // The helper writes straight into table, so texts read before a failure are dropped: a
            // file counts wholly or not at all.
            table.clear();
        }
    } else {
        walkCajun(std::string(), _object, table, 0);
    }
    return table;
}

bool JSONLoadHelper::_initWithRapidJsonObject(const rapidjson::Value& object) {
    _parseObject(std::string(), object, 0);
    return true;
}

void JSONLoadHelper::_parseObject(const std::string& prefix, const rapidjson::Value& object,
                                  unsigned depth) {
    // The root is depth 0, so objects down to depth 64 are read. A root that is not an object
    // gives no texts but still counts as loaded.
    if (!object.IsObject() || depth > kMaxTableDepth) {
        return;
    }
    for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
        const std::string name(member->name.GetString(), member->name.GetStringLength());
        const std::string key = prefix.empty() ? name : prefix + "." + name;
        if (member->value.IsString()) {
            // A key that comes up twice, say "a.b" beside "b" inside an object "a", keeps the text
            // read last.
            _table[key] = std::string(member->value.GetString(), member->value.GetStringLength());
        } else if (member->value.IsObject()) {
            _parseObject(key, member->value, depth + 1);
        }
    }
}

// ---- Serializer ----

bool Serializer::_populateRapidJsonObject(rapidjson::Value& target, Allocator& allocator) const {
    // An object passed in keeps its members. AddMember does not look for an equal name, so those
    // members must not clash with the keys added here.
    if (!target.IsObject()) {
        target.SetObject();
    }
    if (!_strings) {
        return true;
    }
    Items items(_strings->getTable().begin(), _strings->getTable().end());
    if (!_namespaced) {
        for (const auto& item : items) {
            target.AddMember(textValue(item.first, allocator), textValue(item.second, allocator),
                             allocator);
        }
        return true;
    }
    _populateNamespacedObject(items, target, allocator);
    return true;
}

// Undoes the flattening one level per call: a.b.c = x goes into group a as b.c = x, then into
// group b as c = x, giving {"a":{"b":{"c":"x"}}}. Each level takes a dot off the key, which ends
// the recursion.
void Serializer::_populateNamespacedObject(const Items& items, rapidjson::Value& target,
                                           Allocator& allocator) {
    // Keys with the same first part are gathered before their object is made, since adding them
    // one by one would create several members of that name.
    std::map<std::string, Items> groups;
    for (const auto& item : items) {
        const size_t dot = item.first.find('.');
        if (dot == std::string::npos) {
            target.AddMember(textValue(item.first, allocator), textValue(item.second, allocator),
                             allocator);
        } else {
            groups[item.first.substr(0, dot)].emplace_back(item.first.substr(dot + 1), item.second);
        }
    }
    for (const auto& group : groups) {
        rapidjson::Value inner(rapidjson::kObjectType);
        _populateNamespacedObject(group.second, inner, allocator);
        // AddMember takes over the contents of inner, so inner must be filled before this call.
        target.AddMember(textValue(group.first, allocator), inner, allocator);
    }
}

// ---- Choosing ----

void Chooser::GetLanguageAndCountry(const std::string& locale, std::string& language,
                                    std::string& country, std::string& variant) {
    language.clear();
    country.clear();
    variant.clear();
    std::string copy = ZT::LowerAscii(locale);
    std::replace(copy.begin(), copy.end(), '_', '-');
    // The general rule below takes the last part as the country, which would make valencia the
    // country and es the variant.
    if (copy == "ca-es-valencia") {
        language = "ca";
        country = "es";
        variant = "valencia";
        return;
    }
    // Positions found in copy are applied to locale, so the parts keep the caller's letter case; a
    // locale without a separator comes back in lower case. zh_Hant_TW splits at 2 and 7 into zh,
    // TW and variant Hant, while sr-Latn gives Latn as the country.
    const size_t first = copy.find('-');
    if (first == std::string::npos) {
        language = copy;
        return;
    }
    const size_t last = copy.rfind('-');
    language = locale.substr(0, first);
    country = locale.substr(last + 1);
    if (first != last) {
        variant = locale.substr(first + 1, last - first - 1);
    }
}

// Goes over the candidates once, stopping at an exact match and otherwise remembering a table of
// the same language and an en-US one. Returns the candidate as listed, extension and prefix
// included, and puts the locale decided on in locale; both are empty when nothing fits.
std::string Chooser::BestForLocale(const std::vector<std::string>& candidates,
                                   const std::string& tableName, std::string& locale,
                                   bool stripExtension) {
    const std::string prefix = ZT::LowerAscii(tablePrefix(tableName));
    std::string wantedLanguage, wantedCountry, wantedVariant;
    GetLanguageAndCountry(locale, wantedLanguage, wantedCountry, wantedVariant);
    wantedLanguage = ZT::LowerAscii(wantedLanguage);

    const std::string* exact = nullptr;
    const std::string* languageMatch = nullptr;
    std::string languageMatchLocale;
    bool languageMatchFixed = false;
    const std::string* englishFallback = nullptr;

    for (const std::string& candidate : candidates) {
        std::string name = candidate;
        if (stripExtension) {
            const size_t dot = name.rfind('.');
            if (dot == std::string::npos ||
                ZT::LowerAscii(name.substr(dot + 1)) != kTableExtension) {
                continue;
            }
            name.erase(dot);
        }
        // For table app, app_de-DE becomes de-DE; a name without the prefix is parsed as it
        // stands.
        if (!prefix.empty() && ZT::LowerAscii(name).compare(0, prefix.size(), prefix) == 0) {
            name.erase(0, prefix.size());
        }
        std::string language, country, variant;
        GetLanguageAndCountry(name, language, country, variant);
        // Lists spell locales in any case ("EN-us"); the choice keeps the list's spelling.
        language = ZT::LowerAscii(language);
        country = ZT::LowerAscii(country);
        variant = ZT::LowerAscii(variant);
        if (language == wantedLanguage && country == ZT::LowerAscii(wantedCountry) &&
            variant == ZT::LowerAscii(wantedVariant)) {
            exact = &candidate;
            break;
        }
        if (language == wantedLanguage) {
            // Until a candidate with the wanted variant turns up, a later one of the language
            // replaces an earlier one. For zh-Hant-TW, the list zh-Hans-CN, zh-Hant-HK, zh-SG
            // settles on zh-Hant-HK.
            if (!languageMatchFixed) {
                languageMatch = &candidate;
                languageMatchLocale = name;
            }
            if (!wantedVariant.empty() && ZT::LowerAscii(wantedVariant) == variant) {
                languageMatchFixed = true;
            }
        }
        if (language == "en" && country == "us") {
            englishFallback = &candidate;
        }
    }

    if (exact != nullptr) {
        locale = wantedLanguage + "-" + wantedCountry;
        return *exact;
    }
    // English prefers en-US to its other relatives: en-GB wanted with en-US and en-AU listed gives
    // en-US, whatever their order. For other languages the relative found above comes before
    // English.
    if (wantedLanguage == "en" && englishFallback != nullptr) {
        locale = OSLocale::kDefaultLocale;
        return *englishFallback;
    }
    if (languageMatch != nullptr) {
        locale = languageMatchLocale;
        return *languageMatch;
    }
    // No table of the wanted language at all: fi-FI with only de-DE and en-US listed ends here.
    if (englishFallback != nullptr) {
        locale = OSLocale::kDefaultLocale;
        return *englishFallback;
    }
    locale.clear();
    return std::string();
}

// ---- The system's language ----

std::string OSLocale::Get() {
    // The first variable with a usable value wins; one that is unset, empty or names the C or
    // POSIX locale passes the turn to the next. de_DE.UTF-8 gives de-DE, and C.UTF-8 is cut to C
    // and skipped.
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr) {
            continue;
        }
        std::string text = value;
        text = text.substr(0, text.find(':'));  // LANGUAGE lists several
        text = text.substr(0, text.find_first_of(".@"));
        if (text.empty() || text == "C" || text == "POSIX") {
            continue;
        }
        std::replace(text.begin(), text.end(), '_', '-');
        return text;
    }
    return kDefaultLocale;
}

// ---- Combining ----

RefPtr<Strings> combineTable(const std::list<RefPtr<Strings>>& tables) {
    // An empty list gives a null handle, while a list of nothing but null handles gives a Strings
    // without texts.
    if (tables.empty()) {
        return RefPtr<Strings>();
    }
    Table combined;
    std::string locale;
    // A flag of its own, because the first table's locale may itself be empty.
    bool first = true;
    for (const RefPtr<Strings>& strings : tables) {
        if (!strings) {
            continue;
        }
        if (first) {
            locale = strings->getLocale();
            first = false;
        }
        for (const auto& item : strings->getTable()) {
            // emplace leaves a key that is already there alone, so earlier tables win and later
            // ones only fill gaps.
            combined.emplace(item.first, item.second);
        }
    }
    return new Strings(combined, locale);
}

}  // namespace Locale
}  // namespace ZT
