#pragma once

#include "foundation/RefPtr.h"
#include "messaging/ServerResourceHandlerBase.h"

namespace ZT {

class UndoManager;

// "undo": POST records a client action, UPDATE confirms the client action that waits, DELETE
// empties the history.
class UndoResource : public ServerResourceHandlerBase {
  public:
    explicit UndoResource(const RefPtr<UndoManager>& manager) : _manager(manager) {}
    const char* getResourceName() const override { return "undo"; }
    int16_t handlePostRequest(const RefPtr<ServerRequest>& request) override;
    int16_t handleUpdateRequest(const RefPtr<ServerRequest>& request) override;
    int16_t handleDeleteRequest(const RefPtr<ServerRequest>& request) override;

  private:
    RefPtr<UndoManager> _manager;
};

// "redo": POST puts a client action on the redo stack, UPDATE confirms as "undo" does, DELETE
// empties the redo stack.
class RedoResource : public ServerResourceHandlerBase {
  public:
    explicit RedoResource(const RefPtr<UndoManager>& manager) : _manager(manager) {}
    const char* getResourceName() const override { return "redo"; }
    int16_t handlePostRequest(const RefPtr<ServerRequest>& request) override;
    int16_t handleUpdateRequest(const RefPtr<ServerRequest>& request) override;
    int16_t handleDeleteRequest(const RefPtr<ServerRequest>& request) override;

  private:
    RefPtr<UndoManager> _manager;
};

}  // namespace ZT
