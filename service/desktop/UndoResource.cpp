/*
 * Turns web requests into calls on the undo manager: a POST body becomes a client action for one
 * of the two stacks, an UPDATE wakes the action that waits, and a DELETE clears. Handlers return 0
 * on success or an error constant, and those that need the manager check it first, because
 * readClientAction takes it by reference.
 */
#include "service/desktop/UndoResource.h"

#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"
#include "messaging/ServerRequest.h"
#include "service/desktop/UndoJobs.h"
#include "service/desktop/UndoManager.h"
#include "service/desktop/Undoable.h"

namespace ZT {

namespace {

// The client action the request's content describes, or null.
RefPtr<UndoableClientAction> readClientAction(const RefPtr<ServerRequest>& request,
                                              UndoManager& manager) {
    json::Object content;
    if (!request->getJsonContent(content)) {
        return RefPtr<UndoableClientAction>();
    }
    RefPtr<UndoableClientAction> step = UndoableClientAction::createFromJson(content);
    if (step) {
        // createFromJson leaves the dispatcher unset, and without one the step's execute events
        // would go nowhere when it is undone or redone.
        step->setDispatcher(manager.getDispatcher());
    }
    return step;
}

}  // namespace

int16_t UndoResource::handlePostRequest(const RefPtr<ServerRequest>& request) {
    if (!_manager) {
        return kInternalError;
    }
    RefPtr<UndoableClientAction> step = readClientAction(request, *_manager);
    // Null covers both content that cannot be read as JSON and a member of the wrong type.
    if (!step) {
        return kBadRequest;
    }
    _manager->addUndoable(step);
    if (request->getMessageWriter()) {
        request->getMessageWriter()->addToMessage(_JSON_BUILDER().boolean("accepted", true));
    }
    return 0;
}

int16_t UndoResource::handleUpdateRequest(const RefPtr<ServerRequest>&) {
    // Needs no manager, since the waiting action is reached through a static method.
    UndoableClientActionJob::signalCurrentClientAction();
    return 0;
}

int16_t UndoResource::handleDeleteRequest(const RefPtr<ServerRequest>&) {
    if (!_manager) {
        return kInternalError;
    }
    _manager->clear();
    return 0;
}

int16_t RedoResource::handlePostRequest(const RefPtr<ServerRequest>& request) {
    if (!_manager) {
        return kInternalError;
    }
    // A malformed action is dropped without complaint, as the web client expects.
    RefPtr<UndoableClientAction> step = readClientAction(request, *_manager);
    if (step) {
        _manager->pushRedo(step);
    }
    return 0;
}

int16_t RedoResource::handleUpdateRequest(const RefPtr<ServerRequest>&) {
    UndoableClientActionJob::signalCurrentClientAction();
    return 0;
}

int16_t RedoResource::handleDeleteRequest(const RefPtr<ServerRequest>&) {
    if (!_manager) {
        return kInternalError;
    }
    _manager->clearRedo();
    return 0;
}

}  // namespace ZT
