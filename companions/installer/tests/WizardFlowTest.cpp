/*
 * The wizard's pages, alerts and outcomes are exercised in this process, with a fake helper and a
 * fake authority in place of the privileged parts. A test sets what the helper will report, the
 * service version and the process list, then calls open, and drives the buttons by signal or by
 * real X events. Results are read from the controller, from the widgets and from the records that
 * the environment's callbacks fill. Tests with a table run close, prepare and open for a case, in
 * that order, since prepare wipes the records and open starts the checks that read them.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "companions/installer/DesktopRegistration.h"
#include "companions/installer/InstallerLayout.h"
#include "companions/installer/InstallerModel.h"
#include "companions/installer/InstallerValidationRows.h"
#include "companions/installer/LicenceFile.h"
#include "companions/installer/RtfReader.h"
#include "companions/installer/ZTColorProgressIndicator.h"
#include "companions/installer/ZTEULAWindowController.h"
#include "companions/installer/ZTInstallerWizardController.h"
#include "companions/installer/ZTPackageDeployer.h"
#include "companions/installer/tests/BundleCopy.h"
#include "companions/installer/tests/WidgetImage.h"
#include "deploy/InstallValidation.h"
#include "foundation/PlatformLocations.h"
#include "foundation/SystemLog.h"
#include "platform/desktop/GtkNativeDialog.h"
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

// A report carries a text, a percentage and an error. With error 0 and less than 100 percent the
// run goes on; 100 percent with error 0 completes it.
constexpr const char* kProgress50 =
    R"({"progressText":"Copying files","progressPercent":50,"error":0})";
constexpr const char* kProgressDone = R"({"progressText":"Done","progressPercent":100,"error":0})";
// What the helper reports once it has undone a cancelled installation.
constexpr const char* kHelperCancelled =
    R"({"progressText":"The following error occured during installation: cancelled",)"
    R"("progressPercent":-1,"error":11018})";
// "Cancelling installation..." stays this long in the test that watches the window through it
// (5 s in the program): long enough to count its ticks in, not to sit out the program's pause.
constexpr std::chrono::milliseconds kShortCancelPause{3000};
// The same size is used to put the wizard in mid-screen, so the display and that arithmetic must
// agree.
constexpr int kScreenWidth = 1440;
constexpr int kScreenHeight = 900;

// A file that cannot be opened reads as "", so a comparison fails with a readable difference
// instead of an exception.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary and is closed at the end of its statement, so the text is on disk
// before the mode changes. The callers write shell scripts that are started as programs, which is
// why the file needs its execute bits.
void writeExecutable(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

// "<missing>" keeps a control that was not found, or is no label, apart from a label whose text is
// empty.
std::string labelText(GtkWidget* root, const std::string& identifier) {
    GtkWidget* control = Controller::findSubview(root, identifier);
    return control != nullptr && GTK_IS_LABEL(control) ? gtk_label_get_text(GTK_LABEL(control))
                                                       : "<missing>";
}

// Every path under the folder with its size: what a run changed there.
std::map<std::string, uintmax_t> treeOf(const std::string& folder) {
    // Folders count with size 0. A change that keeps a file's length is not noticed, as the
    // contents are not read.
    std::map<std::string, uintmax_t> tree;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // A separate error code, so that a file whose size cannot be read does not end the walk,
        // which stops on its own error.
        std::error_code sized;
        const uintmax_t size = it->is_regular_file(sized) ? it->file_size(sized) : 0;
        tree[it->path().string()] = size;
    }
    return tree;
}

// Whether two drawings of one widget differ anywhere.
bool drawnDifferently(const ZT::test::WidgetImage& a, const ZT::test::WidgetImage& b) {
    // The sizes are compared first because rgb reads the pixel memory without checking its
    // arguments against the width and height. Once they are equal, one pair of loops is valid for
    // both images.
    if (a.width() != b.width() || a.height() != b.height()) {
        return true;
    }
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.rgb(x, y) != b.rgb(x, y)) {
                return true;
            }
        }
    }
    return false;
}

// Check boxes are buttons too in GTK, so the boxes of the selection page give their labels. A
// control without a label gives its type name, which still tells in a failure message where the
// focus was.
std::string titleOf(GtkWidget* control) {
    const char* label =
        GTK_IS_BUTTON(control) ? gtk_button_get_label(GTK_BUTTON(control)) : nullptr;
    return label != nullptr ? label : G_OBJECT_TYPE_NAME(control);
}

// The window's position and size on the screen.
GdkRectangle placeOf(GtkWindow* window) {
    // The window must be realised, since its GDK window is asked. The origin is counted from the
    // corner of the screen, so the places of two different windows can be compared.
    GdkRectangle place{};
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &place.x, &place.y);
    place.width = gdk_window_get_width(gtk_widget_get_window(GTK_WIDGET(window)));
    place.height = gdk_window_get_height(gtk_widget_get_window(GTK_WIDGET(window)));
    return place;
}

std::string describe(const GdkRectangle& place) {
    return std::to_string(place.width) + "x" + std::to_string(place.height) + " at " +
           std::to_string(place.x) + "," + std::to_string(place.y);
}

// Whether the child's centre lies on the parent's, within the rounding of halves and the
// uneven shadow that the toolkit draws around a window with its own title bar.
bool centredOver(const GdkRectangle& child, const GdkRectangle& parent) {
    // In pixels, for either axis. A parent 600 wide at 420 has its centre at 720; a child 401 wide
    // at 515 has its centre at 715 after the integer division, and the difference of 5 passes.
    constexpr int kSlack = 12;
    return std::abs((child.x + child.width / 2) - (parent.x + parent.width / 2)) <= kSlack &&
           std::abs((child.y + child.height / 2) - (parent.y + parent.height / 2)) <= kSlack;
}

// With the defaults the package needs no host application, so it can be selected freely. Passing
// requiresHost without hostInstalled gives one that the selection page switches off, and hosts
// lists the ids that are looked for among the running processes.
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
        // A laptop's screen, on which the file chooser fits whole.
        ASSERT_EQ(display.start(kScreenWidth, kScreenHeight), "");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        prepare();
    }
    void TearDown() override {
        // The controller and window go first, while the authority they may still use is in place.
        close();
        ZT::PrivilegedAuthority::Set(nullptr);
    }

    // A fresh bundle copy, model, authority and records, for each case of a table.
    void prepare() {
        // The number gives a table's cases separate bundle folders: bundle1, bundle2 and so on.
        // Prepare itself removes nothing else under the test root, so a file that one case leaves
        // there can be met by the next.
        resources = ZT::test::TestRoot::makeFolder("bundle" + std::to_string(++prepared));
        ZT::test::LinkTree(ZT::test::BuiltInstallerResources(), resources);
        ZT::PlatformLocations::setMainBundleResourcesDir(resources);
        ZT::InstallValidation::UseRows(ZT::InstallerValidationRows());
        ::unsetenv("installing-via-zta");
        authority = std::make_shared<ZT::test::FakePrivilegedAuthority>();
        // In place before a controller exists, and kept in the fixture too, so that a test can
        // make it refuse and can count its prompts, blessings and removals.
        ZT::PrivilegedAuthority::Set(authority);
        model = std::make_unique<InstallerModel>(std::make_shared<ZT::test::FakeAppBundleLocator>(),
                                                 std::vector<ProcessInfo>{});
        // What the model writes to stderr while it reads the bundle is taken and dropped, to keep
        // the test's output readable.
        testing::internal::CaptureStderr();
        model->Initialize();
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(model->packagesValid);
        // Reads the member when it is called, not now. A test can therefore change processes while
        // an alert is up, and a retry sees the new list.
        model->processSource = [this] { return processes; };
        // The records are cleared last, so a case must arrange its process list and service
        // version after prepare and before open. The helper is not renewed here: its counts of
        // lines and cancels run on from case to case.
        quits.clear();
        opened.clear();
        processes.clear();
        serviceVersion.clear();
        beeps = 0;
    }
    // May be called when nothing is open, as the table tests do in their first round. The pointers
    // are cleared so that a second call, such as the one from TearDown, does nothing twice.
    void close() {
        if (input != nullptr) {
            XCloseDisplay(input);
            input = nullptr;
        }
        // The controller is released while its widgets still exist, and the window is destroyed
        // after it.
        controller.reset();
        if (window != nullptr) {
            gtk_widget_destroy(GTK_WIDGET(window));
            window = nullptr;
        }
        // Lets the toolkit deal with the events of the destroyed window before the next one is
        // made.
        XvfbDisplay::pumpPending();
    }

    // Makes the wizard and runs its set-up and start-up sequence.
    void open() {
        // Call it after prepare, and after setting what the start-up checks and the helper shall
        // report. By the time it returns the checks have run, so their first alert can be read at
        // once.
        GtkBuilder* layout = ZT::InstallerLayout::Load(ZT::InstallerLayout::kMainWindow);
        ASSERT_NE(layout, nullptr);
        window = GTK_WINDOW(gtk_builder_get_object(layout, "window"));
        Controller::Environment environment;
        // Quitting is recorded and the program goes on. This is why a test can answer several
        // alerts in a row that would each end the real program.
        environment.quit = [this](int status) { quits.push_back(status); };
        environment.openUrl = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        environment.beep = [this] { ++beeps; };
        // An empty version stands for a service that does not answer. The callback then returns
        // false.
        environment.handshake = [this](std::string& version) {
            version = serviceVersion;
            return !serviceVersion.empty();
        };
        // A fixed clock makes the name of the deploy log predictable: it ends in 1700000000.
        environment.deployer.now = [] { return std::time_t{1700000000}; };
        controller = std::make_unique<Controller>(*model, layout, environment);
        // The window outlives the builder, as GTK keeps toplevels itself; close destroys it.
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

    // The condition is never met, so the loop runs for the full time and handles whatever events
    // come in. It suits settling and drawing. Where a state can be asked for, a wait on that state
    // is quicker and does not depend on the machine's speed.
    static void pump(int milliseconds) {
        XvfbDisplay::pumpUntil([] { return false; }, milliseconds);
    }
    // Emits the button's signal directly, without the X server, and the handlers have run when it
    // returns. The signal would also reach the handlers of a disabled button, so the sensitivity
    // is asserted first; a person could not have clicked it.
    static void click(GtkButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(button)));
        gtk_button_clicked(button);
    }
    // A real click of the pointer in the middle of the button, through the X server.
    void pointerClick(GtkButton* button) {
        // Unlike click, this accepts a disabled button, so that a test can show that nothing
        // happens.
        ASSERT_NE(button, nullptr);
        if (input == nullptr) {
            // A connection of its own, made at the first use and kept until close. The events then
            // come from outside, as they would from a device.
            input = XOpenDisplay(display.name().c_str());
            ASSERT_NE(input, nullptr);
        }
        GtkWidget* widget = GTK_WIDGET(button);
        GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
        int x = 0;
        int y = 0;
        // The middle of the button is turned into a place in the toplevel, and the toplevel's
        // origin is added below. A button of 80 by 30 at 500,400 in a window at 20,30 is hit at
        // 560,445. Another window lying over that place would get the click instead.
        ASSERT_TRUE(gtk_widget_translate_coordinates(
            widget, toplevel, gtk_widget_get_allocated_width(widget) / 2,
            gtk_widget_get_allocated_height(widget) / 2, &x, &y));
        int originX = 0;
        int originY = 0;
        gdk_window_get_origin(gtk_widget_get_window(toplevel), &originX, &originY);
        // Screen -1 means the one the pointer is on. The motion must come before the press, since
        // a button event carries no place of its own.
        XTestFakeMotionEvent(input, -1, originX + x, originY + y, CurrentTime);
        XTestFakeButtonEvent(input, 1, True, CurrentTime);
        XTestFakeButtonEvent(input, 1, False, CurrentTime);
        // XSync returns once the server has processed the requests. The toolkit still has to read
        // the resulting events, which the pump gives it time for.
        XSync(input, False);
        pump(300);
    }
    // A key typed on the keyboard, through the X server, into the window that has the focus.
    void typeKey(KeySym symbol) {
        if (input == nullptr) {
            input = XOpenDisplay(display.name().c_str());
            ASSERT_NE(input, nullptr);
        }
        // A press and a release of the physical key. The method does not pump, so a caller waits
        // for the effect it expects. The server sends the key to the window with the focus, so
        // focusWindow comes first.
        XTestFakeKeyEvent(input, XKeysymToKeycode(input, symbol), True, CurrentTime);
        XTestFakeKeyEvent(input, XKeysymToKeycode(input, symbol), False, CurrentTime);
        XSync(input, False);
    }
    // Keyboard focus on the window, as a click on it would give under a window manager.
    static bool focusWindow(GtkWindow* target) {
        // No window manager runs on this display, so nothing else hands out the focus. X refuses
        // it to a window that is not viewable, hence the target must be mapped. The wait ends when
        // GTK has seen the focus arrive.
        gdk_window_focus(gtk_widget_get_window(GTK_WIDGET(target)), GDK_CURRENT_TIME);
        return XvfbDisplay::pumpUntil([&] { return gtk_window_is_active(target); }, 10000);
    }
    // The alert on screen, answered with the button; its message, or "" when none.
    std::string answerAlert(int button = 0) {
        const ZT::InstallerAlerts::Alert* alert = controller->alerts().currentAlert();
        if (alert == nullptr) {
            return "";
        }
        // The message is copied before the answer, because the answer finishes the alert and the
        // pointer must not be used after it.
        const std::string message = alert->message;
        // The title bar says what the alert is about, not only whose it is.
        const char* title = gtk_window_get_title(GTK_WINDOW(controller->alerts().current()));
        EXPECT_TRUE(title != nullptr && *title != '\0') << "untitled alert: " << message;
        // Buttons count from 0. In the alerts of the running-program checks, 1 is Retry. An answer
        // can bring up the next alert in the queue, or start a check again.
        controller->alerts().answer(button);
        return message;
    }
    std::string alertMessage() {
        // Looks at the alert without answering it, and gives "" when there is none, so it also
        // serves to check that nothing is shown.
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
        // Ends when an answer brings up no further alert. First buttons that quit are recorded in
        // quits and do not stop the loop.
        while (controller->alerts().currentAlert() != nullptr) {
            messages.push_back(answerAlert(0));
        }
        return messages;
    }
    // Pumps the loop while it waits, since the wizard changes state from timers and posted calls
    // that would otherwise not run. False means that the time ran out.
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
        // The pause lets pending layout and drawing finish, so the picture shows the settled page.
        pump(150);
        EXPECT_TRUE(ZT::test::WidgetImage(widget).save(name)) << name;
    }
    // Agree, then Install from the welcome page.
    void agreeAndInstall() {
        // By signal, with both buttons required to be enabled. The Install that follows Agree
        // checks in passing that Agree enabled it.
        click(controller->agreeButton);
        click(controller->nextButton);
    }

  public:  // for the arrangements of table cases
    // Declared first, so that it is destroyed after the members that hold widgets or connections
    // of this display.
    XvfbDisplay display;
    int prepared = 0;
    std::string resources;
    std::shared_ptr<ZT::test::FakePrivilegedAuthority> authority;
    std::unique_ptr<InstallerModel> model;
    // Read through the model's processSource at the time of a check.
    std::vector<ProcessInfo> processes;
    std::string serviceVersion;
    // One fake for the whole test, also across the cases of a table. Tests with a table remember
    // its counts and wait for one more than before.
    FakeStagehand helper;
    std::unique_ptr<Controller> controller;
    GtkWindow* window = nullptr;
    Display* input = nullptr;
    // The exit statuses in the order in which they were asked for, so a test can compare which
    // alerts quit and how.
    std::vector<int> quits;
    Strings opened;
    int beeps = 0;
};

}  // namespace

TEST_F(WizardTest, InstallAfterAgreeBlessesOnceDeploysAndEndsOnTheFinalPage) {
    const std::string root = ZT::test::TestRoot::path();
    // The service to be updated is 3.1.2: the user is told, and signed out after the update.
    serviceVersion = "3.1.2";
    // The script writes its arguments to a file, so the test can check which command it was given:
    // "user logout".
    writeExecutable(root + "/var/lib/Veltro/Tools/qv1",
                    "#!/bin/sh\necho \"$@\" > " + root + "/qv1-arguments\necho signed out\n");
    // The installed application, as the helper would have placed it.
    writeExecutable(ZT::DesktopRegistration::ApplicationProgram(),
                    "#!/bin/sh\necho launched > " + root + "/launched\n");
    // Two reports: the first leaves the run going and the second ends it.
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
    // Called directly, as the disabled Back cannot be clicked. On the first page it answers with a
    // beep and stays.
    controller->goBackClicked();
    EXPECT_EQ(beeps, 1);

    // Real pointer clicks: a disabled Install does nothing, Agree enables it.
    pointerClick(controller->nextButton);
    // No prompt shows that the click on the disabled button did not reach the handler.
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
    // The whole command line is compared, with its two blanks before log=. The folder is this
    // case's bundle copy, and the number in the log's name comes from the fixed clock.
    EXPECT_EQ(helper.lines()[0], "dir=\"" + resources + "/packages\" --verbose  log=\"" + root +
                                     "/var/log/Tarnby/Veltro_App_installer_1700000000.log\"");

    // Taken while the progress page is still up. The final page moves the window, and the shift is
    // measured from here.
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
    // The application starts as a separate process, so its file may appear later than the final
    // page.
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
    // The X server applies the new size some time after the page has asked for it. The position is
    // read after the width has arrived, so that the two are not mixed from before and after the
    // change.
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
    // "Product overview" brings up the installed application's catalogue of products.
    fs::remove(root + "/launched");
    click(controller->productOverviewButton);
    EXPECT_TRUE(XvfbDisplay::pumpUntil([&] { return fs::exists(root + "/launched"); }, 10000))
        << "Product overview opened nothing";
    click(controller->whatsNewButton);
    click(controller->resourcesButton);
    // The address set above has no slash at its end, and one is put in before the page's name.
    EXPECT_EQ(opened, (Strings{"https://www.tarnby.com/products/veltro-app/whats-new/",
                               "https://www.tarnby.com/products/veltro-app/resources/"}));
    click(controller->closeButton);
    EXPECT_EQ(quits, std::vector<int>{0});
}

// The licence holds on every way to Install: the selection page reached through "Customise…"
// before Agree offers no Install, and an Install asked for anyway installs nothing.
TEST_F(WizardTest, CustomiseBeforeAgreeInstallsNothingUntilTheLicenceIsAccepted) {
    // The receipt is the evidence of acceptance, so its absence before Agree matters as much as
    // its presence after it.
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
    // Calling the handler directly gets past the disabled button and reaches the controller's own
    // test of the licence. That test raises the alert and leads back to the welcome page, so the
    // rule does not rest on the button's state alone.
    controller->continueClicked();
    EXPECT_EQ(answerAlert(0), "License agreement not accepted");
    // Three signs that nothing began: no prompt, no command to the helper and no receipt.
    EXPECT_EQ(authority->prompts(), 0);
    EXPECT_TRUE(helper.lines().empty());
    EXPECT_FALSE(fs::exists(receipt));
    // Back where the licence is.
    EXPECT_EQ(controller->wizardState, Controller::kStateWelcome);
    EXPECT_EQ(controller->activeView, controller->welcomeView);

    // Agreed: the receipt, and the same way now installs.
    pointerClick(controller->agreeButton);
    EXPECT_TRUE(fs::exists(receipt));
    // The widget found at the start is used again, since the wizard shows the same welcome view
    // after going back.
    pointerClick(GTK_BUTTON(customise));
    ASSERT_EQ(controller->wizardState, Controller::kStateSelection);
    // The same selection page follows the licence: the hint that was visible before Agree is now
    // hidden.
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
    // A row gives the state of the boot unit and the full text of the final page. The text has one
    // line when the unit is enabled and two when it is not.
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
        // The unit and its link are made by hand, as enabling would leave them. The case without
        // the link must come first, because the link stays for the rest of the table.
        if (c.bootUnitEnabled) {
            fs::create_directories(fs::path(link).parent_path());
            std::ofstream(ZT::BootUnit::UnitPath()) << "[Unit]\n";
            fs::create_symlink(ZT::BootUnit::UnitPath(), link);
        }
        close();
        prepare();
        // No program is written at the application's place in this test, so the launch fails
        // although the installation succeeds. The wizard still completes.
        helper.setProgress({kProgressDone});
        open();
        drainAlerts();
        agreeAndInstall();
        ASSERT_TRUE(waitForState(Controller::kStateComplete));
        ASSERT_NE(controller->finalView, nullptr);
        EXPECT_EQ(labelText(controller->finalView, Controller::kFinalTextId), c.text);
    }
    // Removed by hand, so that a later test under the same root does not find a boot unit enabled
    // and expect another text.
    fs::remove(link);
    fs::remove(ZT::BootUnit::UnitPath());
}

// Windows a control opens come up over the wizard and go with Escape: the licence window, and
// the save panels of both of its Save controls.
TEST_F(WizardTest, ChildWindowsOpenOverTheirParentAndEscapeClosesThem) {
    // The real GTK dialogs are needed here, since their placing and their handling of Escape are
    // under test. The backend is global and is set back at the end.
    ZT::NativeDialog::setBackend(std::make_shared<ZT::GtkNativeDialog>());
    open();
    drainAlerts();
    // Mid-screen, where the larger file chooser fits whole around it; an unplaced window goes to
    // the corner.
    const GdkRectangle wizard = placeOf(window);
    // Half of what the screen leaves over goes on either side: a window of 800 by 600 would move
    // to 320,150.
    gtk_window_move(window, (kScreenWidth - wizard.width) / 2, (kScreenHeight - wizard.height) / 2);
    pump(200);
    GtkWidget* view =
        Controller::findSubview(controller->welcomeView, "installer.welcome.view-licence");
    ASSERT_NE(view, nullptr);
    pointerClick(GTK_BUTTON(view));
    ASSERT_TRUE(
        XvfbDisplay::pumpUntil([&] { return controller->licenceWindow() != nullptr; }, 10000));
    GtkWindow* licence = controller->licenceWindow()->window();
    ASSERT_TRUE(
        XvfbDisplay::pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(licence)); }, 10000));
    pump(200);
    // The transient parent is what ties the licence window to the wizard. Its place on the screen
    // is checked separately.
    EXPECT_EQ(gtk_window_get_transient_for(licence), window);
    EXPECT_TRUE(centredOver(placeOf(licence), placeOf(window)));
    screenshot(GTK_WIDGET(licence), "wizard-licence-over-wizard.png");

    // Each save panel: over the window it was asked from, with the name proposed as it is, and
    // gone with Escape, saving nothing; also when the other window is still the active one, as
    // it is for a moment after a click under a window manager, or always without one.
    // Another window in a corner, off the wizard.
    GtkWidget* elsewhere = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Small and in the corner, so that it can hold the focus without lying over the buttons that
    // the pointer must hit.
    gtk_window_set_default_size(GTK_WINDOW(elsewhere), 80, 60);
    gtk_window_move(GTK_WINDOW(elsewhere), 0, 0);
    gtk_widget_show(elsewhere);
    // The active window differs from the parent in both rows. A panel that took the active window
    // as its parent would fail the comparison.
    struct Case {
        const char* name;
        GtkWindow* parent;
        GtkWindow* active;
        GtkButton* save;
    } cases[] = {
        {"from the licence window", licence, window, controller->licenceWindow()->saveButton},
        {"from the wizard", window, GTK_WINDOW(elsewhere),
         GTK_BUTTON(
             Controller::findSubview(controller->welcomeView, "installer.welcome.save-licence"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.parent == window) {
            gtk_widget_hide(GTK_WIDGET(licence));  // it lies over the wizard's controls
        }
        // The focus is put on the wrong window on purpose before the save button is used.
        ASSERT_TRUE(focusWindow(c.active));
        GtkWindow* parent = nullptr;
        std::string proposed;
        bool placed = false;
        std::string where;
        // 0 means that no answer has come. GTK's own responses are negative, so they can be told
        // from it and from the 1 used below for a failed Escape.
        int response = 0;
        // The hook is given the panel while it is on screen. What the test wants to know is copied
        // into the locals here, because the panel is gone after Escape, and it is compared once
        // the click has been dealt with.
        ZT::GtkNativeDialog::setShownHook([&](void* shown) {
            GtkWindow* panel = GTK_WINDOW(shown);
            XvfbDisplay::pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(panel)); }, 10000);
            pump(200);
            parent = gtk_window_get_transient_for(panel);
            placed = centredOver(placeOf(panel), placeOf(c.parent));
            where = describe(placeOf(panel)) + " over " + describe(placeOf(c.parent));
            gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(panel));
            proposed = name != nullptr ? name : "";
            g_free(name);
            if (c.parent == licence) {
                screenshot(GTK_WIDGET(panel), "wizard-save-over-licence.png");
            }
            // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can
            // cast. Such a lambda captures nothing, so the address of response travels as the
            // signal's user data.
            g_signal_connect(panel, "response", G_CALLBACK(+[](GtkDialog*, int id, gpointer out) {
                                 *static_cast<int*>(out) = id;
                             }),
                             &response);
            // The key goes to the window with the focus, and the panel did not get it by being
            // shown.
            focusWindow(panel);
            typeKey(XK_Escape);
            if (!XvfbDisplay::pumpUntil([&] { return response != 0; }, 5000)) {
                // A panel that ignores Escape would leave the test waiting, so it is cancelled
                // from here. The 1 then replaces the response that this cancel stored, and the
                // comparison below fails as it should.
                gtk_dialog_response(GTK_DIALOG(panel), GTK_RESPONSE_CANCEL);  // ends the test
                response = 1;
            }
        });
        pointerClick(c.save);
        // However late the click arrives, the panel comes and goes within this wait.
        EXPECT_TRUE(XvfbDisplay::pumpUntil([&] { return response != 0; }, 10000));
        // The hook refers to locals of this round and must be gone before they are.
        ZT::GtkNativeDialog::setShownHook(nullptr);
        EXPECT_EQ(parent, c.parent);
        EXPECT_TRUE(placed) << where;
        EXPECT_EQ(proposed, "Tarnby Software License.rtf");
        // Escape on a GTK dialog acts like closing its window, which arrives as this response and
        // not as GTK_RESPONSE_CANCEL.
        EXPECT_EQ(response, GTK_RESPONSE_DELETE_EVENT) << "Escape did not close the save panel";
    }

    gtk_widget_destroy(elsewhere);

    // Escape on the licence window closes it.
    controller->showEULA();
    // The same window object is shown again after the last case hid it, so it is the hidden and
    // reopened window that must take the key.
    ASSERT_TRUE(focusWindow(licence));
    typeKey(XK_Escape);
    EXPECT_TRUE(
        XvfbDisplay::pumpUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(licence)); }, 5000));
    ZT::NativeDialog::setBackend(nullptr);
}

// Every English text a person reads in the installer: the layouts' labels, titles and
// buttons, the string table, the licence document and the wizard's own notes. One spelling of
// "license", no doubled blanks.
TEST_F(WizardTest, EnglishTextsUseOneSpellingAndSingleBlanks) {
    // The texts are gathered first and checked together at the end. The first half of a pair tells
    // a failure message where the text came from.
    std::vector<std::pair<std::string, std::string>> texts;  // where, what
    for (const char* layout : {"MainWindow", "WelcomeView", "SelectionView", "InstallationView",
                               "FinalBillboardView", "ZTEULAWindowController"}) {
        GtkBuilder* builder = ZT::InstallerLayout::Load(layout);
        ASSERT_NE(builder, nullptr) << layout;
        // The list belongs to the caller and is freed, while the objects in it still belong to the
        // builder.
        GSList* objects = gtk_builder_get_objects(builder);
        for (GSList* item = objects; item != nullptr; item = item->next) {
            // Stays null for objects that are neither a label, a button nor a window, and for
            // those of these kinds that have no text.
            const char* text = nullptr;
            if (GTK_IS_LABEL(item->data)) {
                text = gtk_label_get_text(GTK_LABEL(item->data));
            } else if (GTK_IS_BUTTON(item->data)) {
                text = gtk_button_get_label(GTK_BUTTON(item->data));
            } else if (GTK_IS_WINDOW(item->data)) {
                text = gtk_window_get_title(GTK_WINDOW(item->data));
            }
            if (text != nullptr) {
                texts.emplace_back(layout, text);
            }
        }
        g_slist_free(objects);
        // Its windows go with it.
        GSList* windows = gtk_builder_get_objects(builder);
        // A toplevel window would survive the release of the builder, so it is destroyed while the
        // list still reaches it.
        for (GSList* item = windows; item != nullptr; item = item->next) {
            if (GTK_IS_WINDOW(item->data)) {
                gtk_widget_destroy(GTK_WIDGET(item->data));
            }
        }
        g_slist_free(windows);
        g_object_unref(builder);
    }
    for (const auto& [key, text] : model->strings.GetStringsMap("en")) {
        texts.emplace_back(key, text);
    }
    std::string licence;
    ASSERT_TRUE(ZT::LicenceFile::Read(licence));
    std::string document;
    // The runs are joined with nothing between them. A doubled blank is therefore found even where
    // the style changes between its two halves.
    for (const ZT::RtfRun& run : ZT::RtfReader::Read(licence)) {
        document += run.text;
    }
    texts.emplace_back("the license document", document);
    // These texts are set by the controller in code, so they appear in no layout.
    for (const char* text : {Controller::kLicenceRequiredMessage, Controller::kLicenceRequiredText,
                             Controller::kFinalTextStarted, Controller::kFinalTextNotStarted}) {
        texts.emplace_back("the wizard", text);
    }
    for (const auto& [where, text] : texts) {
        std::string lower = text;
        // Lower case makes one search find "Licence" and "LICENCE" too. The bytes pass as unsigned
        // char because tolower is not defined for the negative values that UTF-8 bytes can have as
        // char. The blanks are searched in the text as it is.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_EQ(lower.find("licence"), std::string::npos) << where << ": " << text;
        EXPECT_EQ(text.find("  "), std::string::npos) << where << ": " << text;
    }
}

TEST(WizardLinks, ProductPageAddressesFollowTheirRules) {
    // A missing slash is added before the page's name, so the first two rows give equal addresses.
    // The third row keeps its address for both links, and the two after it keep theirs for the
    // first link alone, without gaining a slash. An empty address stays empty and does not become
    // a bare page name.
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
    // Set before open, like the environment variable above it, which prepare would have cleared.
    // Both show up as options in the helper's command line.
    model->canRegisterWithService = false;
    helper.setProgress(
        {kProgress50, R"({"progressText":"The disk is full","progressPercent":20,"error":3})"});
    open();
    agreeAndInstall();
    ASSERT_TRUE(helper.waitForLines(1));
    EXPECT_NE(helper.lines()[0].find(" --installing-via-zta "), std::string::npos);
    EXPECT_NE(helper.lines()[0].find(" --notesselcalls  "), std::string::npos);
    // The page changes its text and empties the bar first, and the alert may come later, so the
    // two are awaited one after the other.
    ASSERT_TRUE(
        XvfbDisplay::pumpUntil([&] { return detailText() == "An error has occurred..."; }, 10000));
    EXPECT_EQ(barValue(), 0.0);
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return !alertMessage().empty(); }, 10000));
    // The heading carries the error number of the report, and the text below it is the report's
    // own.
    EXPECT_EQ(alertMessage(), "Installation failed with status 3");
    EXPECT_EQ(alertText(), "The disk is full");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(controller->alerts().current())),
                 "Installation failed");
    // The helper is removed while the alert is still up. The exit waits for the answer and then
    // has status 1.
    EXPECT_EQ(authority->removals(), 1);
    screenshot(controller->alerts().current(), "installer-failed.png");
    EXPECT_TRUE(quits.empty());
    answerAlert(0);
    EXPECT_EQ(quits, std::vector<int>{1});
}

TEST_F(WizardTest, AProgressReportWithoutTextKeepsThePreviousText) {
    // The second report has neither a text nor an error. Its percentage is taken over, and a
    // missing error counts as none, so the run goes on.
    helper.setProgress({kProgress50, R"({"progressPercent":40})"});
    open();
    agreeAndInstall();
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return barValue() == 40.0; }, 10000));
    EXPECT_EQ(detailText(), "Copying files");
}

TEST_F(WizardTest, CancelKeepsTheWindowLiveThenOffersCloseAndRemovesTheHelperAtTheEnd) {
    helper.setProgress({kProgress50});
    open();
    // Needs the controller, so it comes after open, and before Cancel, which starts the pause.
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
    // A timer on the same main loop. If the wizard slept through its pause, the count would stand
    // still.
    const guint ticker = g_timeout_add(
        100,
        [](gpointer count) -> gboolean {
            ++*static_cast<int*>(count);
            return G_SOURCE_CONTINUE;
        },
        &ticks);
    pump(1500);
    // 1500 ms hold about 15 ticks of 100 ms. Nine leave room for a slow machine and are still far
    // above what a blocked loop would give.
    EXPECT_GE(ticks, 9);
    EXPECT_GT(helper.progressRequests(), asked + 1);
    // Half of the 3000 ms pause is over, so the second message must not be there yet.
    EXPECT_FALSE(controller->cancelledScreenShown());
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return controller->cancelledScreenShown(); }, 5000));
    // The timer writes into a local variable and must end before the test returns.
    g_source_remove(ticker);
    EXPECT_EQ(labelText(controller->installationView, "com.tarnby.installtitle"),
              "Installation cancelled.");
    EXPECT_STREQ(gtk_button_get_label(controller->nextButton), "Close");
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(controller->cancelButton)));
    screenshot(GTK_WIDGET(window), "installer-cancelled.png");
    // The helper is still at work: it stays.
    EXPECT_EQ(authority->removals(), 0);
    EXPECT_TRUE(controller->progressTimerRunning());

    // An error in the report ends the run, and the end is what releases the helper.
    helper.setProgress(
        {R"({"progressText":"Installation cancelled","progressPercent":0,"error":9})"});
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return authority->removals() == 1; }, 10000));
    EXPECT_FALSE(controller->progressTimerRunning());
    EXPECT_EQ(alertMessage(), "") << "the user was told already";
    click(controller->nextButton);
    // Closing after a cancel is no failure, so the status is 0, unlike the 1 after a failed
    // installation.
    EXPECT_EQ(quits, std::vector<int>{0});
}

// A cancel reads as a cancel once the helper has undone its work, whether that comes before or
// after the pause: no error words, no failure alert, and the root as it was before Install.
TEST_F(WizardTest, ACancelReadsAsACancelAndTheRootIsAsBefore) {
    struct Case {
        // The two pauses decide which comes first. One minute is longer than the waits below, so
        // the helper ends within it. One millisecond is over almost at once, and the test then
        // waits for the screen before the helper reports.
        const char* name;
        std::chrono::milliseconds pause;
        bool cancelledScreenBeforeTheEnd;
    } cases[] = {
        {"the helper ends within the pause", std::chrono::minutes(1), false},
        {"the helper ends after the pause", std::chrono::milliseconds(1), true},
    };
    const std::string root = ZT::test::TestRoot::path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        close();
        prepare();
        helper.setProgress({kProgress50});
        open();
        drainAlerts();
        click(controller->agreeButton);
        // Between open and Cancel, since a new controller starts with its own pause.
        controller->setCancelPause(c.pause);
        // Taken after Agree, which writes the licence receipt. That file belongs to the acceptance
        // and stays; what Install adds must go.
        const auto before = treeOf(root);
        // The helper's record runs on from the case before, so the waits are for one entry more
        // than there is now.
        const size_t commands = helper.lines().size();
        click(controller->nextButton);
        ASSERT_TRUE(helper.waitForLines(commands + 1));
        ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return detailText() == "Copying files"; }, 10000));
        const int cancels = helper.cancels();
        click(controller->cancelButton);
        ASSERT_TRUE(helper.waitForCancels(cancels + 1));
        if (c.cancelledScreenBeforeTheEnd) {
            ASSERT_TRUE(
                XvfbDisplay::pumpUntil([&] { return controller->cancelledScreenShown(); }, 10000));
        }
        // The helper undoes what it did and reports the cancel as its error, as the real one does.
        helper.setProgress({kHelperCancelled});
        // The tick that sees the end removes the helper and shows the outcome at once.
        ASSERT_TRUE(XvfbDisplay::pumpUntil(
            [&] { return authority->removals() == 1 && !controller->progressTimerRunning(); },
            10000));
        EXPECT_EQ(alertMessage(), "");
        EXPECT_EQ(labelText(controller->installationView, "com.tarnby.installtitle"),
                  "Installation cancelled; nothing was changed");
        // The helper's report says "The following error occured", and that text must not be passed
        // on to the page.
        EXPECT_EQ(detailText().find("error"), std::string::npos) << detailText();
        GtkWidget* wait =
            Controller::findSubview(controller->installationView, "installer.wait.message");
        ASSERT_NE(wait, nullptr);
        EXPECT_FALSE(gtk_widget_get_visible(wait)) << "still says to wait for the installation";
        EXPECT_STREQ(gtk_button_get_label(controller->nextButton), "Close");
        EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(controller->nextButton)));
        EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(controller->cancelButton)));
        EXPECT_FALSE(controller->progressTimerRunning());
        if (!c.cancelledScreenBeforeTheEnd) {
            screenshot(GTK_WIDGET(window), "wizard-cancel-nothing-changed.png");
        }
        // Paths and sizes against the picture from before Install. A log or a folder left over
        // from the run would show as an extra entry.
        EXPECT_EQ(treeOf(root), before);
        click(controller->nextButton);
        EXPECT_EQ(quits, std::vector<int>{0});
    }
}

// A helper that completes the run before the cancel reaches it: the page says the installation
// completed, with the final page's choices, whether "Installation cancelled." was shown or not.
TEST_F(WizardTest, AnInstallationThatCompletesDespiteTheCancelIsToldAsCompleted) {
    // Again the length of the pause fixes the order, so the late completion meets the wizard once
    // before and once after it has said that the installation was cancelled.
    struct Case {
        const char* name;
        std::chrono::milliseconds pause;
        bool cancelledScreenBeforeTheEnd;
    } cases[] = {
        {"the helper ends within the pause", std::chrono::minutes(1), false},
        {"the helper ends after the pause", std::chrono::milliseconds(1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        close();
        prepare();
        helper.setProgress({kProgress50});
        open();
        drainAlerts();
        click(controller->agreeButton);
        // In the first case the minute keeps the cancelled screen away for the whole of the test.
        controller->setCancelPause(c.pause);
        const size_t commands = helper.lines().size();
        click(controller->nextButton);
        ASSERT_TRUE(helper.waitForLines(commands + 1));
        ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return detailText() == "Copying files"; }, 10000));
        const int cancels = helper.cancels();
        click(controller->cancelButton);
        ASSERT_TRUE(helper.waitForCancels(cancels + 1));
        if (c.cancelledScreenBeforeTheEnd) {
            ASSERT_TRUE(
                XvfbDisplay::pumpUntil([&] { return controller->cancelledScreenShown(); }, 10000));
        }
        // Completion reported after the cancel has been received. The wizard must follow what the
        // helper did and not what it was asked to do.
        helper.setProgress({kProgressDone});
        ASSERT_TRUE(waitForState(Controller::kStateComplete))
            << "the page still says: "
            << labelText(controller->installationView, "com.tarnby.installtitle");
        EXPECT_EQ(alertMessage(), "");
        // One removal, so the cancelled and the completed path do not both take the helper away.
        EXPECT_EQ(authority->removals(), 1);
        ASSERT_NE(controller->finalView, nullptr);
        EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), controller->finalView);
        EXPECT_EQ(labelText(controller->finalView, Controller::kFinalTitleId),
                  Controller::kCompletedDespiteCancelTitle);
        // The four choices may not keep a disabled state from the cancelled page.
        for (GtkButton* choice : {controller->productOverviewButton, controller->whatsNewButton,
                                  controller->resourcesButton, controller->closeButton}) {
            ASSERT_NE(choice, nullptr);
            EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(choice)))
                << titleOf(GTK_WIDGET(choice));
        }
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(controller->closeButton)));
        if (c.cancelledScreenBeforeTheEnd) {
            // Once the window has its final page's size.
            EXPECT_TRUE(XvfbDisplay::pumpUntil(
                [&] {
                    // The controls are there before the window has grown to its new size, so the
                    // picture waits for the width.
                    int width = 0;
                    int height = 0;
                    gtk_window_get_size(window, &width, &height);
                    return width == Controller::kFinalWindowWidth;
                },
                5000));
            screenshot(GTK_WIDGET(window), "wizard-cancel-too-late-completed.png");
        }
    }
}

// A cancel that ends with another error says that the cancel was asked, what stopped it, and
// whether the helper undid its work, in words and without a bare status; before
// "Installation cancelled." in the failure alert, after it on the page.
TEST_F(WizardTest, ACancelThatEndsWithAnErrorTellsWhatStateTheComputerIsIn) {
    // Two questions with two answers give four rows: whether the cancelled screen came first, and
    // whether the helper reported an error or the connection broke. A reported error allows the
    // statement that the work was undone; a lost connection does not.
    struct Case {
        const char* name;
        bool cancelledScreenBeforeTheEnd;
        bool dropConnection;
        const char* state;  // words on the machine's state
    } cases[] = {
        {"helper error within the pause", false, false, "undid what this installation had"},
        {"helper error after the pause", true, false, "undid what this installation had"},
        {"connection lost within the pause", false, true, "not known whether"},
        {"connection lost after the pause", true, true, "not known whether"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        close();
        prepare();
        helper.setProgress({kProgress50});
        open();
        drainAlerts();
        // The width before the long texts appear, as the measure for the wrapping below.
        int wizardWidth = 0;
        int wizardHeight = 0;
        gtk_window_get_size(window, &wizardWidth, &wizardHeight);
        click(controller->agreeButton);
        controller->setCancelPause(c.cancelledScreenBeforeTheEnd ? std::chrono::milliseconds(1)
                                                                 : std::chrono::minutes(1));
        const size_t commands = helper.lines().size();
        click(controller->nextButton);
        ASSERT_TRUE(helper.waitForLines(commands + 1));
        ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return detailText() == "Copying files"; }, 10000));
        const int cancels = helper.cancels();
        click(controller->cancelButton);
        ASSERT_TRUE(helper.waitForCancels(cancels + 1));
        if (c.cancelledScreenBeforeTheEnd) {
            ASSERT_TRUE(
                XvfbDisplay::pumpUntil([&] { return controller->cancelledScreenShown(); }, 10000));
        }
        if (c.dropConnection) {
            // Nothing is reported in this branch. The wizard has to notice the end of the
            // connection by itself.
            helper.dropConnections();
        } else {
            helper.setProgress({R"({"progressText":"The following error occured during )"
                                R"(installation: a file could not be copied","progressPercent":-1,)"
                                R"("error":11005})"});
        }
        // Both conditions together mark the end of the run. The stopped timer alone could be seen
        // before the helper was removed.
        ASSERT_TRUE(XvfbDisplay::pumpUntil(
            [&] { return !controller->progressTimerRunning() && authority->removals() == 1; },
            10000));
        std::string told;
        // The words come from one of two places. After the cancelled screen the page carries them
        // and no alert may appear; before it they are in the alert. The rest of the checks are the
        // same for both.
        if (c.cancelledScreenBeforeTheEnd) {
            EXPECT_EQ(alertMessage(), "") << "the page tells it";
            told = labelText(controller->installationView, "com.tarnby.installtitle") + "\n" +
                   detailText();
            // The words wrap on the page rather than stretch the window past the screen's side.
            int natural = 0;
            // The natural width is what the window would like to have. A line that did not wrap
            // would make it larger than the width noted at the start.
            gtk_widget_get_preferred_width(GTK_WIDGET(window), nullptr, &natural);
            EXPECT_LE(natural, wizardWidth);
            EXPECT_STREQ(gtk_button_get_label(controller->nextButton), "Close");
            if (!c.dropConnection) {
                screenshot(GTK_WIDGET(window), "wizard-cancel-ended-with-error-page.png");
            }
        } else {
            ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return !alertMessage().empty(); }, 10000));
            told = alertMessage() + "\n" + alertText();
            if (!c.dropConnection) {
                screenshot(controller->alerts().current(), "wizard-cancel-ended-with-error.png");
            }
        }
        EXPECT_NE(told.find("You asked to cancel"), std::string::npos) << told;
        EXPECT_NE(told.find(c.state), std::string::npos) << told;
        // The lost connection has a status of its own, which is unfit for the user like the
        // helper's 11005 and the word "status".
        const std::string lostCode = std::to_string(ZT::ZTPackageDeployer::kResultNoHelper);
        for (const std::string& bare : {std::string("11005"), std::string("status"), lostCode}) {
            EXPECT_EQ(told.find(bare), std::string::npos) << bare << " in: " << told;
        }
        if (!c.dropConnection) {
            // The cause in the helper's report must survive, although the number that came with it
            // is left out.
            EXPECT_NE(told.find("a file could not be copied"), std::string::npos) << told;
        }
    }
}

TEST_F(WizardTest, AHelperThatNeverEndsTheCancelledRunStaysInstalled) {
    helper.setProgress({kProgress50});
    open();
    // A short limit on how long the wizard waits for the helper to end a cancelled run. The fake
    // goes on reporting 50 percent, so the end never comes and the limit is what stops the timer.
    controller->setCancelEndLimit(std::chrono::milliseconds(1500));
    agreeAndInstall();
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return detailText() == "Copying files"; }, 10000));
    click(controller->cancelButton);
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return !controller->progressTimerRunning(); }, 10000));
    EXPECT_TRUE(controller->cancelledScreenShown());
    // The helper may still be busy, so it is left installed, and the user can close the wizard all
    // the same.
    EXPECT_EQ(authority->removals(), 0);
    EXPECT_STREQ(gtk_button_get_label(controller->nextButton), "Close");
}

TEST_F(WizardTest, ADroppedConnectionEndsWithTheFailureAlert) {
    helper.setProgress({kProgress50});
    open();
    agreeAndInstall();
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return detailText() == "Copying files"; }, 10000));
    // No cancel was asked for, so this ends as an ordinary failure: the status is shown and the
    // exit has status 1.
    helper.dropConnections();
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return !alertMessage().empty(); }, 10000));
    EXPECT_EQ(alertMessage(), "Installation failed with status " +
                                  std::to_string(ZT::ZTPackageDeployer::kResultNoHelper));
    EXPECT_EQ(alertText(), "The connection to the installation helper was lost.");
    answerAlert(0);
    EXPECT_EQ(quits, std::vector<int>{1});
}

TEST_F(WizardTest, ADeclinedAuthorisationAsksAgainAtTheNextInstall) {
    // Three attempts follow one another: a refusal, a grant whose blessing fails, and one that
    // succeeds. The first two show the same alert and differ in the system log alone.
    std::vector<std::string> systemLog;
    // The sink writes into a local vector. It is taken out again before the log is compared and
    // the vector goes.
    ZT::SystemLog::SetSink([&](const std::string& line) { systemLog.push_back(line); });
    authority->refuse();
    open();
    click(controller->agreeButton);
    click(controller->nextButton);
    EXPECT_EQ(alertMessage(), "Authorization failed");
    answerAlert(0);
    EXPECT_FALSE(controller->authorized);
    EXPECT_EQ(controller->wizardState, Controller::kStateWelcome);
    // A refused authorisation must not reach the helper.
    EXPECT_TRUE(helper.lines().empty());
    // A blessing that fails after the grant: its own line, the same alert.
    authority->grant();
    // Applies to the next blessing, so the third attempt needs no further arrangement.
    authority->failNextBlessing();
    click(controller->nextButton);
    EXPECT_EQ(answerAlert(0), "Authorization failed");
    ZT::SystemLog::SetSink(nullptr);
    EXPECT_EQ(systemLog, (Strings{"Failed to create AuthorizationRef. Error code: " +
                                      std::to_string(ZT::PrivilegedError::kDenied),
                                  "SMJobBless failed: The helper could not be installed."}));
    click(controller->nextButton);
    // The failed blessing did not leave the wizard authorised, so the third Install asks once
    // more.
    EXPECT_EQ(authority->prompts(), 3);
    EXPECT_EQ(controller->wizardState, Controller::kStateInstalling);
    EXPECT_TRUE(helper.waitForLines(1));
}

TEST_F(WizardTest, WithoutTheServiceTheExistenceCheckSendsTheUserToTheMakersPage) {
    open();
    // Called directly, since start-up without a service raises no alert, as the other tests with
    // an empty version show.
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
    // Replaces what the model read from the bundle. It must come before open, whose start-up
    // checks already look at the packages.
    void usePackages(std::vector<PackageInfo> records) { model->packages = std::move(records); }
    // A slot that shows a package is found under the package's identifier, and an unused one under
    // its own numbered name, such as selection.2.
    GtkWidget* slot(const std::string& identifier) {
        return Controller::findSubview(controller->selectionView, identifier);
    }
    void setTicked(const std::string& identifier, bool on) {
        // Sets the box by program, which also works on one that a person cannot switch. The box
        // must exist, so the selection view has to be shown first.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(slot(identifier)), on);
    }
};

TEST_F(WizardSelectionTest, OnePackageHidesTheSelectButtons) {
    // With one package there is nothing to choose between, so both Select buttons are hidden, and
    // the second slot with them.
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
    // One more than the 16 slots. The identifiers run from p100 to p116 and are all different.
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
    // The middle package needs a host that is not installed, and the alert at start-up tells of
    // it.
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
    // The method fills both lists from the boxes as they stand, so it is called after the click
    // and before the lists are read.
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
    // The helper is told what to leave out, not what to install. With the third package ticked,
    // the other two are listed in page order.
    EXPECT_NE(line.find(" skip=com.a,com.b --verbose "), std::string::npos) << line;
    // The name of an unused slot in the list would ask the helper to skip something that does not
    // exist.
    EXPECT_EQ(line.find("selection."), std::string::npos) << line;
}

TEST_F(WizardSelectionTest, ADeclinedAuthorisationKeepsTheSelectionPage) {
    usePackages({package("com.a", "Alpha"), package("com.c", "Gamma")});
    // Licence and selection are in order here, so the refusal is the one reason to stop, and the
    // user keeps the page with the choices made on it.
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
    // A row changes the fixture, then lists the alerts in their order and the statuses that their
    // first buttons ask for.
    struct Case {
        const char* name;
        std::function<void(WizardTest&)> arrange;
        Strings alerts;
        std::vector<int> quits;
    } cases[] = {
        {"all is well", [](WizardTest&) {}, {}, {}},
        {"invalid installation, then the four checks",
         [](WizardTest& t) {
             // The checks do not stop at the first finding. This row sets off five alerts, which
             // are queued and drained one by one.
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
             // A plain file in the place of the folder makes its creation fail, also for root,
             // whom missing permissions would not stop.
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
        // After prepare, which would wipe the changes, and before open, which runs the checks.
        c.arrange(*this);
        open();
        EXPECT_EQ(drainAlerts(), c.alerts);
        // The long row has five alerts and four statuses, because the notice about logging out
        // does not quit.
        EXPECT_EQ(quits, c.quits);
        // The row whose name starts with "invalid" is the one with version 3.1.2. Version 3.1.20
        // begins with the same characters and must not match.
        EXPECT_EQ(controller->isTesselUpdatingFrom312, std::string(c.name).find("invalid") == 0);
    }
}

TEST_F(WizardTest, RetryRunsTheCheckAgainWithAFreshProcessList) {
    // Both programs run, yet one alert is shown at a time, starting with the first in the list.
    processes = {{10, 0, "Tarnby Application Manager", "/opt/tam"},
                 {11, 0, ZT::ProcessConstants::kVeltroApp_name, "/opt/veltro-app"}};
    open();
    EXPECT_EQ(alertMessage(), "Tarnby Application Manager is running.");
    // The first program has ended by the time Retry is answered. The check then asks for the
    // processes again and finds the second, which it names in a new alert.
    processes.erase(processes.begin());
    answerAlert(1);  // Retry
    EXPECT_EQ(alertMessage(), "Veltro App is running.");
    EXPECT_EQ(alertText(),
              "Please quit Veltro App and retry, or click Exit to cancel the installation.");
    // With the list empty the next retry finds nothing, the alert goes, and no exit was asked for.
    processes.clear();
    answerAlert(1);
    EXPECT_EQ(alertMessage(), "");
    EXPECT_TRUE(quits.empty());
}

TEST_F(WizardTest, RunningProductsAndHostsAreNamedInOneSentence) {
    // One name takes "is" and "this application"; three are joined with a comma and "and" and take
    // the plural. In the host row the ids are in small letters and without blanks, yet they match
    // the names of the processes, and the ending .EXE is left out of the sentence.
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
         "installer; please quit these applications and retry, or click Exit to cancel the "
         "installation."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        close();
        prepare();
        processes = c.running;
        // An empty list in a row means that the bundle's own packages stay.
        if (!c.packages.empty()) {
            model->packages = c.packages;
        }
        open();
        EXPECT_EQ(alertMessage(), c.message);
        EXPECT_EQ(alertText(), c.text);
    }
}

// From the keyboard alone: Tab moves the focus through every control of the page, and the
// focused control is drawn otherwise than when it is not, so that a person sees where it is.
TEST_F(WizardSelectionTest, TabShowsWhereTheFocusIsOnEveryControl) {
    // The set holds the titles of the controls that Tab must reach on the page. The arrange step
    // brings that page up.
    struct Case {
        const char* name;
        std::function<void(WizardSelectionTest&)> arrange;
        std::set<std::string> controls;
        const char* screenshot;
    } cases[] = {
        {"welcome page",
         [](WizardSelectionTest&) {},
         {"View license", "Save license", "Agree", "Disagree", "Customise…", "Cancel"},
         "wizard-visible-focus.png"},
        {"selection page",
         [](WizardSelectionTest& t) {
             t.click(t.controller->agreeButton);
             t.controller->showSelectionView();
         },
         {"Alpha", "Gamma", "Select all", "Deselect all", "Back", "Install", "Cancel"},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        close();
        prepare();
        // Two known packages fix the titles of the boxes for the selection page, whatever the
        // bundle contains.
        usePackages({package("com.a", "Alpha"), package("com.c", "Gamma")});
        open();
        drainAlerts();
        c.arrange(*this);
        // The page must be laid out before its controls can take the focus.
        pump(100);
        ASSERT_TRUE(focusWindow(window));
        // Each control's drawing while it has the focus.
        std::vector<std::pair<GtkWidget*, std::unique_ptr<ZT::test::WidgetImage>>> focusedDrawings;
        std::set<std::string> reached;
        // Ends when as many titles are found as expected, or after three rounds: 18 presses for
        // six controls. Without that bound an unreachable control would keep the loop going.
        for (int press = 0;
             press < 3 * static_cast<int>(c.controls.size()) && reached.size() < c.controls.size();
             ++press) {
            // The key has taken effect when the focus is somewhere else than before the press, so
            // the old place is noted first.
            GtkWidget* was = gtk_window_get_focus(window);
            typeKey(XK_Tab);
            ASSERT_TRUE(
                XvfbDisplay::pumpUntil([&] { return gtk_window_get_focus(window) != was; }, 5000))
                << "Tab moved no focus after " << titleOf(was);
            GtkWidget* focused = gtk_window_get_focus(window);
            // Time for the focus mark to be drawn, before the picture is taken.
            pump(50);
            // Focus that was moved by keyboard must be marked as visible, which GTK may leave out
            // after a click.
            EXPECT_TRUE(gtk_widget_has_visible_focus(focused)) << titleOf(focused);
            reached.insert(titleOf(focused));
            focusedDrawings.emplace_back(focused, std::make_unique<ZT::test::WidgetImage>(focused));
            if (c.screenshot != nullptr && titleOf(focused) == "Agree") {
                screenshot(GTK_WIDGET(window), c.screenshot);
            }
        }
        // Sets are compared, so the order of the tab chain does not matter. A missing control and
        // an unexpected one both fail.
        EXPECT_EQ(reached, c.controls);
        // The focus gone elsewhere, each is drawn as before it came.
        typeKey(XK_Tab);
        pump(100);
        // After one more Tab some control has the focus again. Its picture would equal the one
        // from before, so it is passed over.
        GtkWidget* now = gtk_window_get_focus(window);
        for (const auto& [control, drawing] : focusedDrawings) {
            if (control == now) {
                continue;
            }
            // The control is drawn again without the focus and compared pixel by pixel. Equal
            // pictures would mean that a person could not see where the focus was.
            EXPECT_TRUE(drawnDifferently(*drawing, ZT::test::WidgetImage(control)))
                << titleOf(control) << " looks the same with and without the focus";
        }
    }
}
