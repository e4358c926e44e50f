#pragma once

namespace ZT {

// How the undo manager reaches a native text field: while one has keyboard focus, undo and redo
// go to it instead of the undo stacks.
class UndoTextBridge {
  public:
    virtual ~UndoTextBridge() = default;
    virtual bool hasTextFocus() = 0;
    virtual void undoText() = 0;
    virtual void redoText() = 0;
};

}  // namespace ZT
