#pragma once

typedef struct _GtkWindow GtkWindow;

// The installer application's delegate on GTK's main loop. Run hands the process to the loop; the
// launch step is the loop's first idle call. Until the wizard takes the window over, the launch
// shows the empty main window.
class AppDelegate {
  public:
    // Opens the desktop, runs the loop until the main window closes or SIGTERM/SIGINT arrive; the exit status
    // (1 without a display or without the main window's layout).
    static int Run(int argc, char** argv);

    // Sets logging up again for the console, logs "Installer started", readies the model and
    // shows the main window; false when the window could not be made.
    bool applicationDidFinishLaunching();
    void applicationWillTerminate() {}

    GtkWindow* window = nullptr;  // weak: GTK owns it
};
