/*
 * Runs HostAppCheck against made-up installations and checks which editing hosts it reports, in
 * what order and with which paths. Each row of the case table lists bundles and Premiere folders;
 * the parameterized test builds those folders under the test root, feeds a fake locator, writes
 * the Premiere paths plist, runs one unforced search and hands the check to the row's own lambda.
 * The installations have to be in place before FindHosts runs, since that call fills the list the
 * lambdas read. The remaining tests cover token mapping, JSON output, legacy uninstall names,
 * logging and the locator that reads desktop entries.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "deploy/AppBundleLocator.h"
#include "deploy/HostAppCheck.h"
#include "deploy/HostAppDetector.h"
#include "foundation/json/picojson.h"
#include "model/FileUtils.h"
#include "testing/FakeAppBundleLocator.h"
#include "testing/LogCapture.h"
#include "testing/TestRoot.h"

using ZT::HostAppCheck;
using ZT::HostAppSpec;

namespace {
namespace host_app_check {

std::string root() {
    return ZT::test::TestRoot::path();
}

// An application bundle folder under the root's /opt.
std::string makeApp(const std::string& name) {
    const std::string path = root() + "/opt/" + name;
    // The Contents folder makes the path look like a bundle on disk. No Info.plist is written
    // here, so a name or version has to come from the fake locator or from a file the test adds
    // itself.
    ZTL::FileUtils::Makedirs(path + "/Contents");
    return path;
}

// One bundle for the fake locator. The folder may have several parts, such as "AE 2023/AE.app",
// which lets a test check paths derived from the folder around the bundle.
struct App {
    std::string bundleId;
    std::string folder;  // below /opt
    std::string name;
    std::string version;  // empty: the bundle has none
};

// Writes the plist in which Premiere installations are looked up: an outer dict with one inner
// dict per path, keyed "0", "1" and so on. Each inner dict carries an unrelated key ahead of
// PluginInstallPath, so a reader that takes the first string instead of looking up the key gets
// "x" and fails.
void writePremierePaths(const std::vector<std::string>& pluginInstallPaths) {
    std::string plist = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
    for (size_t i = 0; i < pluginInstallPaths.size(); ++i) {
        plist += "<key>" + std::to_string(i) +
                 "</key><dict><key>Other</key><string>x</string>"
                 "<key>PluginInstallPath</key><string>" +
                 pluginInstallPaths[i] + "</string></dict>";
    }
    // The last entry is a string where the others are dicts; the search has to pass over it
    // without losing the entries before it.
    plist += "<key>NotADict</key><string>x</string></dict></plist>";
    ZTL::FileUtils::Makedirs(root() + "/etc");
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the search reads it.
    std::ofstream(root() + "/etc/" + ZT::AdobePremiereDetector_Mac::kPathsPlistName) << plist;
}

// One row of the table. The check lambda gets a HostAppCheck whose FindHosts(false) has already
// run once, and may call it again, as the forced run case does.
struct HostCase {
    const char* name;
    std::vector<App> apps;
    // Premiere installations: folder below /opt and version.
    std::vector<std::pair<std::string, std::string>> premiere;
    std::function<void(HostAppCheck&)> check;
};

// GoogleTest finds this overload by argument type and prints the row's name when a case fails,
// instead of the raw bytes of the struct.
void PrintTo(const HostCase& c, std::ostream* out) {
    *out << c.name;
}

// Flattens the found hosts to "abbreviation@version" in list order, so one comparison covers
// selection, order and version. A missing part stays empty: After Effects without a version gives
// "aftereffects@", and a host with neither gives "@".
std::vector<std::string> tokens(const HostAppCheck& check) {
    std::vector<std::string> out;
    for (const HostAppSpec& spec : check.GetFoundHosts()) {
        out.push_back(spec.hostAbbreviation + "@" + spec.hostVersion);
    }
    return out;
}

const char* const kAE = "com.adobe.AfterEffects";
const char* const kAEBeta = "com.adobe.AfterEffectsBeta";
const char* const kUnreal = "com.epicgames.UnrealEditor";

// The expected paths are built inside the lambdas, so root() is asked while a case runs and not
// when the table is made.
std::vector<HostCase> hostCases() {
    using V = std::vector<std::string>;
    return {
        {"two releases and a beta of After Effects, releases first",
         {{kAEBeta, "AE Beta/AE.app", "AE", "24.0"},
          {kAE, "AE 2023/AE.app", "AE", "23.0"},
          {kAE, "AE 2022/AE.app", "AE", "22.1"}},
         {},
         [](HostAppCheck& check) {
             // The beta was added first and has the highest version, 24.0, yet comes last:
             // releases go ahead of betas whatever the order of adding or the version.
             EXPECT_EQ(tokens(check),
                       (V{"aftereffects@23.0", "aftereffects@22.1", "aftereffects@24.0"}));
             const HostAppSpec& ae = check.GetFoundHosts()[0];
             EXPECT_EQ(ae.kind, 0);
             EXPECT_EQ(ae.hostAppPath, root() + "/opt/AE 2023/AE.app");
             // The plug-in, preset and script folders lie beside AE.app in "AE 2023", not inside
             // the bundle.
             EXPECT_EQ(ae.hostPluginPath, root() + "/opt/AE 2023/Plug-ins");
             EXPECT_EQ(ae.hostPresetsPath, root() + "/opt/AE 2023/Presets");
             EXPECT_EQ(ae.hostScriptsPath, root() + "/opt/AE 2023/Scripts");
             // The shared folder is the common MediaCore one, whose 7.0 is fixed and does not
             // follow the host's version 23.0.
             EXPECT_EQ(ae.hostSharedPath, root() + "/var/lib/Adobe/Common/Plug-ins/7.0/MediaCore");
         }},
        {"After Effects below 13 is dropped, one without a version kept",
         {{kAE, "Old/AE.app", "AE", "12.2"}, {kAE, "NoVersion/AE.app", "AE", ""}},
         {},
         [](HostAppCheck& check) { EXPECT_EQ(tokens(check), (V{"aftereffects@"})); }},
        {"Unreal Editor 5.3 is not this host but 5.1.1, 5.0.3 and no version are",
         {{kUnreal, "UE53/UE.app", "UE", "5.3"},
          {kUnreal, "UE511/UE.app", "UE", "5.1.1"},
          {kUnreal, "UE503/UE.app", "UE", "5.0.3"},
          {kUnreal, "UEnone/UE.app", "UE", ""},
          {kUnreal, "UE4x/UE.app", "UE", "4.27"}},
         {},
         [](HostAppCheck& check) {
             // Five bundles share one identifier and four are kept. The version picks the
             // abbreviation: 5.1.1 gives unreal5_1 and 5.0.3 gives unreal5_0, 5.3 is dropped,
             // while an empty version and 4.27 stay in the list without an abbreviation.
             EXPECT_EQ(tokens(check), (V{"unreal5_1@5.1.1", "unreal5_0@5.0.3", "@", "@4.27"}));
             EXPECT_EQ(check.GetFoundHosts()[0].kind, 12);
             EXPECT_EQ(check.GetFoundHosts()[1].kind, 13);
             EXPECT_EQ(check.GetFoundHosts()[2].kind, -1);
             // The path is compared as text, so the two ".." parts have to stay unresolved.
             EXPECT_EQ(check.GetFoundHosts()[0].hostSharedPath,
                       root() + "/opt/UE511/../../Plugins/Marketplace");
             // The HostTokens test shows that unreal5_1 and unreal4 map to -1, which is also the
             // kind of the third host here. A match on kind alone could therefore return hosts the
             // token does not name; at most one may come back.
             for (const char* token : {"unreal5_1", "unreal5_0", "unreal4", "x"}) {
                 std::vector<HostAppSpec> matched;
                 check.MatchHostSpecs(token, matched);
                 EXPECT_LE(matched.size(), 1u) << token;
             }
         }},
        {"aliases select After Effects and Premiere Pro",
         {{kAE, "AE/AE.app", "AE", "23.0"}},
         {{"Premiere", "23.1"}},
         [](HostAppCheck& check) {
             EXPECT_TRUE(check.HostIsInstalled("aftereffectsMC"));
             EXPECT_TRUE(check.HostIsInstalled("aftereffects+premiere"));
             // The vector starts with one default element. A size of 2 after the call shows that
             // the matches replace the old content; appending would give 3.
             std::vector<HostAppSpec> both{HostAppSpec()};
             ASSERT_TRUE(check.MatchHostSpecs("aftereffects+premiere", both));
             ASSERT_EQ(both.size(), 2u);
             EXPECT_EQ(both[0].kind, 0);
             EXPECT_EQ(both[1].kind, 2);
             std::vector<HostAppSpec> mediaCore;
             ASSERT_TRUE(check.MatchHostSpecs("aftereffectsMC", mediaCore));
             EXPECT_EQ(mediaCore.size(), 1u);
             EXPECT_FALSE(check.HostIsInstalled("AfterEffects"));
             // The installed version is 23.0. With both flags off 23.4 matches on the major number
             // 23; the first flag makes the minor number count, and 4 differs from 0.
             EXPECT_TRUE(check.HostVersionIsInstalled("aftereffects", "23.4", false, false));
             EXPECT_FALSE(check.HostVersionIsInstalled("aftereffects", "23.4", true, false));
             // Premiere is installed as 23.1. Asking for 23.1.7 passes while major and minor
             // count, and fails once the second flag brings in the third number. Version 22 fails
             // even with both flags off, as the major number differs.
             EXPECT_TRUE(check.HostVersionIsInstalled("premiere", "23.1.7", true, false));
             EXPECT_FALSE(check.HostVersionIsInstalled("premiere", "23.1.7", true, true));
             EXPECT_FALSE(check.HostVersionIsInstalled("premiere", "22", false, false));
         }},
        {"only Premiere Pro answers the combined alias",
         {},
         {{"Premiere", "22.0"}},
         [](HostAppCheck& check) {
             // One of the two applications is enough for the combined alias, but aftereffectsMC
             // needs After Effects itself.
             EXPECT_TRUE(check.HostIsInstalled("aftereffects+premiere"));
             EXPECT_FALSE(check.HostIsInstalled("aftereffectsMC"));
         }},
        {"Premiere Pro 7.0 is dropped, 8.2 gets the 7.0 MediaCore folder and CC14",
         {{kAE, "AE138/AE.app", "After Effects", "13.8.1"}},
         {{"Premiere7", "7.0"}, {"Premiere82", "8.2"}, {"Premiere6", "6.0"}},
         [](HostAppCheck& check) {
             // Of the three Premiere folders only 8.2 is left; 7.0 and 6.0 are too old. After
             // Effects comes first.
             EXPECT_EQ(tokens(check), (V{"aftereffects@13.8.1", "premiere@8.2"}));
             const HostAppSpec& premiere = check.GetFoundHosts()[1];
             // The plist holds the plug-in folder inside the bundle; the application path is what
             // remains once that suffix is cut off.
             EXPECT_EQ(premiere.hostAppPath, root() + "/opt/Premiere82");
             EXPECT_EQ(premiere.hostSharedPath,
                       root() + "/var/lib/Adobe/Common/Plug-ins/7.0/MediaCore");
             std::string key;
             std::string name;
             premiere.GetLegacyMacUninstallTokens(key, name);
             EXPECT_EQ(key, "PremiereProCC14");
             EXPECT_EQ(name, "Premiere Pro CC14");
             check.GetFoundHosts()[0].GetLegacyMacUninstallTokens(key, name);
             EXPECT_EQ(key, "AfterEffectsCC15_3");
             EXPECT_EQ(name, "After Affects CC15.3");
         }},
        {"a forced run lists every host twice",
         {{"com.apple.FinalCut", "FCP/FCP.app", "Final Cut Pro", "10.6"},
          {"com.apple.motionapp", "Motion/Motion.app", "Motion", "5.6"},
          {"com.fxhome.HitFilm3Pro", "HitFilm/HF.app", "HitFilm", "3"},
          {"com.avid.mediacomposer", "MC/MC.app", "Media Composer", "2023"},
          {"com.blackmagic-design.DaVinciResolveLite", "Resolve/R.app", "Resolve", "18"},
          {"com.epicgames.UE4Editor", "UE4/UE4.app", "UE4", "4.27"}},
         {},
         [](HostAppCheck& check) {
             // The list does not follow the order in which the bundles were added: Motion was
             // added second but comes after HitFilm and Media Composer.
             const V once{"finalcutprox@10.6", "hitfilm@3",  "mediacomposer@2023",
                          "motion@5.6",        "resolve@18", "unreal4@4.27"};
             EXPECT_EQ(tokens(check), once);
             const auto& found = check.GetFoundHosts();
             EXPECT_EQ(found[0].hostSharedPath, root() + "/usr/local/lib/FxPlug");
             EXPECT_EQ(found[1].hostSharedPath, root() + "/usr/OFX/Plugins");
             EXPECT_EQ(found[2].hostPluginPath, root() + "/var/lib/Avid/AVX2_Plug-ins");
             EXPECT_EQ(found[4].hostSharedPath, root() + "/usr/OFX/Plugins");
             // A second unforced search still succeeds and leaves the list as it was. A forced one
             // searches again and appends to the list without emptying it, so all six hosts appear
             // twice.
             EXPECT_TRUE(check.FindHosts(false));
             EXPECT_EQ(tokens(check), once);
             EXPECT_TRUE(check.FindHosts(true));
             V twice = once;
             twice.insert(twice.end(), once.begin(), once.end());
             EXPECT_EQ(tokens(check), twice);
         }},
        {"a Premiere path shorter than its suffix names no application",
         {},
         {{"", ""}},
         [](HostAppCheck& check) { EXPECT_TRUE(check.GetFoundHosts().empty()); }},
    };
}

class HostDetection : public ::testing::TestWithParam<HostCase> {};

// Builds the installations of one row, searches once and lets the row judge the result.
TEST_P(HostDetection, FindsWhatIsInstalled) {
    const HostCase& c = GetParam();
    auto locator = std::make_shared<ZT::test::FakeAppBundleLocator>();
    for (const App& app : c.apps) {
        locator->add(app.bundleId, makeApp(app.folder), app.name, app.version);
    }
    std::vector<std::string> premierePaths;
    for (const auto& premiere : c.premiere) {
        if (premiere.first.empty()) {
            // An empty folder name in the table marks this case. No bundle is made; the path is
            // too short to have the suffix removed, so it must yield no host.
            premierePaths.push_back("/Short");  // shorter than "/Contents/Plug-Ins/Common"
            continue;
        }
        const std::string app = makeApp(premiere.first);
        // Premiere is not added under a bundle identifier. The locator only knows its name and
        // version by path, so the search can reach it through the plist alone.
        locator->setInfo(app, "Premiere Pro", premiere.second);
        premierePaths.push_back(app + ZT::AdobePremiereDetector_Mac::kPluginPathSuffix);
    }
    // Rows without Premiere leave the plist out altogether, so these cases also cover a search
    // with no such file.
    if (!premierePaths.empty()) {
        writePremierePaths(premierePaths);
    }
    HostAppCheck check(false, locator);
    const bool any = check.FindHosts(false);
    // The return value has to agree with the list: true exactly when at least one host was found.
    EXPECT_EQ(any, !check.GetFoundHosts().empty());
    c.check(check);
}

INSTANTIATE_TEST_SUITE_P(Table, HostDetection, ::testing::ValuesIn(hostCases()));

// Only the exact spelling maps to a kind; everything else, the empty string included, gives -1.
// The combined alias has a kind of its own, 3, although a match on it returns hosts of kinds 0 and
// 2.
TEST(HostTokens, MapExactlyAndCaseSensitively) {
    EXPECT_EQ(HostAppCheck::TokenToHostApp("aftereffects"), 0);
    EXPECT_EQ(HostAppCheck::TokenToHostApp("aftereffects+premiere"), 3);
    EXPECT_EQ(HostAppCheck::TokenToHostApp("vegas"), 11);
    EXPECT_EQ(HostAppCheck::TokenToHostApp("unreal4"), -1);
    EXPECT_EQ(HostAppCheck::TokenToHostApp("unreal5_1"), -1);
    EXPECT_EQ(HostAppCheck::TokenToHostApp("Motion"), -1);
    EXPECT_EQ(HostAppCheck::TokenToHostApp(""), -1);
}

TEST(HostSpec, ToJsonEscapesAndParses) {
    HostAppSpec spec;
    // Empty fields are left out, so a default spec gives a bare "{}". The three fields set below
    // are the only ones in the later output.
    EXPECT_EQ(spec.ToJSON(), "{}");
    spec.hostAbbreviation = "aftereffects";
    spec.hostDisplayName = "My \"Best\" App\\\n\x01";
    spec.hostSharedPath = "/opt/x";
    const std::string json = spec.ToJSON();
    EXPECT_EQ(json,
              "{\n  \"hostAbbreviation\": \"aftereffects\",\n  \"hostDisplayName\": \"My "
              "\\\"Best\\\" App\\\\\\n\\u0001\",\n  \"hostSharedPath\": \"/opt/x\"\n}");
    // picojson returns its error text, so an empty string means the output parsed. Reading the
    // name back shows that the escaping loses nothing.
    picojson::value value;
    ASSERT_TRUE(picojson::parse(value, json).empty());
    EXPECT_EQ(value.get("hostDisplayName").get<std::string>(), spec.hostDisplayName);
}

TEST(HostSpec, LegacyTokensFollowTheVersion) {
    struct Case {
        ZT::EHostApp kind;
        const char* version;
        const char* key;
        const char* name;
    } cases[] = {
        {0, "16.0.1", "AfterEffectsCC19", "After Affects CC19"},
        {0, "13.8.1", "AfterEffectsCC15_3", "After Affects CC15.3"},
        {0, "13.5", "AfterEffectsCC15", "After Affects CC15"},
        {0, "13.2", "AfterEffectsCC14", "After Affects CC14"},
        {3, "11.0", "AfterEffectsCS6", "After Affects CS6"},
        {0, "23.0", "AfterEffects", "After Affects "},
        {2, "10.2", "PremiereProCC15_3", "Premiere Pro CC15.3"},
        {2, "13.0.1", "PremiereProCC19", "Premiere Pro CC19"},
        {2, "9.0", "PremiereProCC15", "Premiere Pro CC15"},
        {2, "14.0", "PremierePro", "Premiere Pro "},
    };
    for (const Case& c : cases) {
        HostAppSpec spec;
        spec.kind = c.kind;
        spec.hostVersion = c.version;
        std::string key;
        std::string name;
        spec.GetLegacyMacUninstallTokens(key, name);
        EXPECT_EQ(key, c.key) << c.version;
        EXPECT_EQ(name, c.name) << c.version;
    }
    HostAppSpec resolve;
    resolve.kind = 10;
    // Filled beforehand to show that a host of another kind leaves the key untouched and only
    // prints a message.
    std::string key = "kept";
    std::string name = "kept";
    ::testing::internal::CaptureStdout();
    resolve.GetLegacyMacUninstallTokens(key, name);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("only implemented for Adobe"),
              std::string::npos);
    EXPECT_EQ(key, "kept");
}

TEST(HostSpec, InstalledHostsAreLogged) {
    ZT::test::LogCapture log("deploy");
    auto locator = std::make_shared<ZT::test::FakeAppBundleLocator>();
    locator->add("com.blackmagic-design.DaVinciResolve", makeApp("R/R.app"), "Resolve", "18.5");
    HostAppCheck check(false, locator);
    check.FindHosts(false);
    check.LogInstalledHosts();
    EXPECT_TRUE(
        log.contains("host found: Resolve (v18.5) plugins: \"" + root() + "/usr/OFX/Plugins\""));
}

TEST(XdgLocator, FindsBundlesThroughDesktopEntriesInFolderOrder) {
    // The user's data folder must be searched before the shared ones. The shared list also holds a
    // relative entry and a folder that does not exist; neither may add a result or stop the
    // search.
    const std::string home = root() + "/xdg-home";
    const std::string shared = root() + "/xdg-shared";
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (shared + ":relative:" + root() + "/none").c_str(), 1);
    const std::string userApp = makeApp("User AE.app");
    const std::string sharedApp = makeApp("Shared AE.app");
    // Only the user's bundle gets an Info.plist; the shared one stays without, for the empty
    // result checked further down.
    std::ofstream(userApp + "/Contents/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundleName</key><string>After Effects</string>"
           "<key>CFBundleShortVersionString</key><string>23.1</string></dict></plist>";
    ZTL::FileUtils::Makedirs(home + "/applications");
    ZTL::FileUtils::Makedirs(shared + "/applications");
    // The Path in the action group comes first and must be ignored, as only the [Desktop Entry]
    // group counts. Blanks around the equals sign and the trailing slash are dropped from the
    // result.
    std::ofstream(home + "/applications/com.adobe.AfterEffects.desktop")
        << "[Desktop Action x]\nPath=/wrong\n[Desktop Entry]\nName=AE\nPath = " << userApp << "/\n";
    // Windows line ends must not hide the group header or remain at the end of the path.
    std::ofstream(shared + "/applications/com.adobe.AfterEffects.desktop")
        << "[Desktop Entry]\r\nPath=" << sharedApp << "\r\n";
    std::ofstream(shared + "/applications/com.apple.motionapp.desktop")
        << "[Desktop Entry]\nPath=relative/path\n";

    ZT::XdgAppBundleLocator locator;
    EXPECT_EQ(locator.ApplicationPaths("com.adobe.AfterEffects"),
              (std::vector<std::string>{userApp, sharedApp}));
    EXPECT_TRUE(locator.ApplicationPaths("com.apple.motionapp").empty());
    // Joined to the applications folder, this identifier would lead to an existing entry. The
    // empty result therefore shows that it is refused for its form, not because the file is
    // absent.
    EXPECT_TRUE(locator.ApplicationPaths("../applications/com.adobe.AfterEffects").empty());
    std::string name;
    std::string version;
    locator.ReadBundleInfo(userApp, name, version);
    EXPECT_EQ(name, "After Effects");
    EXPECT_EQ(version, "23.1");
    // Both strings still hold the values of the first bundle, so the empty results show that they
    // are reset when there is no Info.plist.
    locator.ReadBundleInfo(sharedApp, name, version);
    EXPECT_EQ(name, "");
    EXPECT_EQ(version, "");
    EXPECT_EQ(ZT::XdgAppBundleLocator::DesktopEntryPath("[Desktop Entry]\nPath=/a\\sb\n"), "/a b");

    // Built without a locator, the check still finds both bundles through the desktop entries, in
    // the same order. The second has no version and is kept all the same.
    HostAppCheck check(false);
    ASSERT_TRUE(check.FindHosts(false));
    ASSERT_EQ(check.GetFoundHosts().size(), 2u);
    EXPECT_EQ(check.GetFoundHosts()[0].hostDisplayName, "After Effects");
    EXPECT_EQ(check.GetFoundHosts()[1].hostVersion, "");
}

}  // namespace host_app_check
}  // namespace
