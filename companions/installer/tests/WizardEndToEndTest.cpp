/*
 * One installation is driven from the wizard's own buttons down to the real privileged helper, and
 * the files, sockets and launch state under the test root are then examined. The fixture points
 * the resources at the built bundle and installs the real authority before the test makes the
 * model, window and controller. The test clicks Agree and Install and pumps the main loop until
 * the wizard completes or shows an alert, while a listener joins the service's event stream.
 * TearDown also runs after a failed assertion, so it copes with whatever had been started by then.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "companions/installer/DesktopRegistration.h"
#include "companions/installer/InstallerLayout.h"
#include "companions/installer/InstallerModel.h"
#include "companions/installer/InstallerValidationRows.h"
#include "companions/installer/ZTInstallerWizardController.h"
#include "companions/installer/tests/BundleCopy.h"
#include "companions/installer/tests/WidgetImage.h"
#include "deploy/InstallValidation.h"
#include "foundation/PlatformLocations.h"
#include "messaging/ServiceSocket.h"
#include "messaging/client/ProductAPI.h"
#include "messaging/client/TesselClient.h"
#include "platform/launchd/Launchd.h"
#include "platform/privileged/PrivilegedAuthority.h"
#include "platform/privileged/PrivilegedHelper.h"
#include "testing/FakeAppBundleLocator.h"
#include "testing/RecordingEventListener.h"
#include "testing/TestRoot.h"
#include "testing/XvfbDisplay.h"

namespace fs = std::filesystem;
using Controller = ZT::ZTInstallerWizardController;
using ZT::test::XvfbDisplay;

namespace {

constexpr const char* kHelperLabel = "net.veltro.stagehand";
constexpr const char* kServiceLabel = "com.tarnby.service";

// Matches on the end of the whole path, so "qv1" finds a file of that name in a subfolder. A
// folder that is missing or cannot be read gives an empty list, because the error code takes the
// place of an exception. The length is compared first, since the subtraction would wrap for a path
// shorter than the ending.
std::vector<std::string> filesUnder(const std::string& folder, const std::string& ending) {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string path = it->path().string();
        if (it->is_regular_file() && path.size() >= ending.size() &&
            path.compare(path.size() - ending.size(), ending.size(), ending) == 0) {
            found.push_back(path);
        }
    }
    return found;
}

// The installer as root over the bundle the build made: the real helper installed from the
// bundle through the launch layer, the five archives deployed under the test's root, the
// deployed service started by the helper.
class WizardEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip here leaves out the test body, yet TearDown still runs, with window null and the
        // pointers empty.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "installs the helper and deploys as root; CI runs this as root";
        }
        ASSERT_EQ(display.start(), "");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        resources = ZT::test::BuiltInstallerResources().string();
        ZT::PlatformLocations::setMainBundleResourcesDir(resources);
        ZT::InstallValidation::UseRows(ZT::InstallerValidationRows());
        auto authority = std::make_shared<ZT::LinuxPrivilegedAuthority>();
        // The locator keeps a pointer to the fixture and reads resources when it is asked, so the
        // authority must not stay in place after the fixture. TearDown takes it out.
        authority->setBundleLocator([this](const std::string& label) {
            return ZT::PrivilegedHelperBundle::InInstallerResources(resources, label);
        });
        authority->setGrantCaller(true);
        ZT::PrivilegedAuthority::Set(authority);
        // Others reach the sockets under the root.
        ::chmod(ZT::test::TestRoot::path().c_str(), 0755);
    }
    void TearDown() override {
        // The controller was built on the model and on the window's widgets, so it goes before
        // them.
        controller.reset();
        if (window != nullptr) {
            gtk_widget_destroy(GTK_WIDGET(window));
        }
        listener.reset();
        std::string ignored;
        // After a good run the helper is already unloaded, but the service it started is still
        // running. After a failed run both may be loaded. Left alone, they would carry over into
        // the next run on this machine.
        for (const char* label : {kHelperLabel, kServiceLabel}) {
            if (ZT::Launchd::list(label).loaded) {
                ZT::Launchd::unloadLabel(label, ignored);
            }
        }
        ZT::PrivilegedAuthority::Set(nullptr);
    }

    // Declared first and so destroyed last: the X server must outlast what still draws on it.
    XvfbDisplay display;
    std::string resources;
    std::unique_ptr<ZT::InstallerModel> model;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<ZT::test::RecordingEventListener> listener;
    GtkWindow* window = nullptr;
    std::vector<int> quits;
};

}  // namespace

TEST_F(WizardEndToEnd, InstallsTheBundleThroughTheRealHelperAndRemovesIt) {
    const std::string root = ZT::test::TestRoot::path();
    // The deployed application's start is recorded, not run: the end-to-end test of the
    // program (tests/e2e) watches the real one.
    bool launched = false;

    model = std::make_unique<ZT::InstallerModel>(std::make_shared<ZT::test::FakeAppBundleLocator>(),
                                                 std::vector<ZT::ProcessInfo>{});
    // An empty list keeps programs that happen to run on the test machine from raising the
    // start-up alerts about running products.
    model->processSource = [] { return std::vector<ZT::ProcessInfo>{}; };
    testing::internal::CaptureStderr();
    model->Initialize();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(model->packagesValid);

    GtkBuilder* layout = ZT::InstallerLayout::Load(ZT::InstallerLayout::kMainWindow);
    ASSERT_NE(layout, nullptr);
    window = GTK_WINDOW(gtk_builder_get_object(layout, "window"));
    Controller::Environment environment;
    environment.quit = [this](int status) { quits.push_back(status); };
    environment.openUrl = [](const std::string&) { return true; };
    environment.launchApplication = [&launched] {
        // The desktop knows the deployed programs before the application starts.
        launched = fs::exists(ZT::DesktopRegistration::ApplicationsFolder() + "/" +
                              ZT::DesktopRegistration::kApplicationEntry);
        return launched;
    };
    controller = std::make_unique<Controller>(*model, layout, environment);
    // The builder gives up its own references here. The window is a toplevel, which GTK itself
    // keeps, so it lives on until TearDown destroys it.
    g_object_unref(layout);
    gtk_widget_show(GTK_WIDGET(window));
    controller->awakeFromNib();
    ASSERT_TRUE(
        XvfbDisplay::pumpUntil([&] { return !controller->startupSequencePending(); }, 10000));
    // An alert left from start-up would be taken for a failed installation further down. The
    // message after << is evaluated in the failing case alone, so the null alert of a good run is
    // not followed.
    ASSERT_EQ(controller->alerts().currentAlert(), nullptr)
        << controller->alerts().currentAlert()->message;

    // gtk_button_clicked runs the handlers before it returns, so the authorisation and the new
    // state can be checked without pumping.
    gtk_button_clicked(controller->agreeButton);
    gtk_button_clicked(controller->nextButton);
    ASSERT_TRUE(controller->authorized);
    ASSERT_EQ(controller->wizardState, Controller::kStateInstalling);
    // The helper runs from its installed place and admits this process by its grant.
    EXPECT_TRUE(fs::exists(ZT::PrivilegedHelperInstaller::InstalledExecutablePath(kHelperLabel)));
    EXPECT_TRUE(fs::exists(ZT::PrivilegedClientGrant::PathFor(kHelperLabel)));

    // The listener joins the event stream as soon as the deployed service listens.
    const std::string serviceSocket = ZT::ServiceSocketPath();
    bool registered = false;
    listener = std::make_unique<ZT::test::RecordingEventListener>("wizard-e2e");
    ASSERT_TRUE(listener->start());
    const bool ended = XvfbDisplay::pumpUntil(
        [&] {
            // The condition is evaluated again and again while the loop is pumped. The
            // registration is therefore tried until it returns 0 and then left alone.
            if (!registered && fs::exists(serviceSocket)) {
                registered = listener->registerWith(serviceSocket) == 0;
            }
            // An alert ends the wait as well, so a failed installation is reported at once instead
            // of after the 240 seconds.
            return controller->wizardState == Controller::kStateComplete ||
                   controller->alerts().currentAlert() != nullptr;
        },
        240000);
    ASSERT_TRUE(ended);
    ASSERT_EQ(controller->alerts().currentAlert(), nullptr)
        << controller->alerts().currentAlert()->message << ": "
        << controller->alerts().currentAlert()->text;
    EXPECT_EQ(controller->wizardState, Controller::kStateComplete);
    EXPECT_TRUE(ZT::test::WidgetImage(GTK_WIDGET(window)).save("installer-e2e-final.png"));

    // The service answers the handshake.
    ZTL::SessionInfo session;
    ZTL::TesselClient client;
    EXPECT_EQ(client.Handshake(session), 0);
    // The completion reached the event stream.
    EXPECT_TRUE(registered);
    // The completion event comes over a socket and may arrive after the page has changed, hence a
    // second wait.
    EXPECT_TRUE(XvfbDisplay::pumpUntil(
        [&] {
            for (const auto& event : listener->events()) {
                if (event.contentJson.find("ztinstaller") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        10000));
    // Files, the licence receipt and the deploy log.
    EXPECT_TRUE(fs::exists(
        root + "/var/opt/Tarnby/Installation Receipts/EULA/Veltro App_v2024.0.0_EULA.rtf"));
    EXPECT_EQ(filesUnder(root + "/var/log/Tarnby", ".log").size(), 1u);
    // The tool is accepted in its plain place or in a deeper folder under /var/lib.
    EXPECT_TRUE(fs::exists(root + "/var/lib/Veltro/Tools/qv1") ||
                !filesUnder(root + "/var/lib", "qv1").empty());
    EXPECT_TRUE(launched);
    EXPECT_TRUE(fs::exists(ZT::DesktopRegistration::ApplicationsFolder() + "/" +
                           ZT::DesktopRegistration::kRedirectorEntry));
    EXPECT_TRUE(fs::exists(root + "/var/lib/Veltro/Dir Izedora/translations/qva_en_US.json"));

    // The helper is gone, with its grant, and no longer runs.
    EXPECT_FALSE(fs::exists(ZT::PrivilegedHelperInstaller::InstalledExecutablePath(kHelperLabel)));
    EXPECT_FALSE(fs::exists(ZT::PrivilegedHelperInstaller::InstalledPlistPath(kHelperLabel)));
    EXPECT_FALSE(fs::exists(ZT::PrivilegedClientGrant::PathFor(kHelperLabel)));
    EXPECT_FALSE(ZT::Launchd::list(kHelperLabel).loaded);
}
