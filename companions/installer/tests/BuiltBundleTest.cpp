/*
 * Checks the installer bundle as the build left it, from the model's reading of it to real
 * deployments of two packages. The model tests work on a copy under the test root, found through
 * the static resources folder that BuiltBundleCopy sets, so a copy has to exist before a model is
 * initialised. The prefix and deployment tests read the built output directly and compare it with
 * the paths its users expect. The last test alters one copy per case and compares validity,
 * archive count and logged errors.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "companions/installer/DesktopRegistration.h"
#include "companions/installer/InstallerModel.h"
#include "companions/installer/InstallerValidationRows.h"
#include "companions/installer/tests/BundleCopy.h"
#include "companions/installer/tests/ModelOutcome.h"
#include "companions/qvredirect/QvRedirect.h"
#include "deploy/Deploy.h"
#include "deploy/InstallValidation.h"
#include "deploy/stagehand/PeerAuthorizer.h"
#include "foundation/PlatformLocations.h"
#include "platform/launchd/Launchd.h"
#include "platform/privileged/PrivilegedHelper.h"
#include "testing/FakeAppBundleLocator.h"
#include "testing/TestRoot.h"

namespace fs = std::filesystem;
using ZT::InstallerModel;

namespace {

using Strings = std::vector<std::string>;

// The built bundle's resources again under the test root, for the test to alter; the model reads
// them with the digests the build recorded.
class BuiltBundleCopy {
  public:
    // The counter gives each copy its own folder, built1, built2 and so on, so one case's
    // alterations cannot show up in the next. The resources folder and the validation rows are set
    // statically, so a model that is never handed this object still reads the copy.
    BuiltBundleCopy()
        : _resources(ZT::test::TestRoot::makeFolder("built" + std::to_string(++_made))) {
        ZT::test::LinkTree(ZT::test::BuiltInstallerResources(), _resources);
        ZT::PlatformLocations::setMainBundleResourcesDir(_resources);
        ZT::InstallValidation::UseRows(ZT::InstallerValidationRows());
    }
    std::string packages() const { return _resources + "/packages"; }

  private:
    static inline int _made = 0;
    std::string _resources;
};

// Keeps the model's order, so comparing the result checks the sorting as well as the names.
Strings displayNames(const InstallerModel& model) {
    Strings names;
    for (const auto& info : model.packages) {
        names.push_back(info.displayName);
    }
    return names;
}

}  // namespace

TEST(BuiltBundle, TheBuiltBundleIsValid) {
    BuiltBundleCopy bundle;
    InstallerModel model(std::make_shared<ZT::test::FakeAppBundleLocator>(), {});
    model.Initialize();

    EXPECT_TRUE(model.packagesValid);
    // The application is the one shown package; the others follow by bytes.
    EXPECT_EQ(displayNames(model),
              (Strings{"Veltro", "Tarnby Service", "qvnotify", "qvredirect", "ztuninstaller"}));
    EXPECT_EQ(model.GetPackageIdentifiers(true), Strings{"net.veltro.app-manager"});
    EXPECT_TRUE(model.containsService);
    // The service's policy, with no service running.
    EXPECT_TRUE(model.canRegisterWithService);
    EXPECT_EQ(model.suiteData.GetValue("display_name"), "Veltro App");
    EXPECT_EQ(model.suiteData.GetValue("version"), "2024.0.0");
    // The title contains the suite's display name and version, so it matches only when those
    // values have reached the string table.
    EXPECT_EQ(model.strings.GetValue(InstallerModel::kStringKey_InstallerTitle, "en"),
              "Veltro App 2024.0.0 Installer");
    for (const auto& info : model.packages) {
        SCOPED_TRACE(info.identifier);
        EXPECT_FALSE(info.requiresHost);
        ZT::InstallInfo row;
        // The row is looked up by bare file name, without the folder; ASSERT because the lines
        // after it read the row.
        ASSERT_TRUE(ZT::InstallValidation::GetInfoForPackage(
            fs::path(info.packagePath).filename().string(), row));
        EXPECT_EQ(row.productIdentifier, info.identifier);
        EXPECT_EQ(row.version, info.version);
        EXPECT_EQ(row.expectedDigest.size(), 32u);
    }
    // Every resource the program and the wizard read is there.
    for (const char* name :
         {"ztstrings.xml", "ZTS_license.rtf", "MainWindow.ui", "ZTEULAWindowController.ui",
          "WelcomeView.ui", "SelectionView.ui", "InstallationView.ui", "FinalBillboardView.ui",
          "stagehand", "net.veltro.stagehand.plist"}) {
        EXPECT_TRUE(fs::is_regular_file(ZT::test::BuiltInstallerResources() / name)) << name;
    }
}

TEST(BuiltBundle, ThePrefixIsLaidOutAsTheHelperExpectsItsInstallerClient) {
    const fs::path prefix = ZT::test::BuiltInstallerPrefix();
    const std::string program = ZT::PrivilegedHelperBundle::kInstallerProgramName;
    EXPECT_TRUE(fs::is_regular_file(prefix / "bin" / program));
    EXPECT_TRUE(fs::is_regular_file(prefix / "bin" / "tarnby-bless"));
    const ZT::PrivilegedHelperBundle shipped = ZT::PrivilegedHelperBundle::InInstallerResources(
        (prefix / ZT::PrivilegedHelperBundle::kInstallerResourcesFolder).string(),
        "net.veltro.stagehand");
    EXPECT_TRUE(fs::is_regular_file(shipped.executable)) << shipped.executable;
    EXPECT_TRUE(fs::is_regular_file(shipped.plist)) << shipped.plist;
    // Installed, the prefix is "<programs>/tarnby-service-installer": the client the helper lists.
    std::string programs;
    ZT::PlatformLocations::getProgramFilesDir(programs);
    const auto listed = ZT::PeerAuthorizer::AuthorizedClientPaths();
    // Whole strings are compared, and the program's name serves as both folder and file:
    // tarnby-service-installer/bin/tarnby-service-installer below the programs folder. A change of
    // layout has to be made in the helper's list too.
    EXPECT_NE(std::find(listed.begin(), listed.end(), programs + "/" + program + "/bin/" + program),
              listed.end());
}

// Once its files are placed, the service's package starts the service, as a first installation
// expects: the installer's first handshakes then wait for a service that is starting, not for one
// that nobody started. Placed again (an upgrade), it starts the service anew.
TEST(BuiltBundle, TheServicePackageStartsTheServiceItPlaces) {
    // Skipping comes before the guard below exists, so a run without root neither places nor
    // unloads anything.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "places a launch daemon as root; CI runs this as root";
    }
    // The service goes again however the case ends, also when a deployment throws.
    struct Unload {
        ~Unload() {
            std::string error;
            // Asked first, so that a deployment that failed before loading the service does not
            // add an unload failure of its own.
            if (ZT::Launchd::list("com.tarnby.service").loaded) {
                EXPECT_TRUE(ZT::Launchd::unloadLabel("com.tarnby.service", error)) << error;
            }
        }
    } unload;
    const std::string package =
        (ZT::test::BuiltInstallerResources() / "packages" / "com.tarnby.service.zip").string();
    for (const char* round : {"first installation", "upgrade"}) {
        SCOPED_TRACE(round);
        ZT::Deploy engine(ZT::Deploy::Options(), nullptr);
        ZT::DeployResult result;
        // A throw is recorded as a failure but does not end the test: result then keeps its
        // default value and the checks below still run.
        EXPECT_NO_THROW(result = engine.DeployPackage(package, false));
        EXPECT_FALSE(ZT::IsErrorResult(result.result)) << result.message;
        EXPECT_TRUE(ZT::Launchd::list("com.tarnby.service").loaded);
    }
}

// The redirector's package places the program where its shipped desktop entries, the wizard's
// registration and the redirector's own maintenance look for it.
TEST(BuiltBundle, TheRedirectorsEntriesStartTheProgramItsPackagePlaces) {
    const std::string package =
        (ZT::test::BuiltInstallerResources() / "packages" / "net.veltro.qvredirect.zip").string();
    ZT::Deploy engine(ZT::Deploy::Options(), nullptr);
    ZT::DeployResult result;
    EXPECT_NO_THROW(result = engine.DeployPackage(package, false));
    ASSERT_FALSE(ZT::IsErrorResult(result.result)) << result.message;

    const fs::path program = ZT::DesktopRegistration::RedirectorProgram();
    EXPECT_TRUE(fs::is_regular_file(program)) << program;
    EXPECT_EQ(program.string(), ZT::QvRedirect::ownProgramPath());
    // The shipped entries name the program as it lies on the machine: under the root "/".
    const std::string root = ZT::test::TestRoot::path();
    // rfind with position 0 is a starts-with test. It has to hold before the prefix is cut off by
    // length: root /tmp/r and program /tmp/r/opt/x give /opt/x.
    ASSERT_EQ(program.string().rfind(root, 0), 0u) << program;
    const std::string onMachine = program.string().substr(root.size());
    for (const char* entry : {"com.tarnby.application-manager.desktop",
                              "qvredirect-maintenance.desktop"}) {
        SCOPED_TRACE(entry);
        std::ifstream in(program.parent_path() / entry);
        ASSERT_TRUE(in.good());
        std::string exec;
        // The loop runs to the end of the entry, so with several Exec lines the last one counts;
        // with none, exec stays empty and cannot match.
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Exec=", 0) == 0) {
                exec = line.substr(5);
            }
        }
        // Only the command is compared, not its arguments: "/opt/x %u" gives /opt/x. Without a
        // blank, find returns npos and the whole value is taken.
        EXPECT_EQ(exec.substr(0, exec.find(' ')), onMachine) << exec;
    }
}

TEST(BuiltBundle, AlteredCopiesOfTheBuiltBundle) {
    struct Case {
        const char* name;
        void (*alter)(const BuiltBundleCopy&);
        bool valid;
        size_t archives;
        Strings errors;  // logged at ERROR in "deploy"
    } cases[] = {
        {"unknown sixth archive",
         [](const BuiltBundleCopy& b) {
             fs::copy_file(b.packages() + "/com.tarnby.app.zip", b.packages() + "/com.x.extra.zip");
         },
         false,
         6,
         {"Authorization info missing for package: 'com.x.extra.zip'"}},
        {"one changed byte",
         [](const BuiltBundleCopy& b) {
             // The file is made the copy's own before it is written in place, so that the built
             // archive keeps its bytes.
             ZT::test::MakeOwnCopy(b.packages() + "/com.tarnby.service.zip");
             std::fstream file(b.packages() + "/com.tarnby.service.zip",
                               std::ios::in | std::ios::out | std::ios::binary);
             // Reading moves the position on to 41, so seekp goes back to 40; a file stream also
             // needs a seek between a read and a write. XOR with 1 flips the lowest bit, so the
             // byte always differs while the length stays the same.
             file.seekg(40);
             const char byte = static_cast<char>(file.get());
             file.seekp(40);
             file.put(static_cast<char>(byte ^ 1));
         },
         false,
         5,
         {"MD5 mismatch for package: 'com.tarnby.service.zip'"}},
        {"no suite",
         [](const BuiltBundleCopy& b) { fs::remove(b.packages() + "/suite.json"); },
         false,
         5,
         {}},
        {"no packages folder",
         [](const BuiltBundleCopy& b) { fs::remove_all(b.packages()); },
         false,
         0,
         {}},
        {"second suite",
         [](const BuiltBundleCopy& b) {
             fs::copy_file(b.packages() + "/suite.json", b.packages() + "/other.json");
         },
         true,
         5,
         {"WARNING: found additional json file at root level of packages dir: \"*\""}},
        {"upper-case extension ignored",
         [](const BuiltBundleCopy& b) {
             // The extension is matched by case: .ZIP is not counted, so the archives stay at five
             // and no missing row is reported.
             fs::copy_file(b.packages() + "/com.tarnby.app.zip", b.packages() + "/com.x.ZIP");
         },
         true,
         5,
         {}},
        {".ztpkg scanned",
         [](const BuiltBundleCopy& b) {
             fs::copy_file(b.packages() + "/com.tarnby.app.zip", b.packages() + "/com.x.ztpkg");
         },
         false,
         6,
         {"Authorization info missing for package: 'com.x.ztpkg'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltBundleCopy bundle;
        // The alteration has to come before the outcome is taken, since the model is initialised
        // there and finds the folder through the static setting.
        c.alter(bundle);
        const auto outcome = ZT::test::ModelOutcome::OfInitialisedModel();
        EXPECT_EQ(outcome.valid, c.valid);
        EXPECT_EQ(outcome.archives, c.archives);
        const Strings& errors = outcome.errors;
        // The counts must agree before the two lists are paired by index. The first logged error
        // is printed as a hint; a mismatch ends the whole test, later cases included.
        ASSERT_EQ(errors.size(), c.errors.size()) << (errors.empty() ? "" : errors.front());
        for (size_t i = 0; i < errors.size(); ++i) {
            // Which of two suite files comes first is the directory's order.
            const std::string& expected = c.errors[i];
            // A star in the expected text cuts both sides to what stands before it. Without one,
            // find gives npos, min picks the logged text's full length and the whole texts are
            // compared.
            const size_t star = expected.find('*');
            EXPECT_EQ(errors[i].substr(0, std::min(star, errors[i].size())),
                      expected.substr(0, star));
        }
    }
}
