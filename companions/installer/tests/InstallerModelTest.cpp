/*
 * Tests the installer's model from the scan of its package archives to the notice it posts when an
 * install is done. The bundle tests write real archives to a fresh folder, record their digests in
 * the process-wide validation table and then call Initialize, so anything a test breaks must be
 * broken between those steps. Other tests skip Initialize and set the model's packages, suite data
 * or process list directly. The desktop and root tests start real child processes, which must be
 * killed and reaped before a failed assertion can leave the test.
 */
#include <gtest/gtest.h>

#include <log4cpp/Priority.hh>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "companions/installer/InstallerModel.h"
#include "companions/installer/InstallerValidationRows.h"
#include "deploy/InstallValidation.h"
#include "foundation/PlatformLocations.h"
#include "foundation/SystemLog.h"
#include "messaging/client/ProductAPI.h"
#include "model/FileUtils.h"
#include "testing/FakeAppBundleLocator.h"
#include "companions/installer/tests/ModelOutcome.h"
#include "testing/Eventually.h"
#include "testing/FakeService.h"
#include "testing/Log4CppCapture.h"
#include "testing/ReceivedJson.h"
#include "testing/TestRoot.h"
#include "testing/ZipBuilder.h"

namespace fs = std::filesystem;
using ZT::InstallerModel;
using ZT::PackageInfo;
using ZT::ProcessInfo;

namespace {

using Strings = std::vector<std::string>;

// Two sources of the same facts are given different values on purpose: the productversion
// attribute says 9.9 while the product data says 2024.0.0, which is the version the tests expect.
// The legacyproductid attribute of 7 holds unless extraData brings a legacy_product_id value. The
// texts go in unescaped, so the arguments must already be valid XML.
std::string manifest(const std::string& id, const std::string& displayName,
                     const std::string& policy, const std::string& payloads,
                     const std::string& extraData = "") {
    return "<ztmanifest version=\"1.0.0\" product=\"" + id +
           "\" productversion=\"9.9\" legacyproductid=\"7\"><installer-policy " + policy +
           "/><product-data><value key=\"identifier\">" + id +
           "</value><value key=\"version\">2024.0.0</value><value key=\"display_name\">" +
           displayName + "</value>" + extraData + "</product-data><contents>" + payloads +
           "</contents></ztmanifest>";
}

// A payload that names no hosts; a package holding one counts as not requiring a host.
const std::string kSysdirPayload =
    "<payload id=\"a\" type=\"resource\" deployment=\"sysdir\" os=\"*\"><source>A</source>"
    "<sysdir type=\"appsupport\"/></payload>";

// The payload id comes from the number of hosts, so three hosts give p3 and one gives p1. Two
// payloads in one manifest need different host counts to have different ids.
std::string pluginPayload(const Strings& hosts, const std::string& os = "*") {
    std::string refs;
    for (const auto& host : hosts) {
        refs += "<host-ref>" + host + "</host-ref>";
    }
    return "<payload id=\"p" + std::to_string(hosts.size()) +
           "\" type=\"plugin\" deployment=\"hostplugins\" os=\"" + os +
           "\"><source>P</source><hosts>" + refs + "</hosts></payload>";
}

struct Archive {
    std::string fileName;
    std::string manifestText;
};

// The five archives an installer bundle carries, as the build packs them.
std::vector<Archive> standardArchives() {
    // Tests pick archives by position: index 1 is qvredirect, index 2 is the application, and the
    // last is the service, which one test pops off. A new archive must not shift these.
    return {
        {"net.veltro.qvnotify.zip", manifest("net.veltro.qvnotify", "qvnotify", "", kSysdirPayload)},
        {"net.veltro.qvredirect.zip",
         manifest("net.veltro.qvredirect", "qvredirect", "show=\"1\"", kSysdirPayload)},
        {"com.tarnby.app.zip",
         manifest("net.veltro.app-manager", "Veltro", "show=\"1\"", kSysdirPayload,
                  "<value key=\"legacy_product_id\">42</value>")},
        {"com.tarnby.ztuninstaller.zip",
         manifest("com.tarnby.uninstaller", "ztuninstaller", "", kSysdirPayload)},
        {"com.tarnby.service.zip",
         manifest("com.tarnby.service", "Tarnby Service", "register=\"1\"", kSysdirPayload)},
    };
}

// A copy of an installer's resources folder under the test root: the packages folder with its
// archives and suite description, and the strings file. The validation rows carry the digests of
// the archives written, as the build records them.
class Bundle {
  public:
    // A numbered folder for each bundle keeps the files of an earlier one out of the scan. The
    // constructor points the process-wide resources folder here, so the newest bundle is the one a
    // model finds. The packages folder stays empty until write is called.
    Bundle() : _resources(ZT::test::TestRoot::makeFolder("bundle" + std::to_string(++_made))) {
        ZT::PlatformLocations::setMainBundleResourcesDir(_resources);
        fs::create_directories(packages());
    }

    std::string packages() const { return _resources + "/packages"; }
    std::string resources() const { return _resources; }

    // The archives must be on disk before seal runs, since it hashes the files themselves. A
    // failed ASSERT_TRUE in here returns from this method and not from the calling test, which
    // then goes on with a bundle lacking its suite, strings and digests.
    void write(const std::vector<Archive>& archives) {
        for (const Archive& archive : archives) {
            ASSERT_TRUE(ZT::test::WritePackage(packages() + "/" + archive.fileName,
                                               archive.manifestText,
                                               {{"A/file", "a"}, {"P/Contents/bin", "p"}}));
        }
        writeSuite("suite.json", "com.tarnby.suite");
        std::ofstream(_resources + "/ztstrings.xml")
            << "<ztstrings version=\"1\"><strings lang=\"en\">"
               "<string key=\"installer.title\">${PRODUCTNAME} ${VERSION}</string>"
               "<string key=\"installer.wait.message\">Wait${endl}please</string>"
               "</strings></ztstrings>";
        seal();
    }

    // The file is replaced if it exists. Suites written under different names share their version
    // and display name, so the identifier is what tells a test which one the model took.
    void writeSuite(const std::string& name, const std::string& identifier) {
        std::ofstream(packages() + "/" + name)
            << "{\"identifier\":\"" << identifier
            << "\",\"version\":\"2024.0.0\",\"display_name\":\"Veltro App\"}";
    }

    // The installer's rows with the digests of the archives now in the folder.
    void seal() {
        auto rows = ZT::InstallerValidationRows();
        for (auto& row : rows) {
            const std::string path = packages() + "/" + row.zipName;
            // A row whose archive is not in the folder keeps the digest it came with, so a test
            // can leave an archive out and still seal the rest. Archives changed after this call
            // no longer match their rows.
            if (ZTL::FileUtils::FileExists(path)) {
                row.info.expectedDigest = ZTL::FileUtils::MD5Hash(path);
            }
        }
        ZT::InstallValidation::UseRows(rows);
    }

  private:
    static inline int _made = 0;
    std::string _resources;
};

std::vector<std::string> names(const std::vector<PackageInfo>& packages) {
    std::vector<std::string> out;
    for (const auto& info : packages) {
        out.push_back(info.displayName);
    }
    return out;
}

}  // namespace

TEST(InstallerBundle, ACompleteBundleIsValidAndSorted) {
    Bundle bundle;
    bundle.write(standardArchives());
    // The capture must exist before Initialize, because the lines counted further down are logged
    // during that call.
    ZT::test::Log4CppCapture log("deploy");
    InstallerModel model(std::make_shared<ZT::test::FakeAppBundleLocator>(), {});
    model.Initialize();

    EXPECT_TRUE(model.packagesValid);
    EXPECT_EQ(model.packagesDirectory, bundle.packages());
    EXPECT_EQ(model.packagePaths.size(), 5u);
    EXPECT_EQ(model.suiteJsonPath, bundle.packages() + "/suite.json");
    // Shown first; then by bytes, capitals before small letters.
    EXPECT_EQ(names(model.packages),
              (Strings{"Veltro", "qvredirect", "Tarnby Service", "qvnotify", "ztuninstaller"}));
    EXPECT_EQ(model.GetPackageIdentifiers(true),
              (Strings{"net.veltro.app-manager", "net.veltro.qvredirect"}));
    EXPECT_EQ(model.GetPackageIdentifiers(false).size(), 5u);
    EXPECT_TRUE(model.containsService);
    EXPECT_TRUE(model.canRegisterWithService);  // the service package's policy
    EXPECT_EQ(log.countAt(log4cpp::Priority::INFO, "Installer contains com.tarnby.service"), 1u);

    const PackageInfo app = model.GetPackageInfo("net.veltro.app-manager");
    EXPECT_EQ(app.packagePath, bundle.packages() + "/com.tarnby.app.zip");
    EXPECT_EQ(app.version, "2024.0.0");
    // This manifest carries both the attribute 7 and the product data value 42, and the value
    // wins. The qvnotify manifest has the attribute alone and so gives 7.
    EXPECT_EQ(app.legacyProductId, 42);
    EXPECT_FALSE(app.requiresHost);
    EXPECT_EQ(model.GetPackageInfo("net.veltro.qvnotify").legacyProductId, 7);
    // The index follows the sorted order, so 1 is the second shown package. With five packages,
    // index 5 is one past the end and gives an empty record, as an unknown identifier does.
    EXPECT_EQ(model.GetPackageInfo(size_t{1}).identifier, "net.veltro.qvredirect");
    EXPECT_EQ(model.GetPackageInfo("none").identifier, "");
    EXPECT_EQ(model.GetPackageInfo(size_t{5}).identifier, "");

    // The suite's name and version went into the texts.
    EXPECT_EQ(model.strings.GetValue(InstallerModel::kStringKey_InstallerTitle, "en"),
              "Veltro App 2024.0.0");
    EXPECT_EQ(model.strings.GetValue(InstallerModel::kStringKey_InstallerWaitMessage, "en"),
              "Wait\nplease");
    EXPECT_EQ(log.count("Platform: Linux"), 1u);
    EXPECT_EQ(log.count("Installer: Veltro App [com.tarnby.suite]"), 1u);
    EXPECT_EQ(log.count("kx.isServiceAvailable: No"), 1u);
    EXPECT_EQ(log.count("env.packagesDir: '" + bundle.packages() + "'"), 1u);

    // Runs once: a later change of the folder is not seen.
    fs::remove(bundle.packages() + "/suite.json");
    // A second scan would find no suite file and turn the model invalid, as the case without a
    // suite in the next test shows.
    model.Initialize();
    EXPECT_TRUE(model.packagesValid);
}

TEST(InstallerBundle, BrokenBundlesAreInvalid) {
    // Each case starts from a complete, sealed bundle and breaks one thing afterwards, so the
    // digest table still describes the unbroken archives. The paths member counts the archives
    // found, which is not the same as the archives accepted: an unknown sixth one is counted and
    // makes the bundle invalid.
    struct Case {
        const char* name;
        void (*breakIt)(Bundle&);
        bool valid;
        size_t paths;
        const char* errorLine;  // logged at ERROR in "deploy"; empty for none
    } cases[] = {
        {"unknown sixth archive",
         [](Bundle& b) {
             // The archive is well formed, so the missing row in the validation table is the one
             // reason to refuse it.
             ZT::test::WritePackage(b.packages() + "/com.x.extra.zip",
                                    manifest("com.x.extra", "Extra", "", kSysdirPayload),
                                    {{"A/file", "a"}});
         },
         false, 6, "Authorization info missing for package: 'com.x.extra.zip'"},
        {"one changed byte",
         [](Bundle& b) {
             // Opening for both reading and writing keeps the contents; writing alone would empty
             // the file. One byte at offset 10 is overwritten and the length stays the same, so
             // the digest has to reveal the change.
             std::fstream file(b.packages() + "/com.tarnby.app.zip",
                               std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(10);
             file.put('\x7f');
         },
         false, 5, "MD5 mismatch for package: 'com.tarnby.app.zip'"},
        {"no suite", [](Bundle& b) { fs::remove(b.packages() + "/suite.json"); }, false, 5, ""},
        {"suite not JSON",
         [](Bundle& b) { std::ofstream(b.packages() + "/suite.json") << "{not json"; }, false, 5,
         ""},
        {"no packages folder", [](Bundle& b) { fs::remove_all(b.packages()); }, false, 0, ""},
        {"no archives",
         [](Bundle& b) {
             for (const auto& archive : standardArchives()) {
                 fs::remove(b.packages() + "/" + archive.fileName);
             }
         },
         false, 0, ""},
        {"upper-case extension ignored",
         [](Bundle& b) {
             // The copy has no row in the table. Had the scan taken it, the count would be 6 and
             // an error would be logged, so 5 paths and a valid bundle show that it was passed
             // over.
             fs::copy_file(b.packages() + "/com.tarnby.app.zip", b.packages() + "/com.x.extra.ZIP");
         },
         true, 5, ""},
        {"sub-folder ignored", [](Bundle& b) { fs::create_directory(b.packages() + "/d.zip"); },
         true, 5, ""},
        {".ztpkg scanned like .zip",
         [](Bundle& b) {
             // The same copy under this extension is picked up, and then fails for want of a row.
             fs::copy_file(b.packages() + "/com.tarnby.app.zip", b.packages() + "/com.x.ztpkg");
         },
         false, 6, "Authorization info missing for package: 'com.x.ztpkg'"},
        {"table without rows", [](Bundle&) { ZT::InstallValidation::UseRows({}); }, false, 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle bundle;
        bundle.write(standardArchives());
        c.breakIt(bundle);
        const auto outcome = ZT::test::ModelOutcome::OfInitialisedModel();
        EXPECT_EQ(outcome.valid, c.valid);
        EXPECT_EQ(outcome.archives, c.paths);
        const auto& errors = outcome.errors;
        // The whole list is compared, so a second error line would fail the case as well.
        if (*c.errorLine != '\0') {
            EXPECT_EQ(errors, Strings{c.errorLine});
        } else {
            // The message is evaluated when the check fails, which means the list has a first
            // element by then.
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
    }
}

TEST(InstallerBundle, SecondSuiteFileIsIgnoredWithAWarning) {
    Bundle bundle;
    bundle.write(standardArchives());
    bundle.writeSuite("second.json", "com.tarnby.second");
    ZT::test::Log4CppCapture log("deploy");
    InstallerModel model(std::make_shared<ZT::test::FakeAppBundleLocator>(), {});
    model.Initialize();
    EXPECT_TRUE(model.packagesValid);
    // A directory is read in no fixed order, so either suite file may be the one taken. The test
    // asks the model which it chose and expects the warning to name the other.
    const std::string other = model.suiteJsonPath == bundle.packages() + "/suite.json"
                                  ? bundle.packages() + "/second.json"
                                  : bundle.packages() + "/suite.json";
    // The text begins with WARNING, but the line is logged at ERROR level, so that is where it is
    // looked for.
    EXPECT_EQ(log.linesAt(log4cpp::Priority::ERROR),
              Strings{"WARNING: found additional json file at root level of packages dir: \"" +
                      other + "\""});
    EXPECT_EQ(model.suiteData.GetValue("identifier"),
              model.suiteJsonPath == bundle.packages() + "/suite.json" ? "com.tarnby.suite"
                                                                       : "com.tarnby.second");
}

TEST(InstallerBundle, WithoutTheServiceRegistrationNeedsARunningService) {
    Bundle bundle;
    auto archives = standardArchives();
    archives.pop_back();  // the service
    // Here the application asks for registration in its own policy, in place of the service
    // package that would otherwise do so. Index 2 is still the application after the pop.
    archives[2].manifestText =
        manifest("net.veltro.app-manager", "Veltro", "show=\"1\" register=\"1\"", kSysdirPayload);
    // The service's row stays in the table without an archive. The bundle is still expected to be
    // valid, so a row without its file is no error.
    bundle.write(archives);
    InstallerModel model(std::make_shared<ZT::test::FakeAppBundleLocator>(), {});
    model.Initialize();
    EXPECT_TRUE(model.packagesValid);
    EXPECT_FALSE(model.containsService);
    EXPECT_FALSE(model.canRegisterWithService);  // the policy alone does not do
}

TEST(InstallerBundle, UnreadableStringsGoToTheSystemLog) {
    Bundle bundle;
    bundle.write(standardArchives());
    // This replaces the good strings file that write made. It must come after write, which would
    // otherwise put the good one back.
    std::ofstream(bundle.resources() + "/ztstrings.xml") << "<ztstrings";
    std::vector<std::string> lines;
    // The sink holds a reference to the local list, so it has to be taken out again before the
    // test ends; a later log line would otherwise write to a list that is gone.
    ZT::SystemLog::SetSink([&](const std::string& line) { lines.push_back(line); });
    InstallerModel model(std::make_shared<ZT::test::FakeAppBundleLocator>(), {});
    model.Initialize();
    ZT::SystemLog::SetSink(nullptr);
    EXPECT_EQ(lines, Strings{InstallerModel::kStringsCorruptLine});
    // The check above compares against the model's own constant and would pass whatever it said;
    // this one pins the wording itself.
    EXPECT_EQ(lines.front(),
              "com.tarnby installer ERROR - resource corruption - could not parse strings "
              "resource.");
    EXPECT_TRUE(model.packagesValid);  // the texts are not the packages
}

TEST(InstallerHosts, PackagesTellWhichHostsTheyNeed) {
    // In the second case resolve is not installed, so aftereffects is the first match of that
    // payload, and the second payload naming it again adds no duplicate. In the third, one payload
    // without hosts is enough to make requiresHost and hostInstalled false, though the installed
    // host is still listed. A payload for win does not count on Linux, so that package ends up
    // like one with no payloads: it requires a host and has none, even with After Effects
    // installed.
    struct Case {
        const char* name;
        std::string payloads;        // of the one shown package
        bool afterEffectsInstalled;  // through the host locator
        bool requiresHost;
        bool hostInstalled;
        Strings installedHosts;
        bool allMissing;
        bool someMissing;
    } cases[] = {
        {"premiere missing", pluginPayload({"premiere"}), false, true, false, {}, true, true},
        {"first installed host counts",
         pluginPayload({"resolve", "aftereffects", "aftereffectsMC"}) +
             pluginPayload({"aftereffects"}),
         true, true, true, {"aftereffects"}, false, false},
        {"a payload outside hosts", pluginPayload({"aftereffects"}) + kSysdirPayload, true, false,
         false, {"aftereffects"}, false, false},
        {"no payload for this system", pluginPayload({"aftereffects"}, "win"), true, true, false,
         {}, true, true},
        {"no payloads", "", false, true, false, {}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle bundle;
        auto archives = standardArchives();
        // The empty policy hides qvredirect, which is shown by default here. That leaves the
        // application as the one shown package, so the two model-wide answers depend on it alone.
        archives[1].manifestText = manifest("net.veltro.qvredirect", "qvredirect", "", kSysdirPayload);
        archives[2].manifestText = manifest("net.veltro.app-manager", "Veltro", "show=\"1\"",
                                            c.payloads);
        bundle.write(archives);
        auto locator = std::make_shared<ZT::test::FakeAppBundleLocator>();
        if (c.afterEffectsInstalled) {
            const std::string app = bundle.resources() + "/AE";
            fs::create_directories(app + "/Contents");
            // The locator knows the application by its bundle identifier, while the manifests and
            // the results use the short name aftereffects.
            locator->add("com.adobe.AfterEffects", app, "AE", "23.0");
        }
        InstallerModel model(locator, {});
        model.Initialize();
        ASSERT_TRUE(model.packagesValid);
        const PackageInfo app = model.GetPackageInfo("net.veltro.app-manager");
        EXPECT_EQ(app.requiresHost, c.requiresHost);
        EXPECT_EQ(app.hostInstalled, c.hostInstalled);
        EXPECT_EQ(app.installedHosts, c.installedHosts);
        EXPECT_EQ(model.AllPackagesMissingHosts(), c.allMissing);
        EXPECT_EQ(model.SomePackagesMissingHosts(), c.someMissing);
    }
}

TEST(InstallerHosts, MissingHostAnswersOverShownRecords) {
    const auto record = [](bool show, bool requires, bool installed) {
        PackageInfo info;
        info.show = show;
        info.requiresHost = requires;
        info.hostInstalled = installed;
        return info;
    };
    // All needs at least one shown record, each requiring a host it lacks, so an empty list gives
    // false. Some needs one such record. With one package lacking its host and another needing
    // none, the answers are false and true.
    struct Case {
        std::vector<PackageInfo> packages;
        bool all;
        bool some;
    } cases[] = {
        {{}, false, false},
        {{record(false, true, false)}, false, false},  // hidden records do not count
        {{record(true, true, false), record(true, true, false)}, true, true},
        {{record(true, true, false), record(true, false, false)}, false, true},
        {{record(true, true, false), record(true, true, true)}, false, true},
        {{record(true, false, false)}, false, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // No locator is needed, since the records are set by hand and Initialize is not called.
        InstallerModel model(nullptr, {});
        model.packages = cases[i].packages;
        EXPECT_EQ(model.AllPackagesMissingHosts(), cases[i].all) << i;
        EXPECT_EQ(model.SomePackagesMissingHosts(), cases[i].some) << i;
    }
}

TEST(InstallerProcesses, RunningHostsSearchEachHostOnce) {
    const std::vector<ProcessInfo> snapshot = {
        {10, 0, "After Effects", "/opt/AE/Contents/MacOS/After Effects"},
        {11, 0, "Premiere", "/opt/PR/Contents/MacOS/Adobe Premiere Pro 2024"},
        {12, 0, "Resolve", "/opt/resolve/bin/resolve"},
        {13, 0, "HitFilmPro", ""},
        {14, 0, "Motion", ""},
        {15, 0, "AvidMediaComposer", ""},
        {16, 0, "Final Cut Pro", ""},
        {17, 0, "n/a", ""},
    };
    // Three host entries in the third case lead to two processes: aftereffects gives 10, and the
    // second package adds Premiere's 11 without repeating 10. The same host in two packages gives
    // 11 once. The hosts ofx, vegas and unreal5_1 match nothing in this snapshot. In the last case
    // six hosts, spread over two packages, account for the six processes 12 to 17.
    struct Case {
        std::vector<Strings> installedHosts;  // per package
        std::vector<int32_t> pids;
    } cases[] = {
        {{}, {}},
        {{{"ofx", "vegas", "unreal5_1"}}, {}},
        {{{"aftereffects"}, {"aftereffects+premiere", "aftereffectsMC"}}, {10, 11}},
        {{{"premiere"}, {"premiere"}}, {11}},
        {{{"resolve", "hitfilm"}, {"motion", "mediacomposer", "finalcutprox", "edius"}},
         {12, 13, 14, 15, 16, 17}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        InstallerModel model(nullptr, snapshot);
        for (const auto& hosts : cases[i].installedHosts) {
            PackageInfo info;
            info.installedHosts = hosts;
            model.packages.push_back(info);
        }
        // The list starts with a stale entry to show that the call replaces what it is given. Its
        // return value tells whether the new list has entries.
        std::vector<ProcessInfo> running{{99, 0, "left over", ""}};
        // False makes the model use the snapshot handed to its constructor; the tests of real
        // processes below pass true to have the process list read anew.
        EXPECT_EQ(model.GetRunningHosts(running, false), !cases[i].pids.empty()) << i;
        std::vector<int32_t> pids;
        for (const auto& process : running) {
            pids.push_back(process.processId);
        }
        EXPECT_EQ(pids, cases[i].pids) << i;
    }
}

TEST(InstallerProcesses, ApplicationsAndProductsRunning) {
    // Both names are near misses: veltro lacks the -app part and Tarnby Application lacks the word
    // Manager, so a partial match would fail here.
    InstallerModel none(nullptr, {{1, 0, "veltro", ""}, {2, 0, "Tarnby Application", ""}});
    EXPECT_FALSE(none.IsVeltroAppRunning(false));
    EXPECT_FALSE(none.IsTarnbyAppRunning(false));

    InstallerModel model(nullptr, {{1, 0, "veltro-app", ""},
                                   {2, 0, "Tarnby Application Manager", ""},
                                   {3, 0, "Lumbra Studio.exe", ""},
                                   {4, 0, "VexaCore", ""},
                                   {5, 0, "Vexa", ""},
                                   {6, 0, "Halcyon", ""},
                                   {7, 0, "myLUMBRA", ""},
                                   {8, 0, "halcyon", ""}});
    EXPECT_TRUE(model.IsVeltroAppRunning(false));
    EXPECT_TRUE(model.IsTarnbyAppRunning(false));
    // Unlike GetRunningHosts, this call appends to the list, so the entry already there stays in
    // front. Halcyon, Vexa and VexaCore come in that order although the snapshot has them
    // reversed, and the Lumbra names follow. The .exe ending is dropped. Lumbra is found in any
    // letter case and inside a longer name, while halcyon in small letters is not listed.
    Strings running{"kept"};
    model.GetVeltroProductsRunning(running, false);
    EXPECT_EQ(running, (Strings{"kept", "Halcyon", "Vexa", "VexaCore", "Lumbra Studio",
                                "myLUMBRA"}));
}

// An application shown on another display (another session's, another test's) is not the
// user's to quit; one on this display, or one whose display cannot be read, is.
TEST(InstallerProcesses, OnlyApplicationsOfThisDesktopCount) {
    ::setenv("DISPLAY", ":41.0", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // The child's whole environment is made before the fork and given at exec; the marker shows
    // when it can be read. A new name shows earlier: the kernel renames the process before it
    // lays the new environment out, and until then its environment reads as empty, a display
    // that cannot be read.
    constexpr char kMarker[] = "TARNBY_TEST_EXECED=1";
    const auto startWith = [&kMarker](const char* display) {
        // The string is built before the fork and kept in a variable, because the environment
        // array holds a bare pointer into it. The child has its own copy of this memory, so the
        // parent may return while the child is still on its way to exec.
        const std::string displayEntry =
            display != nullptr ? std::string("DISPLAY=") + display : std::string();
        std::vector<char*> environment{const_cast<char*>(kMarker)};
        if (display != nullptr) {
            environment.push_back(const_cast<char*>(displayEntry.c_str()));
        }
        // The array given to exec must end with a null pointer.
        environment.push_back(nullptr);
        const pid_t pid = ::fork();
        // The exec call returns on failure alone, and then _exit ends the child without running
        // the test program's exit handlers. The 60 seconds bound how long a sleep can linger if
        // the parent dies first.
        if (pid == 0) {
            ::execle("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr), environment.data());
            ::_exit(127);
        }
        return pid;
    };
    // The kernel separates the entries with zero bytes, so the text is read as binary and searched
    // as a whole. A process that is gone or cannot be read gives an empty string, and the caller
    // simply polls again.
    const auto environmentOf = [](pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // The part after the dot is a screen of the same display, so :41 and :41.1 both match the
    // :41.0 set above, while :42 is another display. A child without DISPLAY counts, as its
    // display is unknown.
    const struct {
        const char* display;
        bool counts;
    } cases[] = {{":41", true}, {":41.1", true}, {":42", false}, {":42.0", false}, {nullptr, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display != nullptr ? c.display : "no display");
        const pid_t pid = startWith(c.display);
        ASSERT_GT(pid, 0);
        const bool execed = ZT::test::Eventually(
            [&] { return environmentOf(pid).find(kMarker) != std::string::npos; },
            std::chrono::seconds(10));
        // A failed ASSERT_TRUE leaves the test at once, so the child is killed and reaped before
        // it.
        if (!execed) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ASSERT_TRUE(execed) << "sleep never ran";
        InstallerModel model(nullptr, {});
        // The source reports the child under the application's name, although it runs sleep. The
        // pid is real, so the model can look up that process's display.
        model.processSource = [pid] {
            return std::vector<ProcessInfo>{{static_cast<int32_t>(pid), 0, "veltro-app", ""}};
        };
        EXPECT_EQ(model.IsVeltroAppRunning(true), c.counts);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // A process that is gone (its display unknown) still counts: nothing is dropped on a guess.
    InstallerModel gone(nullptr, {});
    // The number lies far above the highest pid Linux hands out, so no live process can have it.
    gone.processSource = [] {
        return std::vector<ProcessInfo>{{0x7ffffff0, 0, "veltro-app", ""}};
    };
    EXPECT_TRUE(gone.IsVeltroAppRunning(true));
}

// The process table is the whole machine's: an application another installation runs (another
// root's, another test's) is not this installation's and stops nothing here; one that runs from
// under this root does.
TEST(InstallerProcesses, OnlyApplicationsOfThisRootCount) {
    // The array must be writable, since mkdtemp replaces the six X characters in place. The
    // finished name is copied into otherRoot afterwards.
    char otherTemplate[] = "/tmp/tarnby-other-root-XXXXXX";
    ASSERT_NE(::mkdtemp(otherTemplate), nullptr);
    const std::string otherRoot = otherTemplate;
    // Removed however the case ends.
    const std::unique_ptr<const std::string, void (*)(const std::string*)> removed(
        &otherRoot, [](const std::string* path) {
            // The guard points at a local string, so this deleter removes the folder and must not
            // delete the pointer. The string is declared before the guard and therefore outlives
            // it. Taking an error code keeps a failed removal from throwing out of a destructor.
            std::error_code ignored;
            fs::remove_all(*path, ignored);
        });
    // Both cases use the same path below their root, so the root is all that differs between them.
    const std::string ownApp = "/opt/Veltro App.app/Contents/MacOS";
    const struct {
        const char* name;
        std::string folder;
        bool counts;
    } cases[] = {
        {"under this root", ZT::test::TestRoot::path() + ownApp, true},
        {"under another root", otherRoot + ownApp, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of sleep under that name: the kernel names the process after the file it runs.
        fs::create_directories(c.folder);
        const std::string program = c.folder + "/veltro-app";
        // Without the overwrite option a copy already at this path would make the call throw.
        fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        const bool execed = ZT::test::Eventually(
            [&] {
                // Until exec is done the link still names the test program, and a look at the
                // process table would come too early. A link that cannot be read gives an empty
                // path and another try. The kernel reports the resolved path, so the program's
                // path must contain no symbolic links for the two to match.
                std::error_code error;
                return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == program;
            },
            std::chrono::seconds(10));
        // No process source is set here, so the model reads the real process table and finds the
        // child by itself.
        InstallerModel model(nullptr, {});
        // The answer is taken while the child lives, and checked after it is reaped, so a failed
        // assertion leaves no process behind. Reaping matters for the next case too: the copy
        // under this root would still count there and turn the expected false into true.
        const bool running = model.IsVeltroAppRunning(true);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ASSERT_TRUE(execed) << "the copy of sleep never ran";
        EXPECT_EQ(running, c.counts);
    }
}

TEST(InstallerText, ListsJoinForASentence) {
    // The last item is joined with the word and, with no comma before it; the items ahead of it
    // are separated by commas. One item stands alone, and an empty list writes nothing.
    struct Case {
        Strings items;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{"Vexa"}, "Vexa"},
        {{"Vexa", "Halcyon"}, "Vexa and Halcyon"},
        {{"Vexa", "Halcyon", "Lumbra"}, "Vexa, Halcyon and Lumbra"},
        {{"a", "b", "c", "d"}, "a, b, c and d"},
    };
    for (const auto& c : cases) {
        std::stringstream out;
        ZT::CreateStrinStreamOfListWithCommas(c.items, out);
        EXPECT_EQ(out.str(), c.text);
    }
}

TEST(InstallerService, CompletionNoticeReachesTheService) {
    struct Case {
        const char* name;
        bool running;
        int16_t completionStatus;
        bool result;
    } cases[] = {
        {"accepted", true, 0, true},
        {"refused to an unprivileged installer", true, 403, false},
        {"no service", false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The token is held process-wide, so it is cleared to keep one case from starting with the
        // session of another.
        ZTL::ProductAPI::SetTesselToken("");
        ZT::test::FakeService service;
        // The replies are set up before the service starts. The handshake succeeds in both running
        // cases, which leaves the status of the second reply, 0 or 403, to decide the result.
        service.addReply({"/tessel/v1/handshake", ZT::eServerRequestPost, 0,
                          R"({"tessel.api.version":"2.0","tessel.session":"tok"})"});
        service.addReply({"/tessel/v1/eventstream/helper_completion", ZT::eServerRequestPost,
                          c.completionStatus, ""});
        if (c.running) {
            ASSERT_TRUE(service.start());
        }
        // The notice takes its identifier and version from the suite data, so filling that in is
        // enough and no bundle is needed.
        InstallerModel model(nullptr, {});
        model.suiteData.ParseJsonText(
            R"({"identifier":"com.tarnby.suite","version":"2024.0.0","display_name":"Veltro App"})");
        EXPECT_EQ(model.NotifyOfInstallComplete(), c.result);
        // The refused case is checked as well: its notice did reach the service once, and the
        // false result came from the reply.
        if (c.running) {
            const auto posted =
                ZT::test::ReceivedObjects(service, "/tessel/v1/eventstream/helper_completion");
            ASSERT_EQ(posted.size(), 1u);
            const std::map<std::string, std::string> expected = {
                {"tool_operation", "install"},        {"tool_sourceDetails", "ztinstaller"},
                {"tool_taskId", "0"},                 {"tool_targetIdentifier", "com.tarnby.suite"},
                {"tool_targetVersion", "2024.0.0"},   {"tool_hasAborted", "0"},
                {"tool_hasFailed", "0"},              {"tool_errorDescription", ""},
                {"tool_errorContext", ""},            {"tool_errorCode", ""},
            };
            // Just the members named in the map are compared, as text; a further member in the
            // posted object would not fail the test.
            for (const auto& member : expected) {
                EXPECT_EQ(ZT::test::MemberText(posted.front(), member.first), member.second)
                    << member.first;
            }
        }
    }
}

TEST(InstallerBundle, TheInstallerKnowsItsFiveArchives) {
    // A bundle made by an earlier test leaves its own digests in the process-wide table, so the
    // installer's own rows are put back first.
    ZT::InstallValidation::UseRows(ZT::InstallerValidationRows());
    // The entry already in the list must vanish, which shows that the call replaces the contents.
    // The names come in the order of the rows.
    Strings zipNames{"left over"};
    ZT::InstallValidation::GetPackageZipNames(zipNames);
    EXPECT_EQ(zipNames, (Strings{"net.veltro.qvnotify.zip", "net.veltro.qvredirect.zip",
                                 "com.tarnby.app.zip", "com.tarnby.ztuninstaller.zip",
                                 "com.tarnby.service.zip"}));
    ZT::InstallInfo info;
    ASSERT_TRUE(ZT::InstallValidation::GetInfoForPackage("com.tarnby.app.zip", info));
    EXPECT_EQ(info.displayName, "Veltro");
    EXPECT_EQ(info.productIdentifier, "net.veltro.app-manager");
    EXPECT_EQ(info.version, "2024.0.0");
    // For a name without a row the lookup returns false and leaves the caller's record as it was,
    // which the kept name proves.
    ZT::InstallInfo untouched;
    untouched.displayName = "kept";
    EXPECT_FALSE(ZT::InstallValidation::GetInfoForPackage("com.tarnby.sorrel-runtime.zip",
                                                          untouched));
    EXPECT_EQ(untouched.displayName, "kept");
}
