#pragma once

#include <memory>

namespace ZT {

// The edit commands that go to the focused widget of the key window.
enum class EditAction { Copy, Cut, Paste, SelectAll };

// The program's windows as edit commands see them: which window has keyboard focus (the key
// window), whether it is the program's main window, and its focused widget. Implementations may
// be called from any thread. Until a desktop is open the process has no windows.
class KeyWindowFocus {
  public:
    virtual ~KeyWindowFocus() = default;

    // True when the key window is the main window, and when neither exists.
    virtual bool isKeyWindowMain() = 0;
    // Sends the command to the key window's focused widget; false when there is no key window,
    // no focused widget, or the widget does not take the command.
    virtual bool sendEditAction(EditAction action) = 0;

    static KeyWindowFocus& current();
    // Replaces the current one for the rest of the process.
    static void install(std::unique_ptr<KeyWindowFocus> focus);
};

// A process without windows.
class NoKeyWindowFocus : public KeyWindowFocus {
  public:
    bool isKeyWindowMain() override { return true; }
    bool sendEditAction(EditAction) override { return false; }
};

}  // namespace ZT
