/*
 * Runs a TesselServer inside the test process and talks to it over its socket as a client would.
 * The constructor builds and publishes the server, start() brings it up, and send() passes on to
 * SendServiceRequest, which opens a new connection for each request and needs only a socket path,
 * not a harness.
 */
#include "testing/ServiceHarness.h"

#include "foundation/JobManager.h"
#include "foundation/json/picojson.h"
#include "messaging/DSHeaderDecoder.h"
#include "messaging/ServiceSocket.h"
#include "service/host/ServiceComposition.h"
#include "service/host/TesselServer.h"
#include "testing/RawFrameClient.h"

namespace ZT {
namespace test {

ServiceHarness::ServiceHarness(std::shared_ptr<ServiceComposition> composition, bool noService)
    : _server(new TesselServer(TesselServer::kDefaultHttpPort, TesselServer::kDefaultWebSocketPort,
                               std::move(composition))) {
    _server->setNoService(noService);
    TesselServer::publishInstance(_server.get());
}

ServiceHarness::~ServiceHarness() {
    _server->stop();
    // The server object still exists while the job manager shuts down and is released last.
    if (JobManager::hasInstance()) {
        JobManager::getInstance().shutDownAndDestroy();
    }
    _server.reset();
}

bool ServiceHarness::start() {
    return _server->initialize() == 0 && _server->start() == 0 &&
           _server->isDomainSocketListening();
}

std::string ServiceHarness::socketPath() const {
    return ServiceSocketPath();
}

ServiceHarness::Reply ServiceHarness::send(const std::string& resource,
                                           _zt_server_request_methods action,
                                           const std::string& content) {
    return SendServiceRequest(socketPath(), resource, action, content);
}

ServiceReply SendServiceRequest(const std::string& socketPath, const std::string& resource,
                                _zt_server_request_methods action, const std::string& content) {
    ServiceReply reply;
    picojson::value parsed;
    const std::string error = picojson::parse(parsed, content);
    picojson::object envelope;
    envelope["resource"] = picojson::value(resource);
    envelope["actionType"] = picojson::value(static_cast<double>(action));
    // Content that does not parse as JSON goes out as a JSON string, so a test can send malformed
    // content too.
    envelope["content"] = error.empty() ? parsed : picojson::value(content);
    RawFrameClient client(socketPath);
    if (!client.connected() || !client.write(RawFrameClient::frame(
                                   kIpcKindPlain, 0, picojson::value(envelope).serialize()))) {
        // A failed connection, a failed write and a missing reply look the same to the caller:
        // received is false and status -1.
        return reply;
    }
    kx_ipc_hdr_s header{};
    if (client.readReply(header, reply.body)) {
        reply.received = true;
        reply.status = header.status;
    }
    return reply;
}

}  // namespace test
}  // namespace ZT
