/*
 * Routes edit commands to either the web client or the focused native widget, and moves plain text
 * to and from the general pasteboard. The route depends on the flags the web client reported and
 * on whether the key window is the main one. The can-methods behind menu validation test the same
 * conditions, so a change to the routing has to be matched there.
 */
#include "service/desktop/Pasteboard.h"

#include "foundation/json/Serializable.h"
#include "messaging/RemoteEventDispatcher.h"
#include "platform/desktop/GeneralPasteboard.h"
#include "platform/desktop/KeyWindowFocus.h"

namespace ZT {

Pasteboard::Pasteboard(TextUndoTarget* textUndoTarget, RemoteEventDispatcher* dispatcher)
    : _textUndoTarget(textUndoTarget), _dispatcher(dispatcher) {}

void Pasteboard::undoText() {
    if (_textUndoTarget != nullptr) {
        _textUndoTarget->undo();
    }
}

void Pasteboard::redoText() {
    if (_textUndoTarget != nullptr) {
        _textUndoTarget->redo();
    }
}

void Pasteboard::setContents(const std::string& type, const std::string& data) {
    GeneralPasteboard& general = GeneralPasteboard::general();
    // Another type still empties the pasteboard instead of leaving the old contents.
    if (type != kTextType) {
        general.declareTypes({});
        return;
    }
    // Declaring comes first because it empties the pasteboard; text stored before it would be
    // lost.
    general.declareTypes({GeneralPasteboard::kPlainTextType});
    general.setString(data, GeneralPasteboard::kPlainTextType);
}

bool Pasteboard::getContents(const std::string& type, std::string& output) {
    std::string text;
    if (type != kTextType ||
        !GeneralPasteboard::general().getString(GeneralPasteboard::kPlainTextType, text)) {
        return false;
    }
    try {
        // Assigned only once the JSON text is complete, so a failure leaves output unchanged.
        output = _JSON_BUILDER().string("text", text).toJson();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void Pasteboard::clear() { GeneralPasteboard::general().declareTypes({}); }

void Pasteboard::editCommand(const char* event, bool webClientCanDoIt, EditAction action) {
    KeyWindowFocus& focus = KeyWindowFocus::current();
    // With no text selection reported and the main window key, copy() sends "app.clipboard.copy"
    // and stops here. A set flag, another key window or a null dispatcher leads to the native
    // action instead.
    if (!webClientCanDoIt && _dispatcher != nullptr && focus.isKeyWindowMain()) {
        _dispatcher->getRemoteDispatcher()(event, SerializableJsonObject());
        return;
    }
    focus.sendEditAction(action);
}

void Pasteboard::copy() {
    editCommand("app.clipboard.copy", _hasTextfieldSelection.load(), EditAction::Copy);
}

void Pasteboard::cut() {
    editCommand("app.clipboard.cut", _hasTextfieldSelection.load(), EditAction::Cut);
}

void Pasteboard::paste() {
    editCommand("app.clipboard.paste", _canPasteToTextField.load(), EditAction::Paste);
}

bool Pasteboard::selectAll() {
    KeyWindowFocus& focus = KeyWindowFocus::current();
    // No event is sent in this case; false is the caller's only sign that nothing was selected
    // natively.
    if (!_hasTextfieldFocus.load() && focus.isKeyWindowMain()) {
        return false;
    }
    return focus.sendEditAction(EditAction::SelectAll);
}

bool Pasteboard::canCopy() {
    // In any other key window the flag says nothing about the focused widget, so the command
    // counts as possible.
    return _hasTextfieldSelection.load() || !KeyWindowFocus::current().isKeyWindowMain();
}

bool Pasteboard::canCut() { return canCopy(); }

bool Pasteboard::canPaste() {
    if (!_canPasteToTextField.load() && KeyWindowFocus::current().isKeyWindowMain()) {
        return false;
    }
    // The text itself is discarded; only its presence matters.
    std::string text;
    return GeneralPasteboard::general().getString(GeneralPasteboard::kPlainTextType, text);
}

uint8_t Pasteboard::validateMenuItem(MenuCommand command, uint8_t state) {
    bool possible = false;
    switch (command) {
        case MenuCommand::Copy:
            possible = canCopy();
            break;
        case MenuCommand::Cut:
            possible = canCut();
            break;
        case MenuCommand::Paste:
            possible = canPaste();
            break;
    }
    // Only the disabled bit changes: state 3 becomes 1 when possible, and 1 becomes 3 when not.
    return possible ? static_cast<uint8_t>(state & ~kMenuItemDisabledBit)
                    : static_cast<uint8_t>(state | kMenuItemDisabledBit);
}

}  // namespace ZT
