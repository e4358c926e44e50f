/*
 * Checks the path from a wanted locale to translated texts. The chooser picks the best candidate
 * name and reports the locale it found, the loaders read that JSON file from a folder, and Strings
 * holds the texts under dotted keys, which can then be merged and written back as JSON. The tests
 * that load tables create real files in the translation folders first, so the order of writing,
 * loading and deleting matters within them. The environment test changes variables for the whole
 * process, while the other tests name their locales explicitly.
 */
#include "foundation/LocaleStrings.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "foundation/AppStrings.h"
#include "foundation/FileActionHelper.h"
#include "foundation/QVALocalization.h"
#include "foundation/json/Reader.h"
#include "testing/TestRoot.h"

using namespace ZT::Locale;

namespace {

// The wanted locale goes in, and locale is what the same argument must hold afterwards. Both
// chosen and locale are empty when nothing fits.
struct ChooseCase {
    std::vector<std::string> candidates;
    const char* wanted;
    const char* chosen;
    const char* locale;
};

TEST(LocaleChooserTest, PicksTheBestTable) {
    // An exact match beats the same language, which beats en-US; without any of them the result is
    // empty. Among tables of the same language list order is not decisive: de-AT takes de-DE
    // although de-CH comes first, and en-GB takes en-US over en-AU. A name without a country
    // yields a locale with a trailing hyphen, as in "de-".
    const ChooseCase cases[] = {
        {{"qva_de-DE.json", "qva_en-US.json"}, "de-DE", "qva_de-DE.json", "de-DE"},
        {{"qva_en-US.json", "qva_de-DE.json"}, "de-AT", "qva_de-DE.json", "de-DE"},
        {{"qva_en-AU.json", "qva_en-US.json"}, "en-GB", "qva_en-US.json", "en-US"},
        {{"qva_de-DE.json", "qva_en-US.json"}, "fr-FR", "qva_en-US.json", "en-US"},
        {{"qva_de-DE.json"}, "fr-FR", "", ""},
        {{"qva_de.json"}, "de", "qva_de.json", "de-"},
        {{"qva_ca-es-valencia.json"}, "ca-ES-valencia", "qva_ca-es-valencia.json", "ca-es"},
        {{"qva_de-DE.JSON"}, "de-DE", "qva_de-DE.JSON", "de-DE"},
        {{"qva_de-DE.txt", "qva_de-DE", "README"}, "de-DE", "", ""},
        {{"qva_de-CH.json", "qva_de-DE.json"}, "de-AT", "qva_de-DE.json", "de-DE"},
        {{"QVA_de_DE.json"}, "de-DE", "QVA_de_DE.json", "de-DE"},
        {{"other_de-DE.json"}, "de-DE", "", ""},
        // A language match with the wanted variant is kept against later ones.
        {{"qva_zh-Hant-TW.json", "qva_zh-Hans-SG.json", "qva_zh-Hant-HK.json"},
         "zh-Hans-CN",
         "qva_zh-Hans-SG.json",
         "zh-Hans-SG"},
        {{}, "de-DE", "", ""},
        // Letter case does not count; the candidate comes back as spelt in the list.
        {{"qva_EN-us.json", "qva_DE-de.json"}, "de-DE", "qva_DE-de.json", "de-DE"},
        {{"qva_DE-de.json", "qva_EN-us.json"}, "en-GB", "qva_EN-us.json", "en-US"},
        {{"qva_DE-de.json", "qva_EN-us.json"}, "fr-FR", "qva_EN-us.json", "en-US"},
        {{"qva_zh-hant-tw.json", "qva_ZH-HANS-SG.json"}, "zh-Hans-CN", "qva_ZH-HANS-SG.json",
         "ZH-HANS-SG"},
    };
    for (const ChooseCase& c : cases) {
        // The argument is both input and output, so each case starts from a new copy.
        std::string locale = c.wanted;
        EXPECT_EQ(Chooser::BestForLocale(c.candidates, "qva", locale, true), c.chosen)
            << c.wanted << " among " << c.candidates.size();
        EXPECT_EQ(locale, c.locale) << c.wanted;
    }
    // Without extensions and without a table name.
    std::string locale = "de-DE";
    // With an empty table name and the last argument false, the candidates are bare locale names
    // and need neither prefix nor extension.
    EXPECT_EQ(Chooser::BestForLocale({"en-US", "de-DE"}, "", locale, false), "de-DE");
    for (const char* wanted : {"de-DE", "DE-de", "de_de"}) {
        // Must be set again in each round, because the previous call overwrote it. The result
        // keeps the list's spelling "DE-de" even for "de_de".
        locale = wanted;
        EXPECT_EQ(Chooser::BestForLocale({"EN-us", "DE-de"}, "", locale, false), "DE-de")
            << wanted;
    }
}

// Both separators are accepted. In "zh-Hans-CN" the middle part is the variant and the last the
// country, while in "ca_ES_Valencia" the country stands in the middle, and there both parts come
// back in lower case.
TEST(LocaleChooserTest, SplitsLocaleNames) {
    struct Case {
        const char* locale;
        const char* language;
        const char* country;
        const char* variant;
    } cases[] = {
        {"en_US", "en", "US", ""},
        {"zh-Hans-CN", "zh", "CN", "Hans"},
        {"de-", "de", "", ""},
        {"DE", "de", "", ""},
        {"ca_ES_Valencia", "ca", "es", "valencia"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        // The placeholders show up in the checks if the call leaves an output untouched, so
        // missing parts must be actively set to empty.
        std::string language = "x", country = "x", variant = "x";
        Chooser::GetLanguageAndCountry(c.locale, language, country, variant);
        EXPECT_EQ(language, c.language) << c.locale;
        EXPECT_EQ(country, c.country) << c.locale;
        EXPECT_EQ(variant, c.variant) << c.locale;
    }
}

// The variables are consulted in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG. The first entry of
// a colon list counts, and the encoding or modifier is cut off, so "es_ES@euro" gives "es-ES".
// Empty, "C" and "POSIX" values are passed over: in the fourth case the first two variables are
// skipped and LANG decides. If nothing is left, the result is en-US.
TEST(LocaleChooserTest, SystemLanguageFromTheEnvironment) {
    struct Case {
        const char* language;
        const char* all;
        const char* messages;
        const char* lang;
        const char* expected;
    } cases[] = {
        {"fr_FR:de_DE", "it_IT.UTF-8", nullptr, nullptr, "fr-FR"},
        {nullptr, "it_IT.UTF-8", "es_ES", "de_DE", "it-IT"},
        {nullptr, nullptr, "es_ES@euro", "de_DE", "es-ES"},
        {"", "C", nullptr, "de_AT.UTF-8", "de-AT"},
        {nullptr, nullptr, nullptr, "POSIX", "en-US"},
        {nullptr, nullptr, nullptr, nullptr, "en-US"},
    };
    for (const Case& c : cases) {
        const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
        const char* values[] = {c.language, c.all, c.messages, c.lang};
        for (int i = 0; i < 4; ++i) {
            // Null means unset, which differs from set but empty. Unsetting explicitly keeps
            // values of the previous case or of the calling shell from leaking in.
            if (values[i] == nullptr) {
                ::unsetenv(names[i]);
            } else {
                ::setenv(names[i], values[i], 1);
            }
        }
        EXPECT_EQ(OSLocale::Get(), c.expected);
    }
}

void writeTable(const std::string& folder, const std::string& name, const std::string& text) {
    ZT::FileActionHelper::CreateFolderIfNotExists(folder, true);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a loader opens it. An existing file is replaced.
    std::ofstream(folder + "/" + name) << text;
}

TEST(LocaleStringsTest, LoadsTheApplicationTableThroughItsFolder) {
    const std::string folder = StandardLoader::GetTranslationFolder("Dir Izedora", "");
    EXPECT_NE(folder.find("/Veltro/Dir Izedora/translations"), std::string::npos);
    // Only string values are kept. The number, list, flag and null are dropped, and the flat "a.b"
    // shares its key with the nested one, so two entries remain.
    writeTable(folder, "qva_de-DE.json",
               R"({"application":{"errors":{"serverNotCompatible":"Nicht kompatibel"},
                   "count":3,"list":["x"],"flag":true,"none":null},
                   "a.b":"flat","a":{"b":"nested"}})");
    writeTable(folder, "qva_en-US.json", R"({"hello":"Hello"})");
    writeTable(folder, "qva_fr-FR.json", R"(["not","an","object"])");
    writeTable(folder, "qva_it-IT.json", R"({"broken":)");

    RefPtr<ZT::AppStrings> strings(new ZT::AppStrings("Veltro", "Dir Izedora", "", "", ""));
    // There is no de-AT file, so the German table is picked by language and the reported locale is
    // that of the file, de-DE.
    ZT::QVALocalization localization(strings, "de-AT");
    RefPtr<Strings> table = localization.getStrings();
    EXPECT_EQ(table->getLocale(), "de-DE");
    EXPECT_EQ(table->getCountry(), "DE");
    EXPECT_EQ(table->str("application.errors.serverNotCompatible"), "Nicht kompatibel");
    EXPECT_EQ(table->str("a.b"), "nested");  // read last
    // A key without a text returns the key itself, so a missing translation stays visible instead
    // of becoming empty.
    EXPECT_EQ(table->str("application.count"), "application.count");
    EXPECT_EQ(table->getTable().size(), 2u);
    ASSERT_EQ(localization.getStringTableAsAList().size(), 1u);
    EXPECT_EQ(localization.getStringTableAsAList().front(), table);

    struct Case {
        const char* language;
        bool found;
        const char* locale;
        size_t size;
    } cases[] = {
        {"fr-FR", true, "fr-FR", 0},  // root is an array
        {"it-IT", true, "it-IT", 0},  // does not parse
        {"es-ES", true, "en-US", 1},  // falls back to English
    };
    // The result tells whether a file was chosen, not whether its content was usable. The French
    // and Italian files are found and set the locale, yet give empty tables; Spanish has no file
    // and gets the single English text.
    for (const Case& c : cases) {
        EXPECT_EQ(localization.loadStringTable(c.language), c.found) << c.language;
        EXPECT_EQ(localization.getStrings()->getLocale(), c.locale) << c.language;
        EXPECT_EQ(localization.getStrings()->getTable().size(), c.size) << c.language;
    }
    EXPECT_EQ(table->getLocale(), "de-DE");  // an earlier handle keeps its texts

    // Removing the English file takes away the fallback, and the remaining German, French and
    // Italian tables do not match es-ES.
    ZT::FileActionHelper::DeleteFile(folder + "/qva_en-US.json");
    EXPECT_FALSE(localization.loadStringTable("es-ES"));
    EXPECT_EQ(localization.getStrings()->getLocale(), "");
    EXPECT_EQ(FolderLoader::FindExactStringTable(folder, "qva", "de-DE"),
              folder + "/qva_de-DE.json");
    // The exact search does not fall back on the language, unlike the chooser, which would take
    // de-DE here.
    EXPECT_EQ(FolderLoader::FindExactStringTable(folder, "qva", "de-AT"), "");
}

TEST(LocaleStringsTest, DeveloperFolderGoesFirstWhenItExists) {
    writeTable(StandardLoader::GetTranslationFolder("App", ""), "t_de-DE.json",
               R"({"k":"system"})");
    std::string locale;
    // Developer mode is on, but its folder has not been created yet, so the system table is used.
    // This check has to come before the next write.
    EXPECT_EQ(Strings(StandardLoader("App", "t", "de-DE", true, "")).str("k"), "system");
    writeTable(StandardLoader::GetDeveloperTranslationFolder("App", ""), "t_de-DE.json",
               R"({"k":"developer"})");
    EXPECT_EQ(Strings(StandardLoader("App", "t", "de-DE", true, "")).str("k"), "developer");
    // The developer table exists by now and is ignored because the flag is off.
    EXPECT_EQ(Strings(StandardLoader("App", "t", "de-DE", false, "")).str("k"), "system");
    EXPECT_EQ(Strings(FolderLoader("/no/such/folder", "t", "de-DE")).getLocale(), "");
}

TEST(LocaleStringsTest, CombinesAndWritesTables) {
    json::Object first;
    json::Reader::Read(first, std::string(R"({"a":"1","g":{"x":"first"}})"));
    json::Object second;
    json::Reader::Read(second, std::string(R"({"g":{"x":"second","y":"2"},"a":{"b":"3"}})"));
    RefPtr<Strings> one(new Strings(JSONLoader(first, "de-DE")));
    RefPtr<Strings> two(new Strings(JSONLoader(second, "fr-FR")));

    // An empty list gives a null handle, not an empty table, so callers have to test for it.
    EXPECT_TRUE(combineTable({}).isNull());
    // The earlier table wins where both have a key, and it also supplies the locale. The merged
    // keys are a, g.x, g.y and a.b.
    RefPtr<Strings> combined = combineTable({one, two});
    EXPECT_EQ(combined->getLocale(), "de-DE");
    EXPECT_EQ(combined->getLanguage(), "de");
    EXPECT_EQ(combined->str("g.x"), "first");
    EXPECT_EQ(combined->str("g.y"), "2");
    EXPECT_EQ(combined->str("a.b"), "3");

    // Namespaced: "a" is both a text and a group.
    rapidjson::Document written;
    // Parse copies the strings into the document, so the temporary JSON text may go away after
    // this statement.
    ASSERT_FALSE(written.Parse(Serializer(combined, true).toJson().c_str()).HasParseError());
    int membersNamedA = 0;
    // Looking up "a" by name would find just the first member, so the members are walked to count
    // both the text and the group.
    for (auto it = written.MemberBegin(); it != written.MemberEnd(); ++it) {
        if (std::string(it->name.GetString()) == "a") {
            ++membersNamedA;
        }
    }
    EXPECT_EQ(membersNamedA, 2);
    EXPECT_STREQ(written["g"]["x"].GetString(), "first");
    EXPECT_STREQ(written["g"]["y"].GetString(), "2");

    rapidjson::Document flat;
    ASSERT_FALSE(flat.Parse(Serializer(combined, false).toJson().c_str()).HasParseError());
    // Without namespaces each dotted key is one top-level member, which gives the four merged keys
    // and no duplicate name.
    EXPECT_EQ(flat.MemberCount(), 4u);
    EXPECT_STREQ(flat["g.x"].GetString(), "first");
}

}  // namespace
