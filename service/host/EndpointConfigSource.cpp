/*
 * Connects the interface store to the running server object: the default source asks for the
 * server on each call and copies out its endpoint configuration. Registration happens during
 * static initialization through a callback, and the lambda creates the source when the store needs
 * it.
 */
#include "service/host/EndpointConfigSource.h"

#include "foundation/InterfaceStore.h"
#include "service/host/TesselServer.h"

namespace ZT {

namespace {

class ServerEndpointConfigSource : public EndpointConfigSource {
  public:
    Plenora::EndpointConfig getEndpointConfig() const override {
        const TesselServer* server = TesselServer::getInstance();
        // Looked up afresh each time, so a caller that came before the server was published gets
        // the server's values on a later call.
        return server != nullptr ? server->getEndpointConfig() : Plenora::EndpointConfig();
    }
};

// Beside the interface's key function: whoever asks for the source links the registration.
const bool kRegistered = AddDefaultInterface(&RegisterServerEndpointConfigSource);

}  // namespace

void RegisterServerEndpointConfigSource() {
    RegisterInterfaceLazy<EndpointConfigSource, ServerEndpointConfigSource>(
        [] { return new ServerEndpointConfigSource; });
}

EndpointConfigSource::~EndpointConfigSource() = default;

EndpointConfigSource& GetEndpointConfigSource() {
    (void)kRegistered;
    return GetInterface<EndpointConfigSource>();
}

}  // namespace ZT
