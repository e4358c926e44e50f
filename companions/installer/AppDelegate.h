#pragma once

#include <memory>

typedef struct _GtkWindow GtkWindow;

namespace ZT {
class ZTInstallerWizardController;
}

// The installer application's delegate on GTK's main loop. Run hands the process to the loop; the
// launch step is the loop's first idle call, which hands the main window to the wizard.
class AppDelegate {
  public:
    // Opens the desktop, runs the loop until the main window closes or SIGTERM/SIGINT arrive; the
    // exit status (1 without a display or without the main window's layout).
    static int Run(int argc, char** argv);

    AppDelegate();
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Sets logging up again for the console, logs "Installer started", readies the model, and
    // starts the wizard on the main window; false when the window could not be made.
    bool applicationDidFinishLaunching();
    void applicationWillTerminate();

    GtkWindow* window = nullptr;  // weak: GTK owns it
    // The status the wizard ends the program with.
    int exitStatus = 0;

  private:
    std::unique_ptr<ZT::ZTInstallerWizardController> _wizard;
};
