#pragma once

namespace ZT {

// The program's connection to the user's desktop. A program opens it on its main thread at
// start-up and then serves the default GLib main context there: "pool.ui" jobs, dialogs and the
// clipboard all run through it. A process without a display (a system daemon) never opens it,
// and everything that needs it answers at once that no display is available.
class DesktopSession {
  public:
    // When DISPLAY or WAYLAND_DISPLAY is set and the toolkit can open it: installs the main-loop
    // pump of "pool.ui" and the desktop's pasteboard, key-window focus, dialogs and (on X11)
    // pointer. True when open.
    static bool open();
    // Any thread.
    static bool isOpen();
    // Main thread: answers every open dialog as closed by the user, so that what waits for one
    // goes on (a program that stops must not wait for a person).
    static void dismissDialogs();
};

}  // namespace ZT
