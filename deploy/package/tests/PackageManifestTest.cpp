/*
 * Checks how PackageManifest turns manifest text and files into values: a full document first,
 * then the root and required attributes, number and boolean conversion, payload errors, parsing
 * twice into one object, oversized or deeply nested text, and finding the file in a folder. Most
 * tests are tables of small manifests built by manifestWith from kRequired, each parsed into a new
 * object. Where a parse should fail, a LogCapture on the "deploy" component confirms the reason,
 * so the expected messages have to follow the wording in the parser.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "deploy/package/PackageManifest.h"
#include "testing/LogCapture.h"
#include "testing/TestRoot.h"

using ZT::PackageManifest;
using ZT::test::LogCapture;

namespace {

// Mixes regular content with the odd cases FullDocument checks: an empty argument, a repeated key,
// a value without a key, a key without a value, a boolean in capitals and an element the parser
// does not know. Changing it changes the expectations there and in the tests that reuse it.
const char kFullManifest[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- written by a packaging tool -->
<ztmanifest version="1.0.0" product="com.tarnby.suite.tool" productversion="1.2.3"
            legacyproductid="6789">
  <installer-policy show="true" register="1" uninstall="false" uninstall-on-upgrade="TRUE"
                    upgrade="replace" time-warning="1">
    <mac-legacy-uninstallToolArgs>
      <arg>--uninstall</arg><arg></arg><arg>${Files-to-uninstall}</arg>
    </mac-legacy-uninstallToolArgs>
  </installer-policy>
  <product-data>
    <value key="identifier">com.tarnby.suite.tool</value>
    <value key="display_name">First</value>
    <value key="display_name">Tool</value>
    <value>no key</value>
    <value key="empty"/>
  </product-data>
  <contents>
    <payload id="app" type="app"><source>Tool.app</source></payload>
    <payload id="plug" type="plugin"><source>Plugins/*</source></payload>
  </contents>
  <unknown-element/>
</ztmanifest>)";

// Both parts are inserted as they are, so callers can pass broken markup as well.
std::string manifestWith(const std::string& rootAttributes, const std::string& body = "") {
    return "<ztmanifest " + rootAttributes + ">" + body + "</ztmanifest>";
}

// The three attributes a manifest cannot do without. Tests append optional ones after a space.
const char kRequired[] = R"(version="1.0.0" product="com.tarnby.p" productversion="2.0")";

TEST(PackageManifestParse, FullDocument) {
    PackageManifest m;
    ASSERT_TRUE(m.ParseManifestXML(kFullManifest));
    EXPECT_EQ(m.GetManifestVersion(), "1.0.0");
    EXPECT_EQ(m.GetProductId(), "com.tarnby.suite.tool");
    EXPECT_EQ(m.GetProductVersion(), "1.2.3");
    // Without a productshortname attribute the short name is the end of the product id from its
    // last dot on, dot included.
    EXPECT_EQ(m.GetProductShortName(), ".tool");
    EXPECT_EQ(m.GetManifestKey(), "com.tarnby.suite.tool_v1.2.3");
    EXPECT_EQ(m.GetLegacyProductID(), 6789);
    EXPECT_TRUE(m.GetShow());
    EXPECT_TRUE(m.GetRegister());
    EXPECT_FALSE(m.GetUninstall());
    EXPECT_FALSE(m.GetUninstallOnUpgrade());  // "TRUE" is not true
    EXPECT_EQ(m.GetUpgrade(), "replace");
    EXPECT_TRUE(m.GetShowTimeWarning());
    // The empty argument is dropped, and the placeholder stays unexpanded.
    EXPECT_EQ(m.GetLegacyUninstallToolArgs(),
              (std::vector<std::string>{"--uninstall", "${Files-to-uninstall}"}));
    // The value without a key is left out, while the key without text is kept with an empty value.
    EXPECT_EQ(m.GetProductData(),
              (std::map<std::string, std::string>{{"display_name", "Tool"},  // the last one counts
                                                  {"empty", ""},
                                                  {"identifier", "com.tarnby.suite.tool"}}));
    EXPECT_TRUE(m.HasProductData("empty"));
    EXPECT_FALSE(m.HasProductData("missing"));
    // A missing key reads like an empty one, so HasProductData is what tells them apart.
    EXPECT_EQ(m.GetProductDataValue("missing"), "");
    ASSERT_EQ(m.GetPayloadEntries().size(), 2u);
    EXPECT_TRUE(m.HasPayloadOfType(ZT::PayloadEntry::kPayloadType_plugin));
    EXPECT_FALSE(m.HasPayloadOfType(ZT::PayloadEntry::kPayloadType_fonts));
    // The text is kept unchanged, comment and line breaks included.
    EXPECT_EQ(m.GetManifestText(), kFullManifest);

    // A copy has to carry the payloads and the raw text along with the attributes.
    PackageManifest copy(m);
    EXPECT_EQ(copy.GetManifestKey(), m.GetManifestKey());
    EXPECT_EQ(copy.GetPayloadEntries().size(), 2u);
    EXPECT_EQ(copy.GetManifestText(), kFullManifest);
}

// The root is the first element and its name is case-sensitive: a proper ztmanifest after another
// element does not count. Required attributes only have to be present, so an empty productversion
// passes, while the misspelt product-version is reported as missing.
TEST(PackageManifestParse, RootAndRequiredAttributes) {
    struct Case {
        std::string text;
        bool ok;
        const char* message;
    } cases[] = {
        {manifestWith(kRequired), true, ""},
        {R"(<Ztmanifest version="1" product="p" productversion="1"/>)", false,
         "xml document - ztmanifest does not have expected document root."},
        {R"(<product version="1"/><ztmanifest version="1" product="p" productversion="1"/>)", false,
         "xml document - ztmanifest does not have expected document root."},
        {R"(<ztmanifest product="p" productversion="1"/>)", false,
         "xml document - ztmanifest is missing manifest version."},
        {R"(<ztmanifest version="1" productversion="1"/>)", false,
         "xml document - ztmanifest is missing product identifier."},
        {R"(<ztmanifest version="1" product="p" product-version="1"/>)", false,
         "xml document - ztmanifest is missing product version."},
        {R"(<ztmanifest version="1" product="p" productversion=""/>)", true, ""},
        {R"(<ztmanifest version="1" product="com.tarnby.p" productversion="1">)", false,
         "XML parsing failed: "},  // truncated
        {"", false, "XML parsing failed: "},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so that a message from an earlier one cannot satisfy the
        // check.
        LogCapture log("deploy");
        PackageManifest m;
        EXPECT_EQ(m.ParseManifestXML(c.text), c.ok) << c.text;
        // Accepted cases have no message to look for.
        if (*c.message != '\0') {
            EXPECT_TRUE(log.contains(c.message)) << c.text << "\n" << log.text();
        }
    }
}

// The legacy id must be a number as a whole and fit 32 signed bits, otherwise it is 0: "12abc" is
// not read as 12, and 2147483647 is the largest value kept. -4294967297 would turn into -1 if it
// were merely truncated. Leading space is allowed.
TEST(PackageManifestParse, AttributeValues) {
    struct Case {
        const char* attributes;
        bool show;
        int32_t legacyId;
        const char* shortName;
    } cases[] = {
        {R"(legacyproductid="6789")", false, 6789, ".p"},
        {R"(legacyproductid="12abc")", false, 0, ".p"},
        {R"(legacyproductid="")", false, 0, ".p"},
        {R"(legacyproductid=" -42")", false, -42, ".p"},
        {R"(legacyproductid="2147483647")", false, 2147483647, ".p"},
        {R"(legacyproductid="2147483648")", false, 0, ".p"},  // would wrap
        {R"(legacyproductid="-4294967297")", false, 0, ".p"},
        {R"(productshortname="Short")", false, 0, "Short"},
    };
    for (const auto& c : cases) {
        PackageManifest m;
        // A bad legacy id does not fail the document; it only leaves the value at 0.
        ASSERT_TRUE(m.ParseManifestXML(manifestWith(std::string(kRequired) + " " + c.attributes)))
            << c.attributes;
        EXPECT_EQ(m.GetLegacyProductID(), c.legacyId) << c.attributes;
        EXPECT_EQ(m.GetProductShortName(), c.shortName) << c.attributes;
    }
    PackageManifest plain;
    ASSERT_TRUE(
        plain.ParseManifestXML(R"(<ztmanifest version="1" product="noDots" productversion="1"/>)"));
    // An id without a dot serves as the short name whole.
    EXPECT_EQ(plain.GetProductShortName(), "noDots");

    // Exactly "true" and "1" count; other text is false and not an error.
    const struct {
        const char* value;
        bool flag;
    } booleans[] = {{"true", true}, {"1", true}, {"TRUE", false}, {"yes", false}, {"0", false}};
    for (const auto& b : booleans) {
        PackageManifest m;
        ASSERT_TRUE(m.ParseManifestXML(
            manifestWith(kRequired, std::string("<installer-policy show=\"") + b.value + "\"/>")));
        EXPECT_EQ(m.GetShow(), b.flag) << b.value;
    }
}

TEST(PackageManifestParse, PayloadFailures) {
    PackageManifest none;
    // A manifest without a contents element is valid and simply has no payloads.
    ASSERT_TRUE(none.ParseManifestXML(manifestWith(kRequired)));
    EXPECT_TRUE(none.GetPayloadEntries().empty());
    EXPECT_FALSE(none.GetShowTimeWarning());

    LogCapture log("deploy");
    PackageManifest bad;
    // The second payload has no id, which fails the whole parse after the first one was already
    // stored.
    EXPECT_FALSE(bad.ParseManifestXML(manifestWith(
        kRequired, R"(<contents><payload id="a" type="app"/><payload type="app"/></contents>)")));
    EXPECT_TRUE(log.contains("xml document - failed to parse payload entry"));
    EXPECT_EQ(bad.GetPayloadEntries().size(), 1u);  // what was read before stays
}

TEST(PackageManifestParse, SecondParseForgetsTheFirst) {
    PackageManifest m;
    ASSERT_TRUE(m.ParseManifestXML(kFullManifest));
    // The second manifest has none of the optional parts, so each value checked below must have
    // been reset, not just overwritten. The key shows that the new product was read.
    ASSERT_TRUE(m.ParseManifestXML(manifestWith(kRequired)));
    EXPECT_TRUE(m.GetPayloadEntries().empty());
    EXPECT_TRUE(m.GetProductData().empty());
    EXPECT_TRUE(m.GetLegacyUninstallToolArgs().empty());
    EXPECT_FALSE(m.GetShow());
    EXPECT_FALSE(m.GetRegister());
    EXPECT_EQ(m.GetLegacyProductID(), 0);
    EXPECT_EQ(m.GetUpgrade(), "");
    EXPECT_EQ(m.GetManifestKey(), "com.tarnby.p_v2.0");
}

TEST(PackageManifestParse, HostileTextFailsCleanly) {
    // TinyXML descends into child elements recursively, so nesting this deep has to be turned down
    // before it can exhaust the stack.
    const size_t deep = 100000;
    std::string nested;
    for (size_t i = 0; i < deep; ++i) {
        nested += "<a>";
    }
    // Quoted values may hold "/>" and ">" without closing anything.
    std::string quoted;
    for (size_t i = 0; i < deep; ++i) {
        quoted += "<a x=\"/>\" y = '>'>";
    }
    // In the last case the spaces alone reach the size limit, and the root tags push the text over
    // it.
    const std::string cases[] = {
        manifestWith(kRequired, nested),
        manifestWith(kRequired, quoted),
        manifestWith(kRequired, std::string(PackageManifest::kMaxManifestBytes, ' ')),
    };
    for (const auto& text : cases) {
        LogCapture log("deploy");
        PackageManifest m;
        EXPECT_FALSE(m.ParseManifestXML(text));
        EXPECT_TRUE(log.contains("XML parsing failed: "));
    }
}

// The depth is the largest number of elements open at once, counted on raw text that need not be
// well formed. Self-closing tags add nothing: in the first case b leaves the depth at 1 and c
// raises it to 2. Comments and CDATA are skipped. A name must start with a letter right after the
// bracket, so of "< a><1><b>" only b counts.
TEST(PackageManifestParse, NestingDepthFollowsTheReader) {
    const struct {
        const char* text;
        int depth;
    } cases[] = {
        {"<a><b/><c></c></a>", 2},
        {"<a><!-- <b><b><b> --></a>", 1},
        {"<a><![CDATA[<b><b>]]></a>", 1},
        {"<?xml version=\"1.0\"?><a/>", 0},
        {"<? <b> ?><a>", 1},    // the instruction ends at its first ">"
        {"<a x=\"<b>\">", 1},   // quoted values are skipped
        {"<a x<b><c>", 2},      // an unquoted mess ends at the first ">"
        {"</x></x><a><a>", 2},  // stray end tags do not lower the count below zero
        {"< a><1><b>", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PackageManifest::NestingDepth(c.text), c.depth) << c.text;
    }
}

TEST(PackageManifestFile, FindsAndParsesManifestFiles) {
    namespace fs = std::filesystem;
    // The folder also holds a text file, an XML file with another name and a folder with a
    // matching name, so the search must check both name and type.
    const std::string folder = ZT::test::TestRoot::makeFolder("pkg");
    std::ofstream(folder + "/readme.txt") << "x";
    std::ofstream(folder + "/other.xml") << "<x/>";
    fs::create_directory(folder + "/sub_ztmanifest.xml");  // a folder is not a manifest
    std::ofstream(folder + "/tool_ztmanifest.xml") << kFullManifest;

    std::string path;
    ASSERT_TRUE(PackageManifest::FindManifestFile(folder, path));
    EXPECT_EQ(path, folder + "/tool_ztmanifest.xml");
    // A path that is a file, or that does not exist, gives false and no exception.
    EXPECT_FALSE(PackageManifest::FindManifestFile(folder + "/readme.txt", path));
    EXPECT_FALSE(PackageManifest::FindManifestFile(folder + "/missing", path));
    EXPECT_TRUE(PackageManifest::IsManifestFileName("a_ztmanifest.xml"));
    // The ending is case-sensitive.
    EXPECT_FALSE(PackageManifest::IsManifestFileName("a_ztmanifest.XML"));

    PackageManifest m;
    ASSERT_TRUE(m.ParseManifestFile(path));
    EXPECT_EQ(m.GetManifestFilePath(), path);
    EXPECT_EQ(m.GetProductId(), "com.tarnby.suite.tool");
    // Starts after the successful parse. The first file below is well-formed XML with the wrong
    // root; the second does not exist.
    LogCapture log("deploy");
    EXPECT_FALSE(m.ParseManifestFile(folder + "/other.xml"));
    EXPECT_FALSE(m.ParseManifestFile(folder + "/missing.xml"));
    EXPECT_TRUE(log.contains("Manifest file parsing failed: "));
}

}  // namespace
