/*
 * Checks how one payload XML element becomes a PayloadEntry, and how that entry then answers
 * questions about platform, OS version, language and kind of deployment. Each test goes through
 * parsePayload, which parses the text, feeds its root element to ParseXMLElement and hands back
 * the result with whatever was written to standard error. The table-driven tests build a fresh
 * entry per row and print the row's XML or attribute on failure, so a failing row can be
 * identified. The OS version and language tests set up state outside the entry, a release file and
 * an environment variable, before they parse.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <tinyxml.h>

#include <filesystem>
#include <fstream>

#include "deploy/package/PackageManifest.h"
#include "deploy/package/PayloadEntry.h"
#include "testing/TestRoot.h"

using ZT::PayloadEntry;

namespace {

// Parses one payload element; the standard error it wrote goes to `errors`.
bool parsePayload(const std::string& xml, PayloadEntry& entry, std::string* errors = nullptr) {
    // The document owns the element tree and dies when this function returns, so the callers'
    // checks on the entry run after its XML is gone.
    TiXmlDocument document;
    document.Parse(xml.c_str());
    // A non-fatal check, because the fatal ASSERT macros need a function returning void. It
    // catches a typo in a test's XML, which could otherwise look like a refusal by the entry.
    EXPECT_FALSE(document.Error()) << xml;
    ::testing::internal::CaptureStderr();
    // Only this call sits between the start and end of the capture, so the text compared later
    // comes from parsing the entry and not from the XML check above.
    const bool ok = entry.ParseXMLElement(document.RootElement());
    // Fetched even when the caller passes no `errors`, because this call is what ends the capture.
    // GoogleTest allows one stderr capture at a time, so leaving it open would break the next
    // parse.
    const std::string written = ::testing::internal::GetCapturedStderr();
    if (errors != nullptr) {
        *errors = written;
    }
    return ok;
}

// Holds one of nearly every sub-element, plus two incomplete ones: an empty host-ref and a
// dependency without a type. The test expects one host and one dependency, so both must be dropped
// without failing the parse.
const char kMockPlugin[] = R"(
<payload type="plugin" os="*" deployment="hostplugins" id="mockplugin-ae-mac">
  <source>AE/Mock.plugin</source>
  <subpath>Mockstuff</subpath>
  <hosts><host-ref>aftereffectsMC</host-ref><host-ref/></hosts>
  <dependencies>
    <dependency product="com.tarnby.mock.core" type="plugin"/>
    <dependency product="com.tarnby.untyped"/>
  </dependencies>
  <registry-entries>
    <registry os="windows" root="HKEY_LOCAL_MACHINE" key="SOFTWARE\Mock" name="MOCK_REG_ENTRY">1</registry>
  </registry-entries>
  <preflights><preflight os="mac" source="preflight-mac/do-mock-preflight.sh"/></preflights>
  <postflights><postflight os="mac" source="postflight-mac/do-mock-postflight.sh"/></postflights>
  <shortcuts>
    <shortcut failonerror="false">
      <sysdir type="startmenu"/>
      <original type="file">Mock.plugin</original>
    </shortcut>
  </shortcuts>
</payload>)";

TEST(PayloadEntryParse, MockPluginExample) {
    PayloadEntry p;
    ASSERT_TRUE(parsePayload(kMockPlugin, p));
    EXPECT_EQ(p.GetID(), "mockplugin-ae-mac");
    EXPECT_EQ(p.GetType(), PayloadEntry::kPayloadType_plugin);
    EXPECT_EQ(p.GetDeployment(), PayloadEntry::kDeployment_hostplugins);
    EXPECT_EQ(p.GetSource(), "AE/Mock.plugin");
    EXPECT_EQ(p.GetSubpath(), "Mockstuff");
    EXPECT_EQ(p.GetHosts(), std::vector<std::string>{"aftereffectsMC"});
    // Size checks on the lists are fatal, since the lines after them index element 0 and would
    // read past the end of an empty vector.
    ASSERT_EQ(p.GetDependencies().size(), 1u);
    EXPECT_EQ(p.GetDependencies()[0].m_dependencyType, PayloadEntry::kPayloadType_plugin);
    EXPECT_EQ(p.GetDependencies()[0].m_product, "com.tarnby.mock.core");
    // The registry entry is marked for windows and the flight scripts for mac, yet all are
    // expected in the lists. Parsing keeps items for other systems along with their os value.
    ASSERT_EQ(p.GetRegistryEntries().size(), 1u);
    EXPECT_EQ(p.GetRegistryEntries()[0].m_name, "MOCK_REG_ENTRY");
    EXPECT_EQ(p.GetRegistryEntries()[0].m_value, "1");
    ASSERT_EQ(p.GetPreflights().size(), 1u);
    ASSERT_EQ(p.GetPostflights().size(), 1u);
    const auto& pre = p.GetPreflights()[0];
    const auto& post = p.GetPostflights()[0];
    EXPECT_EQ(pre.m_sourcePath, "preflight-mac/do-mock-preflight.sh");
    EXPECT_EQ(post.m_sourcePath, "postflight-mac/do-mock-postflight.sh");
    EXPECT_EQ(pre.m_os, "mac");
    // Neither script element has an id attribute, so the expected ids are the element names.
    EXPECT_EQ(pre.m_id, "preflight");
    EXPECT_EQ(post.m_id, "postflight");
    // With no failonerror attribute the flag is expected to be true; the shortcut below, which
    // says "false", shows the opposite case.
    EXPECT_TRUE(pre.m_failOnError && post.m_failOnError);
    EXPECT_TRUE(pre.m_isPreflight);
    EXPECT_FALSE(post.m_isPreflight);
    ASSERT_EQ(p.GetShortcuts().size(), 1u);
    const auto& shortcut = p.GetShortcuts()[0];
    EXPECT_EQ(shortcut.m_sysdir, "startmenu");
    EXPECT_EQ(shortcut.m_original, "Mock.plugin");
    EXPECT_EQ(shortcut.m_type, "file");
    // The sysdir element carries only a type and no text, which gives an empty subdirectory.
    EXPECT_EQ(shortcut.m_subdir, "");
    EXPECT_FALSE(shortcut.m_failOnError);
    EXPECT_TRUE(p.IsHostAppDeployment());
    EXPECT_FALSE(p.IsApplicationDeployment());
    EXPECT_FALSE(p.HasWildcard());
}

// Covers the deployment that results from each type. A plugin, fonts or adobe_extension payload
// without the attribute gets a deployment of its own, while presets and locale_resource are
// refused. "hostapp" gives the same value as "hostplugins", and "Hostplugins" passes for a plugin
// but is an error for a resource. An unknown type still parses when its deployment is "run".
TEST(PayloadEntryParse, TypesDeploymentsAndSysdirs) {
    struct Case {
        const char* xml;
        bool ok;
        PayloadEntry::EPayloadType type;
        PayloadEntry::EDeployment deployment;
        // Filled from the sysdir element's type attribute or, without one, from its text: "logs"
        // in the resource row. Fonts and adobe_extension get theirs with no such element.
        const char* sysdir;
        // The complete standard error text, compared exactly. It is also empty for the rows
        // lacking an id or a type, which are refused without a message.
        const char* error;
    } cases[] = {
        {R"(<payload id="a" type="plugin"/>)", true, PayloadEntry::kPayloadType_plugin,
         PayloadEntry::kDeployment_hostplugins, "", ""},
        {R"(<payload id="a" type="presets"/>)", false, PayloadEntry::kPayloadType_presets,
         PayloadEntry::kDeployment_invalid, "", "ERROR: invalid deployment type: \"\"\n"},
        {R"(<payload id="a" type="presets" deployment="hostapp"/>)", true,
         PayloadEntry::kPayloadType_presets, PayloadEntry::kDeployment_hostplugins, "", ""},
        {R"(<payload id="a" type="plugin" deployment="Hostplugins"/>)", true,
         PayloadEntry::kPayloadType_plugin, PayloadEntry::kDeployment_hostplugins, "", ""},
        {R"(<payload id="a" type="resource" deployment="Hostplugins"/>)", false,
         PayloadEntry::kPayloadType_resource, PayloadEntry::kDeployment_invalid, "",
         "ERROR: invalid deployment type: \"Hostplugins\"\n"},
        {R"(<payload id="a" type="fonts"/>)", true, PayloadEntry::kPayloadType_fonts,
         PayloadEntry::kDeployment_fonts, "fonts", ""},
        {R"(<payload id="a" type="adobe_extension"/>)", true,
         PayloadEntry::kPayloadType_adobe_extension, PayloadEntry::kDeployment_adobe_cep,
         "adobe_cep", ""},
        {R"(<payload id="a" type="locale_resource"/>)", false,
         PayloadEntry::kPayloadType_locale_resource, PayloadEntry::kDeployment_invalid, "",
         "ERROR: invalid deployment type: \"\"\n"},
        {R"(<payload id="a" type="app" deployment="sysdir"><sysdir type="appsupport">t</sysdir></payload>)",
         true, PayloadEntry::kPayloadType_app, PayloadEntry::kDeployment_sysdir, "appsupport", ""},
        {R"(<payload id="a" type="resource" deployment="sysdir"><sysdir>logs</sysdir></payload>)",
         true, PayloadEntry::kPayloadType_resource, PayloadEntry::kDeployment_sysdir, "logs", ""},
        {R"(<payload id="a" type="odd" deployment="run"/>)", true,
         PayloadEntry::kPayloadType_invalid, PayloadEntry::kDeployment_run, "", ""},
        {R"(<payload type="app"/>)", false, PayloadEntry::kPayloadType_invalid,
         PayloadEntry::kDeployment_invalid, "", ""},
        {R"(<payload id="a"/>)", false, PayloadEntry::kPayloadType_invalid,
         PayloadEntry::kDeployment_invalid, "", ""},
    };
    for (const auto& c : cases) {
        PayloadEntry p;
        std::string errors;
        EXPECT_EQ(parsePayload(c.xml, p, &errors), c.ok) << c.xml;
        EXPECT_EQ(errors, c.error) << c.xml;
        // After a refused parse the type, deployment and sysdir columns are not compared, so their
        // values in those rows state no requirement.
        if (c.ok) {
            EXPECT_EQ(p.GetType(), c.type) << c.xml;
            EXPECT_EQ(p.GetDeployment(), c.deployment) << c.xml;
            EXPECT_EQ(p.GetSysDir(), c.sysdir) << c.xml;
        }
    }
}

// A bad sub-item costs only itself: the payload still parses and keeps its good items. Of the four
// conditions the first is valid, and the others lack text, have an unsupported type and have an
// unsupported policy, in that order.
TEST(PayloadEntryParse, DefectiveSubItemsAreDropped) {
    PayloadEntry p;
    std::string errors;
    ASSERT_TRUE(parsePayload(R"(<payload id="a" type="app">
      <preconditions>
        <condition type="file" matchpolicy="force">/opt</condition>
        <condition type="file" matchpolicy="force"></condition>
        <condition type="dir" matchpolicy="skip">x</condition>
        <condition type="regkey" matchpolicy="maybe">x</condition>
      </preconditions>
      <shortcuts><shortcut><original>x</original></shortcut></shortcuts>
      <postflights>
        <postflight source="ignored.sh" failonerror="0" isWebViewBootstrapInstaller="true"><command>run it</command></postflight>
        <postflight id="nothing"/>
      </postflights>
      <preflights><preflight source="" isWebViewBootstrapInstaller="true"/></preflights>
    </payload>)",
                             p, &errors));
    ASSERT_EQ(p.GetPreconditions().size(), 1u);
    EXPECT_EQ(p.GetPreconditions()[0].m_conditionType, PayloadEntry::kConditionType_file);
    EXPECT_EQ(p.GetPreconditions()[0].m_matchPolicy, PayloadEntry::kMatchPolicy_force);
    EXPECT_EQ(p.GetPreconditions()[0].m_text, "/opt");
    // An exact match on order and count. The three conditions come first, then the shortcut
    // without a sysdir. The postflight holding only an id adds no line, so it must be dropped
    // silently.
    EXPECT_EQ(errors,
              "WARNING: precondition missing child text.\n"
              "WARNING: unsupported/unset precondition type encountered.\n"
              "WARNING: precondition with unsupported/unset match policy encountered.\n"
              "WARNING: invalid shortcut encountered, missing original and/or sysdir value.\n");
    EXPECT_TRUE(p.GetShortcuts().empty());
    ASSERT_EQ(p.GetPostflights().size(), 1u);
    EXPECT_EQ(p.GetPostflights()[0].m_command, "run it");
    // The first postflight has both a source attribute and a command child; the command wins and
    // the source stays empty.
    EXPECT_EQ(p.GetPostflights()[0].m_sourcePath, "");
    // "0" turns the flag off here, just as "false" does for the shortcut in the mock plugin.
    EXPECT_FALSE(p.GetPostflights()[0].m_failOnError);
    EXPECT_TRUE(p.GetPostflights()[0].m_isWebViewBootstrapInstaller);
    ASSERT_EQ(p.GetPreflights().size(), 1u);
    // Both script elements set this attribute to "true", but only the postflight is expected to
    // take it over. The preflight itself is kept although its source is empty.
    EXPECT_FALSE(p.GetPreflights()[0].m_isWebViewBootstrapInstaller);
    EXPECT_EQ(p.GetID(), "a");
}

// The expected values hold for a Linux build. Matching is exact in case and length, so "Linux" and
// "posix2" do not apply. An absent attribute applies everywhere, whereas an empty one applies
// nowhere.
TEST(PayloadEntryPlatform, OsValues) {
    struct Case {
        const char* os;  // null: no attribute
        bool applies;
    } cases[] = {
        {nullptr, true}, {"*", true},      {"linux", true},   {"linux-x86_64", true},
        {"posix", true}, {"mac", false},   {"macos", false},  {"", false},
        {"win", false},  {"Linux", false}, {"posix2", false},
    };
    for (const auto& c : cases) {
        PayloadEntry p;
        const std::string os = c.os ? std::string(" os=\"") + c.os + "\"" : "";
        // Parsing must succeed even for "mac" or "win": a payload for another platform is valid,
        // and whether it applies is asked separately below.
        ASSERT_TRUE(parsePayload("<payload id=\"a\" type=\"app\"" + os + "/>", p));
        EXPECT_EQ(p.SupportsCurrentPlatform(), c.applies) << (c.os ? c.os : "(absent)");
    }
}

TEST(PayloadEntryPlatform, OsVersionBoundsAgainstTheRelease) {
    const std::string etc = ZT::test::TestRoot::path() + "/etc";
    // The directory has to exist first, since opening an ofstream does not create it.
    std::filesystem::create_directories(etc);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a row asks about the release.
    std::ofstream(etc + "/os-release") << "NAME=\"Test\"\nVERSION_ID=\"12.4\"\n";
    struct Case {
        const char* bounds;
        bool applies;
    } cases[] = {
        {"", true},
        {R"(os-min-version="12.4.0")", true},
        {R"(os-min-version="12.4.1")", false},
        {R"(os-min-version="11")", true},
        {R"(os-max-version="12.4")", true},
        {R"(os-max-version="12.3.9")", false},
        {R"(os-min-version="12" os-max-version="13")", true},
    };
    for (const auto& c : cases) {
        PayloadEntry p;
        ASSERT_TRUE(
            parsePayload(std::string("<payload id=\"a\" type=\"app\" ") + c.bounds + "/>", p));
        EXPECT_EQ(p.SupportsCurrentOS(), c.applies) << c.bounds;
    }
}

// The language is set before each parse and stays set while the source is read. The plain source
// element after the list must lose to the locale sources.
TEST(PayloadEntryLocale, ChoosesTheUsersLanguage) {
    const char* xml = R"(<payload id="l" type="locale_resource" deployment="sysdir">
      <locale-sources>
        <locale-source><os-locale>en-US</os-locale><source>en/Help</source></locale-source>
        <locale-source><os-locale>de-DE</os-locale><source>de/Help</source></locale-source>
      </locale-sources>
      <source>ignored</source>
    </payload>)";
    ::setenv("LANGUAGE", "de_DE.UTF-8", 1);
    PayloadEntry german;
    ASSERT_TRUE(parsePayload(xml, german));
    // "de_DE.UTF-8" has to match "de-DE" despite the underscore and the encoding suffix.
    EXPECT_EQ(german.GetSource(), "de/Help");
    ::setenv("LANGUAGE", "ja_JP", 1);
    PayloadEntry other;
    ASSERT_TRUE(parsePayload(xml, other));
    EXPECT_EQ(other.GetSource(), "en/Help");  // English stands in
    ::unsetenv("LANGUAGE");
}

// The rows pair near misses. "Ext.ZXP" counts as a zxp file whatever its case, while "zxp.d/x"
// does not, because the letters are not its extension. Two rows use the sysdir deployment, but
// only the one that names a sysdir counts as a sysdir deployment.
TEST(PayloadEntryQueries, Helpers) {
    struct Case {
        const char* xml;
        bool wildcard;
        bool zxp;
        bool cef;
        bool app;
        bool sysdir;
    } cases[] = {
        {R"(<payload id="a" type="app"><source>A.app</source></payload>)", false, false, false,
         true, false},
        {R"(<payload id="a" type="adobe_extension"><source>x/Ext.ZXP</source></payload>)", false,
         true, true, false, false},
        {R"(<payload id="a" type="resource" deployment="sysdir"><source>R/*</source></payload>)",
         true, false, false, false, false},
        {R"(<payload id="a" type="resource" deployment="sysdir"><sysdir type="logs"/><source>zxp.d/x</source></payload>)",
         false, false, false, false, true},
    };
    for (const auto& c : cases) {
        PayloadEntry p;
        ASSERT_TRUE(parsePayload(c.xml, p));
        EXPECT_EQ(p.HasWildcard(), c.wildcard) << c.xml;
        EXPECT_EQ(p.IsZxpFile(), c.zxp) << c.xml;
        EXPECT_EQ(p.IsAdobeCEFDeployment(), c.cef) << c.xml;
        EXPECT_EQ(p.IsApplicationDeployment(), c.app) << c.xml;
        EXPECT_EQ(p.IsSysDirDeployment(), c.sysdir) << c.xml;
    }
}

}  // namespace
