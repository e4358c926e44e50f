#pragma once

// String tables of the user interface: one JSON file per language in a translations folder,
// the choice of the table that best fits a wanted language, and the combination of tables.

#include <list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <rapidjson/fwd.h>

#include "foundation/RefPtr.h"
#include "foundation/json/DeserializableRapidJson.h"
#include "foundation/json/Elements.h"
#include "foundation/json/SerializableRapidJson.h"

namespace ZT {
namespace Locale {

typedef std::unordered_map<std::string, std::string> Table;

class Loader {
  public:
    virtual ~Loader() = default;
    // The table read; locale receives the locale name of that table (empty when none).
    virtual Table loadStrings(std::string& locale) const = 0;
};

// One loaded table; never changed after construction, so any thread may read it.
class Strings {
  public:
    explicit Strings(const Loader& loader);
    Strings(const Table& table, const std::string& locale);
    virtual ~Strings() = default;

    // The translated text, or the key itself when the table has none.
    std::string str(const std::string& key) const;

    const Table& getTable() const { return _table; }
    const std::string& getLocale() const { return _locale; }
    const std::string& getLanguage() const { return _language; }
    const std::string& getCountry() const { return _country; }
    const std::string& getVariant() const { return _variant; }

  private:
    void splitLocale();

    Table _table;
    std::string _locale;
    std::string _language;
    std::string _country;
    std::string _variant;
};

class StandardLoader : public Loader {
  public:
    // The brand folder between the support folder and the application's own.
    static constexpr const char* kBrandFolder = "Veltro";
    static constexpr const char* kTranslationsFolder = "translations";

    StandardLoader(const std::string& appName, const std::string& tableName,
                   const std::string& locale, bool developer, const std::string& subFolder);
    Table loadStrings(std::string& locale) const override;

    static std::string GetTranslationFolder(const std::string& appName,
                                            const std::string& subFolder);
    static std::string GetDeveloperTranslationFolder(const std::string& appName,
                                                     const std::string& subFolder);

  private:
    std::string _appName;
    std::string _tableName;
    std::string _locale;
    bool _developer;
    std::string _subFolder;
};

class FolderLoader : public Loader {
  public:
    FolderLoader(const std::string& folder, const std::string& tableName,
                 const std::string& locale);
    Table loadStrings(std::string& locale) const override;

    // The best table file of the folder, or empty text; locale becomes the chosen locale.
    static std::string FindStringTable(const std::string& folder, const std::string& tableName,
                                       std::string& locale);
    static std::string FindExactStringTable(const std::string& folder, const std::string& tableName,
                                            const std::string& locale);

  private:
    std::string _folder;
    std::string _tableName;
    std::string _locale;
};

class JSONLoader : public Loader {
  public:
    JSONLoader(const std::string& path, const std::string& locale);
    JSONLoader(const json::Object& object, const std::string& locale);
    Table loadStrings(std::string& locale) const override;

  private:
    std::string _path;
    json::Object _object;
    std::string _locale;
};

// Fills a table from a parsed document: nested objects add a "."-joined level to the key.
class JSONLoadHelper : public DeserializableRapidJson {
  public:
    explicit JSONLoadHelper(Table& table) : _table(table) {}
    bool _initWithRapidJsonObject(const rapidjson::Value& object) override;

  private:
    void _parseObject(const std::string& prefix, const rapidjson::Value& object, unsigned depth);

    Table& _table;
};

class Serializer : public SerializableRapidJson {
  public:
    Serializer(const RefPtr<Strings>& strings, bool namespaced)
        : _namespaced(namespaced), _strings(strings) {}
    bool _populateRapidJsonObject(rapidjson::Value& target, Allocator& allocator) const override;

  private:
    typedef std::vector<std::pair<std::string, std::string>> Items;
    static void _populateNamespacedObject(const Items& items, rapidjson::Value& target,
                                          Allocator& allocator);

    bool _namespaced;
    RefPtr<Strings> _strings;
};

class Chooser {
  public:
    // The candidate that best fits the wanted locale, or empty text; locale becomes the
    // locale of the choice.
    static std::string BestForLocale(const std::vector<std::string>& candidates,
                                     const std::string& tableName, std::string& locale,
                                     bool stripExtension);
    static void GetLanguageAndCountry(const std::string& locale, std::string& language,
                                      std::string& country, std::string& variant);
};

class OSLocale {
  public:
    static constexpr const char* kDefaultLocale = "en-US";
    // The user's first preferred language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), as de-DE.
    static std::string Get();
};

// The first table that holds a key wins; the locale is the first table's.
RefPtr<Strings> combineTable(const std::list<RefPtr<Strings>>& tables);

}  // namespace Locale
}  // namespace ZT
