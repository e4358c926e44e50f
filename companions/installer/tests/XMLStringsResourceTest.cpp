/*
 * Checks how XMLStringsResource reads language tables from XML, looks texts up with a fallback to
 * English and replaces tokens in them. The XML is built in memory by document() and goes through
 * parse(), which pairs the result with the text written to standard error, so that messages can be
 * compared to the letter. The last test alone uses the disk, for a file under the test root.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "companions/installer/XMLStringsResource.h"
#include "testing/TestRoot.h"

using ZT::XMLStringsResource;

namespace {

// A strings file with the given tables between the root's tags.
std::string document(const std::string& tables) {
    // The version is fixed at 3, which the GetVersion check below relies on. The tables go in
    // unescaped, so a case can pass broken elements.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ztstrings version=\"3\">" + tables +
           "</ztstrings>";
}

struct Parsed {
    bool ok;
    std::string messages;
};

// Reading the capture also ends it, which has to happen before the next call: googletest allows
// one capture of standard error at a time.
Parsed parse(XMLStringsResource& strings, const std::string& text) {
    testing::internal::CaptureStderr();
    const bool ok = strings.ParseXMLText(text);
    return {ok, testing::internal::GetCapturedStderr()};
}

}  // namespace

// Empty text, broken syntax and a document with no strings element fail silently; the other cases
// write one line that names the cause.
TEST(XMLStringsParse, FailuresWriteTheirMessage) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;  // the whole standard error output
    } cases[] = {
        {"empty text", "", ""},
        {"syntax error", "<ztstrings version=\"1\"><strings lang=\"en\">", ""},
        {"other root", "<strings version=\"1\"/>", "ERROR: root element ztstrings not found.\n"},
        {"no root", "<?xml version=\"1.0\"?><!-- only a comment -->",
         "ERROR: root element ztstrings not found.\n"},
        {"no version", "<ztstrings><strings lang=\"en\"/></ztstrings>",
         "ERROR: ztstrings element has no version attribute.\n"},
        {"no lang", document("<strings/>"), "ERROR: strings element has no lang attribute.\n"},
        {"duplicate lang", document("<strings lang=\"en\"/><strings lang=\"en\"/>"),
         "ERROR: duplicate lang attribute value encountered: en\n"},
        {"string without key", document("<strings lang=\"en\"><string>x</string></strings>"),
         "ERROR: string element encountered with no key attribute.\n"},
        {"empty os", document("<strings lang=\"en\"><string key=\"a\" os=\"\">x</string></strings>"),
         "ERROR: empty os attribute value encountered.\n"},
        {"no language", document("<other lang=\"en\"/>"), ""},
    };
    for (const auto& c : cases) {
        XMLStringsResource strings;
        const Parsed result = parse(strings, c.text);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.messages, c.message) << c.name;
    }
}

TEST(XMLStringsParse, FailureKeepsTheLanguagesReadBefore) {
    XMLStringsResource strings;
    ASSERT_TRUE(parse(strings, document("<strings lang=\"fr\"><string key=\"k\">f</string>"
                                        "</strings>")).ok);
    // The error sits in the second table: en is complete when the parser meets the string without
    // a key in de. The finished language stays, the one with the error is not added.
    const Parsed result = parse(strings, document("<strings lang=\"en\"><string key=\"k\">e"
                                                  "</string></strings><strings lang=\"de\">"
                                                  "<string>no key</string></strings>"));
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(strings.HasLang("en"));
    EXPECT_FALSE(strings.HasLang("de"));
    EXPECT_FALSE(strings.HasLang("fr"));  // a new parse starts from empty tables
}

// The expected values are those of a Linux build: strings marked linux or without os are kept, mac
// and win are dropped without a message. pick is given for two systems and must yield penguin.
TEST(XMLStringsParse, KeepsThisSystemsTextsAndSkipsOthers) {
    XMLStringsResource strings;
    const Parsed result = parse(
        strings,
        document("<note>ignored</note><strings lang=\"en\">"
                 "<string key=\"all\">every system</string>"
                 "<string key=\"linux\" os=\"linux\">penguin</string>"
                 "<string key=\"mac\" os=\"mac\">apple</string>"
                 "<string key=\"win\" os=\"win\">window</string>"
                 "<string key=\"pick\" os=\"mac\">apple</string>"
                 "<string key=\"pick\" os=\"linux\">penguin</string>"
                 "<string key=\"dup\">first</string><string key=\"dup\">second</string>"
                 "<string key=\"blank\"/><other key=\"x\">ignored</other>"
                 "<string key=\"entities\">a &amp; b &#233; &lt;c&gt;</string>"
                 "</strings><strings lang=\"de\"/>"));
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.messages, "");
    EXPECT_EQ(strings.GetVersion(), "3");
    // The whole map is compared, so a stray mac or win key would fail too. For a repeated key the
    // later text wins, and blank is stored with an empty text. Character 233 arrives as the UTF-8
    // bytes C3 A9; the space behind them in the literal ends the hex escape.
    EXPECT_EQ(strings.GetStringsMap("en"),
              (XMLStringsResource::StringsMap{{"all", "every system"},
                                              {"linux", "penguin"},
                                              {"pick", "penguin"},
                                              {"dup", "second"},
                                              {"blank", ""},
                                              {"entities", "a & b \xC3\xA9 <c>"}}));
    // An empty strings element still registers its language, so an empty table differs from an
    // absent one, for which GetStringsMap throws.
    EXPECT_TRUE(strings.HasLang("de"));
    EXPECT_TRUE(strings.GetStringsMap("de").empty());
    EXPECT_THROW(strings.GetStringsMap("fr"), std::out_of_range);
}

// The requested language is tried first, then en, and after that the result is an empty text. For
// missing in de that gives three lines: the miss in de, the note about the fallback and the miss
// in en.
TEST(XMLStringsLookup, FallsBackToEnglishWithWarnings) {
    XMLStringsResource strings;
    ASSERT_TRUE(parse(strings, document("<strings lang=\"en\"><string key=\"both\">en both"
                                        "</string><string key=\"english\">en only</string>"
                                        "</strings><strings lang=\"de\"><string key=\"both\">"
                                        "de both</string></strings>")).ok);
    struct Case {
        const char* key;
        const char* lang;
        const char* value;
        const char* warnings;
    } cases[] = {
        {"both", "de", "de both", ""},
        {"both", "en", "en both", ""},
        {"english", "de", "en only",
         "WARNING: did not find string resource with key english for language-code \"de\"\n"
         " - Checking for default (en) resource...\n"},
        {"english", "fr", "en only",
         "WARNING: lang fr not found in this string resource collection.\n"
         " - Checking for default (en) resource...\n"},
        {"missing", "en", "",
         "WARNING: did not find string resource with key missing for language-code \"en\"\n"},
        {"missing", "de", "",
         "WARNING: did not find string resource with key missing for language-code \"de\"\n"
         " - Checking for default (en) resource...\n"
         "WARNING: did not find string resource with key missing for language-code \"en\"\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(strings.GetValue(c.key, c.lang), c.value) << c.key << " " << c.lang;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings) << c.key << " " << c.lang;
    }

    // With no tables at all, en misses by language: one warning and no note about a fallback,
    // since en is the fallback.
    XMLStringsResource empty;
    testing::internal::CaptureStderr();
    EXPECT_EQ(empty.GetValue("k", "en"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: lang en not found in this string resource collection.\n");
}

// Replacement must go on behind the inserted value: where the value itself holds ${X}, a search
// that started again inside it would never end. An empty token leaves the text alone.
TEST(XMLStringsTokens, ReplacesEveryOccurrenceOnce) {
    struct Case {
        const char* text;
        const char* token;
        const char* value;
        const char* expected;
    } cases[] = {
        {"${PRODUCTNAME} and ${PRODUCTNAME}", "${PRODUCTNAME}", "A Much Longer Product Name",
         "A Much Longer Product Name and A Much Longer Product Name"},
        {"v${VERSION}", "${VERSION}", "", "v"},
        {"line${endl}next${endl}", "${endl}", "\n", "line\nnext\n"},
        {"${X}${X}", "${X}", "<${X}>", "<${X}><${X}>"},  // a value holding the token stays
        {"no token here", "${X}", "y", "no token here"},
        {"${X}", "", "y", "${X}"},
    };
    for (const auto& c : cases) {
        XMLStringsResource strings;
        // The same text goes into en and de, so one ReplaceTokens call has to reach both tables.
        // Values come in after the parse and therefore need no XML escaping.
        ASSERT_TRUE(parse(strings, document(std::string("<strings lang=\"en\"><string key=\"k\">") +
                                            c.text + "</string></strings><strings lang=\"de\">"
                                            "<string key=\"k\">" + c.text +
                                            "</string></strings>")).ok);
        strings.ReplaceTokens(c.token, c.value);
        EXPECT_EQ(strings.GetStringsMap("en").at("k"), c.expected) << c.text;
        EXPECT_EQ(strings.GetStringsMap("de").at("k"), c.expected) << c.text;
    }
}

TEST(XMLStringsRead, ReadsAFileAndFailsWithoutOne) {
    const std::string path = ZT::test::TestRoot::path() + "/ztstrings.xml";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before ReadResource opens it.
    std::ofstream(path) << document("<strings lang=\"en\"><string key=\"k\">v</string></strings>");
    XMLStringsResource strings;
    EXPECT_TRUE(strings.ReadResource(path));
    EXPECT_EQ(strings.GetStringsMap("en").at("k"), "v");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(strings.ReadResource(path + ".missing"));
    testing::internal::GetCapturedStderr();
    // A failed read also clears the tables of the earlier good one.
    EXPECT_FALSE(strings.HasLang("en"));
}
