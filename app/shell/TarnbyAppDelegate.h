#pragma once

#include <string>
#include <vector>

#include "foundation/RefPtr.h"

namespace ZT {

class AppController;
class Menu;
class QVALocalization;

// The application's delegate on the desktop's application object: the launch sequence, the
// newer-service check, URLs (from the command line, or handed over by a later start through the
// session bus), About, quit and the menu's developer actions. Main thread only.
class TarnbyAppDelegate {
  public:
    // The application's identifier on the session bus, as its desktop entry is named.
    static constexpr const char* kApplicationId = "net.veltro.app-manager";
    static constexpr const char* kSelectedLanguageKey = "va.application.selectedLanguage";

    // Runs the program: the first start launches and serves the main loop; a later start with a
    // session bus hands its arguments to the running one and returns 0.
    static int Run(int argc, char** argv);

    TarnbyAppDelegate();
    TarnbyAppDelegate(const TarnbyAppDelegate&) = delete;
    TarnbyAppDelegate& operator=(const TarnbyAppDelegate&) = delete;

    // The launch sequence; false when the application must stop (a newer service is present).
    bool applicationWillFinishLaunching();
    // True to go on; false after the user was told that a newer service is present.
    bool doAppVersionCheck(const RefPtr<QVALocalization>& localization);
    // One URL from the desktop: handed on, then every iconified window comes back.
    void handleGetURLEvent(const std::string& url);
    void openURLs(const std::vector<std::string>& urls);
    // True: end now. False: the controller asks the page and ends the process itself.
    bool applicationShouldTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
    void applicationWillTerminate() {}
    void doAbout();
    // The developer menu shows only where a developer asks for it: the environment variable set
    // to "1", or the client preference true.
    static constexpr const char* kDeveloperMenuVariable = "VELTRO_DEVELOPER_MENU";
    static constexpr const char* kDeveloperMenuKey = "app.developer.menu";
    // `variable`: the environment variable's value, or null when it is unset.
    static bool developerMenuWanted(const char* variable, bool preference);
    // The menu bar: About and Quit, and the developer actions when asked for.
    RefPtr<Menu> buildMainMenu(bool developerMenu);

    // The developer actions of the menu do nothing in this application.
    void showDevTools() {}
    void reloadUI() {}
    void toggleUseDevClient() {}
    void locateDevClient() {}

    // Quit from the menu, the keyboard or a signal.
    void requestQuit();

    AppController* controller() const { return _ztac; }

  private:
    // Never deleted: the process ends with exit.
    AppController* _ztac = nullptr;
    // URLs that came before the controller could take them.
    std::vector<std::string> _earlyUrls;
    bool _urlHandlerRegistered = false;
};

}  // namespace ZT
