#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "service/desktop/UndoTextBridge.h"

namespace ZT {

class RemoteEventDispatcher;
enum class EditAction;

// The undo and redo of native text fields, as the program that owns them provides it.
class TextUndoTarget {
  public:
    virtual ~TextUndoTarget() = default;
    virtual void undo() = 0;
    virtual void redo() = 0;
};

// Joins the web client's text editing to the desktop's pasteboard and edit commands. The web
// client reports whether one of its text fields has focus, a selection or can take a paste; an
// edit command then either goes to the web client as an event (its own content is focused) or to
// the focused widget of the key window. Text is read from and written to the general pasteboard;
// nothing is kept here. Flags are set on request threads and read by edit commands on the main
// thread.
class Pasteboard : public UndoTextBridge {
  public:
    static constexpr const char* kTextType = "text";
    // The bit of a menu item's state that marks it disabled.
    static constexpr uint8_t kMenuItemDisabledBit = 2;

    enum class MenuCommand { Copy, Cut, Paste };

    // Neither is owned; both may be null.
    Pasteboard(TextUndoTarget* textUndoTarget, RemoteEventDispatcher* dispatcher);

    void setHasTextfieldSelection(bool value) { _hasTextfieldSelection.store(value); }
    void setHasTextfieldFocus(bool value) { _hasTextfieldFocus.store(value); }
    void setCanPasteToTextField(bool value) { _canPasteToTextField.store(value); }

    bool hasTextFocus() override { return _hasTextfieldFocus.load(); }
    bool hasTextfieldSelection() const { return _hasTextfieldSelection.load(); }
    bool canPasteToTextField() const { return _canPasteToTextField.load(); }
    void undoText() override;
    void redoText() override;

    // Empties the general pasteboard; for type "text" it then holds the data as plain text.
    void setContents(const std::string& type, const std::string& data);
    // Type "text" only: {"text": ...} as JSON text when the pasteboard holds text.
    bool getContents(const std::string& type, std::string& output);
    void clear();

    void copy();
    void cut();
    void paste();
    // Whether a native select-all was sent.
    bool selectAll();

    bool canCopy();
    bool canCut();
    bool canPaste();
    // The menu item's state with the disabled bit cleared when the command is possible, set
    // otherwise.
    uint8_t validateMenuItem(MenuCommand command, uint8_t state);

  private:
    void editCommand(const char* event, bool webClientCanDoIt, EditAction action);

    std::atomic<bool> _hasTextfieldSelection{false};
    std::atomic<bool> _hasTextfieldFocus{false};
    std::atomic<bool> _canPasteToTextField{false};
    TextUndoTarget* const _textUndoTarget;
    RemoteEventDispatcher* const _dispatcher;
};

}  // namespace ZT
