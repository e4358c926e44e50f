#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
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
#include "companions/installer/ZTColorProgressIndicator.h"
#include "companions/installer/ZTInstallerWizardController.h"
#include "companions/installer/ZTPackageDeployer.h"
#include "companions/installer/tests/BundleCopy.h"
#include "companions/installer/tests/WidgetImage.h"
#include "deploy/InstallValidation.h"
#include "foundation/PlatformLocations.h"
#include "foundation/SystemLog.h"
#include "platform/launchd/BootUnit.h"
#include "testing/FakeAppBundleLocator.h"
#include "testing/FakePrivilegedAuthority.h"
#include "testing/FakeStagehand.h"
#include "testing/TestRoot.h"
#include "testing/XvfbDisplay.h"

namespace fs = std::filesystem;
using Controller = ZT::ZTInstallerWizardController;
using ZT::InstallerModel;
using ZT::PackageInfo;
using ZT::ProcessInfo;
using ZT::test::FakeStagehand;
using ZT::test::XvfbDisplay;
using Strings = std::vector<std::string>;

namespace {

constexpr const char* kProgress50 =
    R"({"progressText":"Copying files","progressPercent":50,"error":0})";
constexpr const char* kProgressDone = R"({"progressText":"Done","progressPercent":100,"error":0})";
// "Cancelling installation..." stays this long in the test that watches the window through it
// (5 s in the program): long enough to count its ticks in, not to sit out the program's pause.
constexpr std::chrono::milliseconds kShortCancelPause{3000};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeExecutable(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

std::string labelText(GtkWidget* root, const std::string& identifier) {
    GtkWidget* control = Controller::findSubview(root, identifier);
    return control != nullptr && GTK_IS_LABEL(control) ? gtk_label_get_text(GTK_LABEL(control))
                                                       : "<missing>";
}

PackageInfo package(const std::string& id, const std::string& name, bool requiresHost = false,
                    bool hostInstalled = false, Strings hosts = {}) {
    PackageInfo info;
    info.identifier = id;
    info.displayName = name;
    info.version = "1.0.0";
    info.show = true;
    info.requiresHost = requiresHost;
    info.hostInstalled = hostInstalled;
    info.installedHosts = std::move(hosts);
    return info;
}

// The wizard in this process on a fresh display, over a copy of the built bundle, with the fake
// helper and authority, given process lists and recording stand-ins for what it starts.
class WizardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(display.start(), "");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        prepare();
    }
    void TearDown() override {
        close();
        ZT::PrivilegedAuthority::Set(nullptr);
    }

    // A fresh bundle copy, model, authority and records, for each case of a table.
    void prepare() {
        resources = ZT::test::TestRoot::makeFolder("bundle" + std::to_string(++prepared));
        ZT::test::LinkTree(ZT::test::BuiltInstallerResources(), resources);
        ZT::PlatformLocations::setMainBundleResourcesDir(resources);
        ZT::InstallValidation::UseRows(ZT::InstallerValidationRows());
        ::unsetenv("installing-via-zta");
        authority = std::make_shared<ZT::test::FakePrivilegedAuthority>();
        ZT::PrivilegedAuthority::Set(authority);
        model = std::make_unique<InstallerModel>(std::make_shared<ZT::test::FakeAppBundleLocator>(),
                                                 std::vector<ProcessInfo>{});
        testing::internal::CaptureStderr();
        model->Initialize();
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(model->packagesValid);
        model->processSource = [this] { return processes; };
        quits.clear();
        opened.clear();
        processes.clear();
        serviceVersion.clear();
        beeps = 0;
    }
    void close() {
        if (input != nullptr) {
            XCloseDisplay(input);
            input = nullptr;
        }
        controller.reset();
        if (window != nullptr) {
            gtk_widget_destroy(GTK_WIDGET(window));
            window = nullptr;
        }
        XvfbDisplay::pumpPending();
    }

    // Makes the wizard and runs its set-up and start-up sequence.
    void open() {
        GtkBuilder* layout = ZT::InstallerLayout::Load(ZT::InstallerLayout::kMainWindow);
        ASSERT_NE(layout, nullptr);
        window = GTK_WINDOW(gtk_builder_get_object(layout, "window"));
        Controller::Environment environment;
        environment.quit = [this](int status) { quits.push_back(status); };
        environment.openUrl = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        environment.beep = [this] { ++beeps; };
        environment.handshake = [this](std::string& version) {
            version = serviceVersion;
            return !serviceVersion.empty();
        };
        environment.deployer.now = [] { return std::time_t{1700000000}; };
        controller = std::make_unique<Controller>(*model, layout, environment);
        g_object_unref(layout);
        gtk_widget_show(GTK_WIDGET(window));
        controller->awakeFromNib();
        // Mapped, and the posted start-up sequence has run, however busy the machine.
        XvfbDisplay::pumpUntil(
            [&] {
                return gtk_widget_get_mapped(GTK_WIDGET(window)) &&
                       !controller->startupSequencePending();
            },
            10000);
        pump(100);  // what it drew meanwhile
    }

    static void pump(int milliseconds) {
        XvfbDisplay::pumpUntil([] { return false; }, milliseconds);
    }
    static void click(GtkButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(button)));
        gtk_button_clicked(button);
    }
    // A real click of the pointer in the middle of the button, through the X server.
    void pointerClick(GtkButton* button) {
        ASSERT_NE(button, nullptr);
        if (input == nullptr) {
            input = XOpenDisplay(display.name().c_str());
            ASSERT_NE(input, nullptr);
        }
        GtkWidget* widget = GTK_WIDGET(button);
        GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
        int x = 0;
        int y = 0;
        ASSERT_TRUE(gtk_widget_translate_coordinates(
            widget, toplevel, gtk_widget_get_allocated_width(widget) / 2,
            gtk_widget_get_allocated_height(widget) / 2, &x, &y));
        int originX = 0;
        int originY = 0;
        gdk_window_get_origin(gtk_widget_get_window(toplevel), &originX, &originY);
        XTestFakeMotionEvent(input, -1, originX + x, originY + y, CurrentTime);
        XTestFakeButtonEvent(input, 1, True, CurrentTime);
        XTestFakeButtonEvent(input, 1, False, CurrentTime);
        XSync(input, False);
        pump(300);
    }
    // The alert on screen, answered with the button; its message, or "" when none.
    std::string answerAlert(int button = 0) {
        const ZT::InstallerAlerts::Alert* alert = controller->alerts().currentAlert();
        if (alert == nullptr) {
            return "";
        }
        const std::string message = alert->message;
        controller->alerts().answer(button);
        return message;
    }
    std::string alertMessage() {
        const auto* alert = controller->alerts().currentAlert();
        return alert != nullptr ? alert->message : "";
    }
    std::string alertText() {
        const auto* alert = controller->alerts().currentAlert();
        return alert != nullptr ? alert->text : "";
    }
    // Every alert in order, each answered with the first button.
    Strings drainAlerts() {
        Strings messages;
        while (controller->alerts().currentAlert() != nullptr) {
            messages.push_back(answerAlert(0));
        }
        return messages;
    }
    bool waitForState(int state, int milliseconds = 10000) {
        return XvfbDisplay::pumpUntil([&] { return controller->wizardState == state; },
                                      milliseconds);
    }
    double barValue() {
        return ZT::ZTColorProgressIndicator::of(controller->progressIndicator)->value();
    }
    std::string detailText() {
        return gtk_label_get_text(GTK_LABEL(controller->progressDetailTextField));
    }
    void screenshot(GtkWidget* widget, const std::string& name) {
        pump(150);
        EXPECT_TRUE(ZT::test::WidgetImage(widget).save(name)) << name;
    }
    // Agree, then Install from the welcome page.
    void agreeAndInstall() {
        click(controller->agreeButton);
        click(controller->nextButton);
    }

  public:  // for the arrangements of table cases
    XvfbDisplay display;
    int prepared = 0;
    std::string resources;
    std::shared_ptr<ZT::test::FakePrivilegedAuthority> authority;
    std::unique_ptr<InstallerModel> model;
    std::vector<ProcessInfo> processes;
    std::string serviceVersion;
    FakeStagehand helper;
    std::unique_ptr<Controller> controller;
    GtkWindow* window = nullptr;
    Display* input = nullptr;
    std::vector<int> quits;
    Strings opened;
    int beeps = 0;
};

}  // namespace

TEST_F(WizardTest, InstallAfterAgreeBlessesOnceDeploysAndEndsOnTheFinalPage) {
    const std::string root = ZT::test::TestRoot::path();
    // The service to be updated is 3.1.2: the user is told, and signed out after the update.
    serviceVersion = "3.1.2";
    writeExecutable(root + "/var/lib/Veltro/Tools/qv1",
                    "#!/bin/sh\necho \"$@\" > " + root + "/qv1-arguments\necho signed out\n");
    // The installed application, as the helper would have placed it.
    writeExecutable(ZT::DesktopRegistration::ApplicationProgram(),
                    "#!/bin/sh\necho launched > " + root + "/launched\n");
    helper.setProgress({kProgress50, kProgressDone});
    open();
    EXPECT_EQ(drainAlerts(), Strings{"User will be logged out."});
    EXPECT_TRUE(controller->isTesselUpdatingFrom312);

    // Welcome: Install waits for Agree.
    EXPECT_EQ(controller->wizardState, Controller::kStateWelcome);
    EXPECT_FALSE(controller->licenseAccepted);
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(controller->nextButton)));
    EXPECT_EQ(labelText(controller->welcomeView, "installer.title"),
              "Veltro App 2024.0.0 Installer");
    screenshot(GTK_WIDGET(window), "installer-welcome.png");
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(controller->backButton)));
    controller->goBackClicked();
    EXPECT_EQ(beeps, 1);

    // Real pointer clicks: a disabled Install does nothing, Agree enables it.
    pointerClick(controller->nextButton);
    EXPECT_EQ(authority->prompts(), 0);
    pointerClick(controller->agreeButton);
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(controller->nextButton)));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(controller->agreeButton)));
    EXPECT_TRUE(fs::exists(
        root + "/var/opt/Tarnby/Installation Receipts/EULA/Veltro App_v2024.0.0_EULA.rtf"));

    pointerClick(controller->nextButton);
    EXPECT_EQ(authority->prompts(), 1);
    EXPECT_EQ(authority->blessings(), 1);
    EXPECT_EQ(authority->lastLabel(), "net.veltro.stagehand");
    EXPECT_EQ(controller->wizardState, Controller::kStateInstalling);
    // The bar starts at 1 with the preparation text.
    EXPECT_EQ(barValue(), 1.0);
    EXPECT_EQ(detailText(), "Preparing installation");
    screenshot(GTK_WIDGET(window), "installer-progress.png");

    ASSERT_TRUE(helper.waitForLines(1));
    EXPECT_EQ(helper.lines()[0], "dir=\"" + resources + "/packages\" --verbose  log=\"" + root +
                                     "/var/log/Tarnby/Veltro_App_installer_1700000000.log\"");

    int x = 0;
    int y = 0;
    gtk_window_get_position(window, &x, &y);
    ASSERT_TRUE(waitForState(Controller::kStateComplete));
    EXPECT_EQ(readFile(root + "/qv1-arguments"), "user logout\n");
    EXPECT_FALSE(controller->progressTimerRunning());
    EXPECT_EQ(authority->removals(), 1);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(controller->cancelButton)));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(controller->backButton)));
    ASSERT_NE(controller->finalView, nullptr);
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), controller->finalView);
    EXPECT_TRUE(XvfbDisplay::pumpUntil([&] { return fs::exists(root + "/launched"); }, 10000))
        << "the stand-in application was not launched";
    // Registered with the desktop before it started, and the page says it starts (after the
    // line on restarts: no boot unit is enabled under the test's root).
    EXPECT_TRUE(fs::exists(ZT::DesktopRegistration::ApplicationsFolder() + "/" +
                           ZT::DesktopRegistration::kApplicationEntry));
    EXPECT_EQ(labelText(controller->finalView, Controller::kFinalTextId),
              std::string(Controller::kFinalTextNoBootStart) + "\n" +
                  Controller::kFinalTextStarted);
    int width = 0;
    int height = 0;
    EXPECT_TRUE(XvfbDisplay::pumpUntil(
        [&] {
            gtk_window_get_size(window, &width, &height);
            return width == Controller::kFinalWindowWidth;
        },
        5000));
    int finalX = 0;
    int finalY = 0;
    gtk_window_get_position(window, &finalX, &finalY);
    EXPECT_EQ(finalX, x - Controller::kFinalWindowShiftLeft);
    EXPECT_EQ(finalY, y);
    screenshot(GTK_WIDGET(window), "installer-final.png");

    // The link buttons, then Close.
    model->suiteData.SetValue("product_url", "https://www.tarnby.com/products/veltro-app");
    click(controller->productOverviewButton);
    click(controller->whatsNewButton);
    click(controller->resourcesButton);
    EXPECT_EQ(opened, (Strings{"http://www.tarnby.com/products/quelt-suite",
                               "https://www.tarnby.com/products/veltro-app/whats-new/",
                               "https://www.tarnby.com/products/veltro-app/resources/"}));
    click(controller->closeButton);
    EXPECT_EQ(quits, std::vector<int>{0});
}

// The licence holds on every way to Install: the selection page reached through "Customise…"
// before Agree offers no Install, and an Install asked for anyway installs nothing.
TEST_F(WizardTest, CustomiseBeforeAgreeInstallsNothingUntilTheLicenceIsAccepted) {
    const std::string receipt = ZT::test::TestRoot::path() +
                                "/var/opt/Tarnby/Installation Receipts/EULA/"
                                "Veltro App_v2024.0.0_EULA.rtf";
    open();
    drainAlerts();
    GtkWidget* customise = Controller::findSubview(controller->welcomeView,
                                                   "installer.welcome.customise");
    ASSERT_NE(customise, nullptr);
    pointerClick(GTK_BUTTON(customise));
    ASSERT_EQ(controller->wizardState, Controller::kStateSelection);
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(controller->nextButton)));
    GtkWidget* hint =
        Controller::findSubview(controller->selectionView, "installer.selection.licence-required");
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(hint));
    screenshot(GTK_WIDGET(window), "installer-licence-required.png");

    // The pointer on the closed Install, and Install asked for by any other way.
    pointerClick(controller->nextButton);
    controller->continueClicked();
    EXPECT_EQ(answerAlert(0), "Licence agreement not accepted");
    EXPECT_EQ(authority->prompts(), 0);
    EXPECT_TRUE(helper.lines().empty());
    EXPECT_FALSE(fs::exists(receipt));
    // Back where the licence is.
    EXPECT_EQ(controller->wizardState, Controller::kStateWelcome);
    EXPECT_EQ(controller->activeView, controller->welcomeView);

    // Agreed: the receipt, and the same way now installs.
    pointerClick(controller->agreeButton);
    EXPECT_TRUE(fs::exists(receipt));
    pointerClick(GTK_BUTTON(customise));
    ASSERT_EQ(controller->wizardState, Controller::kStateSelection);
    EXPECT_FALSE(gtk_widget_get_visible(hint));
    pointerClick(controller->nextButton);
    EXPECT_EQ(authority->prompts(), 1);
    EXPECT_EQ(controller->wizardState, Controller::kStateInstalling);
    EXPECT_TRUE(helper.waitForLines(1));
}

// An application that does not start is not announced as starting; and where no boot unit was
// enabled (no systemd), the page says that the service must be started after a restart.
TEST_F(WizardTest, AnApplicationThatDoesNotStartIsNotSaidToStart) {
    const std::string link = ZT::BootUnit::EnableLinkPath();
    struct Case {
        bool bootUnitEnabled;
        std::string text;
    } cases[] = {
        {false, std::string(Controller::kFinalTextNoBootStart) + "\n" +
                    Controller::kFinalTextNotStarted},
        {true, Controller::kFinalTextNotStarted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bootUnitEnabled ? "boot unit enabled" : "no boot unit");
        if (c.bootUnitEnabled) {
            fs::create_directories(fs::path(link).parent_path());
            std::ofstream(ZT::BootUnit::UnitPath()) << "[Unit]\n";
            fs::create_symlink(ZT::BootUnit::UnitPath(), link);
        }
        close();
        prepare();
        helper.setProgress({kProgressDone});
        open();
        drainAlerts();
        agreeAndInstall();
        ASSERT_TRUE(waitForState(Controller::kStateComplete));
        ASSERT_NE(controller->finalView, nullptr);
        EXPECT_EQ(labelText(controller->finalView, Controller::kFinalTextId), c.text);
    }
    fs::remove(link);
    fs::remove(ZT::BootUnit::UnitPath());
}

TEST(WizardLinks, ProductPageAddressesFollowTheirRules) {
    struct Case {
        const char* page;
        const char* whatsNew;
        const char* resources;
    } cases[] = {
        {"https://t.example/p/veltro/", "https://t.example/p/veltro/whats-new/",
         "https://t.example/p/veltro/resources/"},
        {"https://t.example/p/veltro", "https://t.example/p/veltro/whats-new/",
         "https://t.example/p/veltro/resources/"},
        {"https://t.example/application-manager/", "https://t.example/application-manager/",
         "https://t.example/application-manager/"},
        {"https://t.example/quelt-suite", "https://t.example/quelt-suite",
         "https://t.example/quelt-suite/resources/"},
        {"https://t.example/quelt-studio/", "https://t.example/quelt-studio/",
         "https://t.example/quelt-studio/resources/"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Controller::WhatsNewUrl(c.page), c.whatsNew) << c.page;
        EXPECT_EQ(Controller::ResourcesUrl(c.page), c.resources) << c.page;
    }
}

TEST_F(WizardTest, AHelperErrorShowsTheFailureAlertWithItsText) {
    ::setenv("installing-via-zta", "1", 1);
    model->canRegisterWithService = false;
    helper.setProgress(
        {kProgress50, R"({"progressText":"The disk is full","progressPercent":20,"error":3})"});
    open();
    agreeAndInstall();
    ASSERT_TRUE(helper.waitForLines(1));
    EXPECT_NE(helper.lines()[0].find(" --installing-via-zta "), std::string::npos);
    EXPECT_NE(helper.lines()[0].find(" --notesselcalls  "), std::string::npos);
    ASSERT_TRUE(
        XvfbDisplay::pumpUntil([&] { return detailText() == "An error has occurred..."; }, 10000));
    EXPECT_EQ(barValue(), 0.0);
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return !alertMessage().empty(); }, 10000));
    EXPECT_EQ(alertMessage(), "Installation failed with status 3");
    EXPECT_EQ(alertText(), "The disk is full");
    EXPECT_EQ(authority->removals(), 1);
    screenshot(controller->alerts().current(), "installer-failed.png");
    EXPECT_TRUE(quits.empty());
    answerAlert(0);
    EXPECT_EQ(quits, std::vector<int>{1});
}

TEST_F(WizardTest, AProgressReportWithoutTextKeepsThePreviousText) {
    helper.setProgress({kProgress50, R"({"progressPercent":40})"});
    open();
    agreeAndInstall();
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return barValue() == 40.0; }, 10000));
    EXPECT_EQ(detailText(), "Copying files");
}

TEST_F(WizardTest, CancelKeepsTheWindowLiveThenOffersCloseAndRemovesTheHelperAtTheEnd) {
    helper.setProgress({kProgress50});
    open();
    controller->setCancelPause(kShortCancelPause);
    agreeAndInstall();
    ASSERT_TRUE(helper.waitForLines(1));
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return detailText() == "Copying files"; }, 10000));
    click(controller->cancelButton);
    EXPECT_EQ(controller->wizardState, Controller::kStateCancelling);
    EXPECT_EQ(labelText(controller->installationView, "com.tarnby.installtitle"),
              "Cancelling installation...");
    EXPECT_TRUE(helper.waitForCancels(1));

    // The main loop runs through the pause: the window draws and the helper is still asked.
    const size_t asked = helper.progressRequests();
    int ticks = 0;
    const guint ticker = g_timeout_add(
        100,
        [](gpointer count) -> gboolean {
            ++*static_cast<int*>(count);
            return G_SOURCE_CONTINUE;
        },
        &ticks);
    pump(1500);
    EXPECT_GE(ticks, 9);
    EXPECT_GT(helper.progressRequests(), asked + 1);
    EXPECT_FALSE(controller->cancelledScreenShown());
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return controller->cancelledScreenShown(); }, 5000));
    g_source_remove(ticker);
    EXPECT_EQ(labelText(controller->installationView, "com.tarnby.installtitle"),
              "Installation cancelled.");
    EXPECT_STREQ(gtk_button_get_label(controller->nextButton), "Close");
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(controller->cancelButton)));
    screenshot(GTK_WIDGET(window), "installer-cancelled.png");
    // The helper is still at work: it stays.
    EXPECT_EQ(authority->removals(), 0);
    EXPECT_TRUE(controller->progressTimerRunning());

    helper.setProgress(
        {R"({"progressText":"Installation cancelled","progressPercent":0,"error":9})"});
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return authority->removals() == 1; }, 10000));
    EXPECT_FALSE(controller->progressTimerRunning());
    EXPECT_EQ(alertMessage(), "") << "the user was told already";
    click(controller->nextButton);
    EXPECT_EQ(quits, std::vector<int>{0});
}

TEST_F(WizardTest, AHelperThatNeverEndsTheCancelledRunStaysInstalled) {
    helper.setProgress({kProgress50});
    open();
    controller->setCancelEndLimit(std::chrono::milliseconds(1500));
    agreeAndInstall();
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return detailText() == "Copying files"; }, 10000));
    click(controller->cancelButton);
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return !controller->progressTimerRunning(); }, 10000));
    EXPECT_TRUE(controller->cancelledScreenShown());
    EXPECT_EQ(authority->removals(), 0);
    EXPECT_STREQ(gtk_button_get_label(controller->nextButton), "Close");
}

TEST_F(WizardTest, ADroppedConnectionEndsWithTheFailureAlert) {
    helper.setProgress({kProgress50});
    open();
    agreeAndInstall();
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return detailText() == "Copying files"; }, 10000));
    helper.dropConnections();
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return !alertMessage().empty(); }, 10000));
    EXPECT_EQ(alertMessage(), "Installation failed with status " +
                                  std::to_string(ZT::ZTPackageDeployer::kResultNoHelper));
    EXPECT_EQ(alertText(), "The connection to the installation helper was lost.");
    answerAlert(0);
    EXPECT_EQ(quits, std::vector<int>{1});
}

TEST_F(WizardTest, ADeclinedAuthorisationAsksAgainAtTheNextInstall) {
    std::vector<std::string> systemLog;
    ZT::SystemLog::SetSink([&](const std::string& line) { systemLog.push_back(line); });
    authority->refuse();
    open();
    click(controller->agreeButton);
    click(controller->nextButton);
    EXPECT_EQ(alertMessage(), "Authorization failed");
    answerAlert(0);
    EXPECT_FALSE(controller->authorized);
    EXPECT_EQ(controller->wizardState, Controller::kStateWelcome);
    EXPECT_TRUE(helper.lines().empty());
    // A blessing that fails after the grant: its own line, the same alert.
    authority->grant();
    authority->failNextBlessing();
    click(controller->nextButton);
    EXPECT_EQ(answerAlert(0), "Authorization failed");
    ZT::SystemLog::SetSink(nullptr);
    EXPECT_EQ(systemLog, (Strings{"Failed to create AuthorizationRef. Error code: " +
                                      std::to_string(ZT::PrivilegedError::kDenied),
                                  "SMJobBless failed: The helper could not be installed."}));
    click(controller->nextButton);
    EXPECT_EQ(authority->prompts(), 3);
    EXPECT_EQ(controller->wizardState, Controller::kStateInstalling);
    EXPECT_TRUE(helper.waitForLines(1));
}

TEST_F(WizardTest, WithoutTheServiceTheExistenceCheckSendsTheUserToTheMakersPage) {
    open();
    controller->doTesselExistenceCheck();
    EXPECT_EQ(alertMessage(), "Missing requirements.");
    EXPECT_EQ(alertText(), "The Veltro app must be installed before this installer can run.");
    answerAlert(0);
    EXPECT_EQ(opened, Strings{"https://www.tarnby.com/application-manager/"});
    EXPECT_EQ(quits, std::vector<int>{0});
    // With the service there, nothing.
    serviceVersion = "2024.0.0";
    controller->doTesselExistenceCheck();
    EXPECT_EQ(alertMessage(), "");
}

// ---- Selection ----

class WizardSelectionTest : public WizardTest {
  protected:
    void usePackages(std::vector<PackageInfo> records) { model->packages = std::move(records); }
    GtkWidget* slot(const std::string& identifier) {
        return Controller::findSubview(controller->selectionView, identifier);
    }
    void setTicked(const std::string& identifier, bool on) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(slot(identifier)), on);
    }
};

TEST_F(WizardSelectionTest, OnePackageHidesTheSelectButtons) {
    usePackages({package("net.veltro.app-manager", "Veltro")});
    open();
    controller->showSelectionView();
    EXPECT_EQ(controller->wizardState, Controller::kStateSelection);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(controller->selectAllProducts)));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(controller->deselectAllProducts)));
    EXPECT_NE(slot("net.veltro.app-manager"), nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(slot("selection.2")));
    click(controller->backButton);
    EXPECT_EQ(controller->wizardState, Controller::kStateWelcome);
}

TEST_F(WizardSelectionTest, SeventeenPackagesEndTheProgramWithTheMessage) {
    std::vector<PackageInfo> records;
    for (int i = 0; i < 17; ++i) {
        records.push_back(package("p" + std::to_string(100 + i), "Product " + std::to_string(i)));
    }
    usePackages(records);
    open();
    controller->showSelectionView();
    EXPECT_EQ(alertMessage(), "That's a lot of packages! We can only handle 16.");
    answerAlert(0);
    EXPECT_EQ(quits, std::vector<int>{1});
}

TEST_F(WizardSelectionTest, SelectionDecidesWhatIsSkippedAndHiddenSlotsNeverGo) {
    usePackages({package("com.a", "Alpha"), package("com.b", "Beta", true, false, {}),
                 package("com.c", "Gamma")});
    open();
    EXPECT_EQ(drainAlerts(), Strings{"Some install packages unavailable."});
    click(controller->agreeButton);
    controller->showSelectionView();
    screenshot(GTK_WIDGET(window), "installer-selection.png");
    // The package without its host application: off, and not to be switched on by hand.
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(slot("com.b"))));
    EXPECT_FALSE(gtk_widget_get_sensitive(slot("com.b")));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(slot("com.a"))), "Alpha");

    // Select all switches it on too, and it then counts.
    click(controller->selectAllProducts);
    controller->udpateSelectedProductIdentifiers();
    EXPECT_EQ(controller->selectedProductIdentifiers, (Strings{"com.a", "com.b", "com.c"}));
    EXPECT_TRUE(controller->deselectedProductIdentifiers.empty());

    // Every real box off: the assistance alert, although hidden slots were switched on.
    for (const char* id : {"com.a", "com.b", "com.c"}) {
        setTicked(id, false);
    }
    click(controller->nextButton);
    EXPECT_EQ(alertMessage(), "No products selected");
    EXPECT_EQ(alertText(), "Please select at least one product to install.");
    answerAlert(0);
    EXPECT_EQ(controller->wizardState, Controller::kStateSelection);
    EXPECT_EQ(authority->prompts(), 0);

    setTicked("com.c", true);
    click(controller->nextButton);
    ASSERT_TRUE(helper.waitForLines(1));
    const std::string line = helper.lines()[0];
    EXPECT_NE(line.find(" skip=com.a,com.b --verbose "), std::string::npos) << line;
    EXPECT_EQ(line.find("selection."), std::string::npos) << line;
}

TEST_F(WizardSelectionTest, ADeclinedAuthorisationKeepsTheSelectionPage) {
    usePackages({package("com.a", "Alpha"), package("com.c", "Gamma")});
    authority->refuse();
    open();
    click(controller->agreeButton);
    controller->showSelectionView();
    click(controller->nextButton);
    EXPECT_EQ(answerAlert(0), "Authorization failed");
    EXPECT_EQ(controller->wizardState, Controller::kStateSelection);
    EXPECT_EQ(controller->activeView, controller->selectionView);
}

// ---- Start-up checks ----

TEST_F(WizardTest, StartUpChecksQueueTheirAlertsInOrder) {
    struct Case {
        const char* name;
        std::function<void(WizardTest&)> arrange;
        Strings alerts;
        std::vector<int> quits;
    } cases[] = {
        {"all is well", [](WizardTest&) {}, {}, {}},
        {"invalid installation, then the four checks",
         [](WizardTest& t) {
             t.model->packagesValid = false;
             t.serviceVersion = "3.1.2";
             t.processes = {{10, 0, "Tarnby Application Manager", "/opt/tam"},
                            {11, 0, "Halcyon", "/opt/halcyon"}};
             t.model->packages.push_back(package("com.h", "Hosted", true, true, {"resolve"}));
             t.processes.push_back({12, 0, "Resolve", "/opt/resolve"});
         },
         {"Invalid installation", "User will be logged out.",
          "Tarnby Application Manager is running.", "Veltro product running.",
          "Host applications running."},
         {1, 0, 0, 0}},
        {"no host applications",
         [](WizardTest& t) { t.model->packages = {package("com.x", "X", true, false)}; },
         {"No host applications detected"},
         {1}},
        {"a service of 3.1.20", [](WizardTest& t) { t.serviceVersion = "3.1.20"; }, {}, {}},
        {"the shared folder cannot be made",
         [](WizardTest&) {
             const std::string tarnby = ZT::test::TestRoot::path() + "/var/opt/Tarnby";
             fs::remove_all(tarnby);
             fs::create_directories(fs::path(tarnby).parent_path());
             std::ofstream(tarnby) << "a file";
         },
         {"Failed to create Tarnby directory"},
         {1}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        close();
        prepare();
        c.arrange(*this);
        open();
        EXPECT_EQ(drainAlerts(), c.alerts);
        EXPECT_EQ(quits, c.quits);
        EXPECT_EQ(controller->isTesselUpdatingFrom312, std::string(c.name).find("invalid") == 0);
    }
}

TEST_F(WizardTest, RetryRunsTheCheckAgainWithAFreshProcessList) {
    processes = {{10, 0, "Tarnby Application Manager", "/opt/tam"},
                 {11, 0, ZT::ProcessConstants::kVeltroApp_name, "/opt/veltro-app"}};
    open();
    EXPECT_EQ(alertMessage(), "Tarnby Application Manager is running.");
    processes.erase(processes.begin());
    answerAlert(1);  // Retry
    EXPECT_EQ(alertMessage(), "The Veltro App is running.");
    EXPECT_EQ(alertText(),
              "Please quit The Veltro App and retry, or click exit to cancel the installation.");
    processes.clear();
    answerAlert(1);
    EXPECT_EQ(alertMessage(), "");
    EXPECT_TRUE(quits.empty());
}

TEST_F(WizardTest, RunningProductsAndHostsAreNamedInOneSentence) {
    struct Case {
        std::vector<ProcessInfo> running;
        std::vector<PackageInfo> packages;
        const char* message;
        const char* text;
    } cases[] = {
        {{{1, 0, "Halcyon", "/a"}},
         {},
         "Veltro product running.",
         "Halcyon is currently running. Please quit this application and retry."},
        {{{1, 0, "Halcyon", "/a"}, {2, 0, "Vexa", "/b"}, {3, 0, "VexaCore", "/c"}},
         {},
         "Veltro product running.",
         "Halcyon, Vexa and VexaCore are currently running. Please quit these applications and "
         "retry."},
        {{{1, 0, "Adobe Premiere Pro.EXE", "/x/Contents/MacOS/Adobe Premiere Pro"},
          {2, 0, "After Effects", "/y/After Effects"}},
         {package("com.p", "P", true, true, {"premiere"}),
          package("com.e", "E", true, true, {"aftereffects"})},
         "Host applications running.",
         "Adobe Premiere Pro and After Effects are host applications for products in the "
         "installer; please quit these applications and retry, or click exit to cancel the "
         "installation."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        close();
        prepare();
        processes = c.running;
        if (!c.packages.empty()) {
            model->packages = c.packages;
        }
        open();
        EXPECT_EQ(alertMessage(), c.message);
        EXPECT_EQ(alertText(), c.text);
    }
}
