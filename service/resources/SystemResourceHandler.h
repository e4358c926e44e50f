#pragma once

#include <memory>

#include "messaging/ServerResourceHandlerBase.h"
#include "service/resources/AppInfoBlock.h"

namespace ZT {

class DragDropDelegate;
class PasteboardState;
class RPC_Client;
class WebAppServer;

// "system": a page about the service (GET), and the children "bezel" (POST: relays a JSON
// object to the web clients as "zt.bezel"), "info" (GET: the machine and the service),
// "handshake" (POST: a web client checks its product version against the service's),
// "dragdrop", and "pasteboard" where a host has one. "terminate" exists only where a
// host adds it. A version mismatch is logged and refused with 400; it never ends the service.
class SystemResourceHandler : public ServerResourceHandlerBase {
  public:
    // With a pasteboard, "pasteboard" is mounted too (the service has none).
    SystemResourceHandler(WebAppServer* server, RPC_Client* rpcClient, const AppInfoBlock& info,
                          std::shared_ptr<PasteboardState> pasteboard = nullptr);
    ~SystemResourceHandler() override;

    int16_t handleGetRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override { return "system"; }

    virtual DragDropDelegate* getDragDropHandler() { return _dragDrop; }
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
