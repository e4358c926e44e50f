#pragma once

#include <memory>

#include "foundation/RefPtr.h"
#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"
#include "service/desktop/CursorResources.h"
#include "service/desktop/UndoManager.h"
#include "service/resources/AppInfoBlock.h"

namespace ZT {

class DragDropDelegate;
class Pasteboard;
class RPC_Client;
class WebAppServer;

// "system": a page about the service (GET), and the children "bezel" (POST: relays a JSON
// object to the web clients as "zt.bezel"), "info" (GET: the machine and the service),
// "handshake" (POST: a web client checks its product version against the service's),
// "dragdrop", "pasteboard" where a host has a pasteboard, "undo" and "redo" where it has an undo
// manager. "terminate" and "cursor" exist only where a host adds them. A version mismatch is logged and refused with 400; it never ends the service.
class SystemResourceHandler : public ServerResourceHandlerBase {
  public:
    // Either handle may be empty (the service gives neither).
    SystemResourceHandler(WebAppServer* server, RPC_Client* rpcClient, const AppInfoBlock& info,
                          std::shared_ptr<Pasteboard> pasteboard = nullptr,
                          const RefPtr<UndoManager>& undoManager = RefPtr<UndoManager>());
    ~SystemResourceHandler() override;

    int16_t handleGetRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override { return ServicePaths::Tessel::System::kName; }

    virtual DragDropDelegate* getDragDropHandler() { return _dragDrop; }
    // A host with a pointer adds "cursor"; with a provider it gets "custom" too. The cursor
    // resource's events go to the RPC client, which must also dispatch events (as the web-app
    // server does); otherwise nothing is added.
    virtual void addCursorResource(CustomCursorListener* provider);
    // The channel through which a host feeds raw pointer events to "cursor"; empty without one.
    virtual std::shared_ptr<ActionType<RawCursorEvent>> getCursorAction();
    // A host that may be ended by its pages adds "terminate" (POST: exitProcess, deferred).
    virtual void addTerminateHandler();

    // The HTML page that GET on "system" answers.
    static std::string InfoPage(const AppInfoBlock& info);

  private:
    WebAppServer* _server;
    RPC_Client* _rpcClient;
    AppInfoBlock _info;
    DragDropDelegate* _dragDrop = nullptr;
};

}  // namespace ZT
