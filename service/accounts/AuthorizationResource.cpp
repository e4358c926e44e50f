/*
 * Registers a program of the local API: the JSON body becomes a QVAuthRequest, the peer is checked
 * against the machine user it names, and ApiClientRegistry does the registration. Errors found
 * before that point are returned as a status, while the registry's outcome reaches the request
 * later through a promise.
 */
#include "service/accounts/AuthorizationResource.h"

#include <exception>
#include <memory>

#include "foundation/json/Elements.h"
#include "messaging/MessageWriter.h"
#include "messaging/ServerRequest.h"
#include "service/host/ApiClientRegistry.h"
#include "service/host/QVAuthRequest.h"
#include "service/host/RequestPeer.h"

namespace Plenora {

int16_t AuthorizationResource::handlePostRequest(const RefPtr<ZT::ServerRequest>& request) {
    json::Object content;
    if (!request->getMessageWriter() || !request->getJsonContent(content)) {
        return kBadRequest;
    }
    auto client = std::make_shared<QVAuthRequest>();
    try {
        if (!client->initWithJsonObject(content)) {
            return kBadRequest;
        }
    } catch (const std::exception&) {
        return kBadRequest;  // a member of another JSON type: unreadable like any bad request
    }
    const ZT::RequestPeer peer(*request);
    if (!client->machineUser.empty() && !peer.mayActFor(client->machineUser)) {
        return kForbidden;
    }
    RefPtr<ZT::Promise<QVAuthResponse>> registered =
        ApiClientRegistry::getInstance().registerClient(*client, ApiClientRegistry::uidOf(peer));
    // Both callbacks hold a counted reference to the request, which keeps it alive until the
    // registry has answered.
    registered->then([request](const QVAuthResponse& response) { request->respond(response); });
    registered->failure([request](const ZT::PromiseError& error) {
        const RefPtr<ZT::MessageWriter> writer = request->getMessageWriter();
        if (writer) {
            writer->addToMessage(error.message);
            writer->setError(kNotFound);
        }
    });
    // No error status at this point: the reply, or a 404 with the registry's message, comes from
    // the callbacks.
    return 0;
}

}  // namespace Plenora
