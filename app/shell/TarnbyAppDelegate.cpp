/*
 * Runs the process from its command line to its exit: registers the application on the session
 * bus, opens the display, builds the menu and enters the main loop. The first command line to
 * arrive in the primary process creates and starts the controller; later ones, forwarded by other
 * starts, only deliver URLs. URLs that come too early are kept and handed over once the controller
 * has started. The menu, Ctrl+Q and the two quit signals share one quit request, which ends the
 * process itself only when the controller agrees. The run state holding the delegate is never
 * freed, so plain pointers to it in callbacks stay valid.
 */
#include "app/shell/TarnbyAppDelegate.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdlib>

#include "app/controller/DeploymentManagerInterface.h"
#include "app/services/DeploymentManager.h"
#include "app/shell/AppController.h"
#include "app/shell/BridgeMainWindow.h"
#include "foundation/AppPreferences.h"
#include "foundation/AppResources.h"
#include "foundation/AppStrings.h"
#include "foundation/HoldPoint.h"
#include "foundation/LocaleStrings.h"
#include "foundation/Logger.h"
#include "foundation/Preferences.h"
#include "foundation/QVALocalization.h"
#include "platform/desktop/DesktopSession.h"
#include "sorrel/view/menu/Menu.h"
#include "sorrel/window/SxApplicationMenu.h"
#include "sorrel/window/SxWindow.h"

namespace ZT {

namespace {

constexpr const char* kDelegateLogComponent = "app";
// Spells out the four version constants of AppController (2024, 0, 0, 21); a new version has to be
// entered in both places.
constexpr const char* kAboutVersion = "2024.0.0.21";

LoggingComponent* appLog() {
    return Logger::getSharedInstance()->getLoggingComponent(kDelegateLogComponent);
}

// The part of a URL that may be logged: its query may carry a sign-in code.
std::string loggableUrl(const std::string& url) {
    return url.substr(0, url.find('?'));
}

// Only a bus that is named and answers: an unnamed one would be started on demand, outside
// the program's control.
bool sessionBusAvailable() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
        return false;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    // GLib shares one session connection within the process; this drops only the reference taken
    // here.
    g_object_unref(bus);
    return true;
}

// The client preference of the developer menu, read before the controller starts.
bool developerMenuPreference() {
    RefPtr<AppStrings> strings(
        new AppStrings(AppController::getBrand(), AppController::getAppName(),
                       AppController::getInstallFolderName(), AppController::getDevProjName(),
                       AppController::getSubDevProjName()));
    RefPtr<AppPreferences> prefs(new AppPreferences(strings, false));
    // The first test guards the second: without client preferences the answer is false.
    return prefs->getClientPrefs() && prefs->getClientPrefs()->getBoolForKey(
                                          TarnbyAppDelegate::kDeveloperMenuKey, false, false);
}

// What the GLib callbacks receive as their data pointer. The launched flag tells the first command
// line from later ones, and the menu reference keeps the menu objects for the life of the process.
struct RunState {
    TarnbyAppDelegate delegate;
    bool launched = false;
    RefPtr<Menu> menu;
};

// GLib calls this from the main loop and not inside the signal handler, so the quit may use GTK
// and locks. The source stays installed, so a second signal can ask again after a quit that was
// declined.
gboolean onQuitSignal(gpointer data) {
    static_cast<RunState*>(data)->delegate.requestQuit();
    return G_SOURCE_CONTINUE;
}

int onCommandLine(GApplication* application, GApplicationCommandLine* commandLine, gpointer data) {
    auto* state = static_cast<RunState*>(data);
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(commandLine, &argc);
    std::vector<std::string> urls;
    // Starts at 1 because the first argument is the program's name: "app a b" gives "a" and "b".
    // The texts are copied, so the array can be freed right after.
    for (gint i = 1; i < argc; ++i) {
        urls.emplace_back(argv[i]);
    }
    g_strfreev(argv);

    if (!state->launched) {
        // Set before the launch, which may run a nested main loop for the version dialog. A
        // command line arriving meanwhile then counts as a later start and cannot launch a second
        // controller.
        state->launched = true;
        // False means the version check refused the start. Nothing holds the application yet, and
        // the quit lets the main loop return.
        if (!state->delegate.applicationWillFinishLaunching()) {
            g_application_quit(application);
            return 0;
        }
        // The windows are not the application object's: it lives as long as the controller.
        g_application_hold(application);
        state->delegate.openURLs(urls);
        return 0;
    }
    // A later start: its arguments, unchanged, one URL each.
    for (const std::string& url : urls) {
        // One call for each URL, so every one also brings minimized windows back.
        state->delegate.handleGetURLEvent(url);
    }
    return 0;
}

}  // namespace

int TarnbyAppDelegate::Run(int argc, char** argv) {
    // From the moment the name is taken others see this start as the running application, so its
    // quit signals are handled from the first step, through the main loop. The handler is the
    // process's: a signal taken by a thread that a library started before main is handled too.
    static RunState* state = new RunState();  // lives to the process's end
    const guint quitSources[] = {g_unix_signal_add(SIGTERM, onQuitSignal, state),
                                 g_unix_signal_add(SIGINT, onQuitSignal, state)};

    const bool bus = sessionBusAvailable();
    // With this flag the arguments of each start reach the "command-line" handler in the primary
    // process, including those of starts that only hand theirs over.
    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (!bus) {
        // Without a bus there is no shared name to claim, so the application is told not to look
        // for another instance.
        flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
    }
    GtkApplication* application = gtk_application_new(kApplicationId, flags);
    GError* error = nullptr;
    // Registered ahead of the run so that a start which only hands over its arguments is
    // recognized before a display is opened or a menu built.
    if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
        appLog()->log(kLogWarning, std::string("Cannot register with the session bus: ") +
                                       (error != nullptr ? error->message : "unknown error"));
        g_clear_error(&error);
        g_object_unref(application);
        // A failed registration does not end the program: a new object with the non-unique flag
        // takes the place of the first, and this start goes on alone.
        application = gtk_application_new(kApplicationId,
                                          GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE));
    }
    HoldPoint::pass("named");
    const bool remote = g_application_get_is_remote(G_APPLICATION(application));
    if (remote) {
        // A start that hands its arguments over gets the signals' default back: it ends at once.
        for (const guint source : quitSources) {
            g_source_remove(source);
        }
    } else {
        if (!bus) {
            appLog()->log(kLogInfo, "No session bus: this start runs alone");
        }
        // Widgets need an open display, so this comes before the menu is built. A start that hands
        // over its arguments does not come this way and needs no display here.
        if (!DesktopSession::open()) {
            appLog()->log(kLogError, "No display: set DISPLAY to show the application");
            g_object_unref(application);
            return 1;
        }
        state->menu = state->delegate.buildMainMenu(TarnbyAppDelegate::developerMenuWanted(
            std::getenv(TarnbyAppDelegate::kDeveloperMenuVariable), developerMenuPreference()));
        GtkWidget* bar = state->menu->createGtkMenuBar();
        if (bar != nullptr) {
            // A new widget carries only a floating reference, which the first container would take
            // over. Sinking it here gives this code a reference of its own, so destroying the
            // window does not free the bar.
            g_object_ref_sink(bar);  // kept for the life of the process
            SX_2_3::SxApplicationMenu::setMenuBar(bar);
        }
    }
    // The quit gives up the name through it.
    g_application_set_default(G_APPLICATION(application));
    // Connected before the run, because the run delivers this process's own command line.
    g_signal_connect(application, "command-line", G_CALLBACK(onCommandLine), state);
    const int status = g_application_run(G_APPLICATION(application), argc, argv);
    // GLib keeps the default application without a reference, so it is cleared before the object
    // is released.
    g_application_set_default(nullptr);
    g_object_unref(application);
    return status;
}

TarnbyAppDelegate::TarnbyAppDelegate() = default;

bool TarnbyAppDelegate::developerMenuWanted(const char* variable, bool preference) {
    // Only the exact text "1" counts: "true" or "01" leaves the choice to the preference. A null
    // pointer, which getenv gives for an unset variable, is accepted.
    return preference || (variable != nullptr && std::string(variable) == "1");
}

// The actions capture this delegate by pointer, so it must outlive the menu. Items appear in the
// order they are added, and the developer menu is left out entirely when not wanted.
RefPtr<Menu> TarnbyAppDelegate::buildMainMenu(bool developerMenu) {
    RefPtr<Menu> bar(new Menu());
    RefPtr<Menu> appMenu(new Menu("Veltro App"));
    appMenu->addMenuItem(RefPtr<MenuItem>(new MenuItemWithAction(
        "About Veltro App", makeMenuAction([this](MenuItem*) { doAbout(); }))));
    appMenu->addMenuItem(RefPtr<MenuItem>(new MenuItemSeparator()));
    appMenu->addMenuItem(RefPtr<MenuItem>(new MenuItemWithAction(
        "Quit Veltro App", makeMenuAction([this](MenuItem*) { requestQuit(); }))));
    bar->addMenuItem(appMenu);
    if (!developerMenu) {
        return bar;
    }
    RefPtr<Menu> developer(new Menu("Developer"));
    developer->addMenuItem(RefPtr<MenuItem>(new MenuItemWithAction(
        "Show Developer Tools", makeMenuAction([this](MenuItem*) { showDevTools(); }))));
    developer->addMenuItem(RefPtr<MenuItem>(new MenuItemWithAction(
        "Reload Interface", makeMenuAction([this](MenuItem*) { reloadUI(); }))));
    developer->addMenuItem(RefPtr<MenuItem>(new MenuItemWithAction(
        "Use Development Client", makeMenuAction([this](MenuItem*) { toggleUseDevClient(); }))));
    developer->addMenuItem(RefPtr<MenuItem>(new MenuItemWithAction(
        "Locate Development Client", makeMenuAction([this](MenuItem*) { locateDevClient(); }))));
    bar->addMenuItem(developer);
    return bar;
}

// Order matters: the version check needs the localization, which needs the strings and the
// language preference, and the controller is made only after the check has passed. On false no
// controller exists, so a quit asked for afterwards needs nobody's consent.
bool TarnbyAppDelegate::applicationWillFinishLaunching() {
    RefPtr<AppStrings> strings(
        new AppStrings(AppController::getBrand(), AppController::getAppName(),
                       AppController::getInstallFolderName(), AppController::getDevProjName(),
                       AppController::getSubDevProjName()));
    AppResources::getInstance()->setAppStrings(strings);
    RefPtr<AppPreferences> prefs(new AppPreferences(strings, false));
    std::string language;
    if (prefs->getClientPrefs()) {
        language = prefs->getClientPrefs()->getTextForKey(kSelectedLanguageKey, false, "");
    }
    RefPtr<QVALocalization> localization(new QVALocalization(strings, language));
    if (!doAppVersionCheck(localization)) {
        return false;
    }
    // The page's install, uninstall and repair actions and the helper's reports reach the
    // deployment manager through this; it is made on first use.
    DeploymentManagerInterface::setProvider(
        []() -> DeploymentManagerInterface& { return DeploymentManager::getInstance(); });
    // The window's quit callback leads back to this delegate, so Ctrl+Q takes the same path as the
    // menu's quit.
    _ztac = new AppController(prefs, localization,
                              BridgeMainWindow::Factory([this] { requestQuit(); }));
    _ztac->start(SX_2_3::SxWindow::NativeExtensions());
    // Set only once start has returned: while it runs the controller pointer is already filled in,
    // and this flag is what keeps URLs arriving meanwhile in the early list.
    _urlHandlerRegistered = true;
    if (!_earlyUrls.empty()) {
        std::vector<std::string> early;
        // The list is emptied before the hand-over. The flag above has to be true by now,
        // otherwise openURLs would put the same URLs back into the early list.
        early.swap(_earlyUrls);
        openURLs(early);
    }
    return true;
}

// True lets the start go on; false comes only after the user has closed the message.
bool TarnbyAppDelegate::doAppVersionCheck(const RefPtr<QVALocalization>& localization) {
    if (!AppController::isFutureVersionPresent()) {
        return true;
    }
    const RefPtr<Locale::Strings> strings = localization->getStrings();
    // Texts go through "%s", so a percent sign in a translation is shown as it is and not read as
    // a format.
    GtkWidget* alert =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                               strings->str("application.name").c_str());
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(alert), "%s",
        strings->str("application.errors.serverNotCompatible").c_str());
    gtk_window_set_title(GTK_WINDOW(alert), strings->str("application.name").c_str());
    gtk_dialog_add_button(GTK_DIALOG(alert), strings->str("application.buttons.submit").c_str(),
                          GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(alert), GTK_RESPONSE_OK);
    appLog()->log(kLogError, "A newer generation of the service is installed");
    // Blocks in a nested main loop until the dialog is answered. The response is not looked at,
    // since every way of closing it ends in the same refusal.
    gtk_dialog_run(GTK_DIALOG(alert));
    gtk_widget_destroy(alert);
    return false;
}

void TarnbyAppDelegate::handleGetURLEvent(const std::string& url) {
    // The URL is handed on first; the loop below then restores minimized windows, so that the user
    // sees the result.
    openURLs({url});
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
        // A window that was never realized has no native window and is skipped; one that is not
        // minimized keeps its place.
        if (native != nullptr && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED)) {
            gtk_window_deiconify(window);
            gtk_window_present(window);
        }
    }
    // Frees the list cells only; the windows still belong to GTK.
    g_list_free(windows);
}

void TarnbyAppDelegate::openURLs(const std::vector<std::string>& urls) {
    if (urls.empty()) {
        return;
    }
    for (const std::string& url : urls) {
        appLog()->log(kLogInfo, "Open URL " + loggableUrl(url));
    }
    // Both conditions are needed: the pointer is null before the controller is made, and the flag
    // is false until its start has finished. Waiting URLs keep their order of arrival.
    if (!_urlHandlerRegistered || _ztac == nullptr) {
        _earlyUrls.insert(_earlyUrls.end(), urls.begin(), urls.end());
        return;
    }
    _ztac->handleLaunchUrls(urls);
}

bool TarnbyAppDelegate::applicationShouldTerminate() {
    // Without a controller there is no page to ask, so the answer is yes.
    return _ztac == nullptr || _ztac->applicationShouldTerminate();
}

void TarnbyAppDelegate::requestQuit() {
    // On false nothing more happens here: the page has been asked, and the closing of the window
    // ends the process later. On true the delegate's own step must come first, because terminate
    // never returns.
    if (applicationShouldTerminate()) {
        applicationWillTerminate();
        AppController::terminate();
    }
}

void TarnbyAppDelegate::doAbout() {
    // The page's own About view has precedence; the GTK dialog serves when there is no controller
    // or the page does not show one.
    if (_ztac != nullptr && _ztac->showAboutDialog(nullptr)) {
        return;
    }
    GtkWidget* about = gtk_about_dialog_new();
    gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), "Veltro App");
    gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), kAboutVersion);
    gtk_window_set_modal(GTK_WINDOW(about), TRUE);
    // Returns only when the dialog is closed, so it can be destroyed straight after.
    gtk_dialog_run(GTK_DIALOG(about));
    gtk_widget_destroy(about);
}

}  // namespace ZT
