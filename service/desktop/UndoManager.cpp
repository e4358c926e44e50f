/*
 * Keeps two stacks of steps, moves a step between them when undo or redo is asked for, and leaves
 * the work itself to a runner job. Methods that raise events change the stacks and fill the outbox
 * under one lock, so that both stay in the same order, and call sendQueuedEvents once the lock is
 * gone. While a text field has focus, the queries and run turn to the bridge before they look at a
 * stack.
 */
#include "service/desktop/UndoManager.h"

#include <exception>

#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/json/Serializable.h"
#include "messaging/RemoteEventDispatcher.h"
#include "service/desktop/UndoJobs.h"
#include "service/desktop/UndoTextBridge.h"
#include "service/desktop/Undoable.h"

namespace ZT {

UndoManager::UndoManager(const RefPtr<UndoTextBridge>& bridge, RemoteEventDispatcher* dispatcher)
    : _bridge(bridge), _dispatcher(dispatcher) {
    JobManager::getInstance().addStrandToPool(JobManager::kDefaultPool, kUndoRedoStrand, 0);
}

UndoManager::~UndoManager() = default;

// Without a dispatcher nothing is queued, so the outbox stays empty and sendQueuedEvents never
// reaches the lines that use _dispatcher.
void UndoManager::queueEvent(const char* name, const RefPtr<Undoable>& step) {
    if (_dispatcher != nullptr) {
        _outbox.push_back(Event{name, step});
    }
}

void UndoManager::sendQueuedEvents() {
    {
        ScopedLock lock(_mutex);
        if (_sending) {
            return;
        }
        _sending = true;
    }
    for (;;) {
        Event event;
        {
            ScopedLock lock(_mutex);
            // The empty test and the reset of _sending share one lock: an event queued between
            // them would otherwise count on a sender that is about to leave, and stay behind.
            if (_outbox.empty()) {
                _sending = false;
                return;
            }
            event = _outbox.front();
            _outbox.pop_front();
        }
        try {
            if (event.step) {
                _dispatcher->getRemoteDispatcher()(event.name, *event.step);
            } else {
                _dispatcher->getRemoteDispatcher()(event.name, SerializableJsonObject());
            }
        } catch (const std::exception& error) {
            // One lost event must not stop the ones behind it.
            logTo(Logger::getSharedInstance()->getLoggingComponent("undo"), kLogWarning,
                  std::string("Could not send ") + event.name + ": " + error.what());
        }
    }
}

void UndoManager::clearLocked() {
    _undoStack.clear();
    _redoStack.clear();
    queueEvent("app.undo.clear");
    queueEvent("app.redo.clear");
    // GTK's text widgets keep no undo history of their own to clear.
}

bool UndoManager::addUndoable(const RefPtr<Undoable>& step) {
    if (!step) {
        return false;
    }
    {
        ScopedLock lock(_mutex);
        // A loner added on top of A and B raises undo.clear, redo.clear, save.loner and then
        // redo.clear again. The undo stack is empty by then, so the drop below does not apply to
        // it.
        if (step->isLoner()) {
            clearLocked();
            queueEvent("app.undo.save.loner");
        }
        if (!_undoStack.empty() && _undoStack.back()->isLoner()) {
            _undoStack.pop_back();
            queueEvent("app.undo.drop.loner");
        }
        _undoStack.push_back(step);
        _redoStack.clear();
        queueEvent("app.redo.clear");
    }
    sendQueuedEvents();
    return true;
}

bool UndoManager::pushRedo(const RefPtr<Undoable>& step) {
    if (!step) {
        return false;
    }
    ScopedLock lock(_mutex);
    _redoStack.push_back(step);
    return true;
}

void UndoManager::clear() {
    {
        ScopedLock lock(_mutex);
        clearLocked();
    }
    sendQueuedEvents();
}

void UndoManager::clearRedo() {
    {
        ScopedLock lock(_mutex);
        _redoStack.clear();
        queueEvent("app.redo.clear");
    }
    sendQueuedEvents();
}

bool UndoManager::hasTextFocus() { return _bridge && _bridge->hasTextFocus(); }

// With text focus the answer is true even if the field has nothing to undo, as the bridge offers
// no way to ask.
bool UndoManager::canUndo() {
    if (hasTextFocus()) {
        return true;
    }
    ScopedLock lock(_mutex);
    return !_undoStack.empty();
}

bool UndoManager::canRedo() {
    if (hasTextFocus()) {
        return true;
    }
    ScopedLock lock(_mutex);
    return !_redoStack.empty();
}

bool UndoManager::describeTop(const std::vector<RefPtr<Undoable>>& stack,
                              std::string& description) {
    if (hasTextFocus()) {
        description.clear();
        return true;
    }
    // The stack is a reference to a member, so it may be read only from here on, with the lock
    // held.
    ScopedLock lock(_mutex);
    if (stack.empty()) {
        return false;
    }
    description = stack.back()->getDescription();
    return true;
}

bool UndoManager::getUndoDescription(std::string& description) {
    return describeTop(_undoStack, description);
}

bool UndoManager::getRedoDescription(std::string& description) {
    return describeTop(_redoStack, description);
}

void UndoManager::run(bool undo) {
    if (hasTextFocus()) {
        if (undo) {
            _bridge->undoText();
        } else {
            _bridge->redoText();
        }
        return;
    }
    RefPtr<Undoable> step;
    {
        ScopedLock lock(_mutex);
        std::vector<RefPtr<Undoable>>& from = undo ? _undoStack : _redoStack;
        std::vector<RefPtr<Undoable>>& to = undo ? _redoStack : _undoStack;
        if (from.empty()) {
            return;
        }
        step = from.back();
        from.pop_back();
        // Undoing C in [A, B, C] leaves [A, B] and puts C on the redo stack before its job has
        // run. If C cannot be redone, it leaves the history and only the runner still gets it.
        if ((undo ? step->canRedoAfterUndo() : step->canUndoAfterRedo())) {
            to.push_back(step);
        }
    }
    // UndoableJobRunner numbers undo 0 and redo 1, the reverse of UndoableClientActionJob, so the
    // constants of the two classes must not be mixed.
    RefPtr<Job> runner(new UndoableJobRunner(
        step, _dispatcher, undo ? UndoableJobRunner::kUndo : UndoableJobRunner::kRedo));
    JobManager::getInstance().submitJob(runner, JobManager::kDefaultPool, kUndoRedoStrand, 0);
}

void UndoManager::undo() { run(true); }
void UndoManager::redo() { run(false); }

}  // namespace ZT
