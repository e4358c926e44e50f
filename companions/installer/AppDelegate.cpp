/*
 * Runs the installer as a GTK program: opens the display, lets the main loop make the first call
 * into the delegate, and turns the outcome into an exit status. An idle callback sets up logging,
 * the privileged authority, the model and the window, then hands over to the wizard. The wizard's
 * quit callback, the closing of the window, SIGTERM and SIGINT each end the loop. Run then takes
 * down the wizard, the window and the job manager, in that order.
 */
#include "companions/installer/AppDelegate.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <log4cpp/Category.hh>

#include <csignal>
#include <iostream>

#include "companions/installer/InstallerLayout.h"
#include "companions/installer/InstallerModel.h"
#include "companions/installer/InstallerStartup.h"
#include "companions/installer/ZTInstallerWizardController.h"
#include "foundation/JobManager.h"
#include "foundation/PlatformLocations.h"
#include "platform/desktop/DesktopSession.h"
#include "platform/privileged/PrivilegedAuthority.h"
#include "platform/privileged/PrivilegedHelper.h"

namespace {

struct Launch {
    AppDelegate delegate;
    int status = 0;
};

// GLib calls this from the main loop, not from inside the signal handler, so calling GTK is
// allowed here.
gboolean quitLoop(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

gboolean launchOnce(gpointer data) {
    auto* launch = static_cast<Launch*>(data);
    if (!launch->delegate.applicationDidFinishLaunching()) {
        launch->status = 1;
        gtk_main_quit();
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

// Defined here, where the wizard's type is complete: the unique_ptr member needs that to delete
// it.
AppDelegate::AppDelegate() = default;
AppDelegate::~AppDelegate() = default;

int AppDelegate::Run(int argc, char** argv) {
    // The desktop: GTK, and the standard dialogs the licence window's save uses.
    if (!ZT::DesktopSession::open()) {
        std::cerr << "Installer: cannot open the display." << std::endl;
        return 1;
    }
    Launch launch;
    g_unix_signal_add(SIGTERM, quitLoop, nullptr);
    g_unix_signal_add(SIGINT, quitLoop, nullptr);
    // The pointer stays valid because launch lives in this frame until after the loop returns.
    g_idle_add(launchOnce, &launch);
    gtk_main();
    launch.delegate.applicationWillTerminate();
    // Null if the user closed the window, since its destroy handler clears the pointer; destroying
    // it again would touch freed memory.
    if (launch.delegate.window != nullptr) {
        gtk_widget_destroy(GTK_WIDGET(launch.delegate.window));
    }
    ZT::JobManager::destroyInstance();
    // A failed launch decides the status, whatever the delegate holds.
    return launch.status != 0 ? launch.status : launch.delegate.exitStatus;
}

bool AppDelegate::applicationDidFinishLaunching() {
    ZT::InstallerStartup::ConfigureLogging(ZT::InstallerStartup::kLaunchLogFileName, true);
    log4cpp::Category::getInstance("tarnby").info("Installer started");

    // The helper comes from this bundle, and the elevated step admits this very process.
    auto authority = std::make_shared<ZT::LinuxPrivilegedAuthority>();
    authority->setBundleLocator([](const std::string& label) {
        std::string resources;
        ZT::PlatformLocations::getMainBundleResourcesDir(resources);
        return ZT::PrivilegedHelperBundle::InInstallerResources(resources, label);
    });
    authority->setGrantCaller(true);
    ZT::PrivilegedAuthority::Set(authority);

    ZT::InstallerModel& model = ZT::InstallerModel::Get();
    GtkBuilder* layout = ZT::InstallerLayout::Load(ZT::InstallerLayout::kMainWindow);
    if (layout == nullptr) {
        return false;
    }
    window = GTK_WINDOW(gtk_builder_get_object(layout, "window"));
    ZT::ZTInstallerWizardController::Environment environment;
    environment.quit = [this](int status) {
        exitStatus = status;
        // gtk_main_quit needs a running loop; without one only the status is kept.
        if (gtk_main_level() > 0) {
            gtk_main_quit();
        }
    };
    _wizard = std::make_unique<ZT::ZTInstallerWizardController>(model, layout, environment);
    g_object_unref(layout);  // GTK keeps its toplevel windows
    if (model.strings.HasLang("en")) {
        gtk_window_set_title(
            window,
            model.strings.GetValue(ZT::InstallerModel::kStringKey_InstallerTitle, "en").c_str());
    }
    // Runs for the destroy in Run as well. The loop has ended by then, so it just clears the
    // pointer.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<AppDelegate*>(self)->window = nullptr;
                         if (gtk_main_level() > 0) {
                             gtk_main_quit();
                         }
                     }),
                     this);
    gtk_widget_show(GTK_WIDGET(window));
    _wizard->awakeFromNib();
    return true;
}

void AppDelegate::applicationWillTerminate() {
    _wizard.reset();
}
