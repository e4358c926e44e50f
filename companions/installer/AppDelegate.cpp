#include "companions/installer/AppDelegate.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <log4cpp/Category.hh>

#include <csignal>
#include <iostream>

#include "companions/installer/InstallerLayout.h"
#include "companions/installer/InstallerModel.h"
#include "companions/installer/InstallerStartup.h"
#include "foundation/JobManager.h"
#include "platform/desktop/DesktopSession.h"

namespace {

struct Launch {
    AppDelegate delegate;
    int status = 0;
};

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

int AppDelegate::Run(int argc, char** argv) {
    // The desktop: GTK, and the standard dialogs the licence window's save uses.
    if (!ZT::DesktopSession::open()) {
        std::cerr << "Installer: cannot open the display." << std::endl;
        return 1;
    }
    Launch launch;
    g_unix_signal_add(SIGTERM, quitLoop, nullptr);
    g_unix_signal_add(SIGINT, quitLoop, nullptr);
    g_idle_add(launchOnce, &launch);
    gtk_main();
    launch.delegate.applicationWillTerminate();
    if (launch.delegate.window != nullptr) {
        gtk_widget_destroy(GTK_WIDGET(launch.delegate.window));
    }
    ZT::JobManager::destroyInstance();
    return launch.status;
}

bool AppDelegate::applicationDidFinishLaunching() {
    ZT::InstallerStartup::ConfigureLogging(ZT::InstallerStartup::kLaunchLogFileName, true);
    log4cpp::Category::getInstance("tarnby").info("Installer started");

    ZT::InstallerModel& model = ZT::InstallerModel::Get();
    GtkBuilder* layout = ZT::InstallerLayout::Load(ZT::InstallerLayout::kMainWindow);
    if (layout == nullptr) {
        return false;
    }
    window = GTK_WINDOW(gtk_builder_get_object(layout, "window"));
    g_object_unref(layout);  // GTK keeps its toplevel windows
    if (model.strings.HasLang("en")) {
        gtk_window_set_title(
            window,
            model.strings.GetValue(ZT::InstallerModel::kStringKey_InstallerTitle, "en").c_str());
    }
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<AppDelegate*>(self)->window = nullptr;
                         if (gtk_main_level() > 0) {
                             gtk_main_quit();
                         }
                     }),
                     this);
    gtk_widget_show(GTK_WIDGET(window));
    return true;
}
