#pragma once

#include <deque>
#include <string>
#include <vector>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "service/desktop/Undoable.h"

namespace ZT {

class RemoteEventDispatcher;
class UndoTextBridge;

// The undo and redo stacks kept for the web client. Undo and redo run as jobs, one after the
// other, on the strand "cr.s.undo.redo" of "pool.dflt"; while a native text field has focus they
// go to it instead. Events to the web client leave after the stacks' lock is released, in the
// order of the changes that raised them.
class UndoManager {
  public:
    static constexpr const char* kUndoRedoStrand = "cr.s.undo.redo";

    // Neither is required; the dispatcher is not owned.
    UndoManager(const RefPtr<UndoTextBridge>& bridge, RemoteEventDispatcher* dispatcher);
    ~UndoManager();
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    // False only for a null step.
    bool addUndoable(const RefPtr<Undoable>& step);
    // Onto the redo stack only, without an event.
    bool pushRedo(const RefPtr<Undoable>& step);
    void clear();
    void clearRedo();

    bool canUndo();
    bool canRedo();
    // With text focus the description is "" and the answer true; otherwise the top step's, or
    // false for an empty stack.
    bool getUndoDescription(std::string& description);
    bool getRedoDescription(std::string& description);

    void undo();
    void redo();

    RemoteEventDispatcher* getDispatcher() const { return _dispatcher; }

  private:
    struct Event {
        const char* name = nullptr;
        RefPtr<Undoable> step;  // the body, or none
    };

    void run(bool undo);
    bool hasTextFocus();
    bool describeTop(const std::vector<RefPtr<Undoable>>& stack, std::string& description);
    // Under _mutex.
    void queueEvent(const char* name, const RefPtr<Undoable>& step = RefPtr<Undoable>());
    void clearLocked();
    // Without _mutex: sends what is queued, unless another thread is sending already (it then
    // sends these too, after its own).
    void sendQueuedEvents();

    Mutex _mutex;
    std::vector<RefPtr<Undoable>> _undoStack;  // the top is the back
    std::vector<RefPtr<Undoable>> _redoStack;
    std::deque<Event> _outbox;
    bool _sending = false;
    RefPtr<UndoTextBridge> _bridge;
    RemoteEventDispatcher* const _dispatcher;
};

}  // namespace ZT
