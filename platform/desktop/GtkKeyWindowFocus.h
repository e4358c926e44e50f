#pragma once

#include <atomic>

#include "platform/desktop/KeyWindowFocus.h"

namespace ZT {

// The program's GTK windows: the key window is the toplevel that is active, the main window the
// one the program names. Every query runs on the main thread.
class GtkKeyWindowFocus : public KeyWindowFocus {
  public:
    // window: a GtkWindow*, or null when the program has no main window (yet).
    void setMainWindow(void* window) { _mainWindow.store(window); }

    bool isKeyWindowMain() override;
    bool sendEditAction(EditAction action) override;

  private:
    std::atomic<void*> _mainWindow{nullptr};
};

}  // namespace ZT
